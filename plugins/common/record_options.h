// How a record's reader treats what it reads: the one options value of the
// field-list reader (record_fields.h), and the hook a record that nests in
// others declares for it.
#ifndef PLUGINS_COMMON_RECORD_OPTIONS_H_
#define PLUGINS_COMMON_RECORD_OPTIONS_H_

#include <cstdint>
#include <string>

namespace record_fields {

// The first member a refusing read turned down: its JSON path from the
// document's root ("brand_list[2].geo_config[0].geo") and the kind it should
// have had ("string", "array of objects"). While the read goes on, `path` is
// where it stands.
struct Refusal {
  std::string path;
  std::string expected;

  // "<path> is not of type <expected>", the line that refuses the file.
  std::string Text() const { return path + " is not of type " + expected; }
};

// What a member of another JSON kind than its field's does. A missing member
// always keeps the field as it is.
enum class WrongKind : uint8_t {
  // The read fails (a peer's payload, written by our own writer). Numbers
  // convert from any JSON number; a boolean is no number.
  kFail,
  // The member is passed over and the field stays as it is; a list with an
  // item of another kind is passed over whole (a file the user can change).
  // Numbers are clamped into the field's range, a fraction cut; 32-bit and
  // narrower integers and floats also take a boolean (true is 1), wider ones
  // and codes do not.
  kSkip,
  // The field takes its default, and a list's item of another kind is a
  // default item (a record whose reader always gives one). Numbers are
  // clamped, a fraction cut; no number takes a boolean, nor an unsigned
  // field a negative number.
  kDefault,
  // The read fails and `refusal` names the member (the rule and database
  // files we ship, read whole or not at all). Integers take no fraction.
  kRefuse,
};

struct Options {
  WrongKind wrong_kind = WrongKind::kSkip;
  // With kSkip or kDefault: a list keeps its items of their kind and skips
  // the others; a fixed row keeps each good slot in its place.
  bool skip_items = false;
  // With kRefuse: where the refused member is named.
  Refusal* refusal = nullptr;
};

// The options most readers name.
inline constexpr Options kFailing{.wrong_kind = WrongKind::kFail};
inline constexpr Options kSkipping{.wrong_kind = WrongKind::kSkip};
inline constexpr Options kSkippingItems{.wrong_kind = WrongKind::kSkip, .skip_items = true};
inline constexpr Options kDefaulting{.wrong_kind = WrongKind::kDefault};
inline constexpr Options kDefaultingItems{.wrong_kind = WrongKind::kDefault, .skip_items = true};

// A record that nests in others, or is read by several readers, declares
// `bool ReadFields(const nlohmann::json& j, R* out, const record_fields::Options&)`
// beside it (found by ADL): it reads `out`'s fields by the options, mostly
// as `record_fields::Read(j, out, kFields, options)`.

}  // namespace record_fields

#endif  // PLUGINS_COMMON_RECORD_OPTIONS_H_
