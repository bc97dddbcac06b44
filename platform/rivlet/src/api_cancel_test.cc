// Cancelling requests through the flat interface.
#include "api_test_support.h"

namespace rivlet_test {
namespace {

TEST_F(RivletTest, CancelMidBodyEndsOnceAndClosesTheConnection) {
  // A body far larger than the client takes in before it cancels.
  const std::string chunk = Pattern(8192);
  ScriptedResponse endless{.body_source = [chunk](uint64_t, size_t max) { return chunk.substr(0, max); },
                           .body_source_length = uint64_t{1} << 40};
  On("/stream", endless);
  Engine engine;
  Driver d(engine, executor, server.Url("/stream"), {.cancel_after_bytes = 1});
  ASSERT_TRUE(d.Run());
  EXPECT_EQ(d.terminal, "canceled");
  // Cancel again, from another thread and after the end: nothing happens.
  std::thread([&] { Cronet_UrlRequest_Cancel(d.request()); }).join();
  Cronet_UrlRequest_Cancel(d.request());
  executor.RunSync([] {});
  ExpectCleanDelivery(d);
  EXPECT_TRUE(server.WaitForClosedConnections(1, 20s));
}

TEST_F(RivletTest, CancelFromAnotherThreadAtAnyPointEndsExactlyOnce) {
  On("/p", {.body = Pattern(256 << 10)});
  Engine engine;
  for (int round = 0; round < 20; ++round) {
    Driver d(engine, executor, server.Url("/p"), {});
    ASSERT_EQ(d.Start(), Cronet_RESULT_SUCCESS);
    std::thread canceler([&] {
      for (int i = 0; i < round; ++i) std::this_thread::yield();
      Cronet_UrlRequest_Cancel(d.request());
      Cronet_UrlRequest_Cancel(d.request());
    });
    canceler.join();
    ASSERT_TRUE(d.WaitDone());
    executor.RunSync([] {});
    ExpectCleanDelivery(d);
    EXPECT_TRUE(d.terminal == "canceled" || d.terminal == "succeeded") << d.terminal;
  }
}

TEST_F(RivletTest, CancelBeforeStartDoesNothing) {
  Engine engine;
  Driver d(engine, executor, server.Url("/x"), {});
  Cronet_UrlRequest_Cancel(d.request());
  ASSERT_TRUE(d.Run());
  EXPECT_EQ(d.terminal, "succeeded");  // the 404 of the server
  EXPECT_EQ(d.status, 404);
}

}  // namespace
}  // namespace rivlet_test
