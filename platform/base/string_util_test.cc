/*
 * Pins down the exact results of the UTF conversions, string helpers, splitters and number parsers
 * with literal inputs. The tests share no fixture and no state, so they can run in any order. Many
 * cases sit on a boundary: the last valid value next to the first invalid one, or empty and
 * truncated text. Several also check what a failing call leaves in its output, so changing that
 * counts as a change of behaviour.
 */
#include "base/string_util.h"

#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "base/string_number_conversions.h"
#include "base/string_split.h"
#include "base/utf_string_conversions.h"

namespace base {
namespace {

// The sample holds characters of one, two, three and four UTF-8 bytes, so each encoded length is
// exercised in both directions.
TEST(UtfConversionTest, ValidTextRoundTrips) {
  const std::string text = "a\u00e9\u4e2d\U0001F600z";
  const std::u16string wide = UTF8ToUTF16(text);
  EXPECT_EQ(wide, u"a\u00e9\u4e2d\U0001F600z");
  // One unit each for a, U+00E9, U+4E2D and z, plus two for U+1F600.
  EXPECT_EQ(wide.size(), 6u);  // the emoji is a surrogate pair
  EXPECT_EQ(UTF16ToUTF8(wide), text);
  EXPECT_EQ(WideToUTF8(UTF8ToWide(text)), text);
  EXPECT_EQ(UTF16ToWide(wide), UTF8ToWide(text));
  EXPECT_EQ(WideToUTF16(UTF8ToWide(text)), wide);
  EXPECT_TRUE(IsStringUTF8(text));
}

// Fixes how many U+FFFD a bad sequence yields. Bytes that can never begin a valid sequence
// together are replaced one by one, so C0 AF gives two; a valid but cut-off start such as E4 B8
// gives one, and the character after it is kept.
TEST(UtfConversionTest, InvalidUtf8BecomesReplacement) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // The literal "a\xff" "b" is split because a hex escape takes in every hex digit that follows,
  // and b is one.
  const Case cases[] = {
      {"a\xff" "b", u"a\uFFFDb"},
      {"\xc0\xaf", u"\uFFFD\uFFFD"},           // overlong
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},  // overlong, 3 bytes
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xe4\xb8", u"\uFFFD"},                 // truncated at the end
      {"\xe4\xb8z", u"\uFFFDz"},               // truncated, then ASCII
      {"\xf0\x9f\x98", u"\uFFFD"},
      {"\x80\x80", u"\uFFFD\uFFFD"},           // lone continuation bytes
  };
  for (const auto& c : cases) {
    std::u16string out;
    // The form with an output pointer reports failure yet still delivers the converted text; the
    // form below returns the same text without a status.
    EXPECT_FALSE(UTF8ToUTF16(c.in.data(), c.in.size(), &out));
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(UTF8ToUTF16(c.in), c.out);
    EXPECT_FALSE(IsStringUTF8(c.in));
    EXPECT_TRUE(IsStringUTF8(ScrubUTF8(c.in)));
  }
  // NUL is an ordinary character.
  EXPECT_EQ(UTF8ToUTF16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  // Only FF is replaced, by the three bytes of U+FFFD; the valid three-byte character after it is
  // untouched.
  EXPECT_EQ(ScrubUTF8("ok\xff\xe4\xb8\xad"), "ok\xef\xbf\xbd\xe4\xb8\xad");
}

TEST(UtfConversionTest, UnpairedSurrogatesBecomeReplacement) {
  // A high surrogate at the end, a low one without a high one before it, and a high one followed
  // by a proper pair. In the last case only the first unit is replaced and the pair still decodes
  // to U+1F600.
  const std::u16string cases[] = {
      std::u16string(1, char16_t(0xD800)),
      std::u16string({char16_t('a'), char16_t(0xDC00), char16_t('b')}),
      std::u16string({char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}),
  };
  const std::string expected[] = {"\xef\xbf\xbd", "a\xef\xbf\xbd" "b",
                                  "\xef\xbf\xbd\xf0\x9f\x98\x80"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string out;
    EXPECT_FALSE(UTF16ToUTF8(cases[i].data(), cases[i].size(), &out));
    EXPECT_EQ(out, expected[i]);
  }
  // 0x110000 is one past the last code point; the value needs a wchar_t wider than 16 bits.
  EXPECT_EQ(WideToUTF8(std::wstring(1, wchar_t(0x110000))), "\xef\xbf\xbd");
}

TEST(StringUtilTest, CaseInsensitiveAscii) {
  EXPECT_TRUE(EqualsCaseInsensitiveASCII("ActIvAte", "ACTIVATE"));
  EXPECT_FALSE(EqualsCaseInsensitiveASCII("abc", "abcd"));
  // Only ASCII letters fold.
  EXPECT_FALSE(EqualsCaseInsensitiveASCII("\xc3\xa9", "\xc3\x89"));
  // By raw bytes 'B' (0x42) sorts before 'a' (0x61); folding reverses that.
  EXPECT_LT(CompareCaseInsensitiveASCII("apple", "Banana"), 0);
  EXPECT_GT(CompareCaseInsensitiveASCII("b", "A"), 0);
  // Equal over the common length, so the shorter string comes first.
  EXPECT_LT(CompareCaseInsensitiveASCII("ab", "ABC"), 0);
  EXPECT_EQ(CompareCaseInsensitiveASCII(u"Zel", u"zEL"), 0);
  EXPECT_TRUE(StartsWith("Hello", "hel", CompareCase::INSENSITIVE_ASCII));
  EXPECT_FALSE(StartsWith("Hello", "hel"));
  EXPECT_TRUE(EndsWith("x.DMP", ".dmp", CompareCase::INSENSITIVE_ASCII));
  // The suffix is longer than the string, which must give false rather than a partial match.
  EXPECT_FALSE(EndsWith("mp", ".dmp", CompareCase::INSENSITIVE_ASCII));
  // Index 5 is the dot after "cache", so the match includes both dots.
  EXPECT_EQ(FindCaseInsensitiveASCII("cache.TEMP.db", ".temp."), 5u);
  EXPECT_EQ(FindCaseInsensitiveASCII("cache.db", ".temp."), std::string::npos);
  EXPECT_EQ(ToLowerASCII("AbC\xc3\x89"), "abc\xc3\x89");
  EXPECT_EQ(ToUpperASCII(u"abc"), u"ABC");
}

TEST(StringUtilTest, TrimAndReplace) {
  EXPECT_EQ(TrimWhitespaceASCII(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimWhitespaceASCII("  a ", TRIM_LEADING), "a ");
  EXPECT_EQ(TrimWhitespaceASCII("  a ", TRIM_TRAILING), "  a");
  EXPECT_EQ(TrimWhitespaceASCII("   "), "");
  EXPECT_EQ(TrimString("xxaxx", "x"), "a");
  EXPECT_EQ(TrimWhitespace(u" a "), u"a");
  std::string s = "a-b-c";
  // The dash at index 1 lies before the offset and stays; the one at index 3 is doubled, and the
  // inserted dashes are not searched again.
  ReplaceSubstringsAfterOffset(&s, 2, "-", "--");
  EXPECT_EQ(s, "a-b--c");
  std::string out;
  EXPECT_TRUE(ReplaceChars("a/b/c", "/", "\\", &out));
  EXPECT_EQ(out, "a\\b\\c");
  EXPECT_EQ(JoinString({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(StringPrintf("%04d-%02d %s", 2024, 3, "x"), "2024-03 x");
  // 1000 characters exceed the 256-byte stack buffer, which forces the second formatting pass.
  EXPECT_EQ(StringPrintf("%s", std::string(1000, 'y').c_str()).size(), 1000u);
}

TEST(StringSplitTest, ByCharsAndSubstrings) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitString("a, b,,c ", ",", KEEP_WHITESPACE, SPLIT_WANT_ALL),
            (V{"a", " b", "", "c "}));
  // Trimming alone keeps the empty piece between the commas; only SPLIT_WANT_NONEMPTY removes
  // pieces.
  EXPECT_EQ(SplitString("a, b,,c ", ",", TRIM_WHITESPACE, SPLIT_WANT_ALL),
            (V{"a", "b", "", "c"}));
  EXPECT_EQ(SplitString("a, b, ,c", ",", TRIM_WHITESPACE, SPLIT_WANT_NONEMPTY),
            (V{"a", "b", "c"}));
  EXPECT_EQ(SplitString("a;b,c", ";,", KEEP_WHITESPACE, SPLIT_WANT_ALL),
            (V{"a", "b", "c"}));
  // One separator always bounds two pieces, even when both are empty, whereas empty input below
  // gives none.
  EXPECT_EQ(SplitString(",", ",", KEEP_WHITESPACE, SPLIT_WANT_ALL),
            (V{"", ""}));
  EXPECT_TRUE(SplitString("", ",", KEEP_WHITESPACE, SPLIT_WANT_ALL).empty());
  // The final delimiter leaves an empty last piece under SPLIT_WANT_ALL.
  EXPECT_EQ(SplitStringUsingSubstr("a\r\nb\r\n", "\r\n", KEEP_WHITESPACE,
                                   SPLIT_WANT_ALL),
            (V{"a", "b", ""}));
  // A single colon is no match for "::", so "b:c" stays whole.
  EXPECT_EQ(SplitStringUsingSubstr("a::b:c", "::", TRIM_WHITESPACE,
                                   SPLIT_WANT_NONEMPTY),
            (V{"a", "b:c"}));
  EXPECT_EQ(SplitString(u"x|y", u"|", KEEP_WHITESPACE, SPLIT_WANT_ALL),
            (std::vector<std::u16string>{u"x", u"y"}));
  StringPairs pairs;
  // The blank before b is trimmed, and only the first '=' splits, so the value keeps "x=y".
  EXPECT_TRUE(SplitStringIntoKeyValuePairs("a=1, b=x=y", '=', ',', &pairs));
  EXPECT_EQ(pairs, (StringPairs{{"a", "1"}, {"b", "x=y"}}));
  EXPECT_FALSE(SplitStringIntoKeyValuePairs("a=1,novalue", '=', ',', &pairs));
}

// `ok` demands that the whole text is a number in range, while `value` is what the output holds
// even on failure: the digits read so far, or the nearest limit on overflow. "0x10" therefore
// fails with 0, having stopped at the x.
TEST(StringNumberTest, IntegerParsingConsumesEverything) {
  struct Case {
    const char* in;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-42", true, -42},
      {"+7", true, 7},
      {"007", true, 7},
      {"", false, 0},
      {"-", false, 0},
      {" 1", false, 0},
      {"1 ", false, 1},
      {"12abc", false, 12},
      {"0x10", false, 0},
      {"2147483647", true, INT_MAX},
      {"2147483648", false, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"-2147483649", false, INT_MIN},
  };
  for (const auto& c : cases) {
    // Starts at -1, a value no case expects, so a parser that leaves the output unwritten is
    // caught.
    int v = -1;
    EXPECT_EQ(StringToInt(c.in, &v), c.ok) << c.in;
    EXPECT_EQ(v, c.value) << c.in;
  }
  int64_t i64;
  EXPECT_TRUE(StringToInt64("-9223372036854775808", &i64));
  EXPECT_EQ(i64, INT64_MIN);
  // One past the maximum fails and leaves INT64_MAX.
  EXPECT_FALSE(StringToInt64("9223372036854775808", &i64));
  EXPECT_EQ(i64, INT64_MAX);
  uint64_t u64;
  EXPECT_TRUE(StringToUint64("18446744073709551615", &u64));
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_FALSE(StringToUint64("18446744073709551616", &u64));
  // A minus sign is refused for unsigned types instead of wrapping to a huge value.
  EXPECT_FALSE(StringToUint64("-1", &u64));
  int from16 = 0;
  EXPECT_TRUE(StringToInt(u"-12", &from16));
  EXPECT_EQ(from16, -12);
}

TEST(StringNumberTest, HexAndDoubles) {
  uint64_t u = 0;
  EXPECT_TRUE(HexStringToUInt64("0x1A2b", &u));
  EXPECT_EQ(u, 0x1A2Bu);
  EXPECT_TRUE(HexStringToUInt64("ff", &u));
  EXPECT_EQ(u, 0xFFu);
  // A prefix without digits is not a number.
  EXPECT_FALSE(HexStringToUInt64("0x", &u));
  EXPECT_FALSE(HexStringToUInt64("fg", &u));
  // Seventeen digits make 2^64, one more than uint64_t can hold.
  EXPECT_FALSE(HexStringToUInt64("10000000000000000", &u));
  int i = 0;
  EXPECT_TRUE(HexStringToInt("-0x10", &i));
  EXPECT_EQ(i, -16);
  // 0x80000000 is 2^31, one above INT_MAX; it must fail rather than turn negative.
  EXPECT_FALSE(HexStringToInt("0x80000000", &i));
  uint32_t u32 = 0;
  EXPECT_TRUE(HexStringToUInt("0xFFFFFFFF", &u32));
  EXPECT_EQ(u32, 0xFFFFFFFFu);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(HexStringToBytes("00aBff", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));
  // Two digits make one byte, so an odd count fails.
  EXPECT_FALSE(HexStringToBytes("abc", &bytes));
  EXPECT_EQ(HexEncode("\x01\xfe"), "01FE");

  double d = 0;
  EXPECT_TRUE(StringToDouble("-2.5e3", &d));
  EXPECT_EQ(d, -2500.0);
  EXPECT_TRUE(StringToDouble("1", &d));
  EXPECT_FALSE(StringToDouble("1.5x", &d));
  // The parser must refuse this although strtod would accept it.
  EXPECT_FALSE(StringToDouble("inf", &d));
  EXPECT_FALSE(StringToDouble("", &d));
  // Beyond the range of double, so it is a failure and not infinity.
  EXPECT_FALSE(StringToDouble("1e999", &d));
  // Expects the short form that reads back as the same double, not the digits of its exact binary
  // value.
  EXPECT_EQ(NumberToString(0.1), "0.1");
  EXPECT_EQ(NumberToString(-17), "-17");
  EXPECT_EQ(NumberToString(UINT64_MAX), "18446744073709551615");
}

}  // namespace
}  // namespace base
