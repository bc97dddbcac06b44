/*
 * Exercises the writing and the reading of dumps. Hand-built module lists, some with damaged
 * fields, go through ReadDumpModules, and bounded runs cap time and memory on files made to be
 * costly. A child process started for the purpose is dumped in both types, and the files are read
 * back with crash::ParseMinidump, with ReadDumpModules and, where it is installed, with lldb.
 * Tests that change the OS version source or the home directory put them back at the end, since
 * these settings outlast a single test.
 */
#include "plugins/tools_kit/dump_collector.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "crash/minidump_reader.h"
#include "plugins/tools_kit/test/dump_fixture.h"
#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "win/known_folders.h"
#include "win/os_version.h"
#include "win/dump_test_support.h"
#include "win/test_support.h"

namespace zel::plugin::tools_kit {
namespace {

TEST(DumpCollectorTest, NamesAndMasks) {
  EXPECT_EQ(DumpFileName("a", 10), "a-10.dmp");
  EXPECT_EQ(DumpFileName("", 20), "dump-20.dmp");
  // The leading .. becomes one underscore and the slash after it another; the eight characters
  // after z are replaced one for one.
  EXPECT_EQ(DumpFileName("../x/y\\z:<>\"|?*\x01", 1), "__x_y_z________-1.dmp");
  EXPECT_EQ(DumpFileName("..", 2), "_-2.dmp");
  struct Case {
    DumpType type;
    int bitness;
    bool windows10;
    uint32_t mask;
  };
  // A bitness of 0 falls in with 64-bit, and type 7 gets the full mask just as type 0 does; on
  // Windows 10 the bit 0x200000 is added in either case.
  for (Case c : {Case{1, 2, true, 0x201B05}, Case{1, 2, false, 0x1B05}, Case{1, 1, false, 0x1905},
                 Case{1, 0, false, 0x1905}, Case{0, 2, false, 0x61826}, Case{7, 1, true, 0x261826}})
    EXPECT_EQ(DumpTypeMask(c.type, c.bitness, c.windows10), c.mask) << c.type << " " << c.bitness;
  win::SetOsVersionSourceForTesting([] {
    win::OsVersionFacts f;
    f.rtl_version = win::OsVersionNumbers{10, 0, 19045};
    return f;
  });
  EXPECT_TRUE(IsWindows10OrGreater());
  win::SetOsVersionSourceForTesting(nullptr);
  std::string stamp = LocalTimeStamp();
  // Nineteen characters fit 2024-05-01T13-45-10: the T is at index 10, and index 13 holds a dash,
  // since Windows file names cannot hold a colon.
  ASSERT_EQ(stamp.size(), 19u);
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp[13], '-');
}

TEST(DumpCollectorTest, ModuleListReading) {
  zc::testing::ScopedTempDir dir;
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  // The first module does not exist here and the other two do, so results hold at most the last
  // two.
  std::string good = testing::ModuleListDump({"/no/such.so", exe, "/bin/sh"});
  auto read = [&](const std::string& bytes, const std::string& name, bool* matched) {
    return ReadDumpModules(dir.WriteFile("m.dmp", bytes).string(), name, matched);
  };
  bool matched = false;
  EXPECT_EQ(read(good, "TOOLS_KIT_TESTS", &matched), (std::set<std::string>{exe, "/bin/sh"}));
  EXPECT_TRUE(matched);
  // The test binary has no extension, which shows that .exe is dropped from the wanted name;
  // tools_kit below is only its beginning and must not match.
  read(good, "tools_kit_tests.exe", &matched);
  EXPECT_TRUE(matched);
  read(good, "tools_kit", &matched);
  EXPECT_FALSE(matched);

  // Damage: the list is read up to the module before it.
  const uint32_t list = *reinterpret_cast<const uint32_t*>(good.data() + 32 + 8);
  // list is the module list's offset, taken from the directory entry after the 32-byte header,
  // behind its type and size fields. The list starts with its 4-byte count, which is overwritten
  // here.
  auto with_count = [&](uint32_t count) {
    std::string b = good;
    memcpy(b.data() + list, &count, 4);
    return b;
  };
  // Entries of 108 bytes follow the count and hold the name's offset at byte 20. For module 2 that
  // is list + 4 + 216 + 20 = list + 240; the name itself starts with its length in bytes.
  auto with_name_length = [&](int module, uint32_t length) {
    std::string b = good;
    uint32_t rva;
    memcpy(&rva, b.data() + list + 4 + 108 * module + 20, 4);
    memcpy(b.data() + rva, &length, 4);
    return b;
  };
  struct Case {
    std::string bytes;
    std::set<std::string> modules;
  };
  // Damage in module 1 leaves an empty set because module 0 does not exist, and damage in module 2
  // leaves exe. 0xfffffff0 is even, so it is the bound on the file size that refuses it, not the
  // parity test.
  const Case cases[] = {
      {with_count(4), {exe, "/bin/sh"}},       // the fourth entry lies outside the stream
      {with_count(0), {}},
      {with_name_length(1, 0), {}},            // stops at the second module
      {with_name_length(2, 7), {exe}},         // odd length
      {with_name_length(2, 0xfffffff0), {exe}},
      {good.substr(0, good.size() - 1), {}},   // the stream passes the end of the file
      {good.substr(0, 40), {}},
      {"MDMP", {}},
  };
  for (const Case& c : cases) {
    bool m = false;
    EXPECT_EQ(read(c.bytes, "/no/such.so", &m), c.modules);
  }
}

TEST(DumpCollectorTest, EntriesSharingOneLongNameReadItOnceAtMost) {
  zc::testing::ScopedTempDir dir;
  constexpr int kEntries = 2000;
  std::vector<std::string> names(kEntries, "x");
  names[0] = std::string(100000, 'a');
  std::string bytes = testing::ModuleListDump(names);
  const uint32_t list = *reinterpret_cast<const uint32_t*>(bytes.data() + 32 + 8);
  uint32_t long_name;
  memcpy(&long_name, bytes.data() + list + 4 + 20, 4);
  // Each entry now points at the first name, 200000 bytes long. As repeats count too, the reader's
  // running total passes the file size after a few entries and ends the loop.
  for (int i = 1; i < kEntries; ++i) memcpy(bytes.data() + list + 4 + 108 * i + 20, &long_name, 4);
  const std::string path = dir.WriteFile("shared.dmp", bytes).string();
  bool matched = true;
  std::set<std::string> modules;
  const auto run = zc::testing::RunBounded(std::chrono::seconds(20), [&] { modules = ReadDumpModules(path, "a", &matched); });
  ASSERT_TRUE(run.finished);
  // Without the bound every entry copies the 200 KB name: 400 MB in all.
  EXPECT_LT(run.peak_rss_growth, 64 << 20);
  EXPECT_TRUE(modules.empty());
  EXPECT_FALSE(matched);
}

// A 1 MiB dump whose every entry names one module in a crowded system
// folder, in another case than the file's: the folder is searched once.
TEST(DumpCollectorTest, EntriesNamingOneModuleLookItUpOnce) {
  win::testing::MachineRootForTest root;
  // The crowd makes a search without regard to case costly, so that repeating it for each entry
  // would show in the time.
  for (int i = 0; i < 3000; ++i) root.WriteFile("drive_c/Windows/System32/lib" + std::to_string(i) + ".dll", "");
  root.WriteFile("drive_c/Windows/System32/Hooked.dll", "MZ");
  const std::string name = "C:\\WINDOWS\\SYSTEM32\\HOOKED.DLL";
  // An entry takes 108 bytes, a 4-byte length and 2 * 30 for the name, 172 in all, which gives
  // 6096 entries. Their names add up to 365760 bytes, less than the file, so here the set of
  // distinct names does the work and not the bound on the total.
  const size_t entries = (1 << 20) / (108 + 4 + 2 * name.size());
  const std::string dump = testing::ModuleListDump(std::vector<std::string>(entries, name));
  ASSERT_GE(dump.size(), 1000000u);
  const auto path = root.WriteFile("dumps/crash.dmp", dump);
  bool matched = true;
  std::set<std::string> modules;
  const auto run = zc::testing::RunBounded(std::chrono::seconds(10),
                                           [&] { modules = ReadDumpModules(path.string(), "kalvo.exe", &matched); });
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(modules, std::set<std::string>{name});
  EXPECT_FALSE(matched);
}

TEST(DumpCollectorTest, HostileDumpFilesAreSkippedWithALine) {
  using zc::testing::HostileFile;
  zc::testing::ScopedTempDir dir;
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  // A good dump that names the test binary: if the reader followed a link to it, modules would not
  // be empty.
  const auto outside = dir.WriteFile("elsewhere/real.dmp", testing::ModuleListDump({exe}));
  for (HostileFile kind : zc::testing::kHostileFiles) {
    SCOPED_TRACE(zc::testing::HostileFileName(kind));
    const auto folder = dir.path() / "dumps";
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(zc::testing::MakeHostileFile(folder / "crash.dmp", kind, outside));
    zc::testing::ScopedLogCapture logs;
    std::set<std::string> modules = {"stale"};
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] {
      modules = AnalyzeDumpModules({.exe_name = "tools_kit_tests", .exe_dmp_dir = folder.string()});
    });
    ASSERT_TRUE(run.finished);
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    EXPECT_TRUE(modules.empty());
    // A folder named like a dump is walked, an empty file is no dump.
    if (kind != HostileFile::kFolder && kind != HostileFile::kEmpty) {
      EXPECT_TRUE(logs.Contains("skip dump crash.dmp: "));
    }
  }
}

TEST(DumpCollectorTest, AProductsDumpFolderAndModulesGivenAsWindowsPaths) {
  win::testing::MachineRootForTest root;
  root.WriteFile("drive_c/Program Files/Kalvo/Kalvo.exe", "MZ");
  root.WriteFile("drive_c/Program Files/Kalvo/hook/Foreign.dll", "MZ");
  const std::string dump = testing::ModuleListDump({"C:\\Program Files\\Kalvo\\Kalvo.exe",
                                                    "c:\\program files\\kalvo\\HOOK\\foreign.dll",
                                                    "\\??\\C:\\Program Files\\Kalvo\\hook\\Foreign.dll",
                                                    "C:\\Program Files\\Kalvo\\gone.dll"});
  root.WriteFile("drive_c/KalvoData/dumps/a/crash.DMP", dump);
  // The last two name one file in two spellings and both stay, since the set compares text.
  // gone.dll is left out because no such file exists.
  const std::set<std::string> found = {"C:\\Program Files\\Kalvo\\Kalvo.exe",
                                       "c:\\program files\\kalvo\\HOOK\\foreign.dll",
                                       "\\??\\C:\\Program Files\\Kalvo\\hook\\Foreign.dll"};
  for (const char* folder : {"C:\\KalvoData\\dumps", "c:/kalvodata/DUMPS/", "\\\\?\\C:\\KalvoData\\dumps"})
    EXPECT_EQ(AnalyzeDumpModules({"Kalvo.exe", folder}), found) << folder;
  EXPECT_TRUE(AnalyzeDumpModules({"Other.exe", "C:\\KalvoData\\dumps"}).empty());
}

using Target = win::testing::DumpTarget;

Target StartTarget() { return win::testing::StartDumpTarget(); }

std::string Lldb(const std::string& dump) {
  if (access("/usr/bin/lldb", X_OK) != 0) return {};
  return zc::testing::RunCommand({"timeout", "120", "/usr/bin/lldb", "--no-lldbinit", "-c", dump, "--batch", "-o",
                                  "thread list", "-o", "image list"})
      .out;
}

TEST(DumpCollectorTest, DumpsOfARunningChild) {
  zc::testing::ScopedTempDir dir;
  Target t = StartTarget();
  ASSERT_GT(t.pid, 0);
  for (DumpType type : {DumpType{1}, DumpType{0}}) {
    SCOPED_TRACE(type);
    DumpCollector collector;
    collector.SetDumpParam({{{static_cast<uint32_t>(t.pid), "zel curavel"}}, type, dir.path().string()});
    CollectDumpResult result = collector.CollectDumps();
    ASSERT_EQ(result.result, kDumpCreated) << result.error_msg;
    EXPECT_EQ(result.error_msg, "Dump files created successfully.");
    std::filesystem::path folder = result.real_dump_dir;
    EXPECT_EQ(folder.parent_path(), dir.path());
    EXPECT_TRUE(folder.filename().string().starts_with("Dump20"));
    std::filesystem::path file = folder / ("zel curavel-" + std::to_string(t.pid) + ".dmp");
    std::optional<crash::ParsedMinidump> d = crash::ParseMinidump(zc::testing::ReadFileToString(file));
    ASSERT_TRUE(d);
    // Neither value has the 0x200000 bit, so the test relies on a system version below 10 and a
    // target that is not taken for 32-bit.
    EXPECT_EQ(d->header.flags, type == 1 ? 0x1905u : 0x61826u);
    std::set<std::string> names;
    for (const auto& m : d->modules) names.insert(m.name);
    EXPECT_TRUE(names.count(std::filesystem::canonical(win::testing::DumpTargetProgram()).string()));
    EXPECT_TRUE(names.count(std::filesystem::canonical(win::testing::DumpTargetLibrary()).string()));
    ASSERT_EQ(d->threads.size(), 3u);
    for (const auto& thread : d->threads) {
      ASSERT_TRUE(thread.context);
      // The saved stack starts 128 bytes below rsp to take in the red zone, which x86-64 Linux
      // code may use without moving rsp.
      EXPECT_EQ(thread.thread.stack.start_of_memory_range, thread.context->rsp - 128);
      EXPECT_FALSE(thread.stack.empty());
    }
    // The dump's modules as the analysis reads them.
    bool matched = false;
    std::set<std::string> modules = ReadDumpModules(file.string(), "dump_test_target.exe", &matched);
    EXPECT_TRUE(matched);
    EXPECT_TRUE(modules.count(std::filesystem::canonical(win::testing::DumpTargetLibrary()).string()));
    std::string lldb = Lldb(file.string());
    if (!lldb.empty()) {
      EXPECT_NE(lldb.find("thread #3"), std::string::npos) << lldb;
      EXPECT_NE(lldb.find("dump_test_target"), std::string::npos) << lldb;
      EXPECT_NE(lldb.find(std::filesystem::path(win::testing::DumpTargetLibrary()).filename().string()), std::string::npos) << lldb;
    }
  }
  t.process.Terminate();
  t.process.Wait();
  // The process has ended now.
  DumpCollector collector;
  collector.SetDumpParam({{{static_cast<uint32_t>(t.pid), ""}}, 1, dir.path().string()});
  // A vanished process is not an access problem, so the plain file error is expected.
  EXPECT_EQ(collector.CollectDumps(), (CollectDumpResult{kDumpNoFile, "Cannot create dump file.", ""}));
}

// A normal user may not read a process of root: the result says access was
// denied, and the new dump folder is gone again. As root the collector runs
// in a child that has dropped to the user nobody.
TEST(DumpCollectorTest, AnotherUsersProcessIsAccessDenied) {
  zc::testing::ScopedTempDir dir;
  // The user nobody has to be able to create the dump folder in here.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  auto collect = [&]() {
    DumpCollector collector;
    // pid 1 belongs to root; as root, so does the test process.
    uint32_t target = ::geteuid() == 0 ? static_cast<uint32_t>(::getppid()) : 1u;
    collector.SetDumpParam({{{target, ""}}, 1, dir.path().string()});
    return collector.CollectDumps();
  };
  CollectDumpResult result;
  if (::geteuid() != 0) {
    result = collect();
  } else {
    pid_t child = ::fork();
    // The child gives up its rights for good, so the test process keeps its own. The group goes
    // first, as setgid would fail after setuid. _exit skips the destructors, which would otherwise
    // remove the shared temporary folder, and hands the result code over as exit status.
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      ::_exit(collect().result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    result.result = WEXITSTATUS(status);
  }
  EXPECT_EQ(result.result, kDumpAccessDenied);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DumpCollectorTest, FolderChoice) {
  zc::testing::ScopedTempDir home;
  win::SetHomeDirectoryForTesting(home.path());
  DumpCollector collector;
  // Neither a missing folder nor a relative one is used as parent; both fall back to Downloads.
  collector.SetDumpParam({{{1, ""}}, 1, (home.path() / "none").string()});
  std::string folder = collector.BuildDumpDirectory();
  EXPECT_EQ(std::filesystem::path(folder).parent_path(), win::DownloadsDirectory());
  collector.SetDumpParam({{{1, ""}}, 1, "relative"});
  EXPECT_EQ(std::filesystem::path(collector.BuildDumpDirectory()).parent_path(), win::DownloadsDirectory());
  win::SetHomeDirectoryForTesting(std::nullopt);
  // A collector without SetDumpParam has an empty map and stops before it makes a folder.
  EXPECT_EQ(DumpCollector().CollectDumps(), (CollectDumpResult{kDumpNotInitialized, "Initialized failed.", ""}));
}

}  // namespace
}  // namespace zel::plugin::tools_kit
