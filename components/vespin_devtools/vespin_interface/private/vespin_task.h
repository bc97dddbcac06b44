#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_PRIVATE_VESPIN_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_PRIVATE_VESPIN_TASK_H_

#include <cstdint>
#include <string>

#include "base/callback.h"

namespace vespin_interface {

// Base of every parameter object; the base accepts any text.
class VespinTaskParams {
 public:
  VespinTaskParams(int32_t task_type, int32_t task_id) : task_type_(task_type), task_id_(task_id) {}
  virtual ~VespinTaskParams() = default;
  // 0 accepted; -1005 for text the type rejects.
  virtual int32_t ParsedJsonParams(const std::string& json);

  int32_t task_type() const { return task_type_; }
  int32_t task_id() const { return task_id_; }

 private:
  int32_t task_type_;
  int32_t task_id_;
};

class VespinTask;
using VespinTaskCallback = base::RepeatingCallback<void(VespinTask*)>;

// Base of every task. A task reports by running its progress callback any
// number of times, then its done callback once, from any thread.
class VespinTask {
 public:
  VespinTask(int32_t task_id, int32_t task_type, bool reports_progress)
      : task_id_(task_id), task_type_(task_type), reports_progress_(reports_progress) {}
  virtual ~VespinTask() = default;
  VespinTask(const VespinTask&) = delete;
  VespinTask& operator=(const VespinTask&) = delete;

  virtual int32_t Run() = 0;
  virtual std::string GetResultJson() = 0;
  virtual void Cancel() {}
  virtual bool IsRunning() const { return false; }
  virtual void TakeParams(const VespinTaskParams& params) { (void)params; }
  virtual void SetProgressCallback(VespinTaskCallback callback) {
    progress_callback_ = std::move(callback);
  }
  virtual void SetDoneCallback(VespinTaskCallback callback) { done_callback_ = std::move(callback); }

  int32_t task_id() const { return task_id_; }
  int32_t task_type() const { return task_type_; }
  bool reports_progress() const { return reports_progress_; }

 protected:
  void ReportProgress() {
    if (progress_callback_) progress_callback_.Run(this);
  }
  void ReportDone() {
    if (done_callback_) done_callback_.Run(this);
  }
  bool has_done_callback() const { return static_cast<bool>(done_callback_); }

 private:
  int32_t task_id_;
  int32_t task_type_;
  bool reports_progress_;
  VespinTaskCallback done_callback_;
  VespinTaskCallback progress_callback_;
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_PRIVATE_VESPIN_TASK_H_
