#include "crash/exception_handler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "crash/minidump_reader.h"
#include "testing/temp_dir.h"

namespace crash {
namespace {

// Runs the child; answers its wait status.
int RunChild(const std::filesystem::path& dir, const char* mode) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(CRASH_TEST_CHILD, CRASH_TEST_CHILD, dir.c_str(), mode, nullptr);
    _exit(127);
  }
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

struct CrashCase {
  const char* mode;
  int signo;
};

class CrashChildTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashChildTest, WritesADumpAndCallsBackOnTheHandlerThread) {
  zc::testing::ScopedTempDir dir;
  int status = RunChild(dir.path(), GetParam().mode);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signo);

  auto dumps = Dumps(dir.path());
  ASSERT_EQ(dumps.size(), 1u);
  std::string bytes = zc::testing::ReadFileToString(dumps[0]);
  auto dump = ParseMinidump(bytes);
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(+dump->header.flags, 0x9974u);

  ASSERT_TRUE(dump->exception.has_value());
  EXPECT_EQ(+dump->exception->exception_record.exception_code,
            static_cast<uint32_t>(GetParam().signo));
  ASSERT_EQ(dump->threads.size(), 1u);
  const auto& thread = dump->threads[0];
  EXPECT_EQ(+thread.thread.thread_id, +dump->exception->thread_id);
  ASSERT_TRUE(thread.context.has_value());
  EXPECT_EQ(+thread.context->context_flags, md::kContextAmd64Full);
  EXPECT_NE(+thread.context->rip, 0u);
  // The stack memory covers the stack pointer's neighbourhood.
  ASSERT_FALSE(thread.stack.empty());
  uint64_t stack_start = thread.thread.stack.start_of_memory_range;
  // After an overflow the pointer sits in the guard page below the stack.
  uint64_t slack = std::string(GetParam().mode) == "overflow" ? 64 * 1024 : 128;
  EXPECT_LE(stack_start, thread.context->rsp + slack);
  EXPECT_GT(stack_start + thread.stack.size(), +thread.context->rsp);

  // The program's own file is among the modules, and holds the crash address.
  bool found_self = false;
  for (const auto& m : dump->modules) {
    if (m.name.find("crash_test_child") != std::string::npos) {
      found_self = true;
      if (std::string(GetParam().mode) != "abort") {
        uint64_t rip = thread.context->rip;
        uint64_t base = m.module.base_of_image;
        uint64_t size = m.module.size_of_image;
        EXPECT_GE(rip, base);
        EXPECT_LT(rip, base + size);
      }
    }
  }
  EXPECT_TRUE(found_self);
  ASSERT_TRUE(dump->system_info.has_value());
  EXPECT_EQ(+dump->system_info->platform_id, md::kPlatformLinux);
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
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashChildTest,
                         ::testing::Values(CrashCase{"segv", SIGSEGV}, CrashCase{"abort", SIGABRT},
                                           CrashCase{"thread", SIGSEGV},
                                           CrashCase{"overflow", SIGSEGV}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(CrashChildTest, NoCrashNoDump) {
  zc::testing::ScopedTempDir dir;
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
    options.dump_dir = "/nonexistent";
    auto handler = ExceptionHandler::Install(options);
    ASSERT_TRUE(handler);
    struct sigaction during{};
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
    EXPECT_TRUE(CurrentThreadHasAltStack());
  }
  struct sigaction after{};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
}

TEST(ExceptionHandlerTest, PrepareGivesEachThreadItsOwnAltStack) {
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
