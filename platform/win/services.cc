/*
 * Presents a read-only view of services, with configuration from the registry and run states from
 * a JSON file. ServiceManager lists services or opens one by name; ServiceHandle::QueryConfig
 * reads the registry again on each call, so it sees later changes and reports a service whose key
 * has gone. Results are ordinary C++ values, but the sizes checked against the caller's buffer are
 * those of the Win32 structures with their UTF-16 strings.
 */
#include "win/services.h"

#include <algorithm>
#include "base/json_text.h"
#include "base/outside_file.h"
#include "base/string_util.h"
#include "win/machine_root.h"
#include "win/registry.h"
#include "win/utf.h"

namespace win {
namespace {

constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
// sizeof(ENUM_SERVICE_STATUS_PROCESSW) and sizeof(QUERY_SERVICE_CONFIGW) in
// a 64-bit process.
constexpr DWORD kEnumEntrySize = 56;
constexpr DWORD kConfigSize = 64;

// Counts UTF-16 units plus the terminator, two bytes each: "Spooler" takes (7 + 1) * 2 = 16 bytes.
DWORD WideBytes(const std::string& text) { return static_cast<DWORD>((Utf8ToUtf16(text).size() + 1) * 2); }

DWORD StateOf(const std::string& name) {
  base::OutsideFileContent content = base::ReadOutsideFile(MachineRoot() / "service_states.json",
                                                           {.max_size = kMaxStateFileSize, .follow_links = true});
  nlohmann::json json = base::ParseJsonText(content.data);
  if (!json.is_object()) return SERVICE_STOPPED;
  for (auto it = json.begin(); it != json.end(); ++it) {
    if (EqualsNoCaseUtf8(it.key(), name) && it->is_number_integer()) {
      int64_t state = it->get<int64_t>();
      // Accepts the Win32 state codes, SERVICE_STOPPED (1) to SERVICE_PAUSED (7). Any other number
      // is passed over, and the service counts as stopped unless another key matches.
      if (state >= 1 && state <= 7) return static_cast<DWORD>(state);
    }
  }
  return SERVICE_STOPPED;
}

bool ReadService(const std::string& name, QueryServiceConfigData* out) {
  RegKey key(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + "\\" + name, KEY_QUERY_VALUE);
  if (!key.Valid()) return false;
  uint32_t type = 0;
  // Type decides whether a key counts as a service. The results of the later reads are ignored, so
  // a missing value there does not hide the service.
  if (key.ReadValueDW("Type", &type) != ERROR_SUCCESS) return false;
  uint32_t start = 0, error_control = 0;
  key.ReadValueDW("Start", &start);
  key.ReadValueDW("ErrorControl", &error_control);
  out->service_type = type;
  out->start_type = start;
  out->error_control = error_control;
  key.ReadValue("ImagePath", &out->binary_path_name);
  key.ReadValue("Group", &out->load_order_group);
  key.ReadValues("DependOnService", &out->dependencies);
  key.ReadValue("ObjectName", &out->service_start_name);
  key.ReadValue("DisplayName", &out->display_name);
  return true;
}

}  // namespace

std::unique_ptr<ServiceManager> ServiceManager::Open(DWORD access, DWORD* error) {
  *error = ERROR_SUCCESS;
  return std::unique_ptr<ServiceManager>(new ServiceManager(access));
}

DWORD ServiceManager::EnumServicesStatus(DWORD service_type, DWORD service_state, DWORD buffer_size,
                                         std::vector<EnumServiceStatusProcess>* out, DWORD* bytes_needed) const {
  out->clear();
  *bytes_needed = 0;
  if (!(access_ & SC_MANAGER_ENUMERATE_SERVICE)) return ERROR_ACCESS_DENIED;
  std::vector<std::string> names;
  for (RegistryKeyIterator it(HKEY_LOCAL_MACHINE, kServicesKey); it.Valid(); ++it) names.push_back(it.Name());
  // Sorting fixes the order whatever the registry returns, so which entries fit a given buffer is
  // repeatable.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CompareNoCase(Utf8ToUtf16(a), Utf8ToUtf16(b)) < 0;
  });
  DWORD used = 0;
  for (const std::string& name : names) {
    QueryServiceConfigData config;
    if (!ReadService(name, &config) || !(config.service_type & service_type)) continue;
    EnumServiceStatusProcess entry{name, config.display_name, config.service_type, StateOf(name), 0};
    const bool active = entry.current_state != SERVICE_STOPPED;
    // Bit 1 asks for active services, bit 2 for inactive ones, and 3 for both. Any state other
    // than stopped is active, including the pending ones.
    if (!((service_state & 1) && active) && !((service_state & 2) && !active)) continue;
    const DWORD size = kEnumEntrySize + WideBytes(entry.service_name) + WideBytes(entry.display_name);
    // A nonzero *bytes_needed also marks the buffer as full, so a later, smaller entry is not
    // slipped in and the output stays an unbroken start of the sorted list. With a buffer of 200
    // and sizes 90, 120 and 80, the first is returned and *bytes_needed ends at 200, the size of
    // the remaining two.
    if (*bytes_needed == 0 && used + size <= buffer_size) {
      used += size;
      out->push_back(std::move(entry));
    } else {
      *bytes_needed += size;
    }
  }
  return *bytes_needed ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

std::unique_ptr<ServiceHandle> ServiceManager::OpenService(std::string_view name, DWORD, DWORD* error) const {
  QueryServiceConfigData config;
  // The name is appended to a registry path, so a backslash would reach a subkey below a service.
  if (name.empty() || name.find('\\') != std::string_view::npos || !ReadService(std::string(name), &config)) {
    *error = ERROR_SERVICE_DOES_NOT_EXIST;
    return nullptr;
  }
  *error = ERROR_SUCCESS;
  return std::unique_ptr<ServiceHandle>(new ServiceHandle(std::string(name)));
}

DWORD ServiceHandle::QueryConfig(DWORD buffer_size, QueryServiceConfigData* out, DWORD* bytes_needed) const {
  QueryServiceConfigData config;
  if (!ReadService(name_, &config)) return ERROR_SERVICE_DOES_NOT_EXIST;
  // The last 2 bytes are the extra terminator that closes the dependency list: "RpcSs" and "Tcpip"
  // take 12 + 12 + 2, an empty list just 2.
  DWORD size = kConfigSize + WideBytes(config.binary_path_name) + WideBytes(config.load_order_group) +
               WideBytes(config.service_start_name) + WideBytes(config.display_name) + 2;
  for (const std::string& d : config.dependencies) size += WideBytes(d);
  *bytes_needed = size;
  if (size > buffer_size) return ERROR_INSUFFICIENT_BUFFER;
  *out = std::move(config);
  return ERROR_SUCCESS;
}

}  // namespace win
