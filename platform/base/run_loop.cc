/*
 * Runs tasks on the current thread one by one until a flag asks it to stop. Run checks the flags
 * before each task; Quit, QuitWhenIdle and their closures set them through QuitState and, from
 * another thread, also post an empty task so that a waiting loop looks again. The flags and the
 * runner are held by shared pointers, so a closure can still use them after its RunLoop is gone.
 */
#include "base/run_loop.h"

#include "base/logging.h"
#include "base/task_loop.h"

namespace base {

RunLoop::RunLoop()
    : loop_(internal::TaskLoop::Current()), state_(std::make_shared<State>()) {
  CHECK(loop_) << "RunLoop on a thread without a task loop";
  runner_ = loop_->task_runner();
}

RunLoop::~RunLoop() { CHECK(!running_); }

void RunLoop::Run() { Run(FROM_HERE); }

void RunLoop::Run(const Location&) {
  CHECK(internal::TaskLoop::Current() == loop_) << "RunLoop run on another thread";
  CHECK(!running_);
  running_ = true;
  // Makes this loop the innermost one for the static QuitCurrent calls; the pop below hands that
  // place back to the outer loop.
  loop_->PushRunLoop(this);
  for (;;) {
    // quit wins even with tasks waiting, while quit_when_idle lets the queue empty first.
    if (state_->quit.load(std::memory_order_acquire)) break;
    if (state_->quit_when_idle.load(std::memory_order_acquire) && loop_->IsIdle())
      break;
    loop_->RunOne();
  }
  loop_->PopRunLoop();
  running_ = false;
}

void RunLoop::RunUntilIdle() {
  // The flag is never cleared, so a later Run on this object also stops once idle.
  state_->quit_when_idle.store(true);
  Run();
}

void RunLoop::QuitState(const std::shared_ptr<State>& state,
                        const scoped_refptr<SingleThreadTaskRunner>& runner,
                        bool when_idle) {
  (when_idle ? state->quit_when_idle : state->quit).store(true, std::memory_order_release);
  // Another thread wakes the loop, which may be waiting for work (refused
  // harmlessly once the loop has ended). On the loop's own thread the flag is
  // seen as soon as the current task returns.
  if (!runner->BelongsToCurrentThread()) runner->PostTask(FROM_HERE, OnceClosure([] {}));
}

void RunLoop::Quit() { QuitState(state_, runner_, false); }
void RunLoop::QuitWhenIdle() { QuitState(state_, runner_, true); }

RepeatingClosure RunLoop::QuitClosure() {
  // Captures copies of the shared pointers instead of this.
  return RepeatingClosure(
      [state = state_, runner = runner_] { QuitState(state, runner, false); });
}

RepeatingClosure RunLoop::QuitWhenIdleClosure() {
  return RepeatingClosure(
      [state = state_, runner = runner_] { QuitState(state, runner, true); });
}

bool RunLoop::AnyQuitCalled() const {
  return state_->quit.load() || state_->quit_when_idle.load();
}

bool RunLoop::IsRunningOnCurrentThread() {
  auto* loop = internal::TaskLoop::Current();
  return loop && loop->InnermostRunLoop();
}

void RunLoop::QuitCurrentWhenIdleDeprecated() {
  auto* loop = internal::TaskLoop::Current();
  CHECK(loop && loop->InnermostRunLoop()) << "no run loop is running";
  loop->InnermostRunLoop()->QuitWhenIdle();
}

void RunLoop::QuitCurrentDeprecated() {
  auto* loop = internal::TaskLoop::Current();
  CHECK(loop && loop->InnermostRunLoop()) << "no run loop is running";
  loop->InnermostRunLoop()->Quit();
}

}  // namespace base
