/*
 * Deletes old files from the brand folders under the data root and measures the root before and
 * after. CacheCleanupAt goes through the real directories in the root, CleanBrandFolder applies a
 * fixed table of subfolders to each, and the two delete functions pick the expired entries.
 * Entries are examined with lstat, so a link is judged and removed as itself, and linked folders
 * below the root are not entered. CacheCleanup runs this with the current time and posts the
 * figures to the UI thread.
 */
#include "curavel/data_cache_cleanup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "curavel/event_reporter_wrapper.h"
#include "zel_ui/core/application/application.h"
#include "win/messages.h"

namespace curavel {

namespace {

// Entries directly in a folder, as lstat sees them: links are never followed.
struct Entry {
  base::FilePath path;
  struct stat st;
};

// A folder that cannot be opened gives an empty list, so a missing root counts as zero files. The
// list is complete before a caller deletes anything, so no entry is removed while readdir is still
// running.
std::vector<Entry> ListFolder(const base::FilePath& folder) {
  std::vector<Entry> out;
  DIR* dir = opendir(folder.value().c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{folder.Append(name), {}};
    // An entry that has vanished since readdir returned it is left out.
    if (lstat(entry.path.value().c_str(), &entry.st) != 0) continue;
    out.push_back(std::move(entry));
  }
  closedir(dir);
  return out;
}

// A real folder, not a link to one.
bool IsRealDirectory(const base::FilePath& path) {
  struct stat st;
  return lstat(path.value().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Plain files and links; a link is removed itself, its target is left.
bool IsCandidateFile(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

void CountInto(const base::FilePath& folder, CacheStats* stats, int depth) {
  // Bounds the recursion. The starting folder is depth 0, and files more than 64 levels below it
  // are left out of the figures.
  if (depth > 64) return;
  for (const Entry& e : ListFolder(folder)) {
    if (S_ISDIR(e.st.st_mode)) {
      CountInto(e.path, stats, depth + 1);
    } else if (S_ISREG(e.st.st_mode)) {
      // Links are not counted, so removing one leaves the figures unchanged.
      ++stats->count;
      stats->size += static_cast<uint64_t>(e.st.st_size);
    }
  }
}

}  // namespace

// A file that cannot be examined is not expired, and neither is one modified in the future, whose
// age is negative.
bool IsExpiredCacheFile(const base::FilePath& path, base::Time now) {
  struct stat st;
  if (lstat(path.value().c_str(), &st) != 0) return false;
  // Microseconds, saturating.
  __int128 modified = static_cast<__int128>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
  // In 128 bits neither the product nor the difference can overflow. An age of exactly 864000
  // seconds is expired; one second less is not.
  __int128 age = static_cast<__int128>(now.InMicrosecondsSinceUnixEpoch()) - modified;
  return age >= static_cast<__int128>(kCacheExpirySeconds) * 1000000;
}

// Only the last path component is searched, and the dot after `temp` is required: `cache.TEMP.db`
// matches, `cache.temp` does not.
bool IsTempCacheFile(const base::FilePath& path) {
  return base::FindCaseInsensitiveASCII(path.BaseName().value(), ".temp.") != std::string_view::npos;
}

void DeleteCacheFile(const base::FilePath& path, bool log) {
  const std::string name = path.BaseName().value();
  if (log) LOG(INFO) << "DeleteCacheFile:" << name;
  if (unlink(path.value().c_str()) == 0 || errno == ENOENT) return;
  // Saved at once, since the logging below may change errno.
  int err = errno;
  // There is no delete-at-reboot list to fall back on here.
  LOG(INFO) << "DeleteCacheFile:" << name << ", error:" << win::Win32FromErrno(err);
}

void DeleteExpiredFiles(const base::FilePath& folder, base::Time now) {
  for (const Entry& e : ListFolder(folder))
    if (IsCandidateFile(e.st) && IsExpiredCacheFile(e.path, now)) DeleteCacheFile(e.path, false);
}

void DeleteExpiredTempFiles(const base::FilePath& folder, base::Time now) {
  for (const Entry& e : ListFolder(folder))
    if (IsCandidateFile(e.st) && IsTempCacheFile(e.path) && IsExpiredCacheFile(e.path, now))
      DeleteCacheFile(e.path, true);
}

void CleanBrandFolder(const base::FilePath& folder, base::Time now) {
  struct Rule {
    const char* name;
    bool temp_only;
  };
  // In event only temporary files go, because the store itself lives there and is kept however old
  // it is. Folders not in this table, such as config, are left alone.
  static constexpr Rule kRules[] = {
      {"dump", false}, {"event", true}, {"log", false}, {"recover", false}, {"trace", false}};
  for (const Rule& rule : kRules) {
    base::FilePath sub = folder.Append(rule.name);
    // Without this test a link named `log` would have files deleted in the folder it points to.
    if (!IsRealDirectory(sub)) continue;
    if (rule.temp_only)
      DeleteExpiredTempFiles(sub, now);
    else
      DeleteExpiredFiles(sub, now);
  }
}

CacheStats CountCacheFiles(const base::FilePath& folder) {
  CacheStats stats;
  CountInto(folder, &stats, 0);
  return stats;
}

std::pair<CacheStats, CacheStats> CacheCleanupAt(const base::FilePath& data_root,
                                                 base::Time now) {
  CacheStats before = CountCacheFiles(data_root);
  for (const Entry& e : ListFolder(data_root))
    if (S_ISDIR(e.st.st_mode)) CleanBrandFolder(e.path, now);
  CacheStats after = CountCacheFiles(data_root);
  return {before, after};
}

void CacheCleanup(const base::FilePath& data_root) {
  auto [before, after] = CacheCleanupAt(data_root, base::Time::Now());
  // The scan has already run on the calling thread. The figures are bound by value because this
  // function may return before the task runs.
  zel_ui::PostUITask(FROM_HERE, base::BindOnce(
                                [](CacheStats b, CacheStats a) {
                                  EventReporterWrapper::GetInstance()->ReportDataCacheInfo(
                                      b.count, b.size, a.count, a.size);
                                },
                                before, after));
}

}  // namespace curavel
