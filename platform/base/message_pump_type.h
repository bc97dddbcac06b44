#ifndef BASE_MESSAGE_PUMP_TYPE_H_
#define BASE_MESSAGE_PUMP_TYPE_H_

namespace base {

// Every loop is an asio io_context, so all kinds can run timers and watch
// descriptors; the kind records what the thread is for.
enum class MessagePumpType {
  DEFAULT,  // tasks and timers
  UI,       // the UI thread: tasks plus the display connection and sockets
  IO,       // tasks plus sockets and other descriptors
};

}  // namespace base

#endif  // BASE_MESSAGE_PUMP_TYPE_H_
