// Timers. A timer's deadline is fixed when it is created; polls only compare
// the clock with it. The clock is injectable: ManualTimers moves only when a
// test advances it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "async/future.h"

namespace zc::async {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class TimerService {
 public:
  virtual ~TimerService() = default;
  virtual Instant now() const = 0;

  // Entries wake their waker once the clock reaches their deadline.
  std::uint64_t add(Instant deadline, Waker waker);
  void update(std::uint64_t id, Waker waker);
  void remove(std::uint64_t id);

  // The timers of the current runtime, else the process-wide system timers.
  static std::shared_ptr<TimerService> current();
  static std::shared_ptr<TimerService> system();

 protected:
  // Wakes the entries due at `now`; returns the next deadline, if any.
  std::optional<Instant> fire_due(Instant now);
  virtual void earliest_changed() {}
  std::mutex mu_;

 private:
  struct Entry {
    Instant deadline;
    Waker waker;
  };
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Entry> entries_;
  std::set<std::pair<Instant, std::uint64_t>> order_;
};

// Timers on the steady clock, fired by a thread of their own.
class SystemTimers final : public TimerService {
 public:
  SystemTimers();
  ~SystemTimers() override;
  Instant now() const override { return std::chrono::steady_clock::now(); }

 private:
  void earliest_changed() override;
  std::condition_variable cv_;
  bool stop_ = false;
  bool changed_ = false;
  std::thread thread_;
};

// Timers on a clock that moves only through advance().
class ManualTimers final : public TimerService {
 public:
  Instant now() const override;
  void advance(Duration d);

 private:
  mutable std::mutex clock_mu_;
  Instant now_{};
};

// Ready once the clock reaches the deadline given at creation.
class Sleep {
 public:
  using Output = Unit;
  Sleep(std::shared_ptr<TimerService> timers, Instant deadline)
      : timers_(std::move(timers)), deadline_(deadline) {}
  Sleep(Sleep&& o) noexcept
      : timers_(std::move(o.timers_)), deadline_(o.deadline_), id_(std::exchange(o.id_, 0)) {}
  Sleep& operator=(Sleep&&) = delete;
  ~Sleep() {
    if (id_) timers_->remove(id_);
  }
  Poll<Unit> poll(Context& cx);
  Instant deadline() const { return deadline_; }

 private:
  std::shared_ptr<TimerService> timers_;
  Instant deadline_;
  std::uint64_t id_ = 0;
};

Sleep sleep(Duration d, std::shared_ptr<TimerService> timers = nullptr);
Sleep sleep_until(Instant deadline, std::shared_ptr<TimerService> timers = nullptr);

}  // namespace zc::async
