#include "crash/minidump_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace crash {
namespace {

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
  wrong[0] = 'X';
  EXPECT_FALSE(ParseMinidump(wrong).has_value());
  EXPECT_TRUE(ParseMinidump(HeaderOnly(0, 32)).has_value());
  // One stream whose directory lies past the end.
  EXPECT_FALSE(ParseMinidump(HeaderOnly(1, 4096)).has_value());
  // A thread list claiming more threads than it holds.
  std::string d = HeaderOnly(1, 32);
  md::Directory dir{md::kThreadListStream, {4, 44}};
  d.append(reinterpret_cast<const char*>(&dir), sizeof(dir));
  uint32_t count = 5;
  d.append(reinterpret_cast<const char*>(&count), 4);
  EXPECT_FALSE(ParseMinidump(d).has_value());
}

}  // namespace
}  // namespace crash
