/*
 * Starts programs for tests and reads back what the recorder helper logged. A test usually copies
 * the recorder into a fresh folder, has it started there, then polls that folder's log until
 * enough lines have arrived.
 */
#include "runnel/test/test_support.h"

#include <fcntl.h>
#include <spawn.h>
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

pid_t Spawn(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> c_args;
  // posix_spawnp wants mutable pointers; they point into argv's strings, which stay alive for the
  // call.
  for (const std::string& a : argv) c_args.push_back(const_cast<char*>(a.c_str()));
  c_args.push_back(nullptr);
  pid_t pid = -1;
  // Failure comes back as an error number, not through errno, and turns into a pid of -1.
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
    // Each poll reads the whole log again, so results of the poll before must go or they would
    // count twice.
    records.clear();
    std::error_code ec;
    if (fs::exists(dir / "recorder.log", ec)) {
      std::istringstream lines(zc::testing::ReadFileToString(dir / "recorder.log"));
      for (std::string line; std::getline(lines, line);) {
        nlohmann::json json = base::ParseJsonText(line);
        // A line that does not give a JSON object is left out of the count.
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
  // After a timeout this holds fewer than count records, so callers check the size before
  // indexing.
  return records;
}

}  // namespace runnel::testing
