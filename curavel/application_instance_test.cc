/*
 * Exercises the application singleton, the restart and announcement helpers and the UI and IO
 * thread runners, using real forks, pipes and shell scripts. The singleton is shared by the tests,
 * so the fixture sets its language before each one and clears it afterwards, once the IO thread
 * has gone idle. Tests that depend on switches install their own command line for their scope. The
 * elevation prompt is played by a script written to a temporary directory and set as the elevator
 * program, which is process-wide and is set back to "pkexec" at the end.
 */
#include "curavel/application_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/logging.h"
#include "base/path_service.h"
#include "base/platform_thread.h"
#include "curavel/data_helper.h"
#include "curavel/io_thread.h"
#include "curavel/test/shell_test_support.h"
#include "curavel/ui_thread.h"
#include "zel_ui/core/application/application.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "win/ini.h"
#include "win/process.h"

namespace curavel {

namespace {

// Writes each notification as "name:old>new" into a log that several observers share, so one
// vector shows who was called, with what, and in which order.
class Observer : public ApplicationInstance::ApplicationObserver {
 public:
  explicit Observer(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnLanguageChanged(const std::string& old_language, const std::string& new_language) override {
    log_->push_back(name_ + ":" + old_language + ">" + new_language);
    // Runs after the entry is written, so observers that the hook adds can only log behind this
    // one.
    if (on_change) on_change();
  }
  std::function<void()> on_change;

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

class ApplicationInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { app()->SetLanguageForTesting("en_US"); }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so work already posted to the IO
    // thread can finish while paths_ is still in place.
    WaitForIOThreadIdle(base::Seconds(10));
    app()->SetLanguageForTesting("");
  }
  ApplicationInstance* app() { return ApplicationInstance::GetInstance(); }
  shell_test::ScopedAppPaths paths_;
};

TEST_F(ApplicationInstanceTest, ObserversAddedOnceAndRemovedDuringANotification) {
  std::vector<std::string> log;
  Observer a(&log, "a"), b(&log, "b"), c(&log, "c");
  zc::testing::ScopedLogCapture logs;
  app()->AddObserver(&a);
  // The second add is refused with a log line. The single "a" entry per change below shows that it
  // left no duplicate behind.
  app()->AddObserver(&a);
  EXPECT_TRUE(logs.Contains("Observers can only be added once!"));
  app()->AddObserver(&b);
  // Changes the observer list while it is being walked: b takes itself out and c comes in, and c
  // still hears of the very change that added it.
  b.on_change = [&] {
    app()->RemoveObserver(&b);
    app()->AddObserver(&c);  // reached in the same pass
  };
  app()->SetLanguage("ja_JP");
  EXPECT_EQ(log, (std::vector<std::string>{"a:en_US>ja_JP", "b:en_US>ja_JP", "c:en_US>ja_JP"}));
  log.clear();
  app()->SetLanguage("ja_JP");  // the code in force: nobody hears of it
  EXPECT_TRUE(log.empty());
  app()->SetLanguage("zh_CN");
  EXPECT_EQ(log, (std::vector<std::string>{"a:ja_JP>zh_CN", "c:ja_JP>zh_CN"}));
  // The observers are locals and the singleton outlives them, so they must be out of its list
  // before the test returns. b left during the first change; its call shows that removing an
  // absent observer goes through.
  app()->RemoveObserver(&a);
  app()->RemoveObserver(&c);
  app()->RemoveObserver(&b);
}

TEST_F(ApplicationInstanceTest, LanguageChangeIsWrittenOnTheIOThreadAndReadBack) {
  shell_test::ScopedCommandLine cl({"--brand=acme"});
  StartIOThread();
  base::FilePath settings;
  ASSERT_TRUE(base::PathService::Get(FILE_APP_SETTINGS, &settings));
  app()->SetLanguage("en_US");
  ASSERT_TRUE(WaitForIOThreadIdle(base::Seconds(10)));
  EXPECT_FALSE(std::filesystem::exists(settings.value()));  // no change, no file

  app()->SetLanguage("ja_JP");
  // SetLanguage does not wait for the write, so the file can be read only after the IO thread has
  // gone idle.
  ASSERT_TRUE(WaitForIOThreadIdle(base::Seconds(10)));
  EXPECT_EQ(win::GetPrivateProfileString("zel_curavel", "lang", "", 128, settings.value()), "ja_JP");
  // Empties the code in memory, so the "ja_JP" seen after LoadSettings can only have come from the
  // file.
  app()->SetLanguageForTesting("");
  app()->LoadSettings();
  EXPECT_EQ(app()->GetLanguage(), "ja_JP");
}

TEST_F(ApplicationInstanceTest, RestartCommandLine) {
  shell_test::ScopedCommandLine cl({"--brand=acme"});
  zc::testing::ScopedLogCapture logs;
  // Another program than the running one is refused: the call logs the reason and stores nothing.
  base::CommandLine other(base::FilePath("/usr/bin/other"));
  app()->SetRestartCommandLine(other, RestartLaunchOptions());
  EXPECT_TRUE(logs.Contains("You should make your first item the same at the command line!"));
  EXPECT_EQ(app()->restart_command_line(), nullptr);

  base::CommandLine with_pid(*base::CommandLine::ForCurrentProcess());
  // A "previous-pid" that is already there is kept, so 42 survives, while "diagnose-on-start" is
  // taken out and does not reach the new instance.
  with_pid.AppendSwitchASCII("previous-pid", "42");
  with_pid.AppendSwitch("diagnose-on-start");
  app()->SetRestartCommandLine(with_pid, RestartLaunchOptions());
  ASSERT_NE(app()->restart_command_line(), nullptr);
  EXPECT_EQ(app()->restart_command_line()->GetSwitchValueASCII("previous-pid"), "42");
  EXPECT_FALSE(app()->restart_command_line()->HasSwitch("diagnose-on-start"));
  EXPECT_TRUE(logs.Contains("Post restart, required admin: 0"));

  // An accepted call replaces the stored one. This command line has no "previous-pid", so the pid
  // of this process is filled in where 42 stood before.
  app()->SetRestartCommandLine(*base::CommandLine::ForCurrentProcess(), RestartLaunchOptions());
  EXPECT_EQ(app()->restart_command_line()->GetSwitchValueASCII("previous-pid"),
            std::to_string(getpid()));
  // A refused one keeps the earlier request.
  app()->SetRestartCommandLine(other, RestartLaunchOptions());
  EXPECT_EQ(app()->restart_command_line()->GetSwitchValueASCII("previous-pid"),
            std::to_string(getpid()));

  // Elevation asked from an elevated process becomes a normal start.
  win::SetElevatedForTesting(true);
  RestartLaunchOptions elevated;
  elevated.elevated = true;
  app()->SetRestartCommandLine(*base::CommandLine::ForCurrentProcess(), elevated);
  EXPECT_FALSE(app()->restart_launch_options().elevated);
  win::SetElevatedForTesting(false);
  // The same options keep the flag once the process counts as not elevated, so it was the state of
  // the process that cleared it above.
  app()->SetRestartCommandLine(*base::CommandLine::ForCurrentProcess(), elevated);
  EXPECT_TRUE(app()->restart_launch_options().elevated);
  win::SetElevatedForTesting(std::nullopt);
}

TEST_F(ApplicationInstanceTest, ElevatedRestartGoesThroughTheElevator) {
  // The space in the last switch shows whether arguments stay whole on their way through the
  // elevator.
  shell_test::ScopedCommandLine cl({"--brand=acme", "--lang=two words"});
  zc::testing::ScopedTempDir dir;
  const auto record = dir.path() / "argv.txt";
  // Records its arguments and stops short of starting a second instance.
  const auto use_elevator = [&](const std::string& body) {
    auto path = dir.WriteFile("pkexec", "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    win::SetElevatorProgram(path.string());
  };
  // Writes one argument per line, so "--lang=two words" fills a single line; had it been split,
  // "words" would stand on a line of its own and the comparison would fail.
  use_elevator("printf '%s\\n' \"$@\" > '" + record.string() + "'\n");
  // From an elevated process the request would become a normal start and never reach the script.
  win::SetElevatedForTesting(false);
  RestartLaunchOptions elevated;
  elevated.elevated = true;
  app()->SetRestartCommandLine(*base::CommandLine::ForCurrentProcess(), elevated);
  ASSERT_TRUE(app()->restart_launch_options().elevated);
  // The script exits with 0 and prints no start line, and RestartIfNeeded still reports a start.
  EXPECT_TRUE(app()->RestartIfNeeded());
  std::string expected;
  // RestartIfNeeded leaves the stored command line in place, so it can be compared here and the
  // failing cases below can use the same request again.
  for (const std::string& arg : app()->restart_command_line()->argv()) expected += arg + "\n";
  EXPECT_EQ(zc::testing::ReadFileToString(record), expected);

  // Refused, and no elevator at all: nothing starts, the reason is logged.
  struct Case {
    // Shell lines of the script, or null to point the elevator at a path where no file exists.
    const char* body;
    const char* logged;
  } cases[] = {
      {"exit 126\n", "elevated restart not started, error 1223"},
      {nullptr, "elevated restart not started, error 2"},
  };
  for (const Case& c : cases) {
    if (c.body) use_elevator(c.body);
    else win::SetElevatorProgram((dir.path() / "missing").string());
    // A capture per round, so a line logged in one case cannot satisfy the next.
    zc::testing::ScopedLogCapture logs;
    EXPECT_FALSE(app()->RestartIfNeeded()) << c.logged;
    EXPECT_TRUE(logs.Contains(c.logged)) << c.logged;
  }
  win::SetElevatorProgram("pkexec");
  win::SetElevatedForTesting(std::nullopt);
}

// The elevated instance is started at once; the caller learns whether it
// came up (announced itself) or why not.
TEST_F(ApplicationInstanceTest, AnElevatedInstanceCountsAsStartedOnceItAnnouncesItself) {
  zc::testing::ScopedTempDir dir;
  const auto use_elevator = [&](const std::string& body) {
    auto path = dir.WriteFile("pkexec", "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    win::SetElevatorProgram(path.string());
  };
  struct Case {
    const char* name;
    const char* elevator;  // null: none there
    std::vector<std::string> argv;
    int timeout_ms;
    win::DWORD result;
  };
  // The shell's printf turns the backslash and n into the line end that kRestartStartedLine has.
  // The sleep keeps the instance alive after it has announced itself, so the success cannot come
  // from its exit.
  const std::string announce = std::string("printf '") + "zel_curavel started\\n" + "'; sleep 1";
  // With exec "$@" the script becomes the given program, as if the prompt had been accepted. In
  // "up" the start line follows other text and must still be found. Exit codes 127 and 126 come
  // from the elevator itself and map to access denied and cancelled. A program that exits silently
  // closes the pipe, which gives ERROR_BROKEN_PIPE, while a silent one that runs for 5 seconds
  // outlasts the 300 ms limit. The flood passes 4096 bytes without a start line and so fails long
  // before its 60 seconds are over.
  const Case cases[] = {
      {"up", "exec \"$@\"\n", {"/bin/sh", "-c", "echo other output; " + announce}, 10000, win::ERROR_SUCCESS},
      {"no agent", "exit 127\n", {"/bin/true"}, 10000, win::ERROR_ACCESS_DENIED},
      {"dismissed", "exit 126\n", {"/bin/true"}, 10000, win::ERROR_CANCELLED},
      {"no elevator", nullptr, {"/bin/true"}, 10000, win::ERROR_FILE_NOT_FOUND},
      {"ended without coming up", "exec \"$@\"\n", {"/bin/sh", "-c", "exit 1"}, 10000, win::ERROR_BROKEN_PIPE},
      {"never up", "exec \"$@\"\n", {"/bin/sleep", "5"}, 300, win::ERROR_TIMEOUT},
      // Read up to the cap, not for the whole wait.
      {"floods its output", "exec \"$@\"\n", {"/usr/bin/yes", "flood"}, 60000, win::ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    if (c.elevator) {
      use_elevator(c.elevator);
    } else {
      win::SetElevatorProgram((dir.path() / "missing").string());
    }
    EXPECT_EQ(StartElevatedInstance(c.argv, "", c.timeout_ms), c.result) << c.name;
  }
  win::SetElevatorProgram("pkexec");
}

// A restart whose output is a pipe writes the line once, and nothing after
// it reaches the pipe; a first start writes nothing; a reader that is gone
// already does not end the restart.
TEST_F(ApplicationInstanceTest, ARestartAnnouncesItselfOnItsOutputPipe) {
  {
    shell_test::ScopedCommandLine cl({"--previous-pid=7"});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Closed before the fork, so neither process holds a read end and the child's write meets a
    // pipe without a reader.
    close(out[0]);
    // The announcement redirects the standard output of the whole process, so it runs in a child
    // and the test keeps its own.
    pid_t child = fork();
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[1]);
      AnnounceRestartStarted();
      // Leaves without the exit handlers and buffered output that the child inherited from the
      // test process.
      _exit(0);
    }
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by SIGPIPE would not count as exited, so this fails if the missing reader
    // ends the restart.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (bool restart : {true, false}) {
    shell_test::ScopedCommandLine cl(restart ? std::vector<std::string>{"--previous-pid=7"} : std::vector<std::string>{});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      AnnounceRestartStarted();
      // After an announcement this goes to /dev/null, so the parent reads the start line alone.
      // Without the switch the output is left as it was and "later" arrives.
      ssize_t ignored = write(STDOUT_FILENO, "later\n", 6);
      (void)ignored;
      _exit(0);
    }
    // The read loop ends only when no write end is open any more, so the parent has to give up its
    // own copy first.
    close(out[1]);
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(got, restart ? kRestartStartedLine : "later\n") << restart;
  }
}

// No test here takes the mutex, so the release finds none held, returns false and logs it.
TEST_F(ApplicationInstanceTest, ReleasingTheMutexTwice) {
  zc::testing::ScopedLogCapture logs;
  EXPECT_FALSE(app()->ReleaseInstanceMutex());
  EXPECT_TRUE(logs.Contains("[ApplicationInstance] lock mutex is nullptr"));
}

TEST_F(ApplicationInstanceTest, NamesCarryTheBrand) {
  // The class name is fixed by the first call; the mutex name follows the switch.
  {
    shell_test::ScopedCommandLine cl({});
    EXPECT_EQ(ApplicationInstance::GetMutexName(),
              "Local\\ZelCuravelSingleton_standalone_{D273A73D-6A7E-441C-8618-DA2478B75218}");
  }
  {
    shell_test::ScopedCommandLine cl({"--brand=B"});
    EXPECT_EQ(ApplicationInstance::GetMutexName(),
              "Local\\ZelCuravelSingleton_B_{D273A73D-6A7E-441C-8618-DA2478B75218}");
  }
  // Only the two ends are compared, because the part between them was settled by whichever call
  // came first in this process.
  EXPECT_TRUE(ApplicationInstance::GetWindowClassName().starts_with("zel_curavel_"));
  EXPECT_TRUE(ApplicationInstance::GetWindowClassName().ends_with("_{60118910-523D-11F0-B558-0800200C9A66}"));
}

TEST(UITaskRunnerTest, PostsOnceToTheUIThreadOnly) {
  UITaskRunner runner;
  EXPECT_FALSE(runner.PostTask(nullptr));
  shell_test::ScopedUIThread ui;
  EXPECT_TRUE(runner.IsOnCurrentThread());
  int runs = 0;
  bool on_ui = false;
  std::thread other([&] {
    EXPECT_FALSE(runner.IsOnCurrentThread());
    EXPECT_TRUE(runner.PostTask([&] {
      ++runs;
      on_ui = zel_ui::IsUIThread();
    }));
  });
  // The task waits until this thread runs its loop, so after the join runs and on_ui are touched
  // by this thread alone.
  other.join();
  ui.RunUntil([&] { return runs == 1; });
  // RunUntil stops at the first run; the extra time lets a second run of the same task show up.
  ui.RunFor(5);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(on_ui);
  StartIOThread();
  // Starts as true, so a false afterwards proves that the task ran and got its answer on the IO
  // thread.
  bool io_says = true;
  GetIOTaskRunner()->PostTask(FROM_HERE, base::BindOnce([&] { io_says = runner.IsOnCurrentThread(); }));
  ASSERT_TRUE(WaitForIOThreadIdle(base::Seconds(10)));
  EXPECT_FALSE(io_says);
}

// Two threads race to start the IO thread and a third call finds it running; all three must end up
// with one usable thread.
TEST(IOThreadTest, StartedOnceFromAnyThread) {
  std::thread a([] { StartIOThread(); });
  std::thread b([] { StartIOThread(); });
  a.join();
  b.join();
  StartIOThread();
  EXPECT_TRUE(IsIOThreadRunning());
  EXPECT_EQ(GetIOThread()->thread_name(), "IO Thread");
  std::string name;
  // The thread reports its own name here, besides the name its object holds. The task writes to a
  // local, so it must have finished before the test reads it or returns.
  GetIOTaskRunner()->PostTask(FROM_HERE, base::BindOnce([&] { name = base::PlatformThread::GetName(); }));
  ASSERT_TRUE(WaitForIOThreadIdle(base::Seconds(10)));
  EXPECT_EQ(name, "IO Thread");
}

}  // namespace

}  // namespace curavel
