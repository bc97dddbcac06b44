// The custom domain panel showing 100 checked domains with their details
// (three addresses, four connects each) on the headless kit, beside a bare
// loop that fills the same list with the same rows built in code.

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

class PanelEnv : public BenchPage {
 public:
  PanelEnv() : BenchPage(2) {}

  void Check(const std::string& result) {
    dynamic_cast<ui::RichEdit*>(panel->FindSubControl("detect_url_edit"))->SetText("a.example");
    driver->Click(panel->FindSubControl("detect_button"));
    driver->RunPending();
    auto& call = detector->calls.back();
    call.reply(true, R"({"action_request_id":1})");
    call.reply(true, result);
    detector->calls.clear();
    driver->RunPending();
  }
};

std::string DomainResult(int count) {
  json domains = json::array();
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    json addresses = json::array();
    json connects = json::array();
    for (int a = 0; a < 3; ++a) {
      std::string ip = "10." + n + ".0." + std::to_string(a);
      addresses.push_back({{"ip", ip}, {"ipinfo", {{"country", "NL"}, {"isp", "Acme"}}}});
      json tries = json::array();
      for (int t = 0; t < 4; ++t) tries.push_back({{"code", t == 3 ? -118 : 0}, {"connecttime", std::to_string(t + 4)}});
      connects.push_back({{"connectip", ip + ":443"}, {"connectinfo", tries}});
    }
    domains.push_back(
        {{"domain", "host" + n + ".example"},
         {"dnsdetect", {{"dnscode", 0}, {"dnsdurtime", "3"}, {"dnslookupip", addresses}}},
         {"connectdetect", connects},
         {"domaindetect",
          {{"requestip", "10." + n + ".0.0"}, {"neterror", i % 10 == 0 ? -105 : 0}, {"requestime", "120"},
           {"connecttime", "5"}, {"dnstime", "3"}, {"ssltime", "12"}, {"protocol", "HTTP/1.1"}, {"responsecode", 200},
           {"cert", "CN=host" + n + ".example"}, {"certvalidstart", "1700000000000"}, {"certvalidEnd", "1731536000000"},
           {"sendbytes", "78"}, {"recvbytes", "1024"}, {"header", "HTTP/1.1 200 OK\nServer: test"},
           {"ipinfo", {{"country", "NL"}}}, {"error_type", i % 10 == 0 ? 2 : 0}}}});
  }
  return base::WriteJsonText(json{{"result", domains}});
}

void BM_CustomDomains100WithDetails(benchmark::State& state) {
  // The panel logs each click and reply; the terminal's speed is not the kit's.
  logging::SetMinLogLevel(logging::LOGGING_WARNING);
  PanelEnv env;
  std::string result = DomainResult(100);
  for (auto _ : state) env.Check(result);
}
BENCHMARK(BM_CustomDomains100WithDetails)->Unit(benchmark::kMillisecond);

// The panel's rows with their details, made again in code.
void BM_BareDomainRows100(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOGGING_WARNING);
  PanelEnv env;
  env.Check(DomainResult(100));
  std::vector<ControlShape> rows = ShapesOfRows(env.list);
  CountRowControls(state, env.list);
  for (auto _ : state) {
    env.list->RemoveAll();
    AddRowsInCode(env.list, rows);
    env.driver->RunPending();
  }
}
BENCHMARK(BM_BareDomainRows100)->Unit(benchmark::kMillisecond);

// The two above in turn, for their ratio; each removes its own rows.
void BM_CustomDomainsAgainstBareRows(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOGGING_WARNING);
  PanelEnv env;
  std::string result = DomainResult(100);
  env.Check(result);
  std::vector<ControlShape> rows = ShapesOfRows(env.list);
  env.list->RemoveAll();
  TimeAgainstBare(
      state,
      [&] {
        env.Check(result);
        env.list->RemoveAll();
      },
      [&] {
        AddRowsInCode(env.list, rows);
        env.driver->RunPending();
        env.list->RemoveAll();
      });
}
BENCHMARK(BM_CustomDomainsAgainstBareRows)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace curavel::curavel_test

BENCHMARK_MAIN();
