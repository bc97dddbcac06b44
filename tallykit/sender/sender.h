// The sender: answers triggers with packs of stored records, throttled by
// frequency levels that rise on server errors and fall after successes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "tallykit/runtime/runtime.h"
#include "tallykit/util/json.h"

namespace tallyer {

class Context;

// The numbers are sent as request_from, so changing one changes the upload format.
enum class Trigger : int { kFrontLaunch = 1, kTimer = 2, kFlush = 4, kRealtime = 8, kBgLaunch = 9 };

// One throttle step: at most max_packs per window of interval_ms, and reset_after successes to
// return to level 0.
struct FreqLevel {
  int64_t interval_ms;
  uint8_t max_packs;
  uint8_t reset_after;
};
// Indexed by level. Level 0 allows ten packs a minute and its reset_after is not used; levels 1 to
// 4 allow one pack per 2, 4, 8 and 16 minutes.
inline constexpr std::array<FreqLevel, 5> kFreqLevels = {
    FreqLevel{60000, 10, 0}, {120000, 1, 5}, {240000, 1, 5}, {480000, 1, 5}, {960000, 1, 5}};

inline constexpr int64_t kMaxEventsPerPack = 1000;
inline constexpr int64_t kMaxCustomPerPack = 100;
inline constexpr int64_t kSessionLookahead = 10;
// 15 days: 15 * 86400 s.
inline constexpr int64_t kRecordMaxAgeSecs = 1296000;

struct TimeSync {
  uint64_t server_time = 0;
  uint64_t local_time = 0;
};

// send_pack results
inline constexpr int kPackNothing = 0;
inline constexpr int kPackFailed = 1;
inline constexpr int kPackDone = 2;
// Accepted like kPackDone, but a limit was reached, so HandleTrigger tries again.
inline constexpr int kPackMore = 3;

class Sender {
 public:
  explicit Sender(Context& ctx) : ctx_(ctx) {}

  void Run();
  // Marks the sender started and opens its trigger channel; false when it
  // already was.
  bool Start();
  void TriggerReport(Trigger t);
  int SendPack(Trigger t);
  void UploadRealtime(const Json& record);
  void RecordTimeSync(const Json& reply);
  void Close();

  int64_t batch_event_interval() const { return batch_event_interval_.load(); }
  int64_t max_pack_size() const { return max_pack_size_.load(); }
  void set_batch_event_interval(int64_t ms) { batch_event_interval_.exchange(ms); }
  void set_max_pack_size(int64_t v) { max_pack_size_.exchange(v); }
  bool started() const { return started_.load(); }
  uint8_t level();
  std::optional<TimeSync> time_sync();

 private:
  void HandleTrigger(Trigger t);
  void Loop(std::shared_ptr<Channel<Trigger>> chan);
  // The Locked methods need freq_mu_ held by the caller.
  uint8_t LevelLocked();
  void SetLevelLocked(uint8_t level);
  Json PackTail(Trigger t);

  Context& ctx_;
  std::atomic<bool> started_{false};
  std::atomic<bool> closed_{false};
  // Guards trig_: triggers share it, while Start and Close take it alone.
  std::shared_mutex trig_mu_;
  std::shared_ptr<Channel<Trigger>> trig_;
  std::atomic<int64_t> batch_event_interval_{60000};
  std::atomic<int64_t> max_pack_size_{1048576};

  // Held for a whole upload, and taken before freq_mu_ and sync_mu_, not after them.
  std::mutex pack_mu_;
  std::mutex freq_mu_;
  // Empty until first read from the cache store. freq_mu_ guards this and the next three fields.
  std::optional<uint8_t> level_;
  int64_t window_start_ = 0;
  uint8_t sent_in_window_ = 0;
  uint8_t successes_ = 0;
  std::mutex sync_mu_;
  std::optional<TimeSync> time_sync_;
};

}  // namespace tallyer
