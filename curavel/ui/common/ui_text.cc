/*
 * Looks up language texts by id and fills the values into those that are patterns. FormatText is a
 * small parser for strings alone, while FormatTextArgs hands typed values and format
 * specifications to fmt. Both return the pattern itself when it does not fit, so a faulty
 * translation shows up as raw text instead of an exception. The variants that take an id do the
 * lookup first and then use the same fillers.
 */
#include "curavel/ui/common/ui_text.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <cstddef>

#include "ui/global_manager.h"

namespace curavel {

std::string GetLanguageText(std::string_view id) { return ui::GlobalManager::GetText(id); }

std::string FormatText(const std::string& pattern, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '{') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
        out += '{';
        ++i;
        continue;
      }
      size_t close = pattern.find('}', i + 1);
      if (close == std::string::npos) return pattern;
      std::string field = pattern.substr(i + 1, close - i - 1);
      // Numbered fields do not move the automatic counter: "{1}{}" with the values a and b gives
      // "ba".
      size_t index = next;
      if (!field.empty()) {
        index = 0;
        for (char d : field) {
          // The bound is tested before the multiplication, so index cannot grow past 10009 or
          // overflow. A specification such as "{:.1f}" ends here too, at its colon.
          if (d < '0' || d > '9' || index > 1000) return pattern;
          index = index * 10 + static_cast<size_t>(d - '0');
        }
      } else {
        ++next;
      }
      if (index >= values.size()) return pattern;
      out += values[index];
      i = close;
    } else if (c == '}') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '}') ++i;
      else return pattern;
      out += '}';
    } else {
      out += c;
    }
  }
  return out;
}

std::string FillProductName(const std::string& pattern, const std::string& product_name,
                            const std::string& generic_name) {
  if (!product_name.empty()) return FormatText(pattern, {product_name});
  std::string text = FormatText(pattern, {generic_name});
  // Raises the first letter only if it is ASCII lower case and belongs to the generic name; other
  // scripts stay as they are. A real product name has returned above and keeps its own spelling.
  if (!generic_name.empty() && text.compare(0, generic_name.size(), generic_name) == 0 && text[0] >= 'a' &&
      text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string FormatProductText(const std::string& id, const std::string& product_name) {
  return FillProductName(GetLanguageText(id), product_name,
                         product_name.empty() ? GetLanguageText(kGenericProductNameTextId) : std::string());
}

std::string FormatLanguageText(const std::string& id, const std::vector<std::string>& values) {
  return FormatText(GetLanguageText(id), values);
}

std::string FormatTextArgs(const std::string& pattern, const std::vector<TextArg>& values) {
  fmt::dynamic_format_arg_store<fmt::format_context> store;
  for (const TextArg& value : values) std::visit([&store](const auto& v) { store.push_back(v); }, value);
  // A pattern known only at run time is checked by fmt while formatting, and a mismatch arrives as
  // an exception.
  try {
    return fmt::vformat(pattern, store);
  } catch (const fmt::format_error&) {
    return pattern;
  }
}

std::string FormatLanguageTextArgs(const std::string& id, const std::vector<TextArg>& values) {
  return FormatTextArgs(GetLanguageText(id), values);
}

std::string BaseName(const std::string& path) {
  // Either separator counts, whichever comes last: "a\b/c.txt" gives "c.txt", and a path ending in
  // a separator gives an empty name.
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace curavel
