/*
 * Puts two limits on a fetch: one deadline for the whole call including the response body, and a
 * longest gap of kIdleTimeout between body frames. timed_call picks the deadline from the request
 * header or the default, wraps a streamed request body, and races the next service against the
 * timer. On success it wraps the response body with the same instant, so time spent waiting for
 * the head is taken from the body's share. A shared flag carries a request body stall back to
 * timed_call, which then reports a time-out in place of the inner error.
 */
#include <atomic>
#include <mutex>

#include "zel_net/src/fetch/layers.h"

namespace zel_net {

using zc::async::Context;
using zc::async::Duration;
using zc::async::Instant;
using zc::async::Poll;
using zc::async::Sleep;

namespace {

std::mutex g_timers_mu;
std::shared_ptr<zc::async::TimerService> g_timers;

// now + d, held at the largest instant instead of overflowing.
Instant saturating_deadline(Instant now, std::uint64_t seconds) {
  // The room is rounded down to whole seconds, so any smaller count can be added without overflow
  // and fits the signed cast.
  auto room = std::chrono::duration_cast<std::chrono::seconds>(Instant::max() - now).count();
  if (seconds >= static_cast<std::uint64_t>(room)) return Instant::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// The longest gap allowed between two frames. Frames only note the time; the
// timer is moved on when it comes due, not re-armed for every frame (a new
// earliest deadline would wake the timer thread each time).
class IdleGap {
 public:
  explicit IdleGap(std::shared_ptr<zc::async::TimerService> timers)
      : timers_(std::move(timers)), last_(timers_->now()), timer_(std::in_place, timers_, last_ + kIdleTimeout) {}
  void activity() { last_ = timers_->now(); }
  bool elapsed(Context& cx) {
    // With a frame at 20 s, the timer set for 30 s fires, finds the gap really ends at 50 s and is
    // replaced. The loop then polls the new timer, without which nothing would wake the task at 50
    // s.
    while (timer_->poll(cx)) {
      Instant due = last_ + kIdleTimeout;
      if (timers_->now() >= due) return true;
      timer_.emplace(timers_, due);
    }
    return false;
  }

 private:
  std::shared_ptr<zc::async::TimerService> timers_;
  Instant last_;
  std::optional<Sleep> timer_;
};

class IdleTimedRequestBody final : public BodyStream {
 public:
  IdleTimedRequestBody(FetchBody inner, std::shared_ptr<std::atomic<bool>> flag,
                       std::shared_ptr<zc::async::TimerService> timers)
      : inner_(std::move(inner)), flag_(std::move(flag)), gap_(std::move(timers)) {}
  BodyFrame poll_next(Context& cx) override {
    if (done_) return std::optional<BodyItem>();
    // Checked before the inner body, so a chunk that is ready too late still counts as a stall.
    if (gap_.elapsed(cx)) {
      flag_->store(true);
      done_ = true;
      return std::optional<BodyItem>(BodyItem(std::unexpected(FetchError::Wrap(FetchError::Elapsed()))));
    }
    auto r = inner_.poll_frame(cx);
    if (!r) return std::nullopt;
    gap_.activity();
    if (!*r) {
      done_ = true;
      return r;
    }
    if (!**r) {
      done_ = true;
      return std::optional<BodyItem>(BodyItem(std::unexpected(FetchError::Wrap(std::move((**r).error())))));
    }
    return r;
  }

 private:
  FetchBody inner_;
  std::shared_ptr<std::atomic<bool>> flag_;
  IdleGap gap_;
  bool done_ = false;
};

class TimedResponseBody final : public BodyStream {
 public:
  TimedResponseBody(FetchBody inner, Instant deadline, std::shared_ptr<zc::async::TimerService> timers)
      : inner_(std::move(inner)), deadline_(timers, deadline), gap_(std::move(timers)) {}
  BodyFrame poll_next(Context& cx) override {
    // Once fired, later polls repeat the error without touching the timers or the inner body.
    if (fired_ || deadline_.poll(cx) || gap_.elapsed(cx)) {
      fired_ = true;
      return std::optional<BodyItem>(BodyItem(std::unexpected(FetchError::Elapsed())));
    }
    auto r = inner_.poll_frame(cx);
    if (r) gap_.activity();
    return r;
  }

 private:
  FetchBody inner_;
  // Declared before gap_, whose initializer moves the constructor's timers away.
  Sleep deadline_;
  IdleGap gap_;
  bool fired_ = false;
};

}  // namespace

std::shared_ptr<zc::async::TimerService> fetch_timers() {
  std::lock_guard l(g_timers_mu);
  return g_timers ? g_timers : zc::async::TimerService::system();
}

void set_fetch_timers(std::shared_ptr<zc::async::TimerService> timers) {
  std::lock_guard l(g_timers_mu);
  g_timers = std::move(timers);
}

std::optional<std::uint64_t> read_timeout_header(FetchRequest& req) {
  auto values = req.headers.remove("x-rust-request-timeout");
  if (values.empty()) return std::nullopt;
  std::string_view v = values.front().value;
  if (!is_visible_text(v)) return std::nullopt;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: with n at 1844674407370955161 a last digit of 5 gives
    // the largest value, and 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

namespace {
FetchFuture timed_call(FetchRequest req, Service next, Duration default_timeout, Instant now) {
  auto timers = fetch_timers();
  Instant deadline;
  if (auto secs = read_timeout_header(req))
    deadline = saturating_deadline(now, *secs);
  else
    deadline = now + default_timeout;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (!req.body.is_full()) {
    // Read first, because the body is moved from in the next statement and argument order is
    // unspecified.
    auto exact = req.body.size_hint().exact();
    req.body = FetchBody::boxed(std::make_unique<IdleTimedRequestBody>(std::move(req.body), flag, timers), exact);
  }
  FetchFuture inner = next(std::move(req));
  Sleep timer(timers, deadline);
  std::optional<FetchResult> out = co_await zc::async::poll_fn<std::optional<FetchResult>>(
      [&](Context& cx) -> Poll<std::optional<FetchResult>> {
        // An empty inner optional means time ran out, while nullopt means still pending. The timer
        // goes first, so it wins when both are ready.
        if (timer.poll(cx)) return std::optional<FetchResult>();
        auto r = inner.poll(cx);
        if (!r) return std::nullopt;
        return std::optional<FetchResult>(std::move(*r));
      });
  if (!out) co_return std::unexpected(FetchError::Elapsed());
  if (!*out) {
    if (flag->load()) co_return std::unexpected(FetchError::Elapsed());
    co_return std::move(*out);
  }
  FetchResponse resp = std::move(**out);
  auto exact = resp.body.size_hint().exact();
  resp.body = FetchBody::boxed(std::make_unique<TimedResponseBody>(std::move(resp.body), deadline, timers), exact);
  co_return resp;
}
}  // namespace

// Deadlines run from the call, not from the first poll.
FetchFuture timeout_layer(FetchRequest req, Service next, Duration default_timeout) {
  return timed_call(std::move(req), std::move(next), default_timeout, fetch_timers()->now());
}

}  // namespace zel_net
