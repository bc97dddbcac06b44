/*
 * Runs the upload provider against a fake Rivlet that pulls the body on command. `start` begins a
 * request, `read` asks for bytes and flushes the fake, and `answers` returns what the sink was
 * told since the last look. An empty string therefore means that a read is still waiting or will
 * not be answered. Beyond the bytes themselves, the tests check when the provider is destroyed and
 * that a producer then finds its channel closed.
 */
#include "lib-rivlet/src/body/upload_data.h"

#include <gtest/gtest.h>

#include "lib-rivlet/src/client/mod.h"
#include "lib-rivlet/test/fake_test_support.h"

namespace rivlet {
namespace {

using testing::client;
using testing::fake;
using testing::FakeDelta;
using testing::Poller;

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client();
    fake().fake_reset();
  }
  // Starts a request with `body`; the fake then pulls it on command.
  void start(RivletBody body) {
    auto [tx, rx] = request_completion();
    // Kept in the fixture because dropping the future cancels the request.
    future_.emplace(client().new_request("http://127.0.0.1:1/up", UrlRequestParams::from_request({"POST", "", {}}),
                                         false, std::move(body), std::move(tx)));
    completion_.emplace(std::move(rx));
    request_ = fake().fake_last_request();
    EXPECT_FALSE(poll_(*future_));
  }
  std::string read(std::uint64_t size) {
    fake().fake_upload_read(request_, size);
    fake().fake_flush();
    return answers();
  }
  std::string answers() {
    // The fake's log grows over the whole request, and `seen_` marks how much was already
    // returned. After "ok 3 [abc];" it stands at 11, so the next call starts behind that answer.
    std::string all = fake().fake_upload_answers(request_);
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }
  void end_request() {
    fake().fake_succeeded(request_);
    fake().fake_flush();
  }

  Poller poll_;
  std::optional<ResponseFuture> future_;
  std::optional<CompletionReceiver> completion_;
  Cronet_UrlRequestPtr request_ = nullptr;
  std::size_t seen_ = 0;
};

TEST_F(UploadTest, FullBodyInBufferSizedPieces) {
  std::string bytes(100, 'x');
  start(RivletBody::full(make_chunk(bytes)));
  EXPECT_EQ(fake().fake_upload_length(request_), 100);
  EXPECT_EQ(read(64), "ok 64 [" + std::string(64, 'x') + "];");
  EXPECT_EQ(read(64), "ok 36 [" + std::string(36, 'x') + "];");
  // The length was fixed at 100 and all of it was sent, so one more read is an error and not a
  // final read.
  EXPECT_EQ(read(64), "error unexpected eof;");
  end_request();
}

TEST_F(UploadTest, EmptyBodiesMakeNoProvider) {
  FakeDelta delta;
  start(RivletBody::full(make_chunk("")));
  auto [tx, body] = RivletBody::channel(0);
  end_request();
  EXPECT_EQ(delta.live("provider"), 0);
  // No live provider could also mean one was made and destroyed; this count shows that none was
  // created.
  EXPECT_EQ(fake().fake_count("Cronet_UploadDataProvider_CreateWith"), 0);
}

TEST_F(UploadTest, ChunkedBodyEndsWithAFinalRead) {
  auto [tx, body] = RivletBody::channel(std::nullopt);
  start(std::move(body));
  EXPECT_EQ(fake().fake_upload_length(request_), -1);
  EXPECT_EQ(read(16), "");  // waits for the producer
  Chunk c = make_chunk("abc");
  ASSERT_EQ(tx.try_send_data(c), RivletBodySender::TryResult::kQueued);
  fake().fake_flush();
  EXPECT_EQ(answers(), "ok 3 [abc];");
  EXPECT_EQ(read(16), "");
  { auto gone = std::move(tx); }
  fake().fake_flush();
  EXPECT_EQ(answers(), "ok 0 final [];");
  end_request();
}

// 40000 bytes fill two reads of 16384 and leave 7232. That tail does not fill the third buffer, so
// the read stays open until the next chunk adds two bytes, which makes 7234.
TEST_F(UploadTest, LargeChunkIsSpreadOverReadsAndTheTailWaitsForMore) {
  auto [tx, body] = RivletBody::channel(std::nullopt);
  start(std::move(body));
  EXPECT_EQ(fake().fake_upload_length(request_), -1);
  EXPECT_EQ(read(16384), "");
  std::string big(40000, 'b');
  Chunk c = make_chunk(big);
  ASSERT_EQ(tx.try_send_data(c), RivletBodySender::TryResult::kQueued);
  fake().fake_flush();
  EXPECT_EQ(answers(), "ok 16384 [" + std::string(16384, 'b') + "];");
  EXPECT_EQ(read(16384), "ok 16384 [" + std::string(16384, 'b') + "];");  // from the leftover
  EXPECT_EQ(read(16384), "");  // 7232 copied, waiting for more
  Chunk more = make_chunk("cc");
  ASSERT_EQ(tx.try_send_data(more), RivletBodySender::TryResult::kQueued);
  fake().fake_flush();
  EXPECT_EQ(answers(), "ok 7234 [" + std::string(7232, 'b') + "cc];");
  end_request();
}

TEST_F(UploadTest, ShortBodyAndProducerErrors) {
  {
    auto [tx, body] = RivletBody::channel(10);
    start(std::move(body));
    // Asking for the length also switches the provider to fixed-length mode, which the error at
    // the early end relies on.
    EXPECT_EQ(fake().fake_upload_length(request_), 10);
    Chunk c = make_chunk("four");
    ASSERT_EQ(tx.try_send_data(c), RivletBodySender::TryResult::kQueued);
    { auto gone = std::move(tx); }
    // The sender is already gone, yet this read reports only the four bytes. The end shows on the
    // next read, six bytes short of the announced ten.
    EXPECT_EQ(read(16), "ok 4 [four];");
    EXPECT_EQ(read(16), "error unexpected eof;");
    end_request();
  }
  {
    // The next request has its own answer log, so the offset starts again.
    seen_ = 0;
    auto [tx, body] = RivletBody::channel(std::nullopt);
    start(std::move(body));
    EXPECT_EQ(read(16), "");
    // An empty handle will do here: the channel has room, so the error is queued without a task.
    tx.push_error(RivletError::Msg("boom"), zc::async::Handle());
    fake().fake_flush();
    EXPECT_EQ(answers(), "error Custom Error: boom;");
    fake().fake_upload_rewind(request_);
    fake().fake_flush();
    EXPECT_EQ(answers(), "rewind error does not support rewind;");
    end_request();
  }
}

// The waiting read is woken by the end of the request, not by the body. The provider then closes
// itself, and the producer learns of it on its next send.
TEST_F(UploadTest, RequestEndWhileAReadWaitsClosesTheProviderWithoutAnAnswer) {
  FakeDelta delta;
  auto [tx, body] = RivletBody::channel(std::nullopt);
  start(std::move(body));
  EXPECT_EQ(read(16), "");
  // The caller drops the future: the request is canceled and ends.
  future_.reset();
  fake().fake_flush();
  EXPECT_EQ(delta.calls("Cronet_UrlRequest_Cancel"), 1);
  EXPECT_EQ(delta.live("provider"), 0);
  EXPECT_EQ(answers(), "");
  // The producer sees the body closed.
  Chunk c = make_chunk("late");
  EXPECT_EQ(tx.try_send_data(c), RivletBodySender::TryResult::kReceiverGone);
}

TEST_F(UploadTest, ReadAfterTheEndIsNeverAnswered) {
  FakeDelta delta;
  // Keeps the fake from closing the provider when the request ends, so that a read can still
  // arrive afterwards.
  fake().fake_set_result("no_auto_close", 1);
  start(RivletBody::full(make_chunk("data")));
  end_request();
  EXPECT_EQ(delta.live("provider"), 1);  // Rivlet has not closed it yet
  // The body still holds "data", but the end of the request is checked first. The provider closes
  // in a task, which the flush inside `read` lets run.
  EXPECT_EQ(read(16), "");
  EXPECT_EQ(delta.live("provider"), 0);
}

TEST_F(UploadTest, RivletsCloseReleasesTheBody) {
  FakeDelta delta;
  fake().fake_set_result("no_auto_close", 1);
  auto [tx, body] = RivletBody::channel(std::nullopt);
  start(std::move(body));
  // Here the close comes from Rivlet while the request is still running, so the body is released
  // before the request ends.
  fake().fake_upload_close(request_);
  fake().fake_flush();
  EXPECT_EQ(delta.live("provider"), 0);
  Chunk c = make_chunk("x");
  EXPECT_EQ(tx.try_send_data(c), RivletBodySender::TryResult::kReceiverGone);
  end_request();
}

}  // namespace
}  // namespace rivlet
