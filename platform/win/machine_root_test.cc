/*
 * Checks where the machine root and the user root end up, and which of the two receives registry
 * writes and mapped drive paths. The tests that run in this process point XDG_DATA_HOME elsewhere
 * with ScopedDataHome, choose the roots and then look at the files on disk. The two that need root
 * start a helper program under a given uid and compare the line it prints, then the owner, mode
 * and text of the files it left.
 */
#include "win/machine_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/temp_dir.h"
#include "win/environment.h"
#include "win/known_folders.h"
#include "win/paths.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/test_support.h"

namespace win {
namespace {

namespace fs = std::filesystem;

// Tests compare the machine's file with this text byte for byte, to show that a refused write
// changed nothing.
constexpr char kSeed[] = "[HKLM\\SOFTWARE\\ZelTest]\n\"machine\"=sz:\"seeded\"\n";

// Sets XDG_DATA_HOME (nullptr: unset) while it lives; the program's roots
// come back afterwards.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const char* value) {
    // Copied into a string at once, since the pointer from getenv may no longer be valid after
    // setenv.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    if (value) setenv("XDG_DATA_HOME", value, 1);
    else unsetenv("XDG_DATA_HOME");
  }
  ~ScopedDataHome() {
    // The optional keeps "was unset" apart from "was set to an empty string", so both states come
    // back as they were.
    if (old_) setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    // Comes after the variable is restored, so that roots derived from the environment see the old
    // value.
    UseProgramRoots();
  }

 private:
  std::optional<std::string> old_;
};

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A missing
// path gives 0, which fails a comparison with 0700.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

uid_t OwnerOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The peer program's "settings" run as uid, with its own data home.
std::string RunSettings(const fs::path& machine, const fs::path& data_home, uid_t uid,
                        const std::string& value) {
  Process p = LaunchProcess({{WIN_TEST_HELPER, "settings", machine.string(), data_home.string(),
                              std::to_string(uid), value},
                             "",
                             true});
  // Output is read before waiting: a child blocked on a full pipe would not exit.
  std::string out = p.ReadOutput();
  EXPECT_EQ(p.Wait(), 0);
  return out;
}

TEST(MachineRootTest, UserRootFollowsTheDataHome) {
  zc::testing::ScopedTempDir home;
  SetHomeDirectoryForTesting(home.path());
  const fs::path fallback = home.path() / ".local/share/zel_curavel/machine";
  struct Case {
    const char* xdg;
    fs::path expected;
  } cases[] = {
      {"/srv/data", "/srv/data/zel_curavel/machine"},
      {"relative/data", fallback},  // not absolute: ignored
      {"", fallback},
      {nullptr, fallback},
  };
  for (const Case& c : cases) {
    // Lives for one round, so each case starts from the original variable.
    ScopedDataHome data(c.xdg);
    EXPECT_EQ(DefaultUserRoot(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  SetHomeDirectoryForTesting(std::nullopt);
}

TEST(MachineRootTest, FixtureRootStandsForBoth) {
  testing::MachineRootForTest root("[HKCU\\K]\n\"a\"=dword:1\n");
  EXPECT_EQ(MachineRoot(), root.path());
  EXPECT_EQ(UserRoot(), root.path());
  EXPECT_EQ(RegistryFilePath(), UserRegistryFilePath());
  EXPECT_TRUE(RegKey(HKEY_CURRENT_USER, "K", KEY_READ).HasValue("a"));
}

TEST(MachineRootTest, UserStateGoesToThePrivateUserRoot) {
  zc::testing::ScopedTempDir dir;
  // The root is the folder that holds registry.reg, hence the parent of the written file.
  const fs::path machine = dir.WriteFile("machine/registry.reg", kSeed).parent_path();
  ScopedDataHome data((dir.path() / "data").c_str());
  UseProgramRoots(machine);
  const fs::path user = dir.path() / "data/zel_curavel/machine";
  EXPECT_EQ(UserRoot(), user);
  EXPECT_EQ(UserRegistryFilePath(), user / "registry.reg");

  // Not elevated even when the tests run as root; the refusal of the HKLM key below depends on it.
  SetElevatedForTesting(false);
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\ZelTest", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(key.WriteValue("lang", "ja_JP"), ERROR_SUCCESS);
  EXPECT_EQ(RegKey().Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZelTest", KEY_ALL_ACCESS),
            ERROR_ACCESS_DENIED);
  SetElevatedForTesting(std::nullopt);

  // Both levels must be closed to others, the program's folder as well as the root inside it.
  EXPECT_EQ(ModeOf(dir.path() / "data/zel_curavel"), 0700u);
  EXPECT_EQ(ModeOf(user), 0700u);
  std::string user_text = zc::testing::ReadFileToString(user / "registry.reg");
  EXPECT_NE(user_text.find("\"lang\"=sz:\"ja_JP\""), std::string::npos) << user_text;
  EXPECT_EQ(user_text.find("HKEY_LOCAL_MACHINE"), std::string::npos) << user_text;
  EXPECT_EQ(zc::testing::ReadFileToString(machine / "registry.reg"), kSeed);
  std::string seeded;
  EXPECT_EQ(RegKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZelTest", KEY_READ).ReadValue("machine", &seeded),
            ERROR_SUCCESS);
  EXPECT_EQ(seeded, "seeded");

  // The profile folder is the user's; the rest of drive C: is the machine's.
  const std::string profile = GetEnvironmentVariable("USERPROFILE").value();
  EXPECT_EQ(MapWindowsPath(profile + "\\AppData\\Local\\x"),
            user / "drive_c/Users" / profile.substr(profile.rfind('\\') + 1) / "AppData/Local/x");
  EXPECT_EQ(MapWindowsPath("C:\\Windows\\System32"), machine / "drive_c/Windows/System32");
  // Public lies under Users too but is not this user's profile, so it stays with the machine.
  EXPECT_EQ(MapWindowsPath("C:\\Users\\Public\\x"), machine / "drive_c/Users/Public/x");
}

// The helper's line starts with two Win32 codes: 0 for the user's write and 5, access denied, for
// the machine's. The texts after them are the user's value and the seeded machine value.
TEST(MachineRootTest, NormalUserKeepsSettingsAcrossRestarts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  zc::testing::ScopedTempDir dir;
  // The other uid must be able to pass through this directory to reach either root.
  chmod(dir.path().c_str(), 0755);
  const fs::path machine = dir.WriteFile("machine/registry.reg", kSeed).parent_path();
  const fs::path home = dir.path() / "nobody";
  fs::create_directory(home);
  // The helper creates its root below this folder, so the folder has to belong to its uid.
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);

  // The user's write lands in its own root; the machine's is refused.
  EXPECT_EQ(RunSettings(machine, home, 65534, "ja_JP"), "0 5 ja_JP seeded\n");
  // A later run of the same user reads it back.
  EXPECT_EQ(RunSettings(machine, home, 65534, "-"), "0 5 ja_JP seeded\n");
  const fs::path user = home / "zel_curavel/machine";
  EXPECT_EQ(OwnerOf(user / "registry.reg"), 65534u);
  EXPECT_EQ(ModeOf(home / "zel_curavel"), 0700u);
  EXPECT_EQ(ModeOf(user), 0700u);
  EXPECT_EQ(zc::testing::ReadFileToString(machine / "registry.reg"), kSeed);
}

TEST(MachineRootTest, RootWritesTheMachineRootAndItsOwnUserRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  zc::testing::ScopedTempDir dir;
  const fs::path machine = dir.WriteFile("machine/registry.reg", kSeed).parent_path();
  const fs::path home = dir.path() / "root";
  EXPECT_EQ(RunSettings(machine, home, 0, "en_US"), "0 0 en_US seeded\n");
  std::string machine_text = zc::testing::ReadFileToString(machine / "registry.reg");
  EXPECT_NE(machine_text.find("\"written\"=sz:\"by 0\""), std::string::npos) << machine_text;
  // Each hive stays in its own file: the user's key must not show up in the machine's registry.
  EXPECT_EQ(machine_text.find("HKEY_CURRENT_USER"), std::string::npos) << machine_text;
  std::string user_text = zc::testing::ReadFileToString(home / "zel_curavel/machine/registry.reg");
  EXPECT_NE(user_text.find("\"lang\"=sz:\"en_US\""), std::string::npos) << user_text;
}

}  // namespace
}  // namespace win
