/*
 * Checks two readers of Debian package data: dpkg's status text, which appears as keys beneath the
 * registry's Uninstall key, and apt's history logs, which become runs and then update history
 * entries. The first tests call the parser and the log reader directly on small texts. The
 * registry and update agent tests go through the Windows-style calls instead, with a machine root
 * made first and SetPackageRecordsRoot then pointing at a temporary directory that holds
 * var/lib/dpkg or var/log/apt. That order matters, since a fresh machine root shows no packages
 * until the call is made. The log tests build their own directory tree for each case, so one
 * case's files don't reach the next.
 */
#include "win/package_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "testing/gzip.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/test_support.h"
#include "win/time.h"
#include "win/update_history.h"
#include "win/utf.h"

namespace win {
namespace {

namespace fs = std::filesystem;
using testing::MachineRootForTest;

// Relative to HKEY_LOCAL_MACHINE. The tests append "\\" and a package key such as "zlib1g:amd64"
// to open a single entry.
constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Six stanzas, of which three count. removed-tool has only its configuration left, Bad\Name holds
// the character that separates registry keys, and the second bash repeats a name already taken.
// The indented line under zlib1g contains "Package:" to show that a continuation line starts no
// field.
constexpr char kStatus[] =
    "Package: zlib1g\n"
    "Status: install ok installed\n"
    "Priority: optional\n"
    "Installed-Size: 168\n"
    "Maintainer: Mark Brown <broonie@debian.org>\n"
    "Architecture: amd64\n"
    "Multi-Arch: same\n"
    "Version: 1:1.2.13.dfsg-1\n"
    "Description: compression library\n"
    " a continuation line: Package: not-a-field\n"
    "\n"
    "Package: bash\n"
    "Essential: yes\n"
    "Status: install ok installed\n"
    "Priority: required\n"
    "Installed-Size: 7163\n"
    "Maintainer: \"Matthias Klose, Jr.\" <doko@debian.org>\n"
    "Version: 5.2.15-2+b2\n"
    "\n"
    "Package: removed-tool\n"
    "Status: deinstall ok config-files\n"
    "Version: 1.0\n"
    "\n"
    "Package: Bad\\Name\n"
    "Status: install ok installed\n"
    "\n"
    "Package: libc-bin\n"
    "Status: install ok unpacked\n"
    "Priority: important\n"
    "Installed-Size: lots\n"
    "Maintainer: GNU Libc Maintainers <debian-glibc@lists.debian.org>\n"
    "Version: 2.36-9\n"
    "\n"
    "Package: bash\n"
    "Status: install ok installed\n"
    "Version: 9.9\n";

// The packages keep the order of the text, and for a repeated name the first stanza wins, so bash
// stays at 5.2.15-2+b2 and not 9.9. An unpacked package such as libc-bin counts as installed.
TEST(PackageRecordsTest, StatusGivesTheInstalledPackagesOnce) {
  std::vector<InstalledPackage> packages = ParseDpkgStatus(kStatus);
  ASSERT_EQ(packages.size(), 3u);
  // The key carries the architecture only for zlib1g, whose stanza says "Multi-Arch: same"; the
  // name stays bare. The maintainer loses the address and the surrounding quotes, but keeps the
  // comma inside them. A size that is no number, "lots", becomes 0. Priority "important" alone is
  // enough for the essential flag, as libc-bin has no Essential field.
  struct Want {
    const char* key;
    const char* name;
    const char* version;
    const char* maintainer;
    uint64_t size;
    bool essential;
  } want[] = {
      {"zlib1g:amd64", "zlib1g", "1:1.2.13.dfsg-1", "Mark Brown", 168, false},
      {"bash", "bash", "5.2.15-2+b2", "Matthias Klose, Jr.", 7163, true},
      {"libc-bin", "libc-bin", "2.36-9", "GNU Libc Maintainers", 0, true},
  };
  // Indexing want by i is in range because the ASSERT_EQ above ends the test unless there are
  // exactly three packages.
  for (size_t i = 0; i < packages.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(packages[i].key_name, want[i].key);
    EXPECT_EQ(packages[i].name, want[i].name);
    EXPECT_EQ(packages[i].version, want[i].version);
    EXPECT_EQ(packages[i].maintainer, want[i].maintainer);
    EXPECT_EQ(packages[i].installed_size_kb, want[i].size);
    EXPECT_EQ(packages[i].essential_priority, want[i].essential);
  }
}

// Only the number of packages is compared. The last stanza counts without a closing blank line,
// extra blank lines add nothing, and a line without a colon doesn't spoil its stanza. "hold" and
// "half-configured" still count as installed, while "not-installed" doesn't. A slash in the name,
// or in the architecture that would become part of the key, drops the package.
TEST(PackageRecordsTest, OddStatusTextsGiveWhatTheyHold) {
  struct Case {
    const char* text;
    size_t count;
  } cases[] = {
      {"", 0},
      {"\n\n\n", 0},
      {"Package: a1\r\nStatus: install ok installed\r\n", 1},  // no blank line at the end, CR LF
      {"Package: a1\nStatus: install ok installed\n\n\n\nPackage: b1\nStatus: install ok half-configured\n", 2},
      {"no colon here\nPackage: a1\nStatus: hold ok installed\n\n", 1},
      {"Package: a1\nStatus: install ok installed\nMulti-Arch: same\nArchitecture: x/y\n\n", 0},
      {"Package: ../up\nStatus: install ok installed\n\n", 0},
      {"Package: a1\nStatus: install ok not-installed\n\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDpkgStatus(c.text).size(), c.count) << c.text;
}

// Lays out a dpkg directory in which each package has a different list file state: zlib1g has one
// with a fixed time, bash has one with the time of writing, and libc-bin has none. The tests make
// their own MachineRootForTest, and call SetPackageRecordsRoot after it.
class PackageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packages_.WriteFile("var/lib/dpkg/status", kStatus);
    packages_.WriteFile("var/lib/dpkg/info/zlib1g:amd64.list", "/usr/lib\n");
    packages_.WriteFile("var/lib/dpkg/info/bash.list", "/bin/bash\n");
    SetListTime("zlib1g:amd64.list", 1687000000);  // 2023-06-17 11:06:40 UTC
  }
  // Clears the elevation override that one of the tests sets; it would otherwise stay in force for
  // the tests that follow in the same process.
  void TearDown() override { SetElevatedForTesting(std::nullopt); }

  // Sets access and modification time alike, with zero nanoseconds, so that a comparison in
  // milliseconds is exact. The file must exist already, because utimensat doesn't create it. A
  // failed ASSERT here leaves only this helper, not the test that is being set up.
  void SetListTime(const char* name, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    fs::path p = packages_.path() / "var/lib/dpkg/info" / name;
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  // Gives the names in index order, so the tests can check the order of enumeration as well as the
  // set of keys. No subkeys gives an empty vector. The view argument selects the registry view, as
  // with KEY_WOW64_32KEY.
  std::vector<std::string> SubKeys(REGSAM view = 0) {
    std::vector<std::string> out;
    for (RegistryKeyIterator it(HKEY_LOCAL_MACHINE, kUninstall, view); it.Valid(); ++it) out.push_back(it.Name());
    return {out.rbegin(), out.rend()};  // the iterator walks from the last index
  }

  zc::testing::ScopedTempDir packages_;
};

// The fixture writes Zeta before BASH, yet they are listed sorted, and the packages follow as a
// second sorted group. BASH hides the package bash because key names are compared without case,
// which leaves four names and not five.
TEST_F(PackageViewTest, MachineRootEntriesComeFirstThenThePackages) {
  MachineRootForTest root(
      "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zeta]\n\"DisplayName\"=sz:\"Zeta\"\n"
      "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BASH]\n\"DisplayName\"=sz:\"Mine\"\n");
  SetPackageRecordsRoot(packages_.path());
  EXPECT_EQ(SubKeys(), (std::vector<std::string>{"BASH", "Zeta", "libc-bin", "zlib1g:amd64"}));
  // Neither the packages nor the two entries written above belong to the 32-bit view, so it is
  // empty.
  EXPECT_EQ(SubKeys(KEY_WOW64_32KEY), std::vector<std::string>{});

  // Opened in lower case on purpose: it must reach the BASH entry and not the package, whose
  // DisplayName would be "bash".
  RegKey bash(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\bash", KEY_READ);
  std::string text;
  ASSERT_EQ(bash.ReadValue("DisplayName", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "Mine");  // the entry written under the machine root keeps the name
}

// Follows one package from its status fields to registry values. InstallDate comes from the
// modification time of the package's list file, here 1687000000, which is 20230617 as a date.
TEST_F(PackageViewTest, APackageKeyHoldsItsUninstallValues) {
  MachineRootForTest root;
  SetPackageRecordsRoot(packages_.path());
  RegKey key(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\zlib1g:amd64", KEY_READ);
  ASSERT_TRUE(key.Valid());
  struct Text {
    const char* name;
    const char* value;
  } texts[] = {{"DisplayName", "zlib1g"},   {"DisplayVersion", "1:1.2.13.dfsg-1"},
               {"Publisher", "Mark Brown"}, {"InstallDate", "20230617"},
               {"InstallLocation", ""}};
  for (const Text& t : texts) {
    // A start value that no case expects. InstallLocation must exist and be empty, and without
    // this an untouched string would look the same as an empty value that was read.
    std::string value = "<unread>";
    EXPECT_EQ(key.ReadValue(t.name, &value), ERROR_SUCCESS) << t.name;
    EXPECT_EQ(value, t.value) << t.name;
  }
  // Starting system at 7 makes the later check for 1 prove that the read of bash stored something.
  uint32_t size = 0, system = 7;
  EXPECT_EQ(key.ReadValueDW("EstimatedSize", &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 168u);
  // The value is absent, not 0, for a package without the essential flag; bash below has the flag
  // and gets 1.
  EXPECT_EQ(key.ReadValueDW("SystemComponent", &system), ERROR_FILE_NOT_FOUND);

  RegKey bash(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\bash", KEY_READ);
  EXPECT_EQ(bash.ReadValueDW("SystemComponent", &system), ERROR_SUCCESS);
  EXPECT_EQ(system, 1u);
  // libc-bin has no list file: no install date.
  RegKey libc(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\libc-bin", KEY_READ);
  EXPECT_FALSE(libc.HasValue("InstallDate"));

  uint64_t last_write = 0;
  char16_t name[64];
  HKEY uninstall = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, Utf8ToUtf16(kUninstall), 0, KEY_READ, &uninstall), ERROR_SUCCESS);
  // Goes in as the capacity of name in UTF-16 units and comes back as the length of the key name,
  // which the string_view below relies on.
  DWORD units = 64;
  // Index 2 is the third key in the order bash, libc-bin, zlib1g:amd64. It is the one whose list
  // file has a known time.
  ASSERT_EQ(RegEnumKeyEx(uninstall, 2, name, &units, &last_write), ERROR_SUCCESS);
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(name, units)), "zlib1g:amd64");
  // The key's last write time is that of the list file. The int64_t widens the value before the
  // multiplication, as 1687000000 * 1000 doesn't fit in 32 bits.
  EXPECT_EQ(FileTimeToUnixMs(last_write), int64_t{1687000000} * 1000);
  DWORD sub_keys = 0;
  EXPECT_EQ(RegQueryInfoKey(uninstall, &sub_keys, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(sub_keys, 3u);
  RegCloseKey(uninstall);
}

// Elevation is forced on so that a refusal can't be put down to missing rights; the same process
// creates its own key under Uninstall further down.
TEST_F(PackageViewTest, PackageKeysAreReadOnlyEvenWhenElevated) {
  MachineRootForTest root("[HKLM\\SOFTWARE\\Vendor]\n");
  SetPackageRecordsRoot(packages_.path());
  SetElevatedForTesting(true);
  const std::string bash = std::string(kUninstall) + "\\bash";
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, Utf8ToUtf16(bash), 0, KEY_SET_VALUE, &key), ERROR_ACCESS_DENIED);
  // A subkey below a package is refused too, so the rule covers the whole subtree and not just the
  // package key.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Utf8ToUtf16(bash + "\\Sub"), KEY_ALL_ACCESS, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, Utf8ToUtf16(bash)), ERROR_ACCESS_DENIED);
  // Deleting an ancestor is refused as well, because the package keys lie beneath it.
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft"), ERROR_ACCESS_DENIED);

  // A key of its own beside them is written, and the view is never saved.
  RegKey own;
  ASSERT_EQ(own.Create(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\Own", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(own.WriteValue("DisplayName", "Own"), ERROR_SUCCESS);
  // The saved text must contain the key that was really written and no trace of the packages, or
  // they would come back as ordinary entries when the text is loaded.
  std::string saved = SaveRegistryText();
  EXPECT_NE(saved.find("Uninstall\\Own]"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("bash"), std::string::npos) << saved;
  // The refused calls left the packages in place, and Own stands before them as an entry of the
  // machine root.
  EXPECT_EQ(SubKeys(), (std::vector<std::string>{"Own", "bash", "libc-bin", "zlib1g:amd64"}));
}

// Covers the life of the view: absent for a new machine root, present once a root is set,
// refreshed when the status file changes, and gone when the root is set to an empty path.
TEST_F(PackageViewTest, AFixtureRootHasNoViewAndAChangedStatusIsReadAgain) {
  MachineRootForTest root;
  EXPECT_EQ(SubKeys(), std::vector<std::string>{});
  SetPackageRecordsRoot(packages_.path());
  EXPECT_EQ(SubKeys().size(), 3u);
  // The root isn't set again after this write, so the next enumeration has to notice the new
  // content by itself. The three old packages must vanish and not be merged with vim.
  packages_.WriteFile("var/lib/dpkg/status", "Package: vim\nStatus: install ok installed\nVersion: 9\n\n");
  EXPECT_EQ(SubKeys(), std::vector<std::string>{"vim"});
  SetPackageRecordsRoot({});
  EXPECT_EQ(SubKeys(), std::vector<std::string>{});
}

// ---- apt's history ----

using zc::testing::Gzip;

// Four runs, oldest first, as apt appends them. The second only removes a package, the third has
// an error and no command line, and the fourth has no End-Date. The two spaces between date and
// time are apt's own form and come back unchanged in start_date.
constexpr char kCurrentLog[] =
    "\n"
    "Start-Date: 2025-06-24  14:36:25\n"
    "Commandline: apt-get -qqy upgrade\n"
    "Upgrade: libsystemd0:amd64 (252.36-1~deb12u1, 252.38-1~deb12u1), libudev1:amd64 (252.36, 252.38)\n"
    "End-Date: 2025-06-24  14:36:26\n"
    "\n"
    "Start-Date: 2025-06-25  09:00:00\n"
    "Commandline: apt-get remove nano\n"
    "Remove: nano:amd64 (7.2-1)\n"
    "End-Date: 2025-06-25  09:00:01\n"
    "\n"
    "Start-Date: 2025-06-26  10:00:00\n"
    "Requested-By: someone (1000)\n"
    "Install: curl:amd64 (7.88.1), libcurl4:amd64 (7.88.1, automatic)\n"
    "Error: Sub-process /usr/bin/dpkg returned an error code (1)\n"
    "End-Date: 2025-06-26  10:00:05\n"
    "\n"
    "Start-Date: 2025-06-27  11:00:00\n"
    "Commandline: apt-get install vim\n"
    "Install: vim:amd64 (9.0)\n";

// Each file lists its runs oldest first, while the result is newest first over plain and
// compressed logs together. The run of 2025-06-25 is absent from the expected list because it only
// removes a package, so the current log gives three runs and not four.
TEST(AptHistoryTest, RunsComeNewestFirstAcrossTheRotatedLogs) {
  zc::testing::ScopedTempDir root;
  root.WriteFile("var/log/apt/history.log", kCurrentLog);
  root.WriteFile("var/log/apt/history.log.1",
                 "Start-Date: 2025-05-01  08:00:00\nCommandline: apt-get install a\nInstall: a:amd64 (1)\n"
                 "End-Date: 2025-05-01  08:00:01\n");
  root.WriteFile("var/log/apt/history.log.2.gz",
                 Gzip("Start-Date: 2025-04-01  08:00:00\nCommandline: apt-get install b\nInstall: b:amd64 (1)\n"
                      "End-Date: 2025-04-01  08:00:01\n"));
  // .3 is missing: .4 is not read.
  root.WriteFile("var/log/apt/history.log.4.gz", "not gzip");
  std::vector<AptRun> runs;
  ASSERT_EQ(ReadAptHistory(root.path(), &runs), S_OK);
  std::vector<std::string> starts;
  for (const AptRun& run : runs) starts.push_back(run.start_date);
  EXPECT_EQ(starts, (std::vector<std::string>{"2025-06-27  11:00:00", "2025-06-26  10:00:00",
                                              "2025-06-24  14:36:25", "2025-05-01  08:00:00",
                                              "2025-04-01  08:00:00"}));
  // runs[0] is the vim run without an End-Date, runs[1] the one with the Error line, and runs[2] a
  // run that ended normally.
  EXPECT_FALSE(runs[0].ended);
  EXPECT_EQ(runs[1].error, "Sub-process /usr/bin/dpkg returned an error code (1)");
  EXPECT_TRUE(runs[2].ended);
}

// In each case the bad log is the only one, so there is nothing else to answer with and its
// failure is returned. With other readable logs beside it the result is S_OK, as
// ADamagedLogIsPassedOverAndTheOthersAreRead shows. The .1.gz cases also show that the rotated
// logs are looked for when history.log doesn't exist.
TEST(AptHistoryTest, ALogThatCannotBeReadOrParsedGivesItsFailure) {
  struct Case {
    const char* file;
    // A std::string and not a char pointer, since one text holds a NUL. Its explicit length of 44
    // is 33 characters for the first line, 10 for "Install: a" and the NUL itself.
    std::string text;
    HRESULT want;
  } cases[] = {
      {"history.log", "Start-Date: 2025-06-24  14:36:25\nthis line is no record\n",
       HresultFromWin32(ERROR_INVALID_DATA)},
      {"history.log", "Commandline: apt-get install a\n", HresultFromWin32(ERROR_INVALID_DATA)},
      {"history.log", std::string("Start-Date: 2025-06-24  14:36:25\nInstall: a\0b\n", 44),
       HresultFromWin32(ERROR_INVALID_DATA)},
      {"history.log.1.gz", "not gzip", HresultFromWin32(ERROR_INVALID_DATA)},
      {"history.log.1.gz", Gzip("Start-Date: 2025-06-24  14:36:25\n").substr(0, 12),
       HresultFromWin32(ERROR_INVALID_DATA)},
  };
  for (const Case& c : cases) {
    zc::testing::ScopedTempDir root;
    root.WriteFile(fs::path("var/log/apt") / c.file, c.text);
    std::vector<AptRun> runs;
    EXPECT_EQ(ReadAptHistory(root.path(), &runs), c.want) << c.file << ": " << c.text;
  }
  // A root without logs is no failure: it means that apt has no history.
  zc::testing::ScopedTempDir none;
  std::vector<AptRun> runs;
  EXPECT_EQ(ReadAptHistory(none.path(), &runs), S_OK);
  EXPECT_TRUE(runs.empty());
}

// Keeps the order of the runs, so comparing the result with a list checks the sorting too.
std::vector<std::string> StartDates(const std::vector<AptRun>& runs) {
  std::vector<std::string> starts;
  for (const AptRun& run : runs) starts.push_back(run.start_date);
  return starts;
}

// A complete run in apt's format: it installs something, so it is reported, and it has an
// End-Date, so it isn't taken for an open one.
std::string OneRun(const char* start) {
  return std::string("Start-Date: ") + start + "\nCommandline: apt-get install a\nInstall: a:amd64 (1)\nEnd-Date: " +
         start + "\n";
}

// Takes apt's lock under the root as a running apt does; the descriptor,
// -1 on failure.
int HoldAptLock(const zc::testing::ScopedTempDir& root) {
  // Written before the lock is taken. A POSIX record lock is dropped when the process closes any
  // descriptor of the file, so writing it afterwards could release the lock.
  fs::path lock = root.WriteFile("var/lib/dpkg/lock-frontend", "");
  int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl {};
  // The fields left at zero, start and length, make the lock cover the whole file.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // F_SETLK returns at once when another process has the lock, so a conflict shows up as -1 and
  // doesn't hang the test.
  if (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What a full disk or a power loss leaves behind costs that log alone.
TEST(AptHistoryTest, ADamagedLogIsPassedOverAndTheOthersAreRead) {
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    const char* lost;  // the run of the damaged log
  } cases[] = {
      {"an empty .gz", "history.log.2.gz", "", "2025-04-01  08:00:00"},
      {"a cut-off .gz", "history.log.2.gz", Gzip(OneRun("2025-04-01  08:00:00")).substr(0, 30),
       "2025-04-01  08:00:00"},
      {"a NUL tail", "history.log", OneRun("2025-06-01  08:00:00") + std::string(4096, '\0'),
       "2025-06-01  08:00:00"},
      {"a line that is no record", "history.log.1", "Start-Date: 2025-05-01  08:00:00\n\x7f\x45LF\n",
       "2025-05-01  08:00:00"},
  };
  for (const Case& c : cases) {
    zc::testing::ScopedTempDir root;
    // Four good logs, one run each, with the newest in history.log. The case then overwrites one
    // of them, so the other three must still be found, including those with a higher number than
    // the damaged one.
    root.WriteFile("var/log/apt/history.log", OneRun("2025-06-01  08:00:00"));
    root.WriteFile("var/log/apt/history.log.1", OneRun("2025-05-01  08:00:00"));
    root.WriteFile("var/log/apt/history.log.2.gz", Gzip(OneRun("2025-04-01  08:00:00")));
    root.WriteFile("var/log/apt/history.log.3.gz", Gzip(OneRun("2025-03-01  08:00:00")));
    // The damaged text may begin with a good run, as with the NUL tail, yet that run is expected
    // to be lost: a log counts as a whole or not at all.
    fs::path damaged = root.WriteFile(fs::path("var/log/apt") / c.file, c.text);
    std::vector<std::string> want = {"2025-06-01  08:00:00", "2025-05-01  08:00:00", "2025-04-01  08:00:00",
                                     "2025-03-01  08:00:00"};
    // Removing the lost run from the full list leaves the expected order of the remaining three.
    std::erase(want, c.lost);
    zc::testing::ScopedLogCapture logs;
    std::vector<AptRun> runs;
    EXPECT_EQ(ReadAptHistory(root.path(), &runs), S_OK) << c.what;
    EXPECT_EQ(StartDates(runs), want) << c.what;
    // S_OK alone would hide the loss, so the log message has to name the file that was passed
    // over.
    EXPECT_TRUE(logs.Contains(damaged.string())) << c.what;
  }
}

// Old logs beyond what the history may cost are not read at all.
TEST(AptHistoryTest, TheLogsTogetherAreReadUpToABound) {
  zc::testing::ScopedTempDir root;
  // 40 << 20 is 41,943,040 characters. One such log is within the bound, but two together, over 80
  // MiB, are not. That is why .1 is read and .2 is refused.
  const std::string big = "Start-Date: 2025-05-01  08:00:00\nInstall: " + std::string(40 << 20, 'a') + "\n";
  root.WriteFile("var/log/apt/history.log", OneRun("2025-06-01  08:00:00"));
  root.WriteFile("var/log/apt/history.log.1", big);
  fs::path second = root.WriteFile("var/log/apt/history.log.2", big);
  // Small enough to fit by itself, but reading stops at the first log that goes over the bound, so
  // its run must be missing from the result.
  root.WriteFile("var/log/apt/history.log.3.gz", Gzip(OneRun("2025-03-01  08:00:00")));
  zc::testing::ScopedLogCapture logs;
  std::vector<AptRun> runs;
  ASSERT_EQ(ReadAptHistory(root.path(), &runs), S_OK);
  EXPECT_EQ(StartDates(runs), (std::vector<std::string>{"2025-06-01  08:00:00", "2025-05-01  08:00:00"}));
  EXPECT_TRUE(logs.Contains(second.string() + " and older logs not read")) << ::testing::PrintToString(logs.messages());
}

// A run without an end is still going only while apt holds its lock, and
// only the current log's last run can be.
TEST(AptHistoryTest, AnOpenRunIsInProgressWhileAptHoldsItsLock) {
  constexpr char kOpen[] = "Start-Date: 2025-06-27  11:00:00\nCommandline: apt-get install vim\nInstall: vim:amd64 (9.0)\n";
  struct Case {
    const char* what;
    const char* log;  // where the open run is
    bool locked;
    bool in_progress;
  } cases[] = {
      {"current log, lock held", "history.log", true, true},
      {"current log, no lock", "history.log", false, false},
      {"rotated log, lock held", "history.log.1", true, false},
  };
  for (const Case& c : cases) {
    zc::testing::ScopedTempDir root;
    root.WriteFile("var/log/apt/history.log", OneRun("2025-06-01  08:00:00"));
    // Comparing with a std::string compares the characters; two char pointers would compare
    // addresses.
    const bool current = c.log == std::string("history.log");
    // In the current log the open run follows a finished one, so it is the last run there. The
    // rotated log holds the open run alone.
    root.WriteFile(fs::path("var/log/apt") / c.log, (current ? OneRun("2025-06-01  08:00:00") : "") + kOpen);
    int fd = c.locked ? HoldAptLock(root) : -1;
    if (c.locked) {
      ASSERT_GE(fd, 0);
    }
    std::vector<AptRun> runs;
    ASSERT_EQ(ReadAptHistory(root.path(), &runs), S_OK);
    // Closed only after the history has been read, since closing the descriptor releases the lock.
    if (fd >= 0) ::close(fd);
    // Without this flag the checks in the loop would pass unnoticed if the open run were missing
    // from the result.
    bool found = false;
    for (const AptRun& run : runs) {
      if (run.start_date != "2025-06-27  11:00:00") continue;
      found = true;
      EXPECT_EQ(run.in_progress, c.in_progress) << c.what;
      EXPECT_FALSE(run.ended) << c.what;
    }
    EXPECT_TRUE(found) << c.what;
  }
}

// A log that exists but can't be opened is an error, with a code of its own, whereas a missing log
// gives S_OK and no runs.
TEST(AptHistoryTest, AnUnreadableLogIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  zc::testing::ScopedTempDir root;
  fs::path log = root.WriteFile("var/log/apt/history.log", kCurrentLog);
  ASSERT_EQ(chmod(log.c_str(), 0), 0);
  std::vector<AptRun> runs;
  EXPECT_EQ(ReadAptHistory(root.path(), &runs), E_ACCESSDENIED);
}

// Apt's two spaces and a single space are both accepted, but an ISO "T" isn't, nor is month 13 or
// a time without seconds. For the good case, 2025-06-24 begins at 1750723200 and 14:36:25 adds
// 52585, which makes 1750775785.
TEST(AptHistoryTest, StartDatesAreLocalTimes) {
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"2025-06-24  14:36:25", true, 1750775785},
      {"2025-06-24 14:36:25", true, 1750775785},
      {"2025-06-24T14:36:25", false, 0},
      {"2025-13-01  00:00:00", false, 0},
      {"2025-06-24  14:36", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    int64_t seconds = 0;
    EXPECT_EQ(AptDateToUnixSeconds(c.text, &seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;  // the tests run in UTC
    }
  }
}

// The update agent answers apt's history when the machine root holds none.
TEST(AptHistoryTest, TheUpdateAgentAnswersTheRuns) {
  MachineRootForTest machine;
  zc::testing::ScopedTempDir packages;
  packages.WriteFile("var/log/apt/history.log", kCurrentLog);
  SetPackageRecordsRoot(packages.path());
  std::unique_ptr<IUpdateSession> session;
  ASSERT_EQ(CreateUpdateSession(&session), S_OK);
  std::unique_ptr<IUpdateSearcher> searcher;
  ASSERT_EQ(session->CreateUpdateSearcher(&searcher), S_OK);
  LONG total = 0;
  ASSERT_EQ(searcher->GetTotalHistoryCount(&total), S_OK);
  // Three of the four runs in kCurrentLog, as the one that only removes nano is left out here too.
  ASSERT_EQ(total, 3);
  std::unique_ptr<IUpdateHistoryEntryCollection> collection;
  ASSERT_EQ(searcher->QueryHistory(0, total, &collection), S_OK);
  // The title is the command line or, where the log has none, the names of the packages without
  // architecture and version. The result code and HRESULT follow from how the run ended: left
  // open, with an Error line, or normally.
  struct Want {
    const char* title;
    int32_t result;
    HRESULT hresult;
  } want[] = {
      {"apt-get install vim", 5, E_ABORT},  // ended by no record while apt does not run
      {"curl, libcurl4", 4, E_FAIL},
      {"apt-get -qqy upgrade", 2, S_OK},
  };
  for (LONG i = 0; i < total; ++i) {
    std::unique_ptr<IUpdateHistoryEntry> entry;
    ASSERT_EQ(collection->get_Item(i, &entry), S_OK);
    Bstr title;
    // Neither -1 nor 1 is expected below, so a getter that returns S_OK without storing anything
    // is caught.
    int32_t result = -1;
    HRESULT hr = 1;
    ASSERT_EQ(entry->get_Title(&title), S_OK);
    ASSERT_EQ(entry->get_ResultCode(&result), S_OK);
    ASSERT_EQ(entry->get_HResult(&hr), S_OK);
    EXPECT_EQ(Utf16ToUtf8(title.value_or(u"<null>")), want[i].title);
    EXPECT_EQ(result, want[i].result) << want[i].title;
    EXPECT_EQ(hr, want[i].hresult) << want[i].title;
  }
  std::unique_ptr<IUpdateHistoryEntry> last;
  ASSERT_EQ(collection->get_Item(2, &last), S_OK);
  double date = 0;
  // The date is the start of the run, 14:36:25, not its end one second later.
  ASSERT_EQ(last->get_Date(&date), S_OK);
  SYSTEMTIME st;
  ASSERT_TRUE(VariantTimeToSystemTime(date, &st));
  EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond}),
            std::vector<int>({2025, 6, 24, 14, 36, 25}));
  Bstr description;
  ASSERT_EQ(last->get_Description(&description), S_OK);
  // The description is the log's action line as written, versions included.
  EXPECT_EQ(Utf16ToUtf8(description.value_or(u"")),
            "Upgrade: libsystemd0:amd64 (252.36-1~deb12u1, 252.38-1~deb12u1), libudev1:amd64 (252.36, 252.38)");

  // While apt still runs it, the open run is in progress.
  int fd = HoldAptLock(packages);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(CreateUpdateSession(&session), S_OK);
  ::close(fd);
  // The lock is already released at this point. The run still counts as in progress, because its
  // state was settled when the session was created.
  ASSERT_EQ(session->CreateUpdateSearcher(&searcher), S_OK);
  ASSERT_EQ(searcher->QueryHistory(0, 1, &collection), S_OK);
  std::unique_ptr<IUpdateHistoryEntry> running;
  ASSERT_EQ(collection->get_Item(0, &running), S_OK);
  int32_t result = -1;
  HRESULT hr = 1;
  ASSERT_EQ(running->get_ResultCode(&result), S_OK);
  ASSERT_EQ(running->get_HResult(&hr), S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(hr, S_OK);

  // A broken log fails the session; a history file of the machine root wins.
  packages.WriteFile("var/log/apt/history.log", "garbage\n");
  EXPECT_EQ(CreateUpdateSession(&session), HresultFromWin32(ERROR_INVALID_DATA));
  // The broken log is still in place, so the S_OK that follows shows that it no longer decides the
  // result once this file exists.
  machine.WriteFile("update_history.json", R"({"entries": [{"title": "KB1"}]})");
  ASSERT_EQ(CreateUpdateSession(&session), S_OK);
  ASSERT_EQ(session->CreateUpdateSearcher(&searcher), S_OK);
  ASSERT_EQ(searcher->GetTotalHistoryCount(&total), S_OK);
  EXPECT_EQ(total, 1);
}

}  // namespace
}  // namespace win
