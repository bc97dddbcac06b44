// Loopback download through the client and the Rivlet library, against the
// curl command on the same server in the same run.
//
//   rivlet_download_bench [--size=256m|1g|<bytes>] [benchmark flags]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "async/executor.h"
#include "client/mod.h"
#include "lib.h"
#include "loopback_server.h"

namespace {

using namespace rivlet;

std::uint64_t g_size = 256ull << 20;
rivlet::testing::LoopbackServer* g_server = nullptr;

std::uint64_t parse_size(std::string s) {
  std::uint64_t mult = 1;
  if (!s.empty() && (s.back() == 'g' || s.back() == 'G')) mult = 1ull << 30, s.pop_back();
  else if (!s.empty() && (s.back() == 'm' || s.back() == 'M')) mult = 1ull << 20, s.pop_back();
  return std::strtoull(s.c_str(), nullptr, 10) * mult;
}

zc::async::Task<std::uint64_t> drain(RivletBody body) {
  std::uint64_t total = 0;
  for (;;) {
    auto item = co_await body.next();
    if (!item) co_return total;
    if (std::holds_alternative<RivletError>(*item)) co_return 0;
    total += std::get<Chunk>(*item)->size();
  }
}

void BM_RivletClient(benchmark::State& state) {
  std::string url = g_server->url("/big?n=" + std::to_string(g_size));
  for (auto _ : state) {
    auto fut = RivletClient::global().new_request(url.c_str(), UrlRequestParams::from_request({}), false,
                                                  RivletBody::empty(), std::nullopt);
    auto r = zc::async::block_on(std::move(fut));
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    std::uint64_t got = zc::async::block_on(drain(std::move(r->body)));
    if (got != g_size) {
      state.SkipWithError("short body");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

void BM_CurlCommand(benchmark::State& state) {
  std::string url = g_server->url("/big?n=" + std::to_string(g_size));
  for (auto _ : state) {
    pid_t pid;
    char* argv[] = {const_cast<char*>("curl"), const_cast<char*>("-sS"), const_cast<char*>("--noproxy"),
                    const_cast<char*>("*"), const_cast<char*>("-o"), const_cast<char*>("/dev/null"),
                    url.data(), nullptr};
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("curl did not start");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

BENCHMARK(BM_RivletClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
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
  rivlet::testing::LoopbackServer server(LOOPBACK_SERVER_JS);
  if (server.port() == 0) return 1;
  g_server = &server;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
