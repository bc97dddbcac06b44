// Small string helpers over UTF-8 std::string (and std::u16string where
// callers hold UTF-16). Case folding is ASCII only, as the callers compare
// switch names, file patterns and protocol tokens.
#ifndef BASE_STRING_UTIL_H_
#define BASE_STRING_UTIL_H_

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace base {

enum class CompareCase { SENSITIVE, INSENSITIVE_ASCII };

enum TrimPositions {
  TRIM_NONE = 0,
  TRIM_LEADING = 1 << 0,
  TRIM_TRAILING = 1 << 1,
  TRIM_ALL = TRIM_LEADING | TRIM_TRAILING,
};

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline constexpr char kWhitespaceASCII[] = " \t\n\v\f\r";
inline constexpr char16_t kWhitespaceASCIIAs16[] = u" \t\n\v\f\r";

constexpr char ToLowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char ToUpperASCII(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}
constexpr char16_t ToLowerASCII(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}
constexpr char16_t ToUpperASCII(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}
constexpr bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
std::u16string ToLowerASCII(std::u16string_view s);
std::u16string ToUpperASCII(std::u16string_view s);

// <0, 0 or >0, comparing ASCII letters without regard to case and every
// other byte by value.
int CompareCaseInsensitiveASCII(std::string_view a, std::string_view b);
int CompareCaseInsensitiveASCII(std::u16string_view a, std::u16string_view b);
bool EqualsCaseInsensitiveASCII(std::string_view a, std::string_view b);
bool EqualsCaseInsensitiveASCII(std::u16string_view a, std::u16string_view b);

bool StartsWith(std::string_view str, std::string_view prefix,
                CompareCase cc = CompareCase::SENSITIVE);
bool EndsWith(std::string_view str, std::string_view suffix,
              CompareCase cc = CompareCase::SENSITIVE);
bool StartsWith(std::u16string_view str, std::u16string_view prefix,
                CompareCase cc = CompareCase::SENSITIVE);
bool EndsWith(std::u16string_view str, std::u16string_view suffix,
              CompareCase cc = CompareCase::SENSITIVE);

// Finds `needle` in `haystack` without regard to ASCII case; npos if absent.
size_t FindCaseInsensitiveASCII(std::string_view haystack,
                                std::string_view needle);

bool IsStringASCII(std::string_view s);
bool IsStringASCII(std::u16string_view s);

// Removes the characters of `trim_chars` from the given ends.
std::string_view TrimString(std::string_view input, std::string_view trim_chars,
                            TrimPositions positions = TRIM_ALL);
std::u16string_view TrimString(std::u16string_view input,
                               std::u16string_view trim_chars,
                               TrimPositions positions = TRIM_ALL);
std::string_view TrimWhitespaceASCII(std::string_view input,
                                     TrimPositions positions = TRIM_ALL);
std::u16string_view TrimWhitespace(std::u16string_view input,
                                   TrimPositions positions = TRIM_ALL);

// Replaces every occurrence of `find` (non-empty) at or after `offset`.
void ReplaceSubstringsAfterOffset(std::string* str, size_t offset,
                                  std::string_view find,
                                  std::string_view replace_with);
// Replaces each character of `chars` by `replace_with`; true if any was.
bool ReplaceChars(std::string_view input, std::string_view chars,
                  std::string_view replace_with, std::string* output);

std::string JoinString(const std::vector<std::string>& parts,
                       std::string_view separator);
std::u16string JoinString(const std::vector<std::u16string>& parts,
                          std::u16string_view separator);

// printf-style formatting into a std::string.
std::string StringPrintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
std::string StringPrintV(const char* format, va_list ap)
    __attribute__((format(printf, 1, 0)));
void StringAppendF(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace base

#endif  // BASE_STRING_UTIL_H_
