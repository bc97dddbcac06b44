// The collector: turns launches, events and terminations into records, one
// message at a time in the order the host reported them, and stores them.
// The messages waiting together make one batch, whose records reach the disk
// with one write at its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tallykit/runtime/runtime.h"
#include "tallykit/util/json.h"

namespace tallyer {

class Context;

struct CollectorMessage {
  enum class Kind { kOriginV3, kOriginLaunch, kOriginTerminate, kEvent };
  Kind kind = Kind::kOriginV3;
  std::string name;
  std::optional<std::string> params;
  int64_t time_ms = 0;
  bool background = false;
  int64_t category = 0;  // kEvent: 0 event, 1 custom, 2 launch, 3 terminate
  Json record;
};

inline constexpr const char* kRemovedParamsKey = "_tallyersdk_removed_params_for_large_size";

// Removes the costliest members of an object until its size fits the limit.
void TrimParams(Json& value, int64_t size, int64_t limit);

class Collector {
 public:
  explicit Collector(Context& ctx);

  void SendMessage(CollectorMessage m);
  // The collector task; ends when the queue is closed.
  void Run();
  void Close();

  std::string session_id();

 private:
  void Handle(CollectorMessage m);
  void AcceptEvent(const CollectorMessage& m);
  void StartSession(const CollectorMessage& m);
  void EndSession(const CollectorMessage& m);
  void StoreRecord(int64_t category, const Json& record);
  // Writes the batch's event and custom records, one write per store.
  void StoreBatch();
  void SendStore(int64_t category, Json record);
  Json CommonMembers(uint64_t event_id, int64_t time_ms, uint64_t index);
  uint64_t NextEventId();

  Context& ctx_;
  std::shared_mutex sender_mu_;
  std::shared_ptr<Channel<CollectorMessage>> queue_;
  std::mutex cache_mu_;
  std::vector<CollectorMessage> cache_;
  bool closed_ = false;
  // The records of the batch being handled (collector task only).
  std::vector<std::string> batch_events_;
  std::vector<std::string> batch_custom_;

  std::shared_mutex session_mu_;
  std::string session_id_;
  int64_t session_start_ms_ = 0;
  bool session_init_ = false;

  std::once_flag event_id_once_;
  std::atomic<uint64_t> event_id_{0};
  std::atomic<uint64_t> session_index_{0};
  std::atomic<bool> foreground_seen_{false};
  std::atomic<bool> terminated_once_{false};
};

}  // namespace tallyer
