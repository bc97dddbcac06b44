// The network adapter device class: the registry's class key when the
// machine root has it, else the same entries made from sysfs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "win/error_codes.h"

namespace win {

inline constexpr char kNetClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
inline constexpr uint32_t NCF_VIRTUAL = 0x1;
inline constexpr uint32_t NCF_PHYSICAL = 0x4;

// One sub-key of the class key.
struct NetClassEntry {
  std::string subkey;             // "0000", "0001", ...
  std::string net_cfg_instance_id;  // the adapter name (link name here)
  std::string driver_desc;
  uint32_t if_type = 0;           // "*IfType"
  uint32_t characteristics = 0;   // "Characteristics"
};

// Every sub-key of HKLM\<kNetClassKey> in enumeration order; a sub-key that
// does not open, or a missing value, leaves its fields empty or 0. The
// result of opening the class key goes to *open_result (may be null).
std::vector<NetClassEntry> ReadNetClassFromRegistry(LONG* open_result);
// One entry per link of <sys_root>/class/net except loopback, in
// interface-index order: sub-key "%04u" of its position, the link name,
// its description and type as the IP helper gives them, NCF_VIRTUAL for
// virtual links that carry a tunnel (not bridges, veth pairs or bonds),
// NCF_PHYSICAL for links with a device.
std::vector<NetClassEntry> ReadNetClassFromSysfs(const std::filesystem::path& sys_root);
// The registry's entries when the class key opens, else sysfs's.
std::vector<NetClassEntry> ReadNetClassEntries(const std::filesystem::path& sys_root = "/sys");

}  // namespace win
