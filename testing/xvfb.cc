#include "testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace zc::testing {

std::string FindXvfb() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(dir) + "/Xvfb";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

namespace {

// Starts a server on `display`; its number once it is ready, else -1.
int StartXvfbOn(const std::string& xvfb, int display, int width, int height, pid_t* pid) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::string fd = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::string name = ":" + std::to_string(display);
  const char* argv[] = {xvfb.c_str(), name.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                        screen.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // No output of the test is shared with the server: one left behind by a
  // crashed test must not hold the test's output open.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(pid, xvfb.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  // Xvfb writes the display number it chose, then a line feed.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    *pid = -1;
    return -1;
  }
  return std::atoi(number.c_str());
}

}  // namespace

int StartXvfb(const std::string& xvfb, int width, int height, pid_t* pid) {
  // A server in a user namespace cannot tell that another user's server
  // holds a display (its lock's owner answers EPERM), so it may take the
  // same number; each process starts at a number of its own instead.
  int first = 100 + (::getpid() % 3000) * 5;
  for (int display = first; display < first + 5; ++display) {
    int number = StartXvfbOn(xvfb, display, width, height, pid);
    if (number >= 0) return number;
  }
  return -1;
}

XvfbServer::XvfbServer(int width, int height) {
  std::string xvfb = FindXvfb();
  if (xvfb.empty()) {
    skip_reason_ = "Xvfb is not installed";
    return;
  }
  int number = StartXvfb(xvfb, width, height, &pid_);
  if (number < 0) {
    skip_reason_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + std::to_string(number);
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace zc::testing
