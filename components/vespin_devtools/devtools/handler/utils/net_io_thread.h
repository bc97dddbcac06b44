#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_UTILS_NET_IO_THREAD_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_UTILS_NET_IO_THREAD_H_

#include "base/task_runner.h"
#include "base/thread.h"

namespace devtools {

inline constexpr char kNetIoThreadName[] = "dev_net_check IO Thread";

// The runner of "dev_net_check IO Thread" (an IO loop), started on the first
// call; null when it cannot start, and the next call tries again.
scoped_refptr<base::SingleThreadTaskRunner> GetNetIoTaskRunner();
// Drops the runner and stops the thread when it was started.
void StopNetIoThread();

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_UTILS_NET_IO_THREAD_H_
