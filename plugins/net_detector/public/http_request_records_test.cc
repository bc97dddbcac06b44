/*
 * Pins down how the HTTP records read and write JSON: defaults for missing or wrong-typed members,
 * clamping, byte conversion, key order and full round trips. Most tests parse a small text, read
 * it into a record and compare it whole with an expected one, so a change in a field the test does
 * not name fails as well. Request texts mostly go through one helper, which also checks that the
 * reader accepted them.
 */
#include "plugins/net_detector/public/http_request_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zel::plugin::http_client {
namespace {

// A refused text is reported with its content, and the test goes on with a default record, since a
// function that returns a value cannot use ASSERT.
HttpRequestInfo ReadInfo(const std::string& text) {
  HttpRequestInfo info;
  EXPECT_TRUE(HttpRequestInfoFromJson(base::ParseJsonText(text), &info)) << text;
  return info;
}

TEST(HttpRequestRecordsTest, EmptyObjectReadsAsAllDefaults) {
  HttpRequestInfo info = ReadInfo("{}");
  EXPECT_EQ(info, HttpRequestInfo{});
  EXPECT_EQ(info.option.total_timeout, 10000u);
  EXPECT_EQ(info.option.connect_timeout, 5000u);
  EXPECT_TRUE(info.option.reuse_connection);
  EXPECT_TRUE(info.option.verify_host_certificate);
  EXPECT_TRUE(info.option.allow_redirect);
  EXPECT_FALSE(info.option.enable_progress);
  EXPECT_FALSE(info.option.drop_response_body);
}

TEST(HttpRequestRecordsTest, BodyElementsGiveTheirLowByte) {
  // 256 is one past a byte and wraps to 0; 300.7 is cut to 300, and 300 - 256 is 44. Expected
  // strings that hold a zero byte are given a length, because a plain literal would end at it.
  struct Case {
    const char* body;
    std::string bytes;
  } cases[] = {
      {"[104,105]", "hi"},
      {"[256]", std::string(1, '\0')},
      {"[300.7]", std::string(1, char{44})},
      {"[true,false]", std::string("\x01\x00", 2)},
      {"[-1]", "\xff"},
      {"[1e300]", std::string(1, '\0')},
      {"[\"x\",null,65]", "A"},  // wrong-typed elements are skipped
      {"\"AB\"", ""},            // not an array: the default
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadInfo(std::string("{\"body\":") + c.body + "}").body, c.bytes) << c.body;
  }
}

TEST(HttpRequestRecordsTest, HeadersKeepOrderAndDefaultMissingParts) {
  HttpRequestInfo info =
      ReadInfo(R"({"headers":[{"key":"A"},{"value":"v"},{"key":"A","value":"2"},7,{"key":1,"value":"n"}]})");
  // Five elements give four headers: the bare 7 is dropped, while the objects lacking a usable key
  // or value keep an empty string in its place.
  HttpHeaderList expected = {{"A", ""}, {"", "v"}, {"A", "2"}, {"", "n"}};
  EXPECT_EQ(info.headers, expected);
}

TEST(HttpRequestRecordsTest, PartialOptionKeepsTheOtherDefaults) {
  HttpRequestInfo info = ReadInfo(R"({"option":{"allow_redirect":false,"total_timeout":1500.9,
      "send_limit":"fast","enable_progress":1,"name_resolve_values":["a",2,"b"]}})");
  // Only three fields differ from the defaults. "fast" is no number, and 1 is no boolean, so
  // send_limit and enable_progress stay as they were; the 2 among the names is skipped.
  HttpRequestOption expected;
  expected.allow_redirect = false;
  expected.total_timeout = 1500;
  expected.name_resolve_values = {"a", "b"};
  EXPECT_EQ(info.option, expected);
}

// A negative number or a boolean for an unsigned option keeps its default; a
// number beyond the field's range is the nearest it holds, not its low bits.
TEST(HttpRequestRecordsTest, NumbersOutOfAFieldsRangeClampOrKeepTheDefault) {
  HttpRequestInfo info = ReadInfo(R"({"option":{"total_timeout":-1,"connect_timeout":true,
      "send_limit":4294967301,"receive_limit":-0.5,"name_resolve_type":-1e12}})");
  HttpRequestOption expected;
  // 4294967301 is 2^32 + 5, so keeping the low bits would give 5; clamping gives the largest
  // uint32_t.
  expected.send_limit = 4294967295u;
  expected.name_resolve_type = -2147483648;
  EXPECT_EQ(info.option, expected);
  HttpRequestResult result;
  // An assertion, because the checks below mean nothing if the read failed.
  ASSERT_TRUE(HttpRequestResultFromJson(
      base::ParseJsonText(R"({"error_code":1e12,"status_code":-5,"stage_records":[{"duration_ms":-1},7]})"), &result));
  EXPECT_EQ(result.error_code, 2147483647);
  EXPECT_EQ(result.status_code, 0u);
  // The inner braces are one default record: the object counts although its duration is refused,
  // and the 7 does not.
  EXPECT_EQ(result.stage_records, (std::vector<StageRecord>{{}}));
}

TEST(HttpRequestRecordsTest, WrongTypedMembersReadAsMissing) {
  // Each member has a wrong type of its own: a number, a null, an object where a list belongs and
  // a list where an object belongs.
  HttpRequestInfo info = ReadInfo(R"({"method":5,"url":null,"headers":{},"option":[1]})");
  EXPECT_EQ(info, HttpRequestInfo{});
}

TEST(HttpRequestRecordsTest, NonObjectTopLevelIsUnreadable) {
  for (const char* text : {"[]", "3", "\"x\"", "null", "not json"}) {
    HttpRequestInfo info;
    HttpRequestResult result;
    EXPECT_FALSE(HttpRequestInfoFromJson(base::ParseJsonText(text), &info)) << text;
    EXPECT_FALSE(HttpRequestResultFromJson(base::ParseJsonText(text), &result)) << text;
  }
}

TEST(HttpRequestRecordsTest, EmptyResultWritesEveryKey) {
  // The keys stand in alphabetical order, as nlohmann::json keeps them, not in the order of the
  // struct.
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(HttpRequestResult{})),
            R"({"body":[],"cert_info":"","error_code":0,"headers":[],"remote_ip":"","stage_records":[],)"
            R"("status_code":0,"total_download_bytes":0,"total_upload_bytes":0})");
  // The values follow the order of declaration, so a key tied to the wrong member would show a
  // wrong number.
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(HttpRequestProgress{1, 2, 3, 4})),
            R"({"download_current_bytes":4,"download_total_bytes":3,"upload_current_bytes":2,"upload_total_bytes":1})");
}

TEST(HttpRequestRecordsTest, RequestAndResultRoundTripByteForByte) {
  HttpRequestInfo info;
  info.method = "PUT";
  info.url = "https://example.invalid/p?q=1";
  info.headers = {{"X", "1"}, {"X", "2"}, {"Content-Type", "application/octet-stream"}};
  // Every byte value once, including zero and those above 127, which a signed char would spoil.
  for (int i = 0; i < 256; ++i) info.body.push_back(static_cast<char>(i));
  info.option.name_resolve_type = -3;
  info.option.name_resolve_values = {"127.0.0.1"};
  // The largest uint32_t, which would not survive a pass through a signed 32-bit number.
  info.option.total_timeout = 4294967295u;
  info.option.enable_progress = true;
  info.option.reuse_connection = false;
  info.option.drop_response_body = true;
  HttpRequestInfo read;
  ASSERT_TRUE(HttpRequestInfoFromJson(base::ParseJsonText(base::WriteJsonText(nlohmann::json(info))), &read));
  EXPECT_EQ(read, info);

  HttpRequestResult result;
  result.error_code = -7;
  result.status_code = 503;
  result.headers = {{"Set-Cookie", "a"}, {"Set-Cookie", "b"}};
  result.body = std::string("\x00\xff\x80", 3);
  // 2^40 does not fit in 32 bits, so a narrowed counter would show.
  result.total_upload_bytes = int64_t{1} << 40;
  result.total_download_bytes = -1;
  result.remote_ip = "::1";
  result.stage_records = {{"connect", 12, ""}, {"tls", 0, "bad"}};
  result.cert_info = "c";
  HttpRequestResult read_result;
  ASSERT_TRUE(HttpRequestResultFromJson(base::ParseJsonText(base::WriteJsonText(nlohmann::json(result))),
                                        &read_result));
  EXPECT_EQ(read_result, result);
}

// Header text goes out as JSON strings, which must be UTF-8, and nlohmann's dump throws on bad
// bytes by default. Here the byte 0xff has to come out as U+FFFD, the bytes EF BF BD.
TEST(HttpRequestRecordsTest, InvalidUtf8IsWrittenReplaced) {
  HttpRequestResult result;
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  result.headers = {{"X", "a\xff" "b"}};
  std::string text = base::WriteJsonText(nlohmann::json(result));
  EXPECT_NE(text.find("a\xEF\xBF\xBD" "b"), std::string::npos) << text;
}

}  // namespace
}  // namespace zel::plugin::http_client
