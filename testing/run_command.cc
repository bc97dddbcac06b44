/*
 * Starts a child process with posix_spawnp, collects what it writes to two pipes, and turns its
 * wait status into one number. The argv overload does the work. The string overload wraps its
 * command in /bin/sh and folds standard error into standard output, so only that one stream
 * carries text.
 */
#include "testing/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace zc::testing {

namespace {

// The pointers aim into the strings of items, so items must outlive the result and stay unchanged
// until the spawn is done.
std::vector<char*> CArgv(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    bool replaced = false;
    // The compared prefix includes the '=': an extra "PATH=/x" drops the inherited "PATH=..." but
    // keeps "PATHEXT=...".
    for (const std::string& x : extra)
      if (v.starts_with(x.substr(0, x.find('=') + 1))) replaced = true;
    if (!replaced) env.emplace_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

int WaitChild(pid_t pid) {
  int status = 0;
  // A signal handled by the test can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137, as a shell reports it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  CommandResult result;
  if (argv.empty()) return result;
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes on 1 and 2
  // stay open there.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.close_stdout) posix_spawn_file_actions_addclose(&actions, 1);
  else posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment(options.env);
  auto c_args = CArgv(args);
  auto c_env = CArgv(env);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends before reading, or the pipes would never report end of
  // file.
  close(out[1]);
  close(err[1]);
  if (r == 0) {
    // Both pipes are read together, so a program that fills one while we
    // wait on the other cannot stall.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof(buf));
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          // poll skips negative descriptors, so a finished pipe is no longer watched while the
          // other drains.
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    result.status = WaitChild(pid);
  }
  close(out[0]);
  close(err[0]);
  return result;
}

std::pair<int, std::string> RunCommand(const std::string& command) {
  CommandResult r = RunCommand(std::vector<std::string>{"/bin/sh", "-c", command + " 2>&1"});
  return {r.status, r.out};
}

}  // namespace zc::testing
