/*
 * Produces the list of network adapter entries from the registry's class key or, when that key
 * does not open, from the links in sysfs. Both sources fill the same entry type, so a caller need
 * not know which one was used. The result of opening the key decides between them, not the number
 * of entries found.
 */
#include "win/net_class.h"

#include <cstdio>

#include "win/ip_helper.h"
#include "win/registry.h"
#include "win/utf.h"

namespace win {

std::vector<NetClassEntry> ReadNetClassFromRegistry(LONG* open_result) {
  std::vector<NetClassEntry> entries;
  RegKey root;
  LONG rv = root.Open(HKEY_LOCAL_MACHINE, kNetClassKey, KEY_READ);
  // Stored before any return, so that a caller can tell a key that did not open from one without
  // sub-keys.
  if (open_result) *open_result = rv;
  if (rv != ERROR_SUCCESS) return entries;
  DWORD count = 0;
  if (RegQueryInfoKey(root.Handle(), &count, nullptr, nullptr, nullptr, nullptr, nullptr) !=
      ERROR_SUCCESS)
    return entries;
  for (DWORD i = 0; i < count; ++i) {
    char16_t name[256];
    // Goes in as the buffer's capacity and comes back as the name's length, so it has to be reset
    // on each pass.
    DWORD units = 256;
    if (RegEnumKeyEx(root.Handle(), i, name, &units, nullptr) != ERROR_SUCCESS) continue;
    NetClassEntry entry;
    entry.subkey = Utf16ToUtf8(std::u16string_view(name, units));
    RegKey sub;
    if (sub.Open(root.Handle(), entry.subkey, KEY_READ) == ERROR_SUCCESS) {
      sub.ReadValue("NetCfgInstanceId", &entry.net_cfg_instance_id);
      sub.ReadValue("DriverDesc", &entry.driver_desc);
      sub.ReadValueDW("*IfType", &entry.if_type);
      sub.ReadValueDW("Characteristics", &entry.characteristics);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<NetClassEntry> ReadNetClassFromSysfs(const std::filesystem::path& sys_root) {
  std::vector<LinkFacts> links = AdapterLinks(ReadSysfsLinks(sys_root));
  std::vector<NetClassEntry> entries;
  for (const LinkFacts& link : links) {
    NetClassEntry entry;
    char subkey[16];
    // The count is taken before the entry is added, so the first link becomes "0000" and the third
    // "0002".
    std::snprintf(subkey, sizeof(subkey), "%04zu", entries.size());
    entry.subkey = subkey;
    entry.net_cfg_instance_id = link.name;
    entry.driver_desc = link.Description();
    entry.if_type = link.IfType();
    // What counts as a virtual adapter here is one that carries a tunnel.
    if (link.is_virtual && link.CarriesTunnel()) entry.characteristics |= NCF_VIRTUAL;
    if (link.has_device) entry.characteristics |= NCF_PHYSICAL;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<NetClassEntry> ReadNetClassEntries(const std::filesystem::path& sys_root) {
  LONG rv = ERROR_SUCCESS;
  std::vector<NetClassEntry> entries = ReadNetClassFromRegistry(&rv);
  // A key that opens but holds no sub-keys gives an empty list; sysfs is not consulted then.
  if (rv == ERROR_SUCCESS) return entries;
  return ReadNetClassFromSysfs(sys_root);
}

}  // namespace win
