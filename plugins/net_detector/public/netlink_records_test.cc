/*
 * Checks that netlink detection results survive being written and read back, that the reader
 * passes over members of the wrong kind, and that a request is written with its parameters. The
 * last test sets two readers against each other: each text goes through ParseJsonText and
 * NetlinkDetectResultFromJson, and also through NetlinkDetectResultFromText, and both must agree
 * on acceptance and on the record. The document reader is the yardstick there, so a change to its
 * rules has to reach the text reader too.
 */
#include "plugins/net_detector/public/netlink_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zel::plugin::vespin_detector {
namespace {

using nlohmann::json;

// The type decides which parts are written: the ping, left at the default type, has "info", the
// traceroute has none, and type 7 gets just the four common members.
TEST(NetlinkRecordsTest, WriteAndReadBackEachType) {
  NetlinkDetectResult ping;
  ping.desc = "ping";
  ping.taskid = 3;
  ping.probe = {true, "1.2.3.4", {"Town", 0, "NL", "Acme", "North"}, 2, 17, 64, 0, "", ""};
  ping.summary = {4.5, 9, 1, 5, 4};
  json written = NetlinkDetectResultToJson(ping);
  EXPECT_TRUE(written.contains("info"));
  EXPECT_EQ(NetlinkDetectResultFromJson(base::ParseJsonText(base::WriteJsonText(written))), ping);

  NetlinkDetectResult hop;
  hop.type = kNetlinkTraceroute;
  hop.finished = true;
  hop.hop.ttl = 4;
  hop.hop.route = {{"10.0.0.1", "12", {}}, {"", "*", {}}};
  written = NetlinkDetectResultToJson(hop);
  EXPECT_FALSE(written.contains("info"));
  EXPECT_EQ(NetlinkDetectResultFromJson(written), hop);

  NetlinkDetectResult other;
  other.type = 7;
  EXPECT_EQ(NetlinkDetectResultToJson(other), json::parse(R"({"desc":"","finished":false,"taskid":0,"type":7})"));
}

TEST(NetlinkRecordsTest, MembersOfTheWrongKindAreSkipped) {
  // The type 1.9 is cut to 1, the traceroute type, and so "data" is read into `hop`.
  json value = json::parse(R"({"desc": 5, "type": 1.9, "taskid": 12.7, "finished": "yes",
    "data": {"ttl": "3", "route": [{"ip": "a", "rtt": 5}, 7, {"ip": "b", "rtt": "1"}]}})");
  NetlinkDetectResult r = NetlinkDetectResultFromJson(value);
  EXPECT_EQ(r.desc, "");
  EXPECT_EQ(r.type, kNetlinkTraceroute) << "a fraction is cut";
  EXPECT_EQ(r.taskid, 12);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.hop.ttl, 0);
  // The 7 in "route" is dropped and its neighbours stay. The first entry keeps its place with an
  // empty rtt, because 5 is a number and not text.
  ASSERT_EQ(r.hop.route.size(), 2u);
  EXPECT_EQ(r.hop.route[0].rtt, "");
  EXPECT_EQ(r.hop.route[1].ip, "b");
  // A document that is not an object gives a default result. In a list, an element that is not an
  // object is left out, so three elements give two results.
  EXPECT_EQ(NetlinkDetectResultFromJson(json::array({1})), NetlinkDetectResult{});
  EXPECT_EQ(NetlinkDetectResultListFromJson(json::parse(R"([{"taskid":1}, "x", {"taskid":2}])")).size(), 2u);
  EXPECT_TRUE(NetlinkDetectResultListFromJson(json::object()).empty());
}

TEST(NetlinkRecordsTest, RequestCarriesEveryParameter) {
  NetlinkDetectRequest request;
  request.type = kNetlinkTraceroute;
  // kProbeTcp comes out as the inner "type":1, the traceroute type as the outer one.
  // nlohmann::json sorts object keys, so the whole text can be compared.
  request.params = {"host", 443, kProbeTcp, 30, 5, 30};
  EXPECT_EQ(base::WriteJsonText(NetlinkDetectRequestToJson(request)),
            R"({"params":{"ip":"host","maxttl":30,"nums":5,"port":443,"ttl":30,"type":1},"type":1})");
}


// The text reader must read exactly what the document reader reads.
TEST(NetlinkRecordsTest, TextReaderMatchesTheDocumentReader) {
  const char* cases[] = {
      R"({"desc":"trace","type":1,"taskid":7,"finished":false,"data":{"ttl":3,"ipinfo":{"country":"NL"},
          "route":[{"ip":"10.0.0.1","rtt":"12","ipinfo":{"isp":"Acme","code":true}},{"ip":"","rtt":"*"}]}})",
      R"({"type":0,"data":{"is_success":true,"ip":"1.2.3.4","key":2,"rtt":17,"ttl":64,"error_code":5,
          "errmsg":"x","failed_reason":"y","ipinfo":{"city":"Town","province":"North","code":3.9}},
          "info":{"avg_rtt":"4","max_rtt":9,"min_rtt":2147483647,"send_packet":5.5,"recv_packet":true}})",
      // The type comes after the data it decides on; a type of another kind.
      R"({"data":{"ttl":4,"route":[]},"type":1})",
      R"({"data":{"ttl":4},"type":"1"})",
      R"({"data":{"ttl":4},"type":7,"info":{"avg_rtt":1}})",
      // Later copies of a key win, also when they are of the wrong kind.
      R"({"desc":"a","desc":5,"type":1,"type":0,"data":{"ttl":1},"data":{"key":2}})",
      R"({"type":1,"data":{"route":[{"ip":"a"}],"route":"none","ipinfo":{"isp":"A"},"ipinfo":[1]}})",
      R"({"type":0,"data":{"ipinfo":{"isp":"A","isp":null},"ttl":"3","ttl":300000000000}})",
      R"({"type":0,"info":{"avg_rtt":1},"info":[],"data":7})",
      // Numbers at and beyond the fields' range; fractions; negative taskid and type.
      R"({"type":-1,"taskid":-2.5,"data":{"key":1e40,"rtt":-1e40,"ttl":18446744073709551615}})",
      R"({"type":257,"taskid":4294967296,"finished":1})",
      R"({"type":1.9,"taskid":12.7,"finished":"yes","data":{"ttl":true,"route":[7,{"ip":5,"rtt":"1"},[],null]}})",
      // Members of any kind in places the record does not read.
      R"({"extra":{"type":1,"data":{"ttl":9}},"list":[{"a":[{"b":{}}]}],"type":1,"data":{"other":{"route":[]}}})",
      R"({"type":1,"data":{"route":[{"ipinfo":{"ipinfo":{"isp":"deep"},"city":{"x":1}},"ip":["a"]}]}})",
      // Escapes in keys and values.
      R"({"d\u0065sc":"\u00e9\n","type":0,"data":{"ip":"\"quoted\""}})",
      // Not an object, and not JSON.
      "[]", "5", "\"text\"", "null", " {} ", "", "{", "{\"type\":1,}", "{} {}", "{\"a\":1} x",
      "{\"type\":1,\"data\":{\"route\":[{\"ip\":\"a\"}]", "/* c */ {}",
  };
  for (const char* text : cases) {
    json document = base::ParseJsonText(text);
    NetlinkDetectResult read;
    // A leftover value: texts without "desc" compare equal only if the reader resets the record it
    // is given.
    read.desc = "unset";
    bool ok = NetlinkDetectResultFromText(text, &read);
    EXPECT_EQ(ok, !document.is_discarded()) << text;
    // For text that is not JSON only the refusal is compared; what is left in `read` is not looked
    // at.
    if (ok && !document.is_discarded()) {
      EXPECT_EQ(read, NetlinkDetectResultFromJson(document)) << text;
    }
  }
}

}  // namespace
}  // namespace zel::plugin::vespin_detector
