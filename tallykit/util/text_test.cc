/*
 * Pins the edge cases of the text helpers, JSON reading and writing, and gzip compression with
 * fixed inputs. The UUID test checks shape and difference instead, because the bytes are random.
 */
#include "tallykit/util/text.h"

#include <gtest/gtest.h>

#include "base/gzip.h"
#include "base/json_text.h"
#include "tallykit/util/gzip.h"
#include "tallykit/util/json.h"

namespace tallyer {
namespace {

TEST(Text, Utf8CheckAndRepair) {
  EXPECT_TRUE(IsValidUtf8("h\xc3\xa9"));
  // A lead byte whose continuation byte is missing.
  EXPECT_FALSE(IsValidUtf8("\xc3"));
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));      // overlong
  EXPECT_EQ(FixUtf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(HostText(nullptr), "");
}

TEST(Text, ParseU64) {
  // The largest value that fits, followed by the first that does not.
  EXPECT_EQ(ParseU64("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(ParseU64("18446744073709551616"));
  EXPECT_FALSE(ParseU64(""));
  EXPECT_FALSE(ParseU64("-1"));
  EXPECT_FALSE(ParseU64(" 1"));
}

TEST(Text, DateTimeAtUtcPlusEight) {
  EXPECT_EQ(DateTimeUtc8(0), "1970-01-01 08:00:00");
  // The 999 ms are dropped, and 22:13:20 UTC on the 14th crosses midnight at UTC+8.
  EXPECT_EQ(DateTimeUtc8(1'700'000'000'999), "2023-11-15 06:13:20");
  EXPECT_EQ(DateTimeUtc8(-1), "1970-01-01 07:59:59");
}

TEST(Text, Uuid) {
  std::string a = NewUuid(), b = NewUuid();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  // Index 19 opens the fourth group; its top two bits are fixed at 10, which leaves 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

TEST(Json, DumpIsCompactSortedAndRepairsUtf8) {
  Json j = base::ParseJsonText(R"({"b": 1, "a": [true, null]})");
  EXPECT_EQ(base::WriteJsonText(j), R"({"a":[true,null],"b":1})");
  EXPECT_EQ(base::WriteJsonText(Json(std::string("\xff"))), "\"\xEF\xBF\xBD\"");
  EXPECT_TRUE(base::ParseJsonText("{").is_discarded());
  EXPECT_EQ(JsonU64(Json(-1)), std::nullopt);
  EXPECT_EQ(JsonU64(Json(1.5)), std::nullopt);
}

TEST(Gzip, RoundTrip) {
  auto z = Gzip("hello hello hello");
  ASSERT_TRUE(z);
  EXPECT_EQ(static_cast<unsigned char>((*z)[0]), 0x1f);
  EXPECT_EQ(base::Gunzip(*z, 1 << 20).value_or(""), "hello hello hello");
}

}  // namespace
}  // namespace tallyer
