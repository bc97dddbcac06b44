/*
 * Starts real child processes, mostly short /bin/sh scripts, and checks what comes back through
 * pipes, exit codes and errno. The usual order is launch, close our copy of a pipe end handed
 * over, read the output to its end, then wait; waiting before reading could block once a child
 * fills the pipe. Nothing is mocked, so the tests need /bin/sh, /bin/echo, /bin/sleep and /proc on
 * the machine.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/file_util.h"
#include "testing/wait.h"

namespace base {
namespace {

using V = std::vector<std::string>;

TEST(ProcessTest, CapturesOutputAndExitCode) {
  struct Case {
    const char* script;
    std::string output;
    int code;
  };
  // The second row gives its length, 3, because building a string from the literal alone would
  // stop at the embedded NUL. In the last row the shell signals itself, so the code is 128 + 15 =
  // 143.
  const Case cases[] = {
      {"echo hello; exit 3", "hello\n", 3},
      {"printf 'a\\0b'", std::string("a\0b", 3), 0},
      {"cat; echo end", "end\n", 0},  // standard input is empty
      {"kill -TERM $$", "", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    std::string out;
    int code = -1;
    ASSERT_TRUE(GetAppOutputWithExitCode({"/bin/sh", "-c", c.script}, &out,
                                         &code))
        << c.script;
    EXPECT_EQ(out, c.output) << c.script;
    EXPECT_EQ(code, c.code) << c.script;
  }
  std::string out;
  EXPECT_FALSE(GetAppOutput({"/bin/sh", "-c", "exit 1"}, &out));
  EXPECT_TRUE(GetAppOutput({"sh", "-c", "echo found in PATH"}, &out));
  EXPECT_EQ(out, "found in PATH\n");
}

TEST(ProcessTest, WorkingDirectoryAndClosedDescriptors) {
  FilePath dir;
  ASSERT_TRUE(CreateNewTempDirectory("process_test", &dir));
  // A descriptor without close-on-exec must still not reach the child.
  const int leaked = open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 exist in the child anyway, so a lower number here would prove nothing about
  // closing.
  ASSERT_GE(leaked, 3);
  LaunchOptions options;
  options.current_directory = dir;
  options.capture_stdout = true;
  const std::string script =
      "pwd; test -e /proc/self/fd/" + std::to_string(leaked) +
      " && echo open || echo closed";
  Process p = LaunchProcess(V{"/bin/sh", "-c", script}, options);
  ASSERT_TRUE(p.IsValid());
  std::string out;
  ASSERT_TRUE(p.ReadStdoutToEnd(&out));
  int code = -1;
  ASSERT_TRUE(p.WaitForExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, MakeAbsoluteFilePath(dir).value() + "\nclosed\n");
  close(leaked);
  EXPECT_TRUE(DeletePathRecursively(dir));
}

TEST(ProcessTest, RemappedDescriptorReachesChild) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  LaunchOptions options;
  options.fds_to_remap.push_back({fds[1], 5});
  Process p = LaunchProcess(V{"/bin/sh", "-c", "echo via5 >&5"}, options);
  ASSERT_TRUE(p.IsValid());
  // Our write end has to go, or the read below would wait forever if the child ended without
  // writing.
  close(fds[1]);
  char buf[16] = {};
  EXPECT_EQ(read(fds[0], buf, sizeof(buf)), 5);
  EXPECT_STREQ(buf, "via5\n");
  close(fds[0]);
  EXPECT_TRUE(p.WaitForExit(nullptr));
}

TEST(ProcessTest, ChildOutputGoesNowhereOfOurs) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  LaunchOptions options;
  options.fds_to_remap.push_back({fds[1], 3});
  // The -ef test compares device and inode, so it shows that both streams really are /dev/null.
  // The child reports over descriptor 3 because its standard output leads nowhere.
  Process p = LaunchProcess(
      V{"/bin/sh", "-c",
        "if [ /dev/stdout -ef /dev/null ] && [ /dev/stderr -ef /dev/null ]; then echo both >&3; fi; echo lost;"
        " echo lost >&2"},
      options);
  ASSERT_TRUE(p.IsValid());
  close(fds[1]);
  std::string seen;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) seen.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(seen, "both\n");
  EXPECT_TRUE(p.WaitForExit(nullptr));
}

TEST(ProcessTest, StartFailuresAreValues) {
  errno = 0;
  Process missing = LaunchProcess(V{"/nonexistent/program"}, {});
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(LaunchProcess(V{}, {}).IsValid());
  EXPECT_FALSE(missing.WaitForExit(nullptr));
  LaunchOptions in_missing_dir;
  in_missing_dir.current_directory = FilePath("/nonexistent/dir");
  EXPECT_FALSE(LaunchProcess(V{"/bin/true"}, in_missing_dir).IsValid());
}

TEST(ProcessTest, TimedWaitAndTerminate) {
  Process p = LaunchProcess(V{"/bin/sleep", "30"}, {});
  ASSERT_TRUE(p.IsValid());
  int code = -1;
  EXPECT_FALSE(p.WaitForExitWithTimeout(std::chrono::milliseconds(0), &code));
  EXPECT_FALSE(p.WaitForExitWithTimeout(std::chrono::milliseconds(20), &code));
  EXPECT_TRUE(p.Terminate(true));
  // Terminate(true) has already reaped the child, so this answer must come from the remembered
  // code, 128 + 9 = 137.
  EXPECT_TRUE(p.WaitForExitWithTimeout(std::chrono::milliseconds(0), &code));
  EXPECT_EQ(code, 128 + SIGKILL);

  LaunchOptions wait;
  wait.wait = true;
  Process done = LaunchProcess(V{"/bin/sh", "-c", "exit 7"}, wait);
  ASSERT_TRUE(done.IsValid());
  // The child ended before LaunchProcess returned, so a zero timeout is enough.
  EXPECT_TRUE(done.WaitForExitWithTimeout(std::chrono::milliseconds(0), &code));
  EXPECT_EQ(code, 7);
}

TEST(ProcessTest, ClosedChildIsReaped) {
  Process p = LaunchProcess(V{"/bin/sh", "-c", "exit 0"}, {});
  ASSERT_TRUE(p.IsValid());
  // Close resets the pid, so it is copied first. Signal 0 delivers nothing and only asks whether
  // the pid exists, which holds for a zombie too until it is reaped.
  const pid_t pid = p.Pid();
  p.Close();
  EXPECT_FALSE(p.IsValid());
  // Once reaped the pid no longer names a zombie of ours.
  EXPECT_TRUE(zc::testing::WaitFor([&] { return kill(pid, 0) != 0; }));
}

TEST(ProcessTest, LaunchesCommandLineAsArgumentVector) {
  CommandLine cl(FilePath("/bin/echo"));
  cl.AppendSwitchASCII("x", "1");
  cl.AppendArg("a  b");
  cl.AppendArg("$HOME;`true`");  // no shell ever sees it
  LaunchOptions options;
  options.capture_stdout = true;
  Process p = LaunchProcess(cl, options);
  std::string out;
  ASSERT_TRUE(p.ReadStdoutToEnd(&out));
  EXPECT_TRUE(p.WaitForExit(nullptr));
  // echo joins its arguments with one space, so the two spaces show that "a  b" arrived as a
  // single argument.
  EXPECT_EQ(out, "--x=1 a  b $HOME;`true`\n");
  EXPECT_GT(GetCurrentProcId(), 0);
}

}  // namespace
}  // namespace base
