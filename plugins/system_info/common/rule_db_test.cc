/*
 * Checks the table, the XOR pass and the file readers against one fixed key. Rule files are
 * scrambled with the same functions that later read them, which works because a second pass undoes
 * the first. Several failures are judged by the return value together with the log line, captured
 * in a scope opened shortly before the call.
 */
#include "plugins/system_info/common/rule_db.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::system_info {
namespace {

// Bytes 0, 3 and 15 equal their own positions, so the step to the next value is exercised.
const std::vector<uint8_t> kKey = {0x00, 0x11, 0x22, 0x03, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f};

TEST(RuleDbTest, ScrambleTableHasNoZeroEntry) {
  ScrambleTable table = BuildScrambleTable(kKey);
  for (size_t i = 0; i < table.size(); ++i) EXPECT_NE(table[i], 0) << i;
  // Key bytes equal to their index (0 at 0, 3 at 3, 0x0f at 15) take the next value.
  EXPECT_EQ(table[0], 0x01 ^ 0x00);
  EXPECT_EQ(table[3], 0x04 ^ 0x03);
  EXPECT_EQ(table[15], 0x10 ^ 0x0f);
  EXPECT_EQ(table[1], 0x11 ^ 0x01);
  // 18 mod 16 is 2, so key byte 0x22 is used again; 0x22 ^ 18 is 0x30.
  EXPECT_EQ(table[16 + 2], 0x22 ^ 18) << "the key repeats every 16 bytes";
  // 0x11 at index 0x11 (key position 1) also moves on.
  EXPECT_EQ(table[0x11], 0x12 ^ 0x11);
}

TEST(RuleDbTest, DescramblingIsItsOwnInverseAndRepeatsEvery256Bytes) {
  // 600 bytes run through the 256-entry table twice and 88 entries into a third round.
  std::string text(600, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  ScrambleTable table = BuildScrambleTable(kKey);
  std::vector<uint8_t> scrambled = DescrambleBuffer(table, bytes);
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_NE(scrambled[i], bytes[i]) << i;
  // Scrambled XOR plain gives back the table entry, and bytes 256 and 0 share entry 0.
  EXPECT_EQ(scrambled[256] ^ bytes[256], scrambled[0] ^ bytes[0]);
  EXPECT_EQ(DescrambleBuffer(table, scrambled), bytes);
}

TEST(RuleDbTest, ReadAndDecryptDb) {
  zc::testing::ScopedTempDir dir;
  std::string text = "{\"software_list\":[]}";
  std::vector<uint8_t> file = DescrambleBuffer(BuildScrambleTable(kKey), std::vector<uint8_t>(text.begin(), text.end()));
  std::filesystem::path path = dir.WriteFile("Rules.dat", std::string(file.begin(), file.end()));
  std::vector<uint8_t> out;
  ASSERT_TRUE(ReadAndDecryptDb(path, kKey, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), text);

  // out still holds the text from the read above, so the empty result shows that a read replaces
  // earlier contents.
  ASSERT_TRUE(ReadAndDecryptDb(dir.WriteFile("Empty.dat", ""), kKey, &out));
  EXPECT_TRUE(out.empty());

  zc::testing::ScopedLogCapture logs;
  EXPECT_FALSE(ReadAndDecryptDb(dir.path() / "Missing.dat", kKey, &out));
  // The 2 is ERROR_FILE_NOT_FOUND, the Win32 code made from the errno value.
  EXPECT_TRUE(logs.Contains("File read error. path:" + (dir.path() / "Missing.dat").string() + " 2"));
}

TEST(RuleDbTest, HostileRuleAndKeyFilesAreRefusedWithALogLine) {
  using zc::testing::HostileFile;
  // The two results differ for an empty file, which is valid as zero rule bytes but is no JSON
  // text and so gives no key.
  struct Row {
    HostileFile kind;
    bool rules_read;  // and the bytes are the file's
    bool key_read;
  };
  // The files ship in the program's own folder, so a link there (the
  // installer's) is followed to a regular file.
  const Row rows[] = {
      {HostileFile::kFifo, false, false},      {HostileFile::kIoError, false, false},
      {HostileFile::kEndless, false, false},   {HostileFile::kHugeSparse, false, false},
      {HostileFile::kLinkOut, true, true},     {HostileFile::kFolder, false, false},
      {HostileFile::kEmpty, true, false},
  };
  zc::testing::ScopedTempDir dir;
  // Both targets lie outside the config folder, so the link row shows that links leading out of it
  // are followed.
  const auto outside_rules = dir.WriteFile("elsewhere/Rules.dat", "rules");
  const auto outside_key = dir.WriteFile("elsewhere/key.json", "{\"rule_db_key\": \"00112203445566778899aabbccddee0f\"}");
  const auto config = dir.path() / "config";
  for (const Row& row : rows) {
    SCOPED_TRACE(zc::testing::HostileFileName(row.kind));
    ASSERT_TRUE(zc::testing::MakeHostileFile(config / "Rules.dat", row.kind, outside_rules));
    ASSERT_TRUE(zc::testing::MakeHostileFile(config / kRuleDbKeyFile, row.kind, outside_key));
    zc::testing::ScopedLogCapture logs;
    // Starts with one byte so that the empty-file row can tell a cleared vector from one never
    // written.
    std::vector<uint8_t> rules = {1};
    std::vector<uint8_t> key;
    bool rules_read = false, key_read = false;
    // Both reads run under a ten-second limit, since a FIFO or an endless file could otherwise
    // hold up the test for good.
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] {
      rules_read = ReadDbFile(config / "Rules.dat", &rules);
      key_read = ReadRuleDbKey(config, &key);
    });
    ASSERT_TRUE(run.finished);
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    EXPECT_EQ(rules_read, row.rules_read);
    if (row.rules_read) {
      EXPECT_EQ(std::string(rules.begin(), rules.end()), row.kind == HostileFile::kEmpty ? "" : "rules");
    } else {
      EXPECT_TRUE(logs.Contains("File read error. path:" + (config / "Rules.dat").string()));
    }
    EXPECT_EQ(key_read, row.key_read);
    EXPECT_EQ(key_read ? key : std::vector<uint8_t>(), row.key_read ? kKey : std::vector<uint8_t>());
    EXPECT_EQ(logs.Contains("rule database key missing or malformed"), !row.key_read);
  }
}

TEST(RuleDbTest, KeySetting) {
  zc::testing::ScopedTempDir dir;
  std::vector<uint8_t> key;
  dir.WriteFile(kRuleDbKeyFile, "{\"rule_db_key\": \"00112203445566778899aabbccddee0f\"}");
  ASSERT_TRUE(ReadRuleDbKey(dir.path(), &key));
  EXPECT_EQ(key, kKey);
  // In turn: too few digits, a number instead of a string, no JSON at all, and 32 characters of
  // which the first two are no hex digits.
  for (const char* bad : {"{\"rule_db_key\": \"0011\"}", "{\"rule_db_key\": 5}", "not json",
                          "{\"rule_db_key\": \"zz112203445566778899aabbccddee0f\"}"}) {
    dir.WriteFile(kRuleDbKeyFile, bad);
    zc::testing::ScopedLogCapture logs;
    EXPECT_FALSE(ReadRuleDbKey(dir.path(), &key)) << bad;
    EXPECT_TRUE(logs.Contains("rule database key missing or malformed")) << bad;
  }
}

TEST(RuleDbTest, KeyUnderItsOwnFileAndMember) {
  zc::testing::ScopedTempDir dir;
  std::vector<uint8_t> key;
  // The first member holds a different valid key, so reading the wrong member would give 16 bytes
  // of 0xff and fail the comparison.
  dir.WriteFile("other_key.json", "{\"rule_db_key\": \"ffffffffffffffffffffffffffffffff\","
                                  " \"other_key\": \"00112203445566778899aabbccddee0f\"}");
  ASSERT_TRUE(ReadRuleDbKey(dir.path(), "other_key.json", "other_key", &key));
  EXPECT_EQ(key, kKey);
  EXPECT_FALSE(ReadRuleDbKey(dir.path(), "other_key.json", "missing_key", &key));
  EXPECT_FALSE(ReadRuleDbKey(dir.path(), &key)) << "the default file is not there";
}

}  // namespace
}  // namespace zel::plugin::system_info
