#ifndef BASE_CURRENT_THREAD_H_
#define BASE_CURRENT_THREAD_H_

#include <asio/io_context.hpp>

#include "base/message_pump_type.h"
#include "base/time.h"

namespace base {

// The loop of the calling thread, for code that runs on a thread and wants
// to watch descriptors or run timers there (a base::Thread or a thread with a
// SingleThreadTaskExecutor).
class CurrentThread {
 public:
  static bool IsSet();
  // Only where IsSet().
  static asio::io_context& io_context();
  static MessagePumpType type();
};

}  // namespace base

#endif  // BASE_CURRENT_THREAD_H_
