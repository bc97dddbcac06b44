// UTF-8 <-> UTF-16 (and UTF-32 wchar_t) conversions. Invalid input never
// fails the conversion: each ill-formed sequence becomes U+FFFD.
#ifndef BASE_UTF_STRING_CONVERSIONS_H_
#define BASE_UTF_STRING_CONVERSIONS_H_

#include <string>
#include <string_view>

namespace base {

// Replacement character written for ill-formed input.
inline constexpr char32_t kUnicodeReplacementCharacter = 0xFFFD;

std::u16string UTF8ToUTF16(std::string_view utf8);
std::string UTF16ToUTF8(std::u16string_view utf16);
std::wstring UTF8ToWide(std::string_view utf8);
std::string WideToUTF8(std::wstring_view wide);
std::u16string WideToUTF16(std::wstring_view wide);
std::wstring UTF16ToWide(std::u16string_view utf16);

// The same conversions, answering false when anything had to be replaced.
// `out` always receives the converted (and repaired) text.
bool UTF8ToUTF16(const char* src, size_t src_len, std::u16string* out);
bool UTF16ToUTF8(const char16_t* src, size_t src_len, std::string* out);

// ASCII-only conversions; non-ASCII input is a caller error and is replaced.
std::u16string ASCIIToUTF16(std::string_view ascii);
std::string UTF16ToASCII(std::u16string_view utf16);

// True when `text` is well-formed UTF-8 (no surrogates, no overlongs,
// nothing above U+10FFFF).
bool IsStringUTF8(std::string_view text);

// Well-formed UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string ScrubUTF8(std::string_view text);

// Appends the UTF-8 form of `code_point` (which must be a scalar value).
void AppendUTF8(char32_t code_point, std::string* out);

// Decodes one code point of `text` starting at `*index` and advances
// `*index` past it. Ill-formed input yields U+FFFD and advances past the
// longest prefix that could have started a valid sequence (at least one
// byte), so that decoders agree on how much is replaced.
char32_t DecodeUTF8(std::string_view text, size_t* index, bool* valid);

}  // namespace base

#endif  // BASE_UTF_STRING_CONVERSIONS_H_
