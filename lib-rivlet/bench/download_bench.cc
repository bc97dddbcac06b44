// Loopback download through the client and the Rivlet library, against the
// curl command on the same server in the same run.
//
//   rivlet_download_bench [--size=256m|1g|<bytes>] [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "async/executor.h"
#include "lib-rivlet/src/client/mod.h"
#include "lib-rivlet/rivlet-sys/src/lib.h"
#include "lib-rivlet/test/loopback_server.h"
#include "testing/run_command.h"

namespace {

using namespace rivlet;

// Bytes per download, 256 MiB (268435456) unless main reads --size. The URL, the length check and
// the throughput figures all use it, so it must not change once benchmarks run.
std::uint64_t g_size = 256ull << 20;
// Points at the server on main's stack; big_url() dereferences it unchecked, so it must be set
// before the benchmarks run.
rivlet::testing::LoopbackServer* g_server = nullptr;

// Strips one suffix letter and multiplies: "256m" gives 256 * 1048576 = 268435456, and a bare
// number counts as bytes. Text without leading digits gives 0.
std::uint64_t parse_size(std::string s) {
  std::uint64_t mult = 1;
  if (!s.empty() && (s.back() == 'g' || s.back() == 'G')) mult = 1ull << 30, s.pop_back();
  else if (!s.empty() && (s.back() == 'm' || s.back() == 'M')) mult = 1ull << 20, s.pop_back();
  return std::strtoull(s.c_str(), nullptr, 10) * mult;
}

// Adds up chunk sizes until the body ends. An error item gives 0 and not the partial sum, so
// client_download reports it as a short body.
zc::async::Task<std::uint64_t> drain(RivletBody body) {
  std::uint64_t total = 0;
  for (;;) {
    auto item = co_await body.next();
    if (!item) co_return total;
    if (std::holds_alternative<RivletError>(*item)) co_return 0;
    total += std::get<Chunk>(*item)->size();
  }
}

std::string big_url() { return g_server->url("/big?n=" + std::to_string(g_size)); }

// One download through the client; an error text, or empty.
std::string client_download(const std::string& url) {
  auto fut = RivletClient::global().new_request(url.c_str(), UrlRequestParams::from_request({}), false,
                                                RivletBody::empty(), std::nullopt);
  auto r = zc::async::block_on(std::move(fut));
  if (!r) return r.error().to_string();
  std::uint64_t got = zc::async::block_on(drain(std::move(r->body)));
  return got == g_size ? "" : "short body";
}

// One download by the curl command.
std::string curl_download(const std::string& url) {
  // The proxy bypass keeps environment settings from routing the loopback request elsewhere, and
  // /dev/null keeps disk writes out of the timing.
  return zc::testing::RunCommand({"curl", "-sS", "--noproxy", "*", "-o", "/dev/null", url}).status == 0 ? ""
                                                                                                      : "curl failed";
}

void BM_RivletClient(benchmark::State& state) {
  std::string url = big_url();
  for (auto _ : state) {
    // SkipWithError does not leave the function by itself, hence the return, which also skips the
    // throughput figure.
    if (auto e = client_download(url); !e.empty()) return state.SkipWithError(e.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

void BM_CurlCommand(benchmark::State& state) {
  std::string url = big_url();
  for (auto _ : state) {
    if (auto e = curl_download(url); !e.empty()) return state.SkipWithError(e.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

// Client and curl one after the other in each iteration, so that both meet
// the same machine load; "ratio" is the client's throughput over curl's.
void BM_ClientOverCurl(benchmark::State& state) {
  std::string url = big_url();
  double client_s = 0, curl_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (auto e = client_download(url); !e.empty()) return state.SkipWithError(e.c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (auto e = curl_download(url); !e.empty()) return state.SkipWithError(e.c_str());
    auto t2 = std::chrono::steady_clock::now();
    client_s += std::chrono::duration<double>(t1 - t0).count();
    curl_s += std::chrono::duration<double>(t2 - t1).count();
  }
  double bytes = static_cast<double>(state.iterations() * g_size);
  state.counters["client_MBps"] = bytes / client_s / 1e6;
  state.counters["curl_MBps"] = bytes / curl_s / 1e6;
  // Both sides move the same bytes, so the throughput ratio reduces to inverse times: curl 3 s
  // against client 2 s gives 1.5, the client being faster.
  state.counters["ratio"] = curl_s / client_s;
}

// Wall time is used because curl works in a child process, whose CPU time this thread's clock
// would not show.
BENCHMARK(BM_RivletClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientOverCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    // Takes --size out and closes the gap, so that the benchmark library sees only its own flags:
    // with one --size among two arguments, argc drops from 3 to 2.
    if (std::strncmp(argv[i], "--size=", 7) == 0)
      g_size = parse_size(argv[i] + 7);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (!init_rivlet_library(RIVLET_PATH)) return 1;
  {
    EngineParams params;
    if (!RivletClient::init(params, {"t:rivlet", std::nullopt})) return 1;
  }
  // Declared in main's own scope so that it outlives every benchmark run.
  rivlet::testing::LoopbackServer server(LOOPBACK_SERVER_JS);
  if (server.port() == 0) return 1;
  g_server = &server;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
