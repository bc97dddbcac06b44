/*
 * Creates tasks, runs them and brings their reports back to the caller's callback. An asynchronous
 * task passes from DoTaskAsync to the library thread, where it joins running_ and is started; its
 * reports return there through DeliverReport, which queues the callback. running_ and the release
 * continuation belong to that thread and have no lock, while the callback records, the runner and
 * the factory are shared under lock_. Steps carry the task id instead of a pointer, so one that
 * arrives after its task has gone simply finds nothing.
 */
#include "components/vespin_devtools/vespin_interface/private/vespin_task_manager.h"

#include <algorithm>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task_types.h"

namespace vespin_interface {

// Type 1 gives 6 and type 7 gives 12. Type 0 gives 0 silently; any other value gives 0 and a log
// line.
int32_t StageCodeForTaskType(int32_t task_type) {
  if (task_type >= 1 && task_type <= 7) return 5 + task_type;
  if (task_type != 0) LOG(ERROR) << "ParsedTaskType unknow type: " << task_type;
  return 0;
}

VespinTaskManager& VespinTaskManager::Get() {
  static base::NoDestructor<VespinTaskManager> manager;
  return *manager;
}

// The counter is atomic, so callers on different threads get different ids; the first is 1. A
// release does not reset it.
int32_t VespinTaskManager::NextTaskId() { return ++last_task_id_; }

std::unique_ptr<VespinTaskParams> VespinTaskManager::MakeParams(int32_t task_type) {
  return MakeTaskParamsOfType(task_type, NextTaskId());
}

// The parameters are destroyed once the task is made, so a task has to copy what it needs from
// them.
std::unique_ptr<VespinTask> VespinTaskManager::MakeTask(std::unique_ptr<VespinTaskParams> params) {
  TaskFactory factory;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Copied so that the factory runs without lock_ and may itself call the manager. With a
    // factory set, the type range below is not checked.
    factory = factory_;
  }
  if (factory) return factory(*params);
  if (params->task_type() < 1 || params->task_type() > 8) return nullptr;
  return MakeTaskOfType(*params);
}

// The task lives only for this call: it never enters running_ and gets no callbacks, so CancelTask
// cannot reach it. The caller gets the return value of Run.
int32_t VespinTaskManager::DoTask(std::unique_ptr<VespinTaskParams> params) {
  LOG(INFO) << "DoTask task_type: " << params->task_type() << " id: " << params->task_id();
  std::unique_ptr<VespinTask> task = MakeTask(std::move(params));
  if (!task) return kVespinInvalidJson;
  return task->Run();
}

int32_t VespinTaskManager::DoTaskAsync(std::unique_ptr<VespinTaskParams> params,
                                       std::unique_ptr<VespinCallbackHolder> holder) {
  scoped_refptr<base::SingleThreadTaskRunner> task_runner = runner();
  if (!task_runner) return kVespinNoTaskRunner;
  LOG(INFO) << "DoTask " << params->task_id() << " task type: " << params->task_type();
  // Taken now because params is moved into the posted step, while the id is still needed if
  // posting fails.
  const int32_t task_id = params->task_id();
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Recorded before the step is posted, since the task could otherwise run and report before its
    // record exists. It is shared because a queued delivery may still hold it after it leaves the
    // map.
    holders_[task_id] = std::shared_ptr<VespinCallbackHolder>(std::move(holder));
  }
  if (!task_runner->PostTask(base::Location("DoTaskAsync"),
                             base::BindOnce(&VespinTaskManager::DoTaskOnTaskThread,
                                            base::Unretained(this), std::move(params)))) {
    // The task will never run: nothing may report to the caller's record.
    std::lock_guard<std::mutex> lock(lock_);
    holders_.erase(task_id);
    return kVespinNoTaskRunner;
  }
  return kVespinOk;
}

void VespinTaskManager::DoTaskOnTaskThread(std::unique_ptr<VespinTaskParams> params) {
  int32_t task_id = params->task_id();
  std::unique_ptr<VespinTask> task = MakeTask(std::move(params));
  if (!task) {
    // Only types the interface refuses get here; drop the caller's record.
    std::lock_guard<std::mutex> lock(lock_);
    holders_.erase(task_id);
    return;
  }
  VespinTask* raw = task.get();
  // The task is listed and its callbacks are set before Run, because a task may report from inside
  // Run and a progress report on this thread is looked up at once. The raw pointer stays valid
  // through Run, as removal happens in a later step.
  running_.push_back(std::move(task));
  raw->SetDoneCallback(
      base::BindRepeating(&VespinTaskManager::OnTaskDone, base::Unretained(this)));
  if (raw->reports_progress()) {
    raw->SetProgressCallback(
        base::BindRepeating(&VespinTaskManager::OnTaskProgressUpdate, base::Unretained(this)));
  }
  raw->Run();
}

// May be called from any thread. The record is marked and dropped at once, so a report already
// queued is discarded; a callback that has passed its check may still be running. The task itself
// is told to stop in a later step.
void VespinTaskManager::CancelTask(int32_t task_id) {
  scoped_refptr<base::SingleThreadTaskRunner> task_runner = runner();
  if (!task_runner) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = holders_.find(task_id);
    if (it != holders_.end()) {
      it->second->cancelled.store(true);
      holders_.erase(it);
    }
  }
  task_runner->PostTask(base::Location("CancelTask"),
                        base::BindOnce(&VespinTaskManager::CancelOnTaskThread,
                                       base::Unretained(this), task_id));
}

// Cancelling does not remove the task: it stays in running_ until its done report arrives, which
// then finds no record and only erases it.
void VespinTaskManager::CancelOnTaskThread(int32_t task_id) {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [task_id](const auto& t) { return t->task_id() == task_id; });
  if (it == running_.end()) {
    LOG(INFO) << "no find cancel task " << task_id;
    return;
  }
  (*it)->Cancel();
}

// On the library thread the result text is taken immediately, so it matches the moment of the
// report. From another thread it is taken when the posted step runs and may already show later
// progress.
void VespinTaskManager::OnTaskProgressUpdate(VespinTask* task) {
  int32_t task_id = task->task_id();
  scoped_refptr<base::SingleThreadTaskRunner> task_runner = runner();
  if (task_runner && task_runner->BelongsToCurrentThread()) {
    DeliverReport(task_id, false);
  } else if (task_runner) {
    task_runner->PostTask(base::Location("OnTaskProgressUpdate"),
                          base::BindOnce(&VespinTaskManager::DeliverReport,
                                         base::Unretained(this), task_id, false));
  }
}

void VespinTaskManager::OnTaskDone(VespinTask* task) {
  // Posted even on the library thread, so the task's own call has returned
  // before the task goes.
  int32_t task_id = task->task_id();
  if (scoped_refptr<base::SingleThreadTaskRunner> task_runner = runner()) {
    task_runner->PostTask(base::Location("OnTaskDone"),
                          base::BindOnce(&VespinTaskManager::DeliverReport,
                                         base::Unretained(this), task_id, true));
  }
}

// Runs on the library thread for both kinds of report. A done report also removes the record and
// the task; a progress report leaves both in place.
void VespinTaskManager::DeliverReport(int32_t task_id, bool done) {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [task_id](const auto& t) { return t->task_id() == task_id; });
  if (it == running_.end()) {
    LOG(WARNING) << "no find task " << task_id;
  } else {
    std::shared_ptr<VespinCallbackHolder> holder;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto h = holders_.find(task_id);
      if (h != holders_.end()) holder = h->second;
      if (done && h != holders_.end()) holders_.erase(h);
    }
    if (holder) {
      // The text is read while the task still exists. result points into this string, so the
      // closure below holds the string as well. For a task of type 3 the stage code is 8.
      auto json = std::make_shared<std::string>((*it)->GetResultJson());
      VespinTaskResult result{json->c_str(), static_cast<int32_t>(json->size()),
                              StageCodeForTaskType((*it)->task_type()), task_id,
                              holder->user_data};
      // Delivered in a task of its own, in the order the reports were made;
      // the text lives exactly as long as the call.
      if (scoped_refptr<base::SingleThreadTaskRunner> task_runner = runner()) {
        task_runner->PostTask(base::Location("OnTaskDone"),
                              base::OnceClosure([holder, json, result] {
                                // Checked again at the moment of the call, because the caller may
                                // have cancelled after this delivery was queued.
                                if (holder->fn && !holder->cancelled.load()) holder->fn(&result);
                              }));
      }
    }
    if (done) running_.erase(it);
  }
  // A release is waiting and the last task has gone. The runner is cleared first, so DoTaskAsync
  // refuses new work with -1003 before the teardown begins.
  if (release_continuation_ && running_.empty()) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      runner_ = nullptr;
    }
    std::move(release_continuation_).Run();
  }
}

// Runs on the library thread, since it reads running_. With nothing running, done is called before
// this returns. Otherwise it is kept until DeliverReport has erased the last task: with two
// running, the first done report leaves one and the second sets it off.
void VespinTaskManager::Release(base::OnceClosure done) {
  if (running_.empty()) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      runner_ = nullptr;
    }
    std::move(done).Run();
    return;
  }
  release_continuation_ = std::move(done);
  std::vector<int32_t> ids;
  for (const auto& task : running_) ids.push_back(task->task_id());
  // Also drops each caller's record, so tasks ended by a release do not call back. The cancel
  // steps are only queued here and run after this method returns.
  for (int32_t id : ids) CancelTask(id);
}

void VespinTaskManager::SetTaskRunner(scoped_refptr<base::SingleThreadTaskRunner> runner) {
  std::lock_guard<std::mutex> lock(lock_);
  runner_ = std::move(runner);
}

// Returns a reference of its own, so the runner object outlives a release that clears runner_
// while the caller is still using it. Null before init and after release.
scoped_refptr<base::SingleThreadTaskRunner> VespinTaskManager::runner() const {
  std::lock_guard<std::mutex> lock(lock_);
  return runner_;
}

void VespinTaskManager::SetTaskFactoryForTesting(TaskFactory factory) {
  std::lock_guard<std::mutex> lock(lock_);
  factory_ = std::move(factory);
}

size_t VespinTaskManager::RunningTaskCountForTesting() { return running_.size(); }

// Can be lower than the number of running tasks, because a cancel drops the record at once while
// the task is still finishing.
size_t VespinTaskManager::CallbackRecordCountForTesting() {
  std::lock_guard<std::mutex> lock(lock_);
  return holders_.size();
}

}  // namespace vespin_interface
