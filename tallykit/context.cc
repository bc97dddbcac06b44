/*
 * Wires the library's parts together and starts them in stages. Host calls become timestamped
 * messages for the collector and may come before Init. Init opens the stores, fills the header,
 * builds the worker runtime and starts the collector loop; a separate start thread then gathers
 * device properties, starts registration and launches the sender loop. The parts reach each other
 * through this object, and runtime() is null until the runtime is built and again during teardown.
 */
#include "tallykit/context.h"

#include <dlfcn.h>

#include <filesystem>

#include "tallykit/runtime/thread_name.h"

namespace tallyer {

// Members are built in the order the class declares them, so clock_ and stores_ are ready before
// header_ uses them.
Context::Context(ContextOptions options)
    : clock_(options.clock ? *options.clock : DefaultClock()),
      sources_(options.sources ? options.sources : std::make_shared<LinuxDeviceSources>()),
      stores_(clock_),
      header_(stores_),
      transport_(http_, std::move(options.transport)),
      did_([this] { return header_.DeviceId(); }),
      registrar_(*this),
      sender_(*this),
      settings_(*this),
      collector_(*this),
      detach_start_thread_(options.detach_start_thread) {
  header_.SetDeviceIdNotifier([this](uint64_t id) { did_.Notify(id); });
  // Returning false tells the stores that nothing was scheduled.
  stores_.SetScheduler([this](int64_t delay_ms, std::function<void()> fn) {
    std::shared_lock lk(runtime_mu_);
    if (!runtime_) return false;
    runtime_->PostDelayed(delay_ms, std::move(fn));
    return true;
  });
}

Context::~Context() {
  // The start thread uses the members and can still spawn loops, so it has to end before anything
  // is closed.
  JoinStartThread();
  did_.Close();
  collector_.Close();
  sender_.Close();
  std::unique_ptr<Runtime> rt;
  {
    std::unique_lock lk(runtime_mu_);
    if (runtime_) runtime_->Shutdown();
    rt = std::move(runtime_);
  }
  // Destroyed outside the lock, so a task that still calls runtime() gets null instead of blocking
  // on runtime_mu_.
  rt.reset();
}

Context& Context::Process() {
  static Context* ctx = [] {
    ContextOptions options;
    options.detach_start_thread = true;
    Dl_info info{};
    // Looks up the file this function was loaded from: for /opt/a/lib.so the settings are read
    // from /opt/a/tallykit_settings.json. If the lookup fails, transport stays absent.
    if (dladdr(reinterpret_cast<void*>(&Context::Process), &info) && info.dli_fname) {
      std::filesystem::path lib(info.dli_fname);
      options.transport = LoadTransportConfig((lib.parent_path() / kSettingsFileName).string());
    }
    return new Context(std::move(options));
  }();
  return *ctx;
}

// True for the first caller alone, even when several threads race.
bool Context::Once(std::atomic<bool>& flag) {
  bool expected = false;
  return flag.compare_exchange_strong(expected, true);
}

Runtime* Context::runtime() {
  std::shared_lock lk(runtime_mu_);
  return runtime_.get();
}

// Init and the start thread both call this; start_mu_ lets one build while the other waits. The
// build is attempted once, and later calls return success whatever came of it, so callers still
// check runtime() for null.
Result<> Context::EnsureWorkerRuntime() {
  std::lock_guard lk(start_mu_);
  if (worker_started_) return {};
  uint8_t n = worker_counter_.fetch_add(1);
  std::thread builder;
  bool built = StartThread(builder, [this, n] {
    SetCurrentThreadName("tallyer-worker-" + std::to_string(n));
    auto rt = std::make_unique<Runtime>(clock_, kWorkerThreads, kBlockingThreads);
    if (!rt->ok()) return;  // "cannot start worker runtime"
    // Taken only after the runtime is complete, so readers never wait for its construction.
    std::unique_lock wlk(runtime_mu_);
    runtime_ = std::move(rt);
  });
  if (built) builder.join();
  worker_started_ = true;
  if (!built) return Fail(TallyerError::Io("cannot create tallyer-worker thread"));
  // Changes made before the runtime existed get their deferred write now.
  stores_.ScheduleDirty();
  if (!runtime()) return Fail(TallyerError::Str("WORKER_RUNTIME not set"));
  return {};
}

// The flag is set before any work, so a second call does nothing even if the first stopped early.
void Context::Init(const std::string& aid, const std::string& channel) {
  if (!Once(init_called_)) return;
  if (!stores_.Open()) return;
  if (!header_.LoadIdCache()) return;  // "load id cache failed!"
  header_.FillAtInit(aid, channel);
  if (!EnsureWorkerRuntime()) return;
  Runtime* rt = runtime();
  if (!rt) return;
  rt->Spawn([this] { settings_.ApplyCached(); });
  // Started after the stores are open, because the first thing the loop does is handle the cached
  // messages.
  if (Once(collector_started_)) rt->SpawnLoop([this] { collector_.Run(); });
  if (Once(start_thread_started_)) {
    std::lock_guard lk(start_thread_mu_);
    if (StartThread(start_thread_, [this] { StartThreadMain(); }) && detach_start_thread_) {
      start_thread_.detach();
    }
  }
}

void Context::JoinStartThread() {
  std::lock_guard lk(start_thread_mu_);
  if (start_thread_.joinable()) start_thread_.join();
}

void Context::StartThreadMain() {
  SetCurrentThreadName("tallyer-start-fn");
  if (!EnsureWorkerRuntime()) return;
  // Names already in the header are passed along, and SetIfAbsent also keeps a value that was set
  // while the properties were being gathered.
  std::set<std::string> known;
  Json snapshot = header_.Snapshot();
  for (auto& [k, _] : snapshot.items()) known.insert(k);
  for (auto& [k, v] : DeviceProperties(known, *sources_)) header_.SetIfAbsent(k, v);
  Runtime* rt = runtime();
  if (!rt) return;
  if (Once(registration_started_)) registrar_.Start([](uint64_t) {});
  rt->Spawn([this] {
    // Settings are fetched only once registration has succeeded, in a task of their own rather
    // than inside the callback.
    did_.WhenRegistered([this](bool registered) {
      if (!registered) return;
      if (Runtime* r = runtime()) r->Spawn([this] { settings_.Fetch(); });
    });
  });
  rt->SpawnLoop([this] { sender_.Run(); });
}

void Context::Launch() {
  CollectorMessage m;
  m.kind = CollectorMessage::Kind::kOriginLaunch;
  // The time is taken at the call, so a wait in the cache or queue does not shift it.
  m.time_ms = clock_.NowMs();
  m.background = false;
  collector_.SendMessage(std::move(m));
}

void Context::Terminate() {
  CollectorMessage m;
  m.kind = CollectorMessage::Kind::kOriginTerminate;
  m.time_ms = clock_.NowMs();
  collector_.SendMessage(std::move(m));
}

void Context::OnEvent(const std::string& name, std::optional<std::string> params) {
  CollectorMessage m;
  m.kind = CollectorMessage::Kind::kOriginV3;
  m.name = name;
  m.params = std::move(params);
  m.time_ms = clock_.NowMs();
  collector_.SendMessage(std::move(m));
}

uint64_t Context::GetDeviceId() {
  (void)header_.LoadIdCache();
  return header_.DeviceId();
}

}  // namespace tallyer
