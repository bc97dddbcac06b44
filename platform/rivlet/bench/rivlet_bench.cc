// Loopback download throughput: the library against plain curl on the same
// server, in the same run.
#include <curl/curl.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "rivlet/rivlet.h"
#include "test_executor.h"
#include "testing/http_server.h"

namespace {

// Starts the server on first use and shares it between both benchmarks. It is never deleted, so
// its threads are not torn down during static destruction.
zc::testing::HttpServer& Server() {
  static zc::testing::HttpServer* server = [] {
    auto* s = new zc::testing::HttpServer();
    s->Start();
    // "/bytes?<n>": n bytes, written a mebibyte at a time.
    s->SetHandler([](const zc::testing::RecordedRequest& r) -> std::optional<zc::testing::ScriptedResponse> {
      static const std::string block(1 << 20, 'x');
      uint64_t total = std::stoull(r.target.substr(r.target.find('?') + 1));
      zc::testing::ScriptedResponse response;
      // Every byte is the same, so the offset can be ignored. A piece is at most one block: a
      // request for 3 MiB yields 1 MiB.
      response.body_source = [](uint64_t, size_t max) { return block.substr(0, max); };
      response.body_source_length = total;
      return response;
    });
    return s;
  }();
  return *server;
}

std::string Url(int64_t bytes) { return Server().Url("/bytes?" + std::to_string(bytes)); }

// One handle serves all iterations, so later downloads can reuse the connection of the first.
void BM_Curl(benchmark::State& state) {
  std::string url = Url(state.range(0));
  CURL* e = curl_easy_init();
  size_t got = 0;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &got);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. Returning anything but the full size would abort the transfer.
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void* p) {
    *static_cast<size_t*>(p) += s * n;
    return s * n;
  });
  for (auto _ : state) {
    got = 0;
    curl_easy_perform(e);
    if (got != static_cast<size_t>(state.range(0))) state.SkipWithError("short download");
  }
  curl_easy_cleanup(e);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// State of one download. The counters are written on the executor's thread without the lock; the
// benchmark thread reads them only after seeing done under mu, which End sets after the last read.
struct Transfer {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  uint64_t bytes = 0;
  uint64_t reads = 0;
};

Transfer* T(Cronet_UrlRequestCallbackPtr cb) {
  return static_cast<Transfer*>(Cronet_UrlRequestCallback_GetClientContext(cb));
}

// Shared by all three final callbacks, so a failed or canceled request also wakes the waiter.
// Notifying under the lock matters: the waiter cannot return and destroy the Transfer, with its
// cv, before notify_all is finished.
void End(Cronet_UrlRequestCallbackPtr cb) {
  Transfer* t = T(cb);
  std::lock_guard<std::mutex> lock(t->mu);
  t->done = true;
  t->cv.notify_all();
}

void BM_Rivlet(benchmark::State& state) {
  std::string url = Url(state.range(0));
  Cronet_EnginePtr engine = Cronet_Engine_Create();
  Cronet_EngineParamsPtr params = Cronet_EngineParams_Create();
  Cronet_Engine_StartWithParams(engine, params);
  Cronet_EngineParams_Destroy(params);
  rivlet_test::ThreadExecutor executor{"bench-executor"};
  Cronet_UrlRequestCallbackPtr cb = Cronet_UrlRequestCallback_CreateWith(
      nullptr,
      [](Cronet_UrlRequestCallbackPtr, Cronet_UrlRequestPtr req, Cronet_UrlResponseInfoPtr) {
        // A single buffer serves the whole download: each completed read passes it straight back,
        // and the library destroys it when the request ends.
        Cronet_BufferPtr b = Cronet_Buffer_Create();
        Cronet_Buffer_InitWithAlloc(b, 16384);
        Cronet_UrlRequest_Read(req, b);
      },
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr req, Cronet_UrlResponseInfoPtr,
         Cronet_BufferPtr b, uint64_t n) {
        T(cb)->bytes += n;
        T(cb)->reads++;
        Cronet_UrlRequest_Read(req, b);
      },
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr) { End(cb); },
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr, Cronet_ErrorPtr) {
        End(cb);
      },
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr) { End(cb); });
  for (auto _ : state) {
    Transfer t;
    // The callback object is reused, so it must point at this iteration's Transfer before the
    // request starts.
    Cronet_UrlRequestCallback_SetClientContext(cb, &t);
    Cronet_UrlRequestPtr req = Cronet_UrlRequest_Create();
    Cronet_UrlRequestParamsPtr rp = Cronet_UrlRequestParams_Create();
    Cronet_UrlRequest_InitWithParams(req, engine, url.c_str(), rp, cb, executor.handle);
    Cronet_UrlRequestParams_Destroy(rp);
    Cronet_UrlRequest_Start(req);
    {
      std::unique_lock<std::mutex> lock(t.mu);
      // The predicate also covers a request that finished before this wait began.
      t.cv.wait(lock, [&] { return t.done; });
    }
    if (t.bytes != static_cast<uint64_t>(state.range(0))) state.SkipWithError("short download");
    // 268435456 bytes in 16384 reads would give 16384, a full buffer each time; lower values mean
    // partly filled reads.
    state.counters["bytes_per_read"] = static_cast<double>(t.bytes) / static_cast<double>(t.reads);
    Cronet_UrlRequest_Destroy(req);
  }
  Cronet_UrlRequestCallback_Destroy(cb);
  Cronet_Engine_Shutdown(engine);
  Cronet_Engine_Destroy(engine);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 256 << 20 is 268435456 bytes, or 256 MiB. Real time is measured because much of the work runs on
// other threads, which this thread's CPU time would miss.
BENCHMARK(BM_Curl)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rivlet)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
