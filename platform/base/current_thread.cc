/*
 * Looks up the calling thread's current TaskLoop and forwards to it.
 */
#include "base/current_thread.h"

#include "base/logging.h"
#include "base/task_loop.h"

namespace base {

bool CurrentThread::IsSet() { return internal::TaskLoop::Current() != nullptr; }

asio::io_context& CurrentThread::io_context() {
  // Current() is null on a thread without a loop, so this check precedes the dereference.
  CHECK(IsSet()) << "this thread has no task loop";
  return internal::TaskLoop::Current()->io_context();
}

MessagePumpType CurrentThread::type() {
  CHECK(IsSet()) << "this thread has no task loop";
  return internal::TaskLoop::Current()->type();
}

}  // namespace base
