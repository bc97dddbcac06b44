// Constant tables read by the diagnosis pages and the network library.
#ifndef CURAVEL_STATIC_TABLES_H_
#define CURAVEL_STATIC_TABLES_H_

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "components/vespin_devtools/common/client_ip_probe.h"

namespace curavel {

// Virtual-desktop and virtual-machine vendors.
inline constexpr std::array<std::string_view, 2> VdiManufacturerNames = {"SANGFOR", "QEMU"};
inline constexpr std::array<std::string_view, 3> VdiProductNames = {"VMware", "Alibaba Cloud",
                                                                     "HVM domU"};
// The manufacturer equals an entry, else the product name contains one
// (both without regard to case).
bool IsVirtualDesktop(std::string_view manufacturer, std::string_view product_name);

// Theme colour names of the hardware information page.
inline constexpr char kColorBkWndDark[] = "bk_wnd_darkcolor";
inline constexpr char kColorTextItemHighlight[] = "color_text_item_highlight";

// The client IP probe settings belong to the network-diagnosis library.
using vespin_common::ClientIpProbeHosts;
using vespin_common::ClientIpProbeTargets;
using vespin_common::LoadClientIpProbeHosts;

}  // namespace curavel

#endif  // CURAVEL_STATIC_TABLES_H_
