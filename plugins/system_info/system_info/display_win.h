// Screens attached to the desktop.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_DISPLAY_WIN_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_DISPLAY_WIN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/system_info/common/drm_modes.h"
#include "plugins/system_info/public/system_basic_info.h"
#include "plugins/system_info/system_info/machine_sources.h"

namespace zel::plugin::system_info {

inline constexpr char kUnknownDisplay[] = "Unknown Display";


// The monitor's own name from its EDID block: the first name descriptor whose
// text reads as a name, else the first with any text, else the maker and
// product code (such as GSM5B09), else "Unknown Display".
std::string GetMonitorName(const std::string& edid);
// Maker and product code of an EDID block; empty when it is no EDID block.
std::string EdidHardwareId(const std::string& edid);
// Refresh rate of the first detailed timing; 0 when there is none.
int32_t EdidRefreshRate(const std::string& edid);

// Outputs of the X server when one can be opened; nothing without one.
std::optional<std::vector<ScreenInfo>> ScreensFromRandr(const std::string& adapter_model);
// What a connector (its card's name, its connector_id) shows now.
using DrmCurrentModeSource = std::function<std::optional<sysinfo::DrmMode>(const std::string& card, uint32_t connector_id)>;
// The card devices under /dev/dri.
std::optional<sysinfo::DrmMode> DeviceCurrentMode(const std::string& card, uint32_t connector_id);

// Connected and enabled connectors under <sys>/class/drm, with the mode each
// shows now; where that cannot be read, the preferred mode (the first of
// "modes" and the EDID's first timing).
std::vector<ScreenInfo> ScreensFromDrm(const std::string& sys_root,
                                       const DrmCurrentModeSource& current = DeviceCurrentMode);

std::vector<ScreenInfo> GetScreens(const MachineSources& sources);

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_DISPLAY_WIN_H_
