/*
 * These tests pin the mapping from Windows paths to files under a machine root, the well-known
 * folder names and the pure string helpers for paths. The mapping tests work on real directories,
 * because the case of a component is matched against what exists on disk. The folder test points
 * the home directory at a temporary one and puts it back at its end. The string tests touch no
 * files.
 */
#include "win/paths.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "win/known_folders.h"
#include "win/test_support.h"

namespace win {
namespace {

TEST(PathsTest, DrivePathsMapComponentByComponentWithoutCase) {
  testing::MachineRootForTest root;
  const auto c = root.path() / "drive_c";
  // Only these directories exist; the later parts, such as kernel32.dll and WER, do not, and are
  // expected to keep the spelling they were given.
  std::filesystem::create_directories(c / "Windows" / "System32");
  std::filesystem::create_directories(c / "ProgramData" / "Microsoft");
  struct Case {
    const char* in;
    std::filesystem::path want;
  } cases[] = {
      {"C:\\Windows\\System32\\kernel32.dll", c / "Windows" / "System32" / "kernel32.dll"},
      {"c:\\WINDOWS\\system32", c / "Windows" / "System32"},
      {"C:/programdata/MICROSOFT/Windows/WER", c / "ProgramData" / "Microsoft" / "Windows" / "WER"},
      {"C:", c},
      {"C:\\", c},
      {"C:\\Windows\\..\\..\\..\\etc\\passwd", c / "etc" / "passwd"},  // never above the drive
      {"C:\\.\\Windows\\\\System32\\", c / "Windows" / "System32"},
      {"d:\\data", root.path() / "drive_d" / "data"},
  };
  for (const Case& k : cases) EXPECT_EQ(MapWindowsPath(k.in), k.want) << k.in;
  // A path must start with a drive letter and a colon: an empty, relative, UNC, digit-drive or
  // Unix path maps to nothing.
  for (const char* bad : {"", "Windows", "\\\\server\\share", "1:\\x", "/etc/passwd"})
    EXPECT_EQ(MapWindowsPath(bad), std::nullopt) << bad;
}

TEST(PathsTest, WellKnownFolders) {
  EXPECT_EQ(WindowsDirectory(), "C:\\Windows");
  EXPECT_EQ(ProgramFilesDirectory(), "C:\\Program Files");
  EXPECT_EQ(ProgramFilesX86Directory(), "C:\\Program Files (x86)");
  EXPECT_EQ(ProgramDataDirectory(), "C:\\ProgramData");
}

TEST(KnownFoldersTest, FollowTheHomeAndUserDirs) {
  zc::testing::ScopedTempDir home;
  SetHomeDirectoryForTesting(home.path());
  EXPECT_EQ(LocalAppDataDirectory(), home.path() / ".local" / "share");
  EXPECT_EQ(DesktopDirectory(), home.path() / "Desktop");
  home.WriteFile(".config/user-dirs.dirs",
                 "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                 "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n");
  // The same call now gives another folder, so an answer from before the file was written must not
  // be kept.
  EXPECT_EQ(DesktopDirectory(), home.path() / "Schreibtisch");
  EXPECT_EQ(DownloadsDirectory(), std::filesystem::path("/srv/downloads"));
  // The override outlives this test unless it is cleared, and the temporary home does not.
  SetHomeDirectoryForTesting(std::nullopt);
  EXPECT_FALSE(ProgramDirectory().empty());
}

}  // namespace
}  // namespace win

// The prefix keeps the spelling of the first path and ends at a whole component: Windows and
// WindowsApps share only the drive root.
TEST(PathsTest, CommonPrefixTakesWholeComponentsWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    const char* prefix;
  } cases[] = {
      {"C:\\Win\\Desktop\\temp.txt", "c:\\win\\tray\\sample.txt", "C:\\Win"},
      {"C:\\Program Files\\Acme", "C:\\Program Files\\Acme\\bin", "C:\\Program Files\\Acme"},
      {"C:\\Windows", "C:\\WindowsApps", "C:\\"},
      {"C:\\a", "D:\\a", ""},
      {"C:\\a\\", "C:\\a\\b", "C:\\a"},
      {"/opt/kalvo/bin", "/opt/kalvo", "/opt/kalvo"},
      {"/opt/a", "/usr/a", "/"},
      {"", "C:\\a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(win::PathCommonPrefix(c.a, c.b), c.prefix) << c.a << " | " << c.b;
}

// One trailing separator is dropped, so two leave one, while a path that is only a separator keeps
// it.
TEST(PathsTest, NormalizeWindowsPath) {
  EXPECT_EQ(win::NormalizeWindowsPath("C:/Program Files/Acme/"), "C:\\Program Files\\Acme");
  EXPECT_EQ(win::NormalizeWindowsPath("C:\\a\\\\"), "C:\\a\\");
  EXPECT_EQ(win::NormalizeWindowsPath("\\"), "\\");
  EXPECT_EQ(win::NormalizeWindowsPath("/"), "\\");
  EXPECT_EQ(win::NormalizeWindowsPath(""), "");
}
