#include "base/task_loop.h"

#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "base/run_loop.h"

namespace base {
namespace internal {

namespace {

thread_local TaskLoop* tls_current_loop = nullptr;

// Delayed work always follows the real monotonic clock, whatever a test did
// to TimeTicks::Now.
TimeTicks RealNow() { return subtle::TimeTicksNowIgnoringOverride(); }

struct DelayedTask {
  TimeTicks due;
  uint64_t seq;
  Location from;
  OnceClosure task;
};

// Min-heap order: earliest due time first, then posting order.
bool Later(const DelayedTask& a, const DelayedTask& b) {
  if (a.due != b.due) return a.due > b.due;
  return a.seq > b.seq;
}

}  // namespace

// What the task runner shares with the loop; it outlives the loop so that
// posting after the end answers false instead of touching a dead loop.
struct LoopShared : std::enable_shared_from_this<LoopShared> {
  std::mutex mu;
  bool accepting = true;
  TaskLoop* loop = nullptr;
  std::atomic<std::thread::id> thread_id{};
  std::atomic<int64_t> pending{0};
  std::vector<DelayedTask> delayed;
  uint64_t next_seq = 0;
  TimeTicks scheduled_wake = TimeTicks::Max();
  bool reschedule_posted = false;

  // Immediate tasks wait here. At most one drain handler waits in the
  // io_context; a running drain takes tasks in order, a batch at a time, and
  // re-arms a waiting drain as soon as more work remains, so a run loop nested
  // in a task still sees the rest of the queue. A cross-thread wake is needed
  // only when no drain is waiting.
  std::deque<OnceClosure> queue;
  bool drain_waiting = false;

  // mu held.
  void PostImmediateLocked(OnceClosure task) {
    queue.push_back(std::move(task));
    pending.store(static_cast<int64_t>(queue.size()), std::memory_order_relaxed);
    if (!drain_waiting) PostDrainLocked();
  }

  void PostDrainLocked() {
    drain_waiting = true;
    asio::post(loop->io_, [self = shared_from_this()] { self->Drain(); });
  }

  void Drain() {
    constexpr int kBatch = 32;
    {
      std::lock_guard lock(mu);
      drain_waiting = false;
    }
    for (int i = 0; i < kBatch; ++i) {
      OnceClosure task;
      {
        std::lock_guard lock(mu);
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.pop_front();
        pending.store(static_cast<int64_t>(queue.size()), std::memory_order_relaxed);
        if (!queue.empty() && !drain_waiting) PostDrainLocked();
      }
      std::move(task).Run();
      if (loop->QuitRequested()) return;
    }
  }

  bool Post(const Location& from, OnceClosure task, TimeDelta delay) {
    if (!task) return false;
    std::lock_guard lock(mu);
    if (!accepting) return false;
    if (!delay.is_positive()) {
      PostImmediateLocked(std::move(task));
      return true;
    }
    TimeTicks due = RealNow() + delay;
    delayed.push_back(DelayedTask{due, next_seq++, from, std::move(task)});
    std::push_heap(delayed.begin(), delayed.end(), Later);
    if (due < scheduled_wake && !reschedule_posted) {
      reschedule_posted = true;
      TaskLoop* l = loop;
      asio::post(l->io_, [l] { l->ScheduleDelayed(); });
    }
    return true;
  }
};

namespace {

class LoopTaskRunner : public SingleThreadTaskRunner {
 public:
  explicit LoopTaskRunner(std::shared_ptr<LoopShared> shared)
      : shared_(std::move(shared)) {}

  bool PostDelayedTask(const Location& from_here, OnceClosure task,
                       TimeDelta delay) override {
    return shared_->Post(from_here, std::move(task), delay);
  }

  bool RunsTasksInCurrentSequence() const override {
    return shared_->thread_id.load(std::memory_order_acquire) ==
           std::this_thread::get_id();
  }

 private:
  std::shared_ptr<LoopShared> shared_;
};

}  // namespace

TaskLoop::TaskLoop(MessagePumpType type)
    : type_(type),
      work_(asio::make_work_guard(io_)),
      shared_(std::make_shared<LoopShared>()) {
  shared_->loop = this;
  runner_ = std::make_shared<LoopTaskRunner>(shared_);
}

TaskLoop::~TaskLoop() {
  Shutdown(false);
  UnbindFromCurrentThread();
}

void TaskLoop::UnbindFromCurrentThread() {
  if (!bound_) return;
  default_handle_.reset();
  tls_current_loop = previous_current_;
  bound_ = false;
}

void TaskLoop::BindToCurrentThread() {
  CHECK(!bound_);
  shared_->thread_id.store(std::this_thread::get_id(), std::memory_order_release);
  previous_current_ = tls_current_loop;
  tls_current_loop = this;
  default_handle_.emplace(runner_);
  bound_ = true;
}

TaskLoop* TaskLoop::Current() { return tls_current_loop; }

bool TaskLoop::QuitRequested() const {
  RunLoop* run_loop = InnermostRunLoop();
  return run_loop && run_loop->quit_requested();
}

bool TaskLoop::IsIdle() const {
  return shared_->pending.load(std::memory_order_relaxed) == 0;
}

void TaskLoop::RunOne() {
  if (io_.run_one() == 0 && io_.stopped()) io_.restart();
}

void TaskLoop::Wake() {
  asio::post(io_, [] {});
}

void TaskLoop::ScheduleDelayed() {
  std::lock_guard lock(shared_->mu);
  shared_->reschedule_posted = false;
  if (!shared_->accepting) return;
  auto& heap = shared_->delayed;
  TimeTicks now = RealNow();
  while (!heap.empty() && heap.front().due <= now) {
    std::pop_heap(heap.begin(), heap.end(), Later);
    OnceClosure task = std::move(heap.back().task);
    heap.pop_back();
    shared_->PostImmediateLocked(std::move(task));
  }
  if (heap.empty()) {
    shared_->scheduled_wake = TimeTicks::Max();
    if (timer_) timer_->cancel();
    return;
  }
  TimeTicks next = heap.front().due;
  if (next == shared_->scheduled_wake) return;
  shared_->scheduled_wake = next;
  if (!timer_) timer_.emplace(io_);
  timer_->expires_at(std::chrono::steady_clock::time_point(
      std::chrono::microseconds(next.since_origin().InMicroseconds())));
  timer_->async_wait([this](const std::error_code& ec) {
    if (ec) return;
    {
      std::lock_guard lock(shared_->mu);
      shared_->scheduled_wake = TimeTicks::Max();
    }
    ScheduleDelayed();
  });
}

void TaskLoop::Shutdown(bool run_accepted) {
  if (shut_down_) return;
  shut_down_ = true;
  std::vector<DelayedTask> dropped;
  {
    std::lock_guard lock(shared_->mu);
    shared_->accepting = false;
    dropped.swap(shared_->delayed);
  }
  // Destroyed outside the lock: a task's destructor may post (and be refused).
  dropped.clear();
  if (timer_) timer_->cancel();
  work_.reset();
  if (run_accepted) {
    io_.restart();
    io_.poll();
    // Whatever the poll left behind still runs, in order.
    for (;;) {
      OnceClosure task;
      {
        std::lock_guard lock(shared_->mu);
        if (shared_->queue.empty()) break;
        task = std::move(shared_->queue.front());
        shared_->queue.pop_front();
      }
      std::move(task).Run();
    }
  }
  std::deque<OnceClosure> unrun;
  {
    std::lock_guard lock(shared_->mu);
    unrun.swap(shared_->queue);
    shared_->pending.store(0);
  }
  unrun.clear();
  shared_->thread_id.store(std::thread::id(), std::memory_order_release);
}

}  // namespace internal
}  // namespace base
