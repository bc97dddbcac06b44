// The ping and traceroute engines and their pingers over a routed path of
// namespaces of the test's own (client – r1 – r2 – target), and with a
// scripted pinger where only the plan matters.
#include "components/vespin_devtools/devtools/handler/inet_tools/net_tool.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "base/thread_pool.h"
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_tool_task.h"
#include "testing/netns.h"
#include "testing/wait.h"

namespace devtools {
namespace {

namespace netns = zc::testing::netns;
using netns::RoutedPath;
using namespace std::chrono_literals;

// The result stays in network byte order, so it can go straight into s_addr and be compared with
// packet bytes.
uint32_t A(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// `port` is in host order and is swapped here, so callers pass plain numbers. Port 0 serves for
// ICMP, and for a bind where the kernel is to choose.
sockaddr_in Endpoint(const char* address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = A(address);
  return sa;
}

// One mutex guards both lists, because the engine may report from another thread while the test
// waits. The tests also read the use count of the shared pointer to this object to learn that an
// engine's loop has ended.
class Collector : public NetToolDelegate {
 public:
  void OnTaskRunning(nlohmann::json report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
    cv_.notify_all();
  }
  void OnTaskFinish(nlohmann::json summary) override {
    std::lock_guard<std::mutex> lock(mutex_);
    finals_.push_back(std::move(summary));
    cv_.notify_all();
  }
  // The final report, or null after `limit`.
  nlohmann::json WaitFinal(std::chrono::milliseconds limit = 60s) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before the first wait, so a final report that came earlier is not
    // missed. The first final is returned and a second would pass unnoticed here, which is why
    // some tests also check final_count().
    cv_.wait_for(lock, limit, [&] { return !finals_.empty(); });
    return finals_.empty() ? nlohmann::json(nullptr) : finals_.front();
  }
  bool WaitReports(size_t n, std::chrono::milliseconds limit = 30s) {
    std::unique_lock<std::mutex> lock(mutex_);
    // At least `n`, not exactly: the loop keeps running, and more reports may arrive before this
    // thread wakes.
    return cv_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
  }
  std::vector<nlohmann::json> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, so the caller can walk the reports without the lock while the engine may still be
    // adding to the list.
    return reports_;
  }
  size_t final_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finals_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> reports_;
  std::vector<nlohmann::json> finals_;
};

// Both time-outs lie below the 900 ms after which TcpPing gives up its connection attempt, so with
// this timing a silent probe ends at its own deadline first.
vespin_interface::VespinTimingDefaults FastTiming() {
  vespin_interface::VespinTimingDefaults t;
  t.ping_timeout_ms = 700;
  t.ping_interval_ms = 60;
  t.traceroute_probe_timeout_ms = 500;
  t.traceroute_interval_ms = 30;
  return t;
}

// Gives a reachable default of three probes and eight hops. The tests overwrite `nums`, `maxttl`
// or `ttl` where the count of probes or hops matters.
NetToolHost Host(const char* address, int32_t protocol, int32_t port = 80) {
  NetToolHost host;
  host.host = address;
  host.ip = A(address);
  host.protocol = protocol;
  host.port = port;
  host.ttl = 64;
  host.nums = 3;
  host.maxttl = 8;
  return host;
}

// The "ip" of each route entry of each hop, "*" for none: "r1 r1 r1|r2 ...".
std::string Hops(const std::vector<nlohmann::json>& reports) {
  std::string text;
  for (const auto& hop : reports) {
    if (!text.empty()) text += "|";
    std::string line;
    for (const auto& entry : hop["route"]) {
      if (!line.empty()) line += " ";
      line += entry.contains("ip") ? entry["ip"].get<std::string>() : entry["rtt"].get<std::string>();
    }
    text += line;
  }
  return text;
}

// A hop sends three probes, so a router that answers them all appears three times in the text of
// Hops().
std::string Triple(const char* a) { return std::string(a) + " " + a + " " + a; }

// Holds a function that makes a pinger, not a pinger, so that each tool gets a fresh one with its
// own sockets.
struct Kind {
  const char* name;
  int32_t protocol;
  std::function<std::unique_ptr<Ping>()> make;
};

// Every entry names its mode outright instead of leaving the choice to TcpPing's default, so the
// socket-outcome path is tested even where packet capture is allowed.
const Kind kKinds[] = {
    {"IcmpDatagram", kNetToolIcmp, [] { return std::make_unique<IcmpPing>(win::IcmpSocketKind::kDatagram); }},
    {"IcmpRaw", kNetToolIcmp, [] { return std::make_unique<IcmpPing>(win::IcmpSocketKind::kRaw); }},
    {"TcpCapture", kNetToolTcp, [] { return std::make_unique<TcpPing>(TcpPing::Mode::kCapture); }},
    {"TcpOutcome", kNetToolTcp, [] { return std::make_unique<TcpPing>(TcpPing::Mode::kSocketOutcome); }},
};

constexpr uint16_t kOpenPort = 8443;
constexpr uint16_t kClosedPort = 8444;

class PathTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Runs once for the suite, before any SetUp. Without the namespaces it just returns, and
  // ZC_REQUIRE_NETNS in SetUp then decides for each test.
  static void SetUpTestSuite() {
    if (!netns::Entered() || !netns::MakeRoutedPath()) return;
    // Opened once and kept until the process ends: every test and every pinger kind connects to
    // this same port.
    static int listener = netns::ListenIn(RoutedPath::kTargetName, RoutedPath::kTarget, kOpenPort);
    ASSERT_GE(listener, 0);
  }
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    ASSERT_TRUE(netns::MakeRoutedPath());
    // Lets group 0 open ICMP datagram sockets. The IcmpDatagram kind needs this, while the raw
    // kind relies on its rights instead.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 0";
    base::ThreadPoolInstance::CreateAndStartWithDefaultParams("InetToolsTestPool");
    collector_ = std::make_shared<Collector>();
  }
  // Removes the pool that SetUp installed, since the next test's SetUp creates its own.
  void TearDown() override { base::ThreadPoolInstance::Set(nullptr); }

  template <typename Tool>
  std::unique_ptr<Tool> MakeTool() {
    Kind kind = GetParam();
    // `kind` is captured by value, so the factory does not depend on this frame once MakeTool has
    // returned. The protocol passed to it is ignored because the parameter has already fixed the
    // pinger.
    return std::make_unique<Tool>(collector_, FastTiming(), [kind](int32_t) { return kind.make(); });
  }
  // A TCP probe needs the port with the listener to get a SYN-ACK. IcmpPing reads only the
  // address, so its 80 is arbitrary.
  int32_t port() const { return GetParam().protocol == kNetToolTcp ? kOpenPort : 80; }

  std::shared_ptr<Collector> collector_;
};

TEST_P(PathTest, PingReportsEveryProbeThenTheSummary) {
  auto tool = MakeTool<PingTool>();
  NetToolHost host = Host(RoutedPath::kTarget, GetParam().protocol, port());
  host.nums = 5;
  ASSERT_EQ(tool->DoTask(host), 0);
  nlohmann::json summary = collector_->WaitFinal();
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["send_packet"], 5);
  EXPECT_EQ(summary["recv_packet"], 5);
  // A run that finishes by itself carries no reason in its summary;
  // CancelEndsWithOneInterruptReport shows the case that does.
  EXPECT_FALSE(summary.contains("finished_reason"));
  EXPECT_LE(summary["min_rtt"].get<int>(), summary["max_rtt"].get<int>());
  auto reports = collector_->reports();
  ASSERT_EQ(reports.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Probes are numbered from 1 in the order they were sent.
    EXPECT_EQ(reports[i]["key"], i + 1);
    EXPECT_EQ(reports[i]["is_success"], true) << reports[i];
    EXPECT_EQ(reports[i]["ip"], RoutedPath::kTarget);
    EXPECT_FALSE(reports[i].contains("errmsg"));
    EXPECT_FALSE(reports[i].contains("error_code")) << reports[i];
  }
  // Two routers on the way; the outcome mode cannot see the reply's TTL.
  const bool outcome = std::string(GetParam().name) == "TcpOutcome";
  // The reply starts at 64 and loses one at each router, 64 - 2 = 62. Without capture no reply
  // header is read, so the TTL stays 0.
  EXPECT_EQ(reports[0]["ttl"], outcome ? 0 : 62);
}

TEST_P(PathTest, TracerouteFindsBothRoutersAndTheTarget) {
  auto tool = MakeTool<Traceroute>();
  ASSERT_EQ(tool->DoTask(Host(RoutedPath::kTarget, GetParam().protocol, port())), 0);
  nlohmann::json final = collector_->WaitFinal();
  EXPECT_EQ(final, nlohmann::json({{"finished_reason", "normal"}}));
  auto reports = collector_->reports();
  // Three hops although Host() allows eight: the trace has to stop once the target has answered.
  EXPECT_EQ(Hops(reports), Triple(RoutedPath::kR1) + "|" + Triple(RoutedPath::kR2) + "|" +
                               Triple(RoutedPath::kTarget));
  for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i]["ttl"], i + 1);
}

TEST_P(PathTest, SilentTargetRunsEveryHopAndEveryProbeFails) {
  auto tracer = MakeTool<Traceroute>();
  NetToolHost host = Host(RoutedPath::kSilent, GetParam().protocol, port());
  // Limits the waiting. Hops 3 and 4 stay silent, and six probes of 500 ms one after the other
  // already take about 3 s.
  host.maxttl = 4;
  ASSERT_EQ(tracer->DoTask(host), 0);
  EXPECT_EQ(collector_->WaitFinal(), nlohmann::json({{"finished_reason", "normal"}}));
  EXPECT_EQ(Hops(collector_->reports()),
            Triple(RoutedPath::kR1) + "|" + Triple(RoutedPath::kR2) + "|* * *|* * *");

  // A new collector, because the first one already holds the trace's final report and WaitFinal()
  // would return that at once.
  auto pings = std::make_shared<Collector>();
  Kind kind = GetParam();
  PingTool ping(pings, FastTiming(), [kind](int32_t) { return kind.make(); });
  host.nums = 2;
  ASSERT_EQ(ping.DoTask(host), 0);
  nlohmann::json summary = pings->WaitFinal();
  // The exact text also fixes the number types: the average is a floating 0.0 and the rest are
  // integers. With no reply at all the statistics are zero, not the result of a division by zero.
  EXPECT_EQ(base::WriteJsonText(summary),
            R"({"avg_rtt":0.0,"max_rtt":0,"min_rtt":0,"recv_packet":0,"send_packet":2})");
  for (const auto& r : pings->reports()) {
    EXPECT_EQ(r["is_success"], false);
    EXPECT_EQ(r["errmsg"], "packet was not captured");
    EXPECT_EQ(r["ip"], RoutedPath::kSilent);
  }
}

TEST_P(PathTest, CancelEndsWithOneInterruptReport) {
  auto ping = MakeTool<PingTool>();
  NetToolHost host = Host(RoutedPath::kTarget, GetParam().protocol, port());
  // Far more probes than can run before Cancel(): a 60 ms interval alone stretches a thousand of
  // them to about a minute.
  host.nums = 1000;
  ASSERT_EQ(ping->DoTask(host), 0);
  // Two reports prove that the loop is running, and they give the lower bound for send_packet
  // below.
  ASSERT_TRUE(collector_->WaitReports(2));
  ping->Cancel();
  nlohmann::json summary = collector_->WaitFinal(10s);
  EXPECT_EQ(summary["finished_reason"], "interrupt");
  // Not exactly 2, because further probes may go out between the wait and Cancel().
  EXPECT_GE(summary["send_packet"].get<int>(), 2);
  // Cancelling must not leave a probe counted as sent but not as answered, since the target
  // replies to each one.
  EXPECT_EQ(summary["send_packet"], summary["recv_packet"]);

  auto traces = std::make_shared<Collector>();
  Kind kind = GetParam();
  auto tracer = std::make_unique<Traceroute>(traces, FastTiming(), [kind](int32_t) { return kind.make(); });
  host = Host(RoutedPath::kSilent, GetParam().protocol, port());
  host.maxttl = 30;
  ASSERT_EQ(tracer->DoTask(host), 0);
  ASSERT_TRUE(traces->WaitReports(1));
  tracer->Cancel();
  EXPECT_EQ(traces->WaitFinal(10s), nlohmann::json({{"finished_reason", "interrupt"}}));
  // The loop holds the collector until it has returned.
  tracer.reset();
  ASSERT_TRUE(zc::testing::WaitFor([&] { return traces.use_count() == 1; }));
  // Conclusive only after the wait above: with the loop gone, no second final report can still
  // arrive.
  EXPECT_EQ(traces->final_count(), 1u);
  EXPECT_LT(traces->reports().size(), 30u);
}

// Unlike Cancel(), which ends in an "interrupt" summary, destroying the engine must end the loop
// with no final report at all.
TEST_P(PathTest, EngineDestroyedMidLoopStopsQuietly) {
  auto ping = MakeTool<PingTool>();
  NetToolHost host = Host(RoutedPath::kTarget, GetParam().protocol, port());
  host.nums = 1000;
  ASSERT_EQ(ping->DoTask(host), 0);
  ASSERT_TRUE(collector_->WaitReports(1));
  ping.reset();  // the loop keeps what it uses and stops before its next probe
  // The loop holds the collector until it has returned; a thousand probes
  // would take far longer than the wait.
  ASSERT_TRUE(zc::testing::WaitFor([&] { return collector_.use_count() == 1; }));
  EXPECT_EQ(collector_->final_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pingers, PathTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Drives TcpPing without an engine around it, in both modes. Its listener uses port 9443, so it
// does not collide with the 8443 that PathTest keeps open.
class TcpPingTest : public ::testing::TestWithParam<TcpPing::Mode> {
 protected:
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    ASSERT_TRUE(netns::MakeRoutedPath());
    listener_ = netns::ListenIn(RoutedPath::kTargetName, RoutedPath::kTarget, 9443);
    ASSERT_GE(listener_, 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp has skipped or failed, hence the check. Closing matters
    // because the next SetUp listens on the same port again.
    if (listener_ >= 0) close(listener_);
  }
  // Makes a new pinger for each probe, so nothing captured or recorded by one call can influence
  // the next.
  PingResponse Probe(uint16_t port, int32_t ttl, int32_t timeout_ms = 1000) {
    TcpPing ping(GetParam());
    EXPECT_TRUE(ping.Init());
    sockaddr_in destination = Endpoint(RoutedPath::kTarget, port);
    sockaddr_in local;
    GetLocalAddress(&local, destination);
    return ping.DoPing(destination, local, ttl, timeout_ms);
  }
  int listener_ = -1;
};

TEST_P(TcpPingTest, OpenClosedAndExpired) {
  const bool capture = GetParam() == TcpPing::Mode::kCapture;
  PingResponse open = Probe(9443, 64);
  EXPECT_EQ(open.type, kResponseSynAck);
  EXPECT_EQ(open.ip, RoutedPath::kTarget);
  // 64 at the target minus two routers gives 62; the outcome mode has no header to read it from.
  EXPECT_EQ(open.ttl, capture ? 62 : 0);
  PingResponse closed = Probe(9444, 64);
  EXPECT_EQ(closed.type, kResponseRst);
  EXPECT_EQ(closed.ip, RoutedPath::kTarget);
  // r1 lowers the TTL from 2 to 1 and forwards the SYN; r2 can't lower it further and answers with
  // an ICMP error.
  PingResponse expired = Probe(9443, 2);
  EXPECT_EQ(expired.type, kResponseTtlExceeded);
  EXPECT_EQ(expired.ip, RoutedPath::kR2);
  // The error from r2 crosses only r1 on its way back, so 64 - 1 = 63.
  EXPECT_EQ(expired.ttl, capture ? 63 : 0);
  // Nothing listens past the target: silence until the time-out.
  TcpPing silent(GetParam());
  ASSERT_TRUE(silent.Init());
  sockaddr_in destination = Endpoint(RoutedPath::kSilent, 80);
  sockaddr_in local;
  GetLocalAddress(&local, destination);
  const auto start = std::chrono::steady_clock::now();
  PingResponse none = silent.DoPing(destination, local, 64, 300);
  EXPECT_EQ(none.type, kResponseNone);
  EXPECT_TRUE(none.ip.empty());
  // Silence has to use up the whole time-out; a probe that returned early would upset the pace of
  // the engines.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_P(TcpPingTest, LostSynIsNotAnsweredByItsResend) {
  // r1 drops the first SYN to the port and lets a resent one through.
  ASSERT_TRUE(netns::NftIn(RoutedPath::kR1Name,
                           "table ip zc_first\ndelete table ip zc_first\n"
                           "table ip zc_first {\n chain pre {\n"
                           "  type filter hook prerouting priority 0;\n"
                           "  tcp dport 9443 tcp flags & (syn | ack) == syn numgen inc mod 1000 == 0 drop\n"
                           " }\n}\n"));
  // 2500 ms leaves ample room for Linux to resend the SYN after 1 s. The probe must still report
  // silence, because TcpPing drops the attempt at 900 ms.
  PingResponse lost = Probe(9443, 64, 2500);
  EXPECT_EQ(lost.type, kResponseNone);
  EXPECT_TRUE(lost.ip.empty());
  EXPECT_EQ(Probe(9443, 64).type, kResponseSynAck);  // the next probe gets through
  // Takes the rule away again, so that it can't drop a SYN of a later test on the same path.
  ASSERT_TRUE(netns::NftIn(RoutedPath::kR1Name, "table ip zc_first\ndelete table ip zc_first\n"));
}

INSTANTIATE_TEST_SUITE_P(Modes, TcpPingTest,
                         ::testing::Values(TcpPing::Mode::kCapture, TcpPing::Mode::kSocketOutcome),
                         [](const auto& info) {
                           return info.param == TcpPing::Mode::kCapture ? "Capture" : "Outcome";
                         });

TEST(IcmpPingTest, TimeOutAndTtlExceeded) {
  ZC_REQUIRE_NETNS();
  ASSERT_TRUE(netns::MakeRoutedPath());
  IcmpPing ping(win::IcmpSocketKind::kRaw);
  ASSERT_TRUE(ping.Init());
  // Left at zero because IcmpPing::DoPing ignores the local address.
  sockaddr_in local{};
  PingResponse expired = ping.DoPing(Endpoint(RoutedPath::kTarget, 0), local, 1, 1000);
  EXPECT_EQ(expired.type, kResponseTtlExceeded);
  EXPECT_EQ(expired.ip, RoutedPath::kR1);
  EXPECT_EQ(expired.code, 0);
  // A TTL-exceeded answer is still an answer: the error fields change only when no reply comes, as
  // in the probe that follows.
  EXPECT_EQ(ping.error_code(), 0);
  PingResponse none = ping.DoPing(Endpoint(RoutedPath::kSilent, 0), local, 64, 300);
  EXPECT_EQ(none.code, -1);
  EXPECT_EQ(none.type, kResponseNone);
  EXPECT_TRUE(none.ip.empty());
  EXPECT_EQ(ping.error_code(), 11010);
  EXPECT_EQ(ping.error_message(), "IcmpSendEcho failed");
}

// A pinger that answers from a script and records what it was asked.
class ScriptedPing : public Ping {
 public:
  struct Call {
    int32_t ttl;
    uint16_t port;
  };
  ScriptedPing(bool init, std::deque<PingResponse> script, std::vector<Call>* calls)
      : init_(init), script_(std::move(script)), calls_(calls) {}
  bool Init() override { return init_; }
  PingResponse DoPing(const sockaddr_in&, const sockaddr_in& local, int32_t ttl,
                      int32_t) override {
    // Recorded before the script is consulted, so calls beyond its end are counted too. The port
    // is turned to host order to allow plain arithmetic in the tests.
    calls_->push_back({ttl, ntohs(local.sin_port)});
    // A default response has type kResponseNone, so an exhausted or empty script behaves like a
    // silent network.
    if (script_.empty()) return {};
    PingResponse r = script_.front();
    script_.pop_front();
    return r;
  }

 private:
  bool init_;
  std::deque<PingResponse> script_;
  // Not owned. It points into the fixture, because the pinger itself belongs to the tool and the
  // test can't reach it.
  std::vector<Call>* calls_;
};

class ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ThreadPoolInstance::CreateAndStartWithDefaultParams("InetToolsTestPool");
    collector_ = std::make_shared<Collector>();
  }
  void TearDown() override { base::ThreadPoolInstance::Set(nullptr); }
  PingerFactory Factory(std::deque<PingResponse> script, bool init = true) {
    // The script is copied into each pinger, so every call of the factory starts it from the
    // beginning, while all pingers share the fixture's calls_. The fixture has to outlive them.
    return [this, script, init](int32_t) {
      return std::make_unique<ScriptedPing>(init, script, &calls_);
    };
  }
  std::shared_ptr<Collector> collector_;
  // Has no lock of its own: read it only after the final report, when the loop sends no more
  // probes.
  std::vector<ScriptedPing::Call> calls_;
};

PingResponse R(int32_t type, const char* ip = "", int32_t runtime = 1, int32_t code = 0) {
  PingResponse r;
  r.type = type;
  r.ip = ip;
  r.runtime = runtime;
  r.code = code;
  // A response without an address stands for silence and so has no TTL either.
  r.ttl = *ip ? 60 : 0;
  return r;
}

TEST_F(ScriptedTest, RefusalsReportNothing) {
  PingTool ping(collector_, FastTiming(), Factory({}, /*init=*/false));
  EXPECT_EQ(ping.DoTask(Host("10.80.3.2", kNetToolIcmp)), 3);
  // The pinger from this factory would fail as well, so getting 1 and not 3 shows that the
  // protocol is checked first.
  EXPECT_EQ(ping.DoTask(Host("10.80.3.2", 2)), 1);
  Traceroute trace(collector_, FastTiming(), Factory({}, false));
  EXPECT_EQ(trace.DoTask(Host("10.80.3.2", kNetToolTcp)), 3);
  // That nothing is reported can only be seen by waiting: this gives a loop started by mistake the
  // time to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(collector_->final_count(), 0u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ScriptedTest, EmptyRunsReportOnlyTheirEnd) {
  NetToolHost host = Host("10.80.3.2", kNetToolIcmp);
  // Zero probes is a valid task, not a refusal: DoTask returns 0 and the summary still arrives, so
  // a caller waiting for the end is not left hanging.
  host.nums = 0;
  PingTool ping(collector_, FastTiming(), Factory({}));
  ASSERT_EQ(ping.DoTask(host), 0);
  EXPECT_EQ(base::WriteJsonText(collector_->WaitFinal()),
            R"({"avg_rtt":0.0,"max_rtt":0,"min_rtt":0,"recv_packet":0,"send_packet":0})");
  auto traces = std::make_shared<Collector>();
  host.maxttl = 0;
  Traceroute trace(traces, FastTiming(), Factory({}));
  ASSERT_EQ(trace.DoTask(host), 0);
  EXPECT_EQ(traces->WaitFinal(), nlohmann::json({{"finished_reason", "normal"}}));
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(collector_->reports().empty());
}

TEST_F(ScriptedTest, PingMessagesStatisticsAndPorts) {
  NetToolHost host = Host("10.80.3.2", kNetToolTcp, 443);
  host.nums = 5;
  host.ttl = 9;
  PingTool ping(collector_, FastTiming(),
                Factory({R(kResponseSynAck, "10.80.3.2", 10), R(kResponseRst, "10.80.3.2", 30),
                         R(kResponseTtlExceeded, "10.80.1.2"), R(kResponseUnreachable, "10.80.2.2"),
                         R(kResponseEchoReply, "10.80.3.2", 5, -1)}));
  ASSERT_EQ(ping.DoTask(host), 0);
  nlohmann::json summary = collector_->WaitFinal();
  EXPECT_EQ(base::WriteJsonText(summary),
            R"({"avg_rtt":20.0,"max_rtt":30,"min_rtt":10,"recv_packet":2,"send_packet":5})");
  auto r = collector_->reports();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0]["is_success"], true);
  EXPECT_EQ(r[1]["is_success"], true);  // a reset still proves the host is there
  EXPECT_EQ(r[2]["errmsg"], "TTL exceeded");
  EXPECT_EQ(r[2]["ip"], "10.80.1.2");
  EXPECT_EQ(r[3]["errmsg"], "No route");
  // The type is an echo reply, but its code of -1 makes it a failure, and one with an empty
  // message.
  EXPECT_EQ(r[4]["is_success"], false);
  EXPECT_EQ(r[4]["errmsg"], "");
  ASSERT_EQ(calls_.size(), 5u);
  for (size_t i = 0; i < calls_.size(); ++i) {
    EXPECT_EQ(calls_[i].ttl, 9);
    // Each probe gets the next local port, so a late answer to an earlier one does not match the
    // ports of the current one.
    EXPECT_EQ(calls_[i].port, calls_[0].port + i);
  }
}

TEST_F(ScriptedTest, TracerouteStopsAfterAHopWhoseLastProbeReachedTheTarget) {
  NetToolHost host = Host("10.80.3.2", kNetToolIcmp);
  Traceroute trace(
      collector_, FastTiming(),
      Factory({R(kResponseTtlExceeded, "10.80.1.2"), R(kResponseNone), R(kResponseTtlExceeded, "10.80.1.2"),
               // hop 2: two replies, then silence: the trace goes on
               R(kResponseEchoReply, "10.80.3.2"), R(kResponseEchoReply, "10.80.3.2"), R(kResponseNone),
               R(kResponseEchoReply, "10.80.3.2"), R(kResponseNone), R(kResponseEchoReply, "10.80.3.2")}));
  ASSERT_EQ(trace.DoTask(host), 0);
  EXPECT_EQ(collector_->WaitFinal(), nlohmann::json({{"finished_reason", "normal"}}));
  auto reports = collector_->reports();
  EXPECT_EQ(Hops(reports), "10.80.1.2 * 10.80.1.2|10.80.3.2 10.80.3.2 *|10.80.3.2 * 10.80.3.2");
  // The round-trip time is a string in a trace, and a silent probe has "*" there and no "ip" at
  // all.
  EXPECT_EQ(reports[0], nlohmann::json::parse(
                            R"({"ttl":1,"route":[{"ip":"10.80.1.2","rtt":"1"},{"rtt":"*"},)"
                            R"({"ip":"10.80.1.2","rtt":"1"}]})"));
  // Three hops of three probes. The trace ended after hop 3, since maxttl 8 would have allowed 24.
  EXPECT_EQ(calls_.size(), 9u);
}

TEST_F(ScriptedTest, TcpTraceroutePortsFollowHopAndProbe) {
  NetToolHost host = Host("10.80.3.2", kNetToolTcp, 443);
  host.maxttl = 2;
  // With an empty script no hop reaches the target, so both hops run in full: 2 * 3 = 6 calls.
  Traceroute trace(collector_, FastTiming(), Factory({}));
  ASSERT_EQ(trace.DoTask(host), 0);
  collector_->WaitFinal();
  ASSERT_EQ(calls_.size(), 6u);
  // base + 3 * hop + probe
  const uint16_t base = static_cast<uint16_t>(calls_[0].port - 3);
  EXPECT_EQ(calls_[4].port, base + 7);
  EXPECT_EQ(calls_[4].ttl, 2);
}

// A child in a fresh network namespace (ping_group_range "1 0") without
// any capability: no ICMP socket, which only administrators may have here;
// TCP still probes with the socket outcome.
TEST(WithoutRights, IcmpRefusedTcpRuns) {
  ZC_REQUIRE_NETNS();
  // The new namespace and the dropped capabilities can't be undone, so they are confined to a
  // child. It reports by exit code, one for each step, because a failed expectation there would
  // not reach the parent.
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(100);
    // Has to come before the capabilities are dropped, as bringing a link up needs them.
    if (system("ip link set lo up") != 0) _exit(101);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface takes two of these structures for its 64 bits. All zero clears
    // the effective, permitted and inheritable sets; pid 0 in the header means the caller.
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capset, &header, data) != 0) _exit(102);
    IcmpPing icmp;
    if (icmp.Init()) _exit(1);
    if (icmp.error_message() != "IcmpCreateFile failed." || icmp.error_code() != 10013) _exit(2);
    // No factory is given, so the refusal comes from the tool's own choice of pinger and not from
    // a script.
    PingTool tool(std::make_shared<Collector>(), FastTiming(), nullptr);
    if (tool.DoTask(Host("127.0.0.1", kNetToolIcmp)) != kNetToolIcmpNeedsAdministrator) _exit(3);
    // The task says at once that only administrators may send ICMP here, and ends.
    vespin_interface::NetToolParams params(9);
    if (params.ParsedJsonParams(R"({"type":0,"params":{"ip":"127.0.0.1"}})") != 0) _exit(8);
    vespin_interface::VespinNetToolTask task(9);
    task.TakeParams(params);
    int done = 0;
    task.SetDoneCallback(base::BindRepeating([&done](vespin_interface::VespinTask*) { ++done; }));
    task.Run();
    // Checked right after Run() without waiting: the refusal has to finish the task inside that
    // call and invoke the callback exactly once.
    if (done != 1 || task.IsRunning() ||
        task.GetResultJson() !=
            R"({"finished":true,"msg":"This machine lets only administrators send ICMP.","needs_admin":true,"taskid":9,"type":0})")
      _exit(9);
    TcpPing tcp;
    // In its default mode Init() succeeds without the capture socket, and capturing() tells that
    // the fallback is in use.
    if (!tcp.Init() || tcp.capturing()) _exit(4);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose a free one; getsockname then writes it back into `at` for the
    // probes.
    sockaddr_in at = Endpoint("127.0.0.1", 0);
    socklen_t size = sizeof(at);
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      _exit(5);
    sockaddr_in local;
    GetLocalAddress(&local, at);
    if (tcp.DoPing(at, local, 64, 1000).type != kResponseSynAck) _exit(6);
    close(listener);
    // The listener is closed, so the same destination now answers with a reset. Another local port
    // keeps this attempt apart from the connection just made.
    local.sin_port = htons(ntohs(local.sin_port) + 1);
    if (tcp.DoPing(at, local, 64, 1000).type != kResponseRst) _exit(7);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code to compare, so that case fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace devtools
