#ifndef BASE_THREAD_POOL_H_
#define BASE_THREAD_POOL_H_

#include <memory>
#include <string>
#include <type_traits>

#include "base/callback.h"
#include "base/location.h"
#include "base/task_runner.h"
#include "base/time.h"

namespace base {

enum class TaskPriority { BEST_EFFORT, USER_VISIBLE, USER_BLOCKING };

// What happens to a task when the pool shuts down.
enum class TaskShutdownBehavior {
  // Not started: dropped. Running: left to finish; shutdown does not wait.
  CONTINUE_ON_SHUTDOWN,
  // Not started: dropped. Running: shutdown waits for it. The default.
  SKIP_ON_SHUTDOWN,
  // Shutdown waits until it has run, even if it had not started.
  BLOCK_SHUTDOWN,
};

// The task may block (disk, network, waiting on another process); the pool
// then lets another worker take the other tasks.
struct MayBlock {};

class TaskTraits {
 public:
  constexpr TaskTraits() = default;
  template <typename A, typename... Rest>
    requires(!std::is_same_v<std::remove_cvref_t<A>, TaskTraits>)
  constexpr TaskTraits(A a, Rest... rest) {
    Apply(a);
    (Apply(rest), ...);
  }

  constexpr bool may_block() const { return may_block_; }
  constexpr TaskPriority priority() const { return priority_; }
  constexpr TaskShutdownBehavior shutdown_behavior() const { return shutdown_; }

 private:
  constexpr void Apply(MayBlock) { may_block_ = true; }
  constexpr void Apply(TaskPriority p) { priority_ = p; }
  constexpr void Apply(TaskShutdownBehavior b) { shutdown_ = b; }

  bool may_block_ = false;
  TaskPriority priority_ = TaskPriority::USER_VISIBLE;
  TaskShutdownBehavior shutdown_ = TaskShutdownBehavior::SKIP_ON_SHUTDOWN;
};

// Told when a worker thread starts and when it ends, on that thread.
class WorkerThreadObserver {
 public:
  virtual ~WorkerThreadObserver() = default;
  virtual void OnWorkerThreadMainEntry() = 0;
  virtual void OnWorkerThreadMainExit() = 0;
};

namespace internal {
class PoolCore;
}

// The process's pool of worker threads. Workers are made on demand up to the
// maximum (plus one for each running task that may block) and end after the
// reclaim time without work, or once the pool has shut down.
class ThreadPoolInstance {
 public:
  struct InitParams {
    explicit InitParams(int max_num_foreground_threads)
        : max_num_foreground_threads(max_num_foreground_threads) {}
    int max_num_foreground_threads;
    TimeDelta suggested_reclaim_time = Seconds(30);
  };

  explicit ThreadPoolInstance(std::string name);
  // Shuts down and joins every worker.
  ~ThreadPoolInstance();
  ThreadPoolInstance(const ThreadPoolInstance&) = delete;
  ThreadPoolInstance& operator=(const ThreadPoolInstance&) = delete;

  // The process-wide pool; null until created.
  static ThreadPoolInstance* Get();
  // Replaces the process-wide pool; the old one is destroyed.
  static void Set(std::unique_ptr<ThreadPoolInstance> pool);
  static void Create(const std::string& name);
  static void CreateAndStartWithDefaultParams(const std::string& name);
  // max(3, processors - 1).
  static int DefaultMaxThreads();

  // Tasks posted before Start wait for it.
  void Start(const InitParams& params, WorkerThreadObserver* observer = nullptr);
  void StartWithDefaultParams();

  // Drops every task that has not started (BLOCK_SHUTDOWN ones run first),
  // waits for running SKIP_ON_SHUTDOWN and BLOCK_SHUTDOWN tasks, and lets the
  // workers end. Later posts are refused.
  void Shutdown();
  bool IsShutdownComplete() const;
  // Waits until every worker has ended (after Shutdown).
  void JoinForTesting();

  const std::string& name() const { return name_; }
  int GetMaxConcurrentNonBlockedTasks() const;

  bool PostDelayedTask(const Location& from_here, const TaskTraits& traits,
                       OnceClosure task, TimeDelta delay);

 private:
  friend class ThreadPool;
  const std::string name_;
  std::shared_ptr<internal::PoolCore> core_;
};

// Posting to the process-wide pool, which must exist.
class ThreadPool {
 public:
  static bool PostTask(const Location& from_here, OnceClosure task);
  static bool PostTask(const Location& from_here, const TaskTraits& traits,
                       OnceClosure task);
  static bool PostDelayedTask(const Location& from_here, OnceClosure task,
                              TimeDelta delay);
  static bool PostDelayedTask(const Location& from_here, const TaskTraits& traits,
                              OnceClosure task, TimeDelta delay);

  // The reply runs on the caller's current default runner; a task that was
  // skipped has no reply.
  static bool PostTaskAndReply(const Location& from_here, OnceClosure task,
                               OnceClosure reply);
  static bool PostTaskAndReply(const Location& from_here, const TaskTraits& traits,
                               OnceClosure task, OnceClosure reply);

  template <typename TaskReturn, typename ReplyArg>
  static bool PostTaskAndReplyWithResult(const Location& from_here,
                                         OnceCallback<TaskReturn()> task,
                                         OnceCallback<void(ReplyArg)> reply) {
    return PostTaskAndReplyWithResult(from_here, TaskTraits(), std::move(task),
                                      std::move(reply));
  }
  template <typename TaskReturn, typename ReplyArg>
  static bool PostTaskAndReplyWithResult(const Location& from_here,
                                         const TaskTraits& traits,
                                         OnceCallback<TaskReturn()> task,
                                         OnceCallback<void(ReplyArg)> reply) {
    return CreateTaskRunner(traits)->PostTaskAndReplyWithResult(
        from_here, std::move(task), std::move(reply));
  }

  // Tasks of this runner may run in parallel.
  static scoped_refptr<TaskRunner> CreateTaskRunner(const TaskTraits& traits);
  // Tasks of this runner run one at a time, in posting order; while one
  // runs, the runner is its thread's current sequenced default.
  static scoped_refptr<SequencedTaskRunner> CreateSequencedTaskRunner(
      const TaskTraits& traits);
};

}  // namespace base

#endif  // BASE_THREAD_POOL_H_
