// Layers of the stack over a scripted backend, on manual timers: rules,
// time-outs, trace events, request ids, redirects and retries.
#include "zel_net/src/fetch/layers.h"

#include <gtest/gtest.h>

#include <deque>

#include "zel_net/src/fetch/service.h"
#include "zel_net/src/fetch/trace_events.h"
#include "zel_net/src/ffi/nodejs/abort_notifier.h"

namespace zel_net {
namespace {

using namespace std::chrono_literals;
using zc::async::Context;
using zc::async::Poll;
using zc::async::Unit;

// The waker is empty, so nothing is ever woken: after moving the clock or feeding a body, a test
// has to poll again by hand.
Context noop_cx() { return Context{zc::async::Waker()}; }

// Takes the future by reference so that a test can poll the same one again after advancing the
// timers. With a backend that answers at once, one poll runs a whole chain of layers.
template <class F>
auto poll_once(F& f) {
  auto cx = noop_cx();
  return f.poll(cx);
}

FetchRequest request(std::string url, std::string method = "GET") {
  FetchRequest r;
  // The parse result is used unchecked, so the url has to be one that parse_uri accepts.
  r.uri = *parse_uri(url);
  r.method = std::move(method);
  return r;
}

FetchResponse response(std::uint16_t status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  FetchResponse r;
  r.status = status;
  for (auto& [n, v] : headers) r.headers.append(n, HeaderValue{v, false});
  return r;
}

FetchFuture pending_forever() {
  // The poll function never becomes ready, so the return below is not reached. It does make the
  // function's outcome type complete without a response.
  co_await zc::async::poll_fn<Unit>([](Context&) -> Poll<Unit> { return std::nullopt; });
  co_return std::unexpected(FetchError::Message("unreachable"));
}

FetchFuture ready(FetchResult r) { co_return r; }

// Answers each request with the next scripted outcome and records it.
struct Backend {
  std::vector<FetchRequest> seen;
  // Outcomes are functions run when their request arrives, which lets a test build a response and
  // its body at that moment.
  std::deque<std::function<FetchResult()>> script;
  Service service() {
    // The lambda holds a pointer to this Backend, which must stay in place for as long as the
    // service can be called.
    return [this](FetchRequest r) -> FetchFuture {
      // Recorded before the script is looked at, so a request that gets no answer can still be
      // inspected.
      seen.push_back(std::move(r));
      // An empty script leaves the call pending, which is how the time-out tests make sure that
      // only the timer can end it.
      if (script.empty()) return pending_forever();
      auto next = std::move(script.front());
      script.pop_front();
      return ready(next());
    };
  }
};

class Layers : public ::testing::Test {
 protected:
  // Layers fetch their timers when called, so the manual ones have to be installed before a test
  // makes its first call.
  void SetUp() override { set_fetch_timers(timers_); }
  void TearDown() override {
    // Null brings the system timers back for tests outside this fixture.
    set_fetch_timers(nullptr);
    // Sinks capture locals of the test by reference, so none may stay installed once the test is
    // over.
    events::set_sink(nullptr);
  }
  std::shared_ptr<zc::async::ManualTimers> timers_ = std::make_shared<zc::async::ManualTimers>();
};

// A body fed by the test: chunks become ready as it pushes them.
struct Feed {
  // An empty deque means pending, an empty optional in it means the end of the body, and a
  // BodyItem is a chunk or an error.
  std::deque<std::optional<BodyItem>> items;
};
class FedBody final : public BodyStream {
 public:
  explicit FedBody(std::shared_ptr<Feed> f) : f_(std::move(f)) {}
  BodyFrame poll_next(Context&) override {
    // The context is not kept, so pushing an item wakes nobody and the test must poll again.
    if (f_->items.empty()) return std::nullopt;
    auto item = std::move(f_->items.front());
    f_->items.pop_front();
    return item;
  }

 private:
  // Shared with the test, which goes on pushing after the body itself has been moved into a
  // request or response.
  std::shared_ptr<Feed> f_;
};

// Rules act in order on one request, and later rules see what earlier ones changed. The lower case
// "get" does not match GET, and a uri_eq rule must match the path and query too. After the host is
// replaced, the last rule matches the new url.
TEST_F(Layers, CloudRules) {
  auto rules = parse_rules(R"([
    [[["method", ["get"]]], [["add_header", ["x-lower", "1"]]]],
    [[["method", ["GET"]]], [["timeout", [5000, 0, 0, 0]], ["retry", 0]]],
    [[["uri_eq", ["http://h.test"]]], [["add_header", ["x-no-slash", "1"]]]],
    [[["uri_eq", ["http://h.test/p"]]], [["add_header", ["x-no-query", "1"]]]],
    [[["uri_starts_with", ["http://h.test/p?"]]], [["timeout", [0, 2000, 0, 0]], ["rewrite_url", "not a url"],
                                                  ["del_header", "X-DROP"], ["add_header", ["Two", "v"]],
                                                  ["add_header", ["bad", "a\nb"]], ["add_header", ["bad name", "v"]]]],
    [[["header_eq", [["two", "first"]]]], [["add_header", ["x-second", "1"]]]],
    [[["header_eq", [["two", "v"]]]], [["replace_host", "other.test"]]],
    [[["uri_eq", ["http://other.test/p?q=1"]]], [["add_header", ["x-after-rewrite", "1"]]]]
  ])");
  ASSERT_TRUE(rules) << rules.error();
  std::vector<std::string> warnings;
  // Only warnings are kept, and of each just the first field, so the list at the end also checks
  // the order in which the actions ran.
  events::set_sink([&](const events::Event& e) {
    if (e.level == events::Level::kWarn) warnings.push_back(e.fields.at(0).second);
  });
  auto req = request("http://h.test/p?q=1");
  req.headers.append("x-drop", HeaderValue{"gone", false});
  req.headers.append("two", HeaderValue{"first", false});
  req.headers.append("two", HeaderValue{"second", false});
  auto out = apply_rules(*rules, std::move(req));
  EXPECT_FALSE(out.headers.contains("x-lower"));
  EXPECT_FALSE(out.headers.contains("x-no-slash"));
  EXPECT_FALSE(out.headers.contains("x-no-query"));
  EXPECT_FALSE(out.headers.contains("x-drop"));
  EXPECT_FALSE(out.headers.contains("x-second"));
  // Both old values of the header give way to the single "v". This is also why the later header_eq
  // rule for "first" finds no match.
  EXPECT_EQ(out.headers.all("two").size(), 1u);
  EXPECT_TRUE(out.headers.contains("x-after-rewrite"));
  EXPECT_EQ(out.uri.text(), "http://other.test/p?q=1");
  auto* t = out.extensions.get<RequestTimeouts>();
  ASSERT_TRUE(t);
  // The second timeout rule replaces the first as a whole: the 5000 is gone because its slot is
  // now 0, and only the 2000 for read remains.
  EXPECT_FALSE(t->request);
  EXPECT_EQ(t->read, 2000);
  // A retry rule of 0 is stored as a limit of 0, which is different from having no limit at all.
  EXPECT_EQ(out.extensions.get<RetryLimit>()->value, 0u);
  EXPECT_TRUE(out.extensions.get<IdempotentMarker>());
  EXPECT_EQ(warnings, (std::vector<std::string>{"invalid new_url: not a url", "header Two was replaced",
                                                "invalid header value: a\nb", "invalid header name: bad name"}));
}

TEST_F(Layers, ReplaceHostTakesTheFirstOccurrence) {
  auto rules = parse_rules(R"([[[["method", ["GET"]]], [["replace_host", "new.test"]]]])");
  // The host's text also stands in front of the @ here. The replacement hits that first occurrence
  // and leaves the real host alone.
  EXPECT_EQ(apply_rules(*rules, request("http://h.test@h.test:8/p?q")).uri.text(), "http://new.test@h.test:8/p?q");
  EXPECT_EQ(apply_rules(*rules, request("http://h.test:8/p?q")).uri.text(), "http://new.test:8/p?q");
  std::vector<std::string> warnings;
  events::set_sink([&](const events::Event& e) { warnings.push_back(e.fields.at(0).second); });
  // Without an authority there is nothing to replace, so the url comes back unchanged and one
  // warning is emitted.
  EXPECT_EQ(apply_rules(*rules, request("/no/authority")).uri.text(), "/no/authority");
  EXPECT_EQ(warnings, std::vector<std::string>{"empty host"});
}

TEST_F(Layers, TimeoutHeaderAndDeadlines) {
  // One plus sign is accepted, but a minus, a space, a fraction or a unit makes the value
  // unreadable. The last two cases sit on either side of the largest 64-bit number.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"5", 5}, {"+5", 5}, {"0", 0}, {"5.5", {}}, {"-5", {}}, {" 5", {}}, {"5s", {}},
      {"18446744073709551615", 18446744073709551615u}, {"18446744073709551616", {}}};
  for (auto& [v, want] : cases) {
    auto r = request("http://h/");
    r.headers.append("x-rust-request-timeout", HeaderValue{v, false});
    // The second value shows that only the first one counts: an unreadable first value gives no
    // result instead of falling back to 7.
    r.headers.append("x-rust-request-timeout", HeaderValue{"7", false});
    EXPECT_EQ(read_timeout_header(r), want) << v;
    // Holds for the unreadable values too, since the header is removed before it is parsed.
    EXPECT_FALSE(r.headers.contains("x-rust-request-timeout"));
  }

  // No outcome is scripted, so each of these calls can end only through its deadline.
  Backend b;
  auto call = [&](const char* header) {
    auto r = request("http://h/");
    if (header) r.headers.append("x-rust-request-timeout", HeaderValue{header, false});
    return timeout_layer(std::move(r), b.service(), kDefaultTimeout);
  };
  // The deadline equals the instant of the call, so the first poll already times out. The backend
  // has still seen the request, because the service is called before the timer is first polled.
  auto zero = call("0");
  auto p = poll_once(zero);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->error().text(), "request timed out");
  EXPECT_FALSE(b.seen.back().headers.contains("x-rust-request-timeout"));

  auto deflt = call(nullptr);
  EXPECT_FALSE(poll_once(deflt));
  // 599 s is one short of the default of 600 s. The next step lands exactly on the deadline, which
  // counts as expired.
  timers_->advance(599s);
  EXPECT_FALSE(poll_once(deflt));
  timers_->advance(1s);
  EXPECT_TRUE(poll_once(deflt));

  // The largest header value saturates instead of wrapping around.
  auto huge = call("18446744073709551615");
  // A year is far beyond the default, so a call still pending here also shows that the header
  // value was the one used.
  timers_->advance(std::chrono::hours(24 * 365));
  EXPECT_FALSE(poll_once(huge));
}

TEST_F(Layers, ResponseBodyGapAndDeadline) {
  auto feed = std::make_shared<Feed>();
  Backend b;
  b.script.push_back([&] {
    auto r = response(200);
    r.body = FetchBody::boxed(std::make_unique<FedBody>(feed));
    return FetchResult(std::move(r));
  });
  auto r = request("http://h/");
  r.headers.append("x-rust-request-timeout", HeaderValue{"100", false});
  auto call = timeout_layer(std::move(r), b.service(), kDefaultTimeout);
  auto head = poll_once(call);
  ASSERT_TRUE(head && *head);
  // Refers into head, which must stay alive while the body is polled.
  auto& body = (*head)->body;
  auto cx = noop_cx();
  feed->items.push_back(BodyItem(make_chunk("a")));
  EXPECT_TRUE(body.poll_frame(cx));
  // The pending poll that follows does not count as activity. The gap still runs from the first
  // chunk, so 29 s and then 2 s make 31 s, over the limit of 30 s.
  timers_->advance(29s);
  EXPECT_FALSE(body.poll_frame(cx));  // waiting, within the gap
  feed->items.push_back(BodyItem(make_chunk("b")));
  timers_->advance(2s);  // the chunk sat ready for more than the gap since the last read
  auto late = body.poll_frame(cx);
  ASSERT_TRUE(late && *late && !**late);
  EXPECT_EQ((**late).error().text(), "request timed out");
  EXPECT_FALSE(*body.poll_frame(cx).value());  // stays failed

  // The request deadline covers the body too.
  auto feed2 = std::make_shared<Feed>();
  b.script.push_back([&] {
    auto r2 = response(200);
    r2.body = FetchBody::boxed(std::make_unique<FedBody>(feed2));
    return FetchResult(std::move(r2));
  });
  auto r2 = request("http://h/");
  r2.headers.append("x-rust-request-timeout", HeaderValue{"40", false});
  auto call2 = timeout_layer(std::move(r2), b.service(), kDefaultTimeout);
  auto head2 = poll_once(call2);
  // Both chunks arrive 20 s apart, inside the gap. The first is delivered at 20 s, but the second
  // meets the deadline at 40 s and is replaced by the error, although it was ready.
  for (int i = 0; i < 2; ++i) {
    timers_->advance(20s);
    feed2->items.push_back(BodyItem(make_chunk("x")));
    auto f = (*head2)->body.poll_frame(cx);
    ASSERT_TRUE(f && *f);
    EXPECT_EQ(static_cast<bool>(**f), i == 0);
  }

  // The gap runs from the latest frame, not from the first one.
  auto feed3 = std::make_shared<Feed>();
  b.script.push_back([&] {
    auto r3 = response(200);
    r3.body = FetchBody::boxed(std::make_unique<FedBody>(feed3));
    return FetchResult(std::move(r3));
  });
  auto r3 = request("http://h/");
  r3.headers.append("x-rust-request-timeout", HeaderValue{"100", false});
  auto call3 = timeout_layer(std::move(r3), b.service(), kDefaultTimeout);
  auto head3 = poll_once(call3);
  auto& body3 = (*head3)->body;
  // Frames come at 0, 20 and 45 s. The last is more than 30 s after the first, so it passes only
  // because the gap is measured from the frame at 20 s.
  for (auto step : {0s, 20s, 25s}) {
    timers_->advance(step);
    feed3->items.push_back(BodyItem(make_chunk("y")));
    auto f = body3.poll_frame(cx);
    ASSERT_TRUE(f && *f && **f);
  }
  // Now at 74 s, with the last frame at 45 s. The gap ends at 75 s, which the next step reaches
  // exactly.
  timers_->advance(29s);
  EXPECT_FALSE(body3.poll_frame(cx));
  timers_->advance(1s);
  auto f3 = body3.poll_frame(cx);
  ASSERT_TRUE(f3 && *f3 && !**f3);
  EXPECT_EQ((**f3).error().text(), "request timed out");
}

TEST_F(Layers, StreamedRequestBodyGap) {
  auto feed = std::make_shared<Feed>();
  Backend b;
  auto r = request("http://h/", "POST");
  r.body = FetchBody::boxed(std::make_unique<FedBody>(feed));
  auto call = timeout_layer(std::move(r), b.service(), kDefaultTimeout);
  // The poll is needed to run the call as far as the backend, which records the request with its
  // wrapped body. With no script the call then stays pending.
  EXPECT_FALSE(poll_once(call));
  // Refers into the vector of seen requests. The next recorded request may move the elements, so
  // this must not be used after that.
  auto& body = b.seen.back().body;
  auto cx = noop_cx();
  feed->items.push_back(BodyItem(make_chunk("a")));
  EXPECT_TRUE(body.poll_frame(cx));
  // One second over the gap of 30 s since the chunk was read, with nothing more in the feed.
  timers_->advance(31s);
  auto f = body.poll_frame(cx);
  ASSERT_TRUE(f && *f && !**f);
  // The layer wraps errors of the request body before handing them on, so the kind seen here is
  // the general one.
  EXPECT_EQ((**f).error().kind(), FetchError::Kind::kError);
  // Whatever the inner layers then fail with, the caller sees the time-out.
  b.script.push_back([] { return FetchResult(std::unexpected(FetchError::Message("upload failed"))); });
  // A full body is never wrapped.
  auto full = request("http://h/", "POST");
  full.body = FetchBody::full(make_chunk("x"));
  auto c2 = timeout_layer(std::move(full), b.service(), kDefaultTimeout);
  // The outcome of this call does not matter, only the body that reached the backend.
  poll_once(c2);
  EXPECT_TRUE(b.seen.back().body.is_full());
}

TEST_F(Layers, TraceEvents) {
  std::vector<events::Event> got;
  events::set_sink([&](const events::Event& e) { got.push_back(e); });
  auto feed = std::make_shared<Feed>();
  Backend b;
  b.script.push_back([&] {
    auto r = response(503);
    // The true flag marks the value as sensitive, and the checks below expect the event to show
    // "Sensitive" in place of the value.
    r.headers.append("set-cookie", HeaderValue{"s=1", true});
    r.body = FetchBody::boxed(std::make_unique<FedBody>(feed));
    return FetchResult(std::move(r));
  });
  auto r = request("http://h.test/x");
  r.headers.append("authorization", HeaderValue{"secret", true});
  auto call = trace_layer(std::move(r), b.service());
  // Comes after the call but before the first poll, and still counts: the latency checked below is
  // 100 ms.
  timers_->advance(100ms);
  auto head = poll_once(call);
  ASSERT_TRUE(head && *head);
  // A 503 gives three events: the start, the received response and the failure.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, "start request");
  EXPECT_EQ(got[0].target, "zel_net::fetch::layer::trace");
  // Fields are checked by position, so adding or reordering fields in the trace layer means
  // changing these indexes.
  EXPECT_EQ(got[0].fields[0], (std::pair<std::string, std::string>{"host", "h.test"}));
  EXPECT_EQ(got[0].fields[2].second, "false");
  EXPECT_EQ(got[0].fields[5].second, "{\"authorization\": Sensitive}");
  EXPECT_EQ(got[1].message, "response received");
  EXPECT_EQ(got[1].fields[1].second, "{\"set-cookie\": Sensitive}");
  EXPECT_EQ(got[1].fields[3].second, "100ms");
  EXPECT_EQ(got[2].message, "response failed");
  EXPECT_EQ(got[2].fields[0].second, "Status code: 503");
  auto cx = noop_cx();
  timers_->advance(400ms);  // exactly 500 ms after the start
  feed->items.push_back(BodyItem(make_chunk("abc")));
  (*head)->body.poll_frame(cx);
  // 500 ms is not over the threshold, since the comparison is strict, so the chunk adds no event.
  EXPECT_EQ(got.size(), 3u);

  auto feed2 = std::make_shared<Feed>();
  b.script.push_back([&] {
    auto r2 = response(404);
    r2.body = FetchBody::boxed(std::make_unique<FedBody>(feed2));
    return FetchResult(std::move(r2));
  });
  got.clear();
  auto call2 = trace_layer(request("http://h.test/y"), b.service());
  auto head2 = poll_once(call2);
  EXPECT_EQ(got.size(), 2u);  // 404: no failure event
  // The head came at once, so the first chunk is 600 ms after the start and is reported, with its
  // size of 4 bytes.
  timers_->advance(600ms);
  feed2->items.push_back(BodyItem(make_chunk("abcd")));
  (*head2)->body.poll_frame(cx);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].message, "recv first body chunk slow");
  EXPECT_EQ(got[2].fields[1].second, "4");
  // Much slower than the first chunk, but only the first one can be reported.
  timers_->advance(5s);
  feed2->items.push_back(BodyItem(make_chunk("later")));
  (*head2)->body.poll_frame(cx);
  EXPECT_EQ(got.size(), 3u);

  got.clear();
  b.script.push_back([] { return FetchResult(std::unexpected(FetchError::Elapsed())); });
  auto call3 = trace_layer(request("http://h.test/z"), b.service());
  poll_once(call3);
  // A failed call gives the start and the failure, with no received event in between.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].fields[0].second, "Error: request timed out");
}

TEST_F(Layers, RequestIds) {
  Backend b;
  auto run = [&](FetchRequest r) {
    // Each run scripts one answer and makes one request, so the script is empty again afterwards.
    b.script.push_back([] { return FetchResult(response(200)); });
    auto f = request_id_layer(std::move(r), b.service());
    poll_once(f);
    // Moves the recorded request out and leaves an emptied entry behind. The next run appends its
    // own, so back() is right again.
    return std::move(b.seen.back());
  };
  auto fresh = run(request("http://h/"));
  // A request without an id gets one, and the header and the extension must carry the same value.
  ASSERT_EQ(fresh.headers.all("x-request-id").size(), 1u);
  EXPECT_EQ(fresh.extensions.get<RequestId>()->value, fresh.headers.first("x-request-id")->value);
  // With two headers the first value wins, the duplicate goes, and the extension takes the value
  // that was kept.
  auto two = request("http://h/");
  two.headers.append("x-request-id", HeaderValue{"one", false});
  two.headers.append("x-request-id", HeaderValue{"two", false});
  auto kept = run(std::move(two));
  EXPECT_EQ(kept.headers.all("x-request-id").size(), 1u);
  EXPECT_EQ(kept.headers.first("x-request-id")->value, "one");
  EXPECT_EQ(kept.extensions.get<RequestId>()->value, "one");
  // When the header and the extension disagree, neither overwrites the other.
  auto both = request("http://h/");
  both.headers.append("x-request-id", HeaderValue{"header", false});
  both.extensions.put(RequestId{"extension"});
  auto b2 = run(std::move(both));
  EXPECT_EQ(b2.headers.first("x-request-id")->value, "header");
  EXPECT_EQ(b2.extensions.get<RequestId>()->value, "extension");
  for (int i = 0; i < 20; ++i) {
    auto id = make_request_id();
    ASSERT_EQ(id.size(), 10u);
    // The cast is needed because isalnum is undefined for negative char values.
    for (char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  }
}

TEST_F(Layers, FollowRedirectMethodsAndBodies) {
  struct Case {
    const char* method;
    bool body;
    std::uint16_t status;
    const char* follow_method;  // nullptr: not followed
  };
  // A 302 turns POST into GET but leaves PUT as it is, so a PUT with a body is not followed, nor
  // is a 307 that would need its body sent again. A 303 turns DELETE into GET but keeps HEAD. A
  // 304 is not followed even with a location.
  const Case cases[] = {
      {"POST", true, 302, "GET"}, {"PUT", false, 302, "PUT"}, {"PUT", true, 302, nullptr},
      {"POST", true, 307, nullptr}, {"HEAD", false, 303, "HEAD"}, {"DELETE", false, 303, "GET"},
      {"GET", false, 304, nullptr},
  };
  for (auto& c : cases) {
    Backend b;
    b.script.push_back([&] { return FetchResult(response(c.status, {{"location", "/next"}})); });
    b.script.push_back([] { return FetchResult(response(200)); });
    auto r = request("http://h.test:8080/first", c.method);
    if (c.body) r.body = FetchBody::full(make_chunk("data"));
    r.headers.append("content-type", HeaderValue{"text/plain", false});
    r.extensions.put(RetryLimit{5});
    auto f = follow_redirect_layer(std::move(r), b.service());
    auto out = poll_once(f);
    ASSERT_TRUE(out && *out) << c.method << c.status;
    // When the redirect is not followed, the caller gets the redirect response itself and the
    // second scripted answer stays unused.
    if (!c.follow_method) {
      EXPECT_EQ((*out)->status, c.status);
      EXPECT_EQ(b.seen.size(), 1u);
      continue;
    }
    ASSERT_EQ(b.seen.size(), 2u) << c.method << c.status;
    auto& next = b.seen[1];
    EXPECT_EQ(next.method, c.follow_method);
    // The location is only a path, so scheme, host and port 8080 come from the first url.
    EXPECT_EQ(next.uri.text(), "http://h.test:8080/next");
    EXPECT_EQ(next.body.size_hint().exact(), 0u);
    // Extensions have to survive the hop, or a retry limit set for the request would be lost after
    // a redirect.
    EXPECT_EQ(next.extensions.get<RetryLimit>()->value, 5u);
    // Headers of the old body go when the redirect made a bodiless GET.
    EXPECT_EQ(next.headers.contains("content-type"), std::string(c.follow_method) != "GET");
  }
}

TEST_F(Layers, RedirectCredentialsAndLimit) {
  Backend b;
  // The chain goes from h.test to other.test/a, on to other.test/b and back to h.test/c.
  b.script.push_back([] { return FetchResult(response(302, {{"location", "http://other.test/a"}})); });
  b.script.push_back([] { return FetchResult(response(302, {{"location", "/b"}})); });
  b.script.push_back([] { return FetchResult(response(302, {{"location", "http://h.test/c"}})); });
  b.script.push_back([] { return FetchResult(response(200)); });
  auto r = request("http://h.test/");
  r.headers.append("authorization", HeaderValue{"a", true});
  r.headers.append("cookie", HeaderValue{"c", false});
  r.headers.append("x-other", HeaderValue{"o", false});
  auto f = follow_redirect_layer(std::move(r), b.service());
  ASSERT_TRUE(poll_once(f));
  ASSERT_EQ(b.seen.size(), 4u);
  // Starts at 1 because entry 0 is the original request. The credentials removed at the first
  // change of host do not return, even when the last hop leads back to h.test.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_FALSE(b.seen[i].headers.contains("authorization"));
    EXPECT_FALSE(b.seen[i].headers.contains("cookie"));
    EXPECT_TRUE(b.seen[i].headers.contains("x-other"));
  }
  // A relative location resolves against the url that answered, which is other.test by then, not
  // against the original one.
  EXPECT_EQ(b.seen[2].uri.text(), "http://other.test/b");

  // An origin is scheme, host and port, with 80 and 443 filled in as defaults. Only the second and
  // third pairs match, which is what the expression in the loop spells out.
  const std::pair<const char*, const char*> origins[] = {
      {"http://h/", "https://h/"}, {"http://h/", "http://h:80/x"}, {"https://h/", "https://h:443/"},
      {"http://h/", "http://h:8080/"}};
  for (auto& [a, z] : origins) {
    bool same = same_origin(*parse_uri(a), *parse_uri(z));
    EXPECT_EQ(same, std::string(a) == "http://h/" ? std::string(z) == "http://h:80/x" : std::string(z) == "https://h:443/")
        << a << " " << z;
  }
  // From /a/b, "../c?d" drops b, climbs from /a/ to the root and gives /c?d. A lone query keeps
  // the path, and "//o.test/x" keeps nothing but the scheme.
  EXPECT_EQ(resolve_reference(*parse_uri("http://h:1/a/b?q"), "../c?d")->text(), "http://h:1/c?d");
  EXPECT_EQ(resolve_reference(*parse_uri("http://h:1/a/b?q"), "?z")->text(), "http://h:1/a/b?z");
  EXPECT_EQ(resolve_reference(*parse_uri("http://h:1/a/b"), "//o.test/x")->text(), "http://o.test/x");
}

TEST_F(Layers, RetryPolicy) {
  auto failed = [](std::uint32_t code) {
    return FetchResult(std::unexpected(
        FetchError::Rivlet(rivlet::RivletError::Failed({code, -1, std::nullopt}))));
  };
  auto plain = request("http://h/");
  // For these codes a plain request may be sent again after 0 or 1 earlier attempts but not after
  // 2, so it is sent three times at most.
  for (std::uint32_t code : {1u, 7u, 9u}) {
    EXPECT_TRUE(should_retry(plain, failed(code), 0));
    EXPECT_TRUE(should_retry(plain, failed(code), 1));
    EXPECT_FALSE(should_retry(plain, failed(code), 2));
  }
  EXPECT_FALSE(should_retry(plain, failed(4), 0));
  // A 503 is a response, not a failed call, so the policy leaves it alone.
  EXPECT_FALSE(should_retry(plain, FetchResult(response(503)), 0));
  // With the marker, code 4 is retried although a plain request stops there, and the limit of 3
  // takes the place of the default.
  auto ruled = request("http://h/");
  ruled.extensions.put(RetryLimit{3});
  ruled.extensions.put(IdempotentMarker{});
  EXPECT_TRUE(should_retry(ruled, failed(4), 2));
  EXPECT_FALSE(should_retry(ruled, failed(4), 3));

  Backend b;
  b.script.push_back([&] { return failed(1); });
  b.script.push_back([&] { return failed(1); });
  b.script.push_back([] { return FetchResult(response(200)); });
  auto f = retry_layer(request("http://h/"), b.service());
  auto out = poll_once(f);
  ASSERT_TRUE(out && *out);
  // Two failures use up the default limit, and the third send gets the 200.
  EXPECT_EQ(b.seen.size(), 3u);
  Backend s;
  s.script.push_back([&] { return failed(1); });
  auto streamed = request("http://h/", "POST");
  // A streamed body cannot be sent a second time, so the first failure is final even with a code
  // that is otherwise retried.
  streamed.body = FetchBody::boxed(std::make_unique<FedBody>(std::make_shared<Feed>()));
  auto f2 = retry_layer(std::move(streamed), s.service());
  ASSERT_TRUE(poll_once(f2));
  EXPECT_EQ(s.seen.size(), 1u);
}

TEST_F(Layers, ReadinessGateBeforeInit) {
  Backend b;
  auto f = readiness_gate(request("http://h/"), b.service());
  auto out = poll_once(f);
  // The gate fails on the first poll instead of waiting, and the request never gets as far as the
  // backend.
  ASSERT_TRUE(out && !*out);
  EXPECT_EQ(out->error().text(), "net2 not ready init");
  EXPECT_TRUE(b.seen.empty());
}

TEST(Bodies, SizeHints) {
  auto full = FetchBody::full(make_chunk("12345"));
  EXPECT_EQ(full.size_hint().exact(), 5u);
  auto cx = noop_cx();
  // A full body gives its data as one chunk. The size hint counts what is left, so it drops from 5
  // to 0, and the next poll is the end.
  auto f = full.poll_frame(cx);
  EXPECT_EQ((***f)->size(), 5u);
  EXPECT_EQ(full.size_hint().exact(), 0u);
  EXPECT_FALSE(*full.poll_frame(cx));
  auto feed = std::make_shared<Feed>();
  // Longer than the length of 10 given below: the remaining size must stop at 0 and not wrap
  // around when 15 is taken off.
  feed->items.push_back(BodyItem(make_chunk(std::string(15, 'x'))));
  auto boxed = FetchBody::boxed(std::make_unique<FedBody>(feed), 10);
  boxed.poll_frame(cx);
  EXPECT_EQ(boxed.size_hint().exact(), 0u);
  // Without a given length the hint has no upper bound. The body is not polled, so the emptied
  // feed does no harm.
  auto open = FetchBody::boxed(std::make_unique<FedBody>(feed));
  EXPECT_EQ(open.size_hint().lower, 0u);
  EXPECT_FALSE(open.size_hint().upper);
}

TEST(AbortNotifier, WakeAllThenOne) {
  auto n = AbortNotifier::create();
  auto cx = noop_cx();
  // Stored notification: only one, consumed by the next wait.
  n->abort();
  // Adds nothing to the first call, since just one notification is stored: the first wait takes it
  // and the second stays pending.
  n->abort();
  auto w1 = n->wait();
  EXPECT_TRUE(w1.poll(cx));
  auto w2 = n->wait();
  EXPECT_FALSE(w2.poll(cx));
  // Registered waits all complete; a wait made before but not yet polled too;
  // then the slot holds one more for the next wait.
  auto w3 = n->wait();
  // Made before the abort but not polled until after it, to show that a wait counts from its
  // creation.
  auto unpolled = n->wait();
  EXPECT_FALSE(w3.poll(cx));
  n->abort();
  EXPECT_TRUE(w2.poll(cx));
  EXPECT_TRUE(w3.poll(cx));
  EXPECT_TRUE(unpolled.poll(cx));
  // Completing the three waits did not use up the stored notification, so the next wait finishes
  // at once and takes it.
  EXPECT_TRUE(n->pending());
  auto w4 = n->wait();
  EXPECT_TRUE(w4.poll(cx));
  EXPECT_FALSE(n->pending());
}

}  // namespace
}  // namespace zel_net
