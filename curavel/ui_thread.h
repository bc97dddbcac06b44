// The UI thread's task runner as the shell sees it. The UI application
// object stores it when it is made; until then (and in tools without a UI)
// posting to the UI thread drops the task.
#ifndef CURAVEL_UI_THREAD_H_
#define CURAVEL_UI_THREAD_H_

#include <memory>

#include "base/callback.h"
#include "base/location.h"
#include "base/ref_counted.h"
#include "base/task_runner.h"
#include "src/engine/engine.h"

void SetUIThreadTaskRunner(scoped_refptr<base::SingleThreadTaskRunner> runner);
scoped_refptr<base::SingleThreadTaskRunner> GetUIThreadTaskRunner();

// False when no UI runner is stored or it refused the task.
bool PostToUIThread(const base::Location& from_here, base::OnceClosure task);
// Whether the calling thread's default runner is the stored UI runner.
bool IsOnUIThread();

// The engine's callback runner: replies and events come back to the UI thread.
class UITaskRunner : public zel::TaskRunner {
 public:
  bool PostTask(zel::Task task) override;
  bool IsOnCurrentThread() override;
  ~UITaskRunner() override = default;
};

#endif  // CURAVEL_UI_THREAD_H_
