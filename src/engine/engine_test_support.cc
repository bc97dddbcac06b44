/*
 * Supplies the recorder, plug-in object, factory and log capture that the engine tests run on. The
 * factory waits at a gate and then, depending on the creation param, fails or makes an object; the
 * object's Init records its thread and registers the actions that tests invoke by name. Those
 * actions reply, fire events, throw or call back into the engine, and Uninit records the end.
 * Plug-in threads, the callback runner and the test thread share a recorder, so its methods take
 * its mutex.
 */
#include "src/engine/engine_test_support.h"

#include <algorithm>
#include <ios>
#include <new>
#include <stdexcept>

namespace zel::test {

// One entry on a wrong thread turns the flag false for good, whatever is added later.
void Recorder::Add(const std::string& event, bool on_expected_thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
  all_on_expected_ = all_on_expected_ && on_expected_thread;
}

// Returns a copy, since other threads may add entries while the caller looks at it.
std::vector<std::string> Recorder::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Matches whole entries, not parts: "uninit a" does not count "uninit again".
int Recorder::Count(const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(events_.begin(), events_.end(), event));
}

bool Recorder::AllOnExpectedThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_on_expected_;
}

// Must run on the thread being recorded, as both name and id are taken from the caller. The two
// vectors grow together, so one index means the same Init in both.
void Recorder::RecordInit(const std::string& param) {
  std::string name = CurrentThreadName();
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back("init " + param);
  init_threads_.push_back(name);
  init_ids_.push_back(std::this_thread::get_id());
  // Keyed by param, so a later object with the same param replaces the entry. Tests that check
  // Uninit threads need distinct params.
  init_by_param_[param] = std::this_thread::get_id();
}

void Recorder::RecordUninit(const std::string& param) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back("uninit " + param);
  auto it = init_by_param_.find(param);
  // An Uninit with no recorded Init counts as a wrong thread too, and the flag is not set back.
  if (it == init_by_param_.end() || it->second != std::this_thread::get_id()) uninit_on_init_thread_ = false;
}

std::vector<std::string> Recorder::init_threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_threads_;
}

std::vector<std::thread::id> Recorder::init_thread_ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_ids_;
}

bool Recorder::UninitsOnInitThreads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uninit_on_init_thread_;
}

// The refusing and throwing params are handled before anything is recorded or registered, so a
// failed Init leaves no "init" entry.
bool TestObject::Init() {
  thread_ = std::this_thread::get_id();
  if (param_ == kRefuseInit) return false;
  if (param_ == kThrowInInit) throw std::runtime_error("broken Init");
  recorder_->RecordInit(param_);
  RegisterAction("echo_twice", &TestObject::EchoTwice);
  // Uses a different handler on purpose: if it replaced the first, echo_twice would give one empty
  // reply instead of two echoes.
  if (!RegisterAction("echo_twice", &TestObject::Fire)) recorder_->Add("second echo_twice refused");
  RegisterAction("fire", &TestObject::Fire);
  RegisterAction("ask_global", &TestObject::AskGlobal);
  RegisterAction("wait_then_subscribe", &TestObject::WaitThenSubscribe);
  // A plug-in's bugs: a read error escaping as an exception, before or
  // after the reply.
  RegisterAction("throw", [](PluginObject*, std::string, ActionReplyCallback) {
    throw std::ios_base::failure("basic_ios::clear");
  });
  // Throws an int, which a handler for std::exception alone would not catch.
  RegisterAction("reply_then_throw", [](PluginObject*, std::string, ActionReplyCallback reply) {
    reply(true, "first");
    throw 7;
  });
  return true;
}

// The token is cancelled first, because the steps of AskGlobal capture a raw this that must not be
// used once the object is gone. Then the handle to the global object is let go.
void TestObject::Uninit() {
  token_.CancelAndRenewFlag();
  held_.reset();
  recorder_->RecordUninit(param_);
}

void TestObject::EchoTwice(std::string payload, ActionReplyCallback reply) {
  reply(true, payload);
  reply(true, payload);
}

// Splits the payload at the first colon: "tick:1" fires "tick" with "1". Without a colon, npos + 1
// wraps to 0, so the whole text serves as both name and payload. The event goes out before the
// reply, the order the tests check.
void TestObject::Fire(std::string payload, ActionReplyCallback reply) {
  size_t colon = payload.find(':');
  GetContext()->FireEvent(payload.substr(0, colon), payload.substr(colon + 1));
  if (reply) reply(true, std::string());
}

// Reaches a global object in three steps: a call by name, a call through its handle, and an event
// subscription. The results sit in shared pointers because the callbacks run after this method has
// returned. Starting again first cancels a chain still under way.
void TestObject::AskGlobal(std::string name, ActionReplyCallback reply) {
  token_.CancelAndRenewFlag();
  auto result = std::make_shared<std::string>();
  auto wrong_thread = std::make_shared<bool>(false);
  auto once = std::make_shared<bool>(false);
  Promise(token_)
      .Then([this, name, result, wrong_thread, once](Continuation next) {
        GetContext()->InvokeOnGlobalObject(name, "echo_twice", "echo",
                                           [this, result, wrong_thread, once, next](bool ok, std::string text) {
                                             if (*once) return;  // one of the two answers is enough
                                             *once = true;
                                             *wrong_thread |= !OnOwnThread();
                                             if (ok) *result += "invoke:" + text;
                                             // Continues on failure as well, leaving it to the
                                             // next step to report a missing object.
                                             next();
                                           });
      })
      .Then([this, name, result, wrong_thread, reply](Continuation next) {
        GetContext()->GetGlobalObject(name, [this, result, wrong_thread, reply, next](std::shared_ptr<Object> handle) {
          *wrong_thread |= !OnOwnThread();
          // Returning without next() ends the chain here, so the last step can rely on held_ being
          // set.
          if (!handle) {
            reply(false, "no handle");
            return;
          }
          held_ = handle;
          auto answered = std::make_shared<bool>(false);
          handle->Invoke("echo_twice", "echo", [this, result, wrong_thread, answered, next](bool, std::string text) {
            if (*answered) return;
            *answered = true;
            *wrong_thread |= !OnOwnThread();
            *result += " via-handle:" + text;
            next();
          });
        });
      })
      .Then([this, result, wrong_thread, reply](Continuation) {
        // Subscribes before firing, since an event without subscribers is lost. The payload
        // "ping:ping" then comes back as " event:ping", which completes the reply.
        held_->RegisterEventCallback(
            "ping",
            [this, result, wrong_thread, reply](std::string payload) {
              *wrong_thread |= !OnOwnThread();
              *result += " event:" + payload;
              reply(true, *result + (*wrong_thread ? " WRONG-THREAD" : ""));
            },
            nullptr);
        held_->Invoke("fire", "ping:ping", nullptr);
      });
}

// Blocks the object's own thread at the factory's gate, after recording "waiting" so the test
// knows it got there. The subscription that follows waits for the engine's main thread. A sync
// target must have been set before.
void TestObject::WaitThenSubscribe(std::string, ActionReplyCallback reply) {
  recorder_->Add("waiting");
  factory_->waiter().Wait();
  bool ok = factory_->sync_target()->RegisterEventCallback("x", [](std::string) {}, nullptr);
  recorder_->Add(ok ? "subscribe answered true" : "subscribe answered false");
  if (reply) reply(true, ok ? "true" : "false");
}

std::shared_ptr<PluginObject> TestFactory::Create(std::string, std::string param) {
  creation_.Wait();
  if (param == kMakeNothing) return nullptr;
  if (param == kThrowInCreate) throw std::bad_alloc();
  // Closed before the object exists, so its action cannot pass the gate early.
  if (param == "blocked") waiter_.Close();
  // The object keeps a raw pointer to this factory, which therefore has to outlive it.
  return std::make_shared<TestObject>(recorder_, param, this);
}

}  // namespace zel::test

#include "base/logging.h"
#include "base/platform_thread.h"
#include "testing/log_capture.h"

namespace zel::test {

std::string CurrentThreadName() { return base::PlatformThread::GetName(); }

// Defined here so that the logging library's capture type stays out of the helper's interface.
struct LogCapture::State {
  zc::testing::ScopedLogCapture capture;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {}
LogCapture::~LogCapture() = default;

bool LogCapture::Contains(const std::string& text) const { return state_->capture.Contains(text); }

// The teardown test compares positions in this list, so it has to keep the order of logging.
std::vector<std::string> LogCapture::Lines() const { return state_->capture.messages(); }

}  // namespace zel::test
