// A scripted stand-in for the Vespin library's C functions: starts hand out
// ids, results are delivered one at a time on a thread of its own, as the
// library does.
#ifndef PLUGINS_NET_DETECTOR_TEST_SCRIPTED_VESPIN_H_
#define PLUGINS_NET_DETECTOR_TEST_SCRIPTED_VESPIN_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/net_detector/src/vespin_net_detecter/vespin_detecter.h"

namespace zel::plugin::net_detector_test {

class ScriptedVespin {
 public:
  struct Start {
    int type;  // the library's task type
    std::string params;
    uint32_t id;
  };

  ScriptedVespin();
  ~ScriptedVespin();

  vespin_detector::VespinFunctions Functions();

  // Script for the next start: its answer and the id it hands out.
  void SetNextStartCode(int32_t code) { Locked([&] { next_code_ = code; }); }
  void SetNextId(uint32_t id) { Locked([&] { next_id_ = id; }); }
  void SetInitCode(int32_t code) { Locked([&] { init_code_ = code; }); }
  // The next start delivers this result on the library thread before it
  // returns (it waits a little, so the result is on its way).
  void SetQuickResult(std::string json) { Locked([&] { quick_result_ = std::move(json); }); }
  // The next start delivers this result itself, on the caller's thread,
  // inside the start call.
  void SetInlineResult(std::string json) { Locked([&] { inline_result_ = std::move(json); }); }
  // Queues a result of a task for the library thread; dropped when the task
  // has no callback (never started or cancelled).
  void Deliver(uint32_t task_id, std::string json);
  // Waits until everything queued so far has been delivered.
  void Flush();

  int init_count() const;
  std::vector<Start> starts() const;
  std::vector<int32_t> cancels() const;
  std::string init_settings() const;
  std::string last_input() const;  // of the synchronous calls
  int last_store_selector() const;

 private:
  int32_t StartTask(int type, const VespinBuffer* params, uint32_t* id, const VespinCallback* callback);
  void Locked(const std::function<void()>& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
  }
  void Loop();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::map<uint32_t, VespinCallback> callbacks_;
  std::vector<Start> starts_;
  std::vector<int32_t> cancels_;
  int init_count_ = 0;
  int32_t init_code_ = 0;
  std::string init_settings_;
  std::string last_input_;
  int last_store_selector_ = -1;
  int32_t next_code_ = 0;
  std::optional<uint32_t> next_id_;
  uint32_t id_counter_ = 100;
  std::optional<std::string> quick_result_;
  std::optional<std::string> inline_result_;
  std::thread thread_;
};

}  // namespace zel::plugin::net_detector_test

#endif  // PLUGINS_NET_DETECTOR_TEST_SCRIPTED_VESPIN_H_
