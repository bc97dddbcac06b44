// A stand-in for the HTTP request task in these tests: it sends the request
// it is given with libcurl on its own thread and answers in the task's
// result form, successfully also when the transfer failed.
#ifndef PLUGINS_EVENT_REPORTER_TEST_CURL_REQUEST_TASK_H_
#define PLUGINS_EVENT_REPORTER_TEST_CURL_REQUEST_TASK_H_

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "src/engine/plugin_object.h"

namespace zel::plugin::event_reporter::testing {

class CurlRequestTask : public zel::PluginObject {
 public:
  bool Init() override;
  void Uninit() override {}

  // What the tasks of this process were made and asked.
  static std::atomic<int> made;
  static nlohmann::json LastRequest();
};

}  // namespace zel::plugin::event_reporter::testing

#endif  // PLUGINS_EVENT_REPORTER_TEST_CURL_REQUEST_TASK_H_
