// Rule database files: a UTF-8 JSON text scrambled byte by byte with a
// 256-byte table made from a 16-byte key. The scrambling hides the rules
// from casual reading only; it is no protection.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace zel::plugin::system_info {

using ScrambleTable = std::array<uint8_t, 256>;

// Entry i is the key byte at i mod the key's length, plus one when it equals
// i, XOR i: no entry is 0, so every scrambled byte differs from the text's.
ScrambleTable BuildScrambleTable(std::span<const uint8_t> key);
// Byte j XOR table[j & 255]; its own inverse.
std::vector<uint8_t> DescrambleBuffer(const ScrambleTable& table, std::span<const uint8_t> bytes);

// Caps of the shipped rule files (a few KiB today) and of their key files.
inline constexpr int64_t kRuleFileMaxSize = 8 << 20;
inline constexpr int64_t kRuleKeyFileMaxSize = 64 << 10;

// The whole file; an empty file reads as zero bytes. Logs the read and, on
// failure, the path with the system's error code.
bool ReadDbFile(const std::filesystem::path& file, std::vector<uint8_t>* out);
// ReadDbFile, then DescrambleBuffer with the key's table.
bool ReadAndDecryptDb(const std::filesystem::path& file, std::span<const uint8_t> key, std::vector<uint8_t>* out);

// The key setting of the shipped rule files, "rule_db_key.json" in the
// configuration folder: {"rule_db_key": "<32 hex digits>"}. False (with an
// ERROR line) when the file or the value is missing or malformed.
inline constexpr char kRuleDbKeyFile[] = "rule_db_key.json";
inline constexpr size_t kRuleDbKeySize = 16;
bool ReadRuleDbKey(const std::filesystem::path& config_dir, std::vector<uint8_t>* key);
// The same for a key kept under another file and member name.
bool ReadRuleDbKey(const std::filesystem::path& config_dir, std::string_view file_name, std::string_view member,
                   std::vector<uint8_t>* key);

}  // namespace zel::plugin::system_info
