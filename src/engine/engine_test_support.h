// Test plug-ins and helpers for the engine tests.
#ifndef SRC_ENGINE_ENGINE_TEST_SUPPORT_H_
#define SRC_ENGINE_ENGINE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/engine/engine.h"
#include "src/engine/plugin_object.h"
#include "src/engine/promise.h"
#include "testing/wait.h"

namespace zel::test {

using zc::testing::WaitFor;

// The full name of the calling thread.
std::string CurrentThreadName();

// Collects engine log lines while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool Contains(const std::string& text) const;
  std::vector<std::string> Lines() const;

 private:
  struct State;
  // State is only declared here. A shared_ptr can hold an incomplete type because its deleter is
  // fixed where the object is created, and it lets another holder keep the state alive beyond this
  // object.
  std::shared_ptr<State> state_;
};

// A gate that starts open, so Wait returns at once unless Close came first. Once opened it stays
// open for later waiters until the next Close.
class Latch {
 public:
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping and after each wake-up, so an Open that came earlier
    // is not missed and a spurious wake-up goes back to sleep.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = true;
};

class Recorder {
 public:
  void Add(const std::string& event, bool on_expected_thread = true);
  std::vector<std::string> events() const;
  int Count(const std::string& event) const;
  bool AllOnExpectedThread() const;

  void RecordInit(const std::string& param);
  void RecordUninit(const std::string& param);
  std::vector<std::string> init_threads() const;
  std::vector<std::thread::id> init_thread_ids() const;
  bool UninitsOnInitThreads() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  bool all_on_expected_ = true;
  std::vector<std::string> init_threads_;
  std::vector<std::thread::id> init_ids_;
  // One id per param: two objects made with the same param share an entry.
  std::map<std::string, std::thread::id> init_by_param_;
  bool uninit_on_init_thread_ = true;
};

class TestFactory;

class TestObject : public PluginObject {
 public:
  static constexpr char kRefuseInit[] = "refuse-init";
  static constexpr char kThrowInInit[] = "throw-in-init";

  TestObject(Recorder* recorder, std::string param, TestFactory* factory)
      : recorder_(recorder), param_(std::move(param)), factory_(factory) {}

  bool Init() override;
  void Uninit() override;

 private:
  // This and the three handlers after it have the signature that RegisterAction's member-function
  // overload accepts.
  void EchoTwice(std::string payload, ActionReplyCallback reply);
  void Fire(std::string payload, ActionReplyCallback reply);
  void AskGlobal(std::string payload, ActionReplyCallback reply);
  void WaitThenSubscribe(std::string payload, ActionReplyCallback reply);
  // A default-constructed id matches no running thread, so this is false until thread_ has been
  // assigned.
  bool OnOwnThread() const { return std::this_thread::get_id() == thread_; }

  // Not owned, like factory_ below: both must outlive the object.
  Recorder* recorder_;
  std::string param_;
  TestFactory* factory_;
  std::thread::id thread_;
  CancelToken token_;
  std::shared_ptr<Object> held_;
};

class TestFactory : public PluginObjectFactory {
 public:
  static constexpr char kMakeNothing[] = "make-nothing";
  static constexpr char kThrowInCreate[] = "throw-in-create";

  explicit TestFactory(Recorder* recorder) : recorder_(recorder) {}

  std::shared_ptr<PluginObject> Create(std::string type, std::string param) override;
  bool IsLightObject(std::string type) override { return type == "light"; }

  // creation_ starts open, so waits on it block only between this call and ReleaseCreation.
  void HoldCreation() { creation_.Close(); }
  void ReleaseCreation() { creation_.Open(); }
  void SetSyncTarget(std::shared_ptr<Object> target) { sync_target_ = std::move(target); }
  const std::shared_ptr<Object>& sync_target() const { return sync_target_; }
  // Hands out the latch itself because a test must call Close on it before a wait can block;
  // ReleaseWaiter only opens it.
  Latch& waiter() { return waiter_; }
  void ReleaseWaiter() { waiter_.Open(); }

 private:
  Recorder* recorder_;
  Latch creation_;
  Latch waiter_;
  std::shared_ptr<Object> sync_target_;
};

}  // namespace zel::test

#endif  // SRC_ENGINE_ENGINE_TEST_SUPPORT_H_
