/*
 * Runs futures as tasks. Waking an idle task puts its cell on a shared queue, and a driving thread
 * pops it, polls it once and then either parks it as idle, queues it again or forgets it. An
 * atomic state in each cell decides who may queue or poll it, while one mutex guards the queue,
 * the list of live tasks and the sleeper counts. A runtime must stop its polling threads before
 * shutdown_tasks cancels what is left, because cancelling touches the future without synchronizing
 * with a poll.
 */
#include "async/executor.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "async/time.h"

namespace zc::async {

void fatal_poll_after_done() {
  std::fputs("a task was polled after it completed\n", stderr);
  std::abort();
}

void panic(std::string message) { throw Panic(std::move(message)); }

// Rethrows the exception to sort it by type. The result tells whether there was a text: a null
// char pointer or an unknown type leaves the text empty and gives false.
bool panic_text(const std::exception_ptr& e, std::string* text) {
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    *text = p.message();
    return true;
  } catch (const std::exception& x) {
    *text = x.what();
    return true;
  } catch (const std::string& s) {
    *text = s;
    return true;
  } catch (const char* s) {
    *text = s ? s : "";
    return s != nullptr;
  } catch (...) {
  }
  text->clear();
  return false;
}

namespace coop {
namespace {
thread_local int budget = kBudget;
}
void reset_budget() { budget = kBudget; }
// Each success costs one unit, so after a reset 128 calls pass and the 129th fails. The failing
// call wakes its own task first; without that, returning pending would leave the task asleep with
// work still ready.
bool poll_proceed(Context& cx) {
  if (budget <= 0) {
    cx.waker.wake();
    return false;
  }
  --budget;
  return true;
}
}  // namespace coop

namespace internal {

namespace {
thread_local std::shared_ptr<TaskQueue>* tls_queue = nullptr;
}

std::shared_ptr<TaskQueue> current_queue() { return tls_queue ? *tls_queue : nullptr; }

CurrentQueueScope::CurrentQueueScope(std::shared_ptr<TaskQueue> q) {
  // Saved so that scopes can nest; they must end in reverse order on the thread that opened them.
  prev_ = current_queue();
  if (!tls_queue) tls_queue = new std::shared_ptr<TaskQueue>();
  *tls_queue = std::move(q);
}
CurrentQueueScope::~CurrentQueueScope() {
  *tls_queue = std::move(prev_);
  if (!*tls_queue) {
    delete tls_queue;
    tls_queue = nullptr;
  }
}

// Idle tasks are queued here, while a running one is only marked so that run() queues it
// afterwards, which keeps two threads from polling it at once. A scheduled, notified or done task
// needs nothing, so repeated wakes collapse into one poll. A failed exchange reloads s and the
// loop decides again.
void TaskCell::wake() {
  int s = state_.load();
  for (;;) {
    if (s == kIdle) {
      if (state_.compare_exchange_weak(s, kScheduled)) {
        if (auto q = queue_.lock()) q->schedule(shared_from_this());
        return;
      }
    } else if (s == kRunning) {
      if (state_.compare_exchange_weak(s, kNotified)) return;
    } else {
      return;
    }
  }
}

bool TaskCell::run() {
  int expected = kScheduled;
  // Fails for a queue entry whose task was cancelled in the meantime; its future is already gone.
  if (!state_.compare_exchange_strong(expected, kRunning)) return false;
  auto self = shared_from_this();
  // An abort requested during a poll takes effect here on the next run, since request_abort sets
  // the flag before it wakes the task.
  if (abort_.load()) {
    drop_future(JoinError{JoinError::Kind::kCancelled, {}});
    state_.store(kDone);
    return true;
  }
  coop::reset_budget();
  Context cx{Waker(self)};
  if (poll_future(cx)) {
    state_.store(kDone);
    return true;
  }
  expected = kRunning;
  if (!state_.compare_exchange_strong(expected, kIdle)) {
    // Woken while running: run again after the others.
    state_.store(kScheduled);
    if (auto q = queue_.lock()) q->schedule(std::move(self));
  }
  return false;
}

void TaskCell::cancel() {
  // The exchange lets the future be dropped once: a task that finished or was cancelled before is
  // left alone.
  if (state_.exchange(kDone) == kDone) return;
  drop_future(JoinError{JoinError::Kind::kCancelled, {}});
}


namespace {
// About 100 microseconds of polling before a thread goes to sleep: a
// streaming hand-off between threads comes back well within that.
constexpr auto kSpin = std::chrono::microseconds(100);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

template <class Pred>
bool spin_until(Pred ready) {
  auto until = std::chrono::steady_clock::now() + kSpin;
  for (int i = 0;; ++i) {
    if (ready()) return true;
    // Reads the clock on every 64th round only (i = 63, 127, ...), so the wait can overrun the
    // limit slightly.
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
    cpu_relax();
  }
}
}  // namespace

void TaskQueue::schedule(std::shared_ptr<TaskCell> t) {
  bool wake;
  {
    std::lock_guard l(mu_);
    if (closed_) return;
    queue_.push_back(std::move(t));
    has_work_.store(true, std::memory_order_release);
    // A spinning thread will notice has_work_ by itself, so a sleeper is left alone;
    // pass_on_locked wakes one later if more work remains.
    wake = sleepers_ > 0 && !spinning_;
  }
  if (wake) cv_.notify_one();
}

// Enters and returns with the lock held and the condition true. The lock is released while
// spinning so that producers can get in, hence the second check before sleeping.
void TaskQueue::wait_for_work(std::unique_lock<std::mutex>& l, bool for_main) {
  auto ready = [&] { return closed_ || !queue_.empty() || (for_main && main_woken_); };
  if (ready()) return;
  if (!spinning_) {
    spinning_ = true;
    l.unlock();
    spin_until([&] { return has_work_.load(std::memory_order_acquire); });
    l.lock();
    spinning_ = false;
    if (ready()) return;
  }
  ++sleepers_;
  cv_.wait(l, ready);
  --sleepers_;
}

void TaskQueue::pass_on_locked() {
  // If two tasks arrive during a spin, schedule notifies nobody; the spinner takes the first and
  // this wakes a sleeper for the second.
  if (!queue_.empty() && sleepers_ > 0 && !spinning_) cv_.notify_one();
}

bool TaskQueue::spawn(std::shared_ptr<TaskCell> t) {
  bool wake;
  {
    std::lock_guard l(mu_);
    if (closed_) return false;
    TaskCell* raw = t.get();
    raw->live_next_ = live_head_;
    if (live_head_) live_head_->live_prev_ = raw;
    live_head_ = raw;
    // Keeps an idle task alive even when no waker or queue entry refers to it.
    raw->live_ref_ = t;
    queue_.push_back(std::move(t));
    has_work_.store(true, std::memory_order_release);
    wake = sleepers_ > 0;
  }
  if (wake) cv_.notify_one();
  return true;
}

std::shared_ptr<TaskCell> TaskQueue::unlink_locked(TaskCell* t) {
  // Already unlinked, or taken over by shutdown_tasks.
  if (!t->live_ref_) return nullptr;
  if (t->live_prev_) t->live_prev_->live_next_ = t->live_next_;
  else live_head_ = t->live_next_;
  if (t->live_next_) t->live_next_->live_prev_ = t->live_prev_;
  t->live_prev_ = t->live_next_ = nullptr;
  return std::move(t->live_ref_);
}

void TaskQueue::run_worker() {
  CurrentQueueScope scope(shared_from_this());
  std::shared_ptr<TaskCell> done;  // finished in the previous round
  for (;;) {
    // Declared before the lock, so released after it.
    std::shared_ptr<TaskCell> t, released;
    {
      std::unique_lock l(mu_);
      // Forgotten in the same critical section as the next pop.
      if (done) released = unlink_locked(done.get());
      wait_for_work(l, false);
      // Tasks still queued stay there for shutdown_tasks to cancel.
      if (closed_) return;
      t = std::move(queue_.front());
      queue_.pop_front();
      has_work_.store(!queue_.empty() || main_woken_, std::memory_order_release);
      pass_on_locked();
    }
    // Frees the finished task before the next poll, which may take long.
    released.reset();
    done.reset();
    if (t->run()) done = std::move(t);
  }
}

bool TaskQueue::run_until_main_woken() {
  std::shared_ptr<TaskCell> done;
  for (;;) {
    std::shared_ptr<TaskCell> t, released;
    {
      std::unique_lock l(mu_);
      if (done) released = unlink_locked(done.get());
      wait_for_work(l, true);
      // Checked ahead of the queue, so the main future is polled before further tasks. Several
      // wakes since the last check count as one.
      if (main_woken_) {
        main_woken_ = false;
        has_work_.store(!queue_.empty(), std::memory_order_release);
        return true;
      }
      if (closed_) return false;
      t = std::move(queue_.front());
      queue_.pop_front();
      has_work_.store(!queue_.empty() || main_woken_, std::memory_order_release);
      pass_on_locked();
    }
    released.reset();
    done.reset();
    if (t->run()) done = std::move(t);
  }
}

void TaskQueue::wake_main() {
  bool wake;
  {
    std::lock_guard l(mu_);
    main_woken_ = true;
    has_work_.store(true, std::memory_order_release);
    wake = sleepers_ > 0;
  }
  // Workers and the main thread share the condition variable, and a single notification could go
  // to a worker that ignores main_woken_.
  if (wake) cv_.notify_all();
}

void TaskQueue::close() {
  {
    std::lock_guard l(mu_);
    closed_ = true;
    // Ends a running spin at once, although the queue may be empty.
    has_work_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void TaskQueue::shutdown_tasks() {
  std::deque<std::shared_ptr<TaskCell>> queued;
  std::vector<std::shared_ptr<TaskCell>> live;
  {
    std::lock_guard l(mu_);
    // Set before any future is dropped, so wakes and spawns caused by the drops are refused
    // instead of refilling the queue.
    closed_ = true;
    queued.swap(queue_);
    for (TaskCell* t = live_head_; t;) {
      TaskCell* next = t->live_next_;
      t->live_prev_ = t->live_next_ = nullptr;
      live.push_back(std::move(t->live_ref_));
      t = next;
    }
    live_head_ = nullptr;
  }
  cv_.notify_all();
  // Dropping a future may release other tasks' wakers; nothing is locked here.
  for (auto& t : live) t->cancel();
}

bool TaskQueue::closed() const {
  std::lock_guard l(mu_);
  return closed_;
}

void Parker::wake() {
  // If nobody is parked, the stored notification makes the next park() return without sleeping.
  if (state_.exchange(kNotified) != kParked) return;
  // The parked thread may be between its check and its wait: take the lock.
  { std::lock_guard l(mu_); }
  cv_.notify_one();
}

void Parker::park() {
  if (spin_until([&] { return state_.load(std::memory_order_acquire) == kNotified; })) {
    state_.store(kEmpty);
    return;
  }
  std::unique_lock l(mu_);
  int expected = kEmpty;
  // Fails when a wake arrived after the spin gave up; the wait is then skipped.
  if (state_.compare_exchange_strong(expected, kParked))
    cv_.wait(l, [&] { return state_.load() == kNotified; });
  state_.store(kEmpty);
}

}  // namespace internal

std::optional<Handle> Handle::current() {
  auto q = internal::current_queue();
  if (!q) return std::nullopt;
  return Handle(std::move(q));
}

SingleThreadRuntime::SingleThreadRuntime(std::shared_ptr<TimerService> timers)
    : q_(std::make_shared<internal::TaskQueue>(std::move(timers))) {}

// Handles can keep the queue alive beyond the runtime; once it is closed, their spawns cancel the
// task immediately.
SingleThreadRuntime::~SingleThreadRuntime() { q_->shutdown_tasks(); }

namespace {
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  if (!start->name.empty()) {
    // Linux rejects names over 15 bytes plus the terminator, so a 16-byte name loses its last byte
    // instead of not being set.
    std::string os_name = start->name.substr(0, 15);
    pthread_setname_np(pthread_self(), os_name.c_str());
  }
  start->body();
  return nullptr;
}
}  // namespace

// A stack size of 0 keeps the system default. On success the new thread owns the start record and
// frees it; on failure it is freed here.
std::expected<std::thread::native_handle_type, std::error_code> start_thread(
    const ThreadOptions& options, std::function<void()> body, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size) pthread_attr_setstacksize(&attr, options.stack_size);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{options.name, std::move(body)};
  pthread_t t;
  int rc = pthread_create(&t, &attr, &thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::unexpected(std::error_code(rc, std::system_category()));
  }
  return t;
}

std::string current_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

ThreadPoolRuntime::ThreadPoolRuntime(std::string name, int threads,
                                     std::shared_ptr<TimerService> timers)
    : q_(std::make_shared<internal::TaskQueue>(std::move(timers))) {
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) {
    auto q = q_;
    auto t = start_thread({name, 2 * 1024 * 1024}, [q] { q->run_worker(); }, false);
    // A thread that fails to start is skipped, and the pool runs with fewer workers.
    if (t) threads_.push_back(*t);
  }
  if (threads_.empty()) panic("no worker thread could be started");
}

// The order matters: close makes the workers return, joining waits out polls in progress, and only
// then can the remaining tasks be cancelled.
ThreadPoolRuntime::~ThreadPoolRuntime() {
  q_->close();
  for (auto t : threads_) pthread_join(t, nullptr);
  q_->shutdown_tasks();
}

}  // namespace zc::async

#include <random>

namespace zc::async {
namespace {
std::minstd_rand& rng() {
  thread_local std::minstd_rand r(std::random_device{}());
  return r;
}
}  // namespace
bool random_bit() { return (rng()() >> 7) & 1; }
// Affects the calling thread's generator only. Seed 0 gives the same sequence as seed 1, because
// this generator cannot hold state 0.
void seed_random(std::uint64_t seed) { rng().seed(static_cast<std::minstd_rand::result_type>(seed)); }
}  // namespace zc::async
