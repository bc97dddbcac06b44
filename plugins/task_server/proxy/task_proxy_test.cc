/*
 * Runs the proxy against real child processes in a temporary folder. A recorder program stands in
 * for the started program, the opener or runnel itself, and writes the argv, working directory and
 * uid it was given to a log that WaitForRecords reads back. Requests mostly go through
 * DispatchAction, so parsing and answering are covered together with the start. The elevation,
 * desktop user and opener are process-wide settings, which the fixture sets up and resets around
 * each test. Tests that must start something as another user are skipped without root.
 */
#include "plugins/task_server/proxy/task_proxy.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "plugins/task_server/public/runnel_command.h"
#include "runnel/test/test_support.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "win/process.h"

namespace zel::plugin::task_proxy {
namespace {

namespace fs = std::filesystem;
using runnel::testing::WaitForRecords;

// Differs from root's uid, so the uid in a record shows whether the start really changed users.
constexpr uid_t kDesktopUser = 65534;

// A folder the desktop user can read and run from, with a recorder log it
// may write.
class TaskProxyTest : public ::testing::Test {
 protected:
  // The recorder may run as the desktop user, who cannot create files in this folder. The log is
  // therefore created beforehand and made writable for everyone, and the work folder is opened
  // fully.
  TaskProxyTest() {
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(dir_.path() / "recorder.log");
    fs::permissions(dir_.path() / "recorder.log", fs::perms::all & ~(fs::perms::owner_exec |
                                                                     fs::perms::group_exec |
                                                                     fs::perms::others_exec));
    fs::create_directories(work());
    fs::permissions(work(), fs::perms::all);
    recorder_ = runnel::testing::CopyProgram(runnel::testing::RecorderProgram(), dir_.path(), "recorder");
    win::SetDesktopUserSetting(kDesktopUser);
  }
  // These settings outlive the fixture object, so without the reset the next test in this process
  // would inherit them.
  ~TaskProxyTest() override {
    win::SetElevatedForTesting(std::nullopt);
    win::SetDesktopUserSetting(std::nullopt);
    win::SetDesktopOpener("xdg-open");
  }

  // The proxy with runnel in the test folder; fake_runnel puts the recorder
  // in runnel's place, so its argv shows the command text.
  std::unique_ptr<TaskProxy> MakeProxy(bool elevated, bool fake_runnel) {
    // Comes before Init, which reads the elevation once and keeps it.
    win::SetElevatedForTesting(elevated);
    if (fake_runnel) runnel::testing::CopyProgram(runnel::testing::RecorderProgram(), dir_.path(), "runnel");
    else runnel::testing::CopyProgram(runnel::testing::RunnelProgram(), dir_.path());
    auto proxy = std::make_unique<TaskProxy>(dir_.path().string());
    EXPECT_TRUE(proxy->Init());
    return proxy;
  }
  static std::pair<bool, std::string> Start(TaskProxy* proxy, const StartProcessParam& param) {
    return Dispatch(proxy, "action.start_process", StartProcessParamToJson(param));
  }
  static std::pair<bool, std::string> Dispatch(TaskProxy* proxy, const std::string& action,
                                               const std::string& payload) {
    // The text "unanswered" stays if no reply came before DispatchAction returned. The callback
    // writes to this local, so a later reply would be too late to count.
    std::pair<bool, std::string> answer{false, "unanswered"};
    proxy->DispatchAction(action, payload, [&](bool ok, std::string text) { answer = {ok, text}; });
    return answer;
  }
  fs::path work() const { return dir_.path() / "work"; }
  static bool Root() { return geteuid() == 0; }

  zc::testing::ScopedTempDir dir_;
  fs::path recorder_;
};

TEST_F(TaskProxyTest, PayloadThatIsNoStartRequestIsRefused) {
  auto proxy = MakeProxy(false, true);
  // In turn: nothing, no JSON, JSON that is no object, and an object with a field of the wrong
  // type.
  for (const char* payload : {"", "not json", "[1]", "{\"is_shell\":\"yes\"}"}) {
    zc::testing::ScopedLogCapture log;
    EXPECT_EQ(Dispatch(proxy.get(), "action.start_process", payload), (std::pair<bool, std::string>{false, ""}))
        << payload;
    EXPECT_TRUE(log.Contains("parse start process failed")) << payload;
  }
}

TEST_F(TaskProxyTest, DirectStartGivesArgsAsOneArgumentAndAnswersItsResult) {
  auto proxy = MakeProxy(false, true);
  // The fields are is_shell, is_show, args, operation, file_path and work_path, in that order. The
  // quotes and spaces in args must arrive untouched in a single argument.
  EXPECT_EQ(Start(proxy.get(), {false, false, "a \"b\" c", "", recorder_.string(), work().string()}),
            (std::pair<bool, std::string>{true, ""}));
  std::vector<runnel::testing::Record> records = WaitForRecords(dir_.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{recorder_.string(), "a \"b\" c"}));
  EXPECT_EQ(records[0].cwd, work().string());
  // A program that does not exist makes the launch itself fail, and that result reaches the
  // caller.
  EXPECT_EQ(Start(proxy.get(), {false, false, "", "", (dir_.path() / "missing").string(), ""}),
            (std::pair<bool, std::string>{false, ""}));
}

TEST_F(TaskProxyTest, ShellStartOpensTheDocumentWithTheOpener) {
  auto proxy = MakeProxy(false, true);
  // With the recorder as opener, its argv shows what the opener was asked to open. The path has a
  // space and must still arrive as one argument, without the quotes StartProcessInProcess puts
  // around it.
  win::SetDesktopOpener(recorder_.string());
  fs::path doc = dir_.WriteFile("a doc.txt", "x");
  EXPECT_EQ(Start(proxy.get(), {true, true, "", "open", doc.string(), work().string()}),
            (std::pair<bool, std::string>{true, ""}));
  std::vector<runnel::testing::Record> records = WaitForRecords(dir_.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{recorder_.string(), doc.string()}));
  EXPECT_EQ(records[0].cwd, work().string());
  // The document exists and the opener works, so it is the operation "print" that fails here.
  EXPECT_FALSE(Start(proxy.get(), {true, true, "", "print", doc.string(), ""}).first);
}

TEST_F(TaskProxyTest, ElevatedStartHandsRunnelTheCommandAsTheDesktopUser) {
  if (!Root()) GTEST_SKIP() << "starting as another user needs root";
  auto proxy = MakeProxy(true, true);
  // Both texts are hard to quote. In args, the backslash before the quote is doubled and the quote
  // gets its own, so x\" y becomes x\\\" y. The file path ends in a backslash, which is doubled so
  // that it does not escape the closing quote.
  StartProcessParam param{true, false, "x\\\" y", "open", "C:\\a b\\", ""};
  EXPECT_EQ(Start(proxy.get(), param), (std::pair<bool, std::string>{true, ""}));
  std::vector<runnel::testing::Record> records = WaitForRecords(dir_.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv,
            (std::vector<std::string>{(dir_.path() / "runnel").string(),
                                      "method=StartProcess shell=1 show=0 operation=open args=\"x\\\\\\\" y\" "
                                      "file=\"C:\\a b\\\\\" work_dir=\"\""}));
  EXPECT_EQ(records[0].uid, kDesktopUser);
  // runnel itself runs in its own folder; the caller's work path travels only in the command text,
  // here as an empty work_dir.
  EXPECT_EQ(records[0].cwd, dir_.path().string());
}

TEST_F(TaskProxyTest, ElevatedStartWithoutDesktopUserStartsNothing) {
  auto proxy = MakeProxy(true, true);
  // Takes back the desktop user set by the fixture. A login user of the session can still be found
  // after that, hence the skip.
  win::SetDesktopUserSetting(std::nullopt);
  if (win::DesktopUser()) GTEST_SKIP() << "this session has a login user";
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(Start(proxy.get(), {false, false, "", "", recorder_.string(), ""}),
            (std::pair<bool, std::string>{false, ""}));
  // The same code is logged twice: by CreateProcessWithExplorerToken, where the launch fails, and
  // by CreateProcessServerProcess, which called it.
  EXPECT_TRUE(log.Contains("Get Explorer PID Error:1400"));
  EXPECT_TRUE(log.Contains("CreateProcessWithExplorerToken :1400"));
  EXPECT_TRUE(log.Contains("limited:1"));
  // The log was created empty, so it is still empty only if no recorder wrote to it.
  EXPECT_EQ(zc::testing::ReadFileToString(dir_.path() / "recorder.log"), "");
}

TEST_F(TaskProxyTest, LimitedStartThroughRunnelRunsTheProgramAsTheDesktopUser) {
  if (!Root()) GTEST_SKIP() << "starting as another user needs root";
  // The real runnel this time, so the recorder's record comes from the program that runnel
  // started.
  auto proxy = MakeProxy(true, false);
  EXPECT_EQ(Start(proxy.get(), {false, false, "one arg", "", recorder_.string(), work().string()}),
            (std::pair<bool, std::string>{true, ""}));
  std::vector<runnel::testing::Record> records = WaitForRecords(dir_.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{recorder_.string(), "one arg"}));
  EXPECT_EQ(records[0].cwd, work().string());
  EXPECT_EQ(records[0].uid, kDesktopUser);

  // Shell start of a program: its parameters split by the Windows rules.
  EXPECT_TRUE(Start(proxy.get(), {true, false, "p \"q r\"", "open", recorder_.string(), ""}).first);
  // The log keeps the first start's record, so the second start is waited for as record two.
  records = WaitForRecords(dir_.path(), 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].argv, (std::vector<std::string>{recorder_.string(), "p", "q r"}));
  EXPECT_EQ(records[1].uid, kDesktopUser);
}

TEST_F(TaskProxyTest, RunDaemonStartsTheWatchdogWithTheToolsOwnRights) {
  auto proxy = MakeProxy(false, true);
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(Dispatch(proxy.get(), "action.run_daemon", "/tmp/trace \"dir\\"),
            (std::pair<bool, std::string>{true, ""}));
  std::vector<runnel::testing::Record> records = WaitForRecords(dir_.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv[1], "method=CleanupRunningResource pid=" + std::to_string(getpid()) +
                                    " trace_dir=\"/tmp/trace \\\"dir\\\\\"");
  // The watchdog is started without the limited flag, so it keeps this process's uid instead of
  // taking the desktop user's.
  EXPECT_EQ(records[0].uid, geteuid());
}

TEST_F(TaskProxyTest, CommandLineOverTheLimitIsRefusedNotCut) {
  auto proxy = MakeProxy(false, true);
  const std::string runnel = proxy->GetRunnelPath();
  // "\"<runnel>\" " + the items: the trace folder fills the rest.
  const size_t fixed = runnel.size() + 3 + BuildCleanupArgs(static_cast<uint32_t>(getpid()), u"").size();
  // Brings the line to exactly the limit, which is still accepted. One more character makes it
  // 2047, the length in the log message below.
  const std::string fits(kMaxRunnelCommandLine - fixed, 'd');
  // Called directly, RunDaemon works on this thread, so its log lines are there when it returns.
  TaskProxy::RunDaemon(dir_.path().string(), fits);
  EXPECT_EQ(WaitForRecords(dir_.path()).size(), 1u);

  zc::testing::ScopedLogCapture log;
  TaskProxy::RunDaemon(dir_.path().string(), fits + "d");
  EXPECT_TRUE(log.Contains("runnel command line too long:2047"));
  EXPECT_TRUE(log.Contains("RunDaemon:0"));
  // Starts as true so that the check below proves the call cleared it.
  bool created = true;
  // The length is checked before the choice between a limited and a plain start, so no desktop
  // user is needed here.
  proxy->CreateProcessServerProcess(runnel, dir_.path().string(), std::u16string(3000, u'x'), "StartProcess",
                                    &created, true);
  EXPECT_FALSE(created);
  // The one record is from the start that fitted; neither refused start added another.
  EXPECT_EQ(WaitForRecords(dir_.path(), 1).size(), 1u);
}

TEST_F(TaskProxyTest, EmptyRunnelPathStartsNothing) {
  auto proxy = MakeProxy(false, true);
  zc::testing::ScopedLogCapture log;
  // Preset to true for the same reason as above: a refused start has to clear it.
  bool created = true;
  proxy->CreateProcessServerProcess("", "", u"method=StartProcess", "StartProcess", &created, false);
  EXPECT_FALSE(created);
  EXPECT_TRUE(log.Contains("runnel.exe Not Exists."));
}

// Elevated, runnel opens as the desktop user; what that user's opener could
// not open, or could not read, is a failed start.
TEST_F(TaskProxyTest, ElevatedShellOpenAnswersWhatTheDesktopUsersOpenerMade) {
  if (!Root()) GTEST_SKIP() << "starting as another user needs root";
  auto proxy = MakeProxy(true, false);
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  // The desktop user has to enter this folder and run the script in it.
  fs::permissions(bin, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  // The test's folder comes first, so its xdg-open is found before an installed one.
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  const fs::path readable = dir_.WriteFile("readable.txt", "x");
  fs::permissions(readable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const fs::path private_file = dir_.WriteFile("private.txt", "x");
  // Only the owner may read this file, so the desktop user cannot, even though root can.
  fs::permissions(private_file, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    int opener_exit;
    fs::path target;
    bool ok;
    const char* log;
  };
  // runnel itself starts in each case; the result comes from its answer. Opener exit codes 4 and 2
  // are reported as 31 and 2. In the last case the opener would exit with 0, but the file is
  // unreadable for the desktop user and the answer is 5.
  const Case cases[] = {
      {0, readable, true, "StratProcess:0, elevated:1"},
      {4, readable, false, "StratProcess:31, elevated:1"},
      {2, readable, false, "StratProcess:2, elevated:1"},
      {0, private_file, false, "StratProcess:5, elevated:1"},
  };
  for (const Case& c : cases) {
    {
      // The inner block closes the file, so the script is completely written before it is made
      // executable and run.
      std::ofstream opener(bin / "xdg-open");
      opener << "#!/bin/sh\nexit " << c.opener_exit << "\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    zc::testing::ScopedLogCapture log;
    EXPECT_EQ(Start(proxy.get(), {true, true, "", "open", c.target.string(), ""}).first, c.ok) << c.target;
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
  }
  // The fixture does not reset PATH, so the test puts it back itself.
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace zel::plugin::task_proxy
