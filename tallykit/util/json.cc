/*
 * Turns a discarded parse into nullopt and reads integers as unsigned.
 */
#include "tallykit/util/json.h"

#include "base/json_text.h"

namespace tallyer {

std::optional<Json> TryParseJson(std::string_view text) {
  Json j = base::ParseJsonText(text);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<uint64_t> JsonU64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // A Json built from a signed 7 lands here and passes; -1 gives nullopt.
  if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    if (v >= 0) return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace tallyer
