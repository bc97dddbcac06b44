// Executors: a task queue driven by one thread (SingleThreadRuntime) or by a
// pool of named threads (ThreadPoolRuntime). Tasks are spawned from any
// thread through a Handle and only ever polled by one thread at a time. A
// runtime that goes away drops its tasks without running them again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "async/future.h"
#include "async/panic.h"
#include "async/task.h"

namespace zc::async {

class TimerService;

struct JoinError {
  enum class Kind { kCancelled, kPanicked };
  Kind kind;
  std::string message;  // the panic's text, empty when it had none
  bool is_cancelled() const { return kind == Kind::kCancelled; }
  bool is_panic() const { return kind == Kind::kPanicked; }
};

namespace internal {

class TaskQueue;

class TaskCell : public Wakeable, public std::enable_shared_from_this<TaskCell> {
 public:
  explicit TaskCell(std::weak_ptr<TaskQueue> queue) : queue_(std::move(queue)) {}
  void wake() override;
  // Polls once; true when the task finished (the queue then forgets it).
  bool run();
  // Drops the future unpolled; only when no thread is running the task.
  void cancel();
  void request_abort() {
    abort_.store(true);
    wake();
  }

 protected:
  // True once the future completed (its output is stored).
  virtual bool poll_future(Context& cx) = 0;
  virtual void drop_future(JoinError why) = 0;

 private:
  enum State : int { kIdle, kScheduled, kRunning, kNotified, kDone };
  friend class TaskQueue;
  std::atomic<int> state_{kScheduled};
  std::atomic<bool> abort_{false};
  std::weak_ptr<TaskQueue> queue_;
  // Membership of the queue's list of live tasks, guarded by its mutex; the
  // list holds the task until it finishes or the queue shuts down.
  std::shared_ptr<TaskCell> live_ref_;
  TaskCell* live_prev_ = nullptr;
  TaskCell* live_next_ = nullptr;
};

template <class T>
struct JoinState {
  std::mutex mu;
  std::optional<std::expected<T, JoinError>> result;
  Waker waker;
  void complete(std::expected<T, JoinError> r) {
    Waker w;
    {
      std::lock_guard l(mu);
      if (result) return;
      result.emplace(std::move(r));
      w = std::move(waker);
    }
    w.wake();
  }
};

template <Future F>
class TaskCellImpl final : public TaskCell {
  using T = typename F::Output;

 public:
  TaskCellImpl(std::weak_ptr<TaskQueue> q, F f, std::shared_ptr<JoinState<T>> js)
      : TaskCell(std::move(q)), fut_(std::move(f)), join_(std::move(js)) {}

 private:
  bool poll_future(Context& cx) override {
    std::optional<T> out;
    try {
      out = fut_->poll(cx);
    } catch (...) {
      std::string text;
      panic_text(std::current_exception(), &text);
      fut_.reset();
      if (join_) join_->complete(std::unexpected(JoinError{JoinError::Kind::kPanicked, text}));
      return true;
    }
    if (!out) return false;
    fut_.reset();
    if (join_) join_->complete(std::move(*out));
    return true;
  }
  void drop_future(JoinError why) override {
    fut_.reset();
    if (join_) join_->complete(std::unexpected(std::move(why)));
  }
  std::optional<F> fut_;
  std::shared_ptr<JoinState<T>> join_;
};

class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
 public:
  explicit TaskQueue(std::shared_ptr<TimerService> timers) : timers_(std::move(timers)) {}
  // Registers and queues a new task; false when the queue is closed (the
  // task is then dropped by the caller).
  bool spawn(std::shared_ptr<TaskCell> t);
  void schedule(std::shared_ptr<TaskCell> t);
  // Takes `t` off the live list; the caller releases the returned reference
  // after dropping the lock.
  std::shared_ptr<TaskCell> unlink_locked(TaskCell* t);
  // Runs queued tasks until the queue closes.
  void run_worker();
  // Runs tasks until `main` was woken (returns true) or the queue closed.
  bool run_until_main_woken();
  void wake_main();
  // Closes the queue, then drops every task that has not finished.
  void close();
  void shutdown_tasks();
  bool closed() const;
  // Whether other work waits in the queue right now (no lock; a hint).
  bool has_queued_work() const { return has_work_.load(std::memory_order_acquire); }
  const std::shared_ptr<TimerService>& timers() const { return timers_; }

 private:
  // Waits for work: one thread at a time spins briefly first, since work
  // often arrives within microseconds and a sleep costs a futex round trip
  // on both sides; more spinners would only fight over the lock.
  void wait_for_work(std::unique_lock<std::mutex>& l, bool for_main);
  // Called with the lock held after taking a task: wakes a sleeper for the
  // rest when nobody spins.
  void pass_on_locked();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int sleepers_ = 0;
  bool spinning_ = false;
  std::atomic<bool> has_work_{false};
  std::deque<std::shared_ptr<TaskCell>> queue_;
  TaskCell* live_head_ = nullptr;
  bool closed_ = false;
  bool main_woken_ = false;
  std::shared_ptr<TimerService> timers_;
};

// The queue whose task the current thread runs, if any.
std::shared_ptr<TaskQueue> current_queue();
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(std::shared_ptr<TaskQueue> q);
  ~CurrentQueueScope();

 private:
  std::shared_ptr<TaskQueue> prev_;
};

}  // namespace internal

// Waits for a spawned task. Dropping it detaches the task; `abort` cancels it.
template <class T>
class [[nodiscard]] JoinHandle {
 public:
  using Output = std::expected<T, JoinError>;
  JoinHandle(std::shared_ptr<internal::JoinState<T>> js, std::weak_ptr<internal::TaskCell> cell)
      : join_(std::move(js)), cell_(std::move(cell)) {}
  Poll<Output> poll(Context& cx) {
    std::lock_guard l(join_->mu);
    if (join_->result) return std::move(*join_->result);
    join_->waker = cx.waker;
    return std::nullopt;
  }
  void abort() {
    if (auto c = cell_.lock()) c->request_abort();
  }
  bool is_finished() const {
    std::lock_guard l(join_->mu);
    return join_->result.has_value();
  }

 private:
  std::shared_ptr<internal::JoinState<T>> join_;
  std::weak_ptr<internal::TaskCell> cell_;
};

// Cloneable handle for spawning onto a runtime from any thread.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<internal::TaskQueue> q) : q_(std::move(q)) {}

  template <Future F>
  JoinHandle<typename F::Output> spawn(F f) const {
    using T = typename F::Output;
    auto js = std::make_shared<internal::JoinState<T>>();
    auto cell = std::make_shared<internal::TaskCellImpl<F>>(q_, std::move(f), js);
    std::weak_ptr<internal::TaskCell> weak = cell;
    if (!q_ || !q_->spawn(cell)) {
      cell->cancel();
      return JoinHandle<T>(js, {});
    }
    return JoinHandle<T>(js, weak);
  }
  // The same without a join handle: nobody waits for the output.
  template <Future F>
  void spawn_detached(F f) const {
    auto cell = std::make_shared<internal::TaskCellImpl<F>>(q_, std::move(f), nullptr);
    if (!q_ || !q_->spawn(cell)) cell->cancel();
  }
  bool valid() const { return q_ != nullptr; }
  // Whether tasks wait in the queue right now: a hint for tasks that would
  // otherwise keep the thread to themselves.
  bool has_queued_work() const { return q_ && q_->has_queued_work(); }
  // The handle of the runtime whose task is running on this thread.
  static std::optional<Handle> current();

 private:
  std::shared_ptr<internal::TaskQueue> q_;
};

// Spawns onto the runtime of the calling task; a panic outside any runtime.
template <Future F>
JoinHandle<typename F::Output> spawn(F f) {
  auto h = Handle::current();
  if (!h) panic("spawn called outside of a runtime");
  return h->spawn(std::move(f));
}

// Blocks the calling thread until `f` is ready; no tasks run here.
namespace internal {
class Parker : public Wakeable {
 public:
  void wake() override;
  void park();

 private:
  enum : int { kEmpty, kParked, kNotified };
  std::atomic<int> state_{kEmpty};
  std::mutex mu_;
  std::condition_variable cv_;
};
}  // namespace internal

template <Future F>
typename F::Output block_on(F f) {
  auto parker = std::make_shared<internal::Parker>();
  Context cx{Waker(parker)};
  for (;;) {
    coop::reset_budget();
    if (auto r = f.poll(cx)) return std::move(*r);
    parker->park();
  }
}

// A task queue driven by the thread that calls block_on / run_until.
class SingleThreadRuntime {
 public:
  explicit SingleThreadRuntime(std::shared_ptr<TimerService> timers = nullptr);
  ~SingleThreadRuntime();
  SingleThreadRuntime(const SingleThreadRuntime&) = delete;
  SingleThreadRuntime& operator=(const SingleThreadRuntime&) = delete;

  Handle handle() const { return Handle(q_); }

  // Drives the queue's tasks on this thread until `f` is ready.
  template <Future F>
  typename F::Output block_on(F f) {
    internal::CurrentQueueScope scope(q_);
    auto waker = std::make_shared<MainWaker>(q_);
    Context cx{Waker(waker)};
    for (;;) {
      coop::reset_budget();
      if (auto r = f.poll(cx)) return std::move(*r);
      if (!q_->run_until_main_woken()) panic("runtime closed while blocking on a future");
    }
  }

 private:
  struct MainWaker : Wakeable {
    explicit MainWaker(std::weak_ptr<internal::TaskQueue> q) : q(std::move(q)) {}
    void wake() override {
      if (auto s = q.lock()) s->wake_main();
    }
    std::weak_ptr<internal::TaskQueue> q;
  };
  std::shared_ptr<internal::TaskQueue> q_;
};

struct ThreadOptions {
  std::string name;
  std::size_t stack_size = 2 * 1024 * 1024;
};

// Starts a thread with a name (the OS keeps at most 15 bytes of it) and a
// stack size. Detached threads are never joined.
std::expected<std::thread::native_handle_type, std::error_code> start_thread(
    const ThreadOptions& options, std::function<void()> body, bool detached);
std::string current_thread_name();

// A task queue shared by a pool of worker threads.
class ThreadPoolRuntime {
 public:
  ThreadPoolRuntime(std::string name, int threads, std::shared_ptr<TimerService> timers = nullptr);
  // Stops the workers, then drops the tasks that have not finished.
  ~ThreadPoolRuntime();
  ThreadPoolRuntime(const ThreadPoolRuntime&) = delete;
  ThreadPoolRuntime& operator=(const ThreadPoolRuntime&) = delete;

  Handle handle() const { return Handle(q_); }
  template <Future F>
  typename F::Output block_on(F f) {
    internal::CurrentQueueScope scope(q_);
    return async::block_on(std::move(f));
  }

 private:
  std::shared_ptr<internal::TaskQueue> q_;
  std::vector<std::thread::native_handle_type> threads_;
};

}  // namespace zc::async
