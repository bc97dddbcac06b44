/*
 * Converts integers, doubles and byte strings to text and back. The integer parsers, decimal and
 * hex, narrow and UTF-16, go through ParseInteger, which takes its limits from the output type;
 * DigitValue reads the digits for it and for HexStringToBytes. Formatting numbers relies on
 * std::to_chars and parsing doubles on std::from_chars, neither of which depends on the locale. A
 * false result can still leave a partial value in the output.
 */
#include "base/string_number_conversions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/string_util.h"

namespace base {

namespace {

// Letters count from 10 up to 35 and the base then cuts off the excess: 'f' is 15 in base 16 but
// -1 in base 10.
int DigitValue(char32_t c, int base) {
  int v;
  if (c >= '0' && c <= '9')
    v = static_cast<int>(c - '0');
  else if (c >= 'a' && c <= 'z')
    v = static_cast<int>(c - 'a') + 10;
  else if (c >= 'A' && c <= 'Z')
    v = static_cast<int>(c - 'A') + 10;
  else
    return -1;
  return v < base ? v : -1;
}

// Builds the value digit by digit and stores whatever it has even when it answers false: "12x"
// stores 12, and "-" stores 0.
template <typename T, typename CharT>
bool ParseInteger(std::basic_string_view<CharT> in, int base, T* output) {
  *output = 0;
  size_t i = 0;
  bool negative = false;
  if (i < in.size() && (in[i] == '-' || in[i] == '+')) {
    negative = in[i] == '-';
    ++i;
    // Unsigned types refuse any minus sign, even in "-0", and leave 0.
    if (negative && !std::is_signed_v<T>) return false;
  }
  if (base == 16 && i + 1 < in.size() && in[i] == '0' &&
      (in[i + 1] == 'x' || in[i + 1] == 'X')) {
    i += 2;
  }
  const size_t digits_start = i;
  T value = 0;
  bool overflow = false;
  for (; i < in.size(); ++i) {
    const int d = DigitValue(static_cast<char32_t>(in[i]), base);
    if (d < 0) break;
    if (overflow) continue;
    // Negative values are built downwards, since the minimum of a signed type has no positive
    // counterpart.
    if (negative) {
      // Tested before multiplying, as signed overflow is undefined. For int and a value of
      // -214748364, the digit 8 gives the limit -214748364 and passes; 9 gives -214748363 and
      // overflows.
      if (value < (std::numeric_limits<T>::min() + d) / base) {
        overflow = true;
        value = std::numeric_limits<T>::min();
        continue;
      }
      value = static_cast<T>(value * base - d);
    } else {
      // The mirror case: after 214748364 the digit 7 still fits in an int, while 8 clamps to
      // 2147483647.
      if (value > (std::numeric_limits<T>::max() - d) / base) {
        overflow = true;
        value = std::numeric_limits<T>::max();
        continue;
      }
      value = static_cast<T>(value * base + d);
    }
  }
  *output = value;
  return !overflow && i == in.size() && i > digits_start;
}

template <typename T>
std::string IntToString(T value) {
  // A 64-bit number needs at most 20 characters, sign included. to_chars writes no terminator, so
  // the end comes from res.ptr.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string NumberToString(int value) { return IntToString(value); }
std::string NumberToString(unsigned value) { return IntToString(value); }
std::string NumberToString(long value) { return IntToString(value); }
std::string NumberToString(unsigned long value) { return IntToString(value); }
std::string NumberToString(long long value) { return IntToString(value); }
std::string NumberToString(unsigned long long value) {
  return IntToString(value);
}

std::string NumberToString(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, res.ptr);
}

std::u16string NumberToString16(int64_t value) {
  const std::string s = IntToString(value);
  return std::u16string(s.begin(), s.end());
}

bool StringToInt(std::string_view input, int* output) {
  return ParseInteger(input, 10, output);
}
bool StringToUint(std::string_view input, unsigned* output) {
  return ParseInteger(input, 10, output);
}
bool StringToInt64(std::string_view input, int64_t* output) {
  return ParseInteger(input, 10, output);
}
bool StringToUint64(std::string_view input, uint64_t* output) {
  return ParseInteger(input, 10, output);
}
bool StringToSizeT(std::string_view input, size_t* output) {
  return ParseInteger(input, 10, output);
}
bool StringToInt(std::u16string_view input, int* output) {
  return ParseInteger(input, 10, output);
}
bool StringToInt64(std::u16string_view input, int64_t* output) {
  return ParseInteger(input, 10, output);
}
bool StringToUint64(std::u16string_view input, uint64_t* output) {
  return ParseInteger(input, 10, output);
}

bool StringToDouble(std::string_view input, double* output) {
  *output = 0;
  if (input.empty()) return false;
  // from_chars takes no leading '+' and no hex without format flag; refuse
  // the spellings JSON and the callers do not use.
  std::string_view body = input;
  if (body.front() == '+') {
    body.remove_prefix(1);
    // Without this "+-1" would pass as -1 once the plus is gone.
    if (!body.empty() && body.front() == '-') return false;
  }
  if (body.empty() || !(IsAsciiDigit(body.front()) || body.front() == '-' ||
                        body.front() == '.'))
    return false;
  // "-inf" gets past the first-character test and is stopped here.
  for (char c : body) {
    if (!(IsAsciiDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' ||
          c == 'E'))
      return false;
  }
  double value = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    *output = value;
    return false;
  }
  // "1-2" has only allowed characters, but parsing stops after the 1.
  if (res.ec != std::errc() || res.ptr != body.data() + body.size())
    return false;
  *output = value;
  return std::isfinite(value);
}

// The digits are not taken as a bit pattern: "FFFFFFFF" exceeds int and fails, while
// HexStringToUInt accepts it.
bool HexStringToInt(std::string_view input, int* output) {
  return ParseInteger(input, 16, output);
}
bool HexStringToUInt(std::string_view input, uint32_t* output) {
  return ParseInteger(input, 16, output);
}
bool HexStringToInt64(std::string_view input, int64_t* output) {
  return ParseInteger(input, 16, output);
}
bool HexStringToUInt64(std::string_view input, uint64_t* output) {
  return ParseInteger(input, 16, output);
}

// Bytes decoded before a bad digit stay in the output: "41zz" leaves 0x41 and answers false. An
// odd length leaves it empty.
bool HexStringToBytes(std::string_view input, std::vector<uint8_t>* output) {
  output->clear();
  if (input.size() % 2) return false;
  output->reserve(input.size() / 2);
  for (size_t i = 0; i < input.size(); i += 2) {
    const int hi = DigitValue(static_cast<unsigned char>(input[i]), 16);
    const int lo = DigitValue(static_cast<unsigned char>(input[i + 1]), 16);
    if (hi < 0 || lo < 0) return false;
    output->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool HexStringToString(std::string_view input, std::string* output) {
  std::vector<uint8_t> bytes;
  const bool ok = HexStringToBytes(input, &bytes);
  output->assign(bytes.begin(), bytes.end());
  return ok;
}

std::string HexEncode(const void* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Unsigned, so that the shift gives 0 to 15 for bytes from 0x80 up too: 0xAF becomes "AF".
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0xF]);
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  return HexEncode(bytes.data(), bytes.size());
}

}  // namespace base
