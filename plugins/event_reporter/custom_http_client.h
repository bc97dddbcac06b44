// Tallyer's HTTP callback: each upload becomes one "http_request_task"
// request made through the event reporter's engine context, and the calling
// Tallyer thread waits for its reply.
#ifndef PLUGINS_EVENT_REPORTER_CUSTOM_HTTP_CLIENT_H_
#define PLUGINS_EVENT_REPORTER_CUSTOM_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "src/engine/engine.h"
#include "tallykit/tallyer.h"

namespace zel::plugin::event_reporter {

inline constexpr int64_t kDefaultStatus = 404;
inline constexpr char kDefaultBody[] = R"({"code":404,"message":"failed"})";
// The request's total time-out (the request option's default, 10 s) and the
// grace the bridge gives the reply beyond it.
inline constexpr std::chrono::milliseconds kRequestTotalTimeout{10000};
inline constexpr std::chrono::milliseconds kReplyGrace{5000};

// Returns the process-wide record, valid until the next call. Calls are
// served one at a time.
const tallyer::HttpClientResponse* CustomHttpClient(const char* url, const uint8_t* body, uint64_t body_len,
                                                    const char* headers_json);

// The context requests are made through; null empties it and wakes a
// waiting call, which then returns the default response.
void SetBridgeContext(std::shared_ptr<zel::PluginContext> context);
// Empties it only when it is still `context`.
void ClearBridgeContext(const std::shared_ptr<zel::PluginContext>& context);

// Replaces the wait for a reply (total time-out + grace); nullopt restores it.
void SetBridgeWaitForTesting(std::optional<std::chrono::milliseconds> wait);

}  // namespace zel::plugin::event_reporter

#endif  // PLUGINS_EVENT_REPORTER_CUSTOM_HTTP_CLIENT_H_
