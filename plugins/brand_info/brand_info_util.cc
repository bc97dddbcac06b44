/*
 * Gives the brand loaders version, path and small-file lookups as plain strings, left empty on
 * failure. Version and file reads go through ResolvePath, so callers can pass drive paths or
 * native ones alike. ReadFirstLine and ReadLauncherCurPath both build on ReadWholeFile, which logs
 * its own failures; they add a line when the text was read but does not hold what they need. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "plugins/brand_info/brand_info_util.h"

#include "base/json_text.h"
#include "base/logging.h"
#include "base/string_split.h"
#include "win/environment.h"
#include "win/path_resolver.h"
#include "win/pe_image.h"
#include "win/utf.h"

namespace zel::plugin::brand_info {

namespace {

constexpr uint32_t kMaxPathUnits = 260;
// A launcher file is logged only this far when it is not what we expect.
constexpr size_t kMaxLoggedBytes = 512;

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace

std::vector<RegistryLocation> ExpandRegistryRoots(const std::vector<win::HKEY>& roots, const std::string& path) {
  std::vector<RegistryLocation> locations;
  for (win::HKEY root : roots) {
    locations.push_back({root, path, 0});
    // {HKLM, HKCU} becomes three entries: HKLM plain, HKLM 32-bit, HKCU plain. The order counts,
    // because a loader that drops repeated paths keeps the first it meets.
    if (root == win::HKEY_LOCAL_MACHINE) locations.push_back({root, path, win::KEY_WOW64_32KEY});
  }
  return locations;
}

std::string RegistryRootName(win::HKEY root) {
  if (root == win::HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == win::HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == win::HKEY_USERS) return "HKEY_USERS";
  if (root == win::HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  return "unknown";
}

bool GetExeProductVersion(const std::string& path, std::string* version) {
  // Cleared before the lookup so that a caller may ignore the result and test the string for
  // emptiness.
  version->clear();
  std::optional<std::string> found = win::GetFileProductVersion(ResolvePath(path));
  if (!found) return false;
  *version = std::move(*found);
  return true;
}

std::string ExpandEnvPath(std::string_view text) {
  char16_t buffer[kMaxPathUnits];
  uint32_t units = win::ExpandEnvironmentStrings(win::Utf8ToUtf16(text), buffer, kMaxPathUnits);
  // The count includes the NUL, and a result too long for the buffer reports the size it needs:
  // 259 characters give 260 and pass, 260 give 261 and are refused.
  if (units == 0 || units > kMaxPathUnits) return {};
  return win::Utf16ToUtf8(std::u16string_view(buffer, units - 1));
}

bool ReadWholeFile(const std::string& path, std::string* text, const base::OutsideFileOptions& options) {
  text->clear();
  base::OutsideFileContent file = base::ReadOutsideFile(ResolvePath(path), options);
  if (!file.ok()) {
    // These two errors arise once the file is open, so they get the read wording; any other error
    // is logged as a failure to open.
    const bool opened = file.status.error == base::OutsideFileError::kTooLarge ||
                        file.status.error == base::OutsideFileError::kIo;
    LOG(ERROR) << (opened ? "File read error. path:" : "Failed to open file: ") << path << " "
               << file.status.ToString();
    return false;
  }
  *text = std::move(file.data);
  return true;
}

bool ReadFirstLine(const std::string& path, std::string* line) {
  line->clear();
  std::string text;
  if (!ReadWholeFile(path, &text, {.max_size = kIniMaxSize})) return false;
  // CR and LF each split, so a CR LF pair leaves an empty part between them, which
  // SPLIT_WANT_NONEMPTY drops.
  std::vector<std::string> parts = base::SplitString(text, "\r\n", base::TRIM_WHITESPACE, base::SPLIT_WANT_NONEMPTY);
  if (parts.empty()) {
    LOG(ERROR) << "read file error.";
    return false;
  }
  *line = parts.front();
  return true;
}

std::string ReadLauncherCurPath(const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, &text, {.max_size = kLauncherFileMaxSize})) return {};
  nlohmann::json root = base::ParseJsonText(text);
  if (root.is_object()) {
    auto it = root.find("cur_path");
    // The type check has to come first: get<std::string>() throws on a number, while
    // {"cur_path":5} should reach the log line below.
    if (it != root.end() && it->is_string()) return it->get<std::string>();
  }
  LOG(ERROR) << "invalid json data. path:" << path << " data:" << text.substr(0, kMaxLoggedBytes);
  return {};
}

std::string MakeBrowserBrandName(const std::string& display, const std::string& browser) {
  return display + "[" + browser + "]";
}

bool IsDrivePath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string JoinPath(const std::string& left, const std::string& right) {
  if (right.empty()) return left;
  if (left.empty() || EndsWithSeparator(left)) return left + right;
  return left + (IsDrivePath(left) ? "\\" : "/") + right;
}

std::filesystem::path ResolvePath(const std::string& path) {
  return win::ResolveWindowsPath(path).value_or(std::filesystem::path());
}

}  // namespace zel::plugin::brand_info
