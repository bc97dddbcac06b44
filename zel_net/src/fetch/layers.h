// The layers of the fetch stack. A service takes a request and returns its
// pending response; each layer wraps the next one.
#pragma once

#include <functional>
#include <memory>

#include "async/time.h"
#include "zel_net/src/fetch/layer/cloud_config/rules.h"
#include "zel_net/src/fetch/layer/limit/rate_limit.h"
#include "zel_net/src/fetch/request.h"

namespace zel_net {

using Service = std::function<FetchFuture(FetchRequest)>;

// Timers used by the time-out and trace layers; tests may swap them.
std::shared_ptr<zc::async::TimerService> fetch_timers();
void set_fetch_timers(std::shared_ptr<zc::async::TimerService> timers);

inline constexpr std::chrono::seconds kDefaultTimeout{600};
inline constexpr std::chrono::seconds kIdleTimeout{30};

std::string make_request_id();

FetchFuture sensitive_request_layer(FetchRequest req, Service next);
FetchFuture request_id_layer(FetchRequest req, Service next);
FetchFuture trace_layer(FetchRequest req, Service next);
FetchFuture cloud_config_layer(FetchRequest req, Service next, std::shared_ptr<CloudConfigStore> store);
FetchRequest apply_rules(const std::vector<Config>& rules, FetchRequest req);
FetchFuture rate_limit_layer(FetchRequest req, Service next, std::shared_ptr<RateLimitTable> table);
FetchFuture timeout_layer(FetchRequest req, Service next, zc::async::Duration default_timeout);
std::optional<std::uint64_t> read_timeout_header(FetchRequest& req);
FetchFuture readiness_gate(FetchRequest req, Service next);
FetchFuture request_id_propagation(FetchRequest req, Service next);
FetchFuture follow_redirect_layer(FetchRequest req, Service next);
FetchFuture legacy_redirect_layer(FetchRequest req, Service next);
FetchFuture retry_layer(FetchRequest req, Service next);
FetchFuture default_accept_layer(FetchRequest req, Service next);
FetchFuture sensitive_response_layer(FetchRequest req, Service next);

// Whether the retry policy sends again after `outcome`.
bool should_retry(const FetchRequest& copy, const FetchResult& outcome, std::uint64_t attempts);

}  // namespace zel_net
