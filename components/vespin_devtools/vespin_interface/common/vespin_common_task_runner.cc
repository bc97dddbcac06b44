/*
 * Owns one restartable named thread and hands out its task runner, which is null before a start,
 * after a stop and after a failed start. The mutex covers only the swapping of members.
 */
#include "components/vespin_devtools/vespin_interface/common/vespin_common_task_runner.h"

#include <atomic>

#include "base/logging.h"
#include "base/no_destructor.h"

namespace vespin_interface {

namespace {
std::atomic<bool> g_fail_next_start{false};
}  // namespace

VespinCommonTaskRunner& VespinCommonTaskRunner::Get() {
  static base::NoDestructor<VespinCommonTaskRunner> runner;
  return *runner;
}

bool VespinCommonTaskRunner::Start() {
  std::unique_ptr<base::Thread> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(thread_);
    runner_ = nullptr;
  }
  // Joins the old thread without the lock, because its last tasks may call GetTaskRunner().
  old.reset();
  auto thread = std::make_unique<base::Thread>(kThreadName);
  // The exchange uses up the test flag, so one start fails without touching the thread and the
  // next proceeds normally.
  bool started = !g_fail_next_start.exchange(false) &&
                 thread->StartWithOptions(base::Thread::Options(base::MessagePumpType::DEFAULT));
  std::lock_guard<std::mutex> lock(mutex_);
  if (started) runner_ = thread->task_runner();
  thread_ = std::move(thread);
  return started;
}

scoped_refptr<base::SingleThreadTaskRunner> VespinCommonTaskRunner::GetTaskRunner() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runner_;
}

void VespinCommonTaskRunner::Stop() {
  std::unique_ptr<base::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    runner_ = nullptr;
    thread = std::move(thread_);
  }
  thread.reset();
}

void VespinCommonTaskRunner::FailNextStartForTesting() { g_fail_next_start.store(true); }

}  // namespace vespin_interface
