/*
 * Runs real children, lock files and directories on Linux and judges the process layer by what
 * they leave behind: pipe output, exit codes, /proc entries and files. The children are mostly
 * small shell scripts or the WIN_TEST_HELPER program, which report their arguments, ids or mutex
 * result. Much of what the tests adjust is process-wide, such as the elevation override, the
 * desktop user, the opener, the elevator and the runtime directory. These are put back at the end
 * of a test or in TearDown, because a leftover value would change the outcome of later tests.
 */
#include "win/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "win/named_mutex.h"
#include "win/runtime_dir.h"
#include "win/test_support.h"

namespace win {
namespace {

// Waits (bounded) for a file that a started child writes.
std::string WaitForFile(const std::filesystem::path& path) {
  std::string text;
  // The shell creates the file before it writes to it, so existence alone is not enough. The
  // trailing newline marks the text as complete, and the writers therefore have to end with one.
  if (zc::testing::WaitFor([&] {
        text = zc::testing::ReadFileToString(path);
        return !text.empty() && text.back() == '\n';
      }))
    return text;
  // On a timeout the caller compares against this text, so the failure message shows that nothing
  // arrived.
  return "<nothing>";
}

// Gives the one-letter state from /proc, or "gone" when the entry cannot be read. An ended child
// that nobody has reaped still has an entry and reads as "Z", so "gone" means more than ended.
std::string ProcState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return "gone";
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last one is
  // searched for. In "12 (a) b) S 1" the state letter is two characters after it.
  size_t close = line.rfind(')');
  return close == std::string::npos ? "?" : line.substr(close + 2, 1);
}

// Both override values are tried because the test may run as root or not, and one of them then
// differs from the real answer. Passing nullopt brings back the effective-uid check.
TEST(ElevationTest, EffectiveRootWithOverride) {
  EXPECT_EQ(IsProcessElevated(), geteuid() == 0);
  SetElevatedForTesting(true);
  EXPECT_TRUE(IsProcessElevated());
  SetElevatedForTesting(false);
  EXPECT_FALSE(IsProcessElevated());
  SetElevatedForTesting(std::nullopt);
  EXPECT_EQ(IsProcessElevated(), geteuid() == 0);
}

TEST(LaunchProcessTest, ArgumentsDirectoryOutputAndNoInheritedDescriptors) {
  zc::testing::ScopedTempDir dir;
  int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 0);
  // dup2 leaves close-on-exec off on the copy, so a plain fork and exec would pass it on. The high
  // fixed number is easy to tell from descriptors the shell and ls open themselves.
  ASSERT_EQ(dup2(leaked, 77), 77);
  LaunchOptions o;
  // The script prints the directory, then the bracketed arguments, then the shell's open
  // descriptors, and the checks below read them in that order. The "sh" after the script becomes
  // $0, so "$@" starts at "a b".
  o.argv = {"/bin/sh", "-c", "pwd; printf '[%s]' \"$@\"; echo; ls /proc/$$/fd", "sh", "a b", "",
            "\"q\""};
  o.working_directory = dir.path().string();
  o.capture_stdout = true;
  // Starts nonzero so that the check for 0 proves that a successful launch writes the code.
  DWORD error = 1;
  Process p = LaunchProcess(o, &error);
  ASSERT_TRUE(p.IsValid());
  EXPECT_EQ(error, 0u);
  // Output is drained before waiting: a child blocked on a full pipe would never exit.
  std::string out = p.ReadOutput();
  EXPECT_EQ(p.Wait(), 0);
  close(leaked);
  close(77);
  std::istringstream lines(out);
  std::string cwd, args, fd;
  std::getline(lines, cwd);
  std::getline(lines, args);
  // Both sides are resolved because the temporary directory may be reached through a symbolic
  // link, which pwd can report differently.
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(dir.path()));
  // The empty argument must survive as its own "[]" and the quotes must arrive as plain
  // characters.
  EXPECT_EQ(args, "[a b][][\"q\"]");
  while (lines >> fd) EXPECT_NE(fd, "77") << out;
}

// The layer's children start with base's defaults: input from /dev/null
// however the parent's is set, and no signal the parent ignores or blocks.
TEST(LaunchProcessTest, ChildrenStartWithBaseDefaults) {
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const int saved_stdin = dup(0);
  // With a pipe as the parent's input, a child that merely inherited it would show a pipe instead
  // of /dev/null.
  ASSERT_EQ(dup2(input[0], 0), 0);
  struct sigaction ignore {}, old_int {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // Ignored signals and the blocked mask both survive fork and exec, so without a reset in the
  // launch the child would have them too.
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  // readlink and grep inspect themselves through /proc/self, which works because they inherit
  // input, ignored signals and mask from the shell that was launched.
  Process p = LaunchProcess({{"/bin/sh", "-c", "readlink /proc/self/fd/0; grep -E '^Sig(Ign|Blk)' /proc/self/status"}, "", true});
  const std::string out = p.ReadOutput();
  EXPECT_EQ(p.Wait(), 0);

  // The parent's own state is restored before the parsing, so a failed ASSERT further down cannot
  // leave the test process with SIGINT ignored or its input replaced.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(input[0]);
  close(input[1]);
  std::istringstream lines(out);
  std::string stdin_target, ignored, blocked;
  std::getline(lines, stdin_target);
  // Lines are sorted by prefix, so the order in which the kernel lists the two masks does not
  // matter.
  for (std::string line; std::getline(lines, line);) (line.starts_with("SigIgn:") ? ignored : blocked) = line;
  EXPECT_EQ(stdin_target, "/dev/null");
  // The masks are hexadecimal, with bit n-1 standing for signal n. SIGINT is 2, so a mask of 0x2
  // shifted right by 1 leaves 1, meaning set.
  auto has = [](const std::string& line, int signo) {
    return (std::stoull(line.substr(line.find_last_of(" \t") + 1), nullptr, 16) >> (signo - 1)) & 1;
  };
  // This must stop the test before the lambda runs, as stoull throws on a line without a number.
  ASSERT_TRUE(ignored.starts_with("SigIgn:") && blocked.starts_with("SigBlk:")) << out;
  EXPECT_FALSE(has(ignored, SIGINT)) << out;
  EXPECT_FALSE(has(blocked, SIGUSR1)) << out;
}

// Covers a missing program, an empty argument vector, a plain exit code and a forced end. The
// first two give an invalid Process instead of throwing.
TEST(LaunchProcessTest, FailuresAreCodes) {
  DWORD error = 0;
  EXPECT_FALSE(LaunchProcess({{"/no/such/program"}, "", false}, &error).IsValid());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(LaunchProcess({{}, "", false}, &error).IsValid());
  Process p = LaunchProcess({{"/bin/sh", "-c", "exit 3"}, "", false});
  EXPECT_EQ(p.Wait(), 3);
  Process q = LaunchProcess({{"sleep", "30"}, "", false});
  // The child sleeps far longer than this wait, so nullopt here means "still running" and cannot
  // be confused with an exit code.
  EXPECT_EQ(q.WaitFor(10), std::nullopt);
  EXPECT_TRUE(q.Terminate());
  // A child ended by a signal reports 128 plus the signal number, as shells do. SIGKILL is 9,
  // which gives 137.
  EXPECT_EQ(q.Wait(), 128 + 9);
}

TEST(LaunchProcessTest, ChildNobodyWaitsForIsReaped) {
  pid_t pid;
  {
    // The handle leaves scope with no Wait, so the reaping has to happen without the caller's
    // help.
    Process p = LaunchProcess({{"true"}, "", false});
    ASSERT_TRUE(p.IsValid());
    pid = p.Pid();
  }
  std::string state;
  // The state is kept outside the condition, so that after a timeout the failure shows the last
  // one seen, for example "Z".
  zc::testing::WaitFor([&] { return (state = ProcState(pid)) == "gone"; });
  EXPECT_EQ(state, "gone");
}

// Replaces the desktop opener with a script that records its arguments, so that a test can compare
// what ShellExecute handed over. The machine root is the temporary directory, where C: paths
// resolve below drive_c.
class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMachineRoot(dir_.path());
    record_ = dir_.path() / "opened.txt";
    // A stand-in opener that writes what it was asked to open.
    auto opener = dir_.WriteFile("opener.sh", "#!/bin/sh\necho \"$@\" > '" + record_.string() + "'\n");
    chmod(opener.c_str(), 0755);
    SetDesktopOpener(opener.string());
  }
  void TearDown() override {
    SetDesktopOpener("xdg-open");
    UseProgramRoots();
  }
  // The record is removed after reading. Otherwise the next wait would be satisfied at once by the
  // previous call's text.
  std::string Opened() {
    std::string text = WaitForFile(record_);
    std::filesystem::remove(record_);
    return text;
  }

  zc::testing::ScopedTempDir dir_;
  std::filesystem::path record_;
};

TEST_F(ShellExecuteTest, DocumentsFoldersExplorerAndPrograms) {
  auto docs = dir_.WriteFile("drive_c/Users/Docs/report.txt", "x").parent_path();
  const std::string docs_dir = docs.string();

  // Results above 32 mean success in the ShellExecute convention. The quoted path differs in
  // letter case from the file, yet the opener must get the name as it is on disk.
  EXPECT_GT(ShellExecute("open", "\"C:\\users\\docs\\REPORT.txt\"", "", "", SW_SHOW), 32);
  EXPECT_EQ(Opened(), docs_dir + "/report.txt\n");
  EXPECT_GT(ShellExecute("", docs_dir, "", "", SW_SHOW), 32);
  EXPECT_EQ(Opened(), docs_dir + "\n");
  // Selecting a file opens the folder that contains it, so the expected text has no file name.
  EXPECT_GT(ShellExecute("open", "explorer.exe", "/select,\"C:\\Users\\Docs\\report.txt\"", "", SW_SHOW), 32);
  EXPECT_EQ(Opened(), docs_dir + "\n");
  EXPECT_GT(ShellExecute("open", "C:\\Windows\\Explorer.EXE", "C:\\Users\\Docs", "", SW_SHOW), 32);
  EXPECT_EQ(Opened(), docs_dir + "\n");

  // An executable runs itself, with the parameters split by the Windows rules.
  auto program = dir_.WriteFile("tool.sh", "#!/bin/sh\nprintf '[%s]' \"$@\" > '" +
                                               record_.string() + "'\necho >> '" + record_.string() +
                                               "'\n");
  chmod(program.c_str(), 0755);
  // The backslash before the quote makes it a literal character, so x\"y arrives as x"y, while the
  // plain quotes only hold "two words" together.
  EXPECT_GT(ShellExecute("open", "\"" + program.string() + "\"", "-a \"two words\" x\\\"y", "", SW_HIDE), 32);
  // The script writes the arguments first and appends the newline in a second step, so the wait
  // for a final newline covers both writes.
  EXPECT_EQ(Opened(), "[-a][two words][x\"y]\n");

  // The small results are error codes: 2 is file not found and 31 is no association. The last case
  // gets 31 although its folder exists, because the verb is "print".
  EXPECT_EQ(ShellExecute("open", "C:\\missing.txt", "", "", SW_SHOW), 2);
  EXPECT_EQ(ShellExecute("open", "", "", "", SW_SHOW), 2);
  EXPECT_EQ(ShellExecute("open", "explorer.exe", "/select,C:\\nowhere\\x.txt", "", SW_SHOW), 2);
  EXPECT_EQ(ShellExecute("print", docs_dir, "", "", SW_SHOW), 31);
}

TEST_F(ShellExecuteTest, ExplorerFormsFoldersAndWebAddressesReachTheOpener) {
  const std::filesystem::path data = dir_.path() / "drive_c" / "Kalvo Data";
  // The folder name holds a comma and a space, which also separate explorer's switches. A parser
  // that cut the path at either would look for "logs" and fail.
  const std::string logs = dir_.WriteFile("drive_c/Kalvo Data/logs, old/a b.log", "x").parent_path().string();
  const std::string web = "https://feedback.example.invalid/k?a=1&b=2";
  // The expected text is the containing folder for /select, the folder itself for /e or a bare
  // path, and the unchanged address for the web forms.
  struct Case {
    std::string file;
    std::string parameters;
    std::string opened;
  } cases[] = {
      {"explorer.exe", "/select, C:\\Kalvo Data\\logs, old\\a b.log", logs},
      {"explorer.exe", "/select, \"C:\\Kalvo Data\\logs, old\\a b.log\"", logs},
      {"\"explorer.exe\"", "  /SELECT ,\"c:\\kalvo data\\LOGS, OLD\\A B.LOG\" ", logs},
      {"explorer.exe", "/select, " + logs + "/a b.log", logs},
      {"explorer.exe", "/e, C:\\Kalvo Data\\logs, old", logs},
      {"explorer.exe", "\\\\?\\C:\\Kalvo Data", data.string()},
      {"explorer.exe", web, web},
      {"\"" + web + "\"", "", web},
      {"HTTP://feedback.example.invalid/", "", "HTTP://feedback.example.invalid/"},
      {"C:\\Kalvo Data\\logs, old", "", logs},
  };
  for (const Case& c : cases) {
    EXPECT_GT(ShellExecute("open", c.file, c.parameters, "", SW_SHOW), 32) << c.file << " " << c.parameters;
    EXPECT_EQ(Opened(), c.opened + "\n") << c.file << " " << c.parameters;
  }
  // Nothing reaches the opener for a missing file, a share or a scheme other than the web's.
  for (auto [file, parameters] : std::initializer_list<std::pair<const char*, const char*>>{
           {"explorer.exe", "/select, C:\\Kalvo Data\\missing.log"},
           {"explorer.exe", "/select,"},
           {"explorer.exe", "\\\\server\\share"},
           {"file:///etc/passwd", ""},
           {"javascript:alert(1)", ""}})
    EXPECT_EQ(ShellExecute("open", file, parameters, "", SW_SHOW), 2) << file << " " << parameters;
  // Opened() removed the record after every successful case, so a file here would come from one of
  // the refused calls.
  EXPECT_FALSE(std::filesystem::exists(record_));
}

// The opener's exit status decides the result, so a started script is not yet a success. The
// document exists in all of these cases, which leaves the opener as the sole cause of failure.
TEST_F(ShellExecuteTest, AnOpenerThatCannotOpenIsAFailure) {
  const std::string logs = dir_.WriteFile("drive_c/logs/a.log", "x").parent_path().string();
  struct Case {
    const char* opener;
    intptr_t result;
  } cases[] = {
      {"#!/bin/sh\nexit 3\n", 31},  // no tool for the type
      {"#!/bin/sh\nexit 4\n", 31},  // the tool failed
      {"#!/bin/sh\nexit 2\n", 2},   // the opener found no such file
  };
  for (const Case& c : cases) {
    auto opener = dir_.WriteFile("failing_opener.sh", c.opener);
    chmod(opener.c_str(), 0755);
    SetDesktopOpener(opener.string());
    EXPECT_EQ(ShellExecute("open", "explorer.exe", "/select, C:\\logs\\a.log", "", SW_SHOW), c.result) << c.opener;
  }
  // An opener that cannot be started at all gives 31 as well, the same as one that finds no tool.
  SetDesktopOpener((dir_.path() / "no_such_opener").string());
  EXPECT_EQ(ShellExecute("open", "https://example.invalid/", "", "", SW_SHOW), 31);
}

TEST(DeElevatedLaunchTest, WithoutADesktopUserNothingStarts) {
  std::ifstream in("/proc/self/loginuid");
  long long login = -1;
  // 4294967295 is the kernel's value for an unset login uid, that is -1 as 32 bits. Any other
  // value above 0 names a real login user, who could be picked as the target and defeat this test.
  if (in >> login && login > 0 && login != 4294967295LL) GTEST_SKIP() << "this session has a login user";
  SetDesktopUserSetting(std::nullopt);
  DWORD error = 0;
  EXPECT_FALSE(LaunchDeElevated({{WIN_TEST_HELPER, "whoami"}, "", true}, &error).IsValid());
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
  SetDesktopUserSetting(0);  // root is never the target
  EXPECT_FALSE(LaunchDeElevated({{WIN_TEST_HELPER, "whoami"}, "", true}, &error).IsValid());
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
  SetDesktopUserSetting(std::nullopt);
}

TEST(DeElevatedLaunchTest, TheUserPkexecWasAskedByComesFirstWhenItIsAUser) {
  std::ifstream in("/proc/self/loginuid");
  long long login = -1;
  if (in >> login && login > 0 && login != 4294967295LL) GTEST_SKIP() << "this session has a login user";
  SetDesktopUserSetting(std::nullopt);
  // nobody is a user here; root, no number and no user fall back to the
  // session, which has none.
  const std::pair<const char*, std::optional<uid_t>> cases[] = {
      {"65534", 65534}, {"0", std::nullopt}, {"abc", std::nullopt}, {"65534x", std::nullopt},
      {"", std::nullopt}, {"4294967295", std::nullopt}, {"4000000000", std::nullopt}};
  for (const auto& [text, user] : cases) {
    setenv("PKEXEC_UID", text, 1);
    EXPECT_EQ(DesktopUser(), user) << text;
  }
  unsetenv("PKEXEC_UID");
}

TEST(DeElevatedLaunchTest, ChildRunsAsTheDesktopUser) {
  // Only root may switch a child to another uid.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  SetDesktopUserSetting(65534);
  std::optional<uid_t> target = DesktopUser();
  ASSERT_TRUE(target);
  zc::testing::ScopedTempDir dir;
  // The child starts in this directory as another user, who needs search permission to enter it.
  chmod(dir.path().c_str(), 0755);
  DWORD error = 1;
  Process p = LaunchDeElevated({{WIN_TEST_HELPER, "whoami"}, dir.path().string(), true}, &error);
  ASSERT_TRUE(p.IsValid()) << error;
  std::istringstream out(p.ReadOutput());
  EXPECT_EQ(p.Wait(), 0);
  unsigned uid = 0, euid = 0, gid = 0, egid = 0, group = 0;
  // The helper prints uid, euid, gid and egid first, and the supplementary groups after them. The
  // loop below reads on to the end, since a kept group 0 would leave the child with root's file
  // access.
  out >> uid >> euid >> gid >> egid;
  EXPECT_EQ(uid, *target);
  EXPECT_EQ(euid, *target);
  EXPECT_NE(gid, 0u);
  EXPECT_EQ(egid, gid);
  while (out >> group) EXPECT_NE(group, 0u) << "root's groups were kept";
  SetDesktopUserSetting(std::nullopt);
}

// A stand-in elevator named like the real one, with the given script body.
class ElevatedLaunchTest : public ::testing::Test {
 protected:
  // Done here and not in the tests, because TearDown also runs after a failed ASSERT.
  void TearDown() override { SetElevatorProgram("pkexec"); }
  std::filesystem::path UseElevator(const std::string& body) {
    auto path = dir_.WriteFile("pkexec", "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    SetElevatorProgram(path.string());
    return path;
  }
  zc::testing::ScopedTempDir dir_;
};

TEST_F(ElevatedLaunchTest, ElevatorRunsTheSameArgumentVector) {
  auto record = dir_.path() / "argv.txt";
  // The script records its arguments and then replaces itself with the requested program through
  // exec, so the captured output is the helper's own.
  UseElevator("printf '[%s]' \"$@\" > '" + record.string() + "'\nexec \"$@\"\n");
  DWORD error = 1;
  Process p = LaunchElevated(
      {{WIN_TEST_HELPER, "whoami", "two words", "$(touch x); *", "a\"b"}, "", true}, &error);
  ASSERT_TRUE(p.IsValid()) << error;
  EXPECT_EQ(error, ERROR_SUCCESS);
  // The program itself ran (it may have ended before the hand-over was seen).
  std::istringstream out(p.ReadOutput());
  unsigned uid = 1;
  EXPECT_TRUE(out >> uid);
  EXPECT_EQ(uid, getuid());
  // The shell syntax must arrive as one untouched argument, which shows that the command line was
  // never joined and parsed again.
  EXPECT_EQ(zc::testing::ReadFileToString(record),
            std::string("[") + WIN_TEST_HELPER + "][whoami][two words][$(touch x); *][a\"b]");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));
}

TEST_F(ElevatedLaunchTest, RefusedOrImpossibleStartsFailWithTheReason) {
  struct Case {
    const char* body;  // nullptr: no elevator at all
    DWORD error;
    const char* logged;
  } cases[] = {
      {"exit 126\n", ERROR_CANCELLED, "elevated start refused or dismissed"},
      {"exit 127\n", ERROR_ACCESS_DENIED, "not authorized or no authentication agent"},
      {nullptr, ERROR_FILE_NOT_FOUND, "could not be started (error 2)"},
  };
  for (const Case& c : cases) {
    if (c.body) UseElevator(c.body);
    else SetElevatorProgram((dir_.path() / "missing" / "pkexec").string());
    // A fresh capture for each case, set up before the launch, keeps an earlier case's message
    // from satisfying the check.
    zc::testing::ScopedLogCapture logs;
    DWORD error = 0;
    Process p = LaunchElevated({{WIN_TEST_HELPER, "whoami"}, "", false}, &error);
    EXPECT_FALSE(p.IsValid()) << c.logged;
    EXPECT_EQ(error, c.error) << c.logged;
    EXPECT_TRUE(logs.Contains(c.logged)) << c.logged;
  }
}

TEST(NamedMutexTest, SecondHolderSeesAlreadyExists) {
  zc::testing::ScopedTempDir dir;
  SetRuntimeDirectoryForTesting(dir.path());
  const std::string name = "Local\\ZelCuravelSingleton_standalone_{D273A73D-6A7E-441C-8618-DA2478B75218}";
  DWORD error = 1;
  NamedMutex first = CreateNamedMutex(name, &error);
  EXPECT_TRUE(first.IsValid());
  EXPECT_TRUE(first.Owned());
  EXPECT_EQ(error, 0u);
  // A second handle is valid but not owned, even within the same process. Callers therefore have
  // to look at Owned() or the error, not at IsValid() alone.
  NamedMutex second = CreateNamedMutex(name, &error);
  EXPECT_TRUE(second.IsValid());
  EXPECT_FALSE(second.Owned());
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  // The slashes are escaped as %2F, so the name stays a single file inside the mutex folder and
  // "../" cannot lead out of it. The "Local\" prefix is not part of the file name.
  NamedMutex other = CreateNamedMutex("Local\\another/../name", &error);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "mutex" / "another%2F..%2Fname.lock"));
  first.Close();
  // Succeeds although the second handle is still open, because that one never held the lock.
  NamedMutex third = CreateNamedMutex(name, &error);
  EXPECT_EQ(error, 0u);
  third.Close();

  // Another process holds it; the kernel lets go when that process ends.
  Process holder = LaunchProcess({{WIN_TEST_HELPER, "mutex", dir.path().string(), name}, "", true});
  char line[16] = {};
  // Blocks until the helper has reported its result, so the attempt below cannot come before the
  // helper's. One byte is left over to keep the text terminated.
  ASSERT_GT(read(holder.StdoutFd(), line, sizeof(line) - 1), 0);
  EXPECT_STREQ(line, "0\n");
  NamedMutex blocked = CreateNamedMutex(name, &error);
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  holder.Terminate();
  // The lock goes away only when the process has ended, so the next attempt has to wait for that.
  holder.Wait();
  NamedMutex after = CreateNamedMutex(name, &error);
  EXPECT_EQ(error, 0u);
  SetRuntimeDirectoryForTesting(std::nullopt);
}

TEST(NamedMutexTest, OnlyTheHolderRemovesTheLockFile) {
  zc::testing::ScopedTempDir dir;
  SetRuntimeDirectoryForTesting(dir.path());
  const auto file = dir.path() / "mutex" / "watch_7.lock";
  DWORD error = 1;
  NamedMutex holder = CreateNamedMutex("watch_7", &error);
  ASSERT_TRUE(holder.Owned());
  NamedMutex other = CreateNamedMutex("watch_7", &error);
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  // Must not delete the file. The holder's lock would then sit on an unlinked file, and a newcomer
  // could create and lock a fresh one, giving two owners.
  other.CloseAndRemove();
  EXPECT_TRUE(std::filesystem::exists(file));
  holder.CloseAndRemove();
  EXPECT_FALSE(std::filesystem::exists(file));
  NamedMutex next = CreateNamedMutex("watch_7", &error);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(next.Owned());
  EXPECT_TRUE(std::filesystem::exists(file));
  SetRuntimeDirectoryForTesting(std::nullopt);
}

// A folder made by someone else, or open to others, may already hold their
// sockets and lock files: refused, never taken over.
TEST(RuntimeDirectoryTest, PrivateToTheUser) {
  zc::testing::ScopedTempDir dir;
  namespace fs = std::filesystem;
  // Each entry prepares a path in one state and says whether MakePrivateDirectory accepts it.
  // Missing owner bits are repaired, while any access for group or others is refused, as are
  // links, plain files and foreign owners.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool accepted;
  } cases[] = {
      {"missing", [](const fs::path&) {}, true},
      {"private", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 0700); }, true},
      {"owner bits missing", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 0500); }, true},
      {"open to all", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 0777); }, false},
      {"readable by the group", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 0740); }, false},
      {"sticky like /tmp", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 01777); }, false},
      {"a link", [&](const fs::path& p) { fs::create_directory_symlink(dir.path(), p); }, false},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
      {"another user's", [](const fs::path& p) {
         // The mode is a correct 0700, so the owner is the only thing left to refuse.
         fs::create_directory(p);
         chmod(p.c_str(), 0700);
         (void)!chown(p.c_str(), 65534, 65534);
       }, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a folder to another user needs root, so the case is skipped otherwise.
    if (std::string_view(c.name) == "another user's" && geteuid() != 0) continue;
    fs::path p = dir.path() / std::to_string(i++);
    c.make(p);
    DWORD error = 0;
    EXPECT_EQ(MakePrivateDirectory(p, &error), c.accepted);
    struct stat st {};
    if (c.accepted) {
      // lstat does not follow a link, so the mode belongs to the entry itself. The mask 07777 also
      // covers the sticky and set-id bits.
      ASSERT_EQ(lstat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    }
  }

  // $XDG_RUNTIME_DIR comes first, under the same rule.
  const char* old = getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may no longer be valid after setenv.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  fs::path xdg = dir.path() / "xdg";
  fs::create_directory(xdg);
  setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  EXPECT_EQ(RuntimeDirectory(), xdg / "zel_curavel");
  // Widening the existing folder to 0755 must produce an error, not a silent move to some other
  // location.
  chmod((xdg / "zel_curavel").c_str(), 0755);
  DWORD error = 0;
  EXPECT_EQ(RuntimeDirectory(&error), std::nullopt);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  if (saved) setenv("XDG_RUNTIME_DIR", saved->c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");

  auto real = RuntimeDirectory();
  ASSERT_TRUE(real);
  struct stat st {};
  ASSERT_EQ(stat(real->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

}  // namespace
}  // namespace win
