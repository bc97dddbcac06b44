// UTF-8 <-> UTF-16 conversion. Invalid input becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16 little-endian bytes, as registry strings and WM_COPYDATA payloads hold them.
std::vector<uint8_t> Utf16ToBytes(std::u16string_view text, bool with_nul);
// Reads whole code units; an odd last byte is ignored.
std::u16string BytesToUtf16(const uint8_t* data, size_t size);

// Simple case folding to upper case of one UTF-16 unit, as the registry and file
// names compare: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
char16_t FoldUpper(char16_t c);
std::u16string FoldUpper(std::u16string_view text);
// The small letter of each capital that FoldUpper folds (CharLowerBuff).
char16_t FoldLower(char16_t c);
// The lower-cased copy of UTF-8 text; text that is not valid UTF-8 comes back
// unchanged.
std::string ToLowerUtf8(std::string_view text);
// Equality and ordering without regard to case.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCaseUtf8(std::string_view a, std::string_view b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace win
