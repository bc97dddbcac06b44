// The one JSON writer: compact text, object members in ascending byte
// order of their keys, UTF-8 output, doubles always with a fraction or an
// exponent ("1.0"), ill-formed UTF-8 in strings replaced by U+FFFD.
// Non-finite doubles are written as null.
#ifndef BASE_JSON_WRITER_H_
#define BASE_JSON_WRITER_H_

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace base {

class JSONWriter {
 public:
  // False (and `*json` cleared) only for a value that holds no JSON at all
  // (a discarded parse result).
  static bool Write(const nlohmann::json& node, std::string* json);
};

// The text, or nullopt where JSONWriter::Write fails.
std::optional<std::string> WriteJson(const nlohmann::json& node);

}  // namespace base

#endif  // BASE_JSON_WRITER_H_
