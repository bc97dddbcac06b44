/*
 * Runs registered callbacks, newest first, when their manager ends or on request. Managers form a
 * stack linked through next_manager_, and registrations go to g_top. g_top_mutex guards g_top and
 * mutex_ guards a manager's callbacks; RegisterTask needs both and takes g_top_mutex first.
 */
#include "base/at_exit.h"

#include <atomic>
#include <utility>

#include "base/logging.h"

namespace base {

namespace {
std::mutex g_top_mutex;
AtExitManager* g_top = nullptr;
}  // namespace

AtExitManager::AtExitManager() : AtExitManager(ShadowingForTesting()) {}

AtExitManager::AtExitManager(ShadowingForTesting) {
  std::lock_guard lock(g_top_mutex);
  next_manager_ = g_top;
  g_top = this;
}

AtExitManager::~AtExitManager() {
  // Runs before unlinking, so that a callback registering another still finds this manager on the
  // stack.
  RunCallbacks();
  std::lock_guard lock(g_top_mutex);
  // Managers end in reverse order of creation.
  g_top = next_manager_;
}

void AtExitManager::RegisterCallback(void (*func)(void*), void* param) {
  RegisterTask(OnceClosure([func, param] { func(param); }));
}

void AtExitManager::RegisterTask(OnceClosure task) {
  std::lock_guard lock(g_top_mutex);
  if (!g_top) {
    LOG(ERROR) << "at-exit callback registered without an AtExitManager";
    return;
  }
  std::lock_guard inner(g_top->mutex_);
  g_top->stack_.push_back(std::move(task));
}

void AtExitManager::ProcessCallbacksNow() {
  AtExitManager* top;
  {
    std::lock_guard lock(g_top_mutex);
    top = g_top;
  }
  if (top) top->RunCallbacks();
}

void AtExitManager::RunCallbacks() {
  // Callbacks may register more; run until none is left, newest first.
  for (;;) {
    OnceClosure task;
    {
      std::lock_guard lock(mutex_);
      if (stack_.empty()) break;
      task = std::move(stack_.back());
      stack_.pop_back();
    }
    // Runs unlocked because a callback may register another: with A then B queued, and B adding C,
    // the order is B, C, A.
    std::move(task).Run();
  }
}

}  // namespace base
