#include "plugins/system_info/system_info_querier/recently_run_querier.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/logging.h"
#include "base/string_util.h"
#include "plugins/system_info/system_info_querier/querier_files.h"
#include "plugins/system_info/system_info_querier/query_action.h"
#include "win/paths.h"
#include "win/utf.h"

namespace zel::plugin::system_info_querier {

RecentlyRunQuerier::~RecentlyRunQuerier() = default;

bool RecentlyRunQuerier::Init() {
  RegisterQueryAction<RecentlyRunInfo>(this, &CollectRecentlyRun);
  return true;
}

void RecentlyRunQuerier::Uninit() {}

const std::string& PrefetchFolder() {
  static const std::string folder = JoinWindowsPath(win::WindowsDirectory(), "Prefetch");
  return folder;
}

bool CollectRecentlyRunUnder(const std::string& windows_folder, const DriveMap& drives,
                             std::vector<RecentlyRunInfo>* list) {
  list->clear();
  LOG(INFO) << "parse prefetch under dir " << windows_folder;
  std::optional<std::filesystem::path> folder = win::MapWindowsPath(windows_folder);
  if (!folder) return true;

  // "*.pf" without regard to case; listed in name order, as NTFS lists.
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
    std::string name = it->path().filename().string();
    if (base::EndsWith(name, ".pf", base::CompareCase::INSENSITIVE_ASCII)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = win::CompareNoCase(win::Utf8ToUtf16(a), win::Utf8ToUtf16(b));
    return c != 0 ? c < 0 : a < b;
  });

  for (const std::string& name : names) {
    std::optional<std::string> bytes = ReadWholeFile(*folder / name);
    if (!bytes) continue;
    RecentlyRunInfo record;
    record.file_name = name;
    record.file_path = JoinWindowsPath(windows_folder, name);
    if (!ReadPrefetchBytes(*bytes, drives, &record)) continue;
    FindProcessPath(&record);
    list->push_back(std::move(record));
  }
  return true;
}

bool CollectRecentlyRun(std::vector<RecentlyRunInfo>* list) {
  return CollectRecentlyRunUnder(PrefetchFolder(), ReadDriveMap(), list);
}

}  // namespace zel::plugin::system_info_querier
