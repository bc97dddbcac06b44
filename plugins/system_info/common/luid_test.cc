#include "plugins/system_info/common/luid.h"

#include <gtest/gtest.h>

namespace zel::sysinfo {
namespace {

TEST(LuidTest, StableIdsAndTheirText) {
  // FNV-1a's published values: the same in every run, and so across processes.
  EXPECT_EQ(StableId(""), 0x811C9DC5u);
  EXPECT_EQ(StableId("a"), 0xE40C292Cu);
  EXPECT_EQ(StableId("foobar"), 0xBF9CF968u);
  EXPECT_EQ(LuidForDevice("0000:01:00.0").low, StableId("0000:01:00.0"));
  EXPECT_EQ(LuidForDevice("0000:01:00.0").high, 0);
  EXPECT_EQ(FormatLuid(AdapterLuid{0xC4A1, 0}), "0x00000000-0x0000C4A1");
}

}  // namespace
}  // namespace zel::sysinfo
