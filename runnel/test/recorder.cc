// Test helper: appends one JSON line {"argv","cwd","uid"} to recorder.log in
// its own folder, then ends.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

int main(int argc, char** argv) {
  nlohmann::json record;
  record["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  std::error_code ec;
  record["cwd"] = std::filesystem::current_path(ec).string();
  record["uid"] = getuid();
  // The link names the running binary itself, so a copy placed in another folder logs there,
  // whatever the working directory is.
  const std::filesystem::path log = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "recorder.log";
  const std::string line = base::WriteJsonText(record) + "\n";
  // With O_APPEND and a single write, lines from recorders running at once go after one another; a
  // short write ends with status 1.
  int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return ok ? 0 : 1;
}
