/*
 * Drives the client against a fake Rivlet library whose callbacks the tests trigger by hand. A
 * request test calls start_request, polls once to start the request, makes the fake report an
 * event, flushes, and then polls the future, the body or the completion receiver for the effect.
 * Calls and live objects are counted to show that handles are released once their request is over.
 * The global client and the loaded library last for the whole process, so tests that need them
 * absent, or that end the process, run their steps in a death-test child.
 */
#include "lib-rivlet/src/client/mod.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "async/panic.h"
#include "lib-rivlet/test/fake_test_support.h"
#include "lib-rivlet/test/missing_function.h"
#include "lib-rivlet/rivlet-sys/src/lib.h"

namespace rivlet {
namespace {

using testing::client;
using testing::describe;
using testing::fake;
using testing::FakeDelta;
using testing::Poller;

// The request pointer is borrowed from the fake and owns nothing; it is usable only while a
// UrlRequest held by the future, the context, the body or a completion record keeps the handle
// alive.
struct Started {
  ResponseFuture future;
  Cronet_UrlRequestPtr request;
  CompletionReceiver completion;
};

// Builds a request but doesn't start it: the first poll of the returned future does that. The
// defaults give a GET without a body, so no upload provider is made.
Started start_request(RivletBody body = RivletBody::empty(), bool follow = false,
                      RequestHead head = {"GET", "", {}}) {
  auto [tx, rx] = request_completion();
  auto fut = client().new_request("http://127.0.0.1:1/x", UrlRequestParams::from_request(head), follow,
                                  std::move(body), std::move(tx));
  // The fake names the latest request it created, so it has to be asked before another one is
  // made.
  return Started{std::move(fut), fake().fake_last_request(), std::move(rx)};
}

// Callbacks and tasks run on the executor thread. Without a flush between a fake event and its
// check, the check could run before the event has had its effect.
void flush() { fake().fake_flush(); }

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client();
    fake().fake_reset();
  }
  // A result forced with fake_set_result would otherwise reach into the next test.
  void TearDown() override { fake().fake_reset(); }
  Poller poll;
};

TEST_F(RequestTest, StreamsTheBodyInAnswerToReadsAndRecordsTheOutcome) {
  // Counts from its own construction on, so what earlier tests or blocks did doesn't show in the
  // numbers.
  FakeDelta delta;
  {
    auto s = start_request();
    // Still pending, but this poll has started the request. The parameters are already gone,
    // because new_request destroys them when it returns.
    EXPECT_FALSE(poll(s.future));
    EXPECT_EQ(delta.calls("Cronet_UrlRequest_Start"), 1);
    EXPECT_EQ(delta.calls("Cronet_UrlRequestParams_Destroy"), 1);
    // Header lines are separated by newlines. The names come back in lower case, and the repeated
    // X-Two stays as two entries in their order.
    fake().fake_response_started(s.request, 200, "h2", "Content-Length: 10\nX-Two: a\nX-Two: b");
    flush();
    // The head came after a pending poll, so the receiver must have woken the waker of that poll.
    EXPECT_GE(poll.waker->wakes, 1);
    auto r = poll(s.future);
    ASSERT_TRUE(r && r->has_value());
    Response resp = std::move(**r);
    EXPECT_EQ(resp.head.status, 200);
    EXPECT_EQ(resp.head.version, HttpVersion::kHttp2);
    EXPECT_EQ(resp.head.headers,
              (HeaderList{{"content-length", "10"}, {"x-two", "a"}, {"x-two", "b"}}));
    EXPECT_EQ(resp.body.size_hint().exact(), 10u);
    // The read size is the smaller of the content length and the maximum, here 10.
    EXPECT_EQ(fake().fake_pending_read_size(s.request), 10);
    ASSERT_EQ(fake().fake_read_completed(s.request, "hello", 5), 5);
    flush();
    EXPECT_EQ(describe(poll.frame(resp.body)), "hello");
    // The size is fixed when reading starts: after 5 of 10 bytes the next read still asks for 10,
    // not for the 5 that are left.
    EXPECT_EQ(fake().fake_pending_read_size(s.request), 10);  // the same buffer again
    ASSERT_EQ(fake().fake_read_completed(s.request, "world", 5), 5);
    flush();
    EXPECT_EQ(describe(poll.frame(resp.body)), "world");
    fake().fake_succeeded(s.request);
    flush();
    // Success frees the context along with its body sender, and that is what ends the body.
    EXPECT_EQ(describe(poll.frame(resp.body)), "<end>");
    auto done = s.completion.try_recv();
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->outcome);
    EXPECT_EQ(*done->outcome, 200);
    auto log = done->request.request_log();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->view(), "{\"url\":\"http://127.0.0.1:1/x\"}");
    // The length counts the closing NUL, so it is one more than the visible text.
    EXPECT_EQ(log->length_with_nul, log->view().size() + 1);
    EXPECT_EQ(delta.live("callback"), 0);
    EXPECT_EQ(delta.calls("Cronet_UrlRequest_Cancel"), 0);
  }
  // Checked outside the block because the response and the completion record in it can each keep
  // the request handle alive.
  EXPECT_EQ(delta.live("request"), 0);
  EXPECT_EQ(delta.live("params"), 0);
}

TEST_F(RequestTest, ZeroLengthBodyEndsNormally) {
  auto s = start_request();
  EXPECT_FALSE(poll(s.future));
  fake().fake_response_started(s.request, 200, "http/1.1", "Content-Length: 0");
  flush();
  auto r = poll(s.future);
  ASSERT_TRUE(r && r->has_value());
  // A length of 0 gives a read size of 0, and that read is still asked for; the body ends only
  // when the request succeeds.
  EXPECT_EQ(fake().fake_pending_read_size(s.request), 0);
  fake().fake_succeeded(s.request);
  flush();
  EXPECT_EQ(describe(poll.frame((*r)->body)), "<end>");
  EXPECT_EQ(*s.completion.try_recv()->outcome, 200);
}

TEST_F(RequestTest, BuildsTheHeadFromRivletsResponseInformation) {
  // The first three fields go into the fake; the others are what the head must show. raw,
  // negotiated and rejected are set only when the plain field couldn't carry the original value.
  struct Case {
    int status;
    const char* protocol;
    const char* headers;
    std::uint16_t head_status;
    HttpVersion version;
    std::optional<std::uint16_t> raw;
    std::optional<std::string> negotiated;
    HeaderList kept;
    std::optional<HeaderList> rejected;
  };
  // Statuses 1000 and 99 become 200 with the original kept in raw, while 204 passes through with
  // raw empty. An unknown protocol counts as HTTP/1.1 and its text is kept; an empty one leaves no
  // text. A name with a space or a value with the DEL byte goes to the rejected list in its
  // original case. The literal is split before b because b is a hex digit and would otherwise
  // become part of the \x7F escape.
  Case cases[] = {
      {1000, "h3", "", 200, HttpVersion::kHttp3, 1000, std::nullopt, {}, std::nullopt},
      {99, "", "", 200, HttpVersion::kHttp11, 99, std::nullopt, {}, std::nullopt},
      {204, "quic/1+spdy/3", "", 204, HttpVersion::kHttp11, std::nullopt, "quic/1+spdy/3", {}, std::nullopt},
      {200, "http/1.0", "Set-Cookie: a=1\nBad Name: v\nX-Del: a\x7F" "b\nSet-Cookie: b=2", 200,
       HttpVersion::kHttp10, std::nullopt, std::nullopt, {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}},
       HeaderList{{"Bad Name", "v"}, {"X-Del", "a\x7F" "b"}}},
  };
  for (auto& c : cases) {
    auto s = start_request();
    EXPECT_FALSE(poll(s.future));
    fake().fake_response_started(s.request, c.status, c.protocol, c.headers);
    flush();
    auto r = poll(s.future);
    ASSERT_TRUE(r && r->has_value()) << c.status;
    const ResponseHead& h = (*r)->head;
    EXPECT_EQ(h.status, c.head_status);
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.extensions.raw_status_code, c.raw);
    EXPECT_EQ(h.extensions.negotiated_protocol, c.negotiated);
    EXPECT_EQ(h.headers, c.kept);
    EXPECT_EQ(h.extensions.rejected_headers, c.rejected);
  }
  // Each pass drops a response whose body hasn't ended, which cancels its request; this lets that
  // work finish before TearDown resets the fake.
  flush();
}

// The body queue takes one chunk. A second chunk waits in a task on the executor, and the next
// read is asked for only after that chunk has found room, so a slow reader holds back the network
// side.
TEST_F(RequestTest, SlowConsumerGetsBackPressureAndDroppingTheBodyCancels) {
  FakeDelta delta;
  auto s = start_request();
  EXPECT_FALSE(poll(s.future));
  fake().fake_response_started(s.request, 200, "h2", "");
  flush();
  auto r = poll(s.future);
  ASSERT_TRUE(r && r->has_value());
  RivletBody body = std::move((*r)->body);
  // Without a Content-Length the read size is the maximum, 16384.
  EXPECT_EQ(fake().fake_pending_read_size(s.request), 16384);
  ASSERT_EQ(fake().fake_read_completed(s.request, "one", 3), 3);
  flush();
  // Queued at once, next read asked for.
  EXPECT_EQ(fake().fake_pending_read_size(s.request), 16384);
  ASSERT_EQ(fake().fake_read_completed(s.request, "two", 3), 3);
  flush();
  // The queue is full: a hand-over task holds the chunk, no read is asked.
  EXPECT_EQ(fake().fake_pending_read_size(s.request), -1);
  // Taking "one" makes room; the flush lets the waiting task queue "two" and ask for the next
  // read.
  EXPECT_EQ(describe(poll.frame(body)), "one");
  flush();
  EXPECT_EQ(fake().fake_pending_read_size(s.request), 16384);
  EXPECT_EQ(describe(poll.frame(body)), "two");
  ASSERT_EQ(fake().fake_read_completed(s.request, "three", 5), 5);
  // The queue was emptied above, so "three" goes straight in and "four" is the chunk that has to
  // wait.
  flush();
  ASSERT_EQ(fake().fake_read_completed(s.request, "four", 4), 4);
  flush();
  EXPECT_EQ(fake().fake_pending_read_size(s.request), -1);
  ASSERT_EQ(fake().fake_read_completed(s.request, "x", 1), -1);  // data only in answer to a read
  // Dropping the body mid-stream: queued chunk released, request canceled,
  // and the waiting hand-over task drops its chunk and cancels too.
  { auto gone = std::move(body); }
  flush();
  // One cancel comes from the guard in the dropped body, the other from the hand-over task that
  // finds its receiver gone.
  EXPECT_EQ(delta.calls("Cronet_UrlRequest_Cancel"), 2);
  auto done = s.completion.try_recv();
  ASSERT_TRUE(done);
  ASSERT_FALSE(done->outcome);
  EXPECT_EQ(done->outcome.error().to_string(), "Custom Error: request canceled");
  EXPECT_EQ(delta.live("callback"), 0);
  // Neither the queued chunk nor the waiting one may keep its buffer.
  EXPECT_EQ(delta.live("buffer"), 0);
}

TEST_F(RequestTest, FailuresBeforeAndAfterTheHead) {
  {
    auto s = start_request();
    EXPECT_FALSE(poll(s.future));
    FakeDelta delta;
    fake().fake_failed(s.request, 7, -102, "refused");
    flush();
    auto r = poll(s.future);
    ASSERT_TRUE(r && !r->has_value());
    EXPECT_EQ(r->error().kind(), RivletError::Kind::kFailed);
    EXPECT_EQ(r->error().failed().code, 7u);
    EXPECT_EQ(r->error().failed().msg, std::nullopt);
    // With a code other than 0 the message isn't even read, so the text "refused" shows up
    // nowhere.
    EXPECT_EQ(delta.calls("Cronet_Error_message_get"), 0);
    auto done = s.completion.try_recv();
    // The completion gets its own copy of the error that the future has already handed out.
    EXPECT_EQ(done->outcome.error().to_string(), "Cronet Error: code=7 / internal_code=-102");
  }
  {
    auto s = start_request();
    EXPECT_FALSE(poll(s.future));
    fake().fake_failed(s.request, 0, -1, "provider said no");
    flush();
    auto r = poll(s.future);
    ASSERT_TRUE(r && !r->has_value());
    // Code 0 is the one case in which the message is kept.
    EXPECT_EQ(r->error().failed().msg, "provider said no");
  }
  {
    auto s = start_request();
    EXPECT_FALSE(poll(s.future));
    fake().fake_response_started(s.request, 200, "", "");
    flush();
    auto r = poll(s.future);
    ASSERT_TRUE(r && r->has_value());
    fake().fake_read_completed(s.request, "ab", 2);
    flush();
    EXPECT_EQ(describe(poll.frame((*r)->body)), "ab");
    fake().fake_read_completed(s.request, "cd", 2);
    flush();
    // The head is already out, so this error has to travel through the body. "cd" still fills the
    // queue, so the error waits behind it and can't overtake the data.
    fake().fake_failed(s.request, 8, -101, "");
    flush();
    EXPECT_EQ(describe(poll.frame((*r)->body)), "cd");
    flush();  // the error waited for room in a task
    EXPECT_EQ(describe(poll.frame((*r)->body)), "<error: Cronet Error: code=8 / internal_code=-101>");
    // The error is given once; after it the body is simply at its end.
    EXPECT_EQ(describe(poll.frame((*r)->body)), "<end>");
  }
}

TEST_F(RequestTest, CancelAndDropAtEachStage) {
  {
    FakeDelta delta;
    auto s = start_request();
    { auto gone = std::move(s.future); }  // never polled
    // Dropping an unpolled future only releases what was made for it: a request that never started
    // needs no cancel.
    EXPECT_EQ(delta.calls("Cronet_UrlRequest_Start"), 0);
    EXPECT_EQ(delta.calls("Cronet_UrlRequest_Cancel"), 0);
  }
  {
    FakeDelta delta;
    auto s = start_request();
    EXPECT_FALSE(poll(s.future));
    { auto gone = std::move(s.future); }  // waiting for the head
    flush();
    // The drop cancels once, and Rivlet answers with the canceled callback, which fills the
    // completion and frees the callback object.
    EXPECT_EQ(delta.calls("Cronet_UrlRequest_Cancel"), 1);
    EXPECT_EQ(s.completion.try_recv()->outcome.error().to_string(), "Custom Error: request canceled");
    EXPECT_EQ(delta.live("callback"), 0);
  }
  {
    auto s = start_request();
    EXPECT_FALSE(poll(s.future));
    fake().fake_canceled(s.request);  // Rivlet cancels before the head
    flush();
    auto r = poll(s.future);
    ASSERT_TRUE(r && !r->has_value());
    // on_canceled sends nothing to the head; the sender dies with the context, and the future
    // reports the closed channel.
    EXPECT_EQ(r->error().to_string(), "channel closed");
    EXPECT_EQ(r->error().kind(), RivletError::Kind::kAny);
  }
  {
    auto s = start_request();
    EXPECT_FALSE(poll(s.future));
    fake().fake_response_started(s.request, 200, "", "");
    flush();
    auto r = poll(s.future);
    fake().fake_read_completed(s.request, "ab", 2);
    fake().fake_canceled(s.request);  // while the body streams
    flush();
    EXPECT_EQ(describe(poll.frame((*r)->body)), "ab");
    // A cancel during the body looks like a normal end to the reader; only the completion record
    // tells the two apart.
    EXPECT_EQ(describe(poll.frame((*r)->body)), "<end>");
  }
}

TEST_F(RequestTest, RedirectsAreReportedOrFollowed) {
  {
    FakeDelta delta;
    // Redirects aren't followed by default, so the 302 itself is the response, with its target in
    // the headers and an empty body.
    auto s = start_request();
    EXPECT_FALSE(poll(s.future));
    fake().fake_redirect(s.request, 302, "Location: /next");
    flush();
    auto r = poll(s.future);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->head.status, 302);
    EXPECT_EQ(*(*r)->head.header("location"), "/next");
    EXPECT_EQ(describe(poll.frame((*r)->body)), "<end>");
    flush();
    // The request is still open at the redirect. The guard that poll attached to the empty body
    // cancels it, even though the response is still held here.
    EXPECT_EQ(delta.calls("Cronet_UrlRequest_Cancel"), 1);
    EXPECT_EQ(delta.calls("Cronet_UrlRequest_FollowRedirect"), 0);
    EXPECT_EQ(s.completion.try_recv()->outcome.error().to_string(), "Custom Error: request canceled");
  }
  {
    FakeDelta delta;
    auto s = start_request(RivletBody::empty(), /*follow=*/true);
    EXPECT_FALSE(poll(s.future));
    fake().fake_redirect(s.request, 302, "Location: /next");
    flush();
    // Following keeps the head sender in the context for the final response, so the future stays
    // pending.
    EXPECT_FALSE(poll(s.future));
    EXPECT_EQ(delta.calls("Cronet_UrlRequest_FollowRedirect"), 1);
    fake().fake_succeeded(s.request);  // ends it without a head
    flush();
  }
}

TEST_F(RequestTest, RefusedOrUnstartedRequestsReleaseTheirContext) {
  struct Case {
    const char* which;
    int result;
  };
  // The two cases fail at different points: init is refused inside new_request and the error waits
  // in the future, while start fails in the first poll.
  for (auto c : {Case{"init", -206}, Case{"start", -204}}) {
    FakeDelta delta;
    fake().fake_set_result(c.which, c.result);
    {
      // A body that isn't empty is needed here, or no provider would be made and its release
      // wouldn't be tested.
      auto s = start_request(RivletBody::full(make_chunk("upload")));
      auto r = poll(s.future);
      ASSERT_TRUE(r && !r->has_value());
      EXPECT_EQ(r->error().to_string(), "Cronet Result Code: " + std::to_string(c.result));
      EXPECT_EQ(delta.calls("Cronet_UrlRequest_Start"), std::string(c.which) == "init" ? 0 : 1);
      EXPECT_EQ(delta.calls("Cronet_UrlRequestParams_Destroy"), 1);
      // Nothing will call back: context, callback, provider and the
      // completion sender are gone.
      EXPECT_EQ(delta.live("callback"), 0);
      EXPECT_EQ(delta.live("provider"), 0);
      // The completion sender was in the context, so its receiver sees a closed channel instead of
      // a record.
      EXPECT_EQ(s.completion.try_recv().error(), zc::async::TryRecvError::kClosed);
    }
    EXPECT_EQ(delta.live("request"), 0);
    // Clears the forced result, or the start case would still be refused at init.
    fake().fake_reset();
  }
}

TEST_F(RequestTest, PollingADoneFutureIsAFault) {
  fake().fake_set_result("init", -300);
  auto s = start_request();
  // The refused request gives its error on this poll and becomes done, so the next poll must
  // panic.
  ASSERT_TRUE(poll(s.future));
  EXPECT_THROW(poll(s.future), zc::async::Panic);
}

TEST_F(RequestTest, RequestParamsFromTheHead) {
  std::vector<std::string> warnings;
  set_warning_sink([&](std::string_view w) { warnings.emplace_back(w); });
  // Covers an empty value, an empty name, a repeated name and two names that differ only in case.
  RequestHead head{"PROPFIND", "", {{"Accept", "a"}, {"X-Empty", ""}, {"", "v"}, {"B", "1"}, {"accept", "b"},
                                     {"Accept", "c"}}};
  auto s = start_request(RivletBody::empty(), false, head);
  // The sink refers to the local vector, so it must be removed before that goes out of scope.
  set_warning_sink(nullptr);
  // Headers come out sorted by name with case kept apart: "Accept" before "B" before "accept". The
  // two "Accept" values keep their order, and the headers with an empty name or value are left out
  // with a warning.
  EXPECT_EQ(std::string(fake().fake_request_info(s.request)), "PROPFIND\nAccept: a\nAccept: c\nB: 1\naccept: b");
  EXPECT_EQ(warnings, (std::vector<std::string>{"header value is empty for X-Empty", "header key is empty"}));

  UrlRequestParams params = UrlRequestParams::from_request({"GET", "", {}});
  FakeDelta delta;
  AuthCredentials creds;
  sys::Cronet_AuthCredentials_username_set(creds.get(), "user");
  sys::Cronet_AuthCredentials_password_set(creds.get(), "secret");
  params.set_auth_credentials(std::move(creds));
  // The credentials were made after the delta began, so 0 means that handing them over left no
  // handle behind.
  EXPECT_EQ(delta.live("credentials"), 0);
}

TEST(ClientTest, RunnablesRunOnTheExecutorThreadAndOpaqueStoreIsEnabled) {
  client();
  FakeDelta delta;
  auto s = start_request();
  Poller poll;
  EXPECT_FALSE(poll(s.future));
  fake().fake_succeeded(s.request);
  flush();
  EXPECT_STREQ(fake().fake_thread_of("Cronet_Runnable_Run"), "t:rivlet");
  EXPECT_GT(delta.calls("Cronet_Runnable_Run"), 0);
  EXPECT_GT(delta.calls("Cronet_Runnable_Destroy"), 0);
  // A runnable destroyed without having run would mean lost work; this is the total for the
  // process, not a difference.
  EXPECT_EQ(fake().fake_count("Cronet_Runnable_Destroy_unrun"), 0);

  EngineParams params;
  int enabled = fake().fake_count("Cronet_EngineParams_enable_opaque_data_store_set");
  params.add_opaque_data_store({});
  EXPECT_EQ(fake().fake_count("Cronet_EngineParams_enable_opaque_data_store_set"), enabled + 1);
  int adds = fake().fake_count("Cronet_OpaqueData_data_add");
  params.add_opaque_data_store({{1, 2, 3}, {4}});
  // Three bytes and one byte make four single-byte adds.
  EXPECT_EQ(fake().fake_count("Cronet_OpaqueData_data_add"), adds + 4);

  // A second init does nothing.
  int engines = fake().fake_count("Cronet_Engine_Create");
  // The client exists by now, so the empty builder is never used to make an executor.
  EXPECT_TRUE(RivletClient::init(params, {}));
  EXPECT_EQ(fake().fake_count("Cronet_Engine_Create"), engines);
}

TEST(ClientDeathTest, InitFailureLeavesNoClientAndALaterInitTriesAgain) {
  // This style runs the child as a fresh start of the test program, so it begins without the
  // global client that other tests create.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first engine start is forced to fail with -200 and must shut down and destroy that engine.
  // Two threads then call init together and share one more start, which makes two in total. The
  // child reports through its exit code, 0 only if each condition held.
  EXPECT_EXIT(
      {
        bool ok = true;
        EXPECT_THROW(RivletClient::global(), zc::async::Panic);
        try {
          RivletClient::global();
        } catch (const zc::async::Panic& p) {
          ok &= std::string(p.what()) == "Global client is not initialized";
        }
        ok &= init_rivlet_library(FAKE_RIVLET_PATH).has_value();
        fake().fake_set_result("engine_start", -200);
        {
          EngineParams params;
          auto r = RivletClient::init(params, {"t:rivlet", std::nullopt});
          ok &= !r && r.error().to_string() == "Cronet Result Code: -200";
          ok &= fake().fake_count("Cronet_Engine_Shutdown") == 1 && fake().fake_count("Cronet_Engine_Destroy") == 1;
          ok &= !RivletClient::is_initialized();
          fake().fake_set_result("engine_start", 0);
          // Concurrent callers: one engine start.
          std::thread other([&] { ok &= RivletClient::init(params, {}).has_value(); });
          ok &= RivletClient::init(params, {}).has_value();
          other.join();
          ok &= fake().fake_count("Cronet_Engine_StartWithParams") == 2;
          ok &= RivletClient::is_initialized();
        }
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CallbackDeathTest, BrokenPromisesOfRivletEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* callback;
    const char* arg;
    const char* report;
  };
  // Each row names a callback, the argument to break and a pattern for the expected report, hence
  // the escaped brackets. In the "read" and "none" row no response has started, so there is no
  // body sender to unwrap.
  Case cases[] = {
      {"started", "request", "Assert failed: !request.is_null\\(\\) at .*urlrequest.cc:[0-9]+ - \n"},
      {"started", "self", "Assert failed: !self_.is_null\\(\\)"},
      {"read", "buffer", "Assert failed: !buffer.is_null\\(\\)"},
      {"read", "none", "Panic abort at lib-rivlet/src/error:51 - unwrap failed"},
      {"failed", "none", "Assert failed: !error.is_null\\(\\)"},
      {"upload_read", "sink", "Assert failed: !upload_data_sink.is_null\\(\\)"},
      {"upload_read", "size0", "Assert failed: buffer.remaining\\(\\) > 0"},
  };
  for (auto& c : cases) {
    // The child must end with code 7 from inside the callback. If the broken call were let
    // through, the child would reach its own exit with 0 and the case would fail. The request
    // carries a body so that the upload rows have a provider to call.
    EXPECT_EXIT(
        {
          auto s = start_request(RivletBody::full(make_chunk("u")));
          Poller poll;
          (void)poll(s.future);
          fake().fake_null_callback(s.request, c.callback, c.arg);
          flush();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(7), c.report)
        << c.callback << " " << c.arg;
  }
}

TEST(BindingDeathTest, LoadErrorsThenTheRightLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed load can be followed by another try, but a successful one is final: the third call
  // names a path that doesn't exist and still returns the library loaded before.
  EXPECT_EXIT(
      {
        bool ok = true;
        auto bad = init_rivlet_library("/nonexistent/librivlet.so");
        ok &= !bad && bad.error().to_string() == "LoadLibraryExW failed" && bad.error().has_code;
        auto good = init_rivlet_library(FAKE_RIVLET_PATH);
        ok &= good.has_value();
        // Loaded is final: another path is not looked at.
        auto again = init_rivlet_library("/nonexistent/other.so");
        ok &= again.has_value() && *again == *good;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Asking for the library before any load must panic. The exit codes keep the outcomes apart: 0
  // for the right text, 1 for another text, 2 for no panic.
  EXPECT_EXIT(
      {
        try {
          rivlet_library();
        } catch (const zc::async::Panic& p) {
          std::_Exit(std::string(p.what()).find("absent value") != std::string::npos ? 0 : 1);
        }
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BindingDeathTest, PathWithNonAsciiCharactersLoads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both the directory and the file name have bytes outside ASCII, and the directory name also
  // contains a space.
  std::string dir = ::testing::TempDir() + "r\xC3\xAFvlet \xE2\x9C\x93";
  std::string path = dir + "/lib\xC3\xA9.so";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(FAKE_RIVLET_PATH, path, std::filesystem::copy_options::overwrite_existing);
  // Loading in a child means that the library is no longer in use by the time its directory is
  // removed.
  EXPECT_EXIT(std::_Exit(init_rivlet_library(path).has_value() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

TEST(BindingDeathTest, AMissingFunctionFailsOnlyWhenCalled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // This library lacks one function. Loading it has to work all the same, and the failure may come
  // only when that function is called; the helper's result becomes the exit code.
  EXPECT_EXIT(
      std::_Exit(testing::MissingRequestLogFailsOnlyWhenCalled(FAKE_RIVLET_LACKING_PATH) ? 0 : 1),
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rivlet
