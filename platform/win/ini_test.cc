/*
 * Runs the profile functions on real files in a temporary folder. The first test checks returned
 * values, the second mostly the exact bytes left on disk, line ends and untouched lines included.
 * Its writes build on one another, so their order matters.
 */
#include "win/ini.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "win/test_support.h"

namespace win {
namespace {

TEST(IniTest, ReadsWithoutCaseAndWithinTheBuffer) {
  zc::testing::ScopedTempDir dir;
  auto file = dir.path() / "config.ini";
  // The byte order mark stands directly before the first header, so finding "other" below proves
  // it is skipped.
  dir.WriteFile(file, "\xEF\xBB\xBF[Other]\r\nlang=xx\r\n[ZEL_CURAVEL]\r\n  LANG = ja_JP  \r\n"
                           "quoted=\"  a b  \"\r\nlong=" + std::string(200, 'x') + "\r\n");
  EXPECT_EQ(GetPrivateProfileString("zel_curavel", "lang", "", 128, file), "ja_JP");
  EXPECT_EQ(GetPrivateProfileString("other", "LANG", "", 128, file), "xx");
  EXPECT_EQ(GetPrivateProfileString("zel_curavel", "quoted", "", 128, file), "  a b  ");
  // 200 characters are cut to 127, the buffer of 128 less one for the terminator.
  EXPECT_EQ(GetPrivateProfileString("zel_curavel", "long", "", 128, file), std::string(127, 'x'));
  EXPECT_EQ(GetPrivateProfileString("zel_curavel", "missing", "def", 128, file), "def");
  EXPECT_EQ(GetPrivateProfileString("zel_curavel", "lang", "", 128, dir.path() / "none.ini"), "");
  // The limit counts UTF-16 units; a pair is not split.
  dir.WriteFile(file, "[s]\nk=" + std::string(126, 'x') + "\xF0\x9F\x98\x80\n");
  // The text is 126 + 2 = 128 units. A cut to 127 would keep half of the pair, so that half goes
  // too.
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", 128, file), std::string(126, 'x'));
}

TEST(IniTest, WritesKeepForeignSectionsAndLines) {
  zc::testing::ScopedTempDir dir;
  auto file = dir.path() / "config.ini";
  ASSERT_TRUE(WritePrivateProfileString("zel_curavel", "lang", "zh_CN", file));
  EXPECT_EQ(zc::testing::ReadFileToString(file), "[zel_curavel]\r\nlang=zh_CN\r\n");

  dir.WriteFile(file, "; kept\r\n[Other]\r\nx=1\r\n\r\n[Zel_Curavel]\r\nLang=zh_CN\r\nkeep=2\r\n");
  ASSERT_TRUE(WritePrivateProfileString("zel_curavel", "lang", "ja_JP", file));
  ASSERT_TRUE(WritePrivateProfileString("other", "y", "3", file));
  // The new y=3 lands before the blank line, and Lang keeps its capital from the file.
  EXPECT_EQ(zc::testing::ReadFileToString(file),
            "; kept\r\n[Other]\r\nx=1\r\ny=3\r\n\r\n[Zel_Curavel]\r\nLang=ja_JP\r\nkeep=2\r\n");
  ASSERT_TRUE(WritePrivateProfileString("Zel_Curavel", "keep", std::nullopt, file));
  ASSERT_TRUE(WritePrivateProfileString("other", std::nullopt, std::nullopt, file));
  // Removing a section also takes the blank line that ended it.
  EXPECT_EQ(zc::testing::ReadFileToString(file), "; kept\r\n[Zel_Curavel]\r\nLang=ja_JP\r\n");
  EXPECT_EQ(GetPrivateProfileString("zel_curavel", "lang", "", 128, file), "ja_JP");
  // A missing folder is not created, so the write fails.
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", dir.path() / "no" / "such" / "dir.ini"));
  // Removing a key from a missing file succeeds and must not create the file.
  EXPECT_TRUE(WritePrivateProfileString("s", "k", std::nullopt, dir.path() / "absent.ini"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.ini"));
}

}  // namespace
}  // namespace win
