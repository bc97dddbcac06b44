// Constant tables read by the diagnosis pages and the network library.
#ifndef CURAVEL_STATIC_TABLES_H_
#define CURAVEL_STATIC_TABLES_H_

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The client IP probes: HTTPS addresses without their scheme. The hosts are
// settings shipped in config/client_ip_probe.json beside the program:
//   {"doh_host": "...", "web_host": "...", "ip_echo_host": "..."}
struct ClientIpProbeHosts {
  std::string doh_host;
  std::string web_host;
  std::string ip_echo_host;
};
std::optional<ClientIpProbeHosts> LoadClientIpProbeHosts(const std::filesystem::path& file);
std::array<std::string, 2> ClientIpProbeTargets(const ClientIpProbeHosts& hosts);

}  // namespace curavel

#endif  // CURAVEL_STATIC_TABLES_H_
