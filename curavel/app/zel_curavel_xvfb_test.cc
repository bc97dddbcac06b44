// Starts the program on a private Xvfb server with its own data root: the
// window comes up (a PNG of it is kept), a second start of the same brand
// exits 1 and hands over its command line, after which the first shows its
// first tab again, and closing the window ends the run with its end line
// and exit code 0.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/x11_input.h"
#include "testing/xvfb.h"

// X11 last: its macros clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using zc::testing::Click;
using zc::testing::FindWindowByClass;
using zc::testing::RequestClose;
using zc::testing::SaveWindowPng;
using zc::testing::WindowPixel;


// Output goes to `output`, so a child left behind holds no pipe of the test.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit code, or -1000 when the process did not end in time.
int WaitExit(pid_t pid, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1000;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadLogs(const fs::path& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Row centres of the tab bar in window coordinates (header 60, rows of 44
// every 48 from 16 below it).
constexpr int kTabX = 196;
int TabY(int index) { return 60 + 16 + 22 + 48 * index; }
constexpr uint32_t kSelectedRow = 0xE7EFFD;

TEST(ZelCuravelTest, WindowHandOffAndCloseUnderXvfb) {
  std::string xvfb = zc::testing::FindXvfb();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  pid_t server = 0;
  int display_number = zc::testing::StartXvfb(xvfb, 1280, 800, &server);
  if (display_number < 0) GTEST_SKIP() << "Xvfb did not start";
  std::string display_name = ":" + std::to_string(display_number);
  struct ServerGuard {
    pid_t pid;
    ~ServerGuard() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } guard{server};

  fs::path root = fs::temp_directory_path() / ("zc_xvfb_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  std::string brand = "xvfbtest" + std::to_string(::getpid());
  std::vector<std::string> env = {"DISPLAY=" + display_name, "HOME=" + (root / "home").string(),
                                  "XDG_DATA_HOME=" + (root / "data").string(), "TZ=UTC",
                                  "PATH=/usr/bin:/bin"};
  if (const char* lsan = std::getenv("LSAN_OPTIONS")) env.push_back(std::string("LSAN_OPTIONS=") + lsan);
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);

  std::string output = (root / "output.txt").string();
  pid_t first = Spawn({ZEL_CURAVEL, "--brand=" + brand}, env, output);
  ASSERT_GT(first, 0);
  // Whatever happens below, the program does not outlive the test.
  struct ChildGuard {
    pid_t pid;
    bool done = false;
    ~ChildGuard() {
      if (done) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } child{first};
  auto diagnostics = [&] { return ReadFile(output) + ReadLogs(root / "data"); };

  Display* d = nullptr;
  for (int i = 0; i < 100 && !d; ++i) {
    d = XOpenDisplay(display_name.c_str());
    if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(d, nullptr);
  zc::testing::IgnoreXErrors();
  ::Window window = 0;
  for (int i = 0; i < 600 && !window; ++i) {
    window = FindWindowByClass(d, brand);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(window, 0u) << "no window of the brand's class\n" << diagnostics();
  for (int i = 0; i < 200 && WindowPixel(d, window, kTabX, TabY(0)) != kSelectedRow; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(WindowPixel(d, window, kTabX, TabY(0)), kSelectedRow);
  fs::create_directories(ZC_ARTEFACTS);
  EXPECT_TRUE(SaveWindowPng(d, window, ZC_ARTEFACTS "/zel_curavel_xvfb.png"));

  // The user opens the network tab; a product then asks for a diagnosis.
  Click(d, window, kTabX, TabY(2));
  for (int i = 0; i < 200 && WindowPixel(d, window, kTabX, TabY(2)) != kSelectedRow; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(WindowPixel(d, window, kTabX, TabY(2)), kSelectedRow) << diagnostics();
  pid_t second = Spawn({ZEL_CURAVEL, "--brand=" + brand, "--msg-handle=4660", "--msg-id=1025"}, env, output);
  int second_exit = WaitExit(second, 60);
  if (second_exit == -1000) {
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
  }
  EXPECT_EQ(second_exit, 1) << diagnostics();
  for (int i = 0; i < 200 && WindowPixel(d, window, kTabX, TabY(0)) != kSelectedRow; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(WindowPixel(d, window, kTabX, TabY(0)), kSelectedRow);
  EXPECT_NE(WindowPixel(d, window, kTabX, TabY(2)), kSelectedRow);

  // The close request is repeated while the program runs: the window kit's
  // X connection can leave an event that Xlib read during painting in its
  // queue until the next one arrives.
  int first_exit = -1000;
  for (int i = 0; i < 30 && first_exit == -1000; ++i) {
    RequestClose(d, window);
    first_exit = WaitExit(first, 2);
  }
  child.done = first_exit != -1000;
  EXPECT_EQ(first_exit, 0) << diagnostics();
  XCloseDisplay(d);

  std::string logs = ReadLogs(root / "data");
  EXPECT_EQ(Count(logs, "====== begin [1.10.0.12] ======"), 1u) << logs;
  EXPECT_EQ(Count(logs, "====== end ======"), 1u) << logs;
  EXPECT_EQ(Count(logs, "Receive WM_COPYDATA, dwData = 171"), 1u) << logs;
  EXPECT_LT(logs.find("Exit application"), logs.find("====== end ======"));
  fs::remove_all(root);
}

}  // namespace
