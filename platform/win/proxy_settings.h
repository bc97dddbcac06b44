// The proxy records the system keeps as REG_BINARY connection settings:
// the current user's Internet settings and the machine's WinHTTP default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/error_codes.h"

namespace win {

inline constexpr char kConnectionsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
inline constexpr char kDefaultConnectionSettings[] = "DefaultConnectionSettings";
inline constexpr char kWinHttpSettings[] = "WinHttpSettings";

// Flag bits of the blob.
inline constexpr uint32_t PROXY_TYPE_DIRECT = 0x1;
inline constexpr uint32_t PROXY_TYPE_PROXY = 0x2;
inline constexpr uint32_t PROXY_TYPE_AUTO_PROXY_URL = 0x4;
inline constexpr uint32_t PROXY_TYPE_AUTO_DETECT = 0x8;

// The blob: little-endian DWORDs version, counter, flags; then the proxy,
// the bypass list and the auto-config URL, each a DWORD length and that
// many bytes. What follows is not read.
struct ConnectionSettings {
  uint32_t version = 0x46;
  uint32_t counter = 0;
  uint32_t flags = PROXY_TYPE_DIRECT;
  std::string proxy;
  std::string bypass;
  std::string auto_config_url;
};

// Nothing for a blob shorter than its header or whose lengths run past
// its end. A string missing at the end of a short blob is empty.
std::optional<ConnectionSettings> ParseConnectionSettings(const std::vector<uint8_t>& blob);
// The header and the three strings, nothing after them.
std::vector<uint8_t> WriteConnectionSettings(const ConnectionSettings& settings);

// Reads and writes the REG_BINARY value; reads fail with ERROR_FILE_NOT_FOUND
// (key or value missing) or ERROR_INVALID_DATA (another type, a bad blob).
DWORD ReadIEConnectionSettings(ConnectionSettings* out);      // HKCU, DefaultConnectionSettings
DWORD ReadWinHttpConnectionSettings(ConnectionSettings* out); // HKLM, WinHttpSettings
DWORD WriteIEConnectionSettings(const ConnectionSettings& settings);
DWORD WriteWinHttpConnectionSettings(const ConnectionSettings& settings);

// WINHTTP_CURRENT_USER_IE_PROXY_CONFIG: a string only when its flag is set.
struct IEProxyConfig {
  bool auto_detect = false;
  std::string auto_config_url;
  std::string proxy;
  std::string proxy_bypass;
};
// False with the read's error when the user has no settings.
bool WinHttpGetIEProxyConfigForCurrentUser(IEProxyConfig* config, DWORD* error = nullptr);

inline constexpr uint32_t WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
inline constexpr uint32_t WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
inline constexpr uint32_t WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;

// WINHTTP_PROXY_INFO.
struct WinHttpProxyInfo {
  uint32_t access_type = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::string proxy;
  std::string proxy_bypass;
};
// No WinHTTP setting is no proxy, and succeeds; a bad blob fails.
bool WinHttpGetDefaultProxyConfiguration(WinHttpProxyInfo* info, DWORD* error = nullptr);

}  // namespace win
