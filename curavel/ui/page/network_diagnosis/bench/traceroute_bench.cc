// A traceroute across the routed path of namespaces (client – r1 – r2, r2
// the target: two hops) through the ping and traceroute panel on the
// headless kit, the real detector and the Vespin library, beside Debian's
// `traceroute -n -q 3` on the same path, ICMP and TCP (port 7443 listening
// on r2). For reading the figures: traceroute with the library's pacing too
// (one probe at a time, 500 ms apart, 2 s wait: `-N 1 -z 0.5 -w 2,0,0`). Run by hand; it enters a user,
// network and mount namespace of its own first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "components/vespin_devtools/test/sdk_test_support.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "curavel/ui/page/network_diagnosis/tab_network_diagnosis.h"
#include "curavel/ui/page/network_diagnosis/test/real_detector_engine.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "curavel/ui/page/network_diagnosis/test/network_page_fixture.h"
#include "net/trust_store.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/test_ca.h"
#include "ui/controls.h"
#include "win/process.h"

namespace curavel::curavel_test {
namespace {

namespace netns = zc::testing::netns;
using netns::RoutedPath;
using Clock = std::chrono::steady_clock;

// RunPeer probes this port with -T and Trace types it into the panel, so SetUpPath has to listen
// on the same number.
constexpr uint16_t kTcpPort = 7443;

// In a failed peer run hops carries the exit status and output instead, so the reason shows up in
// the label and the summary.
struct Outcome {
  std::string hops;  // "ip ip ip|ip ip ip"
  double seconds = 0;
};
// Filled by Case and read by PrintSummary after the page is gone. Keys are a name from kWhoNames,
// a space and the protocol, such as "traceroute paced TCP", and both sides must spell them alike.
std::map<std::string, Outcome> g_outcomes;

// The page over the real engine, with the IP-information service on
// loopback as the hops' addresses are looked up there.
class PanelEnv : public UiTest {
 public:
  // The trust store, the loopback server and the service's base URL are set before the page and
  // engine exist, so no lookup can start with the defaults. On failure it returns early with
  // panel_ still null: Trace and Idle may be called only when ok() is true.
  PanelEnv() {
    zc::testing::TestCa::Options ca_options;
    ca_options.leaf_names = {"127.0.0.10"};
    ca_ = zc::testing::TestCa::Create(ca_options);
    net::SetTrustStoreSource(std::make_shared<vespin_test::CaTrust>(ca_->ca_cert_pem()));
    zc::testing::HttpServer::Options options;
    options.address = "127.0.0.10";
    options.port = 443;
    options.tls = ca_.get();
    ip_info_ = std::make_unique<zc::testing::HttpServer>(options);
    ip_info_->SetDefaultResponse(zc::testing::ScriptedResponse::Ok(R"({"code":0,"data":{"ip_info":{}}})"));
    ok_ = ip_info_->Start();
    vespin_interface::SetIpInfoBaseUrlForTesting("https://127.0.0.10");

    SetUp();
    win::SetElevatedForTesting(true);
    real_ = std::make_unique<RealDetectorEngine>();
    shell.real_engine = real_->engine();
    page_ = OpenNetworkPage(window_, driver_);
    ok_ = ok_ && real_->ok() && page_;
    if (!ok_) return;
    panel_ = dynamic_cast<ui::Box*>(ShowNetworkSubPage(*driver_, page_, 1));
    driver_->Click(panel_->FindSubControl("option_traceroute"));
    driver_->RunPending();
  }
  // The page goes first, then the shell's reference to the engine, then the engine's owner. The
  // process-wide settings made in the constructor are put back last, when nothing built here still
  // runs on them.
  ~PanelEnv() override {
    TearDown();
    GetTopPageFactories() = {};
    shell.real_engine.reset();
    real_.reset();
    win::SetElevatedForTesting(std::nullopt);
    vespin_interface::SetIpInfoBaseUrlForTesting("");
    net::SetTrustStoreSource(nullptr);
  }
  void TestBody() override {}
  bool ok() const { return ok_; }

  bool Idle() {
    return panel_->FindSubControl("detect_button")->IsVisible() && !panel_->FindSubControl("cancel_button")->IsVisible();
  }
  // One traceroute from the click until the panel is idle again.
  Outcome Trace(bool tcp) {
    driver_->Click(panel_->FindSubControl(tcp ? "option_tcp" : "option_icmp"));
    dynamic_cast<ui::RichEdit*>(panel_->FindSubControl("target_ip_edit"))->SetText(RoutedPath::kR2);
    dynamic_cast<ui::RichEdit*>(panel_->FindSubControl("target_port_edit"))->SetText(std::to_string(kTcpPort));
    dynamic_cast<ui::RichEdit*>(panel_->FindSubControl("ttl_edit"))->SetText("5");
    driver_->RunPending();
    // The clock starts after the options and fields have been set and their pending work has run,
    // so only the trace itself is timed.
    const auto start = Clock::now();
    driver_->Click(panel_->FindSubControl("detect_button"));
    const auto limit = start + std::chrono::seconds(60);
    // The loop pumps detector and page once before it first asks Idle(), so the state before the
    // click took effect is not taken for the end. The 1 ms sleep adds about that much to the
    // measured time; after 60 s it gives up and reports the rows it has.
    do {
      real_->RunPending();
      driver_->RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (!Idle() && Clock::now() < limit);
    Outcome o;
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto* list = dynamic_cast<ui::ListBox*>(panel_->FindSubControl("detect_list"));
    // Row 0 is left out of the hops. A row without an "ip_info" label still counts, as "?", so the
    // number of hops stays right.
    for (size_t i = 1; list && i < list->GetCount(); ++i) {
      auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(i));
      auto* ip = dynamic_cast<ui::Label*>(row->FindSubControl("ip_info"));
      if (!o.hops.empty()) o.hops += "|";
      o.hops += ip ? ip->GetText() : "?";
    }
    return o;
  }

 private:
  bool ok_ = false;
  // Declared before ip_info_, which was given a plain pointer to it: members are destroyed in
  // reverse, so the server ends first.
  std::unique_ptr<zc::testing::TestCa> ca_;
  std::unique_ptr<zc::testing::HttpServer> ip_info_;
  std::unique_ptr<RealDetectorEngine> real_;
  CuravelMainUI* window_ = nullptr;
  TabNetworkDiagnosisUI* page_ = nullptr;
  ui::Box* panel_ = nullptr;
  std::unique_ptr<ui::TestDriver> driver_;
};

// Benchmark functions receive only their state, so main hands them the page through this pointer.
// It is null outside the run.
PanelEnv* g_env = nullptr;

// The path is built on the first call and the result remembered, failure included, so later cases
// skip instead of trying again. main must have entered the namespace before.
bool SetUpPath() {
  static bool ok = netns::MakeRoutedPath() && netns::ListenIn(RoutedPath::kR2Name, RoutedPath::kR2, kTcpPort) >= 0;
  return ok;
}

// traceroute -n lines " 1  10.80.1.2  0.05 ms  0.02 ms  0.02 ms": the address of each hop.
Outcome RunPeer(bool tcp, bool paced) {
  // Three probes per hop and at most five hops, the same limit Trace types into "ttl_edit".
  // Unpaced TCP becomes: traceroute -n -q 3 -m 5 -T -p 7443 and the target.
  std::vector<std::string> argv = {"traceroute", "-n", "-q", "3", "-m", "5"};
  if (paced) argv.insert(argv.end(), {"-N", "1", "-z", "0.5", "-w", "2,0,0"});
  if (tcp) argv.insert(argv.end(), {"-T", "-p", std::to_string(kTcpPort)});
  else argv.push_back("-I");
  argv.push_back(RoutedPath::kR2);
  std::string output;
  const auto start = Clock::now();
  const int status = netns::Run(argv, &output);
  Outcome o;
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) return {"exit " + std::to_string(status) + ": " + output, o.seconds};
  // The search starts at the first line break, which skips the heading line traceroute prints
  // before its hops.
  size_t line = output.find('\n');
  while (line != std::string::npos && line + 1 < output.size()) {
    size_t next = output.find('\n', line + 1);
    std::string text = output.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
    char ip[64] = {};
    // The hop number is read but not counted, so 1 means an address was found. A silent hop, " 2
    // * * *", gives "*". Just the first address of a line is kept, and 63 characters leave room
    // for the terminator.
    if (std::sscanf(text.c_str(), "%*d %63s", ip) == 1) o.hops += (o.hops.empty() ? "" : "|") + std::string(ip);
    line = next;
  }
  return o;
}

// The values index kWhoNames, so both must keep the same order.
enum Who { kPanel, kPeer, kPeerPaced };
const char* kWhoNames[] = {"panel", "traceroute", "traceroute paced"};

void Case(benchmark::State& state, Who who) {
  const bool tcp = state.range(0) != 0;
  // SkipWithError does not leave the function, hence the return before the loop.
  if (!SetUpPath() || !g_env || !g_env->ok()) {
    state.SkipWithError("the routed path or the page could not be made");
    return;
  }
  double total = 0;
  Outcome o;
  for (auto _ : state) {
    o = who == kPanel ? g_env->Trace(tcp) : RunPeer(tcp, who == kPeerPaced);
    state.SetIterationTime(o.seconds);
    total += o.seconds;
  }
  // The hops are those of the last run, the time is the mean: runs of 1.0, 1.1 and 1.2 s give 1.1
  // s.
  o.seconds = total / static_cast<double>(state.iterations());
  g_outcomes[std::string(kWhoNames[who]) + (tcp ? " TCP" : " ICMP")] = o;
  state.SetLabel(o.hops);
}

void BM_Panel_Traceroute(benchmark::State& s) { Case(s, kPanel); }
void BM_Debian_Traceroute(benchmark::State& s) { Case(s, kPeer); }
void BM_Debian_TraceroutePaced(benchmark::State& s) { Case(s, kPeerPaced); }

// Registers each function for ICMP (0) and TCP (1). Manual time makes the report use the seconds
// Case sets.
#define ZC_CASE(fn) \
  BENCHMARK(fn)->ArgName("tcp")->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond)
ZC_CASE(BM_Panel_Traceroute);
ZC_CASE(BM_Debian_Traceroute);
ZC_CASE(BM_Debian_TraceroutePaced);

void PrintSummary() {
  std::printf("\n%-6s %-10s %-10s %-10s %-9s %-9s %s\n", "proto", "panel s", "peer s", "paced s", "ratio",
              "paced", "hops panel | peer");
  for (const char* proto : {"ICMP", "TCP"}) {
    auto get = [&](const char* who) {
      auto it = g_outcomes.find(std::string(who) + " " + proto);
      // A case that was filtered out or skipped has no entry and prints as "-" with 0 s; the
      // ratios then print 0 instead of dividing by zero.
      return it == g_outcomes.end() ? Outcome{"-", 0} : it->second;
    };
    Outcome panel = get("panel"), peer = get("traceroute"), paced = get("traceroute paced");
    std::printf("%-6s %-10.3f %-10.3f %-10.3f %-9.2f %-9.3f %s | %s\n", proto, panel.seconds, peer.seconds,
                paced.seconds, peer.seconds > 0 ? panel.seconds / peer.seconds : 0,
                paced.seconds > 0 ? panel.seconds / paced.seconds : 0, panel.hops.c_str(), peer.hops.c_str());
  }
}

}  // namespace
}  // namespace curavel::curavel_test

int main(int argc, char** argv) {
  namespace netns = zc::testing::netns;
  // Before any thread starts: the kernel refuses a new user namespace to a
  // threaded process.
  if (!netns::Enter()) {
    std::fprintf(stderr, "needs a network namespace of its own: %s\n", netns::SkipReason().c_str());
    return 1;
  }
  logging::SetMinLogLevel(logging::LOGGING_ERROR);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    // The scope ends the page before Shutdown and the summary, and g_env is cleared before the
    // object it points to goes.
    curavel::curavel_test::PanelEnv env;
    curavel::curavel_test::g_env = &env;
    benchmark::RunSpecifiedBenchmarks();
    curavel::curavel_test::g_env = nullptr;
  }
  benchmark::Shutdown();
  curavel::curavel_test::PrintSummary();
  return 0;
}
