// Reading the tag block that a build step appends to the end of a file:
//   "Varnholt-PE-Tag=" value 0x00 <u32 little-endian length of the whole block>
#ifndef PEGWELL_PE_TAG_H_
#define PEGWELL_PE_TAG_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pegwell {

inline constexpr std::string_view kTagPrefix = "Varnholt-PE-Tag=";
// Only this much of a file's end is ever read.
inline constexpr std::size_t kMaxTailBytes = 0x500000;

// Reads the last min(size, kMaxTailBytes) bytes of the file into `tail`.
// Returns 0 on success and -1 on failure, after printing why.
int ReadFileTail(const std::string& path, std::vector<uint8_t>& tail);

// Finds the tag at the end of `tail`; nullopt when there is none.
std::optional<std::string> ParsePETag(const uint8_t* data, std::size_t size);

}  // namespace pegwell

#endif  // PEGWELL_PE_TAG_H_
