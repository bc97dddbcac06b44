/*
 * Checks the dump writer against a live second process, and the stream lookup against bytes built
 * by hand. A test starts its own target, opens it with OpenProcess, has the dump written to a
 * temporary file, then parses that file and compares it with the pid, program, library and marker
 * address known from the target. The handle must be taken while the target still runs, and the
 * target is terminated and waited for at the end of its use.
 */
#include "win/minidump.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "crash/minidump_reader.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "win/dump_test_support.h"

namespace win {
namespace {

namespace md = crash::md;

using Target = testing::DumpTarget;

Target StartTarget() { return testing::StartDumpTarget(); }

// A failure in here is recorded but does not stop the test; the caller finds out when it parses
// the returned bytes.
std::string WriteDump(const Target& t, uint32_t type, const std::filesystem::path& path) {
  ProcessHandle process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, false, t.pid);
  EXPECT_TRUE(process.IsValid());
  // Both masks are written to the same path, so without O_TRUNC the tail of a longer earlier dump
  // could stay behind the new one.
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
  DWORD error = 0;
  EXPECT_TRUE(MiniDumpWriteDump(process, t.pid, fd, type, &error)) << error;
  close(fd);
  return zc::testing::ReadFileToString(path);
}

char ProcessState(pid_t pid) {
  std::string stat = zc::testing::ReadFileToString("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or ')', so the search runs
  // from the end: in "12 (a) b) S" the last ')' is at 8 and the state letter at 10.
  size_t at = stat.rfind(')');
  return at == std::string::npos || at + 2 >= stat.size() ? 0 : stat[at + 2];
}

bool HasModule(const crash::ParsedMinidump& d, const std::string& path) {
  // Names are compared as exact strings, so symlinks in the wanted path are resolved first;
  // canonical throws when the path does not exist.
  std::string wanted = std::filesystem::canonical(path).string();
  for (const auto& m : d.modules)
    if (m.name == wanted) return true;
  return false;
}

TEST(MiniDumpTest, MiniAndFullDumpsOfAnotherProcess) {
  zc::testing::ScopedTempDir dir;
  Target t = StartTarget();
  ASSERT_GT(t.pid, 0);
  // Starts as true so that the check for false proves the call stored a result.
  bool wow64 = true;
  ASSERT_TRUE(IsWow64Process(OpenProcess(PROCESS_QUERY_INFORMATION, false, t.pid), &wow64));
  EXPECT_FALSE(wow64);

  struct Case {
    uint32_t type;
    bool full;
  };
  // Both masks contain 0x1000, 0x800 and 0x4, so thread, memory and handle information is expected
  // from both. Bit 0x2 tells them apart: 0x61826 has it, while 0x1905 ends in 0x4 + 0x1.
  for (Case c : {Case{0x1905, false}, Case{0x61826, true}}) {
    SCOPED_TRACE(c.type);
    std::string bytes = WriteDump(t, c.type, dir.path() / "t.dmp");
    std::optional<crash::ParsedMinidump> d = crash::ParseMinidump(bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->header.flags, c.type);
    ASSERT_TRUE(d->misc_info);
    EXPECT_EQ(d->misc_info->process_id, static_cast<uint32_t>(t.pid));
    EXPECT_TRUE(HasModule(*d, testing::DumpTargetProgram()));
    EXPECT_TRUE(HasModule(*d, testing::DumpTargetLibrary()));
    // Three threads, the main one first, each with its registers and the
    // stack around its pointer.
    ASSERT_EQ(d->threads.size(), 3u);
    EXPECT_EQ(d->threads[0].thread.thread_id, static_cast<uint32_t>(t.pid));
    for (const auto& thread : d->threads) {
      ASSERT_TRUE(thread.context);
      EXPECT_NE(thread.context->rip, 0u);
      const md::MemoryDescriptor& stack = thread.thread.stack;
      EXPECT_GT(stack.memory.data_size, 128u);
      // The x86-64 System V ABI lets a function use 128 bytes below rsp (the red zone), so the
      // saved stack starts there; a size above 128 means it also reaches memory at rsp.
      EXPECT_EQ(stack.start_of_memory_range, thread.context->rsp - 128);
    }
    ASSERT_EQ(d->thread_info.size(), 3u);
    EXPECT_EQ(d->thread_info[1].thread_id, d->threads[1].thread.thread_id);
    EXPECT_NE(d->thread_info[0].create_time, 0u);
    EXPECT_FALSE(d->memory_info.empty());
    // Standard input, output (the pipe) and error are open.
    ASSERT_GE(d->handles.size(), 3u);
    // The handle value is the descriptor number, and the list is expected in descriptor order.
    EXPECT_EQ(d->handles[1].handle.handle, 1u);
    EXPECT_EQ(d->handles[1].type_name, "Pipe");
    // The marker lies in the full dump's memory only.
    bool marker_found = false;
    // Memory64 ranges store no file offset of their own; their bytes follow one another from this
    // base. With base 1000 and a first range of 4096 bytes, the second range starts at 5096.
    uint64_t at = d->memory64_base_rva;
    for (const md::MemoryDescriptor64& r : d->memory64) {
      // 15 is the length of "zc-dump-marker:", and all of it must lie inside one range before its
      // bytes are compared.
      if (t.marker >= r.start_of_memory_range && t.marker + 15 <= r.start_of_memory_range + r.data_size)
        marker_found = bytes.compare(at + (t.marker - r.start_of_memory_range), 15, "zc-dump-marker:") == 0;
      // Needed for ranges without the marker too, or the later offsets would be wrong.
      at += r.data_size;
    }
    EXPECT_EQ(marker_found, c.full);
    EXPECT_EQ(d->memory64.empty(), !c.full);
    EXPECT_EQ(d->memory.empty(), c.full);
  }
  // The threads run on once the dump is written.
  EXPECT_TRUE(zc::testing::WaitFor([&] { return ProcessState(t.pid) == 'S'; })) << ProcessState(t.pid);
  t.process.Terminate();
  t.process.Wait();
}

TEST(MiniDumpTest, AnEndedProcessIsNotOpened) {
  Target t = StartTarget();
  ASSERT_GT(t.pid, 0);
  ProcessHandle early = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, false, t.pid);
  ASSERT_TRUE(early.IsValid());
  t.process.Terminate();
  // Termination alone does not mean the process is gone yet, so the wait comes before the checks
  // that rely on its end.
  t.process.Wait();
  DWORD error = 0;
  EXPECT_FALSE(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, false, t.pid, &error).IsValid());
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  zc::testing::ScopedTempDir dir;
  int fd = open((dir.path() / "x.dmp").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  EXPECT_FALSE(MiniDumpWriteDump(early, t.pid, fd, 0x1905, &error)) << "the handle outlived its process";
  close(fd);
}

TEST(MiniDumpTest, ReadDumpStreamChecksTheHeaderAndDirectory) {
  zc::testing::ScopedTempDir dir;
  // Two directory entries, placed directly after the header. The streams they name lie past the
  // end of this short file, which the lookup accepts because it checks just the header and the
  // directory.
  md::Header h{md::kSignature, md::kVersion, 2, sizeof(md::Header), 0, 0, 0};
  md::Directory entries[2] = {{md::kSystemInfoStream, {56, 100}}, {md::kModuleListStream, {4, 200}}};
  std::string good(reinterpret_cast<const char*>(&h), sizeof(h));
  good.append(reinterpret_cast<const char*>(entries), sizeof(entries));
  auto read = [&](const std::string& bytes, uint32_t type) {
    std::filesystem::path path = dir.WriteFile("d.dmp", bytes);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto entry = MiniDumpReadDumpStream(fd, type);
    close(fd);
    return entry;
  };
  ASSERT_TRUE(read(good, md::kModuleListStream));
  EXPECT_EQ(read(good, md::kModuleListStream)->location.rva, 200u);
  EXPECT_FALSE(read(good, md::kThreadListStream));
  // The module list is the second entry, so one missing byte cuts into the very entry asked for.
  EXPECT_FALSE(read(good.substr(0, good.size() - 1), md::kModuleListStream)) << "directory cut short";
  // Nothing but the signature differs from the good file, so the refusal must come from it.
  EXPECT_FALSE(read("MDMQ" + good.substr(4), md::kModuleListStream));
  EXPECT_FALSE(read(good.substr(0, 20), md::kSystemInfoStream));
}

}  // namespace
}  // namespace win
