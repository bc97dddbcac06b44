/*
 * Keeps the entries in memory under one mutex and replaces the whole file when they change. A
 * change goes through ApplyPolicyLocked, which writes at once or, within the gap after the last
 * write, marks the store dirty and asks the scheduler for a DeferredWrite. WriteLocked does the
 * file work: temporary file, sync, rename, folder sync. Methods ending in Locked expect the caller
 * to hold mu_, which is not recursive.
 */
#include "tallykit/db/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tallykit/util/file.h"
#include "tallykit/util/text.h"

namespace tallyer {
namespace {
constexpr int64_t kMinWriteGapMs = 100;

// Makes a rename in the file's folder durable.
void SyncDirectoryOf(const std::string& path) {
  // A bare file name has an empty parent path, which stands for the current folder.
  std::string dir = std::filesystem::path(path).parent_path().string();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the rename has already happened, so a failure here is not reported.
  if (fd < 0) return;
  (void)fsync(fd);
  ::close(fd);
}
}  // namespace

// The clock is kept by reference and must outlive the store.
KvStore::KvStore(std::string path, Policy policy, StoreImage image, Clock& clock)
    : path_(std::move(path)),
      policy_(policy),
      entries_(std::move(image.entries)),
      lists_(std::move(image.lists)),
      clock_(clock) {}

std::optional<StoreImage> KvStore::ReadFile(const std::string& path) {
  // The store's folder is the user's: a link there is not followed.
  std::optional<std::string> bytes = ReadRegularFile(path, kMaxStoreFileBytes, /*follow_links=*/false);
  if (!bytes) return std::nullopt;
  // An unreadable file and one that does not decode give the caller the same empty answer.
  return DecodeStore(*bytes);
}

size_t KvStore::size() {
  std::lock_guard lk(mu_);
  return entries_.size();
}

// Stores a value and undoes the change if the write fails, so memory does not keep what the caller
// was told had failed. A key lives in one map only: a list under the same key is dropped, and put
// back on failure. A deferred write counts as success. kind only serves the error text.
Result<> KvStore::PutLocked(const std::string& key, std::string value, const char* kind) {
  std::optional<std::string> old_value;
  if (auto it = entries_.find(key); it != entries_.end()) old_value = it->second;
  std::optional<std::vector<std::string>> old_list;
  if (auto it = lists_.find(key); it != lists_.end()) {
    old_list = std::move(it->second);
    lists_.erase(it);
  }
  entries_[key] = std::move(value);
  auto r = ApplyPolicyLocked();
  if (!r) {
    if (old_value) entries_[key] = *old_value; else entries_.erase(key);
    if (old_list) lists_[key] = std::move(*old_list);
    return Fail(TallyerError::Db(std::string("insert ") + kind + " failed. error: " + r.error().Display()));
  }
  return {};
}

Result<> KvStore::SetText(const std::string& key, std::string_view text) {
  std::lock_guard lk(mu_);
  return PutLocked(key, EncodeText(text), "text");
}

Result<> KvStore::SetNumber(const std::string& key, uint64_t v) {
  std::lock_guard lk(mu_);
  return PutLocked(key, EncodeU64(v), "64-bit number");
}

Result<> KvStore::SetByte(const std::string& key, uint8_t v) {
  std::lock_guard lk(mu_);
  return PutLocked(key, EncodeU8(v), "byte");
}

std::optional<std::string> KvStore::GetText(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // Empty for a stored value that does not decode as text, just as for an absent key.
  return DecodeText(it->second);
}

std::optional<uint64_t> KvStore::GetNumber(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return DecodeU64(it->second);
}

std::optional<uint8_t> KvStore::GetByte(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return DecodeU8(it->second);
}

Result<> KvStore::Remove(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  // An absent key is a success and causes no write.
  if (it == entries_.end()) return {};
  std::string old = std::move(it->second);
  entries_.erase(it);
  auto r = ApplyPolicyLocked();
  if (!r) {
    entries_[key] = std::move(old);
    return Fail(TallyerError::Db("remove key failed. error: " + r.error().Display()));
  }
  return {};
}

// Writes even when nothing is dirty or the gap has not passed; a memory-only store just reports
// success.
Result<> KvStore::WriteNow() {
  std::lock_guard lk(mu_);
  if (policy_ == Policy::kNever) return {};
  auto r = WriteLocked();
  if (!r) return Fail(TallyerError::Db("dump db failed. error: " + r.error().Display()));
  return {};
}

// fn runs with mu_ held, so it must not call back into the store.
void KvStore::Visit(
    const std::function<bool(const std::string&, const std::optional<std::string>&)>& fn) {
  std::lock_guard lk(mu_);
  for (const auto& [k, v] : entries_) {
    if (!fn(k, DecodeText(v))) break;
  }
}

// Collects the keys first and removes them after the lock is released, because Remove takes mu_
// itself. Keys without a bar or with a prefix that is no number are kept, and a cutoff of zero or
// less removes nothing. With cutoff 1001, "1000|a" goes and "1001|b" stays.
Result<> KvStore::RemoveOlderThan(int64_t cutoff_secs) {
  std::vector<std::string> old_keys;
  {
    std::lock_guard lk(mu_);
    for (const auto& [k, v] : entries_) {
      size_t bar = k.find('|');
      if (bar == std::string::npos) continue;
      auto secs = ParseU64(std::string_view(k).substr(0, bar));
      if (secs && cutoff_secs > 0 && *secs < static_cast<uint64_t>(cutoff_secs)) old_keys.push_back(k);
    }
  }
  for (const auto& k : old_keys) {
    if (!Remove(k)) return Fail(TallyerError::Db("remove key failed"));
  }
  if (!WriteNow()) return Fail(TallyerError::Db("dump db failed"));
  return {};
}

std::string KvStore::NewRecordKey() { return std::to_string(clock_.NowSecs()) + "|" + NewUuid(); }

Result<> KvStore::AddRecord(std::string_view text) {
  std::string key = NewRecordKey();
  auto r = SetText(key, text);
  if (!r) {
    return Fail(TallyerError::Str("insert string with uuid and timestamp [" + key + "] failed! " +
                                  r.error().Display()));
  }
  return {};
}

Result<> KvStore::AddRecords(const std::vector<std::string>& texts) {
  std::lock_guard lk(mu_);
  std::vector<std::string> keys;
  keys.reserve(texts.size());
  for (const std::string& text : texts) {
    // Remembers each new key so that a failed write can take exactly these entries out again.
    keys.push_back(NewRecordKey());
    entries_[keys.back()] = EncodeText(text);
  }
  if (texts.empty()) return {};
  auto r = ApplyPolicyLocked();
  if (!r) {
    for (const std::string& key : keys) entries_.erase(key);
    return Fail(TallyerError::Db("insert records failed. error: " + r.error().Display()));
  }
  return {};
}

Result<> KvStore::RemoveKeys(const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    // Stops at the first failure; keys removed before it stay removed.
    if (auto r = Remove(k); !r) return r;
  }
  return WriteNow();
}

void KvStore::SetScheduler(Scheduler s) {
  std::lock_guard lk(mu_);
  scheduler_ = std::move(s);
}

void KvStore::ScheduleIfDirty() {
  std::lock_guard lk(mu_);
  if (dirty_) ScheduleLocked();
}

// Keeps at most one deferred write outstanding. If the scheduler refuses, scheduled_ stays false
// and a later change or ScheduleIfDirty asks again. The scheduler is called with mu_ held, so it
// must not run the callback inline, and the callback holds a bare this, so the store must outlive
// it.
void KvStore::ScheduleLocked() {
  if (scheduled_ || !scheduler_) return;
  // The extra millisecond satisfies the strict comparison with the gap: last write at 1000 and now
  // 1050 gives 51, so it runs at 1101.
  int64_t delay = last_write_ms_ + kMinWriteGapMs + 1 - clock_.NowMs();
  if (delay < 0) delay = 0;
  scheduled_ = scheduler_(delay, [this] { DeferredWrite(); });
}

void KvStore::DeferredWrite() {
  std::lock_guard lk(mu_);
  // Cleared first, or ScheduleLocked below would refuse to ask again.
  scheduled_ = false;
  if (!dirty_) return;
  // Another write may have happened since this one was scheduled, which starts the gap anew.
  if (clock_.NowMs() - last_write_ms_ <= kMinWriteGapMs) {
    ScheduleLocked();
    return;
  }
  (void)WriteLocked();  // a failure keeps the change in memory for the next write
}

Result<> KvStore::ApplyPolicyLocked() {
  if (policy_ == Policy::kNever) return {};
  int64_t now = clock_.NowMs();
  // wrote_once_ lets the first write through whatever the clock says.
  if (!wrote_once_ || now - last_write_ms_ > kMinWriteGapMs) {
    // Set before the attempt, so a failed write starts the gap too.
    last_write_ms_ = now;
    return WriteLocked();
  }
  // Too soon after the last write: keep it in memory and write it once the
  // gap has passed, so the change is not left to a later write that may
  // never come.
  dirty_ = true;
  ScheduleLocked();
  return {};
}

Result<> KvStore::WriteLocked() {
  std::string bytes = EncodeStore(entries_, lists_);
  // Next to the store file, so that the rename stays within one folder.
  std::string tmp = path_ + ".temp." + std::to_string(clock_.NowSecs());
  {
    // A fresh file of this process's own: whatever has the name (a link
    // included) goes first, and none is followed.
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(TallyerError::Io(std::strerror(errno)));
    GiveToFolderOwner(fd, std::filesystem::path(tmp).parent_path().string());
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
      // Saved because the clean-up calls may change errno.
      const int e = errno;
      ::close(fd);
      std::remove(tmp.c_str());
      return Fail(TallyerError::Io(std::strerror(e)));
    }
    size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    int err = (n != bytes.size()) ? errno : 0;
    // On disk before it takes the store's place: a rename of a file whose
    // data is not yet written can leave neither snapshot after a power loss.
    if (err == 0 && (std::fflush(f) != 0 || fsync(fileno(f)) != 0)) err = errno;
    if (std::fclose(f) != 0 && err == 0) err = errno;
    if (err != 0 || n != bytes.size()) {
      std::remove(tmp.c_str());
      return Fail(TallyerError::Io(std::strerror(err ? err : EIO)));
    }
  }
  int err = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (std::rename(tmp.c_str(), path_.c_str()) == 0) {
      err = 0;
      break;
    }
    err = errno;
    // Two pauses of 100 ms at most, with mu_ held throughout.
    if (attempt < 2) clock_.SleepMs(100);
  }
  if (err != 0) {
    // Left to us: a temporary file that cannot take the store's place is
    // removed, the store file keeps its last good snapshot.
    std::remove(tmp.c_str());
    return Fail(TallyerError::Io(std::strerror(err)));
  }
  SyncDirectoryOf(path_);
  wrote_once_ = true;
  dirty_ = false;
  // Measures the gap from the end of the write, not from its start.
  if (policy_ == Policy::kPeriodic) last_write_ms_ = clock_.NowMs();
  return {};
}

}  // namespace tallyer
