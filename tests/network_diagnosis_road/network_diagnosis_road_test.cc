// The network diagnosis page driven headless against the real detector, the
// real Vespin library and the real tools plug-in, over links, routers,
// resolvers and servers in network namespaces of the test's own.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/json_text.h"
#include "components/vespin_devtools/test/sdk_test_support.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/page/network_diagnosis/tab_network_diagnosis.h"
#include "curavel/ui/page/network_diagnosis/test/real_detector_engine.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "curavel/ui/page/network_diagnosis/test/network_page_fixture.h"
#include "net/trust_store.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "win/process.h"

namespace curavel {
namespace curavel_test {
namespace {

using nlohmann::json;
using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;
namespace netns = zc::testing::netns;
using netns::RoutedPath;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The ping and traceroute tests open a listener on this port at the target and none on 7444. A TCP
// probe thus meets an accepted connection in one case and a refusal in the other, and the tests
// want both counted as answers.
constexpr uint16_t kOpenPort = 7443;
constexpr uint16_t kClosedPort = 7444;
constexpr char kNormal[] = "ui_exception_diagnosis\\diagnose_normal.svg";
constexpr char kWarning[] = "ui_exception_diagnosis\\icon_warning.svg";
// Set in the environment of the copy of this program that runs as a normal user.
constexpr char kNormalUserEnv[] = "ZC_ROAD_NORMAL_USER";

// The probes of the ping and the traceroute runs: an open and a closed port.
struct ProbeCase {
  // Goes to SCOPED_TRACE, so a failed check inside the loop says which probe it belongs to.
  const char* name;
  bool tcp;
  // Typed into the port field even for the ICMP case, since RunIpLayer fills that field on each
  // run.
  uint16_t port;
};
// The three cases share one set of expectations, so a case belongs here just when its rows,
// summary and icon should match the others.
constexpr ProbeCase kProbeCases[] = {
    {"ICMP", false, 443}, {"TCP to an open port", true, kOpenPort}, {"TCP to a closed port", true, kClosedPort}};

// Empties the effective, permitted and inheritable sets of the calling thread (pid 0 in the
// header). Version 3 of the call takes 64-bit sets as two 32-bit halves, hence the array of two; a
// single element would let the kernel read past it. With the permitted set empty, the thread
// cannot raise a capability again.
bool DropAllCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  return syscall(SYS_capset, &header, data) == 0;
}

// Holds one network page wired to the real engine for each test. SetUp builds the namespace path,
// then the engine, then the page; the tests open a panel, click, and call Pump until Idle. Replies
// are handled on the test's own thread, so nothing on the page moves on unless Pump or the
// driver's RunPending is called. Tests that need names and HTTPS servers call StartServices first,
// and TearDown undoes that.
class NetworkDiagnosisRoadTest : public UiTest {
 protected:
  // Only the variable's presence counts, not its value. The child inherits it from the parent
  // test, which removes it again once the child has ended.
  static bool NormalUserCopy() { return std::getenv(kNormalUserEnv) != nullptr; }

  void SetUp() override {
    // Before any thread starts, so every thread of the run lacks them too.
    if (NormalUserCopy()) {
      // A failed assertion here ends SetUp, but gtest still calls TearDown, which is why TearDown
      // checks real_ and driver_ before using them.
      ASSERT_TRUE(DropAllCapabilities());
    }
    UiTest::SetUp();
    ZC_REQUIRE_NETNS();
    if (!NormalUserCopy()) {
      // The copy skips this: it has just given up the capabilities needed to make links and
      // namespaces, and its test probes nothing but 127.0.0.1.
      ASSERT_TRUE(netns::MakeRoutedPath());
    }
    // Fixes the elevation answer to match the run: true in the ordinary process, false in the
    // copy. TearDown sets it back to nullopt so the choice does not leak into later tests.
    win::SetElevatedForTesting(!NormalUserCopy());
    real_ = std::make_unique<RealDetectorEngine>();
    ASSERT_TRUE(real_->ok());
    // The engine has to be in the shell before the page is opened below, because the panels use it
    // as they are made.
    shell.real_engine = real_->engine();

    page_ = OpenNetworkPage(window_, driver_);
    ASSERT_NE(page_, nullptr);
    // The panels reach the tools plug-in as they are made.
    Pump([] { return false; }, 200ms);
  }

  void TearDown() override {
    // The predicate never holds, so this runs both queues for the full 50 ms and lets late replies
    // land while the page still exists.
    if (real_ && driver_) Pump([] { return false; }, 50ms);
    // The base class goes first, while the engine is still alive; then the shell's reference is
    // dropped, and only then the object that made the engine.
    UiTest::TearDown();
    GetTopPageFactories() = {};
    shell.real_engine.reset();
    real_.reset();
    win::SetElevatedForTesting(std::nullopt);
    StopServices();
  }

  // Runs the engine's replies and the kit's tasks until `done` holds.
  template <typename Done>
  bool Pump(Done done, std::chrono::milliseconds timeout = 30s) {
    // Each turn runs the engine's queue, then the driver's, and tests the condition after both, so
    // a reply and the page update it posts can be seen in the same turn. Returns false on timeout.
    // A predicate that is always false turns the call into a fixed time of running, as in Pump([]
    // { return false; }, 200ms).
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      real_->RunPending();
      driver_->RunPending();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The tests use index 0 for the environment and speed test, 1 for ping and traceroute, and 2 for
  // the domain check. The result is null if the content is not a Box.
  ui::Box* Panel(int index) { return dynamic_cast<ui::Box*>(page_->sub_pages()[index].content); }
  // Sets panel_, which In and the helpers built on it search. Names such as detect_list and
  // detect_button occur in more than one panel, so a lookup made before switching would read the
  // wrong one. The assertions return from this helper only, not from the calling test.
  void OpenPanel(int index) {
    ASSERT_NE(ShowNetworkSubPage(*driver_, page_, index), nullptr);
    panel_ = Panel(index);
    ASSERT_NE(panel_, nullptr);
  }
  template <typename T = ui::Control>
  T* In(const char* name) {
    // Gives null both when the name is not in the current panel and when the control is of another
    // type than T.
    return dynamic_cast<T*>(panel_->FindSubControl(name));
  }
  void Click(const char* name) {
    ASSERT_TRUE(In(name)->IsVisible()) << name << ": the user can only click a shown button";
    ASSERT_TRUE(driver_->Click(In(name)));
    // Runs the page's own tasks at once, but not the engine's replies; those wait for the next
    // Pump.
    driver_->RunPending();
  }
  // Reads the state of a run from its buttons. The start of a run must therefore have swapped them
  // by the time Pump first looks, or a wait on Idle would end at once with no results.
  bool Idle() { return In("detect_button")->IsVisible() && !In("cancel_button")->IsVisible(); }
  ui::ListBox* List(const char* name) { return In<ui::ListBox>(name); }
  // Row 0 is the list's header, so results start at index 1: five probes give six entries.
  std::vector<std::string> Column(const char* list, const char* cell) { return ListColumn(List(list), cell); }
  std::string Text(const char* name) { return In<ui::Label>(name)->GetText(); }
  std::string Icon(const char* name) { return In(name)->GetBkImage(); }

  // The ping and traceroute panel: one run to its end.
  void RunIpLayer(bool traceroute, bool tcp, const std::string& target, uint16_t port = 443) {
    OpenPanel(1);
    ASSERT_TRUE(driver_->Click(In(traceroute ? "option_traceroute" : "option_ping")));
    ASSERT_TRUE(driver_->Click(In(tcp ? "option_tcp" : "option_icmp")));
    driver_->RunPending();
    In<ui::RichEdit>("target_ip_edit")->SetText(target);
    In<ui::RichEdit>("target_port_edit")->SetText(std::to_string(port));
    // Well above the two hops to r2, so a trace to it ends at the target and not at the limit.
    In<ui::RichEdit>("ttl_edit")->SetText("8");
    Click("detect_button");
    ASSERT_TRUE(Pump([&] { return Idle(); }, 60s)) << "the run did not end";
  }

  // Saves every panel's user data through the tools plug-in, then opens the
  // file again as the main window does.
  void SaveAndOpen() {
    std::shared_ptr<zel::Object> tools;
    // The object arrives through a callback run by Pump, so it cannot be used straight after this
    // call.
    real_->engine()->GetGlobalObject("tools_kit", [&](std::shared_ptr<zel::Object> o) { tools = std::move(o); });
    ASSERT_TRUE(Pump([&] { return tools != nullptr; }));
    // Sent before the save, so that the panels hand over what they show before the file is
    // written.
    window_->SendNotify(page_, PageNotifyEvent, kPageNotifyCollectUserData, 0);
    std::string path = (dir_.path() / "diagnosis.json").string();
    // Empty means no answer yet, false means the save failed. The two are checked apart, so a
    // timeout and a refusal fail on different lines.
    std::optional<bool> saved;
    tools->Invoke("action.save.userdata", path, [&](bool ok, std::string) { saved = ok; });
    ASSERT_TRUE(Pump([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved);
    ASSERT_TRUE(std::filesystem::exists(path));
    window_->SendNotify(page_, PageNotifyEvent, kPageNotifyRecoverState, 1);
    driver_->RunPending();
    std::optional<bool> opened;
    tools->Invoke("action.parse.userdata", path, [&](bool ok, std::string) { opened = ok; });
    ASSERT_TRUE(Pump([&] { return opened.has_value(); }));
    ASSERT_TRUE(*opened);
    Pump([] { return false; }, 100ms);  // the parsed event reaches the panels
  }

  // Resolver, the test CA's HTTPS servers and Vespin's services, all on
  // this namespace's loopback.
  void StartServices() {
    // Kept so that StopServices can put the file back. The replacement names localhost alone,
    // which leaves the test names to the resolver.
    std::ifstream hosts("/etc/hosts");
    saved_hosts_.assign(std::istreambuf_iterator<char>(hosts), std::istreambuf_iterator<char>());
    ASSERT_TRUE(netns::SetHosts("127.0.0.1 localhost\n"));
    ASSERT_TRUE(dns_.Start("127.0.0.1",
                           {{"good.road.test", "127.0.0.2"},
                            {"closed.road.test", "127.0.0.3"},
                            {"ipinfo.road.test", "127.0.0.10"},
                            {"cip.road.test", "127.0.0.11"},
                            {"echo.road.test", "127.0.0.12"},
                            {"speed.road.test", "127.0.0.14"}},
                           {"--address=/dnscheck.road.test/127.0.0.13"}));
    ASSERT_TRUE(netns::SetResolvConf("nameserver 127.0.0.1\noptions timeout:2 attempts:1\n"));
    zc::testing::TestCa::Options ca_options;
    // A host served over TLS needs its name here or its certificate will not match.
    // closed.road.test is left out because no server answers for it.
    ca_options.leaf_names = {"good.road.test", "ipinfo.road.test", "cip.road.test", "echo.road.test",
                             "dnscheck.road.test", "x1.dnscheck.road.test", "speed.road.test"};
    ca_ = zc::testing::TestCa::Create(ca_options);
    ASSERT_TRUE(ca_);
    // Makes the test CA the trusted root, without which the HTTPS checks would reject these
    // servers.
    net::SetTrustStoreSource(std::make_shared<vespin_test::CaTrust>(ca_->ca_cert_pem()));

    good_ = Server("127.0.0.2", 443, true);
    good_->SetDefaultResponse(ScriptedResponse::Ok("hello"));
    ip_info_ = Server("127.0.0.10", 443, true);
    ip_info_->SetHandler([](const zc::testing::RecordedRequest& request) -> std::optional<ScriptedResponse> {
      static const std::pair<const char*, const char*> known[] = {
          {"198.51.100.7", R"({"code":0,"country":"Lanthia","isp":"Road Net"})"},
          {"127.0.0.2", R"({"code":0,"country":"Lanthia","isp":"Road Net"})"},
          {"127.0.0.14", R"({"code":0,"country":"Lanthia","isp":"Road Net"})"}};
      // Starts as an object, so a request with no known address gets an empty ip_info object and
      // not null.
      json infos = json::object();
      for (const auto& [ip, info] : known) {
        if (request.target.find(std::string("%22") + ip + "%22") != std::string::npos)
          infos[ip] = base::ParseJsonText(info);
      }
      return ScriptedResponse::Ok(base::WriteJsonText({{"code", 0}, {"data", {{"ip_info", infos}}}}),
                                  "application/json");
    });
    cip_ = Server("127.0.0.11", 443, true);
    cip_->SetDefaultResponse(ScriptedResponse::Ok(R"({"cip":"198.51.100.7"})"));
    echo_ = Server("127.0.0.12", 443, true);
    echo_->SetDefaultResponse(ScriptedResponse::Ok("198.51.100.7"));
    dns_check_ = Server("127.0.0.13", 443, true);
    // The first page points to a frame on a subdomain. The resolver sends that name to this same
    // server, whose /who page then names the visitor and the resolver.
    dns_check_->SetResponse("/", ScriptedResponse::Ok("<iframe src='https://x1.dnscheck.road.test/who'>", "text/html"));
    dns_check_->SetResponse("/who", ScriptedResponse::Ok("visitor 198.51.100.7 resolver 198.51.100.53"));

    vespin_interface::SetIpInfoBaseUrlForTesting("https://ipinfo.road.test");
    vespin_interface::SetClientIpProbeTargetsForTesting({"cip.road.test/q?host=web.test", "echo.road.test"});
    vespin_interface::SetDnsCheckHostForTesting("dnscheck.road.test");
    services_ = true;
  }
  void StopServices() {
    // Tests that never called StartServices have nothing to undo, and the hosts file must not be
    // overwritten with an empty saved_hosts_.
    if (!services_) return;
    services_ = false;
    vespin_interface::SetIpInfoBaseUrlForTesting("");
    vespin_interface::SetClientIpProbeTargetsForTesting({});
    vespin_interface::SetDnsCheckHostForTesting("");
    net::SetTrustStoreSource(nullptr);
    good_.reset();
    ip_info_.reset();
    cip_.reset();
    echo_.reset();
    dns_check_.reset();
    speed_.reset();
    dns_.Stop();
    netns::SetHosts(saved_hosts_);
  }
  // Needs ca_ to be set when tls is true, and passes it as a raw pointer, so the CA must outlive
  // the server. A failed start is reported but the object is still returned.
  std::unique_ptr<HttpServer> Server(const char* address, uint16_t port, bool tls) {
    HttpServer::Options options;
    options.address = address;
    options.port = port;
    options.tls = tls ? ca_.get() : nullptr;
    auto server = std::make_unique<HttpServer>(options);
    EXPECT_TRUE(server->Start()) << address;
    return server;
  }

  zc::testing::ScopedTempDir dir_;
  std::unique_ptr<RealDetectorEngine> real_;
  // Filled, like driver_, by OpenNetworkPage; this and the next two are plain pointers that the
  // fixture does not delete.
  CuravelMainUI* window_ = nullptr;
  TabNetworkDiagnosisUI* page_ = nullptr;
  ui::Box* panel_ = nullptr;
  std::unique_ptr<ui::TestDriver> driver_;

  bool services_ = false;
  std::string saved_hosts_;
  netns::Dnsmasq dns_;
  // Declared before the servers, so it is destroyed after them; they hold a pointer to it.
  std::unique_ptr<zc::testing::TestCa> ca_;
  // speed_ is started by the speed test itself and stays null in the others.
  std::unique_ptr<HttpServer> good_, ip_info_, cip_, echo_, dns_check_, speed_;
};

// r2 stands as the target: hop 1 is the router r1, hop 2 the target.
TEST_F(NetworkDiagnosisRoadTest, PingAcrossTheRouterShowsFiveProbesAndTheSummary) {
  // Opened inside r2's namespace and held until the close at the end, so the open port answers in
  // the TCP case that needs it.
  const int listener = netns::ListenIn(RoutedPath::kR2Name, RoutedPath::kR2, kOpenPort);
  ASSERT_GE(listener, 0);
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    RunIpLayer(false, c.tcp, RoutedPath::kR2, c.port);
    EXPECT_EQ(Column("detect_list", "index_label"), (std::vector<std::string>{"No.", "1", "2", "3", "4", "5"}));
    std::vector<std::string> addresses = Column("detect_list", "ip_info_label");
    std::vector<std::string> ttls = Column("detect_list", "ttl_label");
    std::vector<std::string> errors = Column("detect_list", "error_label");
    for (size_t row = 1; row < addresses.size(); ++row) {
      EXPECT_EQ(addresses[row], RoutedPath::kR2) << row;
      // A reply that leaves r2 with the usual Linux TTL of 64 loses one at r1 and arrives with 63.
      EXPECT_EQ(ttls[row], "63") << "one router on the way back, row " << row;
      EXPECT_EQ(errors[row], "") << row;
    }
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the line free.
    EXPECT_EQ(Text("detect_desc").rfind("Ping statistics: 5 sent, 5 received, 0 lost (0.0% loss).", 0), 0u)
        << Text("detect_desc");
    EXPECT_EQ(Icon("detect_status"), kNormal);
  }
  close(listener);
}

TEST_F(NetworkDiagnosisRoadTest, TracerouteHopsAreTheRouterThenTheTarget) {
  const int listener = netns::ListenIn(RoutedPath::kR2Name, RoutedPath::kR2, kOpenPort);
  ASSERT_GE(listener, 0);
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    RunIpLayer(true, c.tcp, RoutedPath::kR2, c.port);
    // One row per answering address and hop, the three times beside it.
    EXPECT_EQ(Column("detect_list", "label_index"), (std::vector<std::string>{"No.", "1", "2"}));
    EXPECT_EQ(Column("detect_list", "ip_info"),
              (std::vector<std::string>{"Address", RoutedPath::kR1, RoutedPath::kR2}));
    for (const char* cell : {"rtt_cost1", "rtt_cost2", "rtt_cost3"}) {
      std::vector<std::string> times = Column("detect_list", cell);
      // Starts at 1 to pass over the header cell.
      for (size_t row = 1; row < times.size(); ++row) {
        EXPECT_FALSE(times[row].empty()) << cell << " row " << row;
        EXPECT_NE(times[row], "*") << cell << " row " << row;
      }
    }
    EXPECT_EQ(Text("detect_desc"), "Traceroute finished.");
    EXPECT_EQ(Icon("detect_status"), kNormal);
  }
  close(listener);
}

// Past the target's router the path is silent: that hop's probes are one
// "*" row, and the trace ends at the hop limit the user typed.
TEST_F(NetworkDiagnosisRoadTest, TracerouteToASilentAddressShowsStarsUpToTheLimit) {
  OpenPanel(1);
  ASSERT_TRUE(driver_->Click(In("option_traceroute")));
  In<ui::RichEdit>("target_ip_edit")->SetText(RoutedPath::kSilent);
  In<ui::RichEdit>("ttl_edit")->SetText("3");
  Click("detect_button");
  ASSERT_TRUE(Pump([&] { return Idle(); }, 60s));
  EXPECT_EQ(Column("detect_list", "label_index"), (std::vector<std::string>{"No.", "1", "2", "3"}));
  EXPECT_EQ(Column("detect_list", "ip_info"),
            (std::vector<std::string>{"Address", RoutedPath::kR1, RoutedPath::kR2, ""}));
  // Index 3 is hop 3, after the header, r1 and r2. Its address cell is empty, since nobody
  // answered.
  EXPECT_EQ(Column("detect_list", "rtt_cost1")[3], "*");
  EXPECT_EQ(Text("detect_desc"), "Traceroute finished.");
}

// A normal user: no raw socket and no ping group, in a copy of this program
// that runs without capabilities in a namespace of its own.
TEST_F(NetworkDiagnosisRoadTest, NormalUserIsToldWhatIsMissing) {
  if (!NormalUserCopy()) {
    setenv(kNormalUserEnv, "1", 1);
    std::string output;
    // Runs this same binary again, filtered to this one test, in a new namespace. The copy sees
    // the variable, drops its capabilities in SetUp and goes on to the checks below.
    const int status = netns::Run(
        {"/proc/self/exe", "--gtest_filter=NetworkDiagnosisRoadTest.NormalUserIsToldWhatIsMissing"}, &output);
    // Without this, later tests in the parent would take themselves for the copy and drop their
    // capabilities.
    unsetenv(kNormalUserEnv);
    EXPECT_EQ(status, 0) << output;
    // The exit status alone is not enough: a test that was skipped also exits with 0, but is not
    // counted as passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }
  // ICMP is for administrators only here: the panel says so, offers the
  // restart as administrator and hands the input back.
  RunIpLayer(false, false, "127.0.0.1");
  EXPECT_EQ(Icon("detect_status"), kWarning);
  EXPECT_EQ(Text("detect_desc"), "The check could not start: This machine lets only administrators send ICMP.");
  // Not even the header row is there, because the run never began.
  EXPECT_EQ(List("detect_list")->GetCount(), 0u);
  {
    auto* layer = driver_->FindAs<ui::Box>("notify_layer");
    ASSERT_NE(layer, nullptr);
    ItemToast* toast = nullptr;
    // The toast comes with an engine reply, so the layer has to be polled while the queues run.
    ASSERT_TRUE(Pump([&] { return (toast = FindControl<ItemToast>(layer)) != nullptr; }, 10s));
    EXPECT_EQ(toast->params().text, "Administrator rights are needed: restart the tool as administrator");
    EXPECT_TRUE(toast->params().show_button);
    // Clears the first toast, so that the one found after the TCP click must be a new one. The
    // toast pointer is not used after this.
    layer->RemoveAll();
  }
  // TCP is refused before anything starts, with the offer to restart elevated.
  OpenPanel(1);
  ASSERT_TRUE(driver_->Click(In("option_tcp")));
  In<ui::RichEdit>("target_ip_edit")->SetText("127.0.0.1");
  // No Pump follows: the refusal and its toast must be there as soon as the click has been
  // handled, without a reply from the engine.
  Click("detect_button");
  auto* layer = driver_->FindAs<ui::Box>("notify_layer");
  ASSERT_NE(layer, nullptr);
  EXPECT_NE(FindControl<ItemToast>(layer), nullptr);
  EXPECT_TRUE(Idle());
  EXPECT_EQ(List("detect_list")->GetCount(), 0u);
}

TEST_F(NetworkDiagnosisRoadTest, TypedDomainIsCheckedAgainstItsHttpsServer) {
  StartServices();
  OpenPanel(2);
  In<ui::RichEdit>("detect_url_edit")->SetText("good.road.test, closed.road.test");
  Click("detect_button");
  ASSERT_TRUE(Pump([&] { return Idle(); }, 60s));
  std::vector<std::string> domains = Column("detect_list", "url");
  ASSERT_EQ(domains.size(), 3u);
  // Rows come in the order the checks finished.
  size_t good = domains[1] == "good.road.test" ? 1 : 2;
  // The two results fill rows 1 and 2, so the other row is 3 minus this one: good in row 1 puts
  // closed in row 2, and the reverse.
  size_t closed = 3 - good;
  EXPECT_EQ(domains[closed], "closed.road.test");
  std::vector<std::string> status = Column("detect_list", "status");
  EXPECT_EQ(status[good], "success");
  EXPECT_EQ(status[closed], "failed");
  std::vector<std::string> errors = Column("detect_list", "network_error");
  EXPECT_EQ(errors[good], "0");
  EXPECT_EQ(errors[closed], "-102");
  // The address comes from the test resolver, and the text in brackets from the table in the
  // ip_info_ handler.
  EXPECT_EQ(Column("detect_list", "ip_info")[good], "127.0.0.2 (Lanthia Road Net)");
  EXPECT_EQ(Column("detect_list", "protocol")[good], "http/1.1");
  // The certificate the check saw is the test CA's.
  const std::string detail = Column("detect_list", "detail_label")[good];
  EXPECT_NE(detail.find("Certificate: issuer: Zel Curavel Test CA, subject good.road.test\n"), std::string::npos)
      << detail;
  EXPECT_NE(detail.find("HTTP status: 200\n"), std::string::npos) << detail;
  EXPECT_EQ(Icon("detect_status"), kWarning) << "one failed domain marks the list";
}

TEST_F(NetworkDiagnosisRoadTest, SpeedTestRowsComeAboutASecondApartThenTheSummary) {
  StartServices();
  // Has to follow StartServices, which makes the CA this server's certificate comes from.
  speed_ = Server("127.0.0.14", 443, true);
  // 12 MiB at about 2 MiB/s: the 10 MiB limit ends the test first.
  ScriptedResponse big;
  big.body_source_length = 12u << 20;
  // Each call waits 25 ms and gives at most 51,200 bytes, about 2,048,000 bytes a second. The 10
  // MiB limit of 10,485,760 bytes is thus reached after about 205 calls, or some five seconds,
  // before the 12 MiB body runs out.
  big.body_source = [](uint64_t, size_t max) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return std::string(std::min<size_t>(max, 50u << 10), 'x');
  };
  speed_->SetResponse("/big.bin", big);
  shell.geo_config.domain_list = {"good.road.test"};
  shell.geo_config.download_test.download_test_url = "https://speed.road.test/big.bin";

  OpenPanel(0);
  Click("detect_button");
  std::vector<Clock::time_point> arrivals;
  ASSERT_TRUE(Pump(
      [&] {
        // Stamps each new row on the turn it is first seen, so the times are as fine as Pump's 5
        // ms sleep. Rows added in one turn would share almost the same time and fail the lower
        // bound on the gap below.
        size_t rows = List("download_speed_test_list")->GetCount();
        while (arrivals.size() < rows) arrivals.push_back(Clock::now());
        return Idle();
      },
      60s));
  EXPECT_EQ(Column("common_domain_detect_list", "url"), (std::vector<std::string>{"Domain", "good.road.test"}));
  EXPECT_EQ(Column("common_domain_detect_list", "status")[1], "success");
  EXPECT_EQ(Icon("common_domain_detect_status"), kNormal);
  std::vector<std::string> basics = Column("basic_info_list", "value");
  ASSERT_EQ(basics.size(), 4u);
  // The nameserver that StartServices wrote to resolv.conf, with the DNS port.
  EXPECT_EQ(basics[1], "127.0.0.1:53");
  EXPECT_EQ(basics[2], "198.51.100.7 (Lanthia Road Net)");

  // The header, then one row per progress message.
  ASSERT_GE(arrivals.size(), 4u) << "a test of about five seconds";
  // Entry 0 is the header and entry 1 the first result, so the first gap measured is between the
  // first two results. The wait before the first result is not checked.
  for (size_t i = 2; i < arrivals.size(); ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]);
    EXPECT_GE(gap.count(), 600) << "row " << i;
    EXPECT_LE(gap.count(), 2000) << "row " << i;
  }
  EXPECT_EQ(Column("download_speed_test_list", "speed_test_cost")[0], "Time");
  EXPECT_EQ(In<ui::RichEdit>("download_speed_desc")->GetText(), "https://speed.road.test/big.bin");
  const std::string summary = Text("download_speed_detail_info");
  EXPECT_NE(summary.find(", 10 MB received from 127.0.0.14 (Lanthia Road Net)"), std::string::npos)
      << summary;
  EXPECT_EQ(Icon("download_speed_test_status"), kNormal);
  std::filesystem::create_directories(Artefacts());
  EXPECT_TRUE(driver_->Snapshot(Artefacts() + "/network_diagnosis_road_environment.png"));

  // The saved file brings the whole environment back.
  const std::vector<std::string> speeds = Column("download_speed_test_list", "avg_speed");
  const std::vector<std::string> domains = Column("common_domain_detect_list", "url");
  const std::vector<std::string> statuses = Column("common_domain_detect_list", "status");
  SaveAndOpen();
  OpenPanel(0);
  EXPECT_EQ(Column("basic_info_list", "value"), basics);
  EXPECT_EQ(Column("common_domain_detect_list", "url"), domains);
  EXPECT_EQ(Column("common_domain_detect_list", "status"), statuses);
  EXPECT_EQ(Column("download_speed_test_list", "avg_speed"), speeds);
  EXPECT_EQ(Text("download_speed_detail_info"), summary);
}

TEST_F(NetworkDiagnosisRoadTest, SavedFileOpensToTheSameRows) {
  StartServices();
  RunIpLayer(true, false, RoutedPath::kR2);
  const std::vector<std::string> hops = Column("detect_list", "ip_info");
  const std::vector<std::string> times = Column("detect_list", "rtt_cost2");
  const std::string desc = Text("detect_desc");
  // The header, r1 and r2. Checking the size first keeps the later comparison from passing on two
  // empty lists.
  ASSERT_EQ(hops.size(), 3u);

  OpenPanel(2);
  In<ui::RichEdit>("detect_url_edit")->SetText("good.road.test");
  Click("detect_button");
  ASSERT_TRUE(Pump([&] { return Idle(); }, 60s));
  const std::vector<std::string> domains = Column("detect_list", "url");
  const std::vector<std::string> addresses = Column("detect_list", "ip_info");
  ASSERT_EQ(domains.size(), 2u);

  // One save covers both panels: the trace made in panel 1 has to survive the move to panel 2 and
  // come back from the same file.
  SaveAndOpen();
  OpenPanel(1);
  EXPECT_EQ(Column("detect_list", "ip_info"), hops);
  EXPECT_EQ(Column("detect_list", "rtt_cost2"), times);
  EXPECT_EQ(Text("detect_desc"), desc);
  OpenPanel(2);
  EXPECT_EQ(Column("detect_list", "url"), domains);
  EXPECT_EQ(Column("detect_list", "ip_info"), addresses);
}

}  // namespace
}  // namespace curavel_test
}  // namespace curavel
