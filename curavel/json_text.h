// JSON text as the program writes it: compact, keys in ascending byte
// order, UTF-8 (invalid bytes replaced), NaN as null.
#ifndef CURAVEL_JSON_TEXT_H_
#define CURAVEL_JSON_TEXT_H_

#include <string>

#include <nlohmann/json.hpp>

inline std::string WriteJsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

#endif  // CURAVEL_JSON_TEXT_H_
