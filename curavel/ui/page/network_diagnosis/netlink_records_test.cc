/*
 * Checks the record conversions in both directions: that a written result reads back equal, that
 * members of the wrong kind are passed over, and that a request is written with its parameters
 * under the expected names.
 */
#include "curavel/ui/page/network_diagnosis/netlink_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace curavel {
namespace {

using nlohmann::json;

TEST(NetlinkRecordsTest, WriteAndReadBackEachType) {
  NetlinkDetectResult ping;
  ping.desc = "ping";
  ping.taskid = 3;
  // The type is left at its default, which the writer treats as a ping, so both payloads have to
  // survive the trip through text.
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
  // Neither a ping nor a traceroute, so no payload is written.
  other.type = 7;
  EXPECT_EQ(NetlinkDetectResultToJson(other), json::parse(R"({"desc":"","finished":false,"taskid":0,"type":7})"));
}

TEST(NetlinkRecordsTest, MembersOfTheWrongKindAreSkipped) {
  json value = json::parse(R"({"desc": 5, "type": 1.9, "taskid": 12.7, "finished": "yes",
    "data": {"ttl": "3", "route": [{"ip": "a", "rtt": 5}, 7, {"ip": "b", "rtt": "1"}]}})");
  // 1.9 is cut to 1, a traceroute, and so "data" is read as a hop. There the text "3" is no number
  // for ttl, the bare 7 is no probe, and the number 5 is no text for rtt.
  NetlinkDetectResult r = NetlinkDetectResultFromJson(value);
  EXPECT_EQ(r.desc, "");
  EXPECT_EQ(r.type, kNetlinkTraceroute) << "a fraction is cut";
  EXPECT_EQ(r.taskid, 12);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.hop.ttl, 0);
  ASSERT_EQ(r.hop.route.size(), 2u);
  EXPECT_EQ(r.hop.route[0].rtt, "");
  EXPECT_EQ(r.hop.route[1].ip, "b");
  EXPECT_EQ(NetlinkDetectResultFromJson(json::array({1})), NetlinkDetectResult{});
  EXPECT_EQ(NetlinkDetectResultListFromJson(json::parse(R"([{"taskid":1}, "x", {"taskid":2}])")).size(), 2u);
  EXPECT_TRUE(NetlinkDetectResultListFromJson(json::object()).empty());
}

TEST(NetlinkRecordsTest, RequestCarriesEveryParameter) {
  NetlinkDetectRequest request;
  request.type = kNetlinkTraceroute;
  request.params = {"host", 443, kProbeTcp, 30, 5, 30};
  // Comparing text also fixes the order of the members: the JSON library sorts object keys by
  // name.
  EXPECT_EQ(base::WriteJsonText(NetlinkDetectRequestToJson(request)),
            R"({"params":{"ip":"host","maxttl":30,"nums":5,"port":443,"ttl":30,"type":1},"type":1})");
}

}  // namespace
}  // namespace curavel
