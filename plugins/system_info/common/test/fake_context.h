// An engine context for plug-in tests: records fired events and answers
// global-object requests from the test.
#ifndef PLUGINS_SYSTEM_INFO_COMMON_TEST_FAKE_CONTEXT_H_
#define PLUGINS_SYSTEM_INFO_COMMON_TEST_FAKE_CONTEXT_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/engine/engine.h"

namespace zel::sysinfo::test {

// Records the calls made on it and answers them at once with a failure and an empty payload;
// registered callbacks run only when Fire() is called.
class FakeObject : public zel::Object {
 public:
  void Invoke(std::string action, std::string payload, ActionReplyCallback reply) override {
    invoked.emplace_back(action, payload);
    if (reply) reply(false, std::string());
  }
  bool RegisterEventCallback(std::string event, EventCallback callback, uint64_t* callback_id) override {
    callbacks[event].push_back(std::move(callback));
    // The id is the event's callback count after adding, so the first gets 1; ids are unique
    // within one event, not across events.
    if (callback_id) *callback_id = callbacks[event].size();
    return true;
  }
  bool UnregisterEventCallback(std::string, uint64_t) override { return false; }

  void Fire(const std::string& event, const std::string& payload) {
    // Runs them in order of registration, inside this call. A callback must not register for the
    // same event here, as that would change the vector being walked.
    for (auto& callback : callbacks[event]) callback(payload);
  }

  std::vector<std::pair<std::string, std::string>> invoked;
  std::map<std::string, std::vector<EventCallback>> callbacks;
};

// Keeps fired events and global-object requests for later checks. Without an invoke_handler,
// callbacks are answered before the call returns, so code under test must cope with being
// re-entered.
class FakeContext : public zel::PluginContext {
 public:
  void FireEvent(std::string event, std::string payload) override { events.emplace_back(event, payload); }
  void CreateObject(std::string, std::string, ObjectCallback callback) override {
    if (callback) callback(nullptr);
  }
  void GetGlobalObject(std::string name, ObjectCallback callback) override {
    global_requests.push_back(name);
    // Null until the test sets global_object, which lets a test act out a missing object.
    if (callback) callback(global_object);
  }
  void InvokeOnGlobalObject(std::string name, std::string action, std::string payload,
                            ActionReplyCallback reply) override {
    if (invoke_handler) {
      // The handler takes over the reply and decides when, or whether, to call it; no failure is
      // sent in its place.
      invoke_handler(name, action, payload, std::move(reply));
    } else if (reply) {
      reply(false, std::string());
    }
  }

  // Firing order and repeats are kept, so a test can compare whole sequences without the payloads.
  std::vector<std::string> EventNames() const {
    std::vector<std::string> names;
    for (const auto& [name, payload] : events) names.push_back(name);
    return names;
  }

  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> global_requests;
  std::shared_ptr<zel::Object> global_object;
  std::function<void(std::string, std::string, std::string, ActionReplyCallback)> invoke_handler;
};

}  // namespace zel::sysinfo::test

#endif  // PLUGINS_SYSTEM_INFO_COMMON_TEST_FAKE_CONTEXT_H_
