#ifndef PLUGINS_SYSTEM_INFO_COMMON_JSON_UTIL_H_
#define PLUGINS_SYSTEM_INFO_COMMON_JSON_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zel::sysinfo {

// Compact dump; invalid UTF-8 (process names and command lines are arbitrary
// bytes) is replaced instead of throwing.
std::string DumpJson(const nlohmann::json& value);

// Parses without exceptions; a discarded value on failure.
nlohmann::json ParseJson(std::string_view text);

// Readers that take a default for a missing key or a value of another type.
std::string JsonString(const nlohmann::json& object, const char* key);
uint64_t JsonUint(const nlohmann::json& object, const char* key, uint64_t fallback = 0);
int64_t JsonInt(const nlohmann::json& object, const char* key, int64_t fallback = 0);
double JsonDouble(const nlohmann::json& object, const char* key, double fallback = 0);
bool JsonBool(const nlohmann::json& object, const char* key, bool fallback = false);

}  // namespace zel::sysinfo

#endif  // PLUGINS_SYSTEM_INFO_COMMON_JSON_UTIL_H_
