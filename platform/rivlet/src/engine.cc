/*
 * Runs an engine's transfers on one thread that drives its curl multi handle. Post queues closures
 * under mu_ and wakes the loop, which runs them, lets curl make progress, hands finished transfers
 * to their RequestCore, then flushes and ticks the ones still listed. The transfers_ list ties
 * each easy handle to its request and keeps that request alive. Shutdown joins the thread before
 * it aborts leftover requests and frees the curl handles. A process-wide list lets an exit handler
 * stop engines that are still running.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "request.h"

namespace rivlet {
namespace {

// Engines whose network thread may run; never destroyed, since the exit
// handler reads it.
struct LiveEngines {
  std::mutex mu;
  std::vector<EngineCore*> engines;
};

LiveEngines& Live() {
  static LiveEngines* live = new LiveEngines;
  return *live;
}

// The TLS library frees its state in an exit handler of its own, registered
// before this one (by curl_global_init below, or by a host that set it up
// before loading us), so this one runs first: a network thread in the middle
// of a handshake would otherwise work on freed locks.
void StopEnginesAtExit() {
  LiveEngines& live = Live();
  // Held across the StopForExit calls, so a Shutdown on another thread waits in Forget and cannot
  // free the multi handle while it is being woken here.
  std::lock_guard<std::mutex> lock(live.mu);
  for (EngineCore* engine : live.engines) engine->StopForExit();
  live.engines.clear();
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::atexit(&StopEnginesAtExit);
  });
}

void Forget(EngineCore* engine) {
  LiveEngines& live = Live();
  std::lock_guard<std::mutex> lock(live.mu);
  std::erase(live.engines, engine);
}

}  // namespace

EngineCore::EngineCore() {
  GlobalInit();
}

EngineCore::~EngineCore() {
  // The network thread must be gone before the roots are freed, because SslContextCallback reads
  // them during handshakes.
  Shutdown();
  for (void* x : roots_) X509_free(static_cast<X509*>(x));
}

Cronet_RESULT EngineCore::Start(const Cronet_EngineParams& params) {
  if (started_.load()) return Cronet_RESULT_ILLEGAL_STATE_ENGINE_ALREADY_STARTED;
  params_ = params;
  // The path has to be set first: ReloadTestSettings does nothing without one, and it also sets
  // the trace file used by the writes below.
  settings_path_ = SettingsPathFromOptions(params.experimental_options);
  ReloadTestSettings();
  TestSettings settings = test_settings();

  nlohmann::json trace = {{"call", "Cronet_Engine_StartWithParams"},
                          {"user_agent", params.user_agent},
                          {"storage_path", params.storage_path},
                          {"enable_quic", params.enable_quic},
                          {"enable_http2", params.enable_http2},
                          {"enable_brotli", params.enable_brotli},
                          {"enable_network_quality_estimator", params.enable_network_quality_estimator},
                          {"enable_verbose_log", params.enable_verbose_log},
                          {"experimental_options", params.experimental_options},
                          {"enable_opaque_data_store", params.enable_opaque_data_store},
                          {"opaque_data", params.opaque_data.size()},
                          {"init_mode", init_mode_}};
  if (params.rivlet_params) {
    nlohmann::json rp = nlohmann::json::object();
    // Assigning by key keeps the last value of a repeated setting: a=1 followed by a=2 is traced
    // as a=2.
    for (const auto& [k, v] : params.rivlet_params->texts) rp[k] = v;
    if (params.rivlet_params->pmx_load_flags) rp["pmx_load_flags"] = *params.rivlet_params->pmx_load_flags;
    if (params.rivlet_params->httpdns_load_flags)
      rp["httpdns_load_flags"] = *params.rivlet_params->httpdns_load_flags;
    trace["rivlet_params"] = rp;
  }
  // A configured failure returns before any handle or thread exists and leaves started_ false, so
  // Start can be called again.
  if (settings.fail_engine_start) {
    trace["result"] = *settings.fail_engine_start;
    tracer_.Write(trace);
    return static_cast<Cronet_RESULT>(*settings.fail_engine_start);
  }

  if (params.enable_opaque_data_store) {
    for (const auto& blob : params.opaque_data) {
      // d2i_X509 advances the pointer it is given, so it gets a copy. A blob that does not parse
      // yields null and is skipped: on a first start, three blobs with one bad trace 2 roots.
      const unsigned char* p = blob.data();
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(blob.size()));
      if (x) roots_.push_back(x);
    }
    trace["trusted_roots"] = roots_.size();
  }

  multi_ = curl_multi_init();
  share_ = curl_share_init();
  if (!multi_ || !share_) {
    trace["result"] = Cronet_RESULT_ILLEGAL_STATE;
    tracer_.Write(trace);
    return Cronet_RESULT_ILLEGAL_STATE;
  }
  // The share is used only from the network thread: no lock functions.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // Sharing sessions lets a new connection resume TLS from an earlier transfer's handshake.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // Both flags are set before the thread exists: Loop exits as soon as it sees stopping_, which a
  // previous Shutdown left true, and Post drops commands until started_ is true.
  stopping_ = false;
  started_ = true;
  {
    // Set before the engine is listed, or StopForExit could take a loop that has not begun for one
    // that has ended.
    std::lock_guard<std::mutex> lock(loop_mu_);
    loop_running_ = true;
  }
  {
    LiveEngines& live = Live();
    std::lock_guard<std::mutex> lock(live.mu);
    live.engines.push_back(this);
  }
  thread_ = std::thread([this] { Loop(); });
  thread_id_ = thread_.get_id();
  trace["result"] = 0;
  tracer_.Write(trace);
  return Cronet_RESULT_SUCCESS;
}

Cronet_RESULT EngineCore::Shutdown() {
  if (!started_.load()) return Cronet_RESULT_SUCCESS;
  // A thread cannot join itself.
  if (OnNetworkThread()) return Cronet_RESULT_ILLEGAL_STATE_CANNOT_SHUTDOWN_ENGINE_FROM_NETWORK_THREAD;
  Forget(this);
  {
    // Post tests stopping_ under the same lock, so no command is queued after this block. The
    // wakeup cuts short a poll that could last a second.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    curl_multi_wakeup(multi_);
  }
  // StopForExit may have joined the thread already.
  if (thread_.joinable()) thread_.join();
  // Requests still running end with an abort.
  std::vector<std::pair<CURL*, std::shared_ptr<RequestCore>>> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied so that mu_ is free during the aborts: RemoveTransfer locks it and edits transfers_.
    // Commands that have not run are dropped.
    left = transfers_;
    commands_.clear();
  }
  for (auto& [easy, core] : left) core->NetEngineShutdown();
  curl_multi_cleanup(multi_);
  curl_share_cleanup(share_);
  multi_ = nullptr;
  share_ = nullptr;
  started_ = false;
  tracer_.Write({{"call", "Cronet_Engine_Shutdown"}});
  return Cronet_RESULT_SUCCESS;
}

void EngineCore::StopForExit() {
  // If exit was called on the network thread, waiting for the loop would be waiting for itself.
  if (OnNetworkThread()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    curl_multi_wakeup(multi_);
  }
  // Bounded: a loop that does not come back leaves the process to end
  // around it rather than hang.
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(loop_mu_);
    // The predicate also covers a loop that ended before this wait began; the result is false only
    // if it still runs after 30 seconds.
    ended = loop_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !loop_running_; });
  }
  // The thread's own exit frees its TLS state from thread-local destructors:
  // joined, they are done before the TLS library's exit handler frees the
  // rest.
  if (ended && thread_.joinable()) thread_.join();
}

void EngineCore::SetProxyRule(const std::string& text) {
  ProxyRule rule = ParseProxyRule(text);
  {
    std::lock_guard<std::mutex> lock(mu_);
    proxy_ = rule;
  }
  // RedactUrl is given a whole URL, so a dummy scheme is put in front of the bare "host:port" and
  // its 4 characters are cut off again.
  tracer_.Write({{"call", "Cronet_Engine_SetProxyConfig"},
                 {"http", RedactUrl("x://" + rule.http).substr(4)},
                 {"https", RedactUrl("x://" + rule.https).substr(4)}});
}

ProxyRule EngineCore::proxy_rule() {
  std::lock_guard<std::mutex> lock(mu_);
  return proxy_;
}

// Reloads on each call, so a changed settings file takes effect while the engine runs.
TestSettings EngineCore::test_settings() {
  ReloadTestSettings();
  std::lock_guard<std::mutex> lock(settings_mu_);
  return settings_;
}

void EngineCore::ReloadTestSettings() {
  if (settings_path_.empty()) return;
  TestSettings s = LoadTestSettings(settings_path_);
  tracer_.set_path(s.trace_file);
  std::lock_guard<std::mutex> lock(settings_mu_);
  settings_ = std::move(s);
}

void EngineCore::Post(std::function<void()> command) {
  // Under the lock, so Shutdown cannot free the multi handle meanwhile.
  std::lock_guard<std::mutex> lock(mu_);
  // Commands posted before Start or after stopping begins are dropped, and the caller is not told.
  if (stopping_.load() || !started_.load()) return;
  commands_.push_back(std::move(command));
  curl_multi_wakeup(multi_);
}

void EngineCore::ConfigureTransfer(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  // The callback is installed only when there are extra roots. It gets a raw pointer, so the
  // engine must outlive the transfer.
  if (!roots_.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &EngineCore::SslContextCallback);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
  }
}

CURLcode EngineCore::SslContextCallback(CURL*, void* ssl_ctx, void* user) {
  auto* self = static_cast<EngineCore*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // The store takes its own reference to each certificate, so roots_ keeps its ownership for later
  // contexts.
  for (void* x : self->roots_) X509_STORE_add_cert(store, static_cast<X509*>(x));
  ERR_clear_error();  // a root already present is no failure of the handshake
  return CURLE_OK;
}

void EngineCore::AddTransfer(CURL* easy, std::shared_ptr<RequestCore> core) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    transfers_.emplace_back(easy, std::move(core));
  }
  curl_multi_add_handle(multi_, easy);
}

void EngineCore::RemoveTransfer(CURL* easy) {
  // Detached from curl first, since the entry erased below may hold the last reference to the
  // request.
  curl_multi_remove_handle(multi_, easy);
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(transfers_, [easy](const auto& t) { return t.first == easy; });
}

void EngineCore::Loop() {
  // Linux allows 15 characters in a thread name; this one has 14.
  pthread_setname_np(pthread_self(), "rivlet-network");
  std::vector<std::function<void()>> commands;
  while (!stopping_.load()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Swapping lets the commands run without mu_, so a command may itself call Post; what it
      // adds runs in the next round.
      commands.swap(commands_);
    }
    for (auto& c : commands) c();
    commands.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      // Handle and result are copied out because the message becomes invalid once the easy handle
      // is removed from the multi handle.
      CURL* easy = m->easy_handle;
      CURLcode result = m->data.result;
      std::shared_ptr<RequestCore> core;
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& t : transfers_)
          if (t.first == easy) core = t.second;
      }
      if (core) core->NetTransferDone(result);
    }

    // Strong references in a separate list keep requests valid, and the iteration intact, if
    // transfers_ changes during the calls below.
    std::vector<std::shared_ptr<RequestCore>> active;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& t : transfers_) active.push_back(t.second);
    }
    bool ticks = false;
    auto now = std::chrono::steady_clock::now();
    for (auto& core : active) {
      core->NetFlush();
      if (core->NeedsTicks()) {
        ticks = true;
        core->NetTick(now);
      }
    }
    // Released before the poll, or a finished request could stay alive for up to a second.
    active.clear();
    // Waits at most 20 ms while a request needs ticks, otherwise 1000 ms; socket activity or
    // curl_multi_wakeup ends it sooner.
    curl_multi_poll(multi_, nullptr, 0, ticks ? 20 : 1000, nullptr);
  }
  // Changed under the lock StopForExit waits with, so the notification cannot slip in between its
  // check and its sleep.
  std::lock_guard<std::mutex> lock(loop_mu_);
  loop_running_ = false;
  loop_cv_.notify_all();
}

}  // namespace rivlet
