#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/md5.h"
#include "base/rand_util.h"

namespace base {
namespace {

TEST(MD5Test, KnownDigests) {
  // RFC 1321's test suite, plus the signing text form "T N K".
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  for (const auto& c : cases) EXPECT_EQ(MD5String(c.input), c.hex) << c.input;
}

TEST(RandUtilTest, RandIntStaysInRange) {
  const struct {
    int min, max;
  } cases[] = {{0, 0}, {0, 1}, {-3, 3}, {0, 2147483647}, {-2147483647 - 1, 2147483647}};
  for (const auto& c : cases) {
    for (int i = 0; i < 200; ++i) {
      int v = RandInt(c.min, c.max);
      EXPECT_GE(v, c.min);
      EXPECT_LE(v, c.max);
    }
  }
}

TEST(RandUtilTest, SmallRangeReachesEveryValue) {
  std::set<int> seen;
  for (int i = 0; i < 2000 && seen.size() < 7; ++i) seen.insert(RandInt(-3, 3));
  EXPECT_EQ(seen.size(), 7u);
}

TEST(RandUtilTest, RandBytesFillsTheBuffer) {
  // 64 zero bytes in a row from a real source would be a broken source.
  unsigned char buf[64] = {};
  RandBytes(buf, sizeof(buf));
  bool any = false;
  for (unsigned char b : buf) any |= b != 0;
  EXPECT_TRUE(any);
}

}  // namespace
}  // namespace base
