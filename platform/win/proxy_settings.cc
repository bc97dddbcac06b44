/*
 * Converts proxy settings between the binary registry value and ConnectionSettings, and answers
 * the two WinHTTP queries from it. Reads go from the registry through ReadSettings to the parser,
 * which moves one shared position through the blob; writes take the reverse path. The user's
 * record lives under HKCU and the machine's under HKLM, with the same key path and layout. The
 * query functions then apply the flag bits, so a stored string is reported only if its flag is
 * set.
 */
#include "win/proxy_settings.h"

#include "win/registry.h"

namespace win {
namespace {

// The position is checked before the subtraction, which would otherwise wrap around as unsigned.
// It advances only on success.
bool ReadDword(const std::vector<uint8_t>& blob, size_t* pos, uint32_t* out) {
  if (*pos > blob.size() || blob.size() - *pos < 4) return false;
  *out = uint32_t{blob[*pos]} | uint32_t{blob[*pos + 1]} << 8 | uint32_t{blob[*pos + 2]} << 16 |
         uint32_t{blob[*pos + 3]} << 24;
  *pos += 4;
  return true;
}

// Lowest byte first, whatever the host's byte order: 0x46 becomes 46 00 00 00.
void WriteDword(std::vector<uint8_t>* blob, uint32_t value) {
  for (int i = 0; i < 4; ++i) blob->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A length-prefixed string; at the very end of the blob it is empty.
bool ReadString(const std::vector<uint8_t>& blob, size_t* pos, std::string* out) {
  out->clear();
  if (*pos == blob.size()) return true;
  uint32_t length = 0;
  if (!ReadDword(blob, pos, &length)) return false;
  // Compared with what is left instead of adding to the position, so a huge length cannot
  // overflow. A length of 9 with 3 bytes left is refused.
  if (length > blob.size() - *pos) return false;
  out->assign(blob.begin() + *pos, blob.begin() + *pos + length);
  *pos += length;
  return true;
}

DWORD ReadSettings(HKEY root, const char* value, ConnectionSettings* out) {
  RegKey key;
  LONG rv = key.Open(root, kConnectionsKey, KEY_QUERY_VALUE);
  if (rv != ERROR_SUCCESS) return static_cast<DWORD>(rv);
  DWORD type = REG_NONE;
  std::vector<uint8_t> blob;
  rv = key.ReadRaw(value, &type, &blob);
  if (rv != ERROR_SUCCESS) return static_cast<DWORD>(rv);
  // The type is checked before parsing, so a string value is never taken for a blob.
  if (type != REG_BINARY) return ERROR_INVALID_DATA;
  std::optional<ConnectionSettings> parsed = ParseConnectionSettings(blob);
  if (!parsed) return ERROR_INVALID_DATA;
  *out = std::move(*parsed);
  return ERROR_SUCCESS;
}

DWORD WriteSettings(HKEY root, const char* value, const ConnectionSettings& settings) {
  RegKey key;
  LONG rv = key.Create(root, kConnectionsKey, KEY_SET_VALUE);
  if (rv != ERROR_SUCCESS) return static_cast<DWORD>(rv);
  return static_cast<DWORD>(key.WriteRaw(value, REG_BINARY, WriteConnectionSettings(settings)));
}

}  // namespace

std::optional<ConnectionSettings> ParseConnectionSettings(const std::vector<uint8_t>& blob) {
  ConnectionSettings s;
  size_t pos = 0;
  if (!ReadDword(blob, &pos, &s.version) || !ReadDword(blob, &pos, &s.counter) ||
      !ReadDword(blob, &pos, &s.flags))
    return std::nullopt;
  // The strings have no tags and are known by order alone, so this sequence must match the one in
  // WriteConnectionSettings.
  if (!ReadString(blob, &pos, &s.proxy) || !ReadString(blob, &pos, &s.bypass) ||
      !ReadString(blob, &pos, &s.auto_config_url))
    return std::nullopt;
  return s;
}

std::vector<uint8_t> WriteConnectionSettings(const ConnectionSettings& settings) {
  std::vector<uint8_t> blob;
  WriteDword(&blob, settings.version);
  WriteDword(&blob, settings.counter);
  WriteDword(&blob, settings.flags);
  for (const std::string* s : {&settings.proxy, &settings.bypass, &settings.auto_config_url}) {
    WriteDword(&blob, static_cast<uint32_t>(s->size()));
    blob.insert(blob.end(), s->begin(), s->end());
  }
  return blob;
}

DWORD ReadIEConnectionSettings(ConnectionSettings* out) {
  return ReadSettings(HKEY_CURRENT_USER, kDefaultConnectionSettings, out);
}
DWORD ReadWinHttpConnectionSettings(ConnectionSettings* out) {
  return ReadSettings(HKEY_LOCAL_MACHINE, kWinHttpSettings, out);
}
DWORD WriteIEConnectionSettings(const ConnectionSettings& settings) {
  return WriteSettings(HKEY_CURRENT_USER, kDefaultConnectionSettings, settings);
}
DWORD WriteWinHttpConnectionSettings(const ConnectionSettings& settings) {
  return WriteSettings(HKEY_LOCAL_MACHINE, kWinHttpSettings, settings);
}

bool WinHttpGetIEProxyConfigForCurrentUser(IEProxyConfig* config, DWORD* error) {
  ConnectionSettings s;
  DWORD rv = ReadIEConnectionSettings(&s);
  if (error) *error = rv;
  // A failed read leaves the caller's config as it was.
  if (rv != ERROR_SUCCESS) return false;
  *config = IEProxyConfig{};
  config->auto_detect = s.flags & PROXY_TYPE_AUTO_DETECT;
  if (s.flags & PROXY_TYPE_AUTO_PROXY_URL) config->auto_config_url = s.auto_config_url;
  if (s.flags & PROXY_TYPE_PROXY) {
    config->proxy = s.proxy;
    config->proxy_bypass = s.bypass;
  }
  return true;
}

// Unlike the user query, this resets the output even when the read fails, so the caller then sees
// "no proxy".
bool WinHttpGetDefaultProxyConfiguration(WinHttpProxyInfo* info, DWORD* error) {
  ConnectionSettings s;
  DWORD rv = ReadWinHttpConnectionSettings(&s);
  *info = WinHttpProxyInfo{};
  // A missing value becomes success before the error is stored, so the caller gets 0 and not 2.
  if (rv == ERROR_FILE_NOT_FOUND) rv = ERROR_SUCCESS;
  else if (rv == ERROR_SUCCESS && (s.flags & PROXY_TYPE_PROXY)) {
    info->access_type = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info->proxy = s.proxy;
    info->proxy_bypass = s.bypass;
  }
  if (error) *error = rv;
  return rv == ERROR_SUCCESS;
}

}  // namespace win
