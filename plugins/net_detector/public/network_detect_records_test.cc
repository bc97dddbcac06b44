/*
 * Checks the readers and writers of the network environment and domain check records: defaults,
 * conversions between kinds, and round trips through JSON text. The last test runs
 * DomainDetectReplyFromText over many texts and compares it with parsing the document first and
 * reading the list from it. That comparison holds no expected values of its own, so it shows that
 * the two ways agree, while the earlier tests pin down concrete results.
 */
#include "plugins/net_detector/public/network_detect_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace {

using namespace zel::plugin::vespin_detector;
using nlohmann::json;

TEST(NetRecordsTest, EmptyEnvironmentReadsAndWritesInFull) {
  NetworkEnvResult env = NetworkEnvResultFromJson(json::object());
  EXPECT_EQ(env, NetworkEnvResult());
  // A member the record does not know is ignored and changes nothing.
  EXPECT_EQ(NetworkEnvResultFromJson(json{{"action_request_id", 5}}), NetworkEnvResult());
  json j;
  NetworkEnvResultToJson(j, env);
  // Default values are written out as well, nested records included, so a reader of the text finds
  // every key. The keys are in sorted order, as nlohmann::json keeps them.
  EXPECT_EQ(base::WriteJsonText(j),
            R"({"VPN":false,"clientip":{"private":[],"public":[]},"dns":{"dns_server":[],)"
            R"("export_dns":{"ip":"","ipinfo":{"city":"","code":0,"country":"","isp":"","province":""}}},)"
            R"("host":"","ipconfig":"","loopback_dns":false,"proxy":"","proxy_info":"","routetable":""})");
}

TEST(NetRecordsTest, KindsAndLowByte) {
  EXPECT_EQ(IpInfoFromJson(json::parse(R"({"code":7.9})")).code, 7);
  EXPECT_EQ(IpInfoFromJson(json::parse(R"({"code":true})")).code, 1);
  // null counts as a wrong kind: code keeps its 0, and the city after it is still read.
  EXPECT_EQ(IpInfoFromJson(json::parse(R"({"code":null,"city":"c"})")), (IpInfo{"c", 0, "", "", ""}));
  struct {
    const char* text;
    int want;
  } types[] = {{R"({"error_type":300})", 44}, {R"({"error_type":-1})", 255}, {R"({"error_type":4.9})", 4},
               {R"({"error_type":true})", 0}, {R"({"error_type":"3"})", 0}, {R"({"error_type":null})", 0}};
  // Numbers are cut to a whole number and then to their low byte: 300 - 256 = 44, -1 becomes 255,
  // 4.9 becomes 4. Unlike `code` above, true is not taken as 1 here.
  for (const auto& t : types) EXPECT_EQ(HttpDetectInfoFromJson(json::parse(t.text)).error_type, t.want) << t.text;
  // The conversion between bool and number goes one way: true reads as 1 into an integer, but 1
  // does not read as true into a bool.
  HttpDetectInfo h = HttpDetectInfoFromJson(json::parse(R"({"neterror":true,"highlight":1,"domain":"d"})"));
  EXPECT_EQ(h.neterror, 1);
  EXPECT_FALSE(h.highlight);
  EXPECT_EQ(h.domain, "d");
}

TEST(NetRecordsTest, DomainListAndRoundTrip) {
  EXPECT_TRUE(DomainDetectInfoListFromJson(json::object()).empty());
  EXPECT_TRUE(DomainDetectInfoListFromJson(json::parse(R"({"result":[]})")).empty());
  // An array at the top has no "result" member, so the list is empty.
  EXPECT_TRUE(DomainDetectInfoListFromJson(json::parse(R"([1])")).empty());
  auto list = DomainDetectInfoListFromJson(json::parse(R"({"result":[{"domain":"a"}]})"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dnsdetect, DnsDetectInfo());

  DomainDetectInfo d;
  d.domain = "x.example";
  // One address with two tries: the outer braces are the list, the next ones the record, then its
  // connectinfo list with codes 0 and -118, and last connectip.
  d.connectdetect = {{{{0, "12"}, {-118, "3000"}}, "9.9.9.9"}};
  d.dnsdetect = {0, "4", {{"9.9.9.9", {"c", 1, "k", "i", "p"}}}};
  d.domaindetect.error_type = 3;
  d.domaindetect.requestime = "1500";
  d.domaindetect.ipinfo.isp = "isp";
  json j;
  // The second record is all defaults; it must keep its place in the list and not vanish when
  // written.
  DomainDetectResultToJson(j, {d, DomainDetectInfo()});
  // Going through text, and not just the json value, brings the serializer and parser into the
  // round trip.
  auto back = DomainDetectInfoListFromJson(base::ParseJsonText(base::WriteJsonText(j)));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], d);
  EXPECT_EQ(back[1], DomainDetectInfo());
}
// The reply read straight from its text is what the document readers read,
// whichever of the quick reader and the full parser reads it.
TEST(NetRecordsTest, DomainReplyFromTextIsWhatTheDocumentGives) {
  // Covers repeated keys, lists with a stray element, nested values of the wrong kind, numbers at
  // or past the range, escapes and broken text. Where "result" comes twice the later one counts,
  // so the pair ending in [{"domain":"c"}] gives one record although the first list held a stray
  // 7.
  const char* cases[] = {
      R"({"action_request_id":5})", R"({"action_request_id":"5","result":[{"domain":"a"}]})",
      R"({"action_request_id":{"x":1},"action_request_id":2.5})", R"({"action_request_id":[1]})",
      // Lists with an element of another kind are dropped whole; nested records of another kind read empty.
      R"({"result":[{"domain":"a","connectdetect":[{"connectip":"1.2.3.4:443","connectinfo":[{"code":1},2]},
          {"connectip":"b"}],"dnsdetect":{"dnslookupip":[{"ip":"1.2.3.4","ipinfo":"NL"},[]]}}]})",
      R"({"result":[{"connectdetect":[{"connectinfo":[{"code":true,"connecttime":4},{"code":"3"}]},null]}]})",
      R"({"result":[{"dnsdetect":{"dnscode":2.9,"dnslookupip":{"ip":"a"}},"domaindetect":[1]}]})",
      R"({"result":[{"domaindetect":{"error_type":300,"highlight":1,"neterror":true,"notice_level":-1e20,
          "responsecode":"200","ipinfo":{"code":false,"city":7},"header":null}}]})",
      R"({"result":[{"domaindetect":{"error_type":-1}},{"domaindetect":{"error_type":2.7}},
          {"domaindetect":{"error_type":"2"}},{"domaindetect":{"error_type":1e30}}]})",
      R"({"result":[{"domain":"a","domain":["b"],"dnsdetect":{"dnscode":1},"dnsdetect":7,
          "connectdetect":[{"connectip":"x"}],"connectdetect":{}}]})",
      R"({"result":[{"domain":"a"}],"result":[{"domain":"c"},{"x":{"y":[{}]}}]})",
      R"({"result":[{"domaindetect":{"ipinfo":{"isp":"A"},"ipinfo":null}}],"other":{"result":[{"domain":"z"}]}})",
      R"({"result":{"0":{"domain":"a"}}})", R"({"result":"none"})", R"({"result":[]})",
      R"({"result":[{"domain":"a.example","dnsdetect":{"dnscode":0,"dnsdurtime":"3","dnslookupip":[{"ip":"10.0.0.1",
          "ipinfo":{"country":"NL","code":1.5}}]},"connectdetect":[{"connectip":"10.0.0.1:443","connectinfo":[
          {"code":-118,"connecttime":"4"}]}],"domaindetect":{"neterror":-105,"responsecode":200,"error_type":2,
          "certvalidstart":"1700000000000","sendbytes":78,"header":"HTTP/1.1 200 OK"}}]})",
      R"({"result":[{"domain":"a","domain":"b"},7,{"dnsdetect":[]}],"result":[{"domain":"c"}]})",
      R"({"result":[{"domaindetect":{"requestime":-0,"ssltime":1e2,"dnstime":0.5,"connecttime":-1E-3}}]})",
      R"({"result":[{"domain":18446744073709551615,"dnsdetect":{"dnscode":-9223372036854775808}}]})",
      R"({"result":[{"domaindetect":{"header":"HTTP/1.1 200 OK\r\nServer: \"t\\\/\b\f\t\"\n"}}]})",
      // Left to the full parser: \u escapes, other bytes, big and odd numbers, bad text.
      R"({"result":[{"domain":"caf\u00e9\n","domaindetect":{"header":"a\tb"}}]})",
      "{\"result\":[{\"domain\":\"caf\xc3\xa9\"}]}",
      R"({"result":[{"dnsdetect":{"dnscode":18446744073709551616,"dnsdurtime":1e400}}]})",
      R"({"result":[{"domain":"a"}]} x)", R"({"result":[01]})", R"({"result":[1.]})", R"({"result":[-]})",
      R"({"result":[{"domain":"a",}]})", R"({"result":["\x"]})", R"({"result":["\"]})",
      "{\"result\":[\"\x01\"]}", "", " ", "[]", "null", "-0", "1.5e3",
      R"([{"a":[true,false,null]},{}])", "{\"a\":1,\"a\":2}", "{\"a\"  :  [ 1 , 2 ]  }\n",
  };
  for (const char* text : cases) {
    json full = base::ParseJsonText(text);
    DomainDetectReply reply;
    // A leftover element: texts without results match the empty list only if the reader clears
    // what was there.
    reply.result.emplace_back();
    bool ok = DomainDetectReplyFromText(text, &reply);
    // Both sides must agree on what is JSON at all. A mismatch ends the test, as comparing the
    // contents would then mean little.
    ASSERT_EQ(ok, !full.is_discarded()) << text;
    // Text that both refuse has no document to compare with.
    if (full.is_discarded()) continue;
    EXPECT_EQ(reply.result, DomainDetectInfoListFromJson(full)) << text;
    bool has_id = full.is_object() && full.contains("action_request_id");
    ASSERT_EQ(reply.action_request_id.has_value(), has_id) << text;
    if (!has_id) continue;
    // The non-const operator[] would insert a null for an absent key, so this comes after the
    // has_id check.
    const json& id = full["action_request_id"];
    // The kind is compared on its own because nlohmann::json treats 5 and 5.0 as equal.
    EXPECT_EQ(reply.action_request_id->type(), id.type()) << text;
    // Objects and arrays are compared by kind alone, since the text reader keeps just an empty
    // one: {"x":1} comes back as {}.
    if (id.is_primitive()) {
      EXPECT_EQ(*reply.action_request_id, id) << text;
    }
  }
}

}  // namespace
