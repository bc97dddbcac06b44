// Engine round trip (invoke -> handler on the object's thread -> reply on the
// callback runner) and event fan-out, against a bare ping-pong between two
// threads over the same task runners.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "src/engine/engine_implement.h"
#include "src/engine/plugin_object.h"

namespace {

// Both handlers run on the object's own thread. "ping" measures the reply path, "fire" the event
// path.
class PingObject : public zel::PluginObject {
 public:
  bool Init() override {
    RegisterAction("ping", [](zel::PluginObject*, std::string payload, zel::ActionReplyCallback reply) {
      reply(true, std::move(payload));
    });
    // No reply is sent here: waiters on "fire" count event callbacks alone.
    RegisterAction("fire", [](zel::PluginObject* self, std::string payload, zel::ActionReplyCallback) {
      self->GetContext()->FireEvent("tick", std::move(payload));
    });
    return true;
  }
  void Uninit() override {}
};

class PingFactory : public zel::PluginObjectFactory {
 public:
  std::shared_ptr<zel::PluginObject> Create(std::string, std::string) override {
    return std::make_shared<PingObject>();
  }
  // Not light, so the engine starts a thread just for this object, as the bare ping-pong does.
  bool IsLightObject(std::string) override { return false; }
};

// Counts answers and wakes the benchmark thread when all arrived.
class Counter {
 public:
  // Call this before posting the work. A hit that came first would be overwritten, and Wait would
  // then block for good.
  void Expect(int64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    remaining_ = n;
  }
  void Hit() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Just the hit that reaches zero wakes the waiter: after Expect(1000), the first 999 only
    // count down.
    if (--remaining_ == 0) cv_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers answers that all arrived before Wait was entered.
    cv_.wait(lock, [&] { return remaining_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t remaining_ = 0;
};

struct Fixture {
  Fixture() {
    callback = zel::ThreadTaskRunner::Start("bench_callback");
    engine = zel::EngineImplement::Create(callback);
    // Registration blocks until the main thread has done it, so the creation below finds the
    // factory.
    engine->RegisterPluginObjectFactory("ping", std::make_shared<PingFactory>());
    std::promise<std::shared_ptr<zel::Object>> made;
    engine->CreateObject("ping", "", [&](std::shared_ptr<zel::Object> o) { made.set_value(o); });
    // Blocking here keeps the promise, captured by reference, alive until the callback has set it.
    object = made.get_future().get();
  }
  ~Fixture() {
    // The handle goes first, while the engine still exists to remove the object.
    object.reset();
    engine.reset();
  }
  std::shared_ptr<zel::ThreadTaskRunner> callback;
  std::shared_ptr<zel::EngineImplement> engine;
  std::shared_ptr<zel::Object> object;
};

void BM_EngineRoundTrip(benchmark::State& state) {
  Fixture f;
  Counter counter;
  for (auto _ : state) {
    counter.Expect(1);
    f.object->Invoke("ping", "x", [&](bool, std::string) { counter.Hit(); });
    counter.Wait();
  }
}
// The work happens on other threads while this one sleeps, so wall time is the measure, not this
// thread's CPU time.
BENCHMARK(BM_EngineRoundTrip)->UseRealTime();

void BM_EngineThroughput(benchmark::State& state) {
  Fixture f;
  Counter counter;
  const int64_t batch = 1000;
  for (auto _ : state) {
    counter.Expect(batch);
    // All 1000 calls are in flight together, so hops overlap and the result is throughput rather
    // than latency.
    for (int64_t i = 0; i < batch; ++i) f.object->Invoke("ping", "x", [&](bool, std::string) { counter.Hit(); });
    counter.Wait();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_EngineThroughput)->UseRealTime();

void BM_EventFanOut(benchmark::State& state) {
  Fixture f;
  Counter counter;
  const int64_t observers = state.range(0);
  for (int64_t i = 0; i < observers; ++i) {
    // Subscribed outside the timed loop; the id is not needed, as nothing unsubscribes.
    f.object->RegisterEventCallback("tick", [&](std::string) { counter.Hit(); }, nullptr);
  }
  for (auto _ : state) {
    counter.Expect(observers);
    f.object->Invoke("fire", "x", nullptr);
    counter.Wait();
  }
  // An item is one delivery: 50 iterations with 100 observers count as 5000.
  state.SetItemsProcessed(state.iterations() * observers);
}
BENCHMARK(BM_EventFanOut)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

// The same hops without the engine: caller -> main -> object -> callback.
void BM_BarePingPong(benchmark::State& state) {
  auto main = zel::ThreadTaskRunner::Start("bench_main");
  auto object = zel::ThreadTaskRunner::Start("bench_object");
  auto callback = zel::ThreadTaskRunner::Start("bench_callback");
  Counter counter;
  for (auto _ : state) {
    counter.Expect(1);
    main->PostTask([&] {
      object->PostTask([&] { callback->PostTask([&] { counter.Hit(); }); });
    });
    counter.Wait();
  }
}
BENCHMARK(BM_BarePingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
