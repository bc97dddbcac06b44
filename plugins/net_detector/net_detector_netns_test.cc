// The network-detection plug-ins against the real library, the kernel's
// links and routes, and servers in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/json_text.h"
#include "plugins/net_detector/network_hardware_detect/network_hardware_detect.h"
#include "plugins/net_detector/network_hardware_detect/network_probes.h"
#include "plugins/net_detector/test/test_support.h"
#include "plugins/net_detector/vespin_detector/vespin_detector.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/wait.h"
#include "win/icmp.h"
#include "win/ip_helper.h"

namespace zel::plugin {
namespace {

namespace netns = zc::testing::netns;
using net_detector_test::EventContext;
using net_detector_test::Reply;
using net_detector_test::ReplyLog;
using namespace std::chrono_literals;

// The real library behind the detector.
class VespinDetectorNetnsTest : public ::testing::Test {
 protected:
  // The detecter is made once for the suite, and only inside the namespace. Outside it worker_
  // stays null.
  static void SetUpTestSuite() {
    if (!netns::Entered()) return;
    worker_ = new vespin_detector::VespinDetecter(vespin_detector::DefaultVespinFunctions(), {"", "k3y-for-tests"});
  }
  // Deleting a null worker_ does nothing, so this also holds when the set-up returned early. The
  // pointer is cleared so that it never dangles after the suite.
  static void TearDownTestSuite() {
    delete worker_;
    worker_ = nullptr;
  }
  // gtest builds a new fixture for each test, so the detector and its context start fresh here
  // while worker_ is shared. The context is in place before Init and before the first action.
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    detector_->SetContext(context_);
    ASSERT_TRUE(detector_->Init());
  }
  // Both replies, or what came within the time.
  std::vector<Reply> Twice(const std::string& action, const std::string& payload) {
    // The result of the wait is not looked at: after 20 seconds the replies so far are returned,
    // and the callers check their number.
    ReplyLog log;
    detector_->DispatchAction(action, payload, log.Callback());
    log.WaitFor(2, 20s);
    return log.replies();
  }

  // Owned by the suite, not by detector_, which gets at it through a lambda that reads this static
  // at each call.
  static vespin_detector::VespinDetecter* worker_;
  std::shared_ptr<EventContext> context_ = std::make_shared<EventContext>();
  std::shared_ptr<vespin_detector::VespinDetector> detector_ =
      std::make_shared<vespin_detector::VespinDetector>([] { return worker_; });
};
vespin_detector::VespinDetecter* VespinDetectorNetnsTest::worker_ = nullptr;

// Checks the two-step answer: first an object whose only member is an unsigned action_request_id,
// then a successful reply whose text is left to the caller. A failed ASSERT here returns from this
// helper only, so callers test the size again before they index the second reply.
void ExpectTaskIdThenObject(const std::vector<Reply>& replies) {
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0].first);
  nlohmann::json first = base::ParseJsonText(replies[0].second);
  ASSERT_TRUE(first.is_object()) << replies[0].second;
  EXPECT_EQ(first.size(), 1u);
  EXPECT_TRUE(first["action_request_id"].is_number_unsigned()) << replies[0].second;
  EXPECT_TRUE(replies[1].first);
}

TEST_F(VespinDetectorNetnsTest, EnvironmentAndNameLookupAnswerTwice) {
  // The file is written first, so that the text of the second reply is known to the letter.
  ASSERT_TRUE(netns::SetHosts("127.0.0.1 localhost\n"));
  std::vector<Reply> hosts = Twice("get_hosts_info", "");
  ExpectTaskIdThenObject(hosts);
  if (hosts.size() == 2) {
    EXPECT_EQ(hosts[1].second, "127.0.0.1 localhost\n");  // the library's text, unchanged
  }
  std::vector<Reply> lookup = Twice("dns_detect", R"({"domain":"localhost","ips":[]})");
  ExpectTaskIdThenObject(lookup);
  if (lookup.size() == 2) {
    EXPECT_TRUE(base::ParseJsonText(lookup[1].second).contains("dnscode")) << lookup[1].second;
  }
}

TEST_F(VespinDetectorNetnsTest, DomainCheckOfALoopbackHostAnswersTwice) {
  zc::testing::HttpServer server;
  ASSERT_TRUE(server.Start());
  ReplyLog log;
  detector_->DispatchAction("domain_detect", R"([{"domain":"localhost","host":"localhost","destip":"127.0.0.1"}])",
                            log.Callback());
  // Waits for one reply at first: a library that refuses the action is told by its first reply,
  // and waiting for two would then last the full 20 seconds.
  ASSERT_TRUE(log.WaitFor(1));
  if (log.replies()[0] == Reply{false, "error_code: -1001"})
    GTEST_SKIP() << "the library does not run domain checks yet";
  // A missing second reply is not caught here but by the size check of the helper below.
  log.WaitFor(2, 20s);
  ExpectTaskIdThenObject(log.replies());
}

TEST_F(VespinDetectorNetnsTest, PingOfLoopbackStreamsThenAnswers) {
  ReplyLog log;
  detector_->DispatchAction("netlink_detect", R"({"type":0,"params":{"ip":"127.0.0.1","nums":2}})", log.Callback());
  ASSERT_TRUE(log.WaitFor(1));
  if (log.replies()[0] == Reply{false, "error_code: -1001"}) GTEST_SKIP() << "the library does not ping yet";
  ASSERT_TRUE(log.WaitFor(2, 20s));
  // The first reply is the answer to the request; the end of the ping is told by the second, after
  // the events have gone to the context.
  nlohmann::json result = base::ParseJsonText(log.replies()[1].second);
  EXPECT_TRUE(base::JsonBool(result, "finished")) << log.replies()[1].second;
  std::vector<std::string> events = context_->events();
  EXPECT_FALSE(events.empty());
  // rfind from position 0 can match only at the start, so this asks that each event begins with
  // the topic and its separator.
  for (const std::string& e : events) EXPECT_EQ(e.rfind("netlink_detect_data|", 0), 0u) << e;
}

// Links, routes and servers of this namespace.
class NetworkHardwareNetnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtest runs the inherited set-up again for the suite derived from this fixture. The static is
    // shared by both, so the links are added once; a second attempt would fail on names that
    // already exist.
    static bool made = false;
    if (!netns::Entered() || made) return;
    made = true;
    // Both ends of each pair are in this namespace. The .1 ends are the adapters under test, and
    // the .2 ends serve as gateways and as the switch for the carrier.
    ASSERT_TRUE(netns::AddVethPair("nda0", "10.79.1.1/24", "nda1", "10.79.1.2/24"));
    ASSERT_TRUE(netns::AddVethPair("ndb0", "10.79.2.1/24", "ndb1", "10.79.2.2/24"));
  }
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    // Undoes what an earlier test may have left: a peer set down and default routes of either
    // family. The results are not checked, as there may be nothing to undo.
    netns::Ip({"link", "set", "nda1", "up"});
    netns::Ip({"route", "flush", "default"});
    netns::Ip({"-6", "route", "flush", "default"});
    roots_.source = win::MakeSystemIpHelperSource("/sys");
  }
  // The kernel hands out the indexes, so the tests look them up by name. An unknown name gives 0.
  static uint32_t Index(const char* name) { return if_nametoindex(name); }
  network_hardware::ProbeRoots roots_;
};

TEST_F(NetworkHardwareNetnsTest, AdaptersFollowTheLinks) {
  network_hardware::AdapterTable table = network_hardware::CollectAdapters(roots_);
  // The entry is asserted first because at() throws for a missing key.
  ASSERT_TRUE(table.count(Index("lo")));
  EXPECT_EQ(table.at(Index("lo")).type, "Loopback");
  ASSERT_TRUE(table.count(Index("nda0")));
  EXPECT_EQ(table.at(Index("nda0")).type, "Ethernet");
  EXPECT_EQ(table.at(Index("nda0")).ipv4_address, (std::vector<std::string>{"10.79.1.1"}));
  EXPECT_EQ(table.at(Index("nda0")).prefered_ipv4, "10.79.1.1");
  ASSERT_TRUE(netns::Ip({"link", "set", "nda1", "down"}));  // its peer loses the carrier
  // The kernel reports a lost carrier a little after the peer goes down.
  EXPECT_TRUE(zc::testing::WaitFor([&] {
    // Each poll collects the table again into the outer variable, so the checks after the wait see
    // the state that ended it.
    table = network_hardware::CollectAdapters(roots_);
    return !table.count(Index("nda0"));
  }));
  // nda1 is missing because it was itself set down, nda0 because its carrier went with it. The
  // other pair is untouched.
  EXPECT_FALSE(table.count(Index("nda1")));
  EXPECT_TRUE(table.count(Index("ndb0")));
}

TEST_F(NetworkHardwareNetnsTest, DefaultRouteByMetricIpv4FirstAndUpOnly) {
  // SetUp flushed the default routes, and 0 stands for no interface.
  EXPECT_EQ(network_hardware::FindDefaultRouteInterface(roots_), 0u);
  ASSERT_TRUE(netns::Ip({"route", "add", "default", "via", "10.79.2.2", "dev", "ndb0", "metric", "200"}));
  EXPECT_EQ(network_hardware::FindDefaultRouteInterface(roots_), Index("ndb0"));
  // Added later but with the lower metric, 100 against 200, so it takes over from ndb0.
  ASSERT_TRUE(netns::Ip({"route", "add", "default", "via", "10.79.1.2", "dev", "nda0", "metric", "100"}));
  EXPECT_EQ(network_hardware::FindDefaultRouteInterface(roots_), Index("nda0"));
  network_hardware::AdapterTable table = network_hardware::CollectAdapters(roots_);
  EXPECT_EQ(table.at(Index("nda0")).gateways, (std::vector<std::string>{"10.79.1.2"}));
  // An IPv6 default route of the same metric comes after the IPv4 one.
  ASSERT_TRUE(netns::Ip({"-6", "route", "add", "default", "dev", "ndb0", "metric", "100"}));
  // The search goes through IPv4 first and replaces its choice only for a strictly lower metric,
  // so 100 against 100 keeps nda0.
  EXPECT_EQ(network_hardware::FindDefaultRouteInterface(roots_), Index("nda0"));
  // A route through an interface that is not running is ignored.
  ASSERT_TRUE(netns::Ip({"link", "set", "nda1", "down"}));
  // With nda0 out, the routes left are IPv4 with metric 200 and IPv6 with metric 100. Both lead
  // through ndb0, so the answer does not depend on the family.
  EXPECT_TRUE(zc::testing::WaitFor([&] { return network_hardware::FindDefaultRouteInterface(roots_) == Index("ndb0"); }));
}

TEST_F(NetworkHardwareNetnsTest, EchoToLoopback) {
  EXPECT_EQ(network_hardware::PingIPv4("127.0.0.1"), network_hardware::EchoOutcome::kReplied);
  EXPECT_EQ(network_hardware::PingIPv6("::1"), network_hardware::EchoOutcome::kReplied);
}

// A normal user: a fresh namespace (no ping group) without capabilities.
TEST_F(NetworkHardwareNetnsTest, EchoWithoutPrivilegeSaysWhatIsMissing) {
  // The rights are given up in a child so that the test process keeps its own. The exit code
  // carries the result: 100 and 101 for a failed preparation, 1 to 3 for the check that failed.
  // _exit skips the exit handlers and the buffered output inherited from the parent.
  pid_t pid = fork();
  if (pid == 0) {
    // Must come before the capabilities are dropped, since making a network namespace needs one of
    // them.
    if (unshare(CLONE_NEWNET) != 0) _exit(100);
    // Process id 0 means the caller. Version 3 spreads the capability bits over two 32-bit sets,
    // hence the array of two, and all zeros leave none.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capset, &header, data) != 0) _exit(101);
    using network_hardware::EchoOutcome;
    if (network_hardware::PingIPv4("127.0.0.1") != EchoOutcome::kAdministratorsOnly) _exit(1);
    if (network_hardware::PingIPv6("::1") != EchoOutcome::kAdministratorsOnly) _exit(2);
    // The hardware check's echo step: the report's flags stay, and the reply
    // says that only administrators may send ICMP here.
    struct Reported : network_hardware::NetworkProbes {
      // Only this probe and the HTTP one are replaced. The fresh namespace has no default route,
      // so there is no default adapter and both reported families call for an echo.
      network_hardware::Connectivity QueryConnectivity() override { return {true, true}; }
      network_hardware::HttpProbeResult CheckHttpConnectivity(const std::string&) override { return {}; }
    };
    auto task = std::make_shared<network_hardware::NetHardwareDetectTask>(network_hardware::NetHardwareDetectTask::Options{
        std::make_shared<Reported>(), "http://127.0.0.1:9/", "127.0.0.1", "::1"});
    task->Init();
    std::string text;
    // The text is read right after the call, which relies on the whole chain running inside
    // DispatchAction.
    task->DispatchAction("run", "{}", [&text](bool, std::string reply) { text = std::move(reply); });
    auto status = network_hardware::ParseNetworkHardwareStatus(text);
    if (!status || !status->icmp_needs_admin || !status->ipv4_available || !status->ipv6_available) _exit(3);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code, so this is checked apart from the code below.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// "run" through the engine, as the exception diagnosis calls it.
class NetHardwareRunNetnsTest : public NetworkHardwareNetnsTest {
 protected:
  class Factory : public zel::PluginObjectFactory {
   public:
    explicit Factory(network_hardware::ProbeRoots roots) : roots_(std::move(roots)) {}
    // Each object gets probes of its own on the test's roots. The default URL cannot be resolved,
    // so only a URL from the payload can be reachable, and both echo targets are loopback
    // addresses.
    std::shared_ptr<zel::PluginObject> Create(std::string, std::string) override {
      return std::make_shared<network_hardware::NetHardwareDetectTask>(network_hardware::NetHardwareDetectTask::Options{
          std::make_shared<network_hardware::NetworkProbes>(roots_), "http://nosuch.ndtest.invalid/", "127.0.0.1",
          "::1"});
    }
    bool IsLightObject(std::string) override { return false; }

   private:
    network_hardware::ProbeRoots roots_;
  };

  void SetUp() override {
    NetworkHardwareNetnsTest::SetUp();
    // A skip inside the base SetUp returns from that function only, so it has to be asked for
    // here.
    if (IsSkipped()) return;
    // Nothing answers on the resolver's address: every lookup fails at once.
    ASSERT_TRUE(netns::SetResolvConf("nameserver 127.0.0.1\noptions attempts:1 timeout:1\n"));
    // The unresolvable name is not in this table, so its lookup goes on to the resolver address
    // set above.
    ASSERT_TRUE(netns::SetHosts("127.0.0.1 localhost\n"));
    callbacks_ = zel::ThreadTaskRunner::Start("test_callback_runner");
    engine_ = zel::EngineImplement::Create(callbacks_);
    ASSERT_TRUE(engine_->RegisterPluginObjectFactory("network_hardware_detect_task",
                                                     std::make_shared<Factory>(roots_)));
    // The callback holds the promise by reference. Waiting on its future below keeps SetUp from
    // leaving before the callback has set it.
    std::promise<std::shared_ptr<zel::Object>> created;
    engine_->CreateObject("network_hardware_detect_task", "",
                          [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
    object_ = created.get_future().get();
    ASSERT_NE(object_, nullptr);
  }
  // The object goes before its engine, and the runner that the engine was given for callbacks is
  // stopped last. It is null when SetUp was skipped.
  void TearDown() override {
    object_.reset();
    engine_.reset();
    if (callbacks_) callbacks_->Stop();
  }
  // Turns the callback into a blocking call. The URL is put into the JSON unescaped, so it must
  // hold no quotes or backslashes. A reply that cannot be parsed gives a default status, which the
  // callers' checks then judge.
  network_hardware::NetworkHardwareStatus Run(const std::string& url) {
    // Shared with the callback, so the promise lives as long as either side needs it.
    auto answer = std::make_shared<std::promise<Reply>>();
    object_->Invoke("run", "{\"test_url\":\"" + url + "\"}",
                    [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
    auto future = answer->get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    Reply reply = future.get();
    EXPECT_TRUE(reply.first);
    return network_hardware::ParseNetworkHardwareStatus(reply.second).value_or(network_hardware::NetworkHardwareStatus{});
  }

  std::shared_ptr<zel::ThreadTaskRunner> callbacks_;
  std::shared_ptr<zel::EngineImplement> engine_;
  std::shared_ptr<zel::Object> object_;
};

TEST_F(NetHardwareRunNetnsTest, ReachabilityOfTheTestUrl) {
  zc::testing::HttpServer server;
  ASSERT_TRUE(server.Start());
  // Started only to get a port and stopped again, so that connections to its URL are refused.
  zc::testing::HttpServer closed;
  ASSERT_TRUE(closed.Start());
  std::string refused = closed.Url("/");
  closed.Stop();
  // The three outcomes: answered, name resolved but connection refused, and name not resolved. The
  // last one must also report no HTTP.
  struct Case {
    std::string url;
    bool dns, http;
  } cases[] = {
      {server.Url("/"), true, true},
      {refused, true, false},
      {"http://nosuch.ndtest.invalid/", false, false},
  };
  for (const Case& c : cases) {
    network_hardware::NetworkHardwareStatus status = Run(c.url);
    EXPECT_EQ(status.dns_available, c.dns) << c.url;
    EXPECT_EQ(status.http_available, c.http) << c.url;
  }
}

TEST_F(NetHardwareRunNetnsTest, DefaultAdapterAndConnectivity) {
  // The URL only has to fail fast; its result is not looked at here.
  network_hardware::NetworkHardwareStatus status = Run("http://127.0.0.1:9/");
  EXPECT_TRUE(status.default_adapter_info.empty());  // no default route
  // The subnet routes report IPv4; without a default adapter the echo to the
  // IPv4 target (loopback here) confirms it.
  EXPECT_TRUE(status.ipv4_available);
  // The links were given IPv4 addresses only, and link-local IPv6 ones do not count for the
  // report. Without a default adapter a family that is not reported is not pinged either.
  EXPECT_FALSE(status.ipv6_available);
  ASSERT_TRUE(netns::Ip({"route", "add", "default", "via", "10.79.1.2", "dev", "nda0"}));
  status = Run("http://127.0.0.1:9/");
  ASSERT_EQ(status.default_adapter_info.size(), 1u);
  EXPECT_EQ(status.default_adapter_info[0].name, "nda0");
  EXPECT_TRUE(status.ipv4_available);  // the report agrees with the adapter's address
  EXPECT_EQ(status.network_driver_state, network_hardware::kDriverNonePresent);  // veth has no device
}

}  // namespace
}  // namespace zel::plugin
