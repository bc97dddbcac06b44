/*
 * Owns one task loop, binds it to the thread that constructs the executor and forwards the
 * accessors to it.
 */
#include "base/single_thread_task_executor.h"

#include "base/task_loop.h"

namespace base {

SingleThreadTaskExecutor::SingleThreadTaskExecutor(MessagePumpType type)
    : loop_(std::make_unique<internal::TaskLoop>(type)) {
  loop_->BindToCurrentThread();
}

SingleThreadTaskExecutor::~SingleThreadTaskExecutor() {
  // The loop is shut down while loop_ still points to it, and only then freed.
  loop_->Shutdown(false);
  loop_.reset();
}

const scoped_refptr<SingleThreadTaskRunner>& SingleThreadTaskExecutor::task_runner() const {
  return loop_->task_runner();
}

asio::io_context& SingleThreadTaskExecutor::io_context() {
  return loop_->io_context();
}

MessagePumpType SingleThreadTaskExecutor::type() const { return loop_->type(); }

}  // namespace base
