/*
 * Runs posted closures on a growing and shrinking set of worker threads that share one locked FIFO
 * queue. The task runners wrap each task in a closure that marks the running runner, then hand it
 * to PoolCore, directly or, for a positive delay, through a service thread that posts it when due.
 * Sequenced runners keep their own queue and have at most one entry in the core at a time. Tasks
 * may be queued before Start, but no worker exists until then. Shutdown refuses new work and waits
 * for the tasks that hold it up; Join then waits for the workers to end.
 */
#include "base/thread_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/platform_thread.h"
#include "base/thread.h"

namespace base {
namespace internal {

namespace {
// Extra workers allowed while tasks that may block are running.
constexpr int kMaxExtraBlockingWorkers = 64;
}  // namespace

// All mutable state is guarded by mu_, and methods ending in Locked expect it held. Workers hold a
// shared_ptr to the core, so it must be owned by one from the start.
class PoolCore : public std::enable_shared_from_this<PoolCore> {
 public:
  explicit PoolCore(std::string name) : name_(std::move(name)) {}

  // Works once, and not after Shutdown; later calls change nothing. It spawns one worker per task
  // already queued, up to the limit: 5 queued tasks with max_ 3 give 3 workers.
  void Start(int max_workers, TimeDelta reclaim, WorkerThreadObserver* observer) {
    std::lock_guard lock(mu_);
    if (started_ || shutdown_) return;
    started_ = true;
    max_ = std::max(1, max_workers);
    reclaim_ = reclaim;
    observer_ = observer;
    for (size_t i = 0; i < queue_.size() && workers_ < max_; ++i) SpawnLocked();
  }

  int max() const {
    std::lock_guard lock(mu_);
    return max_;
  }

  // False for a null task or after shutdown, whatever the task's traits. True before Start means
  // only that the task is queued.
  bool Post(const Location& from, const TaskTraits& traits, OnceClosure task) {
    if (!task) return false;
    std::lock_guard lock(mu_);
    if (shutdown_) return false;
    if (traits.shutdown_behavior() == TaskShutdownBehavior::BLOCK_SHUTDOWN) ++block_pending_;
    queue_.push_back(Entry{from, traits, std::move(task)});
    if (started_) {
      // idle_ still counts a worker that was notified but has not yet retaken the lock, so the
      // whole queue is compared with it. With one idle worker, a first queued task spawns nothing,
      // while a second one arriving before that worker wakes does.
      if (static_cast<int>(queue_.size()) > idle_ && workers_ < CapacityLocked()) SpawnLocked();
      work_cv_.notify_one();
    }
    return true;
  }

  // For a positive delay, true means only that the service thread took the task. When it comes due
  // it goes through Post, which may still refuse it, and the task is then destroyed unrun.
  bool PostDelayed(const Location& from, const TaskTraits& traits, OnceClosure task,
                   TimeDelta delay) {
    if (!delay.is_positive()) return Post(from, traits, std::move(task));
    scoped_refptr<SingleThreadTaskRunner> service;
    {
      std::lock_guard lock(mu_);
      if (shutdown_) return false;
      if (!service_) {
        service_ = std::make_unique<Thread>(name_ + "Service");
        service_->Start();
      }
      service = service_->task_runner();
    }
    // Weak, so a task waiting for its time does not keep the core alive.
    std::weak_ptr<PoolCore> weak = weak_from_this();
    return service->PostDelayedTask(
        from,
        OnceClosure([weak, from, traits, task = std::move(task)]() mutable {
          if (auto core = weak.lock()) core->Post(from, traits, std::move(task));
        }),
        delay);
  }

  // Only the first call does the work and waits; a later one returns at once, even if the first is
  // still waiting. It must not be called from a BLOCK_SHUTDOWN or SKIP_ON_SHUTDOWN task of this
  // pool, which would be waiting for itself.
  void Shutdown() {
    std::deque<Entry> dropped;
    std::unique_ptr<Thread> service;
    {
      std::unique_lock lock(mu_);
      if (shutdown_) return;
      shutdown_ = true;
      service = std::move(service_);
      // Only BLOCK_SHUTDOWN tasks still run, and only when workers exist.
      std::deque<Entry> keep;
      for (auto& e : queue_) {
        bool block = e.traits.shutdown_behavior() == TaskShutdownBehavior::BLOCK_SHUTDOWN;
        if (block && started_) {
          keep.push_back(std::move(e));
        } else {
          // A dropped entry never reaches WorkerMain, so its count is taken back here; otherwise
          // the wait below would not end.
          if (block) --block_pending_;
          dropped.push_back(std::move(e));
        }
      }
      queue_.swap(keep);
      // All workers may have been reclaimed by now, and Post no longer spawns any, so the kept
      // tasks need one started here.
      if (!queue_.empty() && workers_ == 0) SpawnLocked();
      work_cv_.notify_all();
      // Queued and running BLOCK_SHUTDOWN tasks hold this up, but SKIP_ON_SHUTDOWN tasks only if
      // already running. Tasks with other behavior may still be running when it returns; Join is
      // what waits for those.
      done_cv_.wait(lock, [this] { return block_pending_ == 0 && skip_running_ == 0; });
      shutdown_complete_ = true;
    }
    // Destroyed without the lock: a task's destructor may post (refused).
    dropped.clear();
    // Stopped without mu_, because the service thread's due tasks call Post, which takes it.
    // Holding it while joining that thread would deadlock.
    if (service) service->Stop();
  }

  bool IsShutdownComplete() const {
    std::lock_guard lock(mu_);
    return shutdown_complete_;
  }

  // Workers end only on shutdown or after an idle spell of reclaim_, so without a prior Shutdown
  // this can block for a long time, or forever when reclaim_ is a day or more.
  void Join() {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [this] { return workers_ == 0; });
    JoinExitedLocked(lock);
  }

 private:
  struct Entry {
    Location from;
    TaskTraits traits;
    OnceClosure task;
  };

  // The limit rises with each running task that may block. With max_ 4, two such tasks allow 6
  // workers, and 100 of them allow 68.
  int CapacityLocked() const {
    return max_ + std::min(running_may_block_, kMaxExtraBlockingWorkers);
  }

  void SpawnLocked() {
    // Ended (reclaimed) workers have released the lock for good, so joining
    // them here cannot wait on it.
    for (int old : exited_) {
      auto it = threads_.find(old);
      if (it != threads_.end()) {
        it->second.join();
        threads_.erase(it);
      }
    }
    exited_.clear();
    int id = next_id_++;
    ++workers_;
    // The new worker must take mu_ before it can end, so its entry is in threads_ before its id
    // can reach exited_.
    threads_.emplace(id, std::thread([self = shared_from_this(), id] { self->WorkerMain(id); }));
  }

  // Joins the threads of workers that have ended; drops the lock meanwhile.
  void JoinExitedLocked(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> to_join;
    for (int id : exited_) {
      auto it = threads_.find(id);
      if (it != threads_.end()) {
        // Moved out of the map while still locked, so that no other caller can join the same
        // thread once the lock is dropped.
        to_join.push_back(std::move(it->second));
        threads_.erase(it);
      }
    }
    exited_.clear();
    lock.unlock();
    for (auto& t : to_join) t.join();
    lock.lock();
  }

  // One worker's life: wait, take the front entry, run it unlocked, update the counts, repeat. The
  // observer's calls are made on this thread without mu_ held.
  void WorkerMain(int id) {
    PlatformThread::SetName(name_ + "Worker");
    WorkerThreadObserver* observer;
    {
      std::lock_guard lock(mu_);
      observer = observer_;
    }
    if (observer) observer->OnWorkerThreadMainEntry();
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      bool has_work;
      // A reclaim time of a day or more means never reclaim, so the wait has no timeout.
      if (reclaim_ >= Days(1)) {
        work_cv_.wait(lock, [this] { return !queue_.empty() || shutdown_; });
        has_work = !queue_.empty();
      } else {
        // False on a timeout with an empty queue, and also when shutdown woke the worker with
        // nothing queued. During shutdown, workers go on until the kept entries are gone.
        has_work = work_cv_.wait_for(lock, reclaim_.ToChrono(),
                                     [this] { return !queue_.empty() || shutdown_; }) &&
                   !queue_.empty();
      }
      --idle_;
      if (!has_work) break;  // reclaimed, or shut down with nothing left
      Entry e = std::move(queue_.front());
      queue_.pop_front();
      TaskShutdownBehavior behavior = e.traits.shutdown_behavior();
      bool may_block = e.traits.may_block();
      if (behavior == TaskShutdownBehavior::SKIP_ON_SHUTDOWN) ++skip_running_;
      // Counting the task first raises the capacity tested below: with max_ 3 and 3 workers, the
      // first blocking task lifts the limit to 4, so a waiting entry can get a new worker.
      if (may_block) {
        ++running_may_block_;
        // Blocking work must not hold back the rest of the queue.
        if (!queue_.empty() && idle_ == 0 && workers_ < CapacityLocked() && !shutdown_)
          SpawnLocked();
      }
      lock.unlock();
      std::move(e.task).Run();
      // Destroys the closure's state while unlocked, since its destructors may post, and before
      // the counts drop, so Shutdown waits for that as well.
      e.task.Reset();
      lock.lock();
      if (may_block) --running_may_block_;
      if (behavior == TaskShutdownBehavior::SKIP_ON_SHUTDOWN) --skip_running_;
      if (behavior == TaskShutdownBehavior::BLOCK_SHUTDOWN) --block_pending_;
      if (shutdown_) done_cv_.notify_all();
    }
    lock.unlock();
    if (observer) observer->OnWorkerThreadMainExit();
    lock.lock();
    // Done after the observer's exit call, so once Join sees zero workers, each of those calls has
    // returned.
    --workers_;
    exited_.push_back(id);
    done_cv_.notify_all();
  }

  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Entry> queue_;
  bool started_ = false;
  bool shutdown_ = false;
  bool shutdown_complete_ = false;
  // Zero until Start, which sets it to at least 1.
  int max_ = 0;
  TimeDelta reclaim_ = Seconds(30);
  WorkerThreadObserver* observer_ = nullptr;
  int workers_ = 0;
  int idle_ = 0;
  int running_may_block_ = 0;
  // BLOCK_SHUTDOWN tasks from acceptance until they have finished, queued or running.
  int block_pending_ = 0;
  // SKIP_ON_SHUTDOWN tasks that are running now; queued ones are not counted.
  int skip_running_ = 0;
  int next_id_ = 0;
  std::map<int, std::thread> threads_;
  // Ids of ended workers whose threads still need joining, by the next spawn or by Join.
  std::vector<int> exited_;
  std::unique_ptr<Thread> service_;
};

}  // namespace internal

namespace {

std::atomic<ThreadPoolInstance*> g_pool{nullptr};

// Identity of the runner whose task is on this thread. It is only compared, never dereferenced.
thread_local const void* tls_running_runner = nullptr;

// Parallel runner with fixed traits.
class PoolTaskRunner : public TaskRunner,
                       public std::enable_shared_from_this<PoolTaskRunner> {
 public:
  PoolTaskRunner(std::shared_ptr<internal::PoolCore> core, TaskTraits traits)
      : core_(std::move(core)), traits_(traits) {}

  bool PostDelayedTask(const Location& from_here, OnceClosure task,
                       TimeDelta delay) override {
    // The closure holds self, so the runner outlives its pending tasks even if the caller drops it
    // at once. No current default runner is installed here, unlike in PoolSequencedTaskRunner.
    return core_->PostDelayed(
        from_here, traits_,
        OnceClosure([self = shared_from_this(), task = std::move(task)]() mutable {
          const void* previous = tls_running_runner;
          tls_running_runner = self.get();
          std::move(task).Run();
          tls_running_runner = previous;
        }),
        delay);
  }

  bool RunsTasksInCurrentSequence() const override {
    return tls_running_runner == this;
  }

 private:
  std::shared_ptr<internal::PoolCore> core_;
  TaskTraits traits_;
};

// Runs its tasks one at a time on whichever worker is free.
class PoolSequencedTaskRunner
    : public SequencedTaskRunner,
      public std::enable_shared_from_this<PoolSequencedTaskRunner> {
 public:
  PoolSequencedTaskRunner(std::shared_ptr<internal::PoolCore> core, TaskTraits traits)
      : core_(std::move(core)), traits_(traits) {}

  bool PostDelayedTask(const Location& from_here, OnceClosure task,
                       TimeDelta delay) override {
    if (!task) return false;
    if (delay.is_positive()) {
      // The task joins queue_ only when its delay has passed, so it runs behind whatever was
      // posted to this runner in the meantime.
      return core_->PostDelayed(
          from_here, traits_,
          OnceClosure([self = shared_from_this(), from_here, task = std::move(task)]() mutable {
            self->PostTask(from_here, std::move(task));
          }),
          delay);
    }
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(task));
    // scheduled_ stays true from the first queued task until the queue is found empty, which keeps
    // at most one RunOne in the core and so the tasks in order. Post A, B and C in a row: A
    // schedules, B and C only queue, and each RunOne schedules the next.
    if (scheduled_) return true;
    scheduled_ = true;
    lock.unlock();
    if (ScheduleNext(from_here)) return true;
    lock.lock();
    scheduled_ = false;
    queue_.clear();
    return false;
  }

  bool RunsTasksInCurrentSequence() const override {
    return tls_running_runner == this;
  }

 private:
  bool ScheduleNext(const Location& from_here) {
    return core_->Post(from_here, traits_,
                       OnceClosure([self = shared_from_this()] { self->RunOne(); }));
  }

  // Runs exactly one task per pool entry, so a long sequence takes turns with other work in the
  // core's queue. The queue is not empty here, because an entry is scheduled only while a task
  // waits.
  void RunOne() {
    OnceClosure task;
    {
      std::lock_guard lock(mu_);
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    {
      scoped_refptr<SequencedTaskRunner> self = shared_from_this();
      // Makes this runner the default during the task, so a PostTaskAndReply made inside it brings
      // the reply back to this sequence.
      SequencedTaskRunner::CurrentDefaultHandle handle(self);
      const void* previous = tls_running_runner;
      tls_running_runner = this;
      std::move(task).Run();
      tls_running_runner = previous;
    }
    std::unique_lock lock(mu_);
    if (queue_.empty()) {
      scheduled_ = false;
      return;
    }
    lock.unlock();
    if (!ScheduleNext(FROM_HERE)) {
      lock.lock();
      scheduled_ = false;
      // Swapped out and destroyed after the unlock, because a dropped task's destructor may post
      // to this runner and need mu_.
      std::deque<OnceClosure> dropped;
      dropped.swap(queue_);
      lock.unlock();
    }
  }

  std::shared_ptr<internal::PoolCore> core_;
  TaskTraits traits_;
  std::mutex mu_;
  std::deque<OnceClosure> queue_;
  bool scheduled_ = false;
};

ThreadPoolInstance* Pool() {
  ThreadPoolInstance* pool = g_pool.load(std::memory_order_acquire);
  CHECK(pool) << "no thread pool: create one with ThreadPoolInstance";
  return pool;
}

}  // namespace

ThreadPoolInstance::ThreadPoolInstance(std::string name)
    : name_(std::move(name)), core_(std::make_shared<internal::PoolCore>(name_)) {}

// Join follows Shutdown because only shutdown makes idle workers leave promptly. It also waits for
// running tasks that Shutdown did not wait for.
ThreadPoolInstance::~ThreadPoolInstance() {
  core_->Shutdown();
  core_->Join();
}

ThreadPoolInstance* ThreadPoolInstance::Get() {
  return g_pool.load(std::memory_order_acquire);
}

// The new pool is visible before the old one is destroyed, and that destruction shuts down and
// joins here. Tasks of the old pool that post through ThreadPool meanwhile reach the new one. Null
// removes the current pool.
void ThreadPoolInstance::Set(std::unique_ptr<ThreadPoolInstance> pool) {
  std::unique_ptr<ThreadPoolInstance> old(g_pool.exchange(pool.release()));
}

void ThreadPoolInstance::Create(const std::string& name) {
  Set(std::make_unique<ThreadPoolInstance>(name));
}

void ThreadPoolInstance::CreateAndStartWithDefaultParams(const std::string& name) {
  Create(name);
  Get()->StartWithDefaultParams();
}

int ThreadPoolInstance::DefaultMaxThreads() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // One less than the online processors, but at least 3: 8 gives 7, 2 gives 3, and a failed
  // sysconf (-1) also gives 3.
  return std::max(3, static_cast<int>(n) - 1);
}

void ThreadPoolInstance::Start(const InitParams& params, WorkerThreadObserver* observer) {
  core_->Start(params.max_num_foreground_threads, params.suggested_reclaim_time, observer);
}

void ThreadPoolInstance::StartWithDefaultParams() {
  Start(InitParams(DefaultMaxThreads()));
}

void ThreadPoolInstance::Shutdown() { core_->Shutdown(); }
bool ThreadPoolInstance::IsShutdownComplete() const { return core_->IsShutdownComplete(); }
void ThreadPoolInstance::JoinForTesting() { core_->Join(); }
int ThreadPoolInstance::GetMaxConcurrentNonBlockedTasks() const { return core_->max(); }

bool ThreadPoolInstance::PostDelayedTask(const Location& from_here, const TaskTraits& traits,
                                         OnceClosure task, TimeDelta delay) {
  return core_->PostDelayed(from_here, traits, std::move(task), delay);
}

bool ThreadPool::PostTask(const Location& from_here, OnceClosure task) {
  return PostDelayedTask(from_here, TaskTraits(), std::move(task), TimeDelta());
}
bool ThreadPool::PostTask(const Location& from_here, const TaskTraits& traits,
                          OnceClosure task) {
  return PostDelayedTask(from_here, traits, std::move(task), TimeDelta());
}
bool ThreadPool::PostDelayedTask(const Location& from_here, OnceClosure task,
                                 TimeDelta delay) {
  return PostDelayedTask(from_here, TaskTraits(), std::move(task), delay);
}
bool ThreadPool::PostDelayedTask(const Location& from_here, const TaskTraits& traits,
                                 OnceClosure task, TimeDelta delay) {
  return Pool()->PostDelayedTask(from_here, traits, std::move(task), delay);
}

bool ThreadPool::PostTaskAndReply(const Location& from_here, OnceClosure task,
                                  OnceClosure reply) {
  return PostTaskAndReply(from_here, TaskTraits(), std::move(task), std::move(reply));
}
bool ThreadPool::PostTaskAndReply(const Location& from_here, const TaskTraits& traits,
                                  OnceClosure task, OnceClosure reply) {
  // The temporary runner is kept alive by the task it posts. The reply goes to the calling
  // thread's current default runner, which must exist.
  return CreateTaskRunner(traits)->PostTaskAndReply(from_here, std::move(task),
                                                    std::move(reply));
}

scoped_refptr<TaskRunner> ThreadPool::CreateTaskRunner(const TaskTraits& traits) {
  // The runner shares the core, not the instance, so it may outlive the pool; its posts are then
  // refused.
  return std::make_shared<PoolTaskRunner>(Pool()->core_, traits);
}

scoped_refptr<SequencedTaskRunner> ThreadPool::CreateSequencedTaskRunner(
    const TaskTraits& traits) {
  return std::make_shared<PoolSequencedTaskRunner>(Pool()->core_, traits);
}

}  // namespace base
