/*
 * Checks the module file questions against a made-up machine: MachineRootForTest provides the
 * Windows drive and its catalog, ScopedTempDir the native root, and the win test hooks the
 * environment and the elevation. Several tests run a table of cases and print the input of a
 * failing row. The variables and the forced elevation are reset at the end of the test that set
 * them.
 */
#include "plugins/module_block/module_file_checks.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "win/environment.h"
#include "win/process.h"
#include "win/test_support.h"
#include "win/utf.h"

namespace zel::plugin::module_block {
namespace {

// The expected texts show which branch ran: prefix removal and no match keep the letters, while
// the other branches lower the whole path, including the part after the prefix.
TEST(ModuleFileChecksTest, NtPathsReadAsWin32Paths) {
  win::testing::MachineRootForTest root;
  win::SetEnvironmentVariable("KALVO_DIR", "C:\\Program Files\\Kalvo");
  // The 300 letters pass the 260-character expansion buffer, so the function hands back its input
  // with the capitals.
  win::SetEnvironmentVariable("KALVO_LONG", std::string(300, 'x'));
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"\\??\\C:\\Kalvo\\Hook.dll", "C:\\Kalvo\\Hook.dll"},  // letters kept as they were
      {"\\\\?\\c:\\kalvo\\hook.dll", "c:\\kalvo\\hook.dll"},
      {"\\systemroot\\System32\\Drivers\\X.sys", "c:\\windows\\system32\\drivers\\x.sys"},
      {"system32\\x.dll", "c:\\windows\\system32\\x.dll"},
      {"syswow64\\x.dll", "c:\\windows\\syswow64\\x.dll"},
      {"System32\\x.dll", "System32\\x.dll"},  // prefixes compare exactly
      {"%KALVO_DIR%\\Hook.dll", "c:\\program files\\kalvo\\hook.dll"},
      {"%KALVO_LONG%\\a.dll", "%KALVO_LONG%\\a.dll"},  // more than 259 characters: unexpanded
      {"%UNKNOWN%\\A.dll", "%unknown%\\a.dll"},
      {"c:\\other\\A.dll", "c:\\other\\A.dll"},
      {"/usr/lib/Libx.so", "/usr/lib/Libx.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertNtPathToDosPath(c.in), c.out) << c.in;
  win::ResetEnvironmentForTesting();
}

// No machine root is set up, since the answer comes from the two texts and the folders need not
// exist. A trailing backslash, forward slashes and letter case must not change it, and a shared
// beginning of a name must not count.
TEST(ModuleFileChecksTest, PathUnderDirectoryByWholeComponents) {
  struct Case {
    const char* directory;
    const char* path;
    bool under;
  } cases[] = {
      {"", "c:\\windows\\x.dll", false},
      {"C:\\Windows", "c:\\windows\\system32\\x.dll", true},
      {"C:\\Windows\\", "c:\\windows\\x.dll", true},
      {"C:\\Windows", "c:\\windows", true},  // a folder lies under itself
      {"C:\\Windows", "c:\\windowsapps\\x.dll", false},
      {"C:\\Program Files\\WindowsApps", "c:\\program files\\windowsapps\\p\\x.dll", true},
      {"C:\\Program Files\\Kalvo", "d:\\program files\\kalvo\\x.dll", false},
      {"/opt/kalvo", "/opt/kalvo/lib/x.so", true},
      {"/opt/kal", "/opt/kalvo/x.so", false},
      {"C:/Program Files/Kalvo", "c:\\program files\\kalvo\\x.dll", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPathUnderDirectory(c.directory, c.path), c.under) << c.directory << " " << c.path;
}

// only32.dll exists just in SysWOW64 and both.dll in both folders, so the path left behind tells
// which of the two was found.
TEST(ModuleFileChecksTest, MissingSystem32FileFallsBackToItsSysWow64Twin) {
  win::testing::MachineRootForTest root;
  root.WriteFile("drive_c/Windows/System32/both.dll", "x");
  root.WriteFile("drive_c/Windows/SysWOW64/both.dll", "y");
  root.WriteFile("drive_c/Windows/SysWOW64/only32.dll", "y");
  zc::testing::ScopedTempDir native;
  native.WriteFile("opt/kalvo/libHook.so", "z");
  struct Case {
    std::string path;
    bool exists;
    std::string after;
  } cases[] = {
      {"c:\\windows\\system32\\both.dll", true, "c:\\windows\\system32\\both.dll"},
      {"c:\\windows\\system32\\only32.dll", true, "c:\\windows\\syswow64\\only32.dll"},
      {"C:\\Windows\\System32\\only32.dll", false, "C:\\Windows\\System32\\only32.dll"},  // capitals: no fallback
      {"c:\\windows\\system32\\none.dll", false, "c:\\windows\\syswow64\\none.dll"},
      {"c:\\windows\\system32", true, "c:\\windows\\system32"},  // a folder exists too
      {"/opt/kalvo/libHook.so", true, "/opt/kalvo/libHook.so"},
      {"/opt/kalvo/libhook.so", false, "/opt/kalvo/libhook.so"},  // native paths keep their case
      {"\\\\server\\share\\x.dll", false, "\\\\server\\share\\x.dll"},
  };
  for (Case& c : cases) {
    // The function writes to its argument, so it gets a copy and c.path stays as it was for the
    // messages.
    std::string path = c.path;
    EXPECT_EQ(FileExistsWithWow64Fallback(&path, native.path()), c.exists) << c.path;
    EXPECT_EQ(path, c.after) << c.path;
  }
}

// The first three calls fill one text source each, to show that a single match is enough. The last
// one looks for a lower-case word in a text with letters outside ASCII.
TEST(ModuleFileChecksTest, VendorWordsInProductCopyrightOrSigners) {
  win::testing::MachineRootForTest root;
  const std::vector<std::string> none;
  EXPECT_TRUE(IsNvidiaModule("GeForce NVIDIA Display Container", "", none));
  EXPECT_TRUE(IsIntelModule("", "(C) Intel Corporation. All rights reserved.", none));
  EXPECT_TRUE(IsAmdModule("", "", {"Kalvo Ltd", "Advanced Micro Devices, Inc."}));
  EXPECT_FALSE(IsAmdModule("AMD driver", "", none)) << "the whole vendor name is needed";
  EXPECT_TRUE(IsMicrosoftModule("c:\\windows\\x.dll", "", "", {"MICROSOFT WINDOWS"}));
  // No word matches here, so the catalog is asked as well, and the false answer needs both to
  // fail.
  EXPECT_FALSE(IsMicrosoftModule("c:\\windows\\x.dll", "Kalvo", "(c) Kalvo", {"Kalvo"}));
  EXPECT_FALSE(ContainsVendorName("", "", none, "Intel"));
  EXPECT_TRUE(ContainsVendorName("Ünïcode Intel™", "", none, "intel"));
}

// The two files differ in one letter of content and the catalog has a single entry, so only one of
// them can be listed.
TEST(ModuleFileChecksTest, CatalogListedFilesAreMicrosofts) {
  win::testing::MachineRootForTest root;
  root.WriteFile("drive_c/Windows/listed.dll", "abc");
  root.WriteFile("drive_c/Windows/unlisted.dll", "abd");
  root.WriteFile("catroot/system.cat", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
  EXPECT_TRUE(IsFileCatalogSigned("c:\\windows\\LISTED.dll"));
  // None of the texts names Microsoft, so the true answer can only come from the catalog.
  EXPECT_TRUE(IsMicrosoftModule("c:\\windows\\listed.dll", "Kalvo", "", {}));
  EXPECT_FALSE(IsFileCatalogSigned("c:\\windows\\unlisted.dll"));
  EXPECT_FALSE(IsFileCatalogSigned("c:\\windows\\missing.dll"));
  EXPECT_FALSE(IsFileCatalogSigned("relative\\listed.dll"));
}

// ConvertNtPathToDosPath builds its lowered paths with this function. Letters beyond ASCII are
// lowered too, scripts without case pass through, and a text with a broken byte comes back whole,
// capitals included.
TEST(ModuleFileChecksTest, LowerCaseUtf8) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"C:\\Windows\\X.DLL", "c:\\windows\\x.dll"},
      {"ÄÖÜ Ÿ Ā", "äöü ÿ ā"},
      {"ПРИВЕТ ΣΩ", "привет σω"},
      {"日本語", "日本語"},
      {"AB\xff", "AB\xff"},  // not UTF-8: unchanged
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(win::ToLowerUtf8(c.in), c.out) << c.in;
}

TEST(ModuleFileChecksTest, ElevationIsTheProcesssOwn) {
  for (bool elevated : {true, false}) {
    win::SetElevatedForTesting(elevated);
    EXPECT_EQ(IsCurrentProcessElevated(), elevated);
  }
  // Clearing the forced value brings back the real answer, here whether the effective user is
  // root, and leaves nothing forced for later tests.
  win::SetElevatedForTesting(std::nullopt);
  EXPECT_EQ(IsCurrentProcessElevated(), geteuid() == 0);
}

}  // namespace
}  // namespace zel::plugin::module_block
