/*
 * Builds small 64-bit kernel dumps in memory and checks what the parser, the bug-check table and
 * the folder collector make of them. Parser tests take a KernelDumpLayout, change one or two
 * members, turn it into bytes with KernelDumpBytes and hand those to Parse. Collector tests
 * instead write such bytes under a fake machine root, which must be set up before a file is
 * written, and then look at both the returned list and the captured log. The expected values lean
 * on the shared base addresses and on Layout(), so a change there moves many results.
 */
#include "plugins/system_info/system_info_querier/kernel_dump_querier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "plugins/system_info/system_info_querier/test/fixture_writers.h"
#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "win/test_support.h"

namespace zel::plugin::system_info_querier {
namespace {

using testing::DumpDriver;
using testing::KernelDumpBytes;
using testing::KernelDumpLayout;

// The two images lie 4 GiB apart and the stack lies below both, so an address in an expected item
// tells which range it came from, and a small offset such as 0x30 stays inside its image.
constexpr uint64_t kKernelBase = 0xfffff80300000000;
constexpr uint64_t kDriverBase = 0xfffff80400000000;
constexpr uint64_t kStackTop = 0xfffff80000100000;

// The baseline dump: two drivers, the kernel image listed first, and a stack pointer equal to the
// stack top. The first driver's time is in 100 ns units since 1601: 132000000000000000 / 10000 -
// 11644473600000 gives the 1555526400000 ms since 1970 that HeaderFields expects.
KernelDumpLayout Layout() {
  KernelDumpLayout layout;
  layout.stack_top = kStackTop;
  layout.stack_pointer = kStackTop;
  layout.drivers = {{u"\\SystemRoot\\system32\\ntoskrnl.exe", kKernelBase, 0x1000000, 132000000000000000},
                  {u"\\SystemRoot\\System32\\drivers\\kalvo.sys", kDriverBase, 0x10000, 0}};
  return layout;
}

// Turns a refused dump into nullopt, so that no test reads members which a failed parse may have
// left half filled.
std::optional<KernelDumpInfo> Parse(const std::string& bytes) {
  KernelDumpInfo info;
  if (!ParseKernelDump(bytes, &info)) return std::nullopt;
  return info;
}

TEST(KernelDumpTest, OnlySixtyFourBitKernelDumpsWithATriageBlock) {
  KernelDumpLayout thirty_two = Layout();
  thirty_two.signature = "PAGEDUMP";
  KernelDumpLayout user_mode = Layout();
  user_mode.signature = "MDMP\x93\xa7\0\0";
  // A default layout has no drivers and no stack. Its file is 0x2080 bytes, a 0x2000-byte header
  // and 0x80 bytes of triage block, so cutting it at 0x2000 takes away just the block, and cutting
  // it at 0x1FFF makes the header itself one byte short.
  const std::string triage_only = KernelDumpBytes(KernelDumpLayout{});
  EXPECT_FALSE(Parse(KernelDumpBytes(thirty_two)));
  EXPECT_FALSE(Parse(KernelDumpBytes(user_mode)));
  EXPECT_FALSE(Parse(triage_only.substr(0, 0x2000))) << "no triage block";
  EXPECT_FALSE(Parse(triage_only.substr(0, 0x1FFF)));
  ASSERT_EQ(triage_only.size(), 0x2080u);
  std::optional<KernelDumpInfo> info = Parse(triage_only);
  ASSERT_TRUE(info);
  // Empty driver and stack lists are valid: the dump is still listed, with a default crash item.
  EXPECT_TRUE(info->mod_info.empty());
  EXPECT_TRUE(info->stack_info.empty());
  EXPECT_EQ(info->crash_stack, KernelDumpStackItem{});
}

TEST(KernelDumpTest, HeaderFields) {
  std::optional<KernelDumpInfo> info = Parse(KernelDumpBytes(Layout()));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->bug_check_code, 0xD1u);
  EXPECT_EQ(info->bug_check_string, "DRIVER_IRQL_NOT_LESS_OR_EQUAL");
  // Parameters come back as text, zero-padded to 16 hex digits.
  EXPECT_EQ(info->parameter, (std::array<std::string, 4>{"0x0000000000001234", "0x0000000000000002",
                                                        "0x0000000000000000", "0xfffff80312345678"}));
  EXPECT_EQ(info->processors_count, 8u);
  EXPECT_EQ(info->major_version, 15u);
  EXPECT_EQ(info->minor_version, 19041u);
  EXPECT_EQ(info->crash_time, 1555526400000);
  // Milliseconds: 3600000 is one hour.
  EXPECT_EQ(info->system_up_time, 3600000);
  ASSERT_EQ(info->mod_info.size(), 2u);
  EXPECT_EQ(info->mod_info[0].path, "\\SystemRoot\\system32\\ntoskrnl.exe");
  // The end address is derived, base plus size.
  EXPECT_EQ(info->mod_info[0].end_address, kKernelBase + 0x1000000);
  EXPECT_EQ(info->mod_info[0].timestamp, 1555526400000);
  EXPECT_EQ(info->mod_info[1].size, 0x10000u);
}

TEST(KernelDumpTest, DriverNames) {
  KernelDumpLayout layout = Layout();
  // Three names that must not upset the parse: an empty one, one whose ten units are seven letters
  // and three NULs, which must be cut at the first NUL, and a plain one.
  layout.drivers = {{u"", 1, 1, 0, 0}, {std::u16string(u"pad.sys\0\0\0", 10), 2, 1, 0}, {u"x.sys", 3, 1, 0, 5}};
  std::optional<KernelDumpInfo> info = Parse(KernelDumpBytes(layout));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mod_info[0].path, "");
  EXPECT_EQ(info->mod_info[1].path, "pad.sys");
  EXPECT_EQ(info->mod_info[2].path, "x.sys");

  KernelDumpLayout past_end = Layout();
  past_end.drivers = {{u"x.sys", 3, 1, 0, 0x7FFFFFFF}};
  EXPECT_FALSE(Parse(KernelDumpBytes(past_end))) << "a name running past the file";

  // Driver names are UNICODE_STRINGs: a longer count is no driver list.
  for (const auto& [units, listed] : {std::pair{32767, true}, std::pair{32768, false}}) {
    // The byte length of a UNICODE_STRING is 16 bits wide: 32767 units are 65534 bytes and fit,
    // 32768 units are 65536 bytes and do not. The whole dump is refused in the second case, not
    // just the one driver.
    KernelDumpLayout long_name = Layout();
    long_name.drivers = {{std::u16string(units, u'a'), 3, 1, 0}};
    EXPECT_EQ(Parse(KernelDumpBytes(long_name)).has_value(), listed) << units;
  }
}

TEST(KernelDumpTest, KernelImageItemsDroppedAtTheFirstDriver) {
  KernelDumpLayout layout = Layout();
  layout.stack_pointer = kStackTop + 8;  // the first saved slot is passed over
  // Slots are 8 bytes apart from kStackTop. The driver address at +0 must not count, 0 and 0x42
  // lie in no module, and the kernel addresses at +16 and +32 come before any driver. The first
  // driver hit is thus at +40.
  layout.stack = {kDriverBase, 0, kKernelBase + 0x10, 0x42, kKernelBase + 0x20, kDriverBase + 0x30, kKernelBase + 0x40,
                kDriverBase + 0x50};
  std::optional<KernelDumpInfo> info = Parse(KernelDumpBytes(layout));
  ASSERT_TRUE(info);
  const std::string kalvo = "\\SystemRoot\\System32\\drivers\\kalvo.sys";
  const std::string kernel = "\\SystemRoot\\system32\\ntoskrnl.exe";
  EXPECT_EQ(info->crash_stack, (KernelDumpStackItem{kStackTop + 40, kDriverBase + 0x30, 0x30, kalvo}));
  // Dropping stops at the first driver: the kernel item at +48 stays because it follows one, so
  // three items remain and the first of them equals the crash item.
  EXPECT_EQ(info->stack_info, (std::vector<KernelDumpStackItem>{{kStackTop + 40, kDriverBase + 0x30, 0x30, kalvo},
                                                                 {kStackTop + 48, kKernelBase + 0x40, 0x40, kernel},
                                                                 {kStackTop + 56, kDriverBase + 0x50, 0x50, kalvo}}));
}

// When no stack slot points into a driver, the crash item falls back to the instruction pointer,
// but only if that lies in a driver other than the kernel image. Such an item has address 0, as it
// was not read from a stack slot.
TEST(KernelDumpTest, AllKernelImageStacksTakeTheInstructionPointer) {
  struct Case {
    const char* name;
    uint64_t ip;
    KernelDumpStackItem crash;
  };
  const Case cases[] = {
      {"ip in a driver", kDriverBase + 0x99, {0, kDriverBase + 0x99, 0x99, "\\SystemRoot\\System32\\drivers\\kalvo.sys"}},
      {"ip in the kernel image", kKernelBase + 0x99, {}},
      {"ip outside any module", 0x1000, {}},
  };
  for (const Case& c : cases) {
    KernelDumpLayout layout = Layout();
    // Both slots hold kernel addresses and both stay in stack_info: without a driver on the stack
    // there is no point up to which items could be dropped.
    layout.stack = {kKernelBase + 1, kKernelBase + 2};
    layout.instruction_pointer = c.ip;
    // The instruction pointer must have a place in the file to count.
    layout.blocks = {{c.ip & ~0xFULL, std::string(0x200, '\0')}};
    std::optional<KernelDumpInfo> info = Parse(KernelDumpBytes(layout));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->crash_stack, c.crash) << c.name;
    EXPECT_EQ(info->stack_info.size(), 2u) << c.name;
  }
  // Same pointer as the first case but with no data block covering it, so the fallback must not be
  // taken.
  KernelDumpLayout no_place = Layout();
  no_place.instruction_pointer = kDriverBase + 0x99;
  EXPECT_EQ(Parse(KernelDumpBytes(no_place))->crash_stack, KernelDumpStackItem{})
      << "an instruction pointer without a place in the file";
}

TEST(KernelDumpTest, DataBlocksTranslateSlotsFirstInListWins) {
  KernelDumpLayout layout = Layout();
  // The stack pointer lies in two overlapping blocks; the first listed holds
  // the values read.
  const uint64_t sp = 0xfffff80600000000;
  std::string first(16, '\0');
  std::string second(32, '\0');
  uint64_t driver_value = kDriverBase + 8;
  uint64_t kernel_value = kKernelBase + 8;
  std::memcpy(first.data(), &driver_value, 8);
  std::memcpy(second.data(), &kernel_value, 8);
  layout.blocks = {{sp, first}, {sp, second}};
  layout.stack_top = sp;
  layout.stack_pointer = sp;
  // The saved stack itself holds zeros, so a hit can only come from a block. The first block
  // begins with a driver address and the second with a kernel address; a crash item with
  // driver_value proves that the first listed was read, although the second is longer.
  layout.stack = {0, 0};
  std::optional<KernelDumpInfo> info = Parse(KernelDumpBytes(layout));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->crash_stack.stack_data_item, driver_value);
}

// Damaged sizes fall into two groups. A stack that does not fit is cut to what the file holds and
// the dump is still listed, while a driver or block list that does not fit makes the parse fail.
TEST(KernelDumpTest, HostileCountsAndPointersEndPromptly) {
  struct Case {
    const char* name;
    KernelDumpLayout layout;
    bool listed;
  };
  KernelDumpLayout far_below = Layout();
  // Stepping slot by slot from 8 up to the stack top would not end in useful time. The check on
  // far_below after the loop shows that the saved slot is still found.
  far_below.stack_pointer = 8;  // about 2^61 slots below the top of stack
  far_below.stack = {kDriverBase + 1};
  KernelDumpLayout huge_stack = Layout();
  huge_stack.patches = {{0x202C, 0xFFFFFFFF}};  // a 4 GiB stack in a small file
  KernelDumpLayout huge_drivers = Layout();
  huge_drivers.patches = {{0x2034, 0xFFFFFFFF}};
  KernelDumpLayout huge_blocks = Layout();
  huge_blocks.patches = {{0x207C, 0xFFFFFFFF}};
  KernelDumpLayout far_offsets = Layout();
  // One 144-byte entry at 0xFFFFFFF0 ends at 0x100000080. Summed in 32 bits that would wrap to
  // 0x80 and seem to lie inside the file, so the bounds check needs wider arithmetic.
  far_offsets.patches = {{0x2030, 0xFFFFFFF0}, {0x2034, 1}};
  KernelDumpLayout top_at_end = Layout();
  // The first slot takes the last 8 bytes of the address space; the address of the second would
  // wrap to 0. Only one item may therefore come back.
  top_at_end.stack_top = 0xFFFFFFFFFFFFFFF8;
  top_at_end.stack_pointer = 0xFFFFFFFFFFFFFFF8;
  top_at_end.stack = {kDriverBase, kDriverBase};
  // Many drivers all pointing at one long name.
  KernelDumpLayout shared_name = Layout();
  shared_name.drivers = {{std::u16string(4000, u'a'), 1, 1, 0}};
  std::string shared = KernelDumpBytes(shared_name);
  const Case cases[] = {
      {"stack pointer far below the top", far_below, true},
      {"stack larger than the file", huge_stack, true},
      {"driver count past the file", huge_drivers, false},
      {"block count past the file", huge_blocks, false},
      {"driver list past the file", far_offsets, false},
      {"stack ending past 2^64", top_at_end, true},
  };
  for (const Case& c : cases) {
    std::optional<KernelDumpInfo> info = Parse(KernelDumpBytes(c.layout));
    EXPECT_EQ(info.has_value(), c.listed) << c.name;
  }
  EXPECT_EQ(Parse(KernelDumpBytes(far_below))->crash_stack.stack_data_item, kDriverBase + 1);
  EXPECT_EQ(Parse(KernelDumpBytes(top_at_end))->stack_info.size(), 1u) << "one slot below 2^64";

  // Copy the one driver entry many times over: each copy names the same
  // 8000 bytes, more than the file holds in all.
  const uint32_t drivers_at = 0x2080;
  // Grows the file from one driver entry to five that share a name. Five times 8000 bytes is
  // 40000, while the file has little more than 17000, so the parser has to bound the sum of the
  // name lengths and not just each name.
  std::string many = shared;
  std::string entry = shared.substr(drivers_at, 144);
  many.insert(drivers_at + 144, std::string(entry).append(entry).append(entry).append(entry));
  uint32_t count = 5;
  std::memcpy(many.data() + 0x2034, &count, 4);
  // The name moved by the inserted entries; point every entry at it again.
  uint32_t name_at;
  std::memcpy(&name_at, shared.data() + drivers_at, 4);
  // The four inserted entries push everything behind them back by 4 * 144 = 576 bytes. The name
  // offset and, below, the block list offset must follow, or the parse could fail for a stale
  // offset instead of the name total.
  name_at += 4 * 144;
  for (uint32_t i = 0; i < 5; ++i) std::memcpy(many.data() + drivers_at + 144 * i, &name_at, 4);
  uint32_t blocks_at;
  std::memcpy(&blocks_at, shared.data() + 0x2078, 4);
  blocks_at += 4 * 144;
  std::memcpy(many.data() + 0x2078, &blocks_at, 4);
  ASSERT_TRUE(Parse(shared));
  EXPECT_FALSE(Parse(many)) << "names that together exceed the file";
}

// The codes of the table, written as ranges.
constexpr char kNamedRanges[] =
    "0x1-0x70, 0x72-0x82, 0x85, 0x8B, 0x8E-0x90, 0x92-0x94, 0x96-0x9C, 0x9E-0xA5, 0xA7, 0xAC, 0xB1, 0xB4, "
    "0xB8-0xBF, 0xC1-0xC2, 0xC4-0xDC, 0xDE-0xE4, 0xE6-0xED, 0xEF-0xFA, 0xFC-0x106, 0x108-0x10A, 0x10C-0x10E, "
    "0x111-0x117, 0x119-0x13D, 0x140, 0x143-0x145, 0x147, 0x149-0x155, 0x157-0x15B, 0x160, 0x162-0x164, "
    "0x16C-0x16E, 0x170-0x171, 0x173-0x174, 0x178, 0x17B, 0x17E, 0x187, 0x189, 0x18B-0x18E, 0x191-0x192, "
    "0x196-0x197, 0x199-0x19C, 0x1A0, 0x1A2, 0x1AA-0x1AB, 0x1C6-0x1C8, 0x1CA-0x1CB, 0x1CD-0x1D0, 0x1D2-0x1D3, "
    "0x1D5-0x1DF, 0x1E4, 0x1E9-0x1EB, 0x1ED, 0x1F1-0x1F2, 0xBFE-0xBFF, 0x20001, 0x1000007E-0x1000007F, "
    "0x1000008E, 0x100000EA, 0x4000008A, 0x400000AD, 0xDEADDEAD";

// Expands the ranges into single codes and compares them with the table in order, so a missing,
// extra, repeated or misplaced code fails. A new code in the table needs its range here and a new
// total.
TEST(BugCheckNameTest, TableHoldsTheNamedCodes) {
  std::vector<uint32_t> expected;
  std::stringstream ranges(kNamedRanges);
  std::string part;
  while (std::getline(ranges, part, ',')) {
    size_t dash = part.find('-');
    // stoul skips the blank left after each comma and accepts the 0x prefix in base 16.
    uint32_t first = std::stoul(part.substr(0, dash), nullptr, 16);
    uint32_t last = dash == std::string::npos ? first : std::stoul(part.substr(dash + 1), nullptr, 16);
    // The counter is 64 bits wide so that a range ending at 0xFFFFFFFF would still end; a 32-bit
    // one would wrap to 0 and go on.
    for (uint64_t code = first; code <= last; ++code) expected.push_back(static_cast<uint32_t>(code));
  }
  EXPECT_EQ(expected.size(), 373u);
  EXPECT_EQ(NamedBugCheckCodes(), expected);
  for (uint32_t code : expected) EXPECT_FALSE(BugCheckName(code).empty()) << code;

  // Spot checks of the text itself. 0x71 falls in the gap between 0x70 and 0x72, so it must give
  // an empty name.
  const std::pair<uint32_t, const char*> samples[] = {
      {0x1, "APC_INDEX_MISMATCH"},
      {0xA, "IRQL_NOT_LESS_OR_EQUAL"},
      {0x50, "PAGE_FAULT_IN_NONPAGED_AREA"},
      {0xD1, "DRIVER_IRQL_NOT_LESS_OR_EQUAL"},
      {0xE2, "MANUALLY_INITIATED_CRASH"},
      {0x1000007E, "SYSTEM_THREAD_EXCEPTION_NOT_HANDLED_M"},
      {0xDEADDEAD, "MANUALLY_INITIATED_CRASH1"},
      {0x71, ""},
      {0xFFFFFFFF, ""},
  };
  for (const auto& [code, name] : samples) EXPECT_EQ(BugCheckName(code), name) << code;
}

class KernelDumpCollectorTest : public ::testing::Test {
 protected:
  void Write(const std::string& relative, const std::string& bytes) {
    testing::WriteBytes(root_->path() / relative, bytes);
  }
  // Optional because each test picks its own registry content; emplace it before calling Write,
  // which dereferences it.
  std::optional<win::testing::MachineRootForTest> root_;
};

// A usable value is expanded and used. A value of the wrong type, a missing value and a missing
// key all fall back to the Windows directory, but they log differently: a warning, nothing and an
// error.
TEST_F(KernelDumpCollectorTest, DumpFolderFromCrashControl) {
  struct Case {
    const char* registry;
    const char* folder;
    int severity;  // of the one line besides the INFO line, -1 for none
    const char* line;
  };
  const Case cases[] = {
      {"[HKLM\\SYSTEM\\CurrentControlSet\\Control\\CrashControl]\n"
       "\"MinidumpDir\"=expand_sz:\"%SystemRoot%\\\\Dumps\"\n",
       "C:\\Windows\\Dumps", -1, ""},
      {"[HKLM\\SYSTEM\\CurrentControlSet\\Control\\CrashControl]\n\"MinidumpDir\"=dword:1\n", "C:\\Windows\\MiniDump",
       logging::LOGGING_WARNING, "read MinidumpDir failed, error 1012"},
      {"[HKLM\\SYSTEM\\CurrentControlSet\\Control\\CrashControl]\n\"Other\"=dword:1\n", "C:\\Windows\\MiniDump", -1,
       ""},
      {"[HKLM\\SYSTEM\\CurrentControlSet\\Control]\n", "C:\\Windows\\MiniDump", logging::LOGGING_ERROR,
       "open reg key get error:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry);
    root_.emplace(c.registry);
    zc::testing::ScopedLogCapture logs;
    std::vector<KernelDumpInfo> list;
    EXPECT_TRUE(CollectKernelDumps(&list));
    EXPECT_TRUE(list.empty());
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& e : logs.entries()) lines.emplace_back(e.severity, e.message);
    std::vector<std::pair<int, std::string>> expected;
    if (c.severity >= 0) expected.emplace_back(c.severity, c.line);
    expected.emplace_back(logging::LOGGING_INFO, std::string("parse dump under dir ") + c.folder);
    // Compares the whole log, so an additional line fails too, and the registry problem must come
    // before the INFO line that names the folder.
    EXPECT_EQ(lines, expected);
    root_.reset();
  }
}

TEST_F(KernelDumpCollectorTest, ListsTheFolderDumpsThatParse) {
  root_.emplace();
  const std::string dump = KernelDumpBytes(Layout());
  // Two of these five files count. The extension is matched without regard to case, user.dmp has
  // the wrong signature, notes.txt holds a valid dump under another extension, and subfolders are
  // not searched.
  Write("drive_c/Windows/Minidump/041719-1.dmp", dump);
  Write("drive_c/Windows/Minidump/B.DMP", dump);
  Write("drive_c/Windows/Minidump/user.dmp", "MDMP" + std::string(0x3000, '\0'));
  Write("drive_c/Windows/Minidump/notes.txt", dump);
  Write("drive_c/Windows/Minidump/sub/deeper.dmp", dump);
  std::vector<KernelDumpInfo> list;
  EXPECT_TRUE(CollectKernelDumps(&list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump_file_name, "041719-1.dmp");
  // The path is built from the folder name as the querier spells it, MiniDump, not from the
  // Minidump on disk.
  EXPECT_EQ(list[0].dump_file_path, "C:\\Windows\\MiniDump\\041719-1.dmp");
  EXPECT_EQ(list[0].dump_file_size, dump.size());
  EXPECT_EQ(list[0].dump_file_modify_time, 0);
  EXPECT_EQ(list[1].dump_file_name, "B.DMP");
}

// One bad file must neither stall the collector nor cost it the good dump next to it. The time
// limit catches a read that blocks, the 64 MiB limit a read without bound.
TEST_F(KernelDumpCollectorTest, HostileDumpFilesAreSkipped) {
  using zc::testing::HostileFile;
  root_.emplace();
  const std::string dump = KernelDumpBytes(Layout());
  Write("drive_c/Windows/Minidump/good.dmp", dump);
  Write("elsewhere/other.dmp", dump);
  for (HostileFile kind : zc::testing::kHostileFiles) {
    SCOPED_TRACE(zc::testing::HostileFileName(kind));
    const auto path = root_->path() / "drive_c/Windows/Minidump/hostile.dmp";
    ASSERT_TRUE(zc::testing::MakeHostileFile(path, kind, root_->path() / "elsewhere/other.dmp"));
    zc::testing::ScopedLogCapture logs;
    std::vector<KernelDumpInfo> list;
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] { CollectKernelDumps(&list); });
    ASSERT_TRUE(run.finished);
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].dump_file_name, "good.dmp");
    // An empty file fails the size check, which has no line.
    EXPECT_EQ(logs.Contains("skip hostile.dmp: "), kind != HostileFile::kEmpty);
    // Clears the path so that the next kind can be made under the same name.
    std::filesystem::remove_all(path);
  }
}

// A dump of many GiB (sparse here) is parsed from its header and records,
// never read whole.
TEST_F(KernelDumpCollectorTest, AHugeDumpIsReadOnlyWhereTheParseLooks) {
  root_.emplace();
  const auto path = root_->path() / "drive_c/Windows/Minidump/huge.dmp";
  Write("drive_c/Windows/Minidump/huge.dmp", KernelDumpBytes(Layout()));
  // Growing the file adds only zeros behind the records, so the parse result must not change;
  // reading all 8 GiB would exceed the memory limit 128 times over.
  std::filesystem::resize_file(path, uint64_t{8} << 30);
  std::vector<KernelDumpInfo> list;
  const auto run = zc::testing::RunBounded(std::chrono::seconds(30), [&] { CollectKernelDumps(&list); });
  ASSERT_TRUE(run.finished);
  EXPECT_LT(run.peak_rss_growth, 64 << 20);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dump_file_size, uint64_t{8} << 30);
  ASSERT_EQ(list[0].mod_info.size(), 2u);
  EXPECT_EQ(list[0].mod_info[1].path, "\\SystemRoot\\System32\\drivers\\kalvo.sys");
}

TEST_F(KernelDumpCollectorTest, ADumpLargerThanItsHeaderDeclaresIsSkipped) {
  root_.emplace();
  std::string dump = KernelDumpBytes(Layout());
  const uint64_t declared = dump.size();
  // The 8 bytes at 0xFA0 are the file size the header declares. a.dmp matches it exactly and is
  // listed; b.dmp has 4096 bytes more and is skipped with a log line.
  dump.replace(0xFA0, 8, reinterpret_cast<const char*>(&declared), 8);
  Write("drive_c/Windows/Minidump/a.dmp", dump);
  Write("drive_c/Windows/Minidump/b.dmp", dump + std::string(4096, '\0'));
  zc::testing::ScopedLogCapture logs;
  std::vector<KernelDumpInfo> list;
  EXPECT_TRUE(CollectKernelDumps(&list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dump_file_name, "a.dmp");
  EXPECT_TRUE(logs.Contains("skip b.dmp: larger than its header declares"));
}

}  // namespace
}  // namespace zel::plugin::system_info_querier
