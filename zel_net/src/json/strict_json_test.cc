// The rule reader and the proxy reader: what they accept, and the message
// and position of what they refuse.
#include <gtest/gtest.h>

#include <string>

#include "zel_net/src/fetch/layer/cloud_config/rules.h"
#include "zel_net/src/json/strict_json.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net {
namespace {

// Folds both outcomes into one string, so a text that is wrongly accepted shows up as "accepted"
// in the failed comparison instead of reading an error that is not there.
std::string refusal(const std::string& text) {
  auto r = parse_rules(text);
  return r ? std::string("accepted") : r.error();
}

TEST(RuleReader, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 2"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[{1:2}]", "key must be a string at line 1 column 3"},
      {R"([{"filters": []}])", "missing field `actions` at line 1 column 16"},
      {R"([{}])", "missing field `filters` at line 1 column 3"},
      {R"([{"filters": [], "filters": [], "actions": []}])", "duplicate field `filters` at line 1 column 26"},
      {R"([[[]]])", "invalid length 1, expected struct Config with 2 elements at line 1 column 5"},
      {R"([[[], [], 1]])", "trailing characters at line 1 column 11"},
      {R"([5])", "invalid type: integer `5`, expected struct Config at line 1 column 2"},
      {R"([[[{"name": "host", "value": []}], []]])",
       "unknown variant `host`, expected one of `none`, `method`, `uri_eq`, `uri_starts_with`, `has_header`, "
       "`header_eq` at line 1 column 18"},
      {R"([[[{"name": "none", "value": 0}], []]])",
       "invalid type: integer `0`, expected unit variant Filter::None at line 1 column 30"},
      {R"([[[["none"]], []]])", "invalid length 1, expected adjacently tagged enum Filter at line 1 column 11"},
      {R"([[[{"value": []}], []]])", "missing field `name` at line 1 column 16"},
      {R"([[[{"name": "method"}], []]])", "missing field `value` at line 1 column 21"},
      {R"([[[{"name": 5, "value": []}], []]])", "invalid type: integer `5`, expected variant identifier at line 1 column 13"},
      {R"([[[["method", [1]]], []]])", "invalid type: integer `1`, expected a string at line 1 column 16"},
      {R"([[[["header_eq", [["a"]]]], []]])", "invalid length 1, expected a tuple of size 2 at line 1 column 23"},
      {R"([[[], [["timeout", [1, 2, 3]]]]])",
       "invalid length 3, expected tuple variant Action::Timeout with 4 elements at line 1 column 28"},
      {R"([[[], [["timeout", [1, 2, 3, 4, 5]]]]])", "trailing characters at line 1 column 33"},
      {R"([[[], [["timeout", [2147483648, 0, 0, 0]]]]])",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 30"},
      {R"([[[], [["timeout", [1.5, 0, 0, 0]]]]])",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 23"},
      {R"([[[], [["timeout", [null, 0, 0, 0]]]]])", "invalid type: null, expected i32 at line 1 column 24"},
      {R"([[[], [["retry", -1]]]])", "invalid value: integer `-1`, expected usize at line 1 column 19"},
      {R"([[[], [["add_header", ["a"]]]]])",
       "invalid length 1, expected tuple variant Action::AddHeader with 2 elements at line 1 column 27"},
      {R"([[[], [["rate_limit", {"window_seconds": 1, "max_requests": 1}]]]])",
       "missing field `key_strategy` at line 1 column 62"},
      {R"([[[], [["rate_limit", [1, 1, {}]]]]])", "missing field `type` at line 1 column 31"},
      {R"([[[], [["rate_limit", [1, 1, {"type": "header"}]]]]])", "missing field `header_name` at line 1 column 47"},
      {R"([[[], [["rate_limit", [1, 1, ["host"]]]]]])",
       "unknown variant `host`, expected one of `domain`, `uri`, `header`, `fixed` at line 1 column 36"},
      {R"([[[], [["rate_limit", [-1, 1, ["uri"]]]]]])", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"([[[], [["rate_limit", [1, 1]]]]])",
       "invalid length 2, expected struct RateLimitRule with 3 elements at line 1 column 28"},
      {R"([[[], [["Timeout", [0, 0, 0, 0]]]]])",
       "unknown variant `Timeout`, expected one of `timeout`, `rewrite_url`, `replace_host`, `del_header`, "
       "`add_header`, `retry`, `rate_limit` at line 1 column 17"},
      {"[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
  };
  // The expectation does not stop the loop, so one run lists each case that differs, with its
  // input printed beside it.
  for (auto& [text, message] : cases) EXPECT_EQ(refusal(text), message) << text;
}

TEST(RuleReader, Accepts) {
  // These texts fix the tolerant side of the reader: unknown keys are skipped, keys come in any
  // order (even `value` before `name`), a filter without data takes a missing or null value, and
  // tagged entries may be objects or arrays. The numbers sit on the edges of their types:
  // 18446744073709551615 is the largest 64-bit unsigned value, and 2147483647 and -2147483648
  // bound a 32-bit signed one.
  const char* texts[] = {
      "[]",
      " [ ] \n\t\r",
      R"([{"filters": [{"name": "none"}, {"name": "none", "value": null}, ["none", null]], "actions": [], "x": {"y": [1.5e3, true]}}])",
      R"([{"actions": [["retry", 18446744073709551615]], "filters": [{"value": ["GET"], "name": "method", "other": 1}]}])",
      R"([[[["header_eq", [["a", "b"]]]], [["timeout", [-1, 0, 2147483647, -2147483648]], ["add_header", ["n", "v"]]]]])",
      R"([[[], [["rate_limit", {"key_strategy": {"x": 1, "type": "domain"}, "max_requests": 0, "window_seconds": 18446744073709551615}]]]])",
      R"([[[], [["rate_limit", [1, 2, ["fixed", "k"]]], ["rate_limit", [1, 2, {"key": "k", "type": "fixed"}]]]]])",
      R"(["é", {"filters": [], "actions": []}])",
  };
  for (const char* t : texts) {
    // The text is parsed outside the expectations because the same result is checked for refusal
    // in one case and for success in the others.
    auto r = parse_rules(t);
    // The first accepts; the one with a stray string is refused on its type.
    if (std::string(t).starts_with("[\"")) {
      // A rule must be an object or an array, so the leading string fails the whole list even
      // though the rule after it is well formed.
      EXPECT_FALSE(r) << t;
      continue;
    }
    // The message is streamed only when the expectation fails, which is exactly when the result
    // holds an error that can be read.
    EXPECT_TRUE(r) << t << ": " << r.error();
  }
  // Four different timeout numbers, one of them negative, make a swapped position or a lost sign
  // visible in the checks below.
  auto r = parse_rules(R"([[[["uri_eq", ["http://h/"]]], [["timeout", [5000, 0, 7, -3]], ["retry", 2]]]])");
  ASSERT_TRUE(r);
  // The count is asserted, not just expected, because the next checks index the first rule.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].filters[0].kind, Filter::Kind::kUriEq);
  EXPECT_EQ((*r)[0].actions[0].timeout[0], 5000);
  EXPECT_EQ((*r)[0].actions[0].timeout[3], -3);
  // Pins the whole debug text, including the order of filters and actions and the escaped quotes
  // around strings.
  EXPECT_EQ(debug_rules(*r), "[Config { filters: [UriEq([\"http://h/\"])], actions: [Timeout(5000, 0, 7, -3), Retry(2)] }]");
}

TEST(RuleReader, NestingIsBounded) {
  // Four brackets are still open before the 120 are added, so the text is 124 levels deep and must
  // get through. The made-up action name then gives an error that has nothing to do with depth.
  std::string ok = "[[[], [[\"x\", " + std::string(120, '[') + std::string(120, ']') + "]]]]";
  EXPECT_NE(refusal(ok).find("unknown variant `x`"), std::string::npos);
  std::string deep(129, '[');
  // The limit allows 128 levels: the 129th opening bracket is refused at its own column.
  EXPECT_EQ(refusal(deep + std::string(129, ']')), "recursion limit exceeded at line 1 column 129");
  // The same position for 100000 unclosed brackets shows that the reader stops at the limit and
  // neither descends further nor reports the missing ends.
  EXPECT_EQ(refusal(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(ProxyReader, Variants) {
  // A variant without data may be a bare string or an object with one member whose value is null;
  // both spellings must give the same kind.
  EXPECT_EQ(parse_proxy_setting(R"("None")")->kind, ProxySetting::Kind::kNone);
  EXPECT_EQ(parse_proxy_setting(R"( {"System": null} )")->kind, ProxySetting::Kind::kSystem);
  // 65535 is the highest port that fits the field. The members are out of order and `x` is
  // unknown, and neither may matter.
  auto f = parse_proxy_setting(R"({"Fixed": {"password": "p", "port": 65535, "host": "h", "username": "u", "x": 1}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->scheme.port, 65535);
  EXPECT_EQ(f->scheme.host, "h");
  // The array form is positional: host, port, username, password. The escape becomes a real NUL
  // inside the host, so the reader lets it through, and it is refused only when the client is made
  // ready.
  auto a = parse_proxy_setting(R"({"Fixed": ["h\u0000x", 8080, "", ""]})");
  ASSERT_TRUE(a);
  // The length 3 is given because a plain literal would end at the NUL and compare only "h".
  EXPECT_EQ(a->scheme.host, std::string("h\0x", 3));
  // The position belongs to the offending value, not to the variant name: the 5 is the tenth byte.
  EXPECT_EQ(parse_proxy_setting(R"({"None": 5})").error(), "invalid type: integer `5`, expected unit at line 1 column 10");
  EXPECT_EQ(parse_proxy_setting(R"({"Fixed": "h"})").error(),
            "invalid type: string \"h\", expected struct ProxyScheme at line 1 column 13");
}

}  // namespace
}  // namespace zel_net
