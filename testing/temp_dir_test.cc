/*
 * Checks both ends of the directory's life: removal with its content by the destructor, and
 * survival after Take.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace zc::testing {
namespace {

TEST(ScopedTempDirTest, CreatesWritesAndRemoves) {
  std::filesystem::path kept;
  {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.IsValid());
    kept = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    // The explicit length 3 keeps the embedded NUL, which shows that writing and reading are
    // binary.
    std::filesystem::path f = dir.WriteFile("a/b/c.txt", std::string("x\0y", 3));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(ReadFileToString(f), std::string("x\0y", 3));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ScopedTempDirTest, TakeKeepsTheDirectory) {
  std::filesystem::path kept;
  {
    ScopedTempDir dir;
    kept = dir.Take();
    EXPECT_FALSE(dir.IsValid());
  }
  EXPECT_TRUE(std::filesystem::is_directory(kept));
  // After Take the caller has to delete the directory.
  std::filesystem::remove_all(kept);
}

}  // namespace
}  // namespace zc::testing
