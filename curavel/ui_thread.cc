#include "curavel/ui_thread.h"

#include <mutex>

namespace {
std::mutex g_mutex;
scoped_refptr<base::SingleThreadTaskRunner>& Stored() {
  static scoped_refptr<base::SingleThreadTaskRunner>* runner =
      new scoped_refptr<base::SingleThreadTaskRunner>();
  return *runner;
}
}  // namespace

void SetUIThreadTaskRunner(scoped_refptr<base::SingleThreadTaskRunner> runner) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Stored() = std::move(runner);
}

scoped_refptr<base::SingleThreadTaskRunner> GetUIThreadTaskRunner() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Stored();
}

bool PostToUIThread(const base::Location& from_here, base::OnceClosure task) {
  scoped_refptr<base::SingleThreadTaskRunner> runner = GetUIThreadTaskRunner();
  if (!runner) return false;
  return runner->PostTask(from_here, std::move(task));
}

bool IsOnUIThread() {
  if (!base::SingleThreadTaskRunner::HasCurrentDefault()) return false;
  scoped_refptr<base::SingleThreadTaskRunner> runner = GetUIThreadTaskRunner();
  return runner && base::SingleThreadTaskRunner::GetCurrentDefault() == runner;
}

bool UITaskRunner::PostTask(zel::Task task) {
  if (!task) return false;
  return PostToUIThread(FROM_HERE, base::BindOnce([](zel::Task t) { t(); }, std::move(task)));
}

bool UITaskRunner::IsOnCurrentThread() { return IsOnUIThread(); }
