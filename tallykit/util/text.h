// Small text helpers shared by the library: UTF-8 checks, trimming, number
// parsing, URL query escaping and the fixed-offset date text of records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyer {

bool IsValidUtf8(std::string_view s);
// Replaces every invalid sequence with U+FFFD.
std::string FixUtf8(std::string_view s);
// Reads a NUL-terminated host text; a null pointer reads as empty.
std::string HostText(const char* s);

std::string_view TrimWhitespace(std::string_view s);
// Decimal unsigned 64-bit number, digits only, no sign or blanks.
std::optional<uint64_t> ParseU64(std::string_view s);

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string PercentEncode(std::string_view s);

// "%Y-%m-%d %H:%M:%S" at UTC+8 for a time in ms since 1970; empty when the
// time cannot be represented.
std::string DateTimeUtc8(int64_t ms);

// Random version-4 UUID, lower-case, hyphenated.
std::string NewUuid();
// Fills the buffer from the kernel's random source; false on failure.
bool RandomBytes(void* out, size_t len);

std::string HexEncode(std::string_view bytes);
std::optional<std::string> HexDecode(std::string_view hex);

}  // namespace tallyer
