// The ping and traceroute panel showing a 255-hop traceroute of three probes
// per hop (one run: the detect click, the task id, 255 hop events and the
// final record, then laid out) on the headless kit, beside a bare loop that fills the same
// list with the same rows built in code.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/logging.h"
#include "curavel/ui/page/network_diagnosis/bench/bench_page.h"
#include "curavel/ui/page/network_diagnosis/bench/rows_in_code.h"
#include "ui/controls.h"

namespace curavel::curavel_test {
namespace {

using nlohmann::json;

constexpr int kHops = 255;
constexpr int kProbes = 3;

class PanelEnv : public BenchPage {
 public:
  PanelEnv() : BenchPage(1) {
    driver->Click(panel->FindSubControl("option_traceroute"));
    driver->RunPending();
    dynamic_cast<ui::RichEdit*>(panel->FindSubControl("target_ip_edit"))->SetText("192.0.2.1");
  }

  // One whole run, the hop records as the detector sends them.
  void Trace(const std::vector<std::string>& hops) {
    driver->Click(panel->FindSubControl("detect_button"));
    driver->RunPending();
    auto& call = detector->calls.back();
    call.reply(true, R"({"action_request_id":1})");
    for (const std::string& hop : hops) detector->Fire("netlink_detect_data", hop);
    call.reply(true, R"({"type":1,"finished":true,"info":{}})");
    detector->calls.clear();
    driver->RunPending();
    window->ArrangeNow();
  }
};

std::vector<std::string> HopRecords() {
  std::vector<std::string> out;
  for (int ttl = 1; ttl <= kHops; ++ttl) {
    json route = json::array();
    std::string ip = "10." + std::to_string(ttl) + ".0.1";
    for (int p = 0; p < kProbes; ++p) {
      route.push_back({{"ip", ip}, {"rtt", std::to_string(ttl + p)}, {"ipinfo", {{"country", "NL"}, {"isp", "Acme"}}}});
    }
    out.push_back(base::WriteJsonText(json{{"type", 1}, {"finished", false}, {"data", {{"ttl", ttl}, {"route", route}}}}));
  }
  return out;
}

void BM_Traceroute255Hops3Probes(benchmark::State& state) {
  // The panel logs every hop record; the terminal's speed is not the kit's.
  logging::SetMinLogLevel(logging::LOGGING_WARNING);
  PanelEnv env;
  std::vector<std::string> hops = HopRecords();
  for (auto _ : state) env.Trace(hops);
  state.counters["rows"] = static_cast<double>(env.list->GetCount());
}
BENCHMARK(BM_Traceroute255Hops3Probes)->Unit(benchmark::kMillisecond);

// The panel's rows, made again in code and laid out, as the panel's are.
void BM_BareTracerouteRows255(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOGGING_WARNING);
  PanelEnv env;
  env.Trace(HopRecords());
  std::vector<ControlShape> rows = ShapesOfRows(env.list);
  state.counters["rows"] = static_cast<double>(rows.size());
  CountRowControls(state, env.list);
  for (auto _ : state) {
    env.list->RemoveAll();
    AddRowsInCode(env.list, rows);
    env.driver->RunPending();
    env.window->ArrangeNow();
  }
}
BENCHMARK(BM_BareTracerouteRows255)->Unit(benchmark::kMillisecond);

// The two above in turn, for their ratio; each removes its own rows.
void BM_TracerouteAgainstBareRows(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOGGING_WARNING);
  PanelEnv env;
  std::vector<std::string> hops = HopRecords();
  env.Trace(hops);
  std::vector<ControlShape> rows = ShapesOfRows(env.list);
  env.list->RemoveAll();
  TimeAgainstBare(
      state,
      [&] {
        env.Trace(hops);
        env.list->RemoveAll();
      },
      [&] {
        AddRowsInCode(env.list, rows);
        env.driver->RunPending();
        env.window->ArrangeNow();
        env.list->RemoveAll();
      });
}
BENCHMARK(BM_TracerouteAgainstBareRows)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace curavel::curavel_test

BENCHMARK_MAIN();
