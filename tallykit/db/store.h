// A key-value store held in memory and written to its file as a whole
// snapshot after changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallykit/db/codec.h"
#include "tallykit/runtime/clock.h"
#include "tallykit/runtime/error.h"

namespace tallyer {

// A store file larger than this is not one of ours (the event store holds a
// few thousand small events): it is set aside as unreadable.
inline constexpr size_t kMaxStoreFileBytes = size_t{64} << 20;

class KvStore {
 public:
  enum class Policy { kPeriodic, kNever };
  // Asks for fn to run after delay_ms; false when nothing can run it yet.
  using Scheduler = std::function<bool(int64_t delay_ms, std::function<void()> fn)>;

  KvStore(std::string path, Policy policy, StoreImage image, Clock& clock);

  // Reads and decodes the file at path: a regular file (no link) of at
  // most kMaxStoreFileBytes.
  static std::optional<StoreImage> ReadFile(const std::string& path);

  Result<> SetText(const std::string& key, std::string_view text);
  Result<> SetNumber(const std::string& key, uint64_t v);
  Result<> SetByte(const std::string& key, uint8_t v);
  std::optional<std::string> GetText(const std::string& key);
  std::optional<uint64_t> GetNumber(const std::string& key);
  std::optional<uint8_t> GetByte(const std::string& key);
  Result<> Remove(const std::string& key);
  Result<> WriteNow();
  // Entries in key byte order until fn answers false; values decoded as text
  // (entries of another type are passed with nothing).
  void Visit(const std::function<bool(const std::string& key, const std::optional<std::string>& text)>& fn);
  Result<> RemoveOlderThan(int64_t cutoff_secs);
  // Stores text under "<secs>|<uuid>".
  Result<> AddRecord(std::string_view text);
  // Stores each text under its own such key as one change: the file is
  // written once for all of them, under the write policy. A failed write
  // adds none.
  Result<> AddRecords(const std::vector<std::string>& texts);
  Result<> RemoveKeys(const std::vector<std::string>& keys);

  void SetScheduler(Scheduler s);
  // Schedules the write of a change that is only in memory.
  void ScheduleIfDirty();

  Policy policy() const { return policy_; }
  const std::string& path() const { return path_; }
  size_t size();

 private:
  std::string NewRecordKey();
  Result<> PutLocked(const std::string& key, std::string value, const char* kind);
  Result<> ApplyPolicyLocked();
  Result<> WriteLocked();
  void ScheduleLocked();
  void DeferredWrite();

  std::mutex mu_;
  std::string path_;
  Policy policy_;
  EntryMap entries_;
  ListMap lists_;
  Clock& clock_;
  int64_t last_write_ms_ = 0;
  bool wrote_once_ = false;
  bool dirty_ = false;
  bool scheduled_ = false;
  Scheduler scheduler_;
};

}  // namespace tallyer
