#include "plugins/event_reporter/custom_http_client.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/logging.h"

namespace zel::plugin::event_reporter {

namespace {

// The reply of one call. A reply that comes after its call gave up fills
// only this, never the record of a later call.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool filled = false;
  int64_t status = 0;
  std::string body;

  void Finish(std::optional<std::pair<int64_t, std::string>> reply) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    done = true;
    if (reply) {
      filled = true;
      status = reply->first;
      body = std::move(reply->second);
    }
    cv.notify_all();
  }
};

struct BridgeState {
  std::mutex call_mutex;  // one call at a time: the record is shared
  std::mutex mutex;       // guards the members below
  std::shared_ptr<zel::PluginContext> context;
  std::shared_ptr<PendingCall> pending;
  std::optional<std::chrono::milliseconds> wait_override;
  tallyer::HttpClientResponse response{kDefaultStatus, kDefaultBody};
  std::string body;
};

// Tallyer's threads may call in until the process ends.
BridgeState& State() {
  static BridgeState* state = new BridgeState;
  return *state;
}

// The request in the HTTP request task's JSON form; options stay at their
// defaults, which the task applies to a request without "option".
std::string RequestJson(const char* url, const uint8_t* body, uint64_t body_len, const char* headers_json) {
  nlohmann::json header = {{"key", ""}, {"value", ""}};
  if (headers_json) {
    header["key"] = "Content-Type";
    header["value"] = base::JsonString(base::ParseJsonText(headers_json), "Content-Type");
  }
  nlohmann::json bytes = nlohmann::json::array();
  for (uint64_t i = 0; body && i < body_len; ++i) bytes.push_back(body[i]);
  return base::WriteJsonText(nlohmann::json{{"method", "POST"},
                                            {"url", url ? url : ""},
                                            {"headers", nlohmann::json::array({header})},
                                            {"body", std::move(bytes)}});
}

// "status_code" and "body" of the task's result.
std::optional<std::pair<int64_t, std::string>> ReadResult(const std::string& text) {
  nlohmann::json result = base::ParseJsonText(text);
  if (!result.is_object()) return std::nullopt;
  std::string body;
  if (auto it = result.find("body"); it != result.end() && it->is_array()) {
    for (const nlohmann::json& byte : *it) {
      uint64_t value = 0;
      if (byte.is_number_unsigned()) value = byte.get<uint64_t>();
      else if (byte.is_number_integer()) value = static_cast<uint64_t>(byte.get<int64_t>());
      else if (byte.is_number_float()) value = static_cast<uint64_t>(static_cast<int64_t>(byte.get<double>()));
      else if (byte.is_boolean()) value = byte.get<bool>() ? 1 : 0;
      body.push_back(static_cast<char>(value & 0xff));
    }
  }
  return std::make_pair(static_cast<int64_t>(base::JsonUint(result, "status_code")), std::move(body));
}

}  // namespace

const tallyer::HttpClientResponse* CustomHttpClient(const char* url, const uint8_t* body, uint64_t body_len,
                                                    const char* headers_json) {
  BridgeState& state = State();
  std::lock_guard<std::mutex> call(state.call_mutex);
  state.body = kDefaultBody;
  state.response = {kDefaultStatus, state.body.c_str()};
  auto pending = std::make_shared<PendingCall>();
  std::shared_ptr<zel::PluginContext> context;
  std::chrono::milliseconds wait = kRequestTotalTimeout + kReplyGrace;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    context = state.context;  // held for the whole call
    if (state.wait_override) wait = *state.wait_override;
    if (context) state.pending = pending;
  }
  if (!context) return &state.response;

  std::string request = RequestJson(url, body, body_len, headers_json);
  context->CreateObject("http_request_task", "", [pending, request](std::shared_ptr<zel::Object> task) {
    if (!task) {
      pending->Finish(std::nullopt);
      return;
    }
    // The reply callback keeps the task alive until its reply is handled.
    task->Invoke("run", request, [pending, task](bool ok, std::string text) {
      if (!ok) {
        pending->Finish(std::nullopt);
        return;
      }
      pending->Finish(ReadResult(text));
    });
  });

  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->cv.wait_for(lock, wait, [&] { return pending->done; }))
    LOG(WARNING) << "analytics upload got no reply in " << wait.count() << " ms";
  pending->done = true;  // a late reply is dropped
  if (pending->filled) {
    state.body = pending->body;
    state.response = {pending->status, state.body.c_str()};
  }
  lock.unlock();
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.pending == pending) state.pending.reset();
  }
  return &state.response;
}

void SetBridgeContext(std::shared_ptr<zel::PluginContext> context) {
  BridgeState& state = State();
  std::shared_ptr<PendingCall> pending;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.context = std::move(context);
    if (!state.context) pending = state.pending;
  }
  if (pending) pending->Finish(std::nullopt);
}

void ClearBridgeContext(const std::shared_ptr<zel::PluginContext>& context) {
  BridgeState& state = State();
  std::shared_ptr<PendingCall> pending;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!context || state.context != context) return;
    state.context.reset();
    pending = state.pending;
  }
  if (pending) pending->Finish(std::nullopt);
}

void SetBridgeWaitForTesting(std::optional<std::chrono::milliseconds> wait) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().wait_override = wait;
}

}  // namespace zel::plugin::event_reporter
