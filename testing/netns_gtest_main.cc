// main of test programs that run inside a network namespace of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "testing/netns.h"

int main(int argc, char** argv) {
  // Before anything can start a thread.
  if (!zc::testing::netns::Enter())
    std::fprintf(stderr, "network namespace refused (%s); its tests skip\n",
                 zc::testing::netns::SkipReason().c_str());
  setenv("TZ", "UTC", 1);
  tzset();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
