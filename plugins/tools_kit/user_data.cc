#include "plugins/tools_kit/user_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/json_text.h"
#include "base/logging.h"

namespace zel::plugin::tools_kit {

namespace {

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

void UserData::Init() {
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
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    PLOG(ERROR) << "File open error. path:" << FileName(path);
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  int saved = errno;
  bool ok = written == text.size() && close(fd) == 0;
  if (written != text.size()) errno = saved;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    PLOG(ERROR) << "File write error. path:" << FileName(path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::pair<bool, std::string> UserData::Read(const std::string& path) const {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PLOG(ERROR) << "File read error. path:" << FileName(path);
    return {false, {}};
  }
  // One byte past the limit tells a longer file.
  std::string text(kUserDataReadLimit + 1, '\0');
  size_t got = 0;
  bool failed = false;
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  int saved = errno;
  close(fd);
  if (failed || got > kUserDataReadLimit) {
    errno = failed ? saved : EFBIG;
    PLOG(ERROR) << "File read error. path:" << FileName(path);
    return {false, {}};
  }
  text.resize(got);
  nlohmann::json parsed = base::ParseJsonText(text);
  if (!parsed.is_object()) {
    LOG(ERROR) << "parse json from file error";
    return {false, {}};
  }
  const nlohmann::json* version = parsed.contains("version") ? &parsed["version"] : nullptr;
  int64_t number = version && version->is_number() ? base::JsonInt(parsed, "version") : 0;
  if (number < 1 || base::JsonString(parsed, "authenticate") != kUserDataMarker) return {false, {}};
  return {true, base::WriteJsonText(parsed)};
}

}  // namespace zel::plugin::tools_kit
