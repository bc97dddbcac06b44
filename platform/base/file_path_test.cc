/*
 * Checks the path rules with literal strings, so no file or folder needs to exist. Tables cover
 * splitting, extensions and parent tests, and single expectations cover joining, conversion and
 * ordering. The table loops stream the input into each expectation, so a failure names its row.
 */
#include "base/file_path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(FilePathTest, DirNameAndBaseName) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  };
  // The rows pair plain paths with their edge cases: empty input, doubled and trailing separators,
  // and the root, which is both its own folder and its own base name.
  const Case cases[] = {
      {"", ".", ""},
      {"a", ".", "a"},
      {"a/b", "a", "b"},
      {"a/b/", "a", "b"},
      {"a//b//", "a", "b"},
      {"/a", "/", "a"},
      {"/", "/", "/"},
      {"//", "/", "/"},
      {"/a/b/c.txt", "/a/b", "c.txt"},
      {"./x", ".", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilePath(c.path).DirName().value(), c.dir) << c.path;
    EXPECT_EQ(FilePath(c.path).BaseName().value(), c.base) << c.path;
  }
}

TEST(FilePathTest, Extensions) {
  struct Case {
    const char* path;
    const char* ext;
    const char* without;
  };
  // "/d.dir/noext" shows that a dot in a folder name does not count, and "/d/trailing." that a
  // final dot is an extension by itself.
  const Case cases[] = {
      {"/d/x.tar.gz", ".gz", "/d/x.tar"},
      {"/d/c.DMP", ".DMP", "/d/c"},
      {"/d/noext", "", "/d/noext"},
      {"/d.dir/noext", "", "/d.dir/noext"},
      {"..", "", ".."},
      {".", "", "."},
      {"/d/trailing.", ".", "/d/trailing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilePath(c.path).FinalExtension(), c.ext) << c.path;
    EXPECT_EQ(FilePath(c.path).RemoveFinalExtension().value(), c.without)
        << c.path;
  }
  // The case differs on purpose, while the dot has to be given.
  EXPECT_TRUE(FilePath("/x/c.DMP").MatchesExtension(".dmp"));
  EXPECT_EQ(FilePath("/x/kernel").AddExtension("etl").value(),
            "/x/kernel.etl");
  EXPECT_EQ(FilePath("/x/a.txt").ReplaceExtension(".json").value(),
            "/x/a.json");
}

TEST(FilePathTest, AppendNeverDoublesSeparators) {
  EXPECT_EQ(FilePath("/a").Append("b").value(), "/a/b");
  EXPECT_EQ(FilePath("/a/").Append("b").value(), "/a/b");
  EXPECT_EQ(FilePath("/a").Append("/b").value(), "/a/b");
  EXPECT_EQ(FilePath("/").Append("b").value(), "/b");
  EXPECT_EQ(FilePath("/a").Append("").value(), "/a");
  EXPECT_EQ(FilePath("").Append("b").value(), "b");
  // The current directory adds nothing to a join, so the result is "b" and not "./b".
  EXPECT_EQ(FilePath(".").Append("b").value(), "b");
  EXPECT_EQ(FilePath("/a").Append(FilePath("b/c.ini")).value(), "/a/b/c.ini");
}

TEST(FilePathTest, IsParentByWholeComponents) {
  struct Case {
    const char* parent;
    const char* child;
    bool is_parent;
  };
  // Includes near misses: "/a/bc" shares its first letters with "/a/b" but not a whole component,
  // and a path is not its own parent, even with a trailing separator.
  const Case cases[] = {
      {"/a/b", "/a/b/c", true},
      {"/a/b/", "/a/b/c", true},
      {"/a/b", "/a/b//c/", true},
      {"/", "/a", true},
      {"/a/b", "/a/bc", false},
      {"/a/b", "/a/b", false},
      {"/a/b", "/a/b/", false},
      {"/a/b/c", "/a/b", false},
      {"a", "a/b", true},
      {"a", "/a/b", false},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilePath(c.parent).IsParent(FilePath(c.child)), c.is_parent)
        << c.parent << " vs " << c.child;
  }
  // Starts with a non-empty value to show that the relative part is appended to it: "logs" gains
  // "B/log/x".
  FilePath rel("logs");
  EXPECT_TRUE(FilePath("/data").AppendRelativePath(FilePath("/data/B/log/x"),
                                                   &rel));
  EXPECT_EQ(rel.value(), "logs/B/log/x");
  // "/database" begins with the letters of "/data" but is a different component, so the call must
  // refuse.
  EXPECT_FALSE(FilePath("/data").AppendRelativePath(FilePath("/database/x"),
                                                    &rel));
}

TEST(FilePathTest, ComponentsAndMisc) {
  EXPECT_EQ(FilePath("/a//b/").GetComponents(),
            (std::vector<std::string>{"/", "a", "b"}));
  EXPECT_TRUE(FilePath("a/../b").ReferencesParent());
  // Two leading dots inside a longer name are not a parent reference.
  EXPECT_FALSE(FilePath("a/..b").ReferencesParent());
  EXPECT_EQ(FilePath("/a//").StripTrailingSeparators().value(), "/a");
  EXPECT_EQ(FilePath("/a").AsEndingWithSeparator().value(), "/a/");
  EXPECT_TRUE(FilePath("/a").IsAbsolute());
  EXPECT_FALSE(FilePath("a").IsAbsolute());
  // U+00E9 becomes the two UTF-8 bytes c3 a9; the same bytes make MaybeAsASCII answer with an
  // empty string below.
  EXPECT_EQ(FilePath::FromUTF16Unsafe(u"/\u00e9").AsUTF8Unsafe(), "/\xc3\xa9");
  EXPECT_EQ(FilePath("/\xc3\xa9").MaybeAsASCII(), "");
  EXPECT_LT(FilePath("/a"), FilePath("/b"));
}

}  // namespace
}  // namespace base
