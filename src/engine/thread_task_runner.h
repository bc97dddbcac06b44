#ifndef SRC_ENGINE_THREAD_TASK_RUNNER_H_
#define SRC_ENGINE_THREAD_TASK_RUNNER_H_

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "src/engine/engine.h"

namespace base {
class Thread;
}

namespace zel {

// A zel::TaskRunner over one named thread that it owns. Destroying it lets
// the thread run every queued task, then joins it.
class ThreadTaskRunner : public TaskRunner {
 public:
  // `init` runs first on the new thread (per-thread set-up).
  static std::shared_ptr<ThreadTaskRunner> Start(const std::string& name, std::function<void()> init = {});

  bool PostTask(Task task) override;
  bool IsOnCurrentThread() override;
  ~ThreadTaskRunner() override;

  // Runs every queued task (and those they post), then joins the thread.
  // Later posts are refused.
  void Stop();

  const std::string& name() const { return name_; }
  std::thread::id thread_id() const { return thread_id_; }

  // Whether the caller runs on a thread some ThreadTaskRunner started.
  static bool OnAnyRunnerThread();

  // Per-thread set-up for every engine thread; replaceable for the program.
  static void SetThreadInitHook(std::function<void()> hook);

 private:
  explicit ThreadTaskRunner(std::string name);

  std::string name_;
  std::unique_ptr<base::Thread> thread_;
  std::thread::id thread_id_;
};

}  // namespace zel

#endif  // SRC_ENGINE_THREAD_TASK_RUNNER_H_
