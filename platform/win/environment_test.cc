/*
 * Checks where variables come from and how %NAME% texts expand. The tests build a machine root,
 * change the table through SetEnvironmentVariable and call ResetEnvironmentForTesting before they
 * finish, because those changes live in a process-wide list that a new root does not clear.
 */
#include "win/environment.h"

#include <gtest/gtest.h>

#include "win/test_support.h"

namespace win {
namespace {

TEST(EnvironmentTest, TableComesFromDefaultsRootFileAndChanges) {
  testing::MachineRootForTest root;
  root.WriteFile("environment", "ProgramData=D:\\Data\r\nCUSTOM=from file\n");
  // The base table is rebuilt only when the root's generation changes, so the root is set again
  // after its file is written.
  SetMachineRoot(root.path());
  EXPECT_EQ(GetEnvironmentVariable("SystemRoot"), "C:\\Windows");
  EXPECT_EQ(GetEnvironmentVariable("windir"), "C:\\Windows");
  EXPECT_EQ(GetEnvironmentVariable("programdata"), "D:\\Data");
  EXPECT_EQ(GetEnvironmentVariable("Custom"), "from file");
  // The process environment is not the table.
  setenv("ZC_ONLY_IN_PROCESS", "x", 1);
  EXPECT_EQ(GetEnvironmentVariable("ZC_ONLY_IN_PROCESS"), std::nullopt);
  SetEnvironmentVariable("Custom", "changed");
  EXPECT_EQ(GetEnvironmentVariable("CUSTOM"), "changed");
  SetEnvironmentVariable("SystemRoot", std::nullopt);
  // Removal hides the built-in value; the reset below drops the removal and the value shows again.
  EXPECT_EQ(GetEnvironmentVariable("SystemRoot"), std::nullopt);
  ResetEnvironmentForTesting();
  EXPECT_EQ(GetEnvironmentVariable("SystemRoot"), "C:\\Windows");
}

TEST(EnvironmentTest, ExpansionRules) {
  testing::MachineRootForTest root;
  SetEnvironmentVariable("A", "1");
  // An empty value still counts as defined, so %Empty% below disappears instead of staying as
  // written.
  SetEnvironmentVariable("Empty", "");
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%A%", "1"},
      {"%a%", "1"},
      {"x%A%y%A%z", "x1y1z"},
      {"%Empty%|", "|"},
      {"%UNKNOWN%", "%UNKNOWN%"},
      {"%UNKNOWN%A%", "%UNKNOWN1"},  // the closing '%' opens the next name
      {"%%", "%%"},
      {"%%A%", "%1"},
      {"100%", "100%"},
      {"%A", "%A"},
      {"%A%%", "1%"},
      {"%ProgramData%\\Microsoft\\Windows\\WER\\", "C:\\ProgramData\\Microsoft\\Windows\\WER\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandEnvironmentStrings(std::string_view(c.in)), c.want) << c.in;
  ResetEnvironmentForTesting();
}

TEST(EnvironmentTest, ExpansionCountsUnitsWithTheNul) {
  testing::MachineRootForTest root;
  SetEnvironmentVariable("A", "12345");
  const std::u16string src = u"%A%";
  // Asked for the size first, then given exactly that.
  uint32_t needed = ExpandEnvironmentStrings(src, nullptr, 0);
  // Five characters and the NUL.
  EXPECT_EQ(needed, 6u);
  char16_t buf[6];
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(ExpandEnvironmentStrings(src, buf, 5), 6u);
  EXPECT_EQ(buf[0], u'#');  // too small: nothing written
  EXPECT_EQ(ExpandEnvironmentStrings(src, buf, 6), 6u);
  EXPECT_EQ(std::u16string(buf), u"12345");
  // An empty source still needs one unit for its NUL.
  EXPECT_EQ(ExpandEnvironmentStrings(u"", buf, 6), 1u);
  ResetEnvironmentForTesting();
}

}  // namespace
}  // namespace win
