/*
 * Reports the course of one call as events: the request, the outcome of its head with the latency,
 * and a first body chunk that comes late. traced_call emits the first two and wraps the response
 * body in TracedBody, handing over the same start instant. Results and body frames pass through
 * unchanged, and no event is built while events are disabled.
 */
#include "zel_net/src/fetch/layers.h"
#include "zel_net/src/fetch/trace_events.h"

namespace zel_net {

using zc::async::Context;
using zc::async::Instant;

namespace {

constexpr const char* kTarget = "zel_net::fetch::layer::trace";

void emit(events::Level level, std::string message, std::vector<std::pair<std::string, std::string>> fields) {
  events::emit({level, kTarget, std::move(message), std::move(fields), "fetch"});
}

std::string opt_num(std::optional<std::uint64_t> n) { return n ? std::to_string(*n) : "None"; }

class TracedBody final : public BodyStream {
 public:
  TracedBody(FetchBody inner, Instant start) : inner_(std::move(inner)), start_(start) {}
  BodyFrame poll_next(Context& cx) override {
    auto r = inner_.poll_frame(cx);
    if (!r) return r;
    auto now = fetch_timers()->now();
    auto latency = now - start_;
    // Moves on with each ready frame. For the first frame the latency therefore runs from the
    // start of the request, not from the arrival of the head.
    start_ = now;
    // An end or an error leaves first_ set. The first chunk clears it even when it is quick or
    // events are disabled, so a later slow chunk is not reported.
    if (*r && **r && first_) {
      first_ = false;
      if (latency > std::chrono::milliseconds(500) && events::enabled())
        emit(events::Level::kInfo, "recv first body chunk slow",
             {{"latency", events::debug_duration(latency)}, {"chunk", std::to_string((***r)->size())}});
    }
    return r;
  }

 private:
  FetchBody inner_;
  Instant start_;
  bool first_ = true;
};

}  // namespace

namespace {
FetchFuture traced_call(FetchRequest req, Service next, Instant start) {
  if (events::enabled()) {
    emit(events::Level::kInfo, "start request",
         {{"host", req.uri.has_authority ? req.uri.host : std::string("None")},
          {"method", req.method},
          {"idempotent", req.extensions.get<IdempotentMarker>() ? "true" : "false"},
          {"follow_redirect", "true"},
          {"priority", "None"},
          {"header", req.headers.debug()},
          {"body", opt_num(req.body.size_hint().exact())}});
  }
  FetchResult r = co_await next(std::move(req));
  auto latency = fetch_timers()->now() - start;
  if (!r) {
    if (events::enabled())
      emit(events::Level::kWarn, "response failed",
           {{"classification", "Error: " + r.error().text()}, {"latency", events::debug_duration(latency)}});
    co_return r;
  }
  if (events::enabled()) {
    emit(events::Level::kInfo, "response received",
         {{"status", std::to_string(r->status)},
          {"header", r->headers.debug()},
          {"body", opt_num(r->body.size_hint().exact())},
          {"latency", events::debug_duration(latency)}});
    // A 503 gives both events, the received one and this warning, while a 404 gives just the
    // first.
    if (r->status >= 500 && r->status <= 599)
      emit(events::Level::kWarn, "response failed",
           {{"classification", "Status code: " + std::to_string(r->status)},
            {"latency", events::debug_duration(latency)}});
  }
  // The length is read before the body is moved and passed on, so that wrapping does not lose a
  // known size.
  auto exact = r->body.size_hint().exact();
  r->body = FetchBody::boxed(std::make_unique<TracedBody>(std::move(r->body), start), exact);
  co_return r;
}
}  // namespace

// The start instant is taken when the layer is called, not at the first poll.
FetchFuture trace_layer(FetchRequest req, Service next) {
  return traced_call(std::move(req), std::move(next), fetch_timers()->now());
}

}  // namespace zel_net
