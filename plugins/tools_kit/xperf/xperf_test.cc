/*
 * Checks the command lines that Xperf builds and the runs it makes. The first tests call the path,
 * quoting and flag functions directly. The fixture tests point Xperf at a standin program that
 * records each call, then compare the recorded arguments, in order, with the expected list.
 * Settings written for the standin force exit codes, a memory limit or a delay, which is how the
 * retries and the time-out are reached. Session lists and the files in the trace folder show what
 * a start, cancel or save left behind.
 */
#include "plugins/tools_kit/xperf/xperf.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>

#include "testing/log_capture.h"
#include "win/command_line.h"
#include "win/error_codes.h"
#include "win/known_folders.h"
#include "win/process.h"
#include "win/trace_sessions.h"
#include "xperf/test_support.h"

namespace zel::plugin::tools_kit {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using xperf::testing::StandinForTest;

// Unsigned, to match what StartXperf returns after its cast of E_INVALIDARG.
constexpr uint32_t kInvalidArg = 0x80070057u;

// The three numbers are the minimum buffers, the maximum buffers and the buffer size, in that
// order.
XperfTraceConfig Config(const fs::path& dir, int32_t min, int32_t max, int32_t size) {
  return {"PROC_THREAD+LOADER", "ProcessCreate+ProcessDelete", "Provider-A:0x1:5,{1-2}",
          dir.string(), min, max, size};
}

// The start as the program receives it.
Args StartArgv(const XperfTraceConfig& c, int shift) {
  // Shifts as StartXperf does for its smaller tries: 17 with shift 1 gives 8, with shift 2 gives
  // 4. The paths below stand without quotes, because splitting has already removed them.
  auto n = [&](int32_t v) { return std::to_string(v >> shift); };
  return {"-on", c.kernel_flag, "-minbuffers", n(c.min_buffers), "-maxbuffers", n(c.max_buffers),
          "-buffersize", n(c.buffer_size), "-stackwalk", c.stackwalk, "-f",
          GetKernelTracePath(c.trace_dir), "-start", "usersession", "-on", c.user_provider,
          "-minbuffers", n(c.min_buffers), "-maxbuffers", n(c.max_buffers), "-buffersize",
          n(c.buffer_size), "-f", GetUserTracePath(c.trace_dir)};
}

const Args kStopUser = {"-stop", "usersession"};
// One argument only: the kernel session's empty name leaves just a trailing blank on the line, and
// splitting drops it.
const Args kStopKernel = {"-stop"};

// Keeps only the arguments of each recorded run, from the first run of the current test on,
// including those made while the test was setting up.
std::vector<Args> Runs(const StandinForTest& standin) {
  std::vector<Args> out;
  for (const auto& run : standin.Invocations()) out.push_back(run.args);
  return out;
}

// gtest builds a new fixture for each test, so each one begins with its own standin and an empty
// trace folder.
class XperfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The blank in the name makes each start, merge and delete prove that paths stay whole.
    trace_dir_ = standin_.dir() / "trace dir";
    fs::create_directories(trace_dir_);
  }
  // Puts a file in place without running a session. An existing file is overwritten.
  void Touch(const fs::path& path, const std::string& text = "records\n") {
    std::ofstream(path) << text;
  }

  StandinForTest standin_;
  fs::path trace_dir_;
};

TEST(XperfPathTest, ProgramFolderUnlessOverridden) {
  EXPECT_EQ(GetXperfPath(), (win::ProgramDirectory() / "xperf").string());
  SetXperfPathForTesting("/opt/x/xperf");
  // Read by the default constructor, so it has to be set before the object is built. Like the path
  // override, it holds for the whole process and is reset below so that later tests are not
  // affected.
  win::SetElevatedForTesting(false);
  Xperf xperf;
  EXPECT_EQ(xperf.xperf_path(), "/opt/x/xperf");
  EXPECT_FALSE(xperf.elevated());
  SetXperfPathForTesting(std::nullopt);
  win::SetElevatedForTesting(true);
  EXPECT_TRUE(Xperf().elevated());
  win::SetElevatedForTesting(std::nullopt);
  EXPECT_EQ(GetKernelTracePath("/t"), "/t/kernel.etl");
  EXPECT_EQ(GetUserTracePath("/t"), "/t/user.etl");
  EXPECT_EQ(GetXperfSessionNames(), (std::vector<std::string>{"usersession", ""}));
}

TEST(XperfArgsTest, StartLineQuotesItsPaths) {
  XperfTraceConfig c{"PROC_THREAD", "ProcessCreate", "Prov", "", 0, 0, 0};
  std::string stored;
  // Negative and zero numbers appear in the line as they are: this function does no range check.
  std::string line = BuildXperfStartArgs(c, "/a b/kernel.etl", "/t/user.etl", 8, -3, 0, &stored);
  EXPECT_EQ(line,
            "-on PROC_THREAD -minbuffers 8 -maxbuffers -3 -buffersize 0 -stackwalk ProcessCreate "
            "-f \"/a b/kernel.etl\" -start usersession -on Prov -minbuffers 8 -maxbuffers -3 "
            "-buffersize 0 -f \"/t/user.etl\"");
  EXPECT_EQ(stored, line);
  // The splitter takes the first word as the program, so "x" fills that place. Both paths end in a
  // backslash, which would swallow the closing quote if the quoting did not double it.
  Args split = win::SplitCommandLine("x " + BuildXperfStartArgs(c, "/q\"\\", "/e\\", 1, 1, 1));
  // The program name plus 24 arguments. The kernel file is at index 12 and the user file is the
  // last one, at 24.
  ASSERT_EQ(split.size(), 25u);
  EXPECT_EQ(split[12], "/q\"\\");
  EXPECT_EQ(split[24], "/e\\");
}

// The texts the tools page sends.
constexpr char kPageKernelFlags[] = "base+dispatcher+virt_alloc+fileio+cswitch+network";
// Long on purpose of its use: the whole list must reach xperf as a single argument after
// "-stackwalk".
constexpr char kPageStackwalk[] =
    "profile+cswitch+readythread+filecreate+fileread+filewrite+fileflush+fileclose+filedelete+filerename+"
    "processcreate+processdelete+virtualalloc+virtualfree+imageload+imageunload+syscallenter";
// Mixes a plain name, a name with ":::'stack'" and a bare GUID, so colons, single quotes and
// hyphens inside the text must all pass the filter.
constexpr char kPageProviders[] =
    "microsoft-windows-win32k+Microsoft-Windows-TCPIP:::'stack'+5fd8d58b-a6b2-4393-a78f-2b2729275331";

TEST(XperfArgsTest, FlagTextsStayOneArgumentThatIsNoOption) {
  for (std::string_view ok : {kPageKernelFlags, kPageStackwalk, kPageProviders, "PROC_THREAD+LOADER",
                              "Provider-A:0x1:5", "{1-2}", "a,b.c*(d)", "*Name:0x10:'stack'", "a\\b", "a/b",
                              "a;b", "é"})
    EXPECT_TRUE(IsXperfFlagText(ok)) << ok;
  // The length 3 is given because a string_view made from the bare literal would end at the zero
  // byte, and the remaining "a" would be accepted.
  for (std::string_view bad : {std::string_view(""), std::string_view("a b"), std::string_view("a\"b"),
                               std::string_view("x\t"), std::string_view("a\nb"), std::string_view("a\0b", 3),
                               std::string_view("a\x7f"), std::string_view("-stop"), std::string_view("-f")})
    EXPECT_FALSE(IsXperfFlagText(bad)) << bad;
}

TEST_F(XperfTest, NotElevatedOrRefusedFlagsRunNothing) {
  // The old text shows that a refused start really clears the string.
  std::string args = "old";
  EXPECT_EQ(Xperf(standin_.program().string(), false).StartXperf(Config(trace_dir_, 1, 2, 3), &args),
            win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(args, "");
  Xperf xperf(standin_.program().string(), true);
  // Spoils one of the three texts at a time, so each needs its own check in StartXperf to pass.
  for (auto bad : {&XperfTraceConfig::kernel_flag, &XperfTraceConfig::stackwalk,
                   &XperfTraceConfig::user_provider}) {
    XperfTraceConfig c = Config(trace_dir_, 1, 2, 3);
    // Unchecked, this would split into three arguments and bring in a second "-f" with a path of
    // its own.
    c.*bad = "x -f /etc/passwd";
    args = "old";
    EXPECT_EQ(xperf.StartXperf(c, &args), kInvalidArg);
    EXPECT_EQ(args, "");
  }
  // Covers the stops as well: a refused start returns before CancelXperf could run, so sessions
  // that are already going are left alone.
  EXPECT_TRUE(standin_.Invocations().empty());
}

TEST_F(XperfTest, ThePagesTextsStartBothSessionsWithEachTextOneArgument) {
  Xperf xperf(standin_.program().string(), true);
  XperfTraceConfig c{kPageKernelFlags, kPageStackwalk, kPageProviders, trace_dir_.string(), 1024, 0, 8192};
  std::string args;
  EXPECT_EQ(xperf.StartXperf(c, &args), 0u);
  EXPECT_EQ(Runs(standin_), (std::vector<Args>{StartArgv(c, 0)}));
  std::vector<win::TraceSession> sessions = win::ListTraceSessions();
  ASSERT_EQ(sessions.size(), 2u);
  // The second session listed is the user session; its settings must hold the providers text
  // unbroken.
  EXPECT_NE(sessions[1].settings.find(kPageProviders), std::string::npos) << sessions[1].settings;
}

TEST_F(XperfTest, StartRunsOnceAndBothSessionsRun) {
  Xperf xperf(standin_.program().string(), true);
  XperfTraceConfig c = Config(trace_dir_, 16, 64, 1024);
  std::string args;
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(xperf.StartXperf(c, &args), 0u);
  EXPECT_EQ(Runs(standin_), (std::vector<Args>{StartArgv(c, 0)}));
  // The text handed back has to split into the same arguments the program received, so it can be
  // shown or logged as the real command.
  EXPECT_EQ(win::SplitCommandLine("x " + args), [&] {
    Args a{"x"};
    for (auto& s : StartArgv(c, 0)) a.push_back(s);
    return a;
  }());
  EXPECT_TRUE(log.Contains("StartXperf ret:0"));
  EXPECT_EQ(win::ListTraceSessions().size(), 2u);
  EXPECT_TRUE(fs::exists(trace_dir_ / "kernel.etl"));
  EXPECT_TRUE(fs::exists(trace_dir_ / "user.etl"));
}

TEST_F(XperfTest, AlreadyRunningStopsBothAndStartsOnceMore) {
  Xperf xperf(standin_.program().string(), true);
  XperfTraceConfig c = Config(trace_dir_, 16, 64, 1024);
  std::string args;
  ASSERT_EQ(xperf.StartXperf(c, &args), 0u);  // a trace left running
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(xperf.StartXperf(c, &args), 0u);
  // The first entry is the trace left running. The second start then makes four runs: the refused
  // try, the two stops and the repeat with the same numbers.
  EXPECT_EQ(Runs(standin_), (std::vector<Args>{StartArgv(c, 0), StartArgv(c, 0), kStopUser,
                                               kStopKernel, StartArgv(c, 0)}));
  EXPECT_TRUE(log.Contains("CancelXperf:[-stop usersession] ret: 0"));
  // The blank before the bracket is what remains of the empty session name.
  EXPECT_TRUE(log.Contains("CancelXperf:[-stop ] ret: 0"));
  EXPECT_EQ(win::ListTraceSessions().size(), 2u);
}

TEST_F(XperfTest, NotEnoughMemoryHalvesThenQuarters) {
  // So small that even the quartered buffers do not fit, which makes all three tries fail with 8.
  standin_.WriteSettings({{"memory_limit_kb", 1}});
  Xperf xperf(standin_.program().string(), true);
  XperfTraceConfig c = Config(trace_dir_, 17, 64, 1025);
  std::string args;
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(xperf.StartXperf(c, &args), 8u);
  // The stops come once, after the first failure, and not between the smaller tries. The numbers
  // go 17, 8, 4 for the minimum, 64, 32, 16 for the maximum and 1025, 512, 256 for the size, each
  // rounded down.
  EXPECT_EQ(Runs(standin_), (std::vector<Args>{StartArgv(c, 0), kStopUser, kStopKernel,
                                               StartArgv(c, 1), StartArgv(c, 2)}));
  // The caller gets the line of the last try, not of the first.
  EXPECT_EQ(args, BuildXperfStartArgs(c, GetKernelTracePath(c.trace_dir),
                                      GetUserTracePath(c.trace_dir), 4, 16, 256));
  EXPECT_TRUE(log.Contains("StartXperf half_mem_usage:1"));
  EXPECT_TRUE(log.Contains("StartXperf half_mem_usage:2"));
  EXPECT_TRUE(log.Contains("StartXperf ret:8"));
}

TEST_F(XperfTest, AlreadyRunningThenNotEnoughMemory) {
  // The second start fails for memory, the halved one too, the quartered fits.
  standin_.WriteSettings({{"exit_codes", {183}}, {"memory_limit_kb", 16 * 256}});
  Xperf xperf(standin_.program().string(), true);
  XperfTraceConfig c = Config(trace_dir_, 0, 64, 1024);
  std::string args;
  EXPECT_EQ(xperf.StartXperf(c, &args), 0u);
  EXPECT_EQ(Runs(standin_), (std::vector<Args>{StartArgv(c, 0), kStopUser, kStopKernel,
                                               StartArgv(c, 0), StartArgv(c, 1),
                                               StartArgv(c, 2)}));
  EXPECT_NE(args.find("-minbuffers 0 -maxbuffers 16 -buffersize 256"), std::string::npos);
}

TEST_F(XperfTest, MissingProgramGivesTheStartCode) {
  Xperf xperf((standin_.dir() / "none").string(), true);
  zc::testing::ScopedLogCapture log;
  std::string args;
  // The launch itself fails, and its code 2 is returned. The stops that follow fail the same way,
  // as the log shows, without replacing it.
  EXPECT_EQ(xperf.StartXperf(Config(trace_dir_, 1, 1, 1), &args), win::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(log.Contains("CancelXperf:[-stop usersession] ret: 2"));
  // The line is built before the launch, so it is there even though no program ran.
  EXPECT_FALSE(args.empty());
}

TEST_F(XperfTest, TimeOutKillsTheRun) {
  // Ten minutes against a wait limit of half a second, so the run cannot end by itself in time.
  standin_.WriteSettings({{"delay_ms", 600000}});
  Xperf xperf(standin_.program().string(), true);
  xperf.set_wait_limit_for_testing(std::chrono::milliseconds(500));
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(xperf.RunXperf("-stop"), win::ERROR_TIMEOUT);
  EXPECT_TRUE(log.Contains("RunXperf TimeOut(ms):500"));
  // Killed and reaped: no child of ours is left.
  int status;
  // WNOHANG keeps the call from blocking. ECHILD means there is no child at all, not even an ended
  // one that was never collected.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (const auto& run : standin_.Invocations()) {
    // Signal 0 is not delivered; it only asks whether the process exists, and ESRCH says it does
    // not.
    EXPECT_EQ(kill(run.pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST_F(XperfTest, CancelStopsBothAndDeletesTheFolderFiles) {
  Xperf xperf(standin_.program().string(), true);
  ASSERT_EQ(xperf.StartXperf(Config(trace_dir_, 1, 1, 1), nullptr), 0u);
  // A file with the same ending but another name, to show that cancelling deletes just the two
  // trace files and not the folder's content.
  Touch(trace_dir_ / "other.etl");
  zc::testing::ScopedLogCapture log;
  // Without a folder the sessions stop but their files stay, which is what SaveXperf relies on.
  EXPECT_EQ(xperf.CancelXperf(""), 0u);
  EXPECT_TRUE(fs::exists(trace_dir_ / "kernel.etl"));
  EXPECT_TRUE(win::ListTraceSessions().empty());
  // Nothing is running any more, so the stop answers 105. The files are deleted all the same, and
  // the result is still 0.
  EXPECT_EQ(xperf.CancelXperf(trace_dir_.string()), 0u);
  EXPECT_TRUE(log.Contains("CancelXperf:[-stop usersession] ret: 105"));
  EXPECT_FALSE(fs::exists(trace_dir_ / "kernel.etl"));
  EXPECT_FALSE(fs::exists(trace_dir_ / "user.etl"));
  EXPECT_TRUE(fs::exists(trace_dir_ / "other.etl"));
  std::vector<Args> runs = Runs(standin_);
  EXPECT_EQ(std::vector<Args>(runs.end() - 4, runs.end()),
            (std::vector<Args>{kStopUser, kStopKernel, kStopUser, kStopKernel}));
}

TEST_F(XperfTest, SaveMergesAndOnlyThenDeletesTheInputs) {
  Xperf xperf(standin_.program().string(), true);
  ASSERT_EQ(xperf.StartXperf(Config(trace_dir_, 1, 1, 1), nullptr), 0u);
  fs::path out = standin_.dir() / "saved trace.etl";
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(xperf.SaveXperf(out.string(), trace_dir_.string()), 0u);
  std::vector<Args> runs = Runs(standin_);
  // The last three runs belong to the save: both stops first, then the merge with the kernel file,
  // the user file and the target.
  EXPECT_EQ(std::vector<Args>(runs.end() - 3, runs.end()),
            (std::vector<Args>{kStopUser, kStopKernel,
                               {"-merge", (trace_dir_ / "kernel.etl").string(),
                                (trace_dir_ / "user.etl").string(), out.string()}}));
  EXPECT_TRUE(log.Contains("SaveXperf RunXperf ret:0"));
  std::string merged = zc::testing::ReadFileToString(out);
  // The merged file holds the record of a stop, so the sessions had ended before their files were
  // read.
  EXPECT_NE(merged.find("\\\"event\\\":\\\"stop\\\""), std::string::npos) << merged;
  EXPECT_FALSE(fs::exists(trace_dir_ / "kernel.etl"));
  EXPECT_FALSE(fs::exists(trace_dir_ / "user.etl"));
}

// Each row sets up the files, forces the exit codes where given, and checks the result, the target
// and the inputs. An old target is gone even when the merge fails, because SaveXperf removes it
// first. Exit code 0 without a file gives 2.
TEST_F(XperfTest, SaveCases) {
  struct Case {
    const char* name;
    bool kernel, user, old_target;
    std::vector<uint32_t> codes;  // stop, stop, merge; empty: the program's own answers
    uint32_t result;
    bool merged, inputs_kept;
  };
  const Case cases[] = {
      {"user file alone", false, true, false, {}, 0, true, false},
      {"no files, no old target", false, false, false, {}, 2, false, true},
      {"no files, an old target is not taken", false, false, true, {}, 2, false, true},
      {"merge fails", true, true, true, {0, 0, 87}, 87, false, true},
      {"merge answers 0 without a file", true, true, false, {0, 0, 0}, 2, false, true},
  };
  fs::path out = standin_.dir() / "out.etl";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_.WriteSettings({{"exit_codes", c.codes}});
    // Rows share one folder, and those where the save fails leave their inputs behind, so each row
    // clears the files first.
    fs::remove(trace_dir_ / "kernel.etl");
    fs::remove(trace_dir_ / "user.etl");
    fs::remove(out);
    if (c.kernel) Touch(trace_dir_ / "kernel.etl");
    if (c.user) Touch(trace_dir_ / "user.etl");
    if (c.old_target) Touch(out, "old");
    size_t before = standin_.Invocations().size();
    Xperf xperf(standin_.program().string(), true);
    EXPECT_EQ(xperf.SaveXperf(out.string(), trace_dir_.string()), c.result);
    std::vector<Args> runs = Runs(standin_);
    // The standin's record grows over all rows; cutting off the earlier runs leaves those of this
    // save.
    runs.erase(runs.begin(), runs.begin() + static_cast<long>(before));
    // The two stops run in each row, and the merge only when there is at least one input, which
    // gives 3 or 2 runs.
    ASSERT_EQ(runs.size(), c.kernel || c.user ? 3u : 2u);
    if (c.user && !c.kernel) {
      EXPECT_EQ(runs[2], (Args{"-merge", (trace_dir_ / "user.etl").string(), out.string()}));
    }
    EXPECT_EQ(fs::exists(out), c.merged);
    // A file can only be kept if the row made it, hence the test for both.
    EXPECT_EQ(fs::exists(trace_dir_ / "user.etl"), c.user && c.inputs_kept);
    EXPECT_EQ(fs::exists(trace_dir_ / "kernel.etl"), c.kernel && c.inputs_kept);
  }
}

}  // namespace
}  // namespace zel::plugin::tools_kit
