// JSON helpers: one way to write (compact, keys in byte order, invalid
// UTF-8 replaced) and one way to read (never throws).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyer {

using Json = nlohmann::json;

std::string DumpJson(const Json& value);
// Discarded value when the text is not JSON.
Json ParseJson(std::string_view text);
std::optional<Json> TryParseJson(std::string_view text);

// An integer JSON number that fits unsigned 64 bits (texts do not count).
std::optional<uint64_t> JsonU64(const Json& value);

}  // namespace tallyer
