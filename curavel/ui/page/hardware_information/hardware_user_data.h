// The hardware page's record (what it saves under "system_info" in the user
// data and replays from a saved file) and the text helpers its views share.
#ifndef CURAVEL_UI_PAGE_HARDWARE_INFORMATION_HARDWARE_USER_DATA_H_
#define CURAVEL_UI_PAGE_HARDWARE_INFORMATION_HARDWARE_USER_DATA_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/system_info/public/records.h"
#include "plugins/system_info/public/system_basic_info.h"

namespace curavel {

inline constexpr char kHardwareUserDataKey[] = "system_info";
// Samples (and brand lists) kept in the history.
inline constexpr size_t kHardwareHistoryLimit = 120;
// Disks, GPUs and screens taken from a saved file.
inline constexpr size_t kHardwareDeviceLimit = 64;

struct HardwareUserData {
  zel::plugin::system_info::SystemBasicInfo basic_info;
  std::vector<zel::sysinfo::SystemUsage> system_usage_array;
  zel::sysinfo::SystemTotalUsage proc_usage;
  std::vector<std::vector<zel::sysinfo::ProcUsageInfo>> brand_info_array;
  std::vector<zel::sysinfo::ProcUsageInfo> top_n_info;
};

nlohmann::json HardwareUserDataToJson(const HardwareUserData& data);
// A saved record: every key optional, values of another type read as missing,
// histories cut to their newest entries and device lists to the limit.
HardwareUserData HardwareUserDataFromJson(const nlohmann::json& value);

// A JSON array of process records; false when the text is not one.
bool ParseProcessList(const std::string& text, std::vector<zel::sysinfo::ProcUsageInfo>* out);
// Copies without "path" and "cmd_line", as the page keeps them.
std::vector<zel::sysinfo::ProcUsageInfo> WithoutPaths(std::vector<zel::sysinfo::ProcUsageInfo> processes);

// Bytes as text: divides by 1024 while `min_steps` asks for it or the value
// is above 1024, up to TB; two decimals, with or without the unit.
std::string FormatSize(float value, unsigned min_steps, bool with_unit);
// Seconds since 1970 as local "YYYY/MM/DD hh:mm:ss"; empty when that fails.
std::string FormatTime(uint64_t seconds);

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_HARDWARE_INFORMATION_HARDWARE_USER_DATA_H_
