// The request layer against the curl command, on one loopback server in the
// same run: a 100 MiB body, and 1000 small requests one after another.
//   build/default/bin/cronet_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/waitable_event.h"
#include "components/cronet/simple_url_request_manager.h"
#include "testing/http_server.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace {

using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;

// 100u << 20 is 104857600 bytes. The layer's loop compares its byte count with this exactly, so a
// body cut short by even one byte is reported.
constexpr size_t kLargeBody = 100u << 20;
constexpr int kSmallRequests = 1000;

// The static initialiser runs once, on the first call, and registers both responses before any
// caller gets a URL. The object is never deleted, so no destructor runs at exit.
HttpServer& Server() {
  static HttpServer* server = [] {
    auto* s = new HttpServer();
    s->Start();
    s->SetResponse("/large", ScriptedResponse::Ok(std::string(kLargeBody, 'L')));
    s->SetResponse("/small", ScriptedResponse::Ok("small answer"));
    return s;
  }();
  return *server;
}

// Counts the body bytes without keeping them. The callbacks run on the layer's thread while the
// benchmark thread sleeps in Fetch; error is written before the signal, so the plain fields need
// no lock.
class CountingClient : public zel::SimpleUrlRequestClient {
 public:
  void OnResponse(int32_t, const zel::HeaderPairs&, const std::string&) override {}
  void OnReadData(const char*, uint32_t length, int64_t) override { bytes += length; }
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override {
    error = result->error_code;
    done.Signal();
  }
  size_t bytes = 0;
  int error = 0;
  // Automatic reset lets one Wait consume one signal, so the same client serves the next fetch.
  base::WaitableEvent done{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

// Turns the asynchronous request into a blocking call. A refused start and a network error both
// give 0. client and owner must be the same object: the first is read here, the second is what the
// layer refers to.
size_t Fetch(CountingClient& client, const std::shared_ptr<CountingClient>& owner,
             const std::string& url) {
  zel::SimpleUrlRequestParams params;
  params.url = net::GURL(url);
  params.client = owner;
  // Cleared before the start, because OnReadData may run on the other thread from then on.
  client.bytes = 0;
  // Id 0 means that nothing was started; no completion would come, and the wait below would never
  // end.
  if (zel::StartSimpleUrlRequest(params) == 0) return 0;
  client.done.Wait();
  return client.error == 0 ? client.bytes : 0;
}

void BM_Layer_LargeBody(benchmark::State& state) {
  // Each request logs its metrics at info level, which would otherwise be part of the measured
  // time.
  logging::SetMinLogLevel(logging::LOGGING_WARNING);
  auto client = std::make_shared<CountingClient>();
  // This call may start the server, so it stays outside the timed loop.
  const std::string url = Server().Url("/large");
  for (auto _ : state) {
    if (Fetch(*client, client, url) != kLargeBody) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBody));
}
// The work is done on other threads, so wall-clock time is what counts. Five iterations move 5 *
// 104857600 = 524288000 bytes.
BENCHMARK(BM_Layer_LargeBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Curl_LargeBody(benchmark::State& state) {
  const std::string url = Server().Url("/large");
  for (auto _ : state) {
    // Each iteration includes starting a process. With -f an HTTP error status gives a non-zero
    // exit, and the empty --proxy overrides proxy settings from the environment.
    if (zc::testing::RunCommand({"curl", "-s", "-f", "-o", "/dev/null", "--proxy", "", url}).status != 0)
      state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBody));
}
BENCHMARK(BM_Curl_LargeBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// curl keeping the body as well (in a file on tmpfs), as the layer keeps it
// in memory.
void BM_Curl_LargeBodyKept(benchmark::State& state) {
  const std::string url = Server().Url("/large");
  const std::string path = "/dev/shm/cronet_bench_body";
  for (auto _ : state) {
    if (zc::testing::RunCommand({"curl", "-s", "-f", "-o", path, "--proxy", "", url}).status != 0)
      state.SkipWithError("curl failed");
    // Removing the file is not timed, and the next iteration has to create it afresh.
    state.PauseTiming();
    ::unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBody));
}
BENCHMARK(BM_Curl_LargeBodyKept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Layer_SmallRequests(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOGGING_WARNING);
  auto client = std::make_shared<CountingClient>();
  const std::string url = Server().Url("/small");
  for (auto _ : state) {
    // Each request waits for the previous completion, so every one pays for waking the benchmark
    // thread.
    for (int i = 0; i < kSmallRequests; ++i)
      if (Fetch(*client, client, url) == 0) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}
BENCHMARK(BM_Layer_SmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same requests, each started by the previous one's completion on the
// layer's thread, so no thread hand-over is measured.
class ChainingClient : public zel::SimpleUrlRequestClient {
 public:
  void OnResponse(int32_t, const zel::HeaderPairs&, const std::string&) override {}
  void OnReadData(const char*, uint32_t, int64_t) override {}
  // left counts completions still to come: the first takes it from 1000 to 999 and starts another,
  // the last takes it to 0 and signals. A network error is remembered in failed and does not stop
  // the chain.
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override {
    if (result->error_code != 0) failed = true;
    if (--left > 0 && StartNext()) return;
    done.Signal();
  }
  bool StartNext() {
    zel::SimpleUrlRequestParams params;
    params.url = url;
    params.client = self;
    return zel::StartSimpleUrlRequest(params) != 0;
  }
  net::GURL url;
  // Weak, since a shared pointer to itself would keep the client alive for ever. It must be set
  // before StartNext.
  std::weak_ptr<ChainingClient> self;
  int left = 0;
  bool failed = false;
  base::WaitableEvent done{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

void BM_Layer_SmallRequestsChained(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOGGING_WARNING);
  auto client = std::make_shared<ChainingClient>();
  client->self = client;
  client->url = net::GURL(Server().Url("/small"));
  for (auto _ : state) {
    // Set before the start, because the layer's thread counts it down from then on.
    client->left = kSmallRequests;
    if (!client->StartNext()) state.SkipWithError("start failed");
    client->done.Wait();
    if (client->failed) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}
BENCHMARK(BM_Layer_SmallRequestsChained)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Curl_SmallRequests(benchmark::State& state) {
  zc::testing::ScopedTempDir dir;
  std::string config;
  // One curl process works through 1000 url and output pairs, so its start-up is paid once per
  // iteration and not once per request.
  for (int i = 0; i < kSmallRequests; ++i)
    config += "url = \"" + Server().Url("/small") + "\"\noutput = \"/dev/null\"\n";
  const std::string path = dir.WriteFile("urls.conf", config).string();
  for (auto _ : state) {
    if (zc::testing::RunCommand({"curl", "-s", "-f", "--proxy", "", "-K", path}).status != 0)
      state.SkipWithError("curl failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}
BENCHMARK(BM_Curl_SmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
