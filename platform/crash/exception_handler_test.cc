/*
 * Tests crash capture from two sides: by running a child program that really crashes, and by
 * installing a handler inside the test process without crashing. For a crash, RunChild starts the
 * child with a folder and a mode, and the test then reads its wait status, the .dmp file and the
 * text files it left in that folder. What the dump says is held against independent sources: the
 * build id in the child's ELF file, the thread ids the child listed, and lldb's reading where lldb
 * is found. The in-process tests look at signal actions, signal masks and alternate stacks.
 */
#include "crash/exception_handler.h"

#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "crash/minidump_reader.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace crash {
namespace {

constexpr char kSecret[] = "ZC_CRASH_SECRET=zc-secret-value-7f3a";

// Runs the child with a secret in its environment; answers its wait status.
// In mode "wait" the child is sent SIGSEGV once it says it is ready.
int RunChild(const std::filesystem::path& dir, const char* mode, const std::string& program = CRASH_TEST_CHILD) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(ready[1], STDOUT_FILENO);
    close(ready[0]);
    char secret[sizeof(kSecret)];
    memcpy(secret, kSecret, sizeof(kSecret));
    char* env[] = {secret, nullptr};
    execle(program.c_str(), program.c_str(), dir.c_str(), mode, nullptr, env);
    // _exit skips the exit handlers and buffered output copied from the test process. The status
    // is then an exit, not a signal, so the crash tests fail on it.
    _exit(127);
  }
  // With this copy open, the read below would never see the end of the pipe if the child died
  // before writing.
  close(ready[1]);
  if (std::string(mode) == "wait") {
    char c = 0;
    // The child writes its byte after Install, so the signal cannot arrive before the handler is
    // in place.
    if (read(ready[0], &c, 1) == 1) kill(pid, SIGSEGV);
  }
  close(ready[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::vector<std::filesystem::path> Dumps(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".dmp") out.push_back(e.path());
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  // unsigned char keeps a byte such as 0xff from being sign-extended and printed as ffffffff; the
  // buffer has room for two digits and the terminator.
  for (unsigned char c : bytes) {
    char two[3];
    snprintf(two, sizeof(two), "%02x", c);
    out += two;
  }
  return out;
}

// The GNU build id of an ELF file, as hex; empty when it has none.
std::string FileBuildId(const std::string& path) {
  std::string file = zc::testing::ReadFileToString(path);
  Elf64_Ehdr eh;
  if (file.size() < sizeof(eh)) return {};
  memcpy(&eh, file.data(), sizeof(eh));
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (eh.e_phoff + (i + 1) * sizeof(ph) > file.size()) return {};
    memcpy(&ph, file.data() + eh.e_phoff + i * sizeof(ph), sizeof(ph));
    if (ph.p_type != PT_NOTE || ph.p_offset + ph.p_filesz > file.size()) continue;
    // Walks the notes of one segment. Name and descriptor are each padded to four bytes: with the
    // 12-byte header, a 4-byte name and a 20-byte id, the id starts 16 bytes after the note's
    // start and the next note 36 bytes after it.
    for (size_t at = ph.p_offset; at + sizeof(Elf64_Nhdr) <= ph.p_offset + ph.p_filesz;) {
      Elf64_Nhdr nh;
      memcpy(&nh, file.data() + at, sizeof(nh));
      size_t desc = at + sizeof(nh) + ((nh.n_namesz + 3) & ~3u);
      if (nh.n_type == NT_GNU_BUILD_ID && desc + nh.n_descsz <= file.size())
        return Hex(std::string_view(file).substr(desc, nh.n_descsz));
      at = desc + ((nh.n_descsz + 3) & ~3u);
    }
  }
  return {};
}

// lldb on the PATH, or empty.
std::string FindLldb() {
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/lldb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs lldb on the dump (bounded by a timeout) and answers what it printed.
std::string LldbOnDump(const std::string& lldb, const std::filesystem::path& dump) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(out[0]);
    // The time limit also bounds the read loop below, which ends only when the writers have closed
    // the pipe.
    execlp("timeout", "timeout", "60", lldb.c_str(), "--no-lldbinit", "-c", dump.c_str(), "--batch", "-o",
           "thread list", "-o", "image list", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  // Reads to the end before waitpid; waiting first could hang, with lldb blocked on a full pipe.
  for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

// Brings lldb's spelling of a build id to that of Hex, so "AB12-CD" becomes "ab12cd".
std::string Flatten(std::string text) {
  std::erase(text, '-');
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// signo is expected twice: as the signal that ends the child and as the exception code in its
// dump.
struct CrashCase {
  const char* mode;
  int signo;
  const char* faulting_module;  // the module of the crashed thread's first frame
};

class CrashChildTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashChildTest, WritesADumpThatReadersUnderstand) {
  const CrashCase& c = GetParam();
  const std::string mode = c.mode;
  zc::testing::ScopedTempDir dir;
  int status = RunChild(dir.path(), c.mode);
  // The callback returns true, and the child must still die of the signal itself instead of
  // exiting with a code.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), c.signo);

  auto dumps = Dumps(dir.path());
  ASSERT_EQ(dumps.size(), 1u);
  std::string bytes = zc::testing::ReadFileToString(dumps[0]);
  auto dump = ParseMinidump(bytes);
  ASSERT_TRUE(dump.has_value());
  // The header promises what the file holds: the memory info list.
  EXPECT_EQ(+dump->header.flags, +md::kMiniDumpWithFullMemoryInfo);
  EXPECT_FALSE(dump->memory_info.empty());
  EXPECT_EQ(dump->streams.size(), 7u);
  // On Linux the environment strings lie at the top of the main thread's stack, so copying that
  // stack up to its end would bring them along. The search covers the raw bytes, not just the
  // parsed streams.
  EXPECT_EQ(bytes.find("zc-secret-value-7f3a"), std::string::npos) << "the environment travels in the dump";

  ASSERT_TRUE(dump->exception.has_value());
  const md::Exception& record = dump->exception->exception_record;
  EXPECT_EQ(+record.exception_code, static_cast<uint32_t>(c.signo));
  const ParsedMinidump::ThreadEntry* crashed = nullptr;
  for (const auto& t : dump->threads) {
    // Every thread is listed with its registers and the stack from its pointer.
    ASSERT_TRUE(t.context.has_value());
#if defined(__SANITIZE_THREAD__)
    // The checker's own thread blocks every signal, so it cannot be stopped.
    if (t.context->context_flags == 0 && t.thread.thread_id != dump->exception->thread_id) continue;
#endif
    EXPECT_EQ(+t.context->context_flags, md::kContextAmd64Full) << t.thread.thread_id;
    EXPECT_NE(+t.context->rip, 0u);
    // The stack pointer must lie inside the saved range; the strict upper bound asks for at least
    // one byte from rsp upward.
    uint64_t start = t.thread.stack.start_of_memory_range;
    EXPECT_LE(start, +t.context->rsp) << t.thread.thread_id;
    EXPECT_GT(start + t.stack.size(), +t.context->rsp) << t.thread.thread_id;
    if (t.thread.thread_id == dump->exception->thread_id) crashed = &t;
  }
  ASSERT_NE(crashed, nullptr);
  EXPECT_GE(dump->threads.size(), 2u);  // with the handler's own thread
  if (mode == "segv") {
    EXPECT_EQ(+record.exception_address, 16u);
  }
  if (mode == "trap") {
    // The int3 instruction itself; the thread stands just after it.
    EXPECT_NE(+record.exception_address, 0u);
    // int3 is one byte long, so the saved rip is one past it.
    EXPECT_EQ(+record.exception_address, +crashed->context->rip - 1);
  }
  if (mode == "wait") {
    // A sent signal has no fault address, so the record carries the instruction pointer, and the
    // two parameters carry the sender's process and user id. The sender here is this test.
    EXPECT_EQ(+record.exception_address, +crashed->context->rip);
    ASSERT_EQ(+record.number_parameters, 2u);
    EXPECT_EQ(+record.exception_information[0], static_cast<uint64_t>(getpid()));
    EXPECT_EQ(+record.exception_information[1], static_cast<uint64_t>(getuid()));
  }
  if (mode == "threads") {
    std::istringstream listed(zc::testing::ReadFileToString(dir.path() / "threads.txt"));
    std::set<uint32_t> in_dump;
    for (const auto& t : dump->threads) in_dump.insert(t.thread.thread_id);
    int count = 0;
    for (uint32_t tid; listed >> tid; ++count) EXPECT_TRUE(in_dump.contains(tid)) << tid;
    // The main thread and eight others; without this an empty threads.txt would pass the loop
    // unchecked.
    EXPECT_EQ(count, 9);
  }

  // Modules are the mapped ELF files, each with its build id; the data file
  // the child maps is none.
  std::string own_build_id = FileBuildId(CRASH_TEST_CHILD);
  ASSERT_FALSE(own_build_id.empty());
  bool found_self = false;
  for (const auto& m : dump->modules) {
    EXPECT_EQ(m.name.find(".bin"), std::string::npos) << m.name;
    // Four bytes of signature come first and the build id follows, so a longer record means the id
    // is not empty.
    ASSERT_GT(m.cv_record.size(), 4u) << m.name;
    uint32_t signature = 0;
    memcpy(&signature, m.cv_record.data(), 4);
    EXPECT_EQ(signature, md::kCvSignatureElf) << m.name;
    if (m.name == CRASH_TEST_CHILD) {
      found_self = true;
      EXPECT_EQ(Hex(std::string_view(m.cv_record).substr(4)), own_build_id);
      if (std::string(c.faulting_module) == "crash_test_child") {
        uint64_t rip = crashed->context->rip;
        EXPECT_GE(rip, +m.module.base_of_image);
        EXPECT_LT(rip, m.module.base_of_image + m.module.size_of_image);
      }
    }
  }
  EXPECT_TRUE(found_self);
  ASSERT_TRUE(dump->system_info.has_value());
  EXPECT_EQ(+dump->system_info->platform_id, md::kPlatformLinux);
  EXPECT_EQ(+dump->system_info->processor_architecture, md::kProcessorArchitectureAmd64);
  EXPECT_NE(+dump->system_info->processor_level, 0u);  // the CPU family
  EXPECT_NE(+dump->system_info->cpu.other.processor_features[0], 0u);
  EXPECT_NE(dump->csd_version.find("Linux"), std::string::npos);
  ASSERT_TRUE(dump->misc_info.has_value());

  // callback.txt: "<id> <handler tid> <written>"
  std::istringstream cb(zc::testing::ReadFileToString(dir.path() / "callback.txt"));
  std::string id;
  long handler_tid = 0;
  int written = 0;
  cb >> id >> handler_tid >> written;
  EXPECT_EQ(id + ".dmp", dumps[0].filename().string());
  EXPECT_EQ(written, 1);
  EXPECT_NE(static_cast<uint32_t>(handler_tid), +dump->exception->thread_id);

  // A standard reader lists the same threads and modules and finds the
  // crashing frame in the right module, matched by build id.
  std::string lldb = FindLldb();
  // The skip leaves the test here, after the checks that do not need lldb have run.
  if (lldb.empty()) GTEST_SKIP() << "lldb is not installed; the dump was not read with it";
  std::string text = LldbOnDump(lldb, dumps[0]);
  std::istringstream lines(text);
  size_t thread_lines = 0, image_lines = 0;
  std::string crashed_line, self_line;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("thread #") != std::string::npos && line.find("tid = ") != std::string::npos) ++thread_lines;
    if (line.starts_with("* thread #")) crashed_line = line;
    if (line.starts_with("[")) ++image_lines;
    // The space before the path keeps out a longer path that merely ends the same way.
    if (line.find(std::string(" ") + CRASH_TEST_CHILD) != std::string::npos && line.starts_with("[")) self_line = line;
  }
  EXPECT_EQ(thread_lines, dump->threads.size()) << text;
  EXPECT_NE(crashed_line.find(std::string(c.faulting_module)), std::string::npos) << text;
  EXPECT_NE(crashed_line.find("tid = " + std::to_string(dump->exception->thread_id)), std::string::npos) << text;
  EXPECT_NE(Flatten(self_line).find(own_build_id), std::string::npos) << text;
#if !defined(__SANITIZE_THREAD__)  // lldb leaves out one of the checker's mappings
  EXPECT_EQ(image_lines, dump->modules.size()) << text;
#endif
}

// The child reaches SIGABRT through abort and sits in pause in the wait mode, so both first frames
// are in libc. The mode also becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Modes, CrashChildTest,
                         ::testing::Values(CrashCase{"segv", SIGSEGV, "crash_test_child"},
                                           CrashCase{"abort", SIGABRT, "libc.so"},
                                           CrashCase{"fpe", SIGFPE, "crash_test_child"},
                                           CrashCase{"bus", SIGBUS, "crash_test_child"},
                                           CrashCase{"trap", SIGTRAP, "crash_test_child"},
                                           CrashCase{"thread", SIGSEGV, "crash_test_child"},
                                           CrashCase{"overflow", SIGSEGV, "crash_test_child"},
                                           CrashCase{"threads", SIGSEGV, "crash_test_child"},
                                           CrashCase{"wait", SIGSEGV, "libc.so"}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(CrashChildTest, ModuleNamesAreUtf16OfTheirUtf8Paths) {
  zc::testing::ScopedTempDir dir;
  // A valid two-byte sequence, then a Latin-1 byte that must not swallow
  // the letters after it.
  std::filesystem::path program = dir.path() / "ch\xC3\xAFld-\xE9" "ab";
  std::filesystem::copy_file(CRASH_TEST_CHILD, program);
  std::filesystem::create_directory(dir.path() / "dumps");
  int status = RunChild(dir.path() / "dumps", "segv", program.string());
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  auto dumps = Dumps(dir.path() / "dumps");
  ASSERT_EQ(dumps.size(), 1u);
  auto dump = ParseMinidump(zc::testing::ReadFileToString(dumps[0]));
  ASSERT_TRUE(dump.has_value());
  // The lone byte E9 is no valid UTF-8 and becomes U+FFFD, written EF BF BD. The literal is split
  // because a and b are hex digits and would otherwise be taken into the escape.
  std::string expected = (dir.path() / "ch\xC3\xAFld-\xEF\xBF\xBD" "ab").string();
  bool found = false;
  for (const auto& m : dump->modules) found = found || m.name == expected;
  EXPECT_TRUE(found);
}

TEST(CrashChildTest, NoCrashNoDump) {
  zc::testing::ScopedTempDir dir;
  // No mode is called none, so the child installs the handler, removes it and returns 0. A handler
  // thread that did not end would keep waitpid from returning.
  int status = RunChild(dir.path(), "none");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Dumps(dir.path()).empty());
}

TEST(ExceptionHandlerTest, InstallAndRemoveRestoresTheSignalAction) {
  struct sigaction before{};
  sigaction(SIGSEGV, nullptr, &before);
  {
    ExceptionHandler::Options options;
    // Install only builds the dump path and does not open it, so the folder need not exist.
    options.dump_dir = "/nonexistent";
    auto handler = ExceptionHandler::Install(options);
    ASSERT_TRUE(handler);
    struct sigaction during{};
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
    EXPECT_TRUE(CurrentThreadHasAltStack());
  }
  // The handler went out of scope above, so its destructor has put the earlier action back.
  struct sigaction after{};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
}

std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
  return ids;
}

// The status line of a thread, without its name.
std::string ThreadStatus(const std::string& tid, const std::string& name) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
  return {};
}

// A signal sent to the process may pick any thread; the handler thread must
// never be the one, also before it has started to run.
TEST(ExceptionHandlerTest, HandlerThreadBlocksTheCrashSignals) {
  // Threads absent from this list are taken to be started by Install, as the handler thread's id
  // is not given out.
  const std::set<std::string> before = ThreadIds();
  ExceptionHandler::Options options;
  options.dump_dir = "/nonexistent";
  auto handler = ExceptionHandler::Install(options);
  ASSERT_TRUE(handler);
  int checked = 0;
  for (const std::string& tid : ThreadIds()) {
    if (before.contains(tid)) continue;
    // A thread still starting has every signal blocked; look once it waits.
    zc::testing::WaitFor([&] { return ThreadStatus(tid, "State").find('S') != std::string::npos; });
    // SigBlk is a hexadecimal mask in which signal n has bit n - 1: SIGSEGV, 11, is bit 10 or
    // 0x400.
    const unsigned long long blocked = std::stoull(ThreadStatus(tid, "SigBlk"), nullptr, 16);
    for (int signo : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
      EXPECT_TRUE(blocked & (1ull << (signo - 1))) << "thread " << tid << " signal " << signo;
    ++checked;
  }
  // Guards against a loop that found no new thread and so checked nothing.
  EXPECT_GT(checked, 0);
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_FALSE(sigismember(&own, SIGSEGV));  // the caller's mask is left as it was
}

TEST(ExceptionHandlerTest, PrepareGivesEachThreadItsOwnAltStack) {
  // Written by the thread and read after join, so it needs no lock.
  bool has = false;
  std::thread t([&] {
    PrepareCurrentThread();
    has = CurrentThreadHasAltStack();
  });
  t.join();
  EXPECT_TRUE(has);
}

}  // namespace
}  // namespace crash
