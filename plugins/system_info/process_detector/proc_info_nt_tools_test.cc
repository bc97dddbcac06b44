/*
 * Checks the /proc readers at three levels: the text parsers on literal input, the snapshot reader
 * on a fake tree in a temporary folder, and the per-process readers on the test's own process.
 * Expected times and sizes are computed from the machine's clock tick and page size, so they hold
 * on kernels with other settings. The tests of several passes keep one ProcessSnapshotReader alive
 * and rewrite the tree between its reads, since what they check lives in the descriptors and texts
 * the reader keeps.
 */
#include "plugins/system_info/process_detector/proc_info_nt_tools.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "plugins/system_info/process_detector/test/proc_fixture.h"
#include "testing/temp_dir.h"

namespace zel::proc_detector {
namespace {

// The name holds a blank and parentheses of its own, so it must be taken up to the last ")":
// splitting at blanks or stopping at the first ")" would shift the fields behind it. The resident
// count is 5 in stat and 10 in statm, which tells apart the two sources of the memory sizes.
TEST(ProcToolsTest, StatLineWithBlanksAndParenthesesInTheName) {
  std::string stat =
      "4242 (my (odd) name) S 17 1 1 0 -1 4194304 30 0 12 0 250 50 0 0 20 0 1 0 777 1000 5 0 0\n";
  std::string statm = "300 10 4 2 0 20 0\n";
  std::string io = "rchar: 5000\nwchar: 600\nsyscr: 7\nsyscw: 8\nread_bytes: 1\n";
  ProcRecord r;
  const base::Time boot = base::Time::FromMicrosecondsSinceUnixEpoch(1700000000'370000);
  ASSERT_TRUE(ParseProcRecord(4242, stat, statm, io, boot, &r));
  uint64_t hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(r.comm, "my (odd) name");
  EXPECT_EQ(r.parent_pid, 17u);
  // Minor and major faults together: 30 + 12.
  EXPECT_EQ(r.page_faults, 42u);
  EXPECT_EQ(r.cpu_time, 300ull * 10000000 / hz);
  EXPECT_EQ(r.start_ticks, 777u);
  // The fraction of the boot time must survive: 1700000000.37 s are 17000000003700000 units, and
  // at 100 ticks a second the 777 ticks add 77700000.
  EXPECT_EQ(r.create_time, 17000000003700000ull + 777ull * 10000000 / hz);
  EXPECT_EQ(r.working_set, 10 * page);
  // Resident less shared pages: 10 - 4.
  EXPECT_EQ(r.private_working_set, 6 * page);
  EXPECT_EQ(r.private_bytes, 6 * page) << "anonymous resident pages, not the data size of 20";
  // The bytes come from rchar and wchar; the read_bytes line of io, which says 1, is not used.
  EXPECT_EQ(r.read_bytes, 5000u);
  EXPECT_EQ(r.write_bytes, 600u);
  EXPECT_EQ(r.read_ops, 7u);
  EXPECT_EQ(r.write_ops, 8u);

  // Unreadable io (another user's process) leaves the counters at 0.
  ASSERT_TRUE(ParseProcRecord(4242, stat, statm, "", boot, &r));
  EXPECT_EQ(r.read_bytes, 0u);
  EXPECT_FALSE(ParseProcRecord(1, "garbage", statm, io, boot, &r));
}

// The lines of one file merge into one module, while the heap, the nameless mapping and the vdso
// have no file and are left out. A path runs to the end of its line, so blanks in it must not cut
// it short.
TEST(ProcToolsTest, ModulesFromMaps) {
  std::string maps =
      "55d000000000-55d000002000 r--p 00000000 fd:01 100 /usr/bin/prog with blank\n"
      "55d000002000-55d000010000 r-xp 00002000 fd:01 100 /usr/bin/prog with blank\n"
      "55d000010000-55d000011000 rw-p 00000000 00:00 0 [heap]\n"
      "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 \n"
      "7f1000000000-7f1000020000 r--p 00000000 fd:01 200 /lib/libc.so.6\n"
      "7f1000040000-7f1000050000 rw-p 00030000 fd:01 200 /lib/libc.so.6\n"
      "7ffd00000000-7ffd00001000 r-xp 00000000 00:00 0 [vdso]\n";
  ModuleSet modules;
  ParseModules(maps, &modules);
  ASSERT_EQ(modules.size(), 2u);
  // The set is ordered by path, so /lib comes before /usr whatever the order of the lines in maps.
  auto it = modules.begin();
  EXPECT_EQ(it->path, "/lib/libc.so.6");
  EXPECT_EQ(it->name, "libc.so.6");
  EXPECT_EQ(it->mod_base, 0x7f1000000000u);
  // From the lowest base to the highest end, 0x7f1000050000 - 0x7f1000000000: the hole between the
  // two mappings counts too.
  EXPECT_EQ(it->size, 0x50000u);
  ++it;
  EXPECT_EQ(it->path, "/usr/bin/prog with blank");
  EXPECT_EQ(it->name, "prog with blank");
  EXPECT_EQ(it->size, 0x10000u);

  // A path already in the set keeps its first record.
  ParseModules("10000-20000 r--p 00000000 fd:01 5 /lib/libc.so.6\n", &modules);
  EXPECT_EQ(modules.begin()->mod_base, 0x7f1000000000u);
}

// The length is given because a string made from the bare literal would end at its first NUL.
TEST(ProcToolsTest, CommandLineJoinsArguments) {
  EXPECT_EQ(JoinCommandLine(std::string("prog\0--type=renderer\0x\0", 23)), "prog --type=renderer x");
  EXPECT_EQ(JoinCommandLine(""), "");
}

// An argument that is empty or holds a blank gets quotes, a quote inside gets a backslash, and
// backslashes are doubled only in front of a quote. So the inner backslashes of the third case
// stay single and the last one becomes two, or it would escape the closing quote. Input of nothing
// but NULs gives an empty line, not a row of empty quotes.
TEST(ProcToolsTest, CommandLineKeepsEachArgumentOne) {
  using namespace std::string_literals;
  struct Case {
    std::string raw;
    std::string line;
  } cases[] = {
      {"/opt/My App/app\0--name\0two words\0"s, "\"/opt/My App/app\" --name \"two words\""},
      {"prog\0\0say \"hi\"\0"s, "prog \"\" \"say \\\"hi\\\"\""},
      {"prog\0C:\\dir\\ x\\\0"s, "prog \"C:\\dir\\ x\\\\\""},
      // A title written over the arguments stays as written.
      {"sshd: user@pts/0"s, "sshd: user@pts/0"},
      {"\0\0"s, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinCommandLine(c.raw), c.line) << c.line;
}

TEST(ProcToolsTest, ProgramOfArgvZeroFoundAsTheShellFindsIt) {
  using namespace std::string_literals;
  zc::testing::ScopedTempDir dir;
  const std::string bin = (dir.path() / "bin").string();
  std::filesystem::create_directories(bin);
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the mode changes.
  auto make = [](const std::string& path, std::filesystem::perms mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, mode);
  };
  make(bin + "/agent", std::filesystem::perms::owner_all);
  make(bin + "/notes", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A relative folder and an empty entry stand before the real folder; the search has to get past
  // both.
  const std::string search = "relative/bin::" + bin;
  struct Case {
    std::string raw;
    std::string program;
  } cases[] = {
      {bin + "/agent\0--daemon\0", bin + "/agent"},
      {"agent\0--daemon\0"s, bin + "/agent"},
      {"notes\0"s, ""},                  // not executable
      {bin + "/notes\0", ""},
      {"bin/agent\0"s, ""},              // relative to a folder we do not know
      {"missing\0"s, ""},
      {"sshd: user@pts/0"s, ""},
      {bin + "\0", ""},                  // a folder
      {""s, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveProgram(c.raw, search), c.program) << c.raw;
}

TEST(ProcToolsTest, SystemTimesAndSnapshotFromFixture) {
  zc::testing::ScopedTempDir dir;
  test::ProcFixture fixture(dir.path() / "proc");
  fixture.SetSystem(300, 100, 600, 4, 1600000000);
  SystemTimes times;
  ASSERT_TRUE(ReadSystemTimes(fixture.root(), &times));
  uint64_t hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  EXPECT_EQ(times.processor_count, 4u);
  EXPECT_EQ(times.idle, 600ull * 10000000 / hz);
  // Kernel time includes idle: 100 + 600 ticks.
  EXPECT_EQ(times.kernel, 700ull * 10000000 / hz);
  EXPECT_EQ(times.user, 300ull * 10000000 / hz);

  fixture.Write({.pid = 7, .comm = "a"});
  fixture.Write({.pid = 9, .comm = "b"});
  std::vector<ProcRecord> records;
  ProcessSnapshotReader reader(fixture.root());
  ASSERT_TRUE(reader.Read(base::Time(), &records));
  // The root also holds stat, uptime and meminfo; only the two process folders may become records.
  EXPECT_EQ(records.size(), 2u);
  ProcessSnapshotReader missing((dir.path() / "missing").string());
  EXPECT_FALSE(missing.Read(base::Time(), &records));
}

// The pointer leads into `records` and must not be used after the next Read into that vector, so
// the tests look the record up again after each pass.
const ProcRecord* FindRecord(const std::vector<ProcRecord>& records, uint32_t pid) {
  for (const ProcRecord& r : records) {
    if (r.pid == pid) return &r;
  }
  return nullptr;
}

// Later passes read the files kept open: what changed in them between
// passes is seen, and the files of ended processes are let go.
TEST(ProcToolsTest, LaterPassesSeeEveryChange) {
  zc::testing::ScopedTempDir dir;
  test::ProcFixture fixture(dir.path() / "proc");
  fixture.SetSystem(300, 100, 600, 4);
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  test::FakeProcess a{.pid = 7, .comm = "a", .minflt = 1, .resident = 10, .shared = 2, .rchar = 100};
  test::FakeProcess closed{.pid = 9, .comm = "b", .readable_io = false};
  fixture.Write(a);
  fixture.Write(closed);
  // One reader serves all the passes; a new one for each would open every file afresh and never
  // use a kept descriptor.
  ProcessSnapshotReader reader(fixture.root());
  std::vector<ProcRecord> records;
  ASSERT_TRUE(reader.Read(base::Time(), &records));
  EXPECT_EQ(reader.kept_descriptors(), 5u) << "stat and statm of both, io of the one open to us";
  ASSERT_NE(FindRecord(records, 7), nullptr);
  EXPECT_EQ(FindRecord(records, 7)->private_working_set, 8 * page);

  // I/O without a clock tick of processor time: stat stays as it was.
  a.rchar = 900;
  a.syscr = 3;
  fixture.Write(a);
  ASSERT_TRUE(reader.Read(base::Time(), &records));
  ASSERT_NE(FindRecord(records, 7), nullptr);
  EXPECT_EQ(FindRecord(records, 7)->read_bytes, 900u);
  EXPECT_EQ(FindRecord(records, 7)->read_ops, 3u);

  // Memory changes with a fault.
  a.minflt = 2;
  a.resident = 30;
  fixture.Write(a);
  // Both minflt and resident appear in stat, so its text differs now and statm has to be read
  // again. The shared count is still 2, which leaves 28 private pages.
  ASSERT_TRUE(reader.Read(base::Time(), &records));
  ASSERT_NE(FindRecord(records, 7), nullptr);
  EXPECT_EQ(FindRecord(records, 7)->working_set, 30 * page);
  EXPECT_EQ(FindRecord(records, 7)->private_working_set, 28 * page);

  // Swap coming into use adds what is swapped out, stat unchanged.
  a.swap_kb = 8;
  fixture.Write(a);
  fixture.SetSwap(1000, 900);
  ASSERT_TRUE(reader.Read(base::Time(), &records));
  ASSERT_NE(FindRecord(records, 7), nullptr);
  // With pages of 4096 bytes this is 114688 + 8192 = 122880.
  EXPECT_EQ(FindRecord(records, 7)->private_bytes, 28 * page + 8 * 1024);

  fixture.Remove(7);
  ASSERT_TRUE(reader.Read(base::Time(), &records));
  EXPECT_EQ(records.size(), 1u);
  // The three files of process 7 are closed; stat and statm of process 9 remain.
  EXPECT_EQ(reader.kept_descriptors(), 2u);
}

// Past half the descriptor limit files are opened for each pass: every
// process is still read.
TEST(ProcToolsTest, KeptFilesStayWithinHalfTheDescriptorLimit) {
  zc::testing::ScopedTempDir dir;
  test::ProcFixture fixture(dir.path() / "proc");
  fixture.SetSystem(300, 100, 600, 4);
  // 60 processes with three files each would take 180 descriptors, far more than the 32 expected
  // below.
  for (uint32_t pid = 100; pid < 160; ++pid) fixture.Write({.pid = pid, .rchar = pid});
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered: as the hard limit stays, the saved value can be set again
  // without privileges.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // The budget is settled while the reader is constructed, so the low limit is needed only here.
  // It is lifted before the passes, and 32 still holds.
  auto reader = std::make_unique<ProcessSnapshotReader>(fixture.root());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<ProcRecord> records;
  for (int pass = 0; pass < 2; ++pass) {
    // The value differs from pass to pass, so a text left over from the pass before would be
    // noticed.
    fixture.Write({.pid = 150, .rchar = 7000u + static_cast<uint64_t>(pass)});
    ASSERT_TRUE(reader->Read(base::Time(), &records));
    EXPECT_EQ(records.size(), 60u);
    EXPECT_EQ(reader->kept_descriptors(), 32u);
    ASSERT_NE(FindRecord(records, 150), nullptr);
    EXPECT_EQ(FindRecord(records, 150)->read_bytes, 7000u + static_cast<uint64_t>(pass));
  }
}

TEST(ProcToolsTest, OwnProcessOnTheRealMachine) {
  bool accessible = false;
  uint32_t self = static_cast<uint32_t>(getpid());
  std::string path = GetProcessImagePath("/proc", self, &accessible);
  EXPECT_TRUE(accessible);
  // This ties the test to the file name of its binary: renaming the target means changing it here
  // and in the next check.
  EXPECT_EQ(BaseName(path), "proc_detector_tests");
  EXPECT_NE(GetProcessCommandLine("/proc", self).find("proc_detector_tests"), std::string::npos);
  ModuleSet modules;
  ReadModules("/proc", self, &modules);
  bool has_self = false;
  for (const auto& m : modules) has_self |= m.path == path;
  EXPECT_TRUE(has_self);
  // Shared libraries are mapped beside the program itself, so this expects a dynamically linked
  // binary.
  EXPECT_GT(modules.size(), 1u);
  uint32_t uid = 0;
  ASSERT_TRUE(GetProcessUid("/proc", self, &uid));
  EXPECT_EQ(uid, static_cast<uint32_t>(geteuid()));
}

}  // namespace
}  // namespace zel::proc_detector
