/*
 * Feeds hand-built dumps to ParseMinidump and checks what it accepts and refuses. The helpers
 * build a file from a 32-byte header, one 12-byte directory entry and the stream's data at offset
 * 44; several cases then change one count or size so that a record no longer fits.
 */
#include "crash/minidump_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace crash {
namespace {

// Builds the header alone; the caller appends whatever the directory offset points at.
std::string HeaderOnly(uint32_t streams, uint32_t dir_rva) {
  md::Header h{};
  h.signature = md::kSignature;
  h.version = md::kVersion;
  h.number_of_streams = streams;
  h.stream_directory_rva = dir_rva;
  return std::string(reinterpret_cast<const char*>(&h), sizeof(h));
}

TEST(MinidumpReaderTest, RejectsWhatIsNoDumpOrPointsOutside) {
  EXPECT_FALSE(ParseMinidump("").has_value());
  EXPECT_FALSE(ParseMinidump("MDMP").has_value());
  std::string wrong = HeaderOnly(0, 32);
  // Breaks the first byte of the signature, which is stored low byte first as the letters MDMP.
  wrong[0] = 'X';
  EXPECT_FALSE(ParseMinidump(wrong).has_value());
  // With no streams the directory is never read, so the header by itself is a valid dump.
  EXPECT_TRUE(ParseMinidump(HeaderOnly(0, 32)).has_value());
  // One stream whose directory lies past the end.
  EXPECT_FALSE(ParseMinidump(HeaderOnly(1, 4096)).has_value());
  // A thread list claiming more threads than it holds.
  std::string d = HeaderOnly(1, 32);
  md::Directory dir{md::kThreadListStream, {4, 44}};
  d.append(reinterpret_cast<const char*>(&dir), sizeof(dir));
  // The stream's 4 bytes are used up by the count, leaving room for (4 - 4) / 48 = 0 threads.
  uint32_t count = 5;
  d.append(reinterpret_cast<const char*>(&count), 4);
  EXPECT_FALSE(ParseMinidump(d).has_value());
}

template <typename T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A dump of one stream whose data follows the directory.
std::string OneStream(uint32_t type, const std::string& data) {
  std::string d = HeaderOnly(1, 32);
  md::Directory dir{type, {static_cast<uint32_t>(data.size()), 44}};
  return d + Bytes(dir) + data;
}

TEST(MinidumpReaderTest, MemoryInfoListWithinItsStream) {
  md::MemoryInfoListHeader h{sizeof(h), sizeof(md::MemoryInfo), 1};
  md::MemoryInfo info{};
  info.base_address = 0x1000;
  info.protect = md::kPageReadOnly;
  auto dump = ParseMinidump(OneStream(md::kMemoryInfoListStream, Bytes(h) + Bytes(info)));
  ASSERT_TRUE(dump.has_value());
  ASSERT_EQ(dump->memory_info.size(), 1u);
  // The unary plus makes a copy: the macro takes its arguments by reference, and a reference
  // cannot bind to a field of a packed struct.
  EXPECT_EQ(+dump->memory_info[0].base_address, 0x1000u);
  // The data after the header still has 48 bytes, room for one entry only.
  h.number_of_entries = 2;
  EXPECT_FALSE(ParseMinidump(OneStream(md::kMemoryInfoListStream, Bytes(h) + Bytes(info))).has_value());
  // By count alone 48 / 8 = 6 entries would fit, so it is the entry size check that refuses this.
  h = {sizeof(h), 8, 1};  // entries smaller than the record
  EXPECT_FALSE(ParseMinidump(OneStream(md::kMemoryInfoListStream, Bytes(h) + Bytes(info))).has_value());
}

TEST(MinidumpReaderTest, ModuleNamesFromUtf16AndCodeViewInside) {
  // A name holding a surrogate pair and a lone surrogate, then the record.
  const char16_t name[] = {u'/', 0xD83D, 0xDE00, 0xDC00, u'x'};
  uint32_t count = 1;
  uint32_t modules_size = 4 + sizeof(md::Module);
  // 44 + 4 + 108 = 156: the name follows the module list. With its length and 5 units it takes 14
  // bytes, so the CodeView record starts at 170.
  uint32_t name_rva = 44 + modules_size;
  uint32_t name_bytes = sizeof(name);
  std::string strings = Bytes(name_bytes) + std::string(reinterpret_cast<const char*>(name), sizeof(name));
  md::Module m{};
  m.module_name_rva = name_rva;
  m.cv_record = {8, static_cast<uint32_t>(name_rva + strings.size())};
  std::string cv = Bytes(md::kCvSignatureElf) + "\x01\x02\x03\x04";
  std::string data = Bytes(count) + Bytes(m);
  std::string d = HeaderOnly(1, 32) + Bytes(md::Directory{md::kModuleListStream, {modules_size, 44}}) + data;
  auto dump = ParseMinidump(d + strings + cv);
  ASSERT_TRUE(dump.has_value());
  ASSERT_EQ(dump->modules.size(), 1u);
  // The pair becomes the four bytes of U+1F600 and the lone surrogate becomes U+FFFD.
  EXPECT_EQ(dump->modules[0].name, "/\xF0\x9F\x98\x80\xEF\xBF\xBDx");
  EXPECT_EQ(dump->modules[0].cv_record, cv);
  EXPECT_FALSE(ParseMinidump(d + strings).has_value());  // the record lies past the end
}

}  // namespace
}  // namespace crash
