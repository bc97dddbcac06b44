#include "testing/netns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zc::testing::netns {
namespace {

// This program has threads by the time a test runs, so the kernel refuses a
// new user namespace; the helper must say so and change nothing.
TEST(NetnsTest, RefusedOnceAThreadRuns) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
  });
  EXPECT_FALSE(Enter());
  EXPECT_FALSE(Entered());
  EXPECT_NE(SkipReason().find("thread"), std::string::npos) << SkipReason();
  EXPECT_FALSE(Ip({"link", "add", "zcx0", "type", "veth", "peer", "name", "zcx1"}));
  EXPECT_FALSE(SetResolvConf("nameserver 127.0.0.1\n"));
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_all();
  t.join();
}

}  // namespace
}  // namespace zc::testing::netns
