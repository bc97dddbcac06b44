// The service manager: services are the registry's
// HKLM\SYSTEM\CurrentControlSet\Services\<name> keys with a "Type" value
// (ImagePath, DisplayName, Group, DependOnService, ObjectName); current
// states come from <machine root>/service_states.json {"<name>": 1..7}
// (names without case; unlisted services are stopped). Buffer sizes count
// as Windows lays the records out in 64-bit processes (the fixed entry plus
// its UTF-16 strings), so a small buffer gives ERROR_MORE_DATA or
// ERROR_INSUFFICIENT_BUFFER with the bytes needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/error_codes.h"

namespace win {

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
inline constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x02;
inline constexpr DWORD SERVICE_ADAPTER = 0x04;
inline constexpr DWORD SERVICE_RECOGNIZER_DRIVER = 0x08;
inline constexpr DWORD SERVICE_DRIVER = 0x0B;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr DWORD SERVICE_WIN32 = 0x30;
inline constexpr DWORD SERVICE_STATE_ALL = 0x03;
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_RUNNING = 4;

// ENUM_SERVICE_STATUS_PROCESS: the name, the display name and the status.
struct EnumServiceStatusProcess {
  std::string service_name;
  std::string display_name;
  DWORD service_type = 0;
  DWORD current_state = SERVICE_STOPPED;
  DWORD process_id = 0;
};

// QUERY_SERVICE_CONFIG.
struct QueryServiceConfigData {
  DWORD service_type = 0;
  DWORD start_type = 0;
  DWORD error_control = 0;
  std::string binary_path_name;
  std::string load_order_group;
  std::vector<std::string> dependencies;
  std::string service_start_name;
  std::string display_name;
};

class ServiceHandle {
 public:
  // QueryServiceConfig into a buffer of `buffer_size` bytes: 0, or
  // ERROR_INSUFFICIENT_BUFFER with the size needed in `bytes_needed`.
  DWORD QueryConfig(DWORD buffer_size, QueryServiceConfigData* out, DWORD* bytes_needed) const;

 private:
  friend class ServiceManager;
  explicit ServiceHandle(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

class ServiceManager {
 public:
  // OpenSCManager on the local machine; null with the error in `error`.
  static std::unique_ptr<ServiceManager> Open(DWORD access, DWORD* error);

  // EnumServicesStatusEx (SC_ENUM_PROCESS_INFO) in name order: the entries
  // that fit `buffer_size` bytes; when some do not, ERROR_MORE_DATA with the
  // bytes the others still need.
  DWORD EnumServicesStatus(DWORD service_type, DWORD service_state, DWORD buffer_size,
                           std::vector<EnumServiceStatusProcess>* out, DWORD* bytes_needed) const;

  // OpenService: null with ERROR_SERVICE_DOES_NOT_EXIST for an unknown name.
  std::unique_ptr<ServiceHandle> OpenService(std::string_view name, DWORD access, DWORD* error) const;

 private:
  explicit ServiceManager(DWORD access) : access_(access) {}
  DWORD access_;
};

}  // namespace win
