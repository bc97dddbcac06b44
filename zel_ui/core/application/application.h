#ifndef ZEL_UI_CORE_APPLICATION_APPLICATION_H_
#define ZEL_UI_CORE_APPLICATION_APPLICATION_H_

// The UI application object: gives the UI thread (the thread that creates
// it) a task executor with a UI loop, keeps that thread's task runner for
// other threads to post to, and runs the loop until it is told to quit.

#include <asio/io_context.hpp>

#include <memory>

#include "base/at_exit.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/single_thread_task_executor.h"
#include "base/task_runner.h"

namespace zel_ui {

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

  // The UI loop, for the window kit's display connection and timers.
  asio::io_context& io_context() { return executor_->io_context(); }
  bool registered() const { return registered_; }

 private:
  std::unique_ptr<base::AtExitManager> at_exit_;
  std::unique_ptr<base::SingleThreadTaskExecutor> executor_;
  bool registered_ = false;
};

// The stored UI task runner, the one for the whole process: posting to it
// (dropped when none is stored) and asking whether the calling thread's
// default runner is it. The registered application stores its thread's
// runner; a thread that plays the UI thread without one (tools, tests) stores
// its own with SetUITaskRunner, and null clears it.
void SetUITaskRunner(scoped_refptr<base::SingleThreadTaskRunner> runner);
bool PostUITask(const base::Location& from_here, base::OnceClosure task);
bool IsUIThread();
scoped_refptr<base::SingleThreadTaskRunner> GetUITaskRunner();

}  // namespace zel_ui

#endif  // ZEL_UI_CORE_APPLICATION_APPLICATION_H_
