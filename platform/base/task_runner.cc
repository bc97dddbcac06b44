/*
 * Keeps two thread-local default runners and builds post-and-reply on them. A CurrentDefaultHandle
 * swaps a runner in and puts the old one back when destroyed, so handles on one thread must end in
 * reverse order. PostTaskAndReply reads the sequenced default at the time of the call, which fixes
 * where the reply will run.
 */
#include "base/task_runner.h"

#include "base/logging.h"

namespace base {

namespace {
thread_local scoped_refptr<SequencedTaskRunner> tls_sequenced;
thread_local scoped_refptr<SingleThreadTaskRunner> tls_single;
}  // namespace

namespace internal {
scoped_refptr<SequencedTaskRunner> ReplyRunnerForCurrentThread() {
  CHECK(tls_sequenced) << "a reply needs a current default task runner";
  return tls_sequenced;
}
}  // namespace internal

bool TaskRunner::PostTaskAndReply(const Location& from_here, OnceClosure task,
                                  OnceClosure reply) {
  scoped_refptr<SequencedTaskRunner> origin =
      internal::ReplyRunnerForCurrentThread();
  return PostTask(
      from_here,
      OnceClosure([from_here, origin = std::move(origin), task = std::move(task),
                   reply = std::move(reply)]() mutable {
        std::move(task).Run();
        // Posted only after task has returned. The result is ignored, so a reply that origin
        // refuses is lost silently.
        origin->PostTask(from_here, std::move(reply));
      }));
}

const scoped_refptr<SequencedTaskRunner>& SequencedTaskRunner::GetCurrentDefault() {
  return tls_sequenced;
}
bool SequencedTaskRunner::HasCurrentDefault() { return tls_sequenced != nullptr; }

SequencedTaskRunner::CurrentDefaultHandle::CurrentDefaultHandle(
    scoped_refptr<SequencedTaskRunner> runner)
    : previous_(std::move(tls_sequenced)) {
  tls_sequenced = std::move(runner);
}
SequencedTaskRunner::CurrentDefaultHandle::~CurrentDefaultHandle() {
  tls_sequenced = std::move(previous_);
}

const scoped_refptr<SingleThreadTaskRunner>& SingleThreadTaskRunner::GetCurrentDefault() {
  return tls_single;
}
bool SingleThreadTaskRunner::HasCurrentDefault() { return tls_single != nullptr; }

// The runner is copied into sequenced_ before the body moves it into tls_single. On destruction
// the body restores tls_single first, then sequenced_ restores the other slot.
SingleThreadTaskRunner::CurrentDefaultHandle::CurrentDefaultHandle(
    scoped_refptr<SingleThreadTaskRunner> runner)
    : previous_(std::move(tls_single)), sequenced_(runner) {
  tls_single = std::move(runner);
}
SingleThreadTaskRunner::CurrentDefaultHandle::~CurrentDefaultHandle() {
  tls_single = std::move(previous_);
}

}  // namespace base
