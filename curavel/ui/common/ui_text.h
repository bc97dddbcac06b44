// Language-table texts and the patterns some of them are.
#ifndef CURAVEL_UI_COMMON_UI_TEXT_H_
#define CURAVEL_UI_COMMON_UI_TEXT_H_

#include <cstdint>
#include <string>
#include <variant>
#include <string_view>
#include <vector>

namespace curavel {

// The text of the id in the window kit's language table (UTF-8; empty when
// the id is missing or no table is loaded).
std::string GetLanguageText(std::string_view id);

// Fills the "{}" fields of a pattern (or "{0}", "{1}", ...) in order; "{{"
// and "}}" stand for braces. A pattern that does not parse, or wants more
// values than given, comes back unchanged.
std::string FormatText(const std::string& pattern, const std::vector<std::string>& values);

// The language text of the id used as such a pattern.
std::string FormatLanguageText(const std::string& id, const std::vector<std::string>& values);

// The id of the name that stands for the product when none was found.
inline constexpr const char kGenericProductNameTextId[] = "STRING_PRODUCT_NAME_GENERIC";

// A pattern whose one field is the product's name, filled with that name, or
// with the generic name when no product is known; a text that then starts
// with the generic name starts with a capital.
std::string FillProductName(const std::string& pattern, const std::string& product_name,
                            const std::string& generic_name);
// The language text of the id used as such a pattern.
std::string FormatProductText(const std::string& id, const std::string& product_name);

// A typed value of a pattern of the fmt kind ("{}", "{0}", "{:.1f}").
using TextArg = std::variant<std::string, int64_t, double>;

// Fills such a pattern; one that does not fit the values (a field beyond
// them, a format its value cannot take) comes back unchanged.
std::string FormatTextArgs(const std::string& pattern, const std::vector<TextArg>& values);
std::string FormatLanguageTextArgs(const std::string& id, const std::vector<TextArg>& values);

// The file name part of a path ("/" or "\" separated).
std::string BaseName(const std::string& path);

}  // namespace curavel

#endif  // CURAVEL_UI_COMMON_UI_TEXT_H_
