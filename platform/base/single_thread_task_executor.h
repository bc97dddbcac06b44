#ifndef BASE_SINGLE_THREAD_TASK_EXECUTOR_H_
#define BASE_SINGLE_THREAD_TASK_EXECUTOR_H_

#include <asio/io_context.hpp>

#include <memory>

#include "base/message_pump_type.h"
#include "base/task_runner.h"

namespace base {

namespace internal {
class TaskLoop;
}

// Gives the calling thread (typically the main or UI thread) a task loop and
// makes its runner the thread's default. Run it with RunLoop. Tasks still
// queued when the executor is destroyed are destroyed unrun.
class SingleThreadTaskExecutor {
 public:
  explicit SingleThreadTaskExecutor(
      MessagePumpType type = MessagePumpType::DEFAULT);
  ~SingleThreadTaskExecutor();
  SingleThreadTaskExecutor(const SingleThreadTaskExecutor&) = delete;
  SingleThreadTaskExecutor& operator=(const SingleThreadTaskExecutor&) = delete;

  const scoped_refptr<SingleThreadTaskRunner>& task_runner() const;
  asio::io_context& io_context();
  MessagePumpType type() const;

 private:
  std::unique_ptr<internal::TaskLoop> loop_;
};

}  // namespace base

#endif  // BASE_SINGLE_THREAD_TASK_EXECUTOR_H_
