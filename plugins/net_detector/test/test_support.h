// Shared by the network-detection plug-in tests: replies and events that
// arrive on other threads, collected for the test thread.
#ifndef PLUGINS_NET_DETECTOR_TEST_TEST_SUPPORT_H_
#define PLUGINS_NET_DETECTOR_TEST_TEST_SUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/engine/engine.h"

namespace zel::plugin::net_detector_test {

using Reply = std::pair<bool, std::string>;

class ReplyLog {
 public:
  zel::ActionReplyCallback Callback() {
    return [this](bool ok, std::string text) { Add({ok, std::move(text)}); };
  }
  void Add(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
    cv_.notify_all();
  }
  // False when fewer than `n` replies came within the time.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return replies_.size() >= n; });
  }
  std::vector<Reply> replies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Reply> replies_;
};

// Records fired events from any thread.
class EventContext : public zel::PluginContext {
 public:
  void FireEvent(std::string event, std::string payload) override { log_.Add({true, event + "|" + payload}); }
  void CreateObject(std::string, std::string, ObjectCallback callback) override {
    if (callback) callback(nullptr);
  }
  void GetGlobalObject(std::string, ObjectCallback callback) override {
    if (callback) callback(nullptr);
  }
  void InvokeOnGlobalObject(std::string, std::string, std::string, ActionReplyCallback reply) override {
    if (reply) reply(false, std::string());
  }
  // "<event>|<payload>" per event, in firing order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const Reply& r : log_.replies()) out.push_back(r.second);
    return out;
  }
  bool WaitForEvents(size_t n) { return log_.WaitFor(n); }

 private:
  ReplyLog log_;
};

}  // namespace zel::plugin::net_detector_test

#endif  // PLUGINS_NET_DETECTOR_TEST_TEST_SUPPORT_H_
