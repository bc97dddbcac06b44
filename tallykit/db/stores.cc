#include "tallykit/db/stores.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tallykit/util/file.h"
#include "tallykit/util/text.h"

namespace tallyer {

namespace {

// "<name>.temp.<secs>" beside the store: what a write cut short left. Only
// the holder of the directory's lock writes there, so none is still in use.
void RemoveStaleTemporaries(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path store(path);
  std::string prefix = store.filename().string() + ".temp.";
  std::error_code ec;
  fs::directory_iterator it(store.parent_path(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !ParseU64(std::string_view(name).substr(prefix.size()))) continue;
    std::error_code rm;
    if (it->symlink_status(rm).type() == fs::file_type::regular) fs::remove(it->path(), rm);
  }
}

}  // namespace

Stores::~Stores() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

void Stores::SetDbDir(std::string_view dir) {
  if (dir.empty() || !IsValidUtf8(dir)) return;
  std::error_code ec;
  std::filesystem::path p{std::string(dir)};
  if (!std::filesystem::exists(p, ec) && !MakeFolders(p.string())) return;
  for (int i = 0; i < 4; ++i) {
    std::unique_lock lk(paths_mu_);
    paths_[i] = std::string(dir) + "/" + kStoreFileNames[i];
  }
  (void)Open();
}

std::string Stores::path(StoreId id) {
  std::shared_lock lk(paths_mu_);
  return paths_[static_cast<int>(id)];
}

Result<> Stores::Open() {
  std::lock_guard open_lk(open_mu_);
  if (open_) return {};
  std::shared_lock lk(paths_mu_);
  // One process per store directory: a second one would overwrite the
  // first one's snapshots, so it keeps its stores in memory.
  bool locked = true;
  if (!paths_[0].empty()) {
    std::string dir = std::filesystem::path(paths_[0]).parent_path().string();
    std::string lock_path = dir + "/" + kLockFileName;
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    GiveToFolderOwner(fd, dir);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock_fd_ = fd;
    } else {
      if (fd >= 0) close(fd);
      locked = false;
    }
  }
  for (int i = 0; i < 4; ++i) {
    // Without the lock only the identities are read; records stay with the
    // process that holds the directory.
    if (!locked && i != 0) {
      stores_[i] = std::make_unique<KvStore>("", KvStore::Policy::kNever, StoreImage{}, clock_);
    } else {
      stores_[i] = OpenOne(paths_[i], locked);
    }
  }
  {
    std::lock_guard sl(sched_mu_);
    for (auto& st : stores_) st->SetScheduler(scheduler_);
  }
  open_ = true;
  return {};
}

std::unique_ptr<KvStore> Stores::OpenOne(const std::string& path, bool locked) {
  using Policy = KvStore::Policy;
  if (path.empty()) return std::make_unique<KvStore>("", Policy::kNever, StoreImage{}, clock_);
  if (locked) RemoveStaleTemporaries(path);
  std::error_code ec;
  bool exists = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
                !ec;
  if (exists) {
    if (auto image = KvStore::ReadFile(path)) {
      if (!locked) return std::make_unique<KvStore>(path, Policy::kNever, std::move(*image), clock_);
      auto store = std::make_unique<KvStore>(path, Policy::kPeriodic, *image, clock_);
      if (store->WriteNow()) return store;
      // Readable but not writable: work in memory for this process.
      if (auto again = KvStore::ReadFile(path)) {
        return std::make_unique<KvStore>(path, Policy::kNever, std::move(*again), clock_);
      }
      return std::make_unique<KvStore>(path, Policy::kNever, std::move(*image), clock_);
    }
    if (!locked) return std::make_unique<KvStore>("", Policy::kNever, StoreImage{}, clock_);
    // Cannot be read (not a regular file, a read error, not decodable): set
    // it aside before an empty store takes its place, so its records are not
    // overwritten.
    std::string aside = path + ".unreadable." + std::to_string(clock_.NowSecs());
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
      return std::make_unique<KvStore>("", Policy::kNever, StoreImage{}, clock_);
    }
  }
  if (!locked) return std::make_unique<KvStore>("", Policy::kNever, StoreImage{}, clock_);
  return std::make_unique<KvStore>(path, Policy::kPeriodic, StoreImage{}, clock_);
}

void Stores::SetScheduler(KvStore::Scheduler s) {
  std::lock_guard lk(sched_mu_);
  scheduler_ = std::move(s);
  if (!open_) return;
  for (auto& st : stores_) st->SetScheduler(scheduler_);
}

void Stores::WriteAll() {
  if (!open_) return;
  for (auto& st : stores_) (void)st->WriteNow();
}

void Stores::ScheduleDirty() {
  if (!open_) return;
  for (auto& st : stores_) st->ScheduleIfDirty();
}

}  // namespace tallyer
