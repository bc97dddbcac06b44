#ifndef ZEL_UI_CORE_APPLICATION_APPLICATION_H_
#define ZEL_UI_CORE_APPLICATION_APPLICATION_H_

// The UI application object: gives the UI thread (the thread that creates
// it) a task executor, keeps that thread's task runner for other threads to
// post to, and runs the UI loop until it is told to quit.

#include <asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zel_ui {

// Callbacks run, last registered first, when the manager is destroyed.
class AtExitManager {
 public:
  AtExitManager() = default;
  ~AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;
  void RegisterCallback(std::function<void()> callback);

 private:
  std::mutex lock_;
  std::vector<std::function<void()>> callbacks_;
};

// The task runner of one thread's loop; safe to post to from any thread.
class TaskRunner {
 public:
  explicit TaskRunner(asio::io_context* context);
  bool PostTask(std::function<void()> task);
  bool BelongsToCurrentThread() const;
  // The default task runner of the calling thread, or null.
  static std::shared_ptr<TaskRunner> GetCurrentDefault();

 private:
  friend class TaskExecutor;
  friend class RunLoop;
  std::atomic<asio::io_context*> context_;
  std::thread::id thread_;
};

// Owns a loop for the current thread and makes its runner the thread's default.
class TaskExecutor {
 public:
  TaskExecutor();
  ~TaskExecutor();
  TaskExecutor(const TaskExecutor&) = delete;
  TaskExecutor& operator=(const TaskExecutor&) = delete;
  asio::io_context& io_context() { return context_; }
  const std::shared_ptr<TaskRunner>& task_runner() const { return runner_; }

 private:
  asio::io_context context_;
  std::shared_ptr<TaskRunner> runner_;
  std::shared_ptr<TaskRunner> previous_;
};

// Runs the calling thread's loop until Quit / QuitWhenIdle.
class RunLoop {
 public:
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  void Run();
  // Finishes the work that is ready, then returns from Run.
  void QuitWhenIdle();
  void Quit();
  static RunLoop* Current();

 private:
  asio::io_context* context_;
  std::atomic<bool> quit_when_idle_{false};
  std::atomic<bool> quit_{false};
  RunLoop* outer_ = nullptr;
};

class Application {
 public:
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the UI loop: 1 when no application is registered, 0 once it ended.
  static int Exec();
  // Ends the innermost run loop of the calling thread once it is idle.
  static void QuitWhenIdle();

  static Application* GetRegistered();
  // Posting to the stored UI task runner; dropped when there is none.
  static bool PostUITask(std::function<void()> task);
  static bool IsUIThread();
  static std::shared_ptr<TaskRunner> GetUITaskRunner();

  asio::io_context& io_context() { return executor_->io_context(); }
  bool registered() const { return registered_; }

 private:
  std::unique_ptr<AtExitManager> at_exit_;
  std::unique_ptr<TaskExecutor> executor_;
  bool registered_ = false;
};

}  // namespace zel_ui

#endif  // ZEL_UI_CORE_APPLICATION_APPLICATION_H_
