// Number <-> text conversions without locale and without exceptions.
//
// The StringTo* parsers accept an optional sign and decimal digits and
// nothing else: the whole input must be consumed. On failure they still
// store their best effort in `*output` (the value of the leading number,
// clamped to the type's range on overflow, 0 when nothing parsed), but
// callers should only trust it on success.
#ifndef BASE_STRING_NUMBER_CONVERSIONS_H_
#define BASE_STRING_NUMBER_CONVERSIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string NumberToString(int value);
std::string NumberToString(unsigned value);
std::string NumberToString(long value);
std::string NumberToString(unsigned long value);
std::string NumberToString(long long value);
std::string NumberToString(unsigned long long value);
// Shortest text that reads back as the same double.
std::string NumberToString(double value);
std::u16string NumberToString16(int64_t value);

bool StringToInt(std::string_view input, int* output);
bool StringToUint(std::string_view input, unsigned* output);
bool StringToInt64(std::string_view input, int64_t* output);
bool StringToUint64(std::string_view input, uint64_t* output);
bool StringToSizeT(std::string_view input, size_t* output);
bool StringToInt(std::u16string_view input, int* output);
bool StringToInt64(std::u16string_view input, int64_t* output);
bool StringToUint64(std::u16string_view input, uint64_t* output);

// Whole-input decimal floating point ("1", "-2.5e3"); no hex, inf or nan.
bool StringToDouble(std::string_view input, double* output);

// Hexadecimal, with an optional sign (signed types only) and an optional
// "0x"/"0X" prefix after it. Same consumption rules as above.
bool HexStringToInt(std::string_view input, int* output);
bool HexStringToUInt(std::string_view input, uint32_t* output);
bool HexStringToInt64(std::string_view input, int64_t* output);
bool HexStringToUInt64(std::string_view input, uint64_t* output);

// Pairs of hex digits into bytes; false on odd length or a non-hex digit.
bool HexStringToBytes(std::string_view input, std::vector<uint8_t>* output);
bool HexStringToString(std::string_view input, std::string* output);

// Upper-case hex of the bytes.
std::string HexEncode(const void* bytes, size_t size);
std::string HexEncode(std::string_view bytes);

}  // namespace base

#endif  // BASE_STRING_NUMBER_CONVERSIONS_H_
