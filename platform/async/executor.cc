#include "async/executor.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "async/time.h"

namespace zc::async {

void fatal_poll_after_done() {
  std::fputs("a task was polled after it completed\n", stderr);
  std::abort();
}

void panic(std::string message) { throw Panic(std::move(message)); }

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

void TaskCell::finish() {
  state_.store(kDone);
  if (auto q = queue_.lock()) q->forget(this);
}

void TaskCell::run() {
  int expected = kScheduled;
  if (!state_.compare_exchange_strong(expected, kRunning)) return;
  auto self = shared_from_this();
  if (abort_.load()) {
    drop_future(JoinError{JoinError::Kind::kCancelled, {}});
    finish();
    return;
  }
  coop::reset_budget();
  Context cx{Waker(self)};
  if (poll_future(cx)) {
    finish();
    return;
  }
  expected = kRunning;
  if (!state_.compare_exchange_strong(expected, kIdle)) {
    // Woken while running: run again after the others.
    state_.store(kScheduled);
    if (auto q = queue_.lock()) q->schedule(std::move(self));
  }
}

void TaskCell::cancel() {
  if (state_.exchange(kDone) == kDone) return;
  drop_future(JoinError{JoinError::Kind::kCancelled, {}});
}

bool TaskQueue::add(std::shared_ptr<TaskCell> t) {
  std::lock_guard l(mu_);
  if (closed_) return false;
  TaskCell* raw = t.get();
  live_.emplace(raw, std::move(t));
  return true;
}

void TaskQueue::schedule(std::shared_ptr<TaskCell> t) {
  {
    std::lock_guard l(mu_);
    if (closed_) return;
    queue_.push_back(std::move(t));
  }
  cv_.notify_one();
}

void TaskQueue::forget(TaskCell* t) {
  std::shared_ptr<TaskCell> keep;
  std::lock_guard l(mu_);
  auto it = live_.find(t);
  if (it == live_.end()) return;
  keep = std::move(it->second);  // released after the lock, by ~keep order below
  live_.erase(it);
  // `keep` is destroyed after `l` is released (declared first).
}

void TaskQueue::run_worker() {
  CurrentQueueScope scope(shared_from_this());
  for (;;) {
    std::shared_ptr<TaskCell> t;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      t = std::move(queue_.front());
      queue_.pop_front();
    }
    t->run();
  }
}

bool TaskQueue::run_until_main_woken() {
  for (;;) {
    std::shared_ptr<TaskCell> t;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return closed_ || main_woken_ || !queue_.empty(); });
      if (main_woken_) {
        main_woken_ = false;
        return true;
      }
      if (closed_) return false;
      t = std::move(queue_.front());
      queue_.pop_front();
    }
    t->run();
  }
}

void TaskQueue::wake_main() {
  {
    std::lock_guard l(mu_);
    main_woken_ = true;
  }
  cv_.notify_all();
}

void TaskQueue::close() {
  {
    std::lock_guard l(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void TaskQueue::shutdown_tasks() {
  std::deque<std::shared_ptr<TaskCell>> queued;
  std::unordered_map<TaskCell*, std::shared_ptr<TaskCell>> live;
  {
    std::lock_guard l(mu_);
    closed_ = true;
    queued.swap(queue_);
    live.swap(live_);
  }
  cv_.notify_all();
  // Dropping a future may release other tasks' wakers; nothing is locked here.
  for (auto& [raw, t] : live) t->cancel();
}

bool TaskQueue::closed() const {
  std::lock_guard l(mu_);
  return closed_;
}

void Parker::wake() {
  {
    std::lock_guard l(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void Parker::park() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return woken_; });
  woken_ = false;
}

}  // namespace internal

std::optional<Handle> Handle::current() {
  auto q = internal::current_queue();
  if (!q) return std::nullopt;
  return Handle(std::move(q));
}

SingleThreadRuntime::SingleThreadRuntime(std::shared_ptr<TimerService> timers)
    : q_(std::make_shared<internal::TaskQueue>(std::move(timers))) {}

SingleThreadRuntime::~SingleThreadRuntime() { q_->shutdown_tasks(); }

namespace {
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  if (!start->name.empty()) {
    std::string os_name = start->name.substr(0, 15);
    pthread_setname_np(pthread_self(), os_name.c_str());
  }
  start->body();
  return nullptr;
}
}  // namespace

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
    if (t) threads_.push_back(*t);
  }
  if (threads_.empty()) panic("no worker thread could be started");
}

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
void seed_random(std::uint64_t seed) { rng().seed(static_cast<std::minstd_rand::result_type>(seed)); }
}  // namespace zc::async
