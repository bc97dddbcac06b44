/*
 * Turns an asynchronous engine request into a blocking call with one shared answer record.
 * CustomHttpClient publishes a PendingCall in the process-wide BridgeState, starts the task and
 * sleeps until the task's reply or an emptied context calls Finish, or until the wait runs out.
 * The record holds the 404 default from the start and is replaced only by a reply that could be
 * read. The bridge has no context until SetBridgeContext supplies one, and until then calls return
 * without making a request.
 */
#include "plugins/event_reporter/custom_http_client.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/net_detector/public/http_request_records.h"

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

  // The first caller wins: `done` is set under the mutex, so a second Finish, or one after the
  // waiter gave up, changes nothing. Null means no usable reply: the waiter wakes, but `filled`
  // stays false and the default answer stands.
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

// `response.body` points into `body`, so the two must be changed together. A waiting call keeps
// `call_mutex` but not `mutex`, which is why the context can be swapped or cleared while an upload
// waits.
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

// The request in the HTTP request task's form: POST, the one header pair and
// every option at its default.
std::string RequestJson(const char* url, const uint8_t* body, uint64_t body_len, const char* headers_json) {
  // Null `headers_json` gives a pair with an empty key and an empty value, while a text without a
  // usable Content-Type keeps the key and leaves the value empty. Other headers in the text are
  // not passed on.
  http_client::HttpRequestInfo request;
  request.method = "POST";
  request.url = url ? url : "";
  if (headers_json)
    request.headers.emplace_back("Content-Type", base::JsonString(base::ParseJsonText(headers_json), "Content-Type"));
  else
    request.headers.emplace_back("", "");
  if (body && body_len) request.body.assign(reinterpret_cast<const char*>(body), static_cast<size_t>(body_len));
  return base::WriteJsonText(nlohmann::json(request));
}

// Null when the text does not read as a result. A result with status 0 still counts as a reply and
// replaces the 404 default.
std::optional<std::pair<int64_t, std::string>> ReadResult(const std::string& text) {
  http_client::HttpRequestResult result;
  if (!http_client::HttpRequestResultFromJson(base::ParseJsonText(text), &result)) return std::nullopt;
  return std::make_pair(static_cast<int64_t>(result.status_code), std::move(result.body));
}

}  // namespace

const tallyer::HttpClientResponse* CustomHttpClient(const char* url, const uint8_t* body, uint64_t body_len,
                                                    const char* headers_json) {
  BridgeState& state = State();
  std::lock_guard<std::mutex> call(state.call_mutex);
  state.body = kDefaultBody;
  state.response = {kDefaultStatus, state.body.c_str()};
  // Shared with the callbacks below, which may run after this call has timed out and returned.
  auto pending = std::make_shared<PendingCall>();
  std::shared_ptr<zel::PluginContext> context;
  // 10000 + 5000 = 15000 ms unless a test has set its own wait.
  std::chrono::milliseconds wait = kRequestTotalTimeout + kReplyGrace;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    context = state.context;  // held for the whole call
    if (state.wait_override) wait = *state.wait_override;
    // Published under the same lock that reads the context, so a clear either finds this call and
    // wakes it or comes first and leaves no context to use.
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
  // False only when the time ran out with `done` still unset; the predicate also absorbs spurious
  // wake-ups.
  if (!pending->cv.wait_for(lock, wait, [&] { return pending->done; }))
    LOG(WARNING) << "analytics upload got no reply in " << wait.count() << " ms";
  pending->done = true;  // a late reply is dropped
  if (pending->filled) {
    state.body = pending->body;
    state.response = {pending->status, state.body.c_str()};
  }
  // Released before `state.mutex` is taken, so these two locks are never held together here.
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
    // Only an emptied context wakes the waiting call; when another context replaces the old one,
    // that call goes on with the one it already holds.
    if (!state.context) pending = state.pending;
  }
  if (pending) pending->Finish(std::nullopt);
}

void ClearBridgeContext(const std::shared_ptr<zel::PluginContext>& context) {
  BridgeState& state = State();
  std::shared_ptr<PendingCall> pending;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // If a second reporter has installed its own context, the end of the first one leaves it in
    // place and wakes nobody.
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
