#include "runnel/test/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "base/json_text.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

extern char** environ;

namespace runnel::testing {

namespace fs = std::filesystem;

namespace {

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
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

RunResult RunCaptured(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.close_stdout) posix_spawn_file_actions_addclose(&actions, 1);
  else posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment(options.extra_env);
  auto c_args = CArgv(args);
  auto c_env = CArgv(env);
  pid_t pid = -1;
  int r = posix_spawn(&pid, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (r == 0) {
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
        } else {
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

pid_t Spawn(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = argv;
  auto c_args = CArgv(args);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

fs::path RunnelProgram() { return RUNNEL_PROGRAM; }
fs::path RecorderProgram() { return RECORDER_PROGRAM; }

fs::path CopyProgram(const fs::path& program, const fs::path& dir, const std::string& name) {
  fs::path target = dir / (name.empty() ? program.filename().string() : name);
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return target;
}

std::vector<Record> WaitForRecords(const fs::path& dir, size_t count) {
  std::vector<Record> records;
  zc::testing::WaitFor([&] {
    records.clear();
    std::error_code ec;
    if (fs::exists(dir / "recorder.log", ec)) {
      std::istringstream lines(zc::testing::ReadFileToString(dir / "recorder.log"));
      for (std::string line; std::getline(lines, line);) {
        nlohmann::json json = base::ParseJsonText(line);
        if (!json.is_object()) continue;
        Record record;
        for (const auto& a : json["argv"]) record.argv.push_back(a.get<std::string>());
        record.cwd = base::JsonString(json, "cwd");
        record.uid = static_cast<uid_t>(base::JsonInt(json, "uid"));
        records.push_back(std::move(record));
      }
    }
    return records.size() >= count;
  }, std::chrono::minutes(1), std::chrono::milliseconds(10));
  return records;
}

}  // namespace runnel::testing
