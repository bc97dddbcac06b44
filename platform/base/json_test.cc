/*
 * Pins down what the JSON writer, the strict reader and the nlohmann-based text helpers produce,
 * accept and refuse. Writer tests compare exact bytes, since key order, number form and escaping
 * are all part of the output. Reader tests run tables of texts under several option sets, then
 * look at single values, error positions and depth limits. The text helper tests cover parsing
 * that reports failure as a discarded value, and member readers that fall back when a value
 * doesn't suit.
 */
#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/json_text.h"

namespace base {
namespace {

using nlohmann::json;

// The argument converts to json at the call, so its C++ type picks the number kind: 1.0 is a
// double, 3 an integer. On failure the writer has already cleared `out`, so the caller's
// comparison fails as well.
std::string Write(const json& v) {
  std::string out;
  EXPECT_TRUE(JSONWriter::Write(v, &out));
  return out;
}

// Keys go in unsorted. 'A' (0x41) sorts before 'a' (0x61), "a" before the longer "alpha", and a
// key starting with byte 0xC3 after them all.
TEST(JSONWriterTest, CompactWithKeysInByteOrder) {
  json v = json::object();
  v["zeta"] = 1;
  v["Alpha"] = true;
  v["alpha"] = nullptr;
  v["\xc3\xa9t\xc3\xa9"] = "x";  // non-ASCII keys sort after ASCII
  v["a"] = json::array({1, "two", json::object({{"y", 1}, {"x", 2}})});
  EXPECT_EQ(Write(v),
            "{\"Alpha\":true,\"a\":[1,\"two\",{\"x\":2,\"y\":1}],"
            "\"alpha\":null,\"zeta\":1,\"\xc3\xa9t\xc3\xa9\":\"x\"}");
  EXPECT_EQ(Write(json::object()), "{}");
  EXPECT_EQ(Write(json::array()), "[]");
}

TEST(JSONWriterTest, NumbersAndStrings) {
  EXPECT_EQ(Write(1.0), "1.0");
  EXPECT_EQ(Write(-0.0), "-0.0");
  EXPECT_EQ(Write(0.5), "0.5");
  EXPECT_EQ(Write(1234567.0), "1234567.0");
  // Either notation will do, but one of the two marks must be there, or the text would read as an
  // integer.
  const std::string big = Write(1e21);
  EXPECT_NE(big.find_first_of(".e"), std::string::npos) << big;
  EXPECT_EQ(Write(3), "3");
  // Beyond 32 bits an integer value is still written in full, although JSONReader would read that
  // text back as a double.
  EXPECT_EQ(Write(-4000000000LL), "-4000000000");
  EXPECT_EQ(Write(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(Write("q\"b\\s/\n\t\x01"), "\"q\\\"b\\\\s/\\n\\t\\u0001\"");
  EXPECT_EQ(Write("\xe4\xb8\xad"), "\"\xe4\xb8\xad\"");  // UTF-8, not \u
}

TEST(JSONWriterTest, InvalidUtf8IsReplacedNotThrown) {
  // 0xC3 opens a two-byte sequence that '(' can't continue, so only 0xC3 is replaced and '('
  // survives. ED A0 80 encodes a surrogate, which UTF-8 forbids, and each of its three bytes gets
  // its own U+FFFD.
  json v = {{"k\xff", "a\xc3("}, {"ok", "\xed\xa0\x80"}};
  const std::string out = Write(v);
  EXPECT_EQ(out.find('\xff'), std::string::npos);
  EXPECT_NE(out.find("a\xef\xbf\xbd("), std::string::npos) << out;
  EXPECT_NE(out.find("k\xef\xbf\xbd"), std::string::npos) << out;
  // The reader refuses ill-formed UTF-8 by default, so reading the output back shows that the
  // replacement was complete.
  auto back = JSONReader::Read(out);
  ASSERT_TRUE(back.has_value()) << out;
  EXPECT_EQ((*back)["ok"], "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");

  // Starts non-empty so that the clearing on failure can be seen.
  std::string text = "unchanged";
  EXPECT_FALSE(JSONWriter::Write(json(json::value_t::discarded), &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(WriteJson(ParseJsonText("{")).has_value());
  EXPECT_EQ(WriteJson(json{{"b", 2}, {"a", 1}}), "{\"a\":1,\"b\":2}");
}

TEST(JSONReaderTest, NumbersAreInt32OrDouble) {
  struct Case {
    const char* text;
    bool is_int;
    double value;
  };
  // The rows sit on both sides of the 32-bit limits: 2147483647 stays an integer, 2147483648
  // becomes a double. Spelling counts too: 1.0 and 1e2 are whole numbers but doubles, because they
  // have a fraction or an exponent.
  const Case cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"42", true, 42},
      {"2147483647", true, 2147483647.0},
      {"-2147483648", true, -2147483648.0},
      {"2147483648", false, 2147483648.0},
      {"-2147483649", false, -2147483649.0},
      {"99999999999999999999", false, 1e20},
      {"1.0", false, 1.0},
      {"1e2", false, 100.0},
      {"-2.5E-1", false, -0.25},
  };
  for (const auto& c : cases) {
    auto v = JSONReader::Read(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->is_number_integer(), c.is_int) << c.text;
    EXPECT_EQ(v->is_number_float(), !c.is_int) << c.text;
    EXPECT_EQ(v->get<double>(), c.value) << c.text;
  }
  // 1e400 is well-formed but too large for a double, and fails instead of becoming infinity. The
  // other texts break the number grammar.
  for (const char* bad : {"01", "1.", ".5", "-", "+1", "1e", "1e400", "0x1F",
                          "NaN", "Infinity"}) {
    EXPECT_FALSE(JSONReader::Read(bad).has_value()) << bad;
  }
}

// Texts and whether each mode accepts them: RFC, extension mode (60), and
// extension mode with trailing commas.
TEST(JSONReaderTest, ExtensionModeCases) {
  const int kExt = JSON_PARSE_CHROMIUM_EXTENSIONS;
  // 4 + 8 + 16 + 32. Trailing commas (1) and character replacement (2) are not included, hence the
  // third column that adds the commas.
  EXPECT_EQ(kExt, 60);
  struct Case {
    const char* text;
    bool rfc, ext, ext_commas;
  };
  // An extension doesn't excuse a broken form of itself: an unclosed comment, a single '/' and
  // "\x4" with one digit fail in every mode. A trailing comma needs an element before it, so "[,]"
  // fails even where "[1,2,]" passes. A leading byte order mark is accepted throughout.
  const Case cases[] = {
      {R"({"a":1})", true, true, true},
      {"{\"a\":1} // note", false, true, true},
      {"// lead\n{\"a\": /* in */ 1}", false, true, true},
      {"{\"a\":1} /* open", false, false, false},
      {"{\"a\":1} / 2", false, false, false},
      {"{\"a\":\"line\nbreak\ttab\x01\"}", false, true, true},
      {R"({"a":"\v"})", false, true, true},
      {R"({"a":"\x41\x7e"})", false, true, true},
      {R"({"a":"\x4"})", false, false, false},
      {R"({"a":"\q"})", false, false, false},
      {R"([1,2,])", false, false, true},
      {R"({"a":1,})", false, false, true},
      {R"([,])", false, false, false},
      {R"([1,,2])", false, false, false},
      {R"({a:1})", false, false, false},
      {R"({'a':1})", false, false, false},
      {"\"abc", false, false, false},
      {"[1] 2", false, false, false},
      {"", false, false, false},
      {"   ", false, false, false},
      {"\xEF\xBB\xBF[true]", true, true, true},
      {"[true, false, null]", true, true, true},
      {"[tru]", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONReader::Read(c.text).has_value(), c.rfc) << c.text;
    EXPECT_EQ(JSONReader::Read(c.text, kExt).has_value(), c.ext) << c.text;
    EXPECT_EQ(
        JSONReader::Read(c.text, kExt | JSON_ALLOW_TRAILING_COMMAS).has_value(),
        c.ext_commas)
        << c.text;
  }
  auto v = JSONReader::Read(
      "{\"s\":\"\\v\\x41\\xe9\\u00e9\\ud83d\\ude00\",\"c\":\"a\nb\"}", kExt);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["s"], "\vA\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ((*v)["c"], "a\nb");
}

TEST(JSONReaderTest, StringsAndStructure) {
  auto v = JSONReader::Read(
      R"({"k":"v","k":"last","n":{"a":[1,{"b":null}]},"e":"\"\\\/\b\f\n\r\t\u0000"})");
  ASSERT_TRUE(v.has_value());
  // With a duplicate key the last value wins.
  EXPECT_EQ((*v)["k"], "last");
  EXPECT_TRUE((*v)["n"]["a"][1]["b"].is_null());
  // The length is explicit because the ninth character is a NUL, where a plain literal would end
  // after eight.
  EXPECT_EQ((*v)["e"], std::string("\"\\/\b\f\n\r\t\0", 9));

  // Ill-formed UTF-8 and lone surrogates fail, or are replaced on request.
  for (const char* text : {"\"a\xff\"", "\"\\ud800\"", "\"\\udc00x\"",
                           "\"\xed\xa0\x80\""}) {
    EXPECT_FALSE(JSONReader::Read(text).has_value()) << text;
    auto fixed = JSONReader::Read(text, JSON_REPLACE_INVALID_CHARACTERS);
    ASSERT_TRUE(fixed.has_value()) << text;
    EXPECT_NE(fixed->get<std::string>().find("\xef\xbf\xbd"),
              std::string::npos);
  }
  EXPECT_TRUE(JSONReader::ReadDict("{}").has_value());
  // Valid JSON that isn't an object gives the same nullopt as the broken text below.
  EXPECT_FALSE(JSONReader::ReadDict("[]").has_value());
  EXPECT_FALSE(JSONReader::ReadDict("{").has_value());
}

TEST(JSONReaderTest, ErrorsCarryPosition) {
  auto r = JSONReader::ReadAndReturnValueWithError("{\n  \"a\": 1,\n  b: 2}");
  ASSERT_FALSE(r.has_value());
  // The offending 'b' follows two spaces on the third line, hence column 3.
  EXPECT_EQ(r.error().line, 3);
  EXPECT_EQ(r.error().column, 3);
  EXPECT_EQ(r.error().message, "Dictionary keys must be quoted.");
  EXPECT_EQ(r.error().ToString(),
            "Line: 3, column: 3, Dictionary keys must be quoted.");

  r = JSONReader::ReadAndReturnValueWithError("[1,]");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Trailing comma not allowed.");
  // The position is that of the comma, the third byte, not of the bracket after it.
  EXPECT_EQ(r.error().column, 3);

  r = JSONReader::ReadAndReturnValueWithError("[1] x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Unexpected data after root element.");
}

TEST(JSONReaderTest, NestingIsBounded) {
  auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit is inclusive: exactly 200 levels pass. The far deeper text must come back as an
  // error, not exhaust the stack.
  EXPECT_TRUE(JSONReader::Read(nested(JSONReader::kStackMaxDepth)).has_value());
  auto r = JSONReader::ReadAndReturnValueWithError(nested(100000));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Too much nesting.");
  EXPECT_FALSE(JSONReader::Read("[[1]]", JSON_PARSE_RFC, 1).has_value());
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(JsonTextTest, WritesCompactSortedAndReplacesBadUtf8) {
  // A braced list made up of pairs that start with a string becomes an object; {1, 2.5} has no
  // such pairs and becomes an array.
  nlohmann::json value = {{"b", "\xff"}, {"a", {1, 2.5}}};
  EXPECT_EQ(WriteJsonText(value), "{\"a\":[1,2.5],\"b\":\"\xEF\xBF\xBD\"}");
}

TEST(JsonTextTest, ParseNeverThrowsAndReadersFallBack) {
  for (const char* bad : {"", "{", "[1,]", "nul", "{\"a\":1}x"}) {
    EXPECT_TRUE(ParseJsonText(bad).is_discarded()) << bad;
  }
  nlohmann::json o = ParseJsonText(R"({"s":"x","u":7,"n":-2,"f":2.9,"b":true})");
  EXPECT_EQ(JsonString(o, "s"), "x");
  EXPECT_EQ(JsonString(o, "u"), "");
  EXPECT_EQ(JsonUint(o, "u"), 7u);
  EXPECT_EQ(JsonUint(o, "f"), 2u);
  EXPECT_EQ(JsonUint(o, "s", 9), 9u);
  EXPECT_EQ(JsonUint(o, "n", 9), 9u) << "a negative value is no unsigned one";
  // -0.5 is tested for its sign before the fraction is cut, so it gives the fallback and not 0.
  EXPECT_EQ(JsonUint(ParseJsonText(R"({"m":-0.5,"z":-0.0,"one":1})"), "m", 9), 9u);
  // A zero that is present is a value, so the fallback of 9 stays unused.
  EXPECT_EQ(JsonUint(ParseJsonText(R"({"z":0.0})"), "z", 9), 0u);
  EXPECT_EQ(JsonInt(o, "n"), -2);
  EXPECT_DOUBLE_EQ(JsonDouble(o, "u"), 7.0);
  EXPECT_TRUE(JsonBool(o, "b"));
  EXPECT_TRUE(JsonBool(nlohmann::json::array(), "b", true));

  // Casting a double outside the integer's range is undefined, so the readers clamp. JsonInt
  // clamps at both ends; JsonUint clamps only at the top, as a negative number takes the fallback.
  nlohmann::json huge = ParseJsonText(R"({"big":1e300,"small":-1e300})");
  EXPECT_EQ(JsonUint(huge, "big"), UINT64_MAX);
  EXPECT_EQ(JsonUint(huge, "small"), 0u);
  EXPECT_EQ(JsonUint(huge, "small", 5), 5u);
  EXPECT_EQ(JsonInt(huge, "big"), INT64_MAX);
  EXPECT_EQ(JsonInt(huge, "small"), INT64_MIN);
}

TEST(JsonTextTest, DepthLimitCountsArraysAndObjects) {
  auto nested = [](int levels, const char* open, const char* close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "1";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    bool refused;
  };
  // With a limit of 4, the fifth opening bracket is refused. The mixed row holds six containers
  // but is only three deep, so siblings don't add up.
  const Case cases[] = {
      {nested(4, "[", "]"), false},
      {nested(5, "[", "]"), true},
      {nested(4, "{\"a\":", "}"), false},
      {nested(5, "{\"a\":", "}"), true},
      {"[[[1],[2]],{\"a\":[3]},4]", false},
      {nested(75000, "[", "]"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const nlohmann::json value = ParseJsonText(c.text, 4);
    EXPECT_EQ(value.is_discarded(), c.refused);
    if (!c.refused) {
      // Within the limit, the depth-checking overload must give the same value as the plain one.
      EXPECT_EQ(value, ParseJsonText(c.text));
    }
  }
  // Broken text is discarded even when its nesting is within the limit.
  EXPECT_TRUE(ParseJsonText("[1,", 4).is_discarded());
}

}  // namespace
}  // namespace base
