/*
 * Checks ReadRegularFile against one table of path kinds, each made by its row's own function just
 * before the read.
 */
#include "tallykit/util/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace tallyer {
namespace {

TEST(ReadRegularFile, OnlyWholeRegularFilesAreRead) {
  zc::testing::ScopedTempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    // A file of exactly this size is still read: four bytes pass a limit of 4, five do not.
    size_t max_bytes;
    // An empty file gives an empty text, which differs from nothing.
    std::optional<std::string> expected;
  } cases[] = {
      {"regular file", [](const std::string& p) { std::ofstream(p) << "abc\n"; }, SIZE_MAX, "abc\n"},
      {"empty file", [](const std::string& p) { std::ofstream{p}; }, SIZE_MAX, ""},
      {"at the limit", [](const std::string& p) { std::ofstream(p) << "abcd"; }, 4, "abcd"},
      {"over the limit", [](const std::string& p) { std::ofstream(p) << "abcde"; }, 4, std::nullopt},
      {"missing", [](const std::string&) {}, SIZE_MAX, std::nullopt},
      {"directory", [](const std::string& p) { mkdir(p.c_str(), 0700); }, SIZE_MAX, std::nullopt},
      {"FIFO without a writer", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, SIZE_MAX, std::nullopt},
      {"read error (EIO)", [](const std::string& p) { symlink("/proc/self/mem", p.c_str()); }, SIZE_MAX,
       std::nullopt},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Numbered names, 0 to 7, keep rows apart, so the "missing" path stays missing.
    std::string path = (dir.path() / std::to_string(i++)).string();
    c.make(path);
    EXPECT_EQ(ReadRegularFile(path, c.max_bytes), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tallyer
