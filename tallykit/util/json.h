// JSON readers on top of base/json_text.h (the one writer and parser).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyer {

using Json = nlohmann::json;

// The value, or nullopt when the text is not JSON.
std::optional<Json> TryParseJson(std::string_view text);

// An integer JSON number that fits unsigned 64 bits (texts do not count).
std::optional<uint64_t> JsonU64(const Json& value);

}  // namespace tallyer
