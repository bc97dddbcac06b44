/*
 * Forwards the engine's tasks to the UI thread, refusing an empty task with false before anything
 * is posted.
 */
#include "curavel/ui_thread.h"

#include "base/bind.h"
#include "zel_ui/core/application/application.h"

namespace curavel {

bool UITaskRunner::PostTask(zel::Task task) {
  if (!task) return false;
  return zel_ui::PostUITask(FROM_HERE, base::BindOnce([](zel::Task t) { t(); }, std::move(task)));
}

bool UITaskRunner::IsOnCurrentThread() { return zel_ui::IsUIThread(); }

}  // namespace curavel
