// Invoking an action on an engine object from a test thread and waiting for
// its reply.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_TEST_ENGINE_INVOKE_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_TEST_ENGINE_INVOKE_H_

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "src/engine/engine.h"

namespace zel::plugin::system_info::test {

// {false, "<timeout>"} when no reply comes within 20 seconds.
inline std::pair<bool, std::string> InvokeAndWait(const std::shared_ptr<zel::Object>& object,
                                                  const std::string& action, const std::string& payload) {
  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  object->Invoke(action, payload, [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
  auto future = answer->get_future();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "<timeout>"};
  return future.get();
}

}  // namespace zel::plugin::system_info::test

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_TEST_ENGINE_INVOKE_H_
