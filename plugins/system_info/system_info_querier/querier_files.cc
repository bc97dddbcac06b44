/*
 * Gives the queriers size-limited file reads, a sorted folder listing and text handling for
 * Windows paths. The listing returns bare names, so callers add the folder themselves before
 * reading. The path helpers work on text alone and treat both "\" and "/" as separators.
 */
#include "plugins/system_info/system_info_querier/querier_files.h"

#include <algorithm>
#include <system_error>

#include "base/logging.h"
#include "base/outside_file.h"
#include "base/string_util.h"
#include "win/utf.h"

namespace zel::plugin::system_info_querier {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, int64_t max_size, bool log_skip) {
  base::OutsideFileContent file = base::ReadOutsideFile(path, {.max_size = max_size});
  if (!file.ok()) {
    if (!log_skip) return std::nullopt;
    LOG(WARNING) << "skip " << path.filename().string() << ": " << file.status.ToString();
    return std::nullopt;
  }
  return std::move(file.data);
}

std::string JoinWindowsPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder gives the name alone, with no leading separator.
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

std::vector<std::string> ListFilesEndingWith(const std::filesystem::path& folder, std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the walk without a report: a folder that cannot be opened gives an empty list,
  // and a later failure keeps the names found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (base::EndsWith(name, suffix, base::CompareCase::INSENSITIVE_ASCII)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = win::CompareNoCase(win::Utf8ToUtf16(a), win::Utf8ToUtf16(b));
    // Names that differ only in case compare equal above; the byte comparison gives them a fixed
    // order, "A.pf" before "a.pf".
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

std::string LastPathComponent(std::string_view path) {
  size_t end = path.find_last_not_of("\\/");
  // Nothing but separators, or an empty path, gives an empty text; "C:\a\" gives "a".
  if (end == std::string_view::npos) return {};
  path = path.substr(0, end + 1);
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace zel::plugin::system_info_querier
