/*
 * Tests the process table, mostly against made-up proc trees. A typical test writes system times
 * and processes, refreshes the table, changes the files, refreshes again and compares the figures.
 * The length of an interval comes from the processor ticks in the fixture, divided by the number
 * of processors; the injected clock serves the running time. Two tests read the real proc tree
 * instead, and the sort order is also tested on hand-filled records without a table.
 */
#include "plugins/system_info/process_detector/proc_info_nt.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/logging.h"
#include "plugins/system_info/process_detector/test/proc_fixture.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::proc_detector {
namespace {

using sysinfo::ProcUsageInfo;
using test::FakeProcess;
using test::ProcFixture;

// Taken from the running machine, because the code under test converts with the same values.
// Expected figures are written in terms of them and so hold for other tick rates and page sizes.
const uint64_t kHz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
const uint64_t kPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
constexpr uint64_t kBoot = 1700000000;

class ProcTableTest : public testing::Test {
 protected:
  ProcTableTest() : fixture_(dir_.path() / "proc") {}

  std::unique_ptr<ProcInfoNt> MakeTable() {
    ProcInfoNt::Options options;
    options.roots.proc = fixture_.root();
    // Read through this on each call, so a test moves the time by changing now_. The table must
    // not outlive the fixture.
    options.now = [this] { return now_; };
    options.gpu_source = test::NoGpuSource();
    return std::make_unique<ProcInfoNt>(std::move(options));
  }

  // Searches the sorted list, so a hit also shows that the process made it there. The pointer is
  // borrowed from the table, so tests look the process up again after a refresh.
  const ProcUsageInfo* Find(const ProcInfoNt& table, uint32_t pid) {
    for (const auto& info : table.sorted()) {
      if (info->pid == pid) return info.get();
    }
    return nullptr;
  }

  // Must stay declared before fixture_, whose constructor already uses the path.
  zc::testing::ScopedTempDir dir_;
  ProcFixture fixture_;
  base::Time now_ = base::Time::FromSecondsSinceUnixEpoch(kBoot + 101.5);
};

TEST_F(ProcTableTest, ExactFiguresOverTwoRefreshes) {
  // 1000 s of processor time since boot: the first interval is taken as 1 s.
  fixture_.SetSystem(20 * kHz * 100 / 100 * 25, 0, 0, 2, kBoot);
  // Booted at kBoot + 0.12 s at the earliest (the uptime is cut to hundredths):
  // the whole-second btime would make the running time 0.12 s longer.
  fixture_.SetUptime("101.37 180.00\n");
  // Started 1 s after boot. Of 10 resident pages 4 are shared, which leaves 6 private ones. The
  // data size of 20 pages differs on purpose from both, so a private figure taken from it would
  // show.
  FakeProcess p{.pid = 10, .parent_pid = 1, .comm = "worker", .start_ticks = kHz,
                .utime = kHz / 2, .stime = 0, .minflt = 5, .majflt = 1,
                .resident = 10, .shared = 4, .data = 20,
                .rchar = 4096, .wchar = 1024, .syscr = 3, .syscw = 2,
                .exe = "/opt/app/worker", .argv = {"/opt/app/worker", "--flag"}};
  fixture_.Write(p);
  fixture_.Write({.pid = 0, .comm = "idle"});
  auto table = MakeTable();
  ASSERT_TRUE(table->Refresh());
  EXPECT_EQ(table->processes().size(), 1u) << "the idle process is not listed";
  // One second on each of two processors, in units of 100 ns.
  EXPECT_EQ(table->interval_cpu_time(), 2u * 10000000);
  EXPECT_EQ(table->interval_ms(), 1000u);
  const ProcUsageInfo* info = Find(*table, 10);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "worker");
  EXPECT_EQ(info->path, "/opt/app/worker");
  EXPECT_EQ(info->cmd_line, "/opt/app/worker --flag");
  EXPECT_EQ(info->parent_pid, 1u);
  EXPECT_FLOAT_EQ(info->cpu_usage_percent, 25.0f);  // 0.5 s of 2 s of processor time
  // The clock stands 101.5 s after kBoot. Less 0.12 s until the boot and 1 s until the start,
  // 100.38 s remain.
  EXPECT_EQ(info->running_time_us, 100380000u);
  EXPECT_EQ(info->page_faults, 6u);
  EXPECT_EQ(info->working_set, 10 * kPage);
  EXPECT_EQ(info->private_working_set, 6 * kPage);
  EXPECT_EQ(info->private_bytes, 6 * kPage);
  // On the first refresh everything since the start of the process falls into the 1 s interval.
  // The rates are bytes per second.
  EXPECT_EQ(info->io_read_rate_bps, 4096u);
  EXPECT_EQ(info->io_write_rate_bps, 1024u);
  EXPECT_EQ(info->io_read_count_delta, 3u);
  EXPECT_EQ(info->io_write_count_delta, 2u);

  // One more second on both processors.
  fixture_.SetSystem(20 * kHz * 100 / 100 * 25 + 2 * kHz, 0, 0, 2, kBoot);
  // 0.2 s out of 2 s of processor time gives 10 percent. wchar stays as it was, so the write rate
  // has to drop to 0.
  p.utime += kHz / 5;
  p.rchar += 1000;
  p.syscr += 4;
  p.resident = 12;
  fixture_.Write(p);
  now_ += base::Seconds(1);
  fixture_.SetUptime("102.38 182.00\n");  // the boot is not read again
  ASSERT_TRUE(table->Refresh());
  EXPECT_EQ(table->interval_ms(), 1000u);
  info = Find(*table, 10);
  ASSERT_NE(info, nullptr);
  EXPECT_FLOAT_EQ(info->cpu_usage_percent, 10.0f);
  EXPECT_EQ(info->io_read_rate_bps, 1000u);
  EXPECT_EQ(info->io_write_rate_bps, 0u);
  EXPECT_EQ(info->io_read_count_delta, 4u);
  EXPECT_EQ(info->working_set, 12 * kPage);
  // Reading the uptime again would put the boot at 0.11 s after kBoot and give 101.39 s.
  EXPECT_EQ(info->running_time_us, 101380000u);
}

TEST_F(ProcTableTest, IntervalRules) {
  // Wall time is processor time divided by the number of processors: 5 ticks are 50 ms, which on 2
  // processors is 25 ms. The 50 ms limit applies before that division. With 128 processors, 6
  // ticks are 60 ms and pass it, but leave less than half a millisecond of wall time, so no sample
  // is taken.
  struct Case {
    const char* what;
    int processors;
    uint64_t added_ticks;  // processor ticks since the previous refresh
    bool sampled;
    uint64_t interval_ms;
  };
  // Ticks are scaled so that 100 ticks are one second of one processor.
  const Case cases[] = {
      {"below 50 ms keeps the last figures", 2, 4, false, 1000},
      {"50 ms is a new sample", 2, 5, true, 25},
      {"8 processors, 1 s", 8, 800, true, 1000},
      {"more than 60 s counts as 1 s", 1, 6001 * 100, true, 1000},
      {"many processors: under 1 ms of wall time is no sample", 128, 6, false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The description doubles as the directory name, so it must be unique among the cases and free
    // of slashes. A tree and a table per case keep earlier figures out.
    ProcFixture fixture(dir_.path() / c.what);
    uint64_t base = 100000 * kHz;  // far more than 60 s: the first interval is 1 s
    fixture.SetSystem(base, 0, 0, c.processors);
    FakeProcess p{.pid = 5, .utime = 0, .rchar = 0, .exe = "/bin/x"};
    fixture.Write(p);
    ProcInfoNt::Options options;
    options.roots.proc = fixture.root();
    options.now = [this] { return now_; };
    options.gpu_source = test::NoGpuSource();
    ProcInfoNt table(std::move(options));
    ASSERT_TRUE(table.Refresh());
    ASSERT_EQ(table.interval_ms(), 1000u);
    fixture.SetSystem(base + c.added_ticks * kHz / 100, 0, 0, c.processors);
    // A hundredth of a second of processor time, enough to show above zero whenever a sample is
    // taken.
    p.utime = kHz / 100;
    p.rchar = 100;
    fixture.Write(p);
    ASSERT_TRUE(table.Refresh());
    const ProcUsageInfo* info = Find(table, 5);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(table.interval_ms(), c.interval_ms);
    EXPECT_EQ(info->io_read_count_delta, 0u);
    if (c.sampled) {
      EXPECT_GT(info->cpu_usage_percent, 0.0f);
    } else {
      EXPECT_EQ(info->cpu_usage_percent, 0.0f) << "no new sample keeps the last (zero) delta";
      EXPECT_EQ(info->io_read_rate_bps, 0u);
    }
  }
}

TEST_F(ProcTableTest, PidReuseGivesAFreshEntryAndEndedProcessesLeave) {
  fixture_.SetSystem(100000 * kHz, 0, 0, 1);
  FakeProcess old{.pid = 30, .comm = "old", .start_ticks = 500, .utime = 4 * kHz,
                  .rchar = 9000, .exe = "/usr/bin/old", .argv = {"old", "-a"}};
  fixture_.Write(old);
  fixture_.Write({.pid = 31, .comm = "gone", .exe = "/usr/bin/gone"});
  auto table = MakeTable();
  ASSERT_TRUE(table->Refresh());
  ASSERT_TRUE(table->processes().contains(31));

  // Capturing starts after the first refresh, so the lines found below come from the second.
  zc::testing::ScopedLogCapture logs;
  fixture_.SetSystem(100000 * kHz + kHz, 0, 0, 1);
  fixture_.Remove(31);
  // Same pid, but a later start and smaller counters. Subtracting the old 4 s of processor time
  // from the new 0.1 s would wrap around in unsigned arithmetic.
  FakeProcess fresh{.pid = 30, .comm = "new", .start_ticks = 900, .utime = kHz / 10,
                    .rchar = 50, .exe = "/usr/bin/new", .argv = {"new", "-b"}};
  fixture_.Write(fresh);
  ASSERT_TRUE(table->Refresh());
  EXPECT_FALSE(table->processes().contains(31));
  const ProcUsageInfo* info = Find(*table, 30);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "new");
  EXPECT_EQ(info->path, "/usr/bin/new");
  EXPECT_EQ(info->cmd_line, "new -b");
  // Deltas start from 0: the whole CPU time and I/O of the new process.
  EXPECT_FLOAT_EQ(info->cpu_usage_percent, 10.0f);
  EXPECT_EQ(info->io_read_rate_bps, 50u);
  EXPECT_TRUE(logs.Contains("new proc with diff proc key old key "));
  EXPECT_TRUE(logs.Contains(" old name old new key "));
}

TEST_F(ProcTableTest, SnapshotFailureKeepsTheTable) {
  fixture_.SetSystem(100000 * kHz, 0, 0, 1);
  fixture_.Write({.pid = 3, .exe = "/bin/a"});
  auto table = MakeTable();
  ASSERT_TRUE(table->Refresh());
  // Without a directory to list the snapshot fails. The table then keeps its last entries instead
  // of reporting that all processes have ended.
  std::filesystem::remove_all(fixture_.root());
  zc::testing::ScopedLogCapture logs;
  EXPECT_FALSE(table->Refresh());
  EXPECT_TRUE(table->processes().contains(3));
  EXPECT_EQ(table->sorted().size(), 1u);
  EXPECT_TRUE(logs.Contains("query proc info failed, status 0x"));
}

TEST_F(ProcTableTest, BusyFractionOfTheMachine) {
  // The first result covers the time since boot: 200 busy ticks out of 1000.
  fixture_.SetSystem(100, 100, 800, 2);
  auto table = MakeTable();
  EXPECT_FLOAT_EQ(table->GetSystemCpuFraction(), 0.2f);
  fixture_.SetSystem(100 + 3, 100, 800 + 1, 2);  // below 50 ms: previous result
  EXPECT_FLOAT_EQ(table->GetSystemCpuFraction(), 0.2f);
  // The reading that came too early must not become the new starting point. From the first one, 60
  // of 100 ticks were busy; from the skipped one it would be 57 of 96, about 0.59.
  fixture_.SetSystem(100 + 30, 100 + 30, 800 + 40, 2);
  EXPECT_FLOAT_EQ(table->GetSystemCpuFraction(), 0.6f);
}

TEST(ProcSortTest, KeysOrderDescending) {
  ProcUsageInfo big;
  big.pid = 9;
  big.name = "Zeta";
  big.cpu_usage_percent = 50;
  big.private_bytes = 900;
  big.working_set = 900;
  big.page_faults = 900;
  big.io_read_count_delta = 5;
  big.io_write_count_delta = 5;
  big.io_read_rate_bps = 500;
  big.io_write_rate_bps = 500;
  // The record named small has 90 percent on other engines, yet big has to win by GPU. That key
  // must therefore not add the other share to the 3D share.
  big.gpu_info = {{.adapter_luid = 7, .gpu_usage_3d_percent = 10, .gpu_usage_other_percent = 0}};
  ProcUsageInfo small;
  small.pid = 2;
  small.name = "alpha";
  small.gpu_info = {{.adapter_luid = 7, .gpu_usage_3d_percent = 1, .gpu_usage_other_percent = 90}};
  // 200 and 255 lie outside the run of keys from 0 to 12 and must still give a usable order. Key 1
  // is the name, also descending, so Zeta comes before alpha.
  for (int key : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 200, 255}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ProcUsageBefore(big, small, static_cast<uint8_t>(key), 7));
    EXPECT_FALSE(ProcUsageBefore(small, big, static_cast<uint8_t>(key), 7));
    // std::sort needs a strict order; a comparison that puts an element before itself is undefined
    // behaviour there.
    EXPECT_FALSE(ProcUsageBefore(big, big, static_cast<uint8_t>(key), 7)) << "equal is not before";
  }
  // Names compare without case.
  ProcUsageInfo upper = small;
  upper.name = "ALPHA";
  EXPECT_FALSE(ProcUsageBefore(upper, small, 1, 0));
  // GPU key: without an entry for the adapter a process never comes first.
  EXPECT_FALSE(ProcUsageBefore(big, small, 11, 8));
  EXPECT_FALSE(ProcUsageBefore(small, big, 11, 8));
  // Having an entry for the adapter is enough to come before a process that has none.
  ProcUsageInfo none;
  EXPECT_TRUE(ProcUsageBefore(small, none, 11, 7));
  EXPECT_FALSE(ProcUsageBefore(none, small, 11, 7));
}

TEST_F(ProcTableTest, SortedListFollowsTheQuery) {
  fixture_.SetSystem(100000 * kHz, 0, 0, 1);
  // The figures are chosen so that the three keys tested give three different orders: processor
  // time 2, 3, 1, resident pages 1, 3, 2 and pid 3, 2, 1.
  fixture_.Write({.pid = 1, .utime = 1, .resident = 30, .exe = "/b"});
  fixture_.Write({.pid = 2, .utime = 3, .resident = 10, .exe = "/c"});
  fixture_.Write({.pid = 3, .utime = 2, .resident = 20, .exe = "/a"});
  auto table = MakeTable();
  ASSERT_TRUE(table->Refresh());
  auto pids = [&] {
    std::vector<uint32_t> list;
    for (const auto& info : table->sorted()) list.push_back(info->pid);
    return list;
  };
  EXPECT_EQ(pids(), (std::vector<uint32_t>{2, 3, 1})) << "cpu by default";
  table->SetQuery({.sort_key = 4});
  ASSERT_TRUE(table->Refresh());
  EXPECT_EQ(pids(), (std::vector<uint32_t>{1, 3, 2}));
  table->SetQuery({.sort_key = 0});
  ASSERT_TRUE(table->Refresh());
  EXPECT_EQ(pids(), (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(ProcTableTest, ProcessesClosedToUsAreNamedFromTheirCommandLine) {
  // The file has to exist and be executable, because the path is taken from the command line only
  // after such a check. The kernel cuts comm to 15 characters, so the full name can come from
  // nowhere else.
  const std::string agent = (dir_.path() / "agent-with-a-long-name").string();
  std::ofstream(agent) << "#!/bin/sh\n";
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  fixture_.SetSystem(100000 * kHz, 0, 0, 1);
  // No exe link: another user's process as a normal user sees it.
  fixture_.Write({.pid = 20, .comm = "agent-with-a-lo", .argv = {agent, "--daemon"}});
  fixture_.Write({.pid = 21, .comm = "kworker/0:1"});
  fixture_.Write({.pid = 22, .comm = "postgres", .argv = {"postgres: checkpointer"}});
  auto table = MakeTable();
  ASSERT_TRUE(table->Refresh());
  // A kernel thread has no command line and keeps its comm. The postgres title names no program
  // that can be found, so its comm stays as well and the path is empty.
  struct Case {
    uint32_t pid;
    std::string name, path;
  } cases[] = {
      {20, "agent-with-a-long-name", agent},
      {21, "kworker/0:1", ""},
      {22, "postgres", ""},
  };
  for (const Case& c : cases) {
    const ProcUsageInfo* info = Find(*table, c.pid);
    ASSERT_NE(info, nullptr) << c.pid;
    EXPECT_EQ(info->name, c.name) << c.pid;
    EXPECT_EQ(info->path, c.path) << c.pid;
  }
  EXPECT_EQ(Find(*table, 20)->cmd_line, agent + " --daemon");
}

TEST_F(ProcTableTest, PrivateBytesAreAnonymousResidentAndSwapped) {
  fixture_.SetSystem(100000 * kHz, 0, 0, 1);
  // The process has 8 kB swapped out in all three cases. They count when the total exceeds the
  // free swap, as with 1000 against 500, and then add 8 * 1024 bytes to the 6 private pages.
  struct Case {
    const char* what;
    uint64_t swap_total_kb, swap_free_kb;
    uint64_t expected;
  } cases[] = {
      {"no swap", 0, 0, 6 * kPage},
      {"swap unused", 1000, 1000, 6 * kPage},
      {"swap in use", 1000, 500, 6 * kPage + 8 * 1024},
  };
  for (const Case& c : cases) {
    fixture_.SetSwap(c.swap_total_kb, c.swap_free_kb);
    // A huge reservation (data 64 GiB in pages) never touched counts nothing.
    fixture_.Write({.pid = 30, .comm = "big", .resident = 10, .shared = 4, .data = (64ull << 30) / kPage,
                    .swap_kb = 8, .exe = "/bin/big"});
    // A new table per case, so nothing carries over from the previous swap setting.
    auto table = MakeTable();
    ASSERT_TRUE(table->Refresh());
    const ProcUsageInfo* info = Find(*table, 30);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->private_bytes, c.expected) << c.what;
  }
}

// A reservation that is never touched costs the machine nothing.
TEST_F(ProcTableTest, AnUntouchedReservationIsNoPrivateMemory) {
  constexpr size_t kReserved = 64ull << 30;
  void* reserved = mmap(nullptr, kReserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) GTEST_SKIP() << "no room for the reservation";
  // The roots keep their defaults, so this table looks at the real processes, among them this
  // test.
  ProcInfoNt::Options options;
  options.gpu_source = test::NoGpuSource();
  ProcInfoNt table(std::move(options));
  ASSERT_TRUE(table.Refresh());
  const ProcUsageInfo* me = Find(table, static_cast<uint32_t>(getpid()));
  // Released before the assertions, since a failing ASSERT leaves the function at once. The record
  // belongs to the table and is not affected.
  munmap(reserved, kReserved);
  ASSERT_NE(me, nullptr);
  EXPECT_GT(me->private_bytes, 0u);
  // A quarter is 16 GiB, far more than the test itself needs and far less than the reservation.
  EXPECT_LT(me->private_bytes, kReserved / 4);
}

TEST_F(ProcTableTest, RealMachineGivesSaneFigures) {
  ProcInfoNt::Options options;
  options.gpu_source = test::NoGpuSource();
  ProcInfoNt table(std::move(options));
  ASSERT_TRUE(table.Refresh());
  // A new sample needs 50 ms of processor time over all processors. 60 ms are enough even with a
  // single one.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // let processor time pass
  ASSERT_TRUE(table.Refresh());
  EXPECT_GT(table.processes().size(), 1u);
  EXPECT_GT(table.interval_ms(), 0u);
  uint32_t self = static_cast<uint32_t>(getpid());
  const ProcUsageInfo* me = Find(table, self);
  ASSERT_NE(me, nullptr);
  // The name of the test binary, so renaming the build target breaks this check.
  EXPECT_EQ(me->name, "proc_detector_tests");
  EXPECT_EQ(me->parent_pid, static_cast<uint32_t>(getppid()));
  EXPECT_GT(me->working_set, 0u);
  EXPECT_GT(me->private_bytes, 0u);
  EXPECT_GE(me->cpu_usage_percent, 0.0f);
  EXPECT_LT(me->running_time_us, 3600ull * 1000000 * 24);
  float fraction = table.GetSystemCpuFraction();
  EXPECT_GE(fraction, 0.0f);
  EXPECT_LE(fraction, 1.0f);
}

}  // namespace
}  // namespace zel::proc_detector
