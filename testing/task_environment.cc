/*
 * Keeps posted closures in a heap and pairs it with a tick clock and a wall clock that advance by
 * equal amounts. The run methods loop over TakeDue, which pops one closure under the mutex, and
 * Run, which executes it with the mutex released so that the closure can post again.
 * TaskEnvironment makes such a runner the current default and, for mock time, routes the process
 * clocks to it through one global pointer.
 */
#include "testing/task_environment.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/logging.h"

namespace base::test {

namespace {

// The standard heap puts its greatest element in front; ordering by "later" therefore brings the
// earliest task there, with the lower sequence number first on a tie.
bool Later(TimeTicks a_due, uint64_t a_seq, TimeTicks b_due, uint64_t b_seq) {
  if (a_due != b_due) return a_due > b_due;
  return a_seq > b_seq;
}

std::atomic<ManualTaskRunner*> g_mock_clock{nullptr};
Time MockNow() { return g_mock_clock.load()->Now(); }
TimeTicks MockNowTicks() { return g_mock_clock.load()->NowTicks(); }

}  // namespace

// A fixed, recognisable start: 2024-01-02 03:04:05 UTC, ticks one day in.
ManualTaskRunner::ManualTaskRunner()
    : now_ticks_(TimeTicks() + Days(1)),
      now_(Time::FromMillisecondsSinceUnixEpoch(1704164645000)),
      owner_(std::this_thread::get_id()) {}

ManualTaskRunner::~ManualTaskRunner() = default;

bool ManualTaskRunner::PostDelayedTask(const Location&, OnceClosure task,
                                       TimeDelta delay) {
  if (!task) return false;
  std::lock_guard lock(mu_);
  if (!accepting_) return false;
  // A negative delay counts as zero, so no task is due before the moment it was posted.
  TimeTicks due = now_ticks_ + std::max(delay, TimeDelta());
  heap_.push_back(Pending{due, next_seq_++, std::move(task)});
  std::push_heap(heap_.begin(), heap_.end(), [](const Pending& a, const Pending& b) {
    return Later(a.due, a.seq, b.due, b.seq);
  });
  return true;
}

bool ManualTaskRunner::RunsTasksInCurrentSequence() const {
  return std::this_thread::get_id() == owner_;
}

TimeTicks ManualTaskRunner::NowTicks() const {
  std::lock_guard lock(mu_);
  return now_ticks_;
}

Time ManualTaskRunner::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::optional<OnceClosure> ManualTaskRunner::TakeDue(TimeTicks limit) {
  std::lock_guard lock(mu_);
  if (heap_.empty() || heap_.front().due > limit) return std::nullopt;
  std::pop_heap(heap_.begin(), heap_.end(), [](const Pending& a, const Pending& b) {
    return Later(a.due, a.seq, b.due, b.seq);
  });
  Pending p = std::move(heap_.back());
  heap_.pop_back();
  // A task can already be overdue after AdvanceClock; the clocks then stay where they are, since
  // they must not run backwards.
  if (p.due > now_ticks_) {
    now_ += p.due - now_ticks_;
    now_ticks_ = p.due;
  }
  return std::move(p.task);
}

void ManualTaskRunner::Run(OnceClosure task) {
  CHECK(RunsTasksInCurrentSequence()) << "run the manual runner on its own thread";
  std::move(task).Run();
}

// A task that keeps posting itself without delay keeps this loop going for good.
void ManualTaskRunner::RunUntilIdle() {
  while (auto task = TakeDue(NowTicks())) Run(std::move(*task));
}

void ManualTaskRunner::FastForwardBy(TimeDelta delta) {
  // The end is fixed before anything runs. With tasks due in 10 and 30 ms and a delta of 20 ms,
  // the clock stops at 10 for the first task, then moves to 20 and leaves the second pending.
  TimeTicks end = NowTicks() + delta;
  while (auto task = TakeDue(end)) Run(std::move(*task));
  std::lock_guard lock(mu_);
  // A task may itself have moved the clock beyond end, in which case it is not set back.
  if (end > now_ticks_) {
    now_ += end - now_ticks_;
    now_ticks_ = end;
  }
}

void ManualTaskRunner::FastForwardUntilNoTasksRemain() {
  while (auto task = TakeDue(TimeTicks::Max())) Run(std::move(*task));
}

void ManualTaskRunner::AdvanceClock(TimeDelta delta) {
  std::lock_guard lock(mu_);
  now_ticks_ += delta;
  now_ += delta;
}

bool ManualTaskRunner::RunNextTask() {
  auto task = TakeDue(NowTicks());
  if (!task) return false;
  Run(std::move(*task));
  return true;
}

bool ManualTaskRunner::HasPendingTask() const {
  std::lock_guard lock(mu_);
  return !heap_.empty();
}

size_t ManualTaskRunner::GetPendingTaskCount() const {
  std::lock_guard lock(mu_);
  return heap_.size();
}

TimeDelta ManualTaskRunner::NextPendingTaskDelay() const {
  std::lock_guard lock(mu_);
  if (heap_.empty()) return TimeDelta::Max();
  return std::max(heap_.front().due - now_ticks_, TimeDelta());
}

void ManualTaskRunner::ClearPendingTasks() {
  // The closures are destroyed after the lock is released, because destroying what they hold may
  // call back into the runner and mu_ is not recursive.
  std::vector<Pending> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(heap_);
  }
}

void ManualTaskRunner::StopAcceptingTasks() {
  {
    std::lock_guard lock(mu_);
    // Refusal starts before the clearing, so no post can slip in between the two and survive.
    accepting_ = false;
  }
  ClearPendingTasks();
}

TaskEnvironment::TaskEnvironment(TimeSource time_source)
    : runner_(std::make_shared<ManualTaskRunner>()) {
  handle_.emplace(runner_);
  if (time_source == TimeSource::MOCK_TIME) {
    // The exchange succeeds only while the pointer is null, so a second mock environment fails the
    // CHECK.
    ManualTaskRunner* expected = nullptr;
    CHECK(g_mock_clock.compare_exchange_strong(expected, runner_.get()))
        << "one mock-time TaskEnvironment at a time";
    clock_.emplace(&MockNow, &MockNowTicks);
  }
}

TaskEnvironment::~TaskEnvironment() {
  if (clock_) {
    // The override goes first: MockNow dereferences the global pointer and must not be reachable
    // once that is null.
    clock_.reset();
    g_mock_clock.store(nullptr);
  }
  // Pending tasks may refer to the test's objects; drop them while the
  // runner is still the default.
  runner_->ClearPendingTasks();
  handle_.reset();
}

}  // namespace base::test
