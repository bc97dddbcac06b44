#include "curavel/app/program_under_xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/xvfb.h"

// X11 last: its macros clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace curavel::testing {

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

ProgramUnderXvfb::ProgramUnderXvfb(const std::string& tag) {
  std::string xvfb = zc::testing::FindXvfb();
  if (xvfb.empty()) {
    skip_reason_ = "Xvfb is not installed";
    return;
  }
  int number = zc::testing::StartXvfb(xvfb, 1280, 800, &server_);
  if (number < 0) {
    skip_reason_ = "Xvfb did not start";
    return;
  }
  display_name_ = ":" + std::to_string(number);
  root_ = fs::temp_directory_path() / ("zc_xvfb_" + tag + "_" + std::to_string(::getpid()));
  fs::remove_all(root_);
  fs::create_directories(root_ / "home");
  brand_ = tag + std::to_string(::getpid());
}

ProgramUnderXvfb::~ProgramUnderXvfb() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (display_) XCloseDisplay(display_);
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
  if (!root_.empty()) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

std::vector<std::string> ProgramUnderXvfb::Environment() const {
  std::vector<std::string> env = {"DISPLAY=" + display_name_, "HOME=" + (root_ / "home").string(),
                                  "XDG_DATA_HOME=" + (root_ / "data").string(), "TZ=UTC", "PATH=/usr/bin:/bin"};
  for (const char* name : {"LSAN_OPTIONS", "ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra_env_.begin(), extra_env_.end());
  return env;
}

pid_t ProgramUnderXvfb::Spawn(const std::vector<std::string>& args, const std::string& output_name) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = Environment();
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string output = (root_ / output_name).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool ProgramUnderXvfb::Start(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {ZEL_CURAVEL, "--brand=" + brand_};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = Spawn(args);
  return pid_ > 0;
}

bool ProgramUnderXvfb::WaitForWindow() {
  for (int i = 0; i < 100 && !display_; ++i) {
    display_ = XOpenDisplay(display_name_.c_str());
    if (!display_) Sleep(50);
  }
  if (!display_) return false;
  zc::testing::IgnoreXErrors();
  for (int i = 0; i < 600 && !window_; ++i) {
    window_ = zc::testing::FindWindowByClass(display_, brand_);
    if (!window_) Sleep(50);
  }
  return window_ != 0;
}

bool ProgramUnderXvfb::WaitForPixel(int x, int y, uint32_t rgb, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (zc::testing::WindowPixel(display_, window_, x, y) == rgb) return true;
    Sleep(50);
  }
  return false;
}

bool ProgramUnderXvfb::OpenTab(int index) {
  zc::testing::Click(display_, window_, kTabX, TabY(index));
  return WaitForPixel(kTabX, TabY(index), kSelectedRow);
}

int ProgramUnderXvfb::WaitExit(pid_t pid, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    Sleep(50);
  }
  return -1000;
}

int ProgramUnderXvfb::Close() {
  // The request is repeated: the kit's X connection can leave an event that
  // Xlib read during painting in its queue until the next one arrives.
  int code = -1000;
  for (int i = 0; i < 30 && code == -1000; ++i) {
    zc::testing::RequestClose(display_, window_);
    code = WaitExit(pid_, 2);
  }
  ended_ = code != -1000;
  return code;
}

int ProgramUnderXvfb::WaitForExit(int seconds) {
  int code = WaitExit(pid_, seconds);
  ended_ = code != -1000;
  return code;
}

std::string ProgramUnderXvfb::Logs() const {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "data", ec)) {
    if (entry.path().extension() == ".log") all += ReadFile(entry.path());
  }
  return all;
}

std::string ProgramUnderXvfb::Diagnostics() const { return ReadFile(root_ / "output.txt") + Logs(); }

}  // namespace curavel::testing
