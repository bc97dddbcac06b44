// The engine's callback runner: replies and events come back to the UI
// thread, through the one stored UI runner (zel_ui::SetUITaskRunner,
// zel_ui::PostUITask); until one is stored the tasks are dropped.
#ifndef CURAVEL_UI_THREAD_H_
#define CURAVEL_UI_THREAD_H_

#include "src/engine/engine.h"

namespace curavel {

class UITaskRunner : public zel::TaskRunner {
 public:
  bool PostTask(zel::Task task) override;
  bool IsOnCurrentThread() override;
  ~UITaskRunner() override = default;
};

}  // namespace curavel

#endif  // CURAVEL_UI_THREAD_H_
