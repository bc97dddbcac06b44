// Real processes of the test program playing the program's start.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "base/command_line.h"
#include "base/process.h"
#include "base/time.h"
#include "curavel/log_helper.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace curavel {

namespace {

namespace fs = std::filesystem;
using zc::testing::WaitFor;

// Every test gets its own temp folder with separate places for the runtime files, the home and the
// output. The child processes can't share variables with the test, so they report through files in
// the output folder, named by their pid, and through their exit codes.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "run");
    // create_directories leaves the mode to the umask; replace sets it to exactly owner read,
    // write and search (0700).
    fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(dir_.path() / "home/local");
    fs::create_directories(dir_.path() / "home/exe");
    fs::create_directories(out());
  }
  fs::path out() const { return dir_.path() / "out"; }

  // Each vector element becomes one argument of the child, so an argument with a space needs no
  // quoting here. The mode picks the branch of the test program: "instance" goes through the
  // single-instance check and the message loop, "init" through the start-up sequence.
  base::Process Start(std::vector<std::string> args, const std::string& mode = "instance") {
    std::vector<std::string> argv = {SHELL_TEST_APP,
                                     "--test-runtime-dir=" + (dir_.path() / "run").string(),
                                     "--test-home=" + (dir_.path() / "home").string(),
                                     "--test-out=" + out().string(), "--test-mode=" + mode};
    argv.insert(argv.end(), args.begin(), args.end());
    return base::LaunchProcess(argv, base::LaunchOptions());
  }

  // The child writes this file only after its message window and its signal handling exist, so
  // from then on a second start or a signal reaches it. The pid in the name keeps the processes of
  // one test apart.
  bool WaitReady(const base::Process& p) {
    return WaitFor([&] { return fs::exists(out() / ("ready-" + std::to_string(p.Pid()))); });
  }

  // The test program has no return of -100, so a child that hangs fails the caller's comparison.
  // After ten seconds it is terminated so that it does not outlive the test.
  static int Exit(base::Process& p) {
    int code = -100;
    if (!p.WaitForExitWithTimeout(std::chrono::seconds(10), &code)) p.Terminate(true);
    return code;
  }

  // Takes the process that received the message, not the one that sent it. The first line of the
  // text is the sender's folder and the rest is the command line it sent. The receiver renames the
  // finished file into place, so a half-written one is never read.
  std::string Handoff(const base::Process& p) {
    return zc::testing::ReadFileToString(out() / ("handoff-" + std::to_string(p.Pid()) + ".txt"));
  }

  // Returns an empty list when the brand has no log folder yet. The order of a directory iterator
  // is unspecified, so callers may rely on the order only when there is a single log.
  std::vector<fs::path> Logs(const std::string& brand) {
    std::vector<fs::path> logs;
    fs::path dir = dir_.path() / "home/local/zel_curavel" / brand / "log";
    if (fs::exists(dir))
      for (auto& e : fs::directory_iterator(dir)) logs.push_back(e.path());
    return logs;
  }

  // The search goes on one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
  }

  zc::testing::ScopedTempDir dir_;
};

TEST_F(SingleInstanceTest, ASecondStartOfOneBrandHandsOverAndExitsOne) {
  base::Process first = Start({"--brand=acme"});
  ASSERT_TRUE(WaitReady(first));
  // The argument with a space shows that the hand-off quotes it; unquoted, the receiver would take
  // it for two arguments.
  base::Process second = Start({"--brand=acme", "--lang=ja", "some arg"});
  EXPECT_EQ(Exit(second), 1);
  // The first process ends because the hand-off quits its loop. The second is waited for first, as
  // its message is what triggers that.
  EXPECT_EQ(Exit(first), 0);
  std::string handoff = Handoff(first);
  EXPECT_NE(handoff.find("--lang=ja"), std::string::npos) << handoff;
  EXPECT_NE(handoff.find("\"some arg\""), std::string::npos) << handoff;
  // The child inherits the test's working directory, so the folder handed over has to be the
  // test's own.
  EXPECT_EQ(handoff.substr(0, handoff.find('\n')), fs::current_path().string());
  // One run, one log: one begin line and one end line; the second start wrote nothing.
  auto logs = Logs("acme");
  ASSERT_EQ(logs.size(), 1u);
  std::string log = zc::testing::ReadFileToString(logs[0]);
  EXPECT_EQ(Count(log, "] ====== begin [1.10.0.12] ======\n"), 1) << log;
  EXPECT_EQ(Count(log, "] ====== end ======\n"), 1) << log;
  EXPECT_LT(log.find("begin"), log.find("end ======"));
}

// A run in the same second as an earlier one replaces its file and still
// writes every line.
TEST_F(SingleInstanceTest, ALogOfTheSameSecondIsReplacedAndWritten) {
  fs::path log_dir = dir_.path() / "home/local/zel_curavel/acme/log";
  fs::create_directories(log_dir);
  base::Time now = base::Time::Now();
  // The child names its log after its own start time, which the test can't know exactly. Files for
  // this second and the next four make a clash certain as long as the log is started within that
  // span.
  for (int s = 0; s < 5; ++s) {
    base::Time::Exploded t;
    base::Time::FromTimeT(now.ToTimeT() + s).LocalExplode(&t);
    std::ofstream(log_dir / LogHelper::LogFileName(t)) << "OLD RUN\n";
  }
  base::Process first = Start({"--brand=acme"});
  ASSERT_TRUE(WaitReady(first));
  base::Process second = Start({"--brand=acme"});
  EXPECT_EQ(Exit(second), 1);
  EXPECT_EQ(Exit(first), 0);
  int written = 0;
  for (const fs::path& log : Logs("acme")) {
    std::string text = zc::testing::ReadFileToString(log);
    // Files that were not hit still hold the old text. Had the run appended to one instead of
    // replacing it, that file would be skipped here too and the count below would stay 0.
    if (text.find("OLD RUN") != std::string::npos) continue;
    ++written;
    EXPECT_EQ(Count(text, "====== begin [1.10.0.12] ======"), 1) << text;
    EXPECT_EQ(Count(text, "====== end ======"), 1) << text;
  }
  EXPECT_EQ(written, 1);
}

// A logout (SIGTERM) or Ctrl+C ends the run as closing the window does:
// the end line is written and no socket or class entry stays behind.
TEST_F(SingleInstanceTest, TerminationSignalsEndTheRunNormally) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // A linger of 60 seconds is far longer than the ten that Exit waits, so an exit code of 0 can
    // only come from the signal. The signal number in the brand gives each round its own log
    // folder, which the check for exactly one log depends on.
    base::Process p = Start({"--brand=sig" + std::to_string(signal), "--test-linger-ms=60000"});
    ASSERT_TRUE(WaitReady(p));
    ASSERT_EQ(kill(p.Pid(), signal), 0);
    EXPECT_EQ(Exit(p), 0);
    auto logs = Logs("sig" + std::to_string(signal));
    ASSERT_EQ(logs.size(), 1u);
    std::string log = zc::testing::ReadFileToString(logs[0]);
    EXPECT_EQ(Count(log, "] ====== end ======\n"), 1) << log;
    // Looked at only after the process has ended. The iterator throws when its folder is missing,
    // so both folders have to exist and be empty.
    for (const char* sub : {"windows", "classes"})
      for (auto& e : fs::directory_iterator(dir_.path() / "run" / sub)) ADD_FAILURE() << "left behind: " << e.path();
  }
}

// Brands that cannot be part of file names run as "standalone".
TEST_F(SingleInstanceTest, AnUnusableBrandRunsAsStandalone) {
  // The first brand holds a path separator. The second has 250 characters, which leaves only five
  // of the 255 bytes that Linux file systems commonly allow for a name.
  for (const std::string& brand : {std::string("a/b"), std::string(250, 'a')}) {
    SCOPED_TRACE(brand);
    base::Process first = Start({"--brand=" + brand});
    ASSERT_TRUE(WaitReady(first));
    base::Process second = Start({"--brand=" + brand});
    EXPECT_EQ(Exit(second), 1);
    // The first process has to be gone before the next round, because both rounds run under the
    // same fallback brand and would otherwise meet each other.
    EXPECT_EQ(Exit(first), 0);
    EXPECT_FALSE(Handoff(first).empty());
  }
  EXPECT_FALSE(Logs("standalone").empty());
}

// A runtime folder someone else could have made is refused with a message,
// and the start fails as a second start does.
TEST_F(SingleInstanceTest, ARuntimeFolderOpenToOthersIsRefused) {
  fs::path xdg = dir_.path() / "xdg";
  fs::create_directories(xdg / "zel_curavel");
  // Mode 0777 is what makes the folder unacceptable. Start() is not used in this test, since it
  // passes the switch that bypasses the real runtime folder rules.
  fs::permissions(xdg / "zel_curavel", fs::perms::all, fs::perm_options::replace);
  const char* old = getenv("XDG_RUNTIME_DIR");
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  fs::path err = dir_.path() / "stderr.txt";
  int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv = {SHELL_TEST_APP, "--test-home=" + (dir_.path() / "home").string(),
                                   "--test-out=" + out().string(), "--test-mode=instance"};
  base::LaunchOptions options;
  // Descriptor 2 of the child is its standard error, so the refusal message lands in the file. The
  // test's own descriptor is no longer needed once the child has started.
  options.fds_to_remap = {{fd, 2}};
  base::Process p = base::LaunchProcess(argv, options);
  close(fd);
  // The child got its environment at launch, so the variable is put back before any check can fail
  // and later tests see the old value.
  if (saved) setenv("XDG_RUNTIME_DIR", saved->c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(Exit(p), 1);
  std::string text = zc::testing::ReadFileToString(err);
  EXPECT_NE(text.find("cannot start: the runtime folder " + (xdg / "zel_curavel").string() +
                      " must be a folder of this user that no one else may open"),
            std::string::npos)
      << text;
  // The refusal has to come before anything is created in the folder.
  EXPECT_TRUE(fs::is_empty(xdg / "zel_curavel"));
}

// The check is made per brand: two brands run at once, and a further start of either one ends only
// the process of its own brand.
TEST_F(SingleInstanceTest, TwoBrandsRunSideBySide) {
  base::Process x = Start({"--brand=x"});
  ASSERT_TRUE(WaitReady(x));
  base::Process y = Start({"--brand=y"});
  ASSERT_TRUE(WaitReady(y));  // the second brand got past the check
  base::Process stop_x = Start({"--brand=x"});
  base::Process stop_y = Start({"--brand=y"});
  EXPECT_EQ(Exit(stop_x), 1);
  EXPECT_EQ(Exit(stop_y), 1);
  EXPECT_EQ(Exit(x), 0);
  EXPECT_EQ(Exit(y), 0);
  EXPECT_FALSE(Handoff(x).empty());
  EXPECT_FALSE(Handoff(y).empty());
}

TEST_F(SingleInstanceTest, RestartAddsPreviousPidAndDropsDiagnoseOnStart) {
  base::Process first = Start({"--brand=acme", "--diagnose-on-start", "--test-restart"});
  ASSERT_TRUE(WaitReady(first));
  base::Process second = Start({"--brand=acme"});
  EXPECT_EQ(Exit(second), 1);
  EXPECT_EQ(Exit(first), 0);
  // The new process is started by the first one and is not a child of the test, so its exit can't
  // be waited for; the file it writes is the only sign of it. It returns early because of the
  // previous-pid switch and so never reaches the instance check.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out() / "restarted.txt"); }));
  base::CommandLine restarted =
      base::CommandLine::FromString(zc::testing::ReadFileToString(out() / "restarted.txt"));
  EXPECT_EQ(restarted.GetSwitchValueASCII("previous-pid"), std::to_string(first.Pid()));
  EXPECT_FALSE(restarted.HasSwitch("diagnose-on-start"));
  EXPECT_EQ(restarted.GetSwitchValueASCII("brand"), "acme");
  // The end line was on disk before the new process started.
  std::string log = zc::testing::ReadFileToString(Logs("acme").at(0));
  EXPECT_EQ(Count(log, "====== end ======"), 1);
}

// The start-up sequence: settings and language, crash folder, cache cleanup.
TEST_F(SingleInstanceTest, InitResolvesTheLanguageAndCleansEveryBrand) {
  fs::path root = dir_.path() / "home/local/zel_curavel";
  fs::create_directories(root / "acme/config");
  std::ofstream(root / "acme/config/config.ini") << "[zel_curavel]\nlang=ja_JP\n";
  fs::create_directories(root / "other/dump");
  fs::path old_dump = root / "other/dump/old.dmp";
  std::ofstream(old_dump) << "x";
  // The file is eleven days old and belongs to a brand that none of the runs below uses, so its
  // removal shows that the cleanup covers all brand folders.
  fs::last_write_time(old_dump, fs::file_time_type::clock::now() - std::chrono::hours(24 * 11));
  // The stored language applies without a switch; the switch wins over it, with zh-TW resolving to
  // zh_CN. The brand "fresh" has no settings, so its language depends on the machine and the null
  // entry accepts any of the three.
  struct Case {
    std::vector<std::string> args;
    const char* language;
  } cases[] = {{{"--brand=acme"}, "ja_JP"}, {{"--brand=acme", "--lang=zh-TW"}, "zh_CN"},
               {{"--brand=fresh"}, nullptr}};
  for (const Case& c : cases) {
    // Without this, the answer of the previous case could pass for the one of this run.
    fs::remove(out() / "lang.txt");
    base::Process p = Start(c.args, "init");
    EXPECT_EQ(Exit(p), 0);
    std::string language = zc::testing::ReadFileToString(out() / "lang.txt");
    if (c.language) {
      EXPECT_EQ(language, c.language);
    } else {
      EXPECT_TRUE(language == "zh_CN" || language == "en_US" || language == "ja_JP") << language;
    }
  }
  EXPECT_FALSE(fs::exists(old_dump));
  EXPECT_TRUE(fs::is_directory(root / "acme/dump"));
  // The switch does not change the stored value; a first run writes no file.
  EXPECT_NE(zc::testing::ReadFileToString(root / "acme/config/config.ini").find("ja_JP"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root / "fresh/config/config.ini"));
}

}  // namespace

}  // namespace curavel
