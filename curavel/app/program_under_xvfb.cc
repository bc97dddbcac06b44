/*
 * Runs the program against a private X server and drives its window for a test. The constructor
 * makes a temporary root and a brand from the tag and the process id; children are started with an
 * environment that points into that root, and the window is then found by the brand. Start or
 * Adopt sets pid_, and WaitForWindow sets display_ and window_, so they must run in that order
 * before OpenTab, WaitForPixel or Close. Close and WaitForExit record in ended_ that the process
 * is gone, and the destructor kills it otherwise.
 */
#include "curavel/app/program_under_xvfb.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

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

// The pointers borrow from `strings`, which must outlive the result unchanged. The closing null
// marks the end for exec and posix_spawn.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Between fork and exec: system calls only.
bool LoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::memcpy(request.ifr_name, "lo", 3);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace

ProgramUnderXvfb::ProgramUnderXvfb(const std::string& tag) {
  // server_ is built before this body runs. With a skip reason root_ stays empty, and the
  // destructor removes nothing.
  skip_reason_ = server_.skip_reason();
  if (!skip_reason_.empty()) return;
  root_ = fs::temp_directory_path() / ("zc_xvfb_" + tag + "_" + std::to_string(::getpid()));
  // Process ids come round again, so an earlier run may have left a folder of this name.
  fs::remove_all(root_);
  fs::create_directories(root_ / "home");
  brand_ = tag + std::to_string(::getpid());
}

ProgramUnderXvfb::~ProgramUnderXvfb() {
  // Once ended_ is set the id is reaped and may belong to another process. A child from Spawn
  // stays its caller's until Adopt.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (display_) XCloseDisplay(display_);
  if (!root_.empty()) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

std::vector<std::string> ProgramUnderXvfb::Environment() const {
  std::vector<std::string> env = {"DISPLAY=" + server_.display(), "HOME=" + (root_ / "home").string(),
                                  "XDG_DATA_HOME=" + (root_ / "data").string(), "TZ=UTC", "PATH=/usr/bin:/bin"};
  for (const char* name : {"LSAN_OPTIONS", "ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  // A further entry replaces the default of the same name.
  for (const std::string& entry : extra_env_) {
    // The name keeps its '=', which each entry must have: "TZ=CET" drops "TZ=UTC" but would leave
    // a "TZDIR=/x" alone.
    std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  return env;
}

pid_t ProgramUnderXvfb::Spawn(const std::vector<std::string>& args, const std::string& output_name) {
  std::vector<char*> argv = CStrings(args);
  std::vector<std::string> env = Environment();
  std::vector<char*> envp = CStrings(env);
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

pid_t ProgramUnderXvfb::SpawnInOwnNetwork(const std::vector<std::string>& args) {
  // What allocates is done before the fork: in the child of a threaded process another thread may
  // have held the heap lock.
  std::vector<char*> argv = CStrings(args);
  std::vector<std::string> env = Environment();
  std::vector<char*> envp = CStrings(env);
  std::string output = (root_ / "output.txt").string();
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2] = {-1, -1};
  if (out < 0 || in < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    for (int fd : {out, in}) {
      if (fd >= 0) ::close(fd);
    }
    return -1;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test that dies or is killed takes the program with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl sends no signal; the changed parent id shows that case.
    if (::getppid() != parent) ::_exit(127);
    const char* step = "unshare";
    if (::unshare(CLONE_NEWNET) == 0) {
      step = "loopback";
      if (LoopbackUp()) {
        step = "exec";
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(argv[0], argv.data(), envp.data());
      }
    }
    int error = errno;
    // The raw error number goes first and the step's name after it; the parent splits them at
    // sizeof(error).
    ssize_t ignored = ::write(report[1], &error, sizeof(error));
    ignored = ::write(report[1], step, std::strlen(step));
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(in);
  ::close(out);
  if (pid < 0) {
    ::close(report[0]);
    return -1;
  }
  // The pipe closes at exec; anything read is the child's failure.
  char failure[64] = {};
  ssize_t n = 0;
  do {
    n = ::read(report[0], failure, sizeof(failure) - 1);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n <= 0) return pid;
  ::waitpid(pid, nullptr, 0);
  int error = 0;
  std::memcpy(&error, failure, sizeof(error));
  std::ofstream(output, std::ios::app) << "no network namespace of its own for " << args[0] << ": "
                                       << std::string(failure + sizeof(error)) << ": " << std::strerror(error)
                                       << "\n";
  return -1;
}

bool ProgramUnderXvfb::Start(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {ZEL_CURAVEL, "--brand=" + brand_};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = Spawn(args);
  return pid_ > 0;
}

bool ProgramUnderXvfb::WaitForWindow() {
  for (int i = 0; i < 100 && !display_; ++i) {
    display_ = XOpenDisplay(server_.display().c_str());
    if (!display_) Sleep(50);
  }
  if (!display_) return false;
  // Xlib's default handler ends the process on a protocol error, such as a request to a window
  // that has just gone.
  zc::testing::IgnoreXErrors();
  // Up to 600 pauses of 50 ms, about 30 s, after about 5 s for the display.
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

// The clicked point is also the one polled: tab 2 gives y = 60 + 16 + 22 + 96 = 194, and the
// default 200 tries wait about 10 s.
bool ProgramUnderXvfb::OpenTab(int index) {
  zc::testing::Click(display_, window_, kTabX, TabY(index));
  return WaitForPixel(kTabX, TabY(index), kSelectedRow);
}

// Exit code 3 gives 3 and death by SIGKILL gives -9, so -1000 cannot be mistaken for either.
// Success reaps the process: a second wait for the same id runs to its limit and gives -1000.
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
  // At most 30 requests with 2 s each, so a program that ignores them costs a minute.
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
  // With no data folder yet the error code is set and the loop is skipped, so the result is empty.
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "data", ec)) {
    if (entry.path().extension() == ".log") all += ReadFile(entry.path());
  }
  return all;
}

std::string ProgramUnderXvfb::Diagnostics() const { return ReadFile(root_ / "output.txt") + Logs(); }

}  // namespace curavel::testing
