/*
 * Reads whole files under a size cap and makes folder chains, passing each new folder to
 * GiveToFolderOwner.
 */
#include "tallykit/util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/outside_file.h"

namespace tallyer {

std::optional<std::string> ReadRegularFile(const std::string& path, size_t max_bytes, bool follow_links) {
  // Clamped first, as SIZE_MAX would turn negative in the cast.
  const int64_t cap = static_cast<int64_t>(std::min<size_t>(max_bytes, INT64_MAX));
  base::OutsideFileContent file =
      base::ReadOutsideFile(base::FilePath(path), {.max_size = cap, .follow_links = follow_links});
  if (!file.ok()) return std::nullopt;
  return std::move(file.data);
}

void GiveToFolderOwner(int fd, const std::string& folder) {
  if (fd < 0 || geteuid() != 0) return;
  struct stat dir {};
  // An empty folder means the current one; lstat makes a link fail the folder test.
  if (lstat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid == 0) return;
  (void)fchown(fd, dir.st_uid, dir.st_gid);
}

bool MakeFolders(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> missing;
  // Collects missing folders deepest first, so a/b/c is later made in reverse.
  for (fs::path p = fs::path(dir).lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
    missing.push_back(p);
    if (p == p.parent_path() || !p.has_relative_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST passes because another process may have made it meanwhile.
    if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return false;
    // Ownership changes through this descriptor, and O_NOFOLLOW refuses a link in the new folder's
    // place.
    const int fd = ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    GiveToFolderOwner(fd, it->has_parent_path() ? it->parent_path().string() : std::string());
    ::close(fd);
  }
  return fs::is_directory(dir, ec);
}

}  // namespace tallyer
