/*
 * Holds the user data as one JSON object in memory and exchanges it with files. Init and
 * AddUserData change value_ and Save writes it out, while Read only checks a file and returns its
 * text, so nothing read is merged into the object.
 */
#include "plugins/tools_kit/user_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/file_util.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/outside_file.h"

namespace zel::plugin::tools_kit {

namespace {

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

void UserData::Init() {
  // A default JSON value is null, so it becomes an object first; items already stored are kept.
  if (!value_.is_object()) value_ = nlohmann::json::object();
  value_["version"] = 1;
  value_["authenticate"] = kUserDataMarker;
}

bool UserData::AddUserData(const UserDataItem& item) {
  nlohmann::json parsed = base::ParseJsonText(item.json_value);
  if (parsed.is_discarded()) {
    LOG(ERROR) << "AddUserData failed";
    return false;
  }
  if (!value_.is_object()) value_ = nlohmann::json::object();
  value_[item.key] = std::move(parsed);
  return true;
}

bool UserData::Save(const std::string& path) const {
  const std::string text = base::WriteJsonText(value_);
  const std::string temporary = path + ".tmp";
  // A leftover temporary file is emptied and reused, but a symbolic link under that name makes the
  // open fail.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    PLOG(ERROR) << "File open error. path:" << FileName(path);
    return false;
  }
  base::AdoptNewFile(fd, base::FilePath(temporary));
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    // A signal that interrupts the write is no failure, so the same rest is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  int saved = errno;
  bool ok = written == text.size() && close(fd) == 0;
  if (written != text.size()) errno = saved;
  // Renaming replaces the target in one step, so a reader finds the old file or the complete new
  // one.
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    // Logged before unlink, which could overwrite errno.
    PLOG(ERROR) << "File write error. path:" << FileName(path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::pair<bool, std::string> UserData::Read(const std::string& path) const {
  // The user picked the file, so a link to a file elsewhere is what they
  // meant; whatever it names must still be a regular file within the limit.
  base::OutsideFileContent file = base::ReadOutsideFile(
      base::FilePath(path), {.max_size = static_cast<int64_t>(kUserDataReadLimit), .follow_links = true});
  if (!file.ok()) {
    // PLOG prints errno, so the status is put there first.
    errno = file.status.ErrnoValue();
    PLOG(ERROR) << "File read error. path:" << FileName(path);
    return {false, {}};
  }
  const std::string& text = file.data;
  nlohmann::json parsed = base::ParseJsonText(text, kUserDataMaxDepth);
  if (!parsed.is_object()) {
    LOG(ERROR) << "parse json from file error";
    return {false, {}};
  }
  const nlohmann::json* version = parsed.contains("version") ? &parsed["version"] : nullptr;
  // A version that isn't a number counts as 0 and is refused, so "1" in quotes fails.
  int64_t number = version && version->is_number() ? base::JsonInt(parsed, "version") : 0;
  if (number < 1 || base::JsonString(parsed, "authenticate") != kUserDataMarker) return {false, {}};
  return {true, base::WriteJsonText(parsed)};
}

}  // namespace zel::plugin::tools_kit
