/*
 * Reads scrambled rule files and the hex key that goes with them. The key is decoded from a JSON
 * setting, expanded into a 256-entry table and XORed over the file's bytes, so one function both
 * scrambles and descrambles. Failed reads are logged, return false and leave the output argument
 * as it was.
 */
#include "plugins/system_info/common/rule_db.h"

#include "base/json_text.h"
#include "base/logging.h"
#include "base/outside_file.h"
#include "win/messages.h"

namespace zel::plugin::system_info {

ScrambleTable BuildScrambleTable(std::span<const uint8_t> key) {
  ScrambleTable table{};
  for (size_t i = 0; i < table.size(); ++i) {
    // An empty key counts as key byte 0, which keeps the modulo from dividing by zero.
    uint8_t k = key.empty() ? 0 : key[i % key.size()];
    // Key byte 3 at index 3 would give 3 ^ 3 = 0 and leave the text unchanged there; it becomes 4,
    // and 4 ^ 3 = 7. At index 255 the byte 255 wraps to 0, and 0 ^ 255 is still not zero.
    if (k == static_cast<uint8_t>(i)) k = static_cast<uint8_t>(k + 1);
    table[i] = static_cast<uint8_t>(k ^ i);
  }
  return table;
}

std::vector<uint8_t> DescrambleBuffer(const ScrambleTable& table, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  for (size_t j = 0; j < out.size(); ++j) out[j] ^= table[j & 255];
  return out;
}

bool ReadDbFile(const std::filesystem::path& file, std::vector<uint8_t>* out) {
  LOG(INFO) << "ReadFile from :" << file.string();
  base::OutsideFileContent content = base::ReadOutsideFile(file, {.max_size = kRuleFileMaxSize, .follow_links = true});
  if (!content.ok()) {
    LOG(ERROR) << "File read error. path:" << file.string() << " " << win::Win32FromErrno(content.status.ErrnoValue())
               << " (" << content.status.ToString() << ")";
    return false;
  }
  out->assign(content.data.begin(), content.data.end());
  return true;
}

bool ReadAndDecryptDb(const std::filesystem::path& file, std::span<const uint8_t> key, std::vector<uint8_t>* out) {
  std::vector<uint8_t> bytes;
  if (!ReadDbFile(file, &bytes)) return false;
  *out = DescrambleBuffer(BuildScrambleTable(key), bytes);
  return true;
}

bool ReadRuleDbKey(const std::filesystem::path& config_dir, std::vector<uint8_t>* key) {
  return ReadRuleDbKey(config_dir, kRuleDbKeyFile, "rule_db_key", key);
}

bool ReadRuleDbKey(const std::filesystem::path& config_dir, std::string_view file_name, std::string_view member,
                   std::vector<uint8_t>* key) {
  const std::filesystem::path file = config_dir / file_name;
  // A file that cannot be read gives no key and the line below.
  const base::OutsideFileContent content =
      base::ReadOutsideFile(file, {.max_size = kRuleKeyFileMaxSize, .follow_links = true});
  nlohmann::json json = base::ParseJsonText(content.data);
  std::string hex;
  auto it = json.is_object() ? json.find(member) : json.end();
  if (json.is_object() && it != json.end() && it->is_string()) hex = it->get<std::string>();
  std::vector<uint8_t> bytes;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // A text that is not 32 characters long skips the loop, so hex[i + 1] stays in range.
  for (size_t i = 0; hex.size() == 2 * kRuleDbKeySize && i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    // Stopping here leaves fewer than 16 bytes, which the size test below turns into a failure.
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  // One test covers an unreadable file, text that is no JSON, a missing or non-string member, a
  // wrong length and a bad digit.
  if (bytes.size() != kRuleDbKeySize) {
    LOG(ERROR) << "rule database key missing or malformed in " << file.string()
               << (content.ok() ? std::string() : " (" + content.status.ToString() + ")");
    return false;
  }
  *key = std::move(bytes);
  return true;
}

}  // namespace zel::plugin::system_info
