/*
 * Checks which file each form of a path leads to, and which forms give none. Each test makes its
 * own machine root, where drive letters appear as folders such as drive_c.
 */
#include "win/path_resolver.h"

#include <gtest/gtest.h>

#include "win/environment.h"
#include "win/test_support.h"

namespace win {
namespace {

namespace fs = std::filesystem;

TEST(PathResolverTest, EveryFormOfALocalPathFindsTheSameFile) {
  testing::MachineRootForTest root;
  const fs::path c = root.path() / "drive_c";
  // Created in mixed case so that the differently cased inputs must find these names on disk.
  // x.sys and etc aren't created, so they come back as written.
  fs::create_directories(c / "KalvoData" / "Logs");
  fs::create_directories(c / "Windows" / "System32" / "drivers");
  const fs::path logs = c / "KalvoData" / "Logs";
  struct Case {
    const char* in;
    fs::path want;
  } cases[] = {
      {"C:\\KalvoData\\logs", logs},
      {"c:/kalvodata/LOGS/", logs},
      {"\\\\?\\C:\\KalvoData\\Logs", logs},
      {"\\\\.\\C:\\KalvoData\\Logs", logs},
      {"\\??\\c:\\kalvodata\\logs", logs},
      {"\\SystemRoot\\system32\\DRIVERS\\x.sys", c / "Windows" / "System32" / "drivers" / "x.sys"},
      {"\\systemroot", c / "Windows"},
      {"C:\\KalvoData\\..\\..\\..\\etc", c / "etc"},
      {"/var/log/kalvo", "/var/log/kalvo"},
      {"logs/today.log", "logs/today.log"},
  };
  for (const Case& k : cases) EXPECT_EQ(ResolveWindowsPath(k.in), k.want) << k.in;
  // "\SystemRootX\y" shows that the prefix must match a whole component.
  for (const char* none : {"", "\\\\server\\share\\x", "\\\\?\\UNC\\server\\share", "\\\\.\\pipe\\p",
                           "\\??\\UNC\\s\\x", "\\Device\\HarddiskVolume3\\x", "\\KalvoData", "\\SystemRootX\\y"})
    EXPECT_EQ(ResolveWindowsPath(none), std::nullopt) << none;
}

// An unknown variable keeps its text, and the result is then a relative path.
TEST(PathResolverTest, VariablesExpandOnlyWhenAsked) {
  testing::MachineRootForTest root;
  SetEnvironmentVariable("KALVO_HOME", "D:\\Kalvo");
  EXPECT_EQ(ResolveWindowsPath("%kalvo_home%\\logs", PathVariables::kExpand),
            root.path() / "drive_d" / "Kalvo" / "logs");
  // The drive letter appears only after expansion, so expansion must come before the prefix is
  // judged.
  EXPECT_EQ(ResolveWindowsPath("\\\\?\\%KALVO_HOME%", PathVariables::kExpand), root.path() / "drive_d" / "Kalvo");
  EXPECT_EQ(ResolveWindowsPath("%KALVO_HOME%\\logs"), fs::path("%KALVO_HOME%\\logs"));
  EXPECT_EQ(ResolveWindowsPath("%UNKNOWN_NAME%\\x", PathVariables::kExpand), fs::path("%UNKNOWN_NAME%\\x"));
  // Keeps KALVO_HOME from reaching later tests in this process.
  ResetEnvironmentForTesting();
}

}  // namespace
}  // namespace win
