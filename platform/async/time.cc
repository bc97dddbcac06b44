/*
 * Keeps deadlines with the wakers to call once they pass, and implements the sleep futures that
 * wait on them. A Sleep registers at its first poll before the deadline and refreshes its waker at
 * later ones; fire_due wakes whatever is due. SystemTimers calls fire_due from its own thread,
 * ManualTimers from advance(). Wakers are called with mu_ released.
 */
#include "async/time.h"

#include "async/executor.h"

namespace zc::async {

std::uint64_t TimerService::add(Instant deadline, Waker waker) {
  bool earliest;
  std::uint64_t id;
  {
    std::lock_guard l(mu_);
    id = next_id_++;
    entries_.emplace(id, Entry{deadline, std::move(waker)});
    order_.emplace(deadline, id);
    // Equal deadlines sort by id, so a new entry that ties with the current first one does not
    // count as earliest.
    earliest = order_.begin()->second == id;
  }
  // Called after mu_ is released, because the SystemTimers override locks it again.
  if (earliest) earliest_changed();
  return id;
}

void TimerService::update(std::uint64_t id, Waker waker) {
  std::lock_guard l(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.waker = std::move(waker);
}

void TimerService::remove(std::uint64_t id) {
  // Declared before the lock, so the waker is destroyed after mu_ is released.
  Waker drop;
  std::lock_guard l(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // Erases nothing when the entry has already fired, since fire_due took it out of order_.
  order_.erase({it->second.deadline, id});
  drop = std::move(it->second.waker);
  entries_.erase(it);
}

std::optional<Instant> TimerService::fire_due(Instant now) {
  std::vector<Waker> due;
  std::optional<Instant> next;
  {
    std::lock_guard l(mu_);
    while (!order_.empty() && order_.begin()->first <= now) {
      auto id = order_.begin()->second;
      order_.erase(order_.begin());
      auto it = entries_.find(id);
      // The entry stays so that a later poll still finds the deadline passed.
      due.push_back(it->second.waker);
    }
    if (!order_.empty()) next = order_.begin()->first;
  }
  for (auto& w : due) w.wake();
  return next;
}

std::shared_ptr<TimerService> TimerService::current() {
  if (auto q = internal::current_queue(); q && q->timers()) return q->timers();
  return system();
}

std::shared_ptr<TimerService> TimerService::system() {
  static auto timers = std::make_shared<SystemTimers>();
  return timers;
}

SystemTimers::SystemTimers() {
  thread_ = std::thread([this] {
    std::unique_lock l(mu_);
    while (!stop_) {
      l.unlock();
      auto next = fire_due(now());
      l.lock();
      if (stop_) break;
      // An earlier deadline may have been added while mu_ was released, which makes next stale, so
      // it is computed again before any wait.
      if (changed_) {
        changed_ = false;
        continue;
      }
      if (next)
        cv_.wait_until(l, *next, [&] { return stop_ || changed_; });
      else
        cv_.wait(l, [&] { return stop_ || changed_; });
      changed_ = false;
    }
  });
}

SystemTimers::~SystemTimers() {
  {
    std::lock_guard l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void SystemTimers::earliest_changed() {
  {
    std::lock_guard l(mu_);
    changed_ = true;
  }
  cv_.notify_all();
}

Instant ManualTimers::now() const {
  std::lock_guard l(clock_mu_);
  return now_;
}

void ManualTimers::advance(Duration d) {
  Instant t;
  {
    std::lock_guard l(clock_mu_);
    now_ += d;
    t = now_;
  }
  // Runs outside clock_mu_, so that code run by a waker can call now().
  fire_due(t);
}

Poll<Unit> Sleep::poll(Context& cx) {
  if (timers_->now() >= deadline_) return Unit{};
  // Ids start at 1, so 0 means not registered yet.
  if (id_)
    timers_->update(id_, cx.waker);
  else
    id_ = timers_->add(deadline_, cx.waker);
  // The clock may have passed the deadline while registering.
  if (timers_->now() >= deadline_) return Unit{};
  return std::nullopt;
}

Sleep sleep(Duration d, std::shared_ptr<TimerService> timers) {
  if (!timers) timers = TimerService::current();
  Instant deadline = timers->now() + d;
  return Sleep(std::move(timers), deadline);
}

Sleep sleep_until(Instant deadline, std::shared_ptr<TimerService> timers) {
  if (!timers) timers = TimerService::current();
  return Sleep(std::move(timers), deadline);
}

}  // namespace zc::async
