// Cost of reporting an event and of turning 1000 stored events into the
// body of one upload.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "tallykit/context.h"
#include "tallykit/encrypt/envelope.h"
#include "tallykit/network/transport.h"
#include "tallykit/tallyer.h"
#include "tallykit/testsupport/fake_service.h"
#include "tallykit/testsupport/harness.h"
#include "tallykit/util/gzip.h"

namespace {

using tallyer::Json;

// Only the id, the time and the two indexes change with i; the rest repeats, so the texts share
// much that gzip can shorten.
std::string StoredEvent(int i) {
  Json r = {{"event", "page_view"},
            {"event_id", 17000000000000 + i},
            {"session_id", "6f1c2e0a-3b4d-4e5f-8a9b-0c1d2e3f4a5b"},
            {"local_time_ms", 1700000000000 + i},
            {"datetime", "2023-11-15 06:13:20"},
            {"mead_event_index", i},
            {"params", {{"page", "network"}, {"index", i}, {"result", "ok"}}}};
  return base::WriteJsonText(r);
}

// Copies a test key set into the structure that SealEnvelope and PrepareBody take.
tallyer::EnvelopeKeys Keys() {
  auto k = tallyer_test::MakeTestKeys();
  tallyer::EnvelopeKeys e;
  e.header = k.header;
  e.secret = k.secret();
  return e;
}

// The host's call: the export queues the record and returns.
void BM_TallyerOnEvent(benchmark::State& state) {
  // Static, like started below, so the library is set up once even if the benchmark function is
  // entered again.
  static tallyer_test::TempDir dir;
  static bool started = [] {
    Tallyer_setDbDir(dir.path().c_str());
    Tallyer_init("123456", "bench");
    return true;
  }();
  (void)started;
  const char* params = R"({"page":"network","result":"ok"})";
  for (auto _ : state) Tallyer_onEvent("page_view", params);
  state.SetItemsProcessed(state.iterations());
}
// A fixed count bounds how many events are queued: 200000 a run.
BENCHMARK(BM_TallyerOnEvent)->Iterations(200000);

// From the call to the record in the event store, 1000 events at a time.
void BM_OnEventToStore(benchmark::State& state) {
  tallyer_test::TempDir dir;
  tallyer::ContextOptions o;
  o.sources = std::make_shared<tallyer_test::FixedSources>();
  tallyer::Context ctx(std::move(o));
  ctx.SetDbDir(dir.path());
  ctx.Init("123456", "bench");
  // Counts up over the passes because the store is not emptied between them: in the third pass the
  // wait is for 3000.
  size_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) ctx.OnEvent("page_view", R"({"page":"network","result":"ok"})");
    expected += 1000;
    // Spins without sleeping, so no sleep time is added to the measurement.
    while (ctx.stores().event()->size() < expected) {
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(expected));
}
// Wall-clock time is reported because the store is filled outside the calling thread, whose CPU
// time would miss that work.
BENCHMARK(BM_OnEventToStore)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// From the calls to the records in the event store's file, 200 events into a
// fresh store: the file is read again each time a write has replaced it.
void BM_200EventsToFile(benchmark::State& state) {
  for (auto _ : state) {
    // Setting up a fresh folder and context is kept out of the timing.
    state.PauseTiming();
    auto dir = std::make_unique<tallyer_test::TempDir>();
    tallyer::ContextOptions o;
    o.sources = std::make_shared<tallyer_test::FixedSources>();
    auto ctx = std::make_unique<tallyer::Context>(std::move(o));
    ctx->SetDbDir(dir->path());
    ctx->Init("123456", "bench");
    std::string path = ctx->stores().path(tallyer::StoreId::kEvent);
    state.ResumeTiming();
    for (int i = 0; i < 200; ++i) ctx->OnEvent("page_view", R"({"page":"network","result":"ok"})");
    ino_t seen = 0;
    for (;;) {
      struct stat st {};
      // A changed inode number means the file was replaced; an unchanged one is not parsed again.
      // The start value 0 lets the first file through.
      if (stat(path.c_str(), &st) == 0 && st.st_ino != seen) {
        seen = st.st_ino;
        auto image = tallyer::KvStore::ReadFile(path);
        // No image yet, or fewer than 200 entries, means another round.
        if (image && image->entries.size() >= 200) break;
      }
      // Up to about 100 microseconds of this pause can count into the result.
      usleep(100);
    }
    state.PauseTiming();
    // The context goes before the folder that holds its files.
    ctx.reset();
    dir.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_200EventsToFile)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

std::vector<std::string> Stored1000() {
  std::vector<std::string> v;
  for (int i = 0; i < 1000; ++i) v.push_back(StoredEvent(i));
  return v;
}

// Parses each stored text back into JSON, so that cost belongs to whatever loop calls this.
Json BuildPack(const std::vector<std::string>& stored) {
  Json events = Json::array();
  for (auto& s : stored) events.push_back(base::ParseJsonText(s));
  Json pack = {{"event_v3", std::move(events)},
               {"header", {{"aid", "123456"}, {"device_id", 7001}, {"os", "Windows"}}},
               {"options", {{"request_from", 2}}},
               {"local_time", 1700000000},
               {"magic_tag", "kq_tallyer"}};
  return pack;
}

void BM_Pack1000Build(benchmark::State& state) {
  auto stored = Stored1000();
  // DoNotOptimize keeps the compiler from dropping work whose result is unused.
  for (auto _ : state) benchmark::DoNotOptimize(base::WriteJsonText(BuildPack(stored)));
}
BENCHMARK(BM_Pack1000Build)->Unit(benchmark::kMillisecond);

void BM_Pack1000Gzip(benchmark::State& state) {
  // Built once before the loop, so only compression is timed; the two counters give its input and
  // output sizes.
  std::string text = base::WriteJsonText(BuildPack(Stored1000()));
  size_t out = 0;
  for (auto _ : state) out = tallyer::Gzip(text)->size();
  state.counters["json_bytes"] = static_cast<double>(text.size());
  state.counters["gzip_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_Pack1000Gzip)->Unit(benchmark::kMillisecond);

void BM_Pack1000Envelope(benchmark::State& state) {
  auto keys = Keys();
  // Packing and compression are done once here; the loop times sealing alone.
  std::string z = *tallyer::Gzip(base::WriteJsonText(BuildPack(Stored1000())));
  for (auto _ : state) benchmark::DoNotOptimize(tallyer::SealEnvelope(keys, z));
}
BENCHMARK(BM_Pack1000Envelope)->Unit(benchmark::kMicrosecond);

// All of it: stored texts to the bytes handed to the host.
void BM_Pack1000Whole(benchmark::State& state) {
  auto keys = Keys();
  auto stored = Stored1000();
  // BuildPack runs in the loop, so each pass parses the 1000 texts again, unlike the gzip and
  // envelope benchmarks.
  for (auto _ : state) benchmark::DoNotOptimize(tallyer::PrepareBody(keys, BuildPack(stored)));
}
BENCHMARK(BM_Pack1000Whole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
