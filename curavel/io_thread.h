// The "IO Thread": log writes, the settings write, the cache cleanup, the
// reporter's start and loop, and pending-dump uploads. Started once, never
// stopped; it ends with the process.
#ifndef CURAVEL_IO_THREAD_H_
#define CURAVEL_IO_THREAD_H_

#include "base/ref_counted.h"
#include "base/task_runner.h"
#include "base/thread.h"
#include "base/time.h"

namespace curavel {

base::Thread* GetIOThread();
void StartIOThread();
scoped_refptr<base::SingleThreadTaskRunner> GetIOTaskRunner();
bool IsIOThreadRunning();

// Waits until every task posted before the call has run, at most `timeout`.
// False when the wait timed out or the thread does not run. Used at shutdown
// so the last log lines and a pending settings write reach the disk.
bool WaitForIOThreadIdle(base::TimeDelta timeout);

}  // namespace curavel

#endif  // CURAVEL_IO_THREAD_H_
