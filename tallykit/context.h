// All process-wide state of the library in one object: the exports use the
// process's one, tests make their own with a fake clock and client.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "tallykit/collector/collector.h"
#include "tallykit/db/stores.h"
#include "tallykit/filter/filter.h"
#include "tallykit/header/common_header.h"
#include "tallykit/id/device_properties.h"
#include "tallykit/network/transport.h"
#include "tallykit/register/register.h"
#include "tallykit/runtime/clock.h"
#include "tallykit/runtime/did_signal.h"
#include "tallykit/runtime/error.h"
#include "tallykit/runtime/http_client.h"
#include "tallykit/runtime/runtime.h"
#include "tallykit/sender/sender.h"
#include "tallykit/settings/settings.h"

namespace tallyer {

inline constexpr const char* kSettingsFileName = "tallykit_settings.json";
inline constexpr int kWorkerThreads = 2;
inline constexpr int kBlockingThreads = 2;

struct ContextOptions {
  Clock* clock = nullptr;                     // the system clock when null
  std::shared_ptr<DeviceSources> sources;     // Linux sources when null
  std::optional<TransportConfig> transport;   // no endpoints when absent
  bool detach_start_thread = false;           // the process's instance lets it go
};

class Context {
 public:
  explicit Context(ContextOptions options = {});
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Created on first use, with the settings file beside the library; never
  // destroyed.
  static Context& Process();

  // The exports' work.
  void Init(const std::string& aid, const std::string& channel);
  void SetDbDir(const std::string& dir) { stores_.SetDbDir(dir); }
  void Launch();
  void Terminate();
  void SetHttpClient(HostPost post) { http_.Set(std::move(post)); }
  void OnEvent(const std::string& name, std::optional<std::string> params);
  void AddCustomHeader(const std::string& key, const std::string& value) { header_.SetCustom(key, value); }
  uint64_t GetDeviceId();
  void Flush() { sender_.TriggerReport(Trigger::kFlush); }
  void RegisterDidObserver(std::function<void(uint64_t)> observer) { did_.AddObserver(std::move(observer)); }

  Result<> EnsureWorkerRuntime();
  // runtime_handle: null while the runtime is not built.
  Runtime* runtime();

  Clock& clock() { return clock_; }
  Stores& stores() { return stores_; }
  CommonHeader& header() { return header_; }
  EventFilter& filter() { return filter_; }
  HttpClientSlot& http() { return http_; }
  Transport& transport() { return transport_; }
  DidSignal& did() { return did_; }
  Registrar& registrar() { return registrar_; }
  Collector& collector() { return collector_; }
  Sender& sender() { return sender_; }
  ServerSettings& settings() { return settings_; }

  // Waits until the start thread has done its steps (for tests).
  void JoinStartThread();

 private:
  void StartThreadMain();
  static bool Once(std::atomic<bool>& flag);

  Clock& clock_;
  std::shared_ptr<DeviceSources> sources_;
  Stores stores_;
  HttpClientSlot http_;
  CommonHeader header_;
  EventFilter filter_;
  Transport transport_;
  DidSignal did_;
  Registrar registrar_;
  Sender sender_;
  ServerSettings settings_;
  Collector collector_;

  std::atomic<bool> init_called_{false};
  std::atomic<bool> start_thread_started_{false};
  std::atomic<bool> registration_started_{false};
  std::atomic<bool> collector_started_{false};

  std::mutex start_mu_;
  bool worker_started_ = false;
  std::atomic<uint8_t> worker_counter_{0};
  std::shared_mutex runtime_mu_;
  std::unique_ptr<Runtime> runtime_;
  bool detach_start_thread_;
  std::mutex start_thread_mu_;
  std::thread start_thread_;
};

}  // namespace tallyer
