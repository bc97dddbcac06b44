/*
 * Pins down how each kind of body yields its frames, lowers its size hint and ends, and how a
 * response's content length is parsed. A `Poller` polls one frame at a time without blocking, and
 * `describe` turns the result into text, with `<pending>` and `<end>` for the cases without an
 * item. The channel tests hold both ends, so they can check what the sender sees after the body is
 * dropped and what the body sees after the sender is dropped.
 */
#include "lib-rivlet/src/body/mod.h"

#include <gtest/gtest.h>

#include "async/panic.h"
#include "lib-rivlet/test/fake_test_support.h"
#include "lib-rivlet/src/http/request.h"

namespace rivlet {
namespace {

using testing::describe;
using testing::Poller;

// A present but empty chunk is still an item: the first poll yields it and only the second ends.
// `empty()` holds no chunk at all, so its first poll ends.
TEST(RivletBodyTest, FullBodyYieldsItsChunkOnceThenEnds) {
  Poller poll;
  auto empty_chunk = RivletBody::full(make_chunk(""));
  EXPECT_EQ(empty_chunk.size_hint().exact(), 0u);
  auto f = poll.frame(empty_chunk);
  ASSERT_TRUE(f && *f);
  EXPECT_EQ(describe(f), "");
  EXPECT_EQ(describe(poll.frame(empty_chunk)), "<end>");

  auto none = RivletBody::empty();
  EXPECT_EQ(describe(poll.frame(none)), "<end>");

  auto bytes = RivletBody::full(make_chunk("abc"));
  EXPECT_EQ(bytes.size_hint().exact(), 3u);
  EXPECT_EQ(describe(poll.frame(bytes)), "abc");
  EXPECT_EQ(bytes.size_hint().exact(), 0u);
}

TEST(RivletBodyTest, ChannelBodyLowersItsHintAndEndsWithTheLastSender) {
  Poller poll;
  auto [tx, body] = RivletBody::channel(10);
  EXPECT_EQ(body.size_hint().exact(), 10u);
  // This poll finds nothing and leaves its waker with the channel; the wake count of 1 after the
  // send depends on it.
  EXPECT_EQ(describe(poll.frame(body)), "<pending>");
  Chunk c = make_chunk("0123456789abcdef");
  ASSERT_EQ(tx.try_send_data(c), RivletBodySender::TryResult::kQueued);
  EXPECT_EQ(poll.waker->wakes, 1);
  EXPECT_EQ(describe(poll.frame(body)), "0123456789abcdef");
  EXPECT_EQ(body.size_hint().exact(), 0u);  // a longer chunk leaves 0
  {
    // Destroying the only sender is what ends the body; an empty channel with a live sender would
    // stay pending.
    auto gone = std::move(tx);
  }
  EXPECT_EQ(describe(poll.frame(body)), "<end>");

  auto [tx2, unknown] = RivletBody::channel(std::nullopt);
  EXPECT_EQ(unknown.size_hint().lower, 0u);
  EXPECT_FALSE(unknown.size_hint().upper);
}

TEST(RivletBodyTest, DroppedBodyClosesTheChannelForSenders) {
  auto [tx, body] = RivletBody::channel(std::nullopt);
  Chunk first = make_chunk("queued");
  // Expires only if the queued send took the caller's reference and dropping the body released the
  // queued chunk.
  std::weak_ptr<const std::string> weak = first;
  ASSERT_EQ(tx.try_send_data(first), RivletBodySender::TryResult::kQueued);
  Chunk second = make_chunk("x");
  // One queued chunk already fills the channel. The refused chunk stays in `second`, so it can be
  // offered again below.
  EXPECT_EQ(tx.try_send_data(second), RivletBodySender::TryResult::kFull);
  { auto gone = std::move(body); }
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(tx.try_send_data(second), RivletBodySender::TryResult::kReceiverGone);
  auto back = zc::async::block_on(tx.send_data(make_chunk("y")));
  ASSERT_TRUE(back);
  EXPECT_EQ(**back, "y");
}

TEST(RivletBodyTest, PushErrorWaitsInATaskWhenTheChannelIsFull) {
  zc::async::ThreadPoolRuntime rt("body", 1);
  Poller poll;
  auto [tx, body] = RivletBody::channel(std::nullopt);
  Chunk c = make_chunk("a");
  ASSERT_EQ(tx.try_send_data(c), RivletBodySender::TryResult::kQueued);
  // The slot is taken by "a", so the error waits in a task on `rt`. That task has to keep the
  // channel open by itself, since `tx` is dropped before the error is delivered.
  tx.push_error(RivletError::Code(-210), rt.handle());
  { auto gone = std::move(tx); }
  EXPECT_EQ(describe(poll.frame(body)), "a");
  auto next = rt.block_on(body.next());
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<RivletError>(*next).to_string(), "Cronet Result Code: -210");
  EXPECT_FALSE(rt.block_on(body.next()).has_value());
}

// Yields five bytes first; each later poll panics with a message, throws a plain int or returns an
// error object, depending on the mode.
class ScriptedSource : public ChunkSource {
 public:
  explicit ScriptedSource(int mode) : mode_(mode) {}
  zc::async::Poll<std::optional<Item>> poll_chunk(zc::async::Context&) override {
    if (step_++ == 0) return std::optional<Item>(make_chunk("12345"));
    if (mode_ == 0) zc::async::panic("source broke");
    if (mode_ == 1) throw 7;
    return std::optional<Item>(std::make_unique<ChannelClosedError>());
  }

 private:
  int mode_;
  int step_ = 0;
};

TEST(RivletBodyTest, BoxedSourceErrorsAndPanicsBecomeErrorItems) {
  struct Case {
    int mode;
    std::string error;
    std::string after;
  };
  // A panic's message reaches the error item, while a thrown int carries no text and gets the
  // fixed one.
  Case cases[] = {{0, "<error: source broke>", "<end>"},
                  {1, "<error: panic happened>", "<end>"},
                  {2, "<error: channel closed>", "<error: channel closed>"}};
  for (auto& c : cases) {
    Poller poll;
    auto body = RivletBody::boxed(8, std::make_unique<ScriptedSource>(c.mode));
    EXPECT_EQ(describe(poll.frame(body)), "12345");
    // 8 announced less the 5 just yielded.
    EXPECT_EQ(body.size_hint().exact(), 3u);
    EXPECT_EQ(describe(poll.frame(body)), c.error) << c.mode;
    // A panic leaves an empty full body; an error keeps the source.
    auto after = poll.frame(body);
    if (c.mode == 2) {
      EXPECT_EQ(describe(after), "<error: channel closed>");
    } else {
      EXPECT_EQ(describe(after), c.after);
    }
  }
}

TEST(ContentLengthTest, ReadSizeAndHint) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  };
  // A leading plus is accepted and a leading space is not. The largest 64-bit value parses, and
  // one more overflows to no length.
  Case cases[] = {{"0", 0},
                  {"12", 12},
                  {"1000000", 1000000},
                  {"+7", 7},
                  {"abc", std::nullopt},
                  {" 12", std::nullopt},
                  {"18446744073709551616", std::nullopt},
                  {"18446744073709551615", 18446744073709551615ull},
                  {"", std::nullopt}};
  for (auto& c : cases) {
    ResponseHead head;
    // The first header decides: 99 is not used even when the first value cannot be parsed.
    head.headers = {{"content-length", c.value}, {"content-length", "99"}};
    EXPECT_EQ(parse_content_length(head), c.length) << c.value;
  }
  EXPECT_EQ(parse_content_length(ResponseHead{}), std::nullopt);
}

}  // namespace
}  // namespace rivlet
