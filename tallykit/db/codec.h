// The store file: the pair (entry map, list map) with little-endian 64-bit
// counts and lengths, no header, magic or checksum.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyer {

using EntryMap = std::map<std::string, std::string>;
using ListMap = std::map<std::string, std::vector<std::string>>;

struct StoreImage {
  EntryMap entries;
  ListMap lists;
};

std::string EncodeStore(const EntryMap& entries, const ListMap& lists);
// Nothing when a length or count runs past the end, or bytes are left over.
std::optional<StoreImage> DecodeStore(std::string_view bytes);

// Value encodings inside an entry.
std::string EncodeText(std::string_view text);
std::string EncodeU64(uint64_t v);
std::string EncodeU8(uint8_t v);
std::optional<std::string> DecodeText(std::string_view bytes);
std::optional<uint64_t> DecodeU64(std::string_view bytes);
std::optional<uint8_t> DecodeU8(std::string_view bytes);

}  // namespace tallyer
