/*
 * Runs a probe against a timer and reports whichever ends first. Both paths lead to the same
 * one-shot callback, and the first to run it leaves it empty, so the other cannot answer again.
 * The probe is borrowed and has to stay alive until the answer.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task_executor.h"

#include "base/bind_post_task.h"
#include "base/logging.h"

namespace devtools {

DevNetDetectTaskExecutor::DevNetDetectTaskExecutor() = default;
DevNetDetectTaskExecutor::~DevNetDetectTaskExecutor() = default;

int32_t DevNetDetectTaskExecutor::DoDetectTaskOnSingleThread(DevNetDetectTask* task,
                                                             int32_t timeout_ms,
                                                             Callback callback) {
  CHECK(task);
  CHECK(callback);
  task_ = task;
  async_callback_ = std::move(callback);
  timer_ = std::make_unique<base::OneShotTimer>();
  timer_->Start(FROM_HERE, base::Milliseconds(timeout_ms),
                base::BindOnce(&DevNetDetectTaskExecutor::OnTimeout, weak_factory_.GetWeakPtr()));
  // The probe's answer is posted, so even one that ends inside Execute is reported only after this
  // method has returned -1.
  task_->Execute(base::BindPostTaskToCurrentDefault(
      base::OnceCallback<void(int32_t)>(base::BindOnce(&DevNetDetectTaskExecutor::OnTaskDone,
                                                       weak_factory_.GetWeakPtr()))));
  return -1;
}

void DevNetDetectTaskExecutor::OnTaskDone(int32_t code) {
  code_ = code;
  if (timer_) timer_->Stop();
  if (async_callback_) std::move(async_callback_).Run(code, task_);
}

void DevNetDetectTaskExecutor::OnTimeout() {
  LOG(ERROR) << "task timeout " << task_->kind();
  code_ = -7;
  // The code goes into the result before the callback runs, so a reader of the record sees the
  // time-out as well.
  if (DevDetectResult* result = task_->GetResult()) result->code = -7;
  if (async_callback_) std::move(async_callback_).Run(-7, task_);
}

}  // namespace devtools
