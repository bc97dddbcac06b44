/*
 * Tests the parsing functions directly and the built program as a child process, judged by its
 * exit status, output and effects. Programs that runnel starts are copies of a recorder, which
 * leaves its arguments and working directory as a record in its own folder; tests wait for records
 * because the started program may still be running when runnel has ended. The watchdog tests place
 * runnel beside an xperf that logs its calls and let it watch real processes.
 */
#include "runnel/runnel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <filesystem>

#include <gtest/gtest.h>

#include "runnel/test/test_support.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "win/command_line.h"
#include "win/runtime_dir.h"
#include "win/utf.h"
#include "xperf/test_support.h"

namespace runnel {
namespace {

namespace fs = std::filesystem;
using zc::testing::RunCommand;
using testing::WaitForRecords;

// Built by count, because a string made from the literal "\0" would be empty. It is the whole
// output for an empty answer.
const std::string kNul(1, '\0');

// The text is one element of argv and passes through no shell, so its quotes and backslashes reach
// runnel's own splitting untouched.
zc::testing::CommandResult RunRunnel(const std::string& text, const zc::testing::CommandOptions& options = {}) {
  return RunCommand({testing::RunnelProgram().string(), text}, options);
}

ArgumentMap Parse(const char16_t* text) { return ParseCommandLine(win::SplitCommandLine(text)); }

TEST(RunnelParseTest, ItemsToMap) {
  struct Case {
    const char16_t* text;
    ArgumentMap map;
  };
  // An empty key and an empty value are both allowed. A backslash before a quote makes the quote
  // literal, while two before it give one backslash and let the quote close the value, as in the
  // last row.
  const Case cases[] = {
      {u"", {}},
      {u"foo bar", {}},
      {u"a=b=c", {{u"a", u"b=c"}}},
      {u"=x k=", {{u"", u"x"}, {u"k", u""}}},
      {u"method=CleanupRunningResource pid=12 pid=34", {{u"method", u"CleanupRunningResource"}, {u"pid", u"12"}}},
      // A quoted value ending in a backslash runs on into the next item.
      {u"method=StartProcess work_dir=\"C:\\dir\\\" args=\"a\"",
       {{u"method", u"StartProcess"}, {u"work_dir", u"C:\\dir\" args=a"}}},
      {u"method=StartProcess args=\"a \\\"b\\\" c\" file=\"x\\\\\"",
       {{u"method", u"StartProcess"}, {u"args", u"a \"b\" c"}, {u"file", u"x\\"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.map) << win::Utf16ToUtf8(c.text);
}

TEST(RunnelParseTest, DecimalsReadAsTheStandardConversion) {
  // Reading stops at the first character that is no digit, so "  -3x" is -3, and a number too
  // large stays at INT_MAX instead of wrapping.
  const std::pair<const char16_t*, int> cases[] = {
      {u"12", 12}, {u"  -3x", -3}, {u"+7", 7}, {u"abc", 0}, {u"", 0}, {u"\t42 1", 42}, {u"99999999999", INT_MAX}};
  for (const auto& [text, value] : cases) EXPECT_EQ(ReadDecimal(text), value) << win::Utf16ToUtf8(text);
  // The largest id must print unsigned, not as -1.
  EXPECT_EQ(WatchdogMutexName(4294967295u), "ZelCuravelRunnel8DC05A500F9B_4294967295");
}

TEST(RunnelProgramTest, CommandTextsToOutputAndStatus) {
  struct Case {
    std::string text;
    int status;
    std::string out;
  };
  // 87 is the low byte (0x57) of kExitInvalidArg and needs a text without any "=". Even "=x"
  // counts as an item, and method names match by case, so "startprocess" runs nothing and still
  // ends with 0.
  const Case cases[] = {
      {"", 87, ""},
      {"foo bar", 87, ""},
      {"method=startprocess", 0, kNul},
      {"method=Unknown x=1", 0, kNul},
      {"a=b=c", 0, kNul},
      {"=x", 0, kNul},
      // The first pid wins: 0 ends at once, the second would wait for init.
      {"method=CleanupRunningResource pid=0 pid=1", 0, kNul},
      {"method=CleanupRunningResource pid=abc", 0, kNul},
      {"method=CleanupRunningResource", 0, kNul},
  };
  for (const Case& c : cases) {
    zc::testing::CommandResult r = RunRunnel(c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.out, c.out) << c.text;
    EXPECT_EQ(r.err, "") << c.text;
  }
}

TEST(RunnelProgramTest, ClosedStandardOutputGives16AndTheMethodStillRuns) {
  zc::testing::ScopedTempDir dir;
  fs::path recorder = testing::CopyProgram(testing::RecorderProgram(), dir.path());
  zc::testing::CommandOptions options;
  options.close_stdout = true;
  zc::testing::CommandResult r =
      RunRunnel("method=StartProcess shell=0 file=\"" + recorder.string() + "\"", options);
  // 16 is the low byte (0x10) of kExitWriteFailed. The method runs before the write, so the
  // program has been started all the same.
  EXPECT_EQ(r.status, 16);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(WaitForRecords(dir.path()).size(), 1u);
}

TEST(RunnelProgramTest, LauncherModeGivesArgsAsOneArgumentInTheWorkDir) {
  zc::testing::ScopedTempDir dir;
  fs::path recorder = testing::CopyProgram(testing::RecorderProgram(), dir.path(), "rec with blank");
  fs::create_directories(dir.path() / "work");
  const std::string base = "method=StartProcess shell=0 show=0 operation=open file=\"" + recorder.string() +
                           "\" work_dir=\"" + (dir.path() / "work").string() + "\"";
  // Quotes and blanks inside args don't split it: the program gets one argument, --x "y" z.
  zc::testing::CommandResult r = RunRunnel(base + " args=\"--x \\\"y\\\" z\"");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNul);
  EXPECT_EQ(r.err, "");
  std::vector<testing::Record> records = WaitForRecords(dir.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{recorder.string(), "--x \"y\" z"}));
  EXPECT_EQ(records[0].cwd, (dir.path() / "work").string());
  // No args item: no argument.
  EXPECT_EQ(RunRunnel(base).status, 0);
  // Records pile up in the folder, so the second run is awaited as a count of two.
  records = WaitForRecords(dir.path(), 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].argv, (std::vector<std::string>{recorder.string()}));
}

TEST(RunnelProgramTest, ShellModeOpensDocumentsWithTheOpenerAndRunsPrograms) {
  zc::testing::ScopedTempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  // Under this name and first in PATH, the recorder is taken for the desktop's opener and notes
  // what it is asked to open.
  testing::CopyProgram(testing::RecorderProgram(), bin, "xdg-open");
  fs::path doc = dir.WriteFile("a doc.txt", "text");
  zc::testing::CommandOptions options;
  options.env = {"PATH=" + bin.string() + ":/usr/bin:/bin"};
  zc::testing::CommandResult r = RunRunnel("method=StartProcess shell=1 show=1 operation=open args=\"\" file=\"" +
                                       doc.string() + "\" work_dir=\"" + dir.path().string() + "\"",
                                   options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNul);
  EXPECT_EQ(r.err, "");
  std::vector<testing::Record> records = WaitForRecords(bin);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{"xdg-open", doc.string()}));
  EXPECT_EQ(records[0].cwd, dir.path().string());

  // A program: the parameters are split by the Windows rules.
  fs::path recorder = testing::CopyProgram(testing::RecorderProgram(), dir.path());
  // In shell mode args is split, so "y z" arrives as a second argument; with shell=0 the same text
  // would stay one.
  r = RunRunnel("method=StartProcess shell=1 show=0 operation= args=\"x \\\"y z\\\"\" file=\"" +
                recorder.string() + "\"");
  EXPECT_EQ(r.status, 0);
  records = WaitForRecords(dir.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{recorder.string(), "x", "y z"}));
}

TEST(RunnelProgramTest, AFaultEndsQuietlyWith139) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(err[1], 2);
    InstallProcessHandlers();
    raise(SIGSEGV);
    _exit(1);
  }
  // The parent's write end must be closed, or the read below would never see the end of the pipe.
  close(err[1]);
  char buf[64];
  // 0 bytes is the end of the pipe: the child died without writing anything to its standard error.
  EXPECT_EQ(read(err[0], buf, sizeof(buf)), 0);
  close(err[0]);
  EXPECT_EQ(zc::testing::WaitChild(pid), 139);
}

// Waits until one of the two children ends; its index.
int FirstToEnd(pid_t a, pid_t b) {
  // Waiting on pidfds reaps neither child, so the caller can still collect both exit statuses.
  int fa = static_cast<int>(syscall(SYS_pidfd_open, a, 0));
  int fb = static_cast<int>(syscall(SYS_pidfd_open, b, 0));
  pollfd fds[2] = {{fa, POLLIN, 0}, {fb, POLLIN, 0}};
  int which = -1;
  // After a minute without an end the answer is -1, which the caller treats as a failure.
  if (poll(fds, 2, 60000) > 0) which = (fds[0].revents & POLLIN) ? 0 : 1;
  close(fa);
  close(fb);
  return which;
}

// runnel is copied into the folder of the recording xperf because it uses the xperf beside it.
// other.etl belongs to no session and must outlive the cleanup; the blank in "trace dir" makes the
// quoting in Command necessary.
class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest() {
    runnel_ = testing::CopyProgram(testing::RunnelProgram(), standin_.dir());
    trace_ = standin_.dir() / "trace dir";
    fs::create_directories(trace_);
    for (const char* name : {"kernel.etl", "user.etl", "other.etl"}) std::ofstream(trace_ / name) << "x";
  }
  std::vector<std::string> Command(pid_t pid) const {
    return {runnel_.string(), "method=CleanupRunningResource pid=" + std::to_string(pid) + " trace_dir=\"" +
                                  trace_.string() + "\""};
  }
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    for (const auto& invocation : standin_.Invocations()) runs.push_back(invocation.args);
    return runs;
  }

  xperf::testing::StandinForTest standin_;
  fs::path runnel_;
  fs::path trace_;
};

TEST_F(WatchdogTest, OneOfTwoWatchdogsStopsBothSessionsOnceTheProcessIsKilled) {
  pid_t sleeper = testing::Spawn({"sleep", "1000"});
  ASSERT_GT(sleeper, 0);
  pid_t first = testing::Spawn(Command(sleeper));
  pid_t second = testing::Spawn(Command(sleeper));
  // Either watchdog may win the mutex, so the test finds the loser by its early end instead of
  // assuming an order.
  int quick = FirstToEnd(first, second);
  ASSERT_GE(quick, 0);
  EXPECT_EQ(zc::testing::WaitChild(quick == 0 ? first : second), 0);
  // Checked while the sleeper still lives: the loser has ended and the winner is only waiting, so
  // no stop call may have been made.
  EXPECT_TRUE(Runs().empty()) << "the second watchdog stops nothing";
  EXPECT_TRUE(fs::exists(trace_ / "kernel.etl"));
  kill(sleeper, SIGKILL);
  EXPECT_EQ(zc::testing::WaitChild(sleeper), 128 + SIGKILL);
  // The survivor's pipe reader is /dev/null, so its write succeeds.
  EXPECT_EQ(zc::testing::WaitChild(quick == 0 ? second : first), 0);
  // The user session is stopped first, then the kernel session, whose call has no name.
  EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{{"-stop", "usersession"}, {"-stop"}}));
  EXPECT_FALSE(fs::exists(trace_ / "kernel.etl"));
  EXPECT_FALSE(fs::exists(trace_ / "user.etl"));
  EXPECT_TRUE(fs::exists(trace_ / "other.etl"));
  // The watchdog's lock file goes with it.
  EXPECT_FALSE(fs::exists(win::RuntimeDirectoryPath() / "mutex" / (WatchdogMutexName(sleeper) + ".lock")));
}

TEST_F(WatchdogTest, APidOfNoProcessStopsNothing) {
  pid_t gone = testing::Spawn({"true"});
  ASSERT_GT(gone, 0);
  // The child must be reaped first; as a zombie its id would still name a process. Afterwards it
  // can't be watched, so no trace is touched.
  ASSERT_EQ(zc::testing::WaitChild(gone), 0);
  zc::testing::CommandResult r = RunCommand(Command(gone));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNul);
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(fs::exists(trace_ / "kernel.etl"));
  // The mutex was taken before the failed watch, and its lock file is removed on this path too.
  EXPECT_FALSE(fs::exists(win::RuntimeDirectoryPath() / "mutex" / (WatchdogMutexName(gone) + ".lock")));
}

}  // namespace
}  // namespace runnel
