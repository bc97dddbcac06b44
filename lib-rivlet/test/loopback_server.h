// Starts the node loopback server for a test or benchmark and stops it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace rivlet::testing {

// Runs a node script as a child process whose standard output is piped back here. The first line
// it prints must be its port number; later lines are read one at a time through read_line(). The
// constructor blocks until that first line or end of file arrives.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& script) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string node = "node";
    char* argv[] = {node.data(), const_cast<char*>(script.c_str()), nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, reading would never reach end of file after the child
    // exits.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    std::string first = read_line();
    port_ = first.empty() ? 0 : std::stoi(first);
  }
  ~LoopbackServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, so no zombie process is left.
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The server's next report line (blocks until it comes).
  std::string read_line() {
    std::string line;
    if (!out_) return line;
    // c is an int so that EOF stays distinct from the byte 0xff.
    for (int c; (c = fgetc(out_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

}  // namespace rivlet::testing
