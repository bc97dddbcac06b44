/*
 * Tests the process detector at three levels. FixtureTableTest runs the building functions on a
 * table that reads a made-up proc tree under a fixed clock, so its numbers are exact. DetectorTest
 * adds a detector, a context that records events and a task environment whose time the test moves,
 * and goes through the named actions and the publishing loop. LiveProductTest uses the machine's
 * real processes, started from a copy of a helper program, and therefore waits for states instead
 * of expecting them at once.
 */
#include "plugins/system_info/process_detector/proc_detector.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/json_text.h"
#include "base/logging.h"
#include "base/process.h"
#include "plugins/system_info/common/test/fake_context.h"
#include "plugins/system_info/process_detector/test/proc_fixture.h"
#include "testing/log_capture.h"
#include "testing/task_environment.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace zel::plugin::proc_detector {
namespace {

using sysinfo::ProcUsageInfo;
using zel::proc_detector::test::FakeProcess;
using zel::proc_detector::test::ProcFixture;

// proc files count time in clock ticks and memory in pages, so inputs and expected values are
// scaled by what this machine uses.
const uint64_t kHz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
const uint64_t kPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
constexpr uint64_t kBoot = 1700000000;

// Holds the fixture tree and makes tables over it. Tests write their processes first, since a
// table sees them only when it refreshes.
class FixtureTableTest : public testing::Test {
 protected:
  FixtureTableTest() : fixture_(dir_.path() / "proc") {
    // 60000 busy seconds against 40000 idle ones make the 60 percent CPU usage that the totals
    // test expects.
    fixture_.SetSystem(60000 * kHz, 0, 40000 * kHz, 1, kBoot);
  }

  // The clock stands still 1000 seconds after boot, so a process's running time depends on its
  // start tick alone: the lower the tick, the older the process.
  std::unique_ptr<ProcInfoNt> MakeTable() {
    ProcInfoNt::Options options;
    options.roots.proc = fixture_.root();
    options.now = [] { return base::Time::FromSecondsSinceUnixEpoch(kBoot + 1000); };
    options.gpu_source = zel::proc_detector::test::NoGpuSource();
    return std::make_unique<ProcInfoNt>(std::move(options));
  }

  static std::vector<std::string> Names(const std::vector<ProcUsageInfo>& list) {
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(p.name);
    return names;
  }

  // The whole command line goes in as a single argument with spaces in it, which is where
  // BuildBrandTree looks for " --type=". The utime serves to order siblings.
  FakeProcess Product(uint32_t pid, uint32_t parent, uint64_t start, std::string cmd, uint64_t utime = 0) {
    return FakeProcess{.pid = pid, .parent_pid = parent, .comm = "Kalvo", .start_ticks = start, .utime = utime,
                       .exe = "/opt/kalvo/Kalvo", .argv = {std::move(cmd)}};
  }

  zc::testing::ScopedTempDir dir_;
  ProcFixture fixture_;
};

// Pid 200 has the lowest start tick of the product processes apart from its descendants' claims,
// so the walk starts at its parent 100. Pid 201 precedes 202 by CPU time, 50 ticks against 10. Pid
// 205 started at tick 150 but its parent 203 only at 400, so it is dropped; 300 hangs under 99,
// which the walk never visits, and the helper 400 does not match the brand.
TEST_F(FixtureTableTest, BrandTreeUnderTheOldestProductProcess) {
  fixture_.Write({.pid = 100, .comm = "launcher", .start_ticks = 50, .exe = "/usr/bin/launcher"});
  fixture_.Write(Product(200, 100, 100, "Kalvo"));
  fixture_.Write(Product(201, 200, 200, "Kalvo --type=renderer --lang=en", 50));
  fixture_.Write(Product(202, 200, 300, "Kalvo --type=gpu-process", 10));
  fixture_.Write(Product(203, 201, 400, "Kalvo --type=utility"));
  fixture_.Write(Product(205, 203, 150, "Kalvo --type=stray"));  // older than its parent: pid reused
  fixture_.Write(Product(300, 99, 500, "Kalvo"));                 // a second launcher's tree
  fixture_.Write({.pid = 400, .parent_pid = 200, .comm = "helper", .start_ticks = 600, .exe = "/usr/bin/helper"});
  auto table = MakeTable();
  ASSERT_TRUE(table->Refresh());
  // The brand differs from the process name in case and suffix, and must match all the same.
  table->SetBrand({"kalvo.exe", "/opt/kalvo/Kalvo"});
  zc::testing::ScopedLogCapture logs;
  std::vector<ProcUsageInfo> tree = BuildBrandTree(*table);
  EXPECT_EQ(Names(tree), (std::vector<std::string>{"Kalvo", "  Kalvo (renderer)", "    Kalvo (utility)",
                                                   "  Kalvo (gpu-process)"}));
  EXPECT_TRUE(logs.Contains("parent pid 203 maybe used again"));
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree[0].pid, 200u);
  EXPECT_EQ(tree[1].pid, 201u);

  // No brand name and a brand that no process matches both give an empty tree.
  table->SetBrand({"", ""});
  EXPECT_TRUE(BuildBrandTree(*table).empty());
  table->SetBrand({"Other.exe", ""});
  EXPECT_TRUE(BuildBrandTree(*table).empty());
}

TEST_F(FixtureTableTest, ChildStartedInItsParentsTickDoesNotBecomeTheRoot) {
  // Start times have clock-tick resolution: parent and child tie. The child
  // comes first in the list (more CPU) but the parent stays the root.
  fixture_.Write(Product(600, 50, 100, "Kalvo"));
  // The 90 ticks of CPU time put the child first, so it is the first candidate for the oldest. Its
  // parent 600 is a product process while 600's parent 50 is not, so the tie goes to 600.
  fixture_.Write(Product(601, 600, 100, "Kalvo --type=renderer", 90));
  auto table = MakeTable();
  ASSERT_TRUE(table->Refresh());
  table->SetBrand({"Kalvo", ""});
  EXPECT_EQ(Names(BuildBrandTree(*table)), (std::vector<std::string>{"Kalvo", "  Kalvo (renderer)"}));
}

// Checks the sums over two processes with known counters, then how the sort key, top_n and a
// requested pid shape the process list.
TEST_F(FixtureTableTest, PublicationTotalsAndTopN) {
  fixture_.Write({.pid = 10, .comm = "a", .utime = 30, .minflt = 3, .resident = 5, .shared = 1, .data = 7,
                  .rchar = 2000, .wchar = 100, .syscr = 2, .syscw = 1, .exe = "/bin/a"});
  fixture_.Write({.pid = 11, .comm = "b", .utime = 10, .majflt = 4, .resident = 3, .data = 1,
                  .rchar = 500, .syscr = 5, .exe = "/bin/b"});
  auto table = MakeTable();
  table->SetQuery({.sort_key = 2, .sort_info = 0, .top_n = 1});
  Publication publication;
  ASSERT_TRUE(BuildPublication(*table, {}, &publication));
  nlohmann::json totals = base::ParseJsonText(publication.total_usage);
  EXPECT_EQ(totals["proc_num"], 2u);
  // In pages: 5 - 1 shared for pid 10 and 3 for pid 11 make 7. The working set below keeps the
  // shared page, 5 + 3 = 8.
  EXPECT_EQ(totals["private_bytes"], 7 * kPage) << "resident less shared, not the data size";
  EXPECT_EQ(totals["working_set"], 8 * kPage);
  // Minor and major faults count alike: 3 from pid 10 and 4 from pid 11.
  EXPECT_EQ(totals["page_faults"], 7u);
  // 2000 + 500 bytes read. The rate equals the byte sum, which means that the first refresh works
  // with an interval of 1000 ms.
  EXPECT_EQ(totals["io_read_rate_bps"], 2500u);
  EXPECT_EQ(totals["io_write_rate_bps"], 100u);
  EXPECT_EQ(totals["io_read_count_delta"], 7u);
  EXPECT_EQ(totals["io_write_count_delta"], 1u);
  EXPECT_FLOAT_EQ(totals["cpu_usage_percent"].get<float>(), 60.0f);
  EXPECT_TRUE(totals["gpu_info"].is_array());
  EXPECT_FALSE(totals.contains("private_working_set"));

  nlohmann::json top = base::ParseJsonText(publication.top_n);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0]["pid"], 10u);
  // No brand has been set, and the payload is then an empty array rather than empty text.
  EXPECT_EQ(base::ParseJsonText(publication.brand), nlohmann::json::array());

  // The other sort key turns the order round, so pid 11 now leads.
  table->SetQuery({.sort_key = 0, .sort_info = 0, .top_n = 10});
  ASSERT_TRUE(BuildPublication(*table, {}, &publication));
  top = base::ParseJsonText(publication.top_n);
  ASSERT_EQ(top.size(), 2u) << "top_n above the count lists all";
  EXPECT_EQ(top[0]["pid"], 11u);

  ASSERT_TRUE(BuildPublication(*table, {.use_pid = true, .pid = 10}, &publication));
  top = base::ParseJsonText(publication.top_n);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0]["pid"], 10u);
  // Pid 77 is not in the fixture, so the whole publication fails, not just the process list.
  EXPECT_FALSE(BuildPublication(*table, {.use_pid = true, .pid = 77}, &publication));
}

// Process names and arguments may hold any bytes, but JSON text must be UTF-8. A single bad byte
// must neither break the payload nor lose the rest of the name.
TEST_F(FixtureTableTest, InvalidUtf8IsReplacedInJson) {
  fixture_.Write({.pid = 10, .comm = "bad\xff", .argv = {"bad\xff\xfe", "x"}});
  auto table = MakeTable();
  Publication publication;
  ASSERT_TRUE(BuildPublication(*table, {}, &publication));
  nlohmann::json top = base::ParseJsonText(publication.top_n);
  ASSERT_FALSE(top.is_discarded());
  // These three bytes are the UTF-8 form of U+FFFD, the replacement character, here standing for
  // the one bad byte.
  EXPECT_EQ(top[0]["name"], "bad\xEF\xBF\xBD");
}

// Runs a detector over a fixture table. Tests that need the loop or the actions call Init
// themselves, because that is where both are registered.
class DetectorTest : public FixtureTableTest {
 protected:
  DetectorTest() : table_(MakeTable()), detector_(std::make_unique<ProcDetector>(table_.get())) {
    context_ = std::make_shared<sysinfo::test::FakeContext>();
    detector_->SetContext(context_);
  }

  std::pair<bool, std::string> Call(const std::string& action, const std::string& payload) {
    // The preset text shows in a failed comparison when an action never replied. The callback
    // writes to this local by reference, so the reply has to come before DispatchAction returns.
    std::pair<bool, std::string> answer{false, "<none>"};
    detector_->DispatchAction(action, payload, [&](bool ok, std::string text) { answer = {ok, text}; });
    return answer;
  }

  // The order of the members matters: the detector keeps a plain pointer to the table, so the
  // table is built before it and destroyed after it, and the task environment outlasts both.
  base::test::TaskEnvironment env_;
  std::unique_ptr<ProcInfoNt> table_;
  std::unique_ptr<ProcDetector> detector_;
  std::shared_ptr<sysinfo::test::FakeContext> context_;
};

// Follows the loop through its first run, a repeat, a failed refresh and the end of the detector,
// counting the recorded events at each stage.
TEST_F(DetectorTest, LoopPublishesThreeEventsEverySecondUntilTheObjectGoes) {
  fixture_.Write({.pid = 10, .exe = "/bin/a"});
  ASSERT_TRUE(detector_->Init());
  // 999 ms and then one more pin the first publication to exactly one second after Init.
  env_.FastForwardBy(base::Milliseconds(999));
  EXPECT_TRUE(context_->events.empty());
  env_.FastForwardBy(base::Milliseconds(1));
  EXPECT_EQ(context_->EventNames(),
            (std::vector<std::string>{kEventTotalUsage, kEventBrand, kEventTopN}));
  env_.FastForwardBy(base::Seconds(1));
  EXPECT_EQ(context_->events.size(), 6u);

  // A failed refresh publishes nothing.
  std::filesystem::remove_all(fixture_.root());
  // The loop ran again but had nothing to publish, so the count stays at two publications of three
  // events.
  env_.FastForwardBy(base::Seconds(1));
  EXPECT_EQ(context_->events.size(), 6u);

  zc::testing::ScopedLogCapture logs;
  // The task already posted still runs once, finds its weak pointer empty, logs that and posts no
  // successor, which is why nothing is pending afterwards.
  detector_.reset();
  env_.FastForwardBy(base::Seconds(1));
  EXPECT_TRUE(logs.Contains("stop get proc info"));
  EXPECT_FALSE(env_.runner()->HasPendingTask());
}

// Settings are checked on the table itself, since the actions reply with success and an empty text
// only.
TEST_F(DetectorTest, SettingsActions) {
  ASSERT_TRUE(detector_->Init());
  EXPECT_EQ(Call("set_query_info", R"({"sort_key":5,"sort_info":9,"top_n":3})"), std::make_pair(true, std::string()));
  EXPECT_EQ(table_->sort_key(), 5);
  EXPECT_EQ(table_->top_n(), 3u);
  // Fields that are absent do not keep their earlier values; they go back to 0.
  EXPECT_EQ(Call("set_query_info", "{}"), std::make_pair(true, std::string()));
  EXPECT_EQ(table_->sort_key(), 0);
  EXPECT_EQ(table_->sort_info(), 0u);
  EXPECT_EQ(table_->top_n(), 0u);

  EXPECT_EQ(Call("set_brand_info", R"({"name":"Kalvo.exe","path":"/opt/kalvo"})"), std::make_pair(true, std::string()));
  EXPECT_EQ(table_->brand_name(), "Kalvo.exe");

  zc::testing::ScopedLogCapture logs;
  // Each action that takes a payload must refuse both text that is not JSON and JSON that is not
  // an object.
  for (const char* action : {"set_query_info", "set_brand_info", "get_proc_mods", "get_proc_info", "proc_restart"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(Call(action, "not json"), std::make_pair(false, std::string()));
    EXPECT_EQ(Call(action, "[1]"), std::make_pair(false, std::string()));
  }
  EXPECT_TRUE(logs.Contains("parse exception"));
  // The refused payloads must not have touched the brand set before them.
  EXPECT_EQ(table_->brand_name(), "Kalvo.exe");
  // Having nothing to end and nothing to start counts as success, with an empty request as well as
  // with a name that no process has.
  EXPECT_EQ(Call("proc_restart", "{}"), std::make_pair(true, std::string()));
  EXPECT_EQ(Call("proc_restart", R"({"name":"nothing-runs-under-this-name"})"), std::make_pair(true, std::string()));
}

// Two processes share one executable and one library, and two more have no executable path, so
// both listings have duplicates to fold.
TEST_F(DetectorTest, DistinctExecutablesAndModules) {
  // The first mapping spans 0x1000 to 0x3000, which gives the module base 0x1000 and size 0x2000
  // expected below.
  std::string maps = "1000-3000 r-xp 00000000 fd:01 7 /opt/kalvo/Kalvo\n4000-5000 r--p 00000000 fd:01 8 /lib/libz.so\n";
  fixture_.Write({.pid = 20, .comm = "Kalvo", .exe = "/opt/kalvo/Kalvo", .maps = maps});
  fixture_.Write({.pid = 21, .comm = "Kalvo", .exe = "/opt/kalvo/Kalvo",
                  .maps = "8000-9000 r--p 00000000 fd:01 9 /lib/libm.so\n4000-5000 r--p 00000000 fd:01 8 /lib/libz.so\n"});
  fixture_.Write({.pid = 22, .comm = "kworker"});
  fixture_.Write({.pid = 23, .comm = "kthreadd"});
  fixture_.Write({.pid = 24, .comm = "other", .exe = "/usr/bin/other"});
  ASSERT_TRUE(detector_->Init());

  auto [ok, text] = Call("get_all_procs", "");
  ASSERT_TRUE(ok);
  nlohmann::json list = base::ParseJsonText(text);
  // Five processes but three distinct paths: pids 20 and 21 share one, and 22 and 23 share the
  // empty one, which sorts first.
  ASSERT_EQ(list.size(), 3u) << text;
  EXPECT_EQ(list[0]["path"], "");
  EXPECT_EQ(list[1]["path"], "/opt/kalvo/Kalvo");
  EXPECT_EQ(list[1]["name"], "Kalvo");
  EXPECT_EQ(list[2]["path"], "/usr/bin/other");

  // Both spellings must find pids 20 and 21. Their four mappings make three modules, because
  // libz.so is mapped by both.
  for (const char* name : {"kalvo", "KALVO.EXE"}) {
    SCOPED_TRACE(name);
    auto [mods_ok, mods] = Call("get_proc_mods", nlohmann::json{{"proc_name", name}}.dump());
    ASSERT_TRUE(mods_ok);
    nlohmann::json modules = base::ParseJsonText(mods);
    ASSERT_EQ(modules.size(), 3u) << mods;
    EXPECT_EQ(modules[0]["path"], "/lib/libm.so");
    EXPECT_EQ(modules[1]["path"], "/lib/libz.so");
    EXPECT_EQ(modules[2]["path"], "/opt/kalvo/Kalvo");
    EXPECT_EQ(modules[2]["mod_base"], 0x1000u);
    EXPECT_EQ(modules[2]["size"], 0x2000u);
    EXPECT_EQ(modules[2]["name"], "Kalvo");
  }
  auto [pid_ok, by_pid] = Call("get_proc_mods", R"({"pid":21})");
  EXPECT_TRUE(pid_ok);
  // By pid, only the two files that process 21 itself maps are listed.
  EXPECT_EQ(base::ParseJsonText(by_pid).size(), 2u);
  // An unknown pid is answered as success with an empty array, unlike a payload that cannot be
  // parsed.
  EXPECT_EQ(Call("get_proc_mods", R"({"pid":999})"), std::make_pair(true, std::string("[]")));

  // Without the tree the refresh fails, the list stays empty and the action reports failure.
  std::filesystem::remove_all(fixture_.root());
  EXPECT_EQ(Call("get_all_procs", ""), std::make_pair(false, std::string("flush all procs failed")));
}

// No time is moved forward in this test, so every event recorded comes from the action and none
// from the loop.
TEST_F(DetectorTest, GetProcInfoPublishesAtOnce) {
  fixture_.Write({.pid = 10, .exe = "/bin/a"});
  fixture_.Write({.pid = 11, .exe = "/bin/b"});
  ASSERT_TRUE(detector_->Init());
  EXPECT_EQ(Call("get_proc_info", R"({"use_pid":true,"pid":11})"), std::make_pair(true, std::string()));
  ASSERT_EQ(context_->events.size(), 3u);
  // The process list is the third event of a publication, after the totals and the brand tree.
  nlohmann::json top = base::ParseJsonText(context_->events[2].second);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0]["pid"], 11u);
  // Asking for one pid leaves the totals covering both processes.
  EXPECT_EQ(base::ParseJsonText(context_->events[0].second)["proc_num"], 2u);

  EXPECT_EQ(Call("get_proc_info", R"({"use_pid":true,"pid":12})"), std::make_pair(true, std::string()));
  EXPECT_EQ(context_->events.size(), 3u) << "an absent pid publishes nothing";
  EXPECT_EQ(Call("get_proc_info", "{}"), std::make_pair(true, std::string()));
  ASSERT_EQ(context_->events.size(), 6u);
  // Without use_pid the request gives the ordinary list, here with both processes because top_n is
  // 0.
  EXPECT_EQ(base::ParseJsonText(context_->events[5].second).size(), 2u);
}

// Product-like processes on the real machine: a copy of a stand-in program
// under the product's executable name with two renderer children.
class LiveProductTest : public testing::Test {
 protected:
  void SetUp() override {
    // Another user must be able to enter the directory, or the test that starts the program under
    // a different user id could not execute it.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    product_ = dir_.path() / name_;
    std::filesystem::copy_file(ZEL_TEST_CHILD, product_);
    // The roots keep their defaults, so this table reads the real /proc; only the GPU source is
    // replaced.
    ProcInfoNt::Options options;
    options.gpu_source = zel::proc_detector::test::NoGpuSource();
    table_ = std::make_unique<ProcInfoNt>(std::move(options));
    table_->SetBrand({name_ + ".exe", product_.string()});
  }

  // Refreshes until `done` holds; false after ten seconds.
  bool RefreshUntil(const std::function<bool()>& done) {
    return zc::testing::WaitFor(
        [&] {
          // Each attempt refreshes first, so the condition sees a current table, and the table is
          // still in that state when the wait succeeds.
          table_->Refresh();
          return done();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
  }

  size_t CountProducts() {
    size_t n = 0;
    for (const auto& [pid, entry] : table_->processes()) n += entry->name == name_;
    return n;
  }

  // A name of this run's own, so product processes of a suite running beside it
  // on the machine are not counted.
  const std::string name_ = "Kalvo" + std::to_string(getpid());
  zc::testing::ScopedTempDir dir_;
  std::filesystem::path product_;
  std::unique_ptr<ProcInfoNt> table_;
};

// Starts a product process with two children, checks the tree built from the real /proc, then
// restarts the product by name and finally ends it.
TEST_F(LiveProductTest, SpawnedProductTreeAndRestart) {
  base::Process main = base::LaunchProcess({product_.string(), "--spawn=2"}, base::LaunchOptions());
  ASSERT_TRUE(main.IsValid());
  std::vector<ProcUsageInfo> tree;
  ASSERT_TRUE(RefreshUntil([&] {
    tree = BuildBrandTree(*table_);
    // Waits for the main process and both children, since they appear one after another. The tree
    // is kept outside the lambda so that the checks below use the one that passed.
    return tree.size() == 3;
  }));
  EXPECT_EQ(tree[0].name, name_);
  EXPECT_EQ(tree[0].pid, static_cast<uint32_t>(main.Pid()));
  // This test process started the main one, so the tree's root is our own pid, which is not itself
  // listed.
  EXPECT_EQ(tree[0].parent_pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(tree[0].path, product_.string());
  EXPECT_EQ(tree[1].name, "  " + name_ + " (renderer)");
  EXPECT_EQ(tree[2].name, "  " + name_ + " (renderer)");
  EXPECT_EQ(tree[1].parent_pid, static_cast<uint32_t>(main.Pid()));
  EXPECT_NE(tree[1].cmd_line.find(" --type=renderer --index="), std::string::npos);

  // Restarting by name ends every product process and starts the program again.
  EXPECT_TRUE(table_->Restart({.name = name_ + ".exe", .path = product_.string()}));
  int code = 0;
  ASSERT_TRUE(main.WaitForExitWithTimeout(std::chrono::seconds(10), &code));
  // Death by a signal is reported as 128 plus its number, so this tells that the process was
  // killed and did not exit by itself.
  EXPECT_EQ(code, 128 + SIGKILL);
  uint32_t relaunched = 0;
  ASSERT_TRUE(RefreshUntil([&] {
    for (const auto& [pid, entry] : table_->processes()) {
      // The new process is known by its bare command line. Without --spawn=2 it has no children,
      // so exactly one product process must remain.
      if (entry->name == name_ && entry->cmd_line == product_.string()) relaunched = pid;
    }
    return relaunched != 0 && CountProducts() == 1;
  }));
  // With an empty path the matching processes are ended and nothing is started in their place.
  EXPECT_TRUE(table_->Restart({.name = name_, .path = ""}));
  EXPECT_TRUE(RefreshUntil([&] { return CountProducts() == 0; }));
}

// Puts a pipe in place of stdout and stderr during the restart, takes them back and expects end of
// file on the pipe while the restarted program is still running.
TEST_F(LiveProductTest, RestartedProgramHoldsNoneOfOurOutput) {
  // Whoever reads this process's output through a pipe sees its end once we
  // let go of it, not once the restarted program ends.
  int fds[2];
  // The close-on-exec flag covers these two descriptors only. The copies that dup2 puts on stdout
  // and stderr do not carry it, so those are what a new program could inherit.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  // Text already buffered must go to the real output. For the same reason there is a flush before
  // the switch back, so that text written meanwhile goes into the pipe.
  fflush(stdout);
  dup2(fds[1], STDOUT_FILENO);
  dup2(fds[1], STDERR_FILENO);
  // Leaves stdout and stderr as this process's only write ends, so restoring them lets go of the
  // pipe completely.
  close(fds[1]);
  const bool restarted = table_->Restart({.name = "", .path = product_.string()});
  fflush(stdout);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  EXPECT_TRUE(restarted);
  bool ended = false;
  char buf[4096];
  for (int waited = 0; waited < 5000 && !ended; waited += 100) {
    pollfd p{fds[0], POLLIN, 0};
    // A read of 0 bytes means that no write end is open any more. Actual output returns more than
    // 0 and the loop goes on, for about five seconds at most.
    if (poll(&p, 1, 100) == 1) ended = read(fds[0], buf, sizeof(buf)) == 0;
  }
  close(fds[0]);
  EXPECT_TRUE(ended) << "the restarted program holds our output open";
  // The program is still there, so the pipe ended because the program did not hold it, not because
  // it had exited.
  ASSERT_TRUE(RefreshUntil([&] { return CountProducts() == 1; }));
  EXPECT_TRUE(table_->Restart({.name = name_, .path = ""}));
  EXPECT_TRUE(RefreshUntil([&] { return CountProducts() == 0; }));
}

TEST_F(LiveProductTest, EndingByNameSparesOtherUsersProcesses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  pid_t pid = fork();
  if (pid == 0) {
    // The group has to change first: once the user id is given up, the process may no longer
    // change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    execl(product_.c_str(), name_.c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(RefreshUntil([&] { return CountProducts() == 1; }));
  zc::testing::ScopedLogCapture logs;
  // The test runs as root, which may normally signal any process, so sparing this one is the
  // table's own decision. The call still counts as success, and only the log tells of the process
  // left alone.
  EXPECT_TRUE(table_->Restart({.name = name_, .path = ""}));
  EXPECT_EQ(kill(pid, 0), 0) << "still running";
  EXPECT_TRUE(logs.Contains("terminate process " + name_ + " failed, no handle"));
  // The table will not end this process, so the test kills it and reaps it itself.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace zel::plugin::proc_detector
