/*
 * Runs the task on scripted probes, with no network, and checks its decisions: when an echo is
 * sent, what its outcome does to the flags, which URL is tested and when a chain stops. A test
 * sets the fields of the shared probes, dispatches "run" and looks at both the reply and the calls
 * that the probes recorded. The probes return at once, so the replies are complete when the
 * dispatch returns. Probes and task live through a whole test, so loops over cases must reset what
 * the case before left.
 */
#include "plugins/net_detector/network_hardware_detect/network_hardware_detect.h"

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "plugins/net_detector/test/test_support.h"
#include "testing/log_capture.h"

namespace zel::plugin::network_hardware {
namespace {

using net_detector_test::Reply;
using net_detector_test::ReplyLog;

// Answers from its public fields, which a test may change between runs, and records the echo
// targets and URLs in call order.
class ScriptedProbes : public NetworkProbes {
 public:
  Connectivity QueryConnectivity() override {
    // Runs inside the first step of the chain, which lets a test act in the middle of a run.
    if (on_first_probe) on_first_probe();
    return connectivity;
  }
  AdapterTable CollectAdapters() override { return adapters; }
  uint32_t FindDefaultRouteInterface() override { return default_index; }
  int32_t QueryNetworkDriverState() override { return driver_state; }
  EchoOutcome PingIPv4(const std::string& address) override {
    pinged.push_back("v4 " + address);
    // admins_only overrides the scripted ping result, as an echo that cannot be sent has no
    // result.
    return admins_only ? EchoOutcome::kAdministratorsOnly : ping_v4 ? EchoOutcome::kReplied : EchoOutcome::kNoReply;
  }
  EchoOutcome PingIPv6(const std::string& address) override {
    pinged.push_back("v6 " + address);
    return admins_only ? EchoOutcome::kAdministratorsOnly : ping_v6 ? EchoOutcome::kReplied : EchoOutcome::kNoReply;
  }
  HttpProbeResult CheckHttpConnectivity(const std::string& url) override {
    urls.push_back(url);
    return http;
  }

  Connectivity connectivity;
  AdapterTable adapters;
  uint32_t default_index = 0;
  int32_t driver_state = 0;
  bool ping_v4 = false;
  bool ping_v6 = false;
  bool admins_only = false;  // no ICMP socket for this process
  HttpProbeResult http;
  std::function<void()> on_first_probe;
  std::vector<std::string> pinged;
  std::vector<std::string> urls;
};

class NetHardwareDetectTest : public ::testing::Test {
 protected:
  // All three defaults are given, so the settings are not read. The addresses come from the ranges
  // reserved for documentation.
  NetHardwareDetectTest() {
    task_ = std::make_shared<NetHardwareDetectTask>(NetHardwareDetectTask::Options{
        probes_, "https://default.test/", "192.0.2.53", "2001:db8::53"});
    EXPECT_TRUE(task_->Init());
  }
  std::vector<Reply> Run(const std::string& payload) {
    ReplyLog log;
    task_->DispatchAction("run", payload, log.Callback());
    return log.replies();
  }
  // For tests that expect exactly one successful reply. Anything else is reported as a failure,
  // and a default status lets the test go on.
  NetworkHardwareStatus RunStatus(const std::string& payload = "{}") {
    std::vector<Reply> replies = Run(payload);
    EXPECT_EQ(replies.size(), 1u);
    if (replies.empty()) return {};
    EXPECT_TRUE(replies.front().first);
    auto status = ParseNetworkHardwareStatus(replies.front().second);
    EXPECT_TRUE(status.has_value()) << replies.front().second;
    return status.value_or(NetworkHardwareStatus{});
  }

  std::shared_ptr<ScriptedProbes> probes_ = std::make_shared<ScriptedProbes>();
  std::shared_ptr<NetHardwareDetectTask> task_;
};

TEST_F(NetHardwareDetectTest, EchoConfirmsOnlyWhatTheReportAndTheAdapterDisagreeOn) {
  // In "report v4 without address" the flag true meets an empty address list, so one IPv4 echo
  // goes out, and its silence turns the flag off. In "agreement" both sides match, so nothing is
  // sent although both pings would fail.
  struct Case {
    const char* name;
    bool report_v4, report_v6;
    bool adapter;  // a default adapter exists
    bool adapter_v4, adapter_v6;
    bool ping_v4, ping_v6;
    bool ipv4, ipv6;
    std::vector<std::string> pinged;
  } cases[] = {
      {"no adapter, both reported", true, true, false, false, false, true, false, true, false,
       {"v4 192.0.2.53", "v6 2001:db8::53"}},
      {"no adapter, nothing reported", false, false, false, false, false, true, true, false, false, {}},
      {"agreement", true, false, true, true, false, false, true, true, false, {}},
      {"report v4 without address", true, false, true, false, false, false, false, false, false, {"v4 192.0.2.53"}},
      {"address v6 not reported", false, false, true, false, true, false, true, false, true, {"v6 2001:db8::53"}},
      {"both disagree", false, true, true, true, false, true, false, true, false,
       {"v4 192.0.2.53", "v6 2001:db8::53"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record would otherwise still hold the echoes of the case before.
    probes_->pinged.clear();
    probes_->connectivity = {c.report_v4, c.report_v6};
    probes_->ping_v4 = c.ping_v4;
    probes_->ping_v6 = c.ping_v6;
    probes_->adapters.clear();
    probes_->default_index = 0;
    if (c.adapter) {
      NetworkAdapterInfo info;
      // The number 7 is arbitrary, but the table key and the default index must be the same for
      // the adapter to be found.
      info.if_index = 7;
      if (c.adapter_v4) info.ipv4_address = {"10.0.0.2"};
      if (c.adapter_v6) info.ipv6_address = {"2001:db8::2"};
      probes_->adapters[7] = info;
      probes_->default_index = 7;
    }
    NetworkHardwareStatus status = RunStatus();
    EXPECT_EQ(status.ipv4_available, c.ipv4);
    EXPECT_EQ(status.ipv6_available, c.ipv6);
    EXPECT_EQ(status.default_adapter_info.size(), c.adapter ? 1u : 0u);
    // Compares targets and order, so an echo too many fails as well as one missing.
    EXPECT_EQ(probes_->pinged, c.pinged);
  }
}

// Where only administrators may send ICMP, an echo that should check a flag
// cannot be sent: the flag stays the report's and the reply says why, while a
// run that needs no echo replies as before.
TEST_F(NetHardwareDetectTest, AnEchoOnlyAdministratorsMaySendLeavesTheReportAndSaysSo) {
  probes_->admins_only = true;
  // In "address v4 not reported" the address calls for an echo. It cannot be sent, so the flag
  // stays false as reported and needs_admin is set. In "agreement" no echo is tried, so
  // needs_admin stays off.
  struct Case {
    const char* name;
    bool report_v4, report_v6;
    bool adapter_v4;  // a default adapter with an IPv4 address
    bool ipv4, ipv6, needs_admin;
  } cases[] = {
      {"no adapter, both reported", true, true, false, true, true, true},
      {"address v4 not reported", false, false, true, false, false, true},
      {"agreement, no echo", true, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probes_->connectivity = {c.report_v4, c.report_v6};
    probes_->adapters.clear();
    probes_->default_index = 0;
    if (c.adapter_v4) {
      NetworkAdapterInfo info;
      info.ipv4_address = {"10.0.0.2"};
      probes_->adapters[7] = info;
      probes_->default_index = 7;
    }
    std::vector<Reply> replies = Run("{}");
    ASSERT_EQ(replies.size(), 1u);
    // The raw JSON is looked at too, because the member must be absent, not just false, when no
    // echo was refused.
    nlohmann::json state = base::ParseJsonText(replies.front().second)["connect_state"];
    EXPECT_EQ(state.contains("icmp_needs_admin"), c.needs_admin) << state;
    NetworkHardwareStatus status = ParseNetworkHardwareStatus(replies.front().second).value();
    EXPECT_EQ(status.ipv4_available, c.ipv4);
    EXPECT_EQ(status.ipv6_available, c.ipv6);
    EXPECT_EQ(status.icmp_needs_admin, c.needs_admin);
  }
}

TEST_F(NetHardwareDetectTest, ReplyCarriesEveryMember) {
  NetworkAdapterInfo info;
  info.if_index = 3;
  info.name = "eth0";
  // Two adapters are collected, but only the one at the default index may appear in the reply.
  probes_->adapters = {{3, info}, {4, NetworkAdapterInfo{}}};
  probes_->default_index = 3;
  probes_->driver_state = 28;
  // The two values differ, so swapped members would show.
  probes_->http = {true, false};
  std::vector<Reply> replies = Run("{}");
  ASSERT_EQ(replies.size(), 1u);
  nlohmann::json json = base::ParseJsonText(replies.front().second);
  for (const char* key : {"network_driver_state", "connect_state", "default_adapter_info", "probe_result"})
    EXPECT_TRUE(json.contains(key)) << key;
  EXPECT_EQ(json["network_driver_state"], 28);
  EXPECT_EQ(json["default_adapter_info"].size(), 1u);
  EXPECT_EQ(json["default_adapter_info"][0]["name"], "eth0");
  EXPECT_EQ(json["probe_result"], (nlohmann::json{{"dns_available", true}, {"http_available", false}}));

  // The index is not 0 but has no entry in the table, which must count as no default adapter.
  probes_->default_index = 9;  // no such adapter
  EXPECT_TRUE(RunStatus().default_adapter_info.empty());
}

TEST_F(NetHardwareDetectTest, TestUrlFromThePayloadOrTheDefault) {
  // Text that is not JSON, the empty payload included, is logged and falls back to the default
  // URL. Valid JSON without a usable string, such as the number 5 or an array, falls back
  // silently.
  struct Case {
    const char* payload;
    const char* url;
    bool logged;
  } cases[] = {
      {"", "https://default.test/", true},
      {"not json", "https://default.test/", true},
      {R"({"test_url":""})", "https://default.test/", false},
      {R"({"test_url":5})", "https://default.test/", false},
      {R"(["https://x.test/"])", "https://default.test/", false},
      {R"({"test_url":"http://127.0.0.1:9/"})", "http://127.0.0.1:9/", false},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the messages of one case from satisfying the next.
    zc::testing::ScopedLogCapture log;
    probes_->urls.clear();
    EXPECT_EQ(Run(c.payload).size(), 1u) << c.payload;
    EXPECT_EQ(probes_->urls, (std::vector<std::string>{c.url})) << c.payload;
    EXPECT_EQ(log.Contains(std::string("parse result failed, args: ") + c.payload), c.logged) << c.payload;
  }
}

TEST_F(NetHardwareDetectTest, CancelAnswersEmptyAndAFlagSetMidRunStopsTheChain) {
  ReplyLog cancel;
  task_->DispatchAction("cancel", "", cancel.Callback());
  EXPECT_EQ(cancel.replies(), (std::vector<Reply>{{true, ""}}));

  // Uninit sets the flag that the running chain holds. The first step still finishes, but no later
  // one starts, so there is neither a URL check nor a reply.
  probes_->on_first_probe = [this] { task_->Uninit(); };
  EXPECT_TRUE(Run("{}").empty());
  EXPECT_TRUE(probes_->urls.empty());
  // Left in place, the hook would stop the next run as well.
  probes_->on_first_probe = nullptr;
  EXPECT_EQ(Run("{}").size(), 1u);  // the next run starts from a fresh flag
}

}  // namespace
}  // namespace zel::plugin::network_hardware
