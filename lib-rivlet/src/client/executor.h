// The client's executor: one thread with a single-threaded task queue on
// which Rivlet's runnables, every request and upload callback and every
// task those start run.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include "async/executor.h"
#include "async/oneshot.h"
#include "rivlet/rivlet.h"

namespace rivlet {

// How the executor thread is made.
struct ThreadBuilder {
  std::optional<std::string> name;
  std::optional<std::size_t> stack_size;
};

// Runnables waiting for the executor thread, in arrival order. One task
// drains them while there are any, so a steady stream of runnables costs no
// task per runnable.
struct RunnableQueue {
  std::mutex mu;
  std::deque<Cronet_RunnablePtr> items;
  bool draining = false;  // a drain task is queued or running
};

// The client context of the Rivlet executor handle.
struct ExecutorContext {
  zc::async::Handle scheduler;
  // Released without a value to end the executor thread.
  std::optional<zc::async::OneshotSender<zc::async::Unit>> shutdown;
  std::shared_ptr<RunnableQueue> runnables = std::make_shared<RunnableQueue>();
};

class RivletExecutor {
 public:
  static std::expected<RivletExecutor, std::error_code> create(ThreadBuilder builder);
  Cronet_ExecutorPtr handle() const { return handle_; }
  static ExecutorContext& context_of(Cronet_ExecutorPtr executor);
  // Destroys the handle and ends the thread; queued tasks are dropped.
  static void release(Cronet_ExecutorPtr executor);

 private:
  explicit RivletExecutor(Cronet_ExecutorPtr h) : handle_(h) {}
  Cronet_ExecutorPtr handle_;
};

}  // namespace rivlet
