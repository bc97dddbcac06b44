// The four stores of one store directory and their opening rules.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "tallykit/db/store.h"

namespace tallyer {

enum class StoreId { kCache = 0, kEvent = 1, kCustom = 2, kSession = 3 };

inline constexpr std::array<const char*, 4> kStoreFileNames = {"tallyer.cache2", "tallyer.db2",
                                                               "custom.db2", "session.db2"};
inline constexpr const char* kLockFileName = "tallyer.lock";

class Stores {
 public:
  explicit Stores(Clock& clock) : clock_(clock) {}
  ~Stores();
  Stores(const Stores&) = delete;
  Stores& operator=(const Stores&) = delete;

  // Sets the four paths under dir (created when missing) and opens the
  // stores. An empty or non-UTF-8 dir does nothing.
  void SetDbDir(std::string_view dir);
  Result<> Open();
  bool open() const { return open_.load(); }

  // Null until the stores are open.
  KvStore* get(StoreId id) { return open_.load() ? stores_[static_cast<int>(id)].get() : nullptr; }
  KvStore* cache() { return get(StoreId::kCache); }
  KvStore* event() { return get(StoreId::kEvent); }
  KvStore* custom() { return get(StoreId::kCustom); }
  KvStore* session() { return get(StoreId::kSession); }

  std::string path(StoreId id);
  void SetScheduler(KvStore::Scheduler s);
  void WriteAll();
  void ScheduleDirty();

 private:
  std::unique_ptr<KvStore> OpenOne(const std::string& path, bool locked);

  Clock& clock_;
  std::shared_mutex paths_mu_;
  std::array<std::string, 4> paths_;
  std::mutex open_mu_;
  std::atomic<bool> open_{false};
  std::array<std::unique_ptr<KvStore>, 4> stores_;
  int lock_fd_ = -1;
  std::mutex sched_mu_;
  KvStore::Scheduler scheduler_;
};

}  // namespace tallyer
