/*
 * Turns the prefetch folder into a list of run records for the query action that Init registers.
 * Each file goes through three steps: its bytes are read under a size limit, decoded with the
 * drive map, and searched for the program's full path. A file that fails one of the first two is
 * left out and the rest go on.
 */
#include "plugins/system_info/system_info_querier/recently_run_querier.h"

#include <filesystem>
#include <optional>

#include "base/logging.h"
#include "plugins/system_info/system_info_querier/querier_files.h"
#include "plugins/system_info/system_info_querier/query_action.h"
#include "win/path_resolver.h"
#include "win/paths.h"

namespace zel::plugin::system_info_querier {

RecentlyRunQuerier::~RecentlyRunQuerier() = default;

bool RecentlyRunQuerier::Init() {
  RegisterQueryAction<RecentlyRunInfo>(this, &CollectRecentlyRun);
  return true;
}

void RecentlyRunQuerier::Uninit() {}

// This is a Windows path that each collection resolves anew, so keeping it does not tie it to one
// place on the host.
const std::string& PrefetchFolder() {
  static const std::string folder = JoinWindowsPath(win::WindowsDirectory(), "Prefetch");
  return folder;
}

bool CollectRecentlyRunUnder(const std::string& windows_folder, const DriveMap& drives,
                             std::vector<RecentlyRunInfo>* list) {
  list->clear();
  LOG(INFO) << "parse prefetch under dir " << windows_folder;
  std::optional<std::filesystem::path> folder = win::ResolveWindowsPath(windows_folder);
  if (!folder) return true;

  // "*.pf" without regard to case, in the order Windows lists them.
  const std::vector<std::string> names = ListFilesEndingWith(*folder, ".pf");

  for (const std::string& name : names) {
    std::optional<std::string> bytes = ReadWholeFile(*folder / name, kPrefetchFileMaxSize);
    if (!bytes) continue;
    RecentlyRunInfo record;
    record.file_name = name;
    record.file_path = JoinWindowsPath(windows_folder, name);
    if (!ReadPrefetchBytes(*bytes, drives, &record)) continue;
    // Works on the process name and file list that ReadPrefetchBytes has just filled in.
    FindProcessPath(&record);
    list->push_back(std::move(record));
  }
  return true;
}

bool CollectRecentlyRun(std::vector<RecentlyRunInfo>* list) {
  return CollectRecentlyRunUnder(PrefetchFolder(), ReadDriveMap(), list);
}

}  // namespace zel::plugin::system_info_querier
