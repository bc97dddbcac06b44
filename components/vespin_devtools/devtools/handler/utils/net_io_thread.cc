/*
 * Keeps one process-wide IO thread that starts on demand and can be started again after a stop.
 * The mutex guards thread and runner together, so concurrent first callers share one thread.
 */
#include "components/vespin_devtools/devtools/handler/utils/net_io_thread.h"

#include <memory>
#include <mutex>

#include "base/logging.h"
#include "base/no_destructor.h"

namespace devtools {

namespace {

struct NetIoThreadHolder {
  std::mutex mutex;
  std::unique_ptr<base::Thread> thread;
  scoped_refptr<base::SingleThreadTaskRunner> runner;
};

NetIoThreadHolder& Holder() {
  static base::NoDestructor<NetIoThreadHolder> holder;
  return *holder;
}

}  // namespace

scoped_refptr<base::SingleThreadTaskRunner> GetNetIoTaskRunner() {
  NetIoThreadHolder& h = Holder();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.runner) {
    h.thread = std::make_unique<base::Thread>(kNetIoThreadName);
    if (h.thread->StartWithOptions(base::Thread::Options(base::MessagePumpType::IO))) {
      h.runner = h.thread->task_runner();
    } else {
      LOG(ERROR) << "proxy thread start error: StartWithOptions";
    }
  }
  return h.runner;
}

void StopNetIoThread() {
  std::unique_ptr<base::Thread> thread;
  {
    NetIoThreadHolder& h = Holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.runner = nullptr;
    thread = std::move(h.thread);
  }
  // Destroying the thread joins it, so this happens outside the lock: a task still running there
  // may itself call GetNetIoTaskRunner().
  thread.reset();
}

}  // namespace devtools
