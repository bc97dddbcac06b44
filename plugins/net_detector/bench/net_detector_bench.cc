// One "run" of the network hardware check with both echoes forced against
// the command-line tools doing the same three things, in a network
// namespace of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/logging.h"
#include "plugins/net_detector/network_hardware_detect/network_hardware_detect.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/run_command.h"

namespace {

namespace netns = zc::testing::netns;
using zel::plugin::network_hardware::AdapterTable;
using zel::plugin::network_hardware::Connectivity;
using zel::plugin::network_hardware::NetHardwareDetectTask;
using zel::plugin::network_hardware::NetworkAdapterInfo;
using zel::plugin::network_hardware::NetworkProbes;

// The report says both families work and the default adapter has no
// address: both echoes are sent.
class DisagreeingProbes : public NetworkProbes {
 public:
  // The adapter table is keyed by interface index, and its single entry, 1, keeps every address
  // field at its default.
  Connectivity QueryConnectivity() override { return {true, true}; }
  AdapterTable CollectAdapters() override {
    NetworkAdapterInfo info;
    info.if_index = 1;
    return {{1, info}};
  }
  // Must equal the key used in CollectAdapters; the default route then leads to the entry that has
  // no address.
  uint32_t FindDefaultRouteInterface() override { return 1; }
};

// Built on first use and never deleted, so both benchmarks share one server and nothing is torn
// down at exit. Starting it lazily also matters for main: the server may only start after
// netns::Enter has run.
zc::testing::HttpServer& Server() {
  static zc::testing::HttpServer* server = [] {
    auto* s = new zc::testing::HttpServer();
    s->Start();
    s->SetDefaultResponse(zc::testing::ScriptedResponse::Ok("ok"));
    return s;
  }();
  return *server;
}

void BM_HardwareCheckRun(benchmark::State& state) {
  // The `.invalid` top-level domain is reserved and does not resolve, so the HTTP check can
  // succeed only through the test_url in the payload.
  NetHardwareDetectTask task(NetHardwareDetectTask::Options{std::make_shared<DisagreeingProbes>(),
                                                            "http://unused.invalid/", "127.0.0.1", "::1"});
  task.Init();
  const std::string payload = "{\"test_url\":\"" + Server().Url("/") + "\"}";
  int failed = 0;
  for (auto _ : state) {
    std::string reply;
    // The callback writes to a local of this iteration and the text is examined as soon as
    // DispatchAction returns, so the loop relies on "run" replying before that.
    task.DispatchAction("run", payload, [&](bool, std::string text) { reply = std::move(text); });
    // A plain substring match: it depends on the two family members being adjacent, in this order
    // and written without spaces.
    if (reply.find("\"ipv4_available\":true,\"ipv6_available\":true") == std::string::npos ||
        reply.find("\"http_available\":true") == std::string::npos)
      ++failed;
  }
  // Failures are counted and reported after the loop, so one bad run does not cut the measurement
  // short but still marks it as an error.
  if (failed) state.SkipWithError("a run did not see both echoes and the server");
}
// Real time, because waiting for echoes costs this process hardly any CPU time.
BENCHMARK(BM_HardwareCheckRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_PingPing6Curl(benchmark::State& state) {
  const std::string url = Server().Url("/");
  int failed = 0;
  for (auto _ : state) {
    bool ok = zc::testing::RunCommand({"ping", "-c1", "-W1", "127.0.0.1"}).status == 0;
    // `&=` does not short-circuit, so all three tools run in each iteration even after one has
    // failed.
    ok &= zc::testing::RunCommand({"ping", "-6", "-c1", "-W1", "::1"}).status == 0;
    ok &= zc::testing::RunCommand({"curl", "-so", "/dev/null", "--noproxy", "*", url}).status == 0;
    if (!ok) ++failed;
  }
  if (failed) state.SkipWithError("a tool failed");
}
BENCHMARK(BM_PingPing6Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the kernel refuses a new user namespace to a
  // threaded process.
  if (!netns::Enter()) {
    std::fprintf(stderr, "needs a network namespace of its own: %s\n", netns::SkipReason().c_str());
    return 1;
  }
  logging::SetMinLogLevel(logging::LOGGING_ERROR);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
