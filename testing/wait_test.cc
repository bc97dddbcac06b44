/*
 * Checks both outcomes of the polling helper: a flag raised by another thread, and a condition
 * that stays false.
 */
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zc::testing {
namespace {

TEST(WaitForTest, EndsWhenTheConditionHoldsAndGivesUpAtTheLimit) {
  std::atomic<bool> set{false};
  std::thread setter([&] { set = true; });
  EXPECT_TRUE(WaitFor([&] { return set.load(); }));
  setter.join();

  int asks = 0;
  // `asks` counts up from 0, so the condition stays false while recording each call.
  EXPECT_FALSE(WaitFor([&] { return ++asks < 0; }, std::chrono::milliseconds(20), std::chrono::milliseconds(1)));
  EXPECT_GE(asks, 2) << "asked again after the last pause";
}

}  // namespace
}  // namespace zc::testing
