/*
 * Pins the JSON form of the network hardware records from both sides: the exact text written, and
 * what the readers make of missing, mistyped or oversized values. Text comparisons catch a renamed
 * or moved key, which a round trip alone would miss because writer and reader share their tables.
 * The remaining tests feed hand-written JSON to the readers and compare the outcome with the
 * defaults.
 */
#include "plugins/net_detector/public/network_hardware_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace {

using namespace zel::plugin::network_hardware;
using nlohmann::json;

// The values are picked to break on narrowing: 4000000000 is above the signed 32-bit limit of
// 2147483647, and 1 << 40 does not fit in 32 bits at all. The name holds non-ASCII bytes, and
// prefered_ipv6 stays empty so that a default travels along with the filled fields.
NetworkAdapterInfo SampleAdapter() {
  NetworkAdapterInfo a;
  a.if_index = 4000000000u;
  a.name = "Wi-Fi \xe6\x97\xa0\xe7\xba\xbf";
  a.description = "wireless";
  a.type = "IEEE80211";
  a.ipv4_address = {"192.168.1.5", "10.0.0.2"};
  a.ipv6_address = {"fe80::1"};
  a.prefered_ipv4 = "192.168.1.5";
  a.wifi_signal_strength = 77;
  a.rx_link_speed_Bps = 1ull << 40;
  a.tx_link_speed_Bps = 300000000;
  a.gateways = {"192.168.1.1"};
  return a;
}

// The keys come out in alphabetical order because nlohmann's default object is a sorted map, so
// reordering the field tables does not change these strings.
TEST(NetworkHardwareRecordsTest, WritesEveryKeyInItsNestedObjects) {
  NetworkHardwareStatus empty;
  EXPECT_EQ(WriteNetworkHardwareStatus(empty),
            R"({"connect_state":{"ipv4_available":false,"ipv6_available":false},)"
            R"("default_adapter_info":[],"network_driver_state":0,)"
            R"("probe_result":{"dns_available":false,"http_available":false}})");
  // The echo that could not be sent is said only when it happened.
  empty.icmp_needs_admin = true;
  EXPECT_EQ(WriteNetworkHardwareStatus(empty),
            R"({"connect_state":{"icmp_needs_admin":true,"ipv4_available":false,"ipv6_available":false},)"
            R"("default_adapter_info":[],"network_driver_state":0,)"
            R"("probe_result":{"dns_available":false,"http_available":false}})");
  // The flag accepts nothing but a JSON boolean: the number 1, null, and an array in place of the
  // enclosing object all leave it false.
  for (const char* state : {R"({"icmp_needs_admin":1})", R"({"icmp_needs_admin":null})", R"([true])"})
    EXPECT_FALSE(NetworkHardwareStatusFromJson(json::parse(std::string(R"({"connect_state":)") + state + "}"))
                     .icmp_needs_admin)
        << state;
  json a;
  NetworkAdapterInfoToJson(a, NetworkAdapterInfo());
  EXPECT_EQ(base::WriteJsonText(a),
            R"({"description":"","gateways":[],"if_index":0,"ipv4_address":[],"ipv6_address":[],)"
            R"("link_speed":{"rx_link_speed_Bps":0,"tx_link_speed_Bps":0},"name":"",)"
            R"("prefered_ipv4":"","prefered_ipv6":"","type":"","wifi_signal_strength":-1})");
  // The kind is checked as well as the text, since a signed and an unsigned zero both print as 0.
  EXPECT_TRUE(a["if_index"].is_number_unsigned());
  EXPECT_TRUE(a["link_speed"]["rx_link_speed_Bps"].is_number_unsigned());
}

// Mixes set and unset flags, a negative driver state and a filled adapter; the defaulted
// operator== compares every member, so a field left out of the tables shows up here once it is
// given a value other than its default.
TEST(NetworkHardwareRecordsTest, RoundTripsEveryField) {
  NetworkHardwareStatus s;
  s.network_driver_state = -3;
  s.ipv4_available = true;
  s.http_available = true;
  s.icmp_needs_admin = true;
  s.default_adapter_info = {SampleAdapter()};
  auto back = ParseNetworkHardwareStatus(WriteNetworkHardwareStatus(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(NetworkHardwareRecordsTest, MissingPairsAndKeysKeepDefaults) {
  EXPECT_EQ(NetworkAdapterInfoFromJson(json::object()), NetworkAdapterInfo());
  EXPECT_EQ(NetworkAdapterInfoFromJson(json::object()).wifi_signal_strength, -1);
  // Half a pair is enough: the speed that is present is taken and its absent neighbour stays 0.
  auto a = NetworkAdapterInfoFromJson(json::parse(R"({"link_speed":{"rx_link_speed_Bps":5}})"));
  EXPECT_EQ(a.rx_link_speed_Bps, 5u);
  EXPECT_EQ(a.tx_link_speed_Bps, 0u);
  auto s = NetworkHardwareStatusFromJson(
      json::parse(R"({"connect_state":{},"probe_result":{"dns_available":true}})"));
  EXPECT_FALSE(s.ipv4_available);
  EXPECT_FALSE(s.ipv6_available);
  EXPECT_TRUE(s.dns_available);
  EXPECT_FALSE(s.http_available);
  EXPECT_TRUE(s.default_adapter_info.empty());
  // Non-objects anywhere give defaults, never a failure.
  for (const char* text : {"[]", "5", "null", R"("x")"}) {
    EXPECT_EQ(NetworkHardwareStatusFromJson(json::parse(text)), NetworkHardwareStatus()) << text;
  }
  // The text parser is stricter than the readers above: a text that is not a JSON object gives
  // nullopt instead of a default record.
  EXPECT_FALSE(ParseNetworkHardwareStatus("not json"));
  EXPECT_FALSE(ParseNetworkHardwareStatus("[1]"));
}

// A member of the wrong kind keeps its default and the record goes on: the
// neighbouring "name" is still read.
TEST(NetworkHardwareRecordsTest, KindsByField) {
  // Each row holds one member and the three values expected after reading it, where -1, 0 and 0
  // are the defaults. Fractions are cut toward zero (-7.9 gives -7), and 1e300 is clamped to
  // 2147483647. A boolean counts as 1 for the 32-bit fields but is refused by the 64-bit speed,
  // which stays 0.
  struct Case {
    const char* member;
    int32_t signal;
    uint32_t index;
    uint64_t rx;
  } cases[] = {
      {R"("wifi_signal_strength":7.9)", 7, 0, 0},
      {R"("wifi_signal_strength":-7.9)", -7, 0, 0},
      {R"("wifi_signal_strength":true)", 1, 0, 0},
      {R"("wifi_signal_strength":null)", -1, 0, 0},
      {R"("wifi_signal_strength":"50")", -1, 0, 0},
      {R"("wifi_signal_strength":1e300)", 2147483647, 0, 0},
      {R"("if_index":true)", -1, 1, 0},
      {R"("if_index":-4)", -1, 0, 0},
      {R"("if_index":12.5)", -1, 12, 0},
      {R"("link_speed":{"rx_link_speed_Bps":true})", -1, 0, 0},
      {R"("link_speed":{"rx_link_speed_Bps":2.5})", -1, 0, 2},
      {R"("link_speed":{"rx_link_speed_Bps":18446744073709551615})", -1, 0, UINT64_MAX},
      {R"("link_speed":null)", -1, 0, 0},
      {R"("link_speed":[1])", -1, 0, 0},
  };
  for (const auto& c : cases) {
    std::string text = std::string("{") + c.member + R"(,"name":"eth0"})";
    auto a = NetworkAdapterInfoFromJson(json::parse(text));
    EXPECT_EQ(a.wifi_signal_strength, c.signal) << text;
    EXPECT_EQ(a.if_index, c.index) << text;
    EXPECT_EQ(a.rx_link_speed_Bps, c.rx) << text;
    EXPECT_EQ(a.name, "eth0") << text;
  }
}

TEST(NetworkHardwareRecordsTest, ListsAreTakenWholeOrNotAtAll) {
  auto a = NetworkAdapterInfoFromJson(
      json::parse(R"({"ipv4_address":["1.2.3.4",5],"gateways":["g"],"name":null})"));
  EXPECT_TRUE(a.ipv4_address.empty());
  EXPECT_EQ(a.gateways, std::vector<std::string>{"g"});
  EXPECT_EQ(a.name, "");
  auto s = NetworkHardwareStatusFromJson(
      json::parse(R"({"default_adapter_info":[{"name":"a","wifi_signal_strength":false}],)"
                  R"("network_driver_state":true,"connect_state":{"ipv4_available":1}})"));
  ASSERT_EQ(s.default_adapter_info.size(), 1u);
  EXPECT_EQ(s.default_adapter_info[0].name, "a");
  // The default is -1, so the 0 proves that false was converted and not passed over.
  EXPECT_EQ(s.default_adapter_info[0].wifi_signal_strength, 0);
  EXPECT_EQ(s.network_driver_state, 1);
  EXPECT_FALSE(s.ipv4_available);
  // The same rule holds for a list of records: {} alone would be a valid adapter, but the 3 beside
  // it empties the list.
  EXPECT_TRUE(NetworkHardwareStatusFromJson(json::parse(R"({"default_adapter_info":[{},3]})"))
                  .default_adapter_info.empty());
}

}  // namespace
