/*
 * Implements ASCII case folding, comparison, searching, trimming, replacing, joining and
 * printf-style formatting for strings. Most operations that exist for both char and char16_t share
 * a template in the unnamed namespace, and the public overloads forward to it. The prefix, suffix
 * and substring searches all rest on CompareCaseInsensitiveT when case is ignored. Trimming
 * returns views into the caller's text, while folding and joining build new strings. The functions
 * keep no state between calls.
 */
#include "base/string_util.h"

#include <algorithm>
#include <cstdio>

namespace base {

namespace {

// Copies the view, then folds in place through the single-character overloads. Bytes outside A-Z
// stay as they are, so UTF-8 sequences survive and the length never changes.
template <typename S, typename V>
S ToLowerT(V s) {
  S out(s);
  for (auto& c : out) c = ToLowerASCII(c);
  return out;
}

template <typename S, typename V>
S ToUpperT(V s) {
  S out(s);
  for (auto& c : out) c = ToUpperASCII(c);
  return out;
}

// Orders by the first differing folded unit, then by length: "ab" against "ABC" agrees on two
// units, and the shorter one gives -1.
template <typename V>
int CompareCaseInsensitiveT(V a, V b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    using U = std::make_unsigned_t<typename V::value_type>;
    // Where char is signed, bytes from 0x80 up would be negative and sort before ASCII; the
    // unsigned type places them after it.
    const U x = static_cast<U>(ToLowerASCII(a[i]));
    const U y = static_cast<U>(ToLowerASCII(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

template <typename V>
bool StartsWithT(V str, V prefix, CompareCase cc) {
  // Must precede the substr below, which would clamp to a shorter head. An empty prefix matches
  // any string.
  if (prefix.size() > str.size()) return false;
  V head = str.substr(0, prefix.size());
  return cc == CompareCase::SENSITIVE
             ? head == prefix
             : CompareCaseInsensitiveT(head, prefix) == 0;
}

template <typename V>
bool EndsWithT(V str, V suffix, CompareCase cc) {
  if (suffix.size() > str.size()) return false;
  // The size check above keeps this subtraction from wrapping around.
  V tail = str.substr(str.size() - suffix.size());
  return cc == CompareCase::SENSITIVE
             ? tail == suffix
             : CompareCaseInsensitiveT(tail, suffix) == 0;
}

// The leading pass runs first and the trailing pass stops at `begin`, so text made up only of trim
// characters gives an empty view and the indexes never cross.
template <typename V>
V TrimT(V input, V trim_chars, TrimPositions positions) {
  size_t begin = 0;
  size_t end = input.size();
  if (positions & TRIM_LEADING) {
    while (begin < end && trim_chars.find(input[begin]) != V::npos) ++begin;
  }
  if (positions & TRIM_TRAILING) {
    while (end > begin && trim_chars.find(input[end - 1]) != V::npos) --end;
  }
  return input.substr(begin, end - begin);
}

template <typename S, typename V>
S JoinT(const std::vector<S>& parts, V sep) {
  S out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part but the first, so an empty list gives an empty string
    // and empty parts still get their separators.
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

std::string ToLowerASCII(std::string_view s) {
  return ToLowerT<std::string>(s);
}
std::string ToUpperASCII(std::string_view s) {
  return ToUpperT<std::string>(s);
}
std::u16string ToLowerASCII(std::u16string_view s) {
  return ToLowerT<std::u16string>(s);
}
std::u16string ToUpperASCII(std::u16string_view s) {
  return ToUpperT<std::u16string>(s);
}

int CompareCaseInsensitiveASCII(std::string_view a, std::string_view b) {
  return CompareCaseInsensitiveT(a, b);
}
int CompareCaseInsensitiveASCII(std::u16string_view a, std::u16string_view b) {
  return CompareCaseInsensitiveT(a, b);
}
bool EqualsCaseInsensitiveASCII(std::string_view a, std::string_view b) {
  // Comparing sizes first settles unequal lengths without reading the text.
  return a.size() == b.size() && CompareCaseInsensitiveT(a, b) == 0;
}
bool EqualsCaseInsensitiveASCII(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareCaseInsensitiveT(a, b) == 0;
}

bool StartsWith(std::string_view str, std::string_view prefix, CompareCase cc) {
  return StartsWithT(str, prefix, cc);
}
bool EndsWith(std::string_view str, std::string_view suffix, CompareCase cc) {
  return EndsWithT(str, suffix, cc);
}
bool StartsWith(std::u16string_view str, std::u16string_view prefix,
                CompareCase cc) {
  return StartsWithT(str, prefix, cc);
}
bool EndsWith(std::u16string_view str, std::u16string_view suffix,
              CompareCase cc) {
  return EndsWithT(str, suffix, cc);
}

// Tries each start position in turn, so the cost can grow with the product of both lengths. An
// empty needle is found at 0, even in an empty haystack.
size_t FindCaseInsensitiveASCII(std::string_view haystack,
                                std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  // Adding to `i` rather than subtracting sizes keeps the bound free of unsigned wraparound.
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (CompareCaseInsensitiveT(haystack.substr(i, needle.size()), needle) == 0)
      return i;
  }
  return std::string_view::npos;
}

bool IsStringASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    // A signed char would make bytes from 0x80 up negative and let them pass the test, hence the
    // cast.
    return static_cast<unsigned char>(c) < 0x80;
  });
}
bool IsStringASCII(std::u16string_view s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
}

std::string_view TrimString(std::string_view input, std::string_view trim_chars,
                            TrimPositions positions) {
  return TrimT(input, trim_chars, positions);
}
std::u16string_view TrimString(std::u16string_view input,
                               std::u16string_view trim_chars,
                               TrimPositions positions) {
  return TrimT(input, trim_chars, positions);
}
std::string_view TrimWhitespaceASCII(std::string_view input,
                                     TrimPositions positions) {
  // Building the view from a pointer stops at the terminator, so NUL is not among the trimmed
  // characters.
  return TrimT(input, std::string_view(kWhitespaceASCII), positions);
}
std::u16string_view TrimWhitespace(std::u16string_view input,
                                   TrimPositions positions) {
  return TrimT(input, std::u16string_view(kWhitespaceASCIIAs16), positions);
}

void ReplaceSubstringsAfterOffset(std::string* str, size_t offset,
                                  std::string_view find,
                                  std::string_view replace_with) {
  // An empty `find` matches at every position, so the loop below would not end.
  if (find.empty()) return;
  size_t pos = offset;
  while ((pos = str->find(find, pos)) != std::string::npos) {
    str->replace(pos, find.size(), replace_with);
    // Skips the inserted text, so a replacement that contains `find` is not replaced again: "-" to
    // "--" ends after one pass.
    pos += replace_with.size();
  }
}

bool ReplaceChars(std::string_view input, std::string_view chars,
                  std::string_view replace_with, std::string* output) {
  // Builds the result apart and moves it in last, so `input` may be a view of `*output`.
  std::string out;
  out.reserve(input.size());
  bool replaced = false;
  for (char c : input) {
    if (chars.find(c) != std::string_view::npos) {
      // An empty `replace_with` deletes the matched characters.
      out.append(replace_with);
      replaced = true;
    } else {
      out.push_back(c);
    }
  }
  *output = std::move(out);
  return replaced;
}

std::string JoinString(const std::vector<std::string>& parts,
                       std::string_view separator) {
  return JoinT(parts, separator);
}
std::u16string JoinString(const std::vector<std::u16string>& parts,
                          std::u16string_view separator) {
  return JoinT(parts, separator);
}

// Formats into a stack buffer first and only allocates a sized buffer when the text does not fit.
// `ap` may be consumed here, so the caller must not read from it afterwards, only end it.
std::string StringPrintV(const char* format, va_list ap) {
  va_list copy;
  // vsnprintf uses up its list, so the first pass works on a copy and leaves `ap` for the second.
  va_copy(copy, ap);
  char small[256];
  const int n = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // `n` excludes the terminator: 255 characters still fit in the 256 bytes, 256 do not.
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, n);
  // The extra byte holds the NUL that vsnprintf writes; the resize below drops it.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string StringPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = StringPrintV(format, ap);
  va_end(ap);
  return out;
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The text is complete in a temporary before `dst` changes, so arguments may point into `dst`. A
  // formatting error appends nothing.
  dst->append(StringPrintV(format, ap));
  va_end(ap);
}

}  // namespace base
