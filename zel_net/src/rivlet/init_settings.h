// The process-wide settings that init stores once, the one-time client
// start, and the builders of the Rivlet and engine parameters.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/executor.h"
#include "lib-rivlet/src/client/mod.h"
#include "zel_net/src/fetch/error.h"

namespace zel_net {

struct ProxyScheme {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
};

struct ProxySetting {
  enum class Kind { kNone, kSystem, kFixed } kind = Kind::kSystem;
  ProxyScheme scheme;
};

// Reads the proxy text; the error is the reader's message with its position.
std::expected<ProxySetting, std::string> parse_proxy_setting(std::string_view text);

using RequestLogHook = std::function<void(const rivlet::CompletionRecord&)>;

struct InitSettings {
  ProxySetting proxy;
  zc::async::Handle spawn;
  std::optional<rivlet::EngineParams> engine_params;
  std::function<std::optional<std::string>()> network_limit_check;
  std::shared_ptr<RequestLogHook> request_log;
};

// The stored settings, or null before init stored them.
const InitSettings* init_settings();
// Stores the record unless one is stored already (then false, record kept by caller).
bool store_init_settings(std::unique_ptr<InitSettings>& record);

// Starts the client once per process (through client_ready).
std::expected<void, FetchError> ensure_client_ready();

// The addon's asynchronous runtime, created on first use.
zc::async::Handle runtime();
void shutdown_runtime();

// Which build this process runs: the older one has its own redirect layer
// and no rate-limit layer.
void set_legacy_build(bool legacy);
bool legacy_build();

struct PreparedRivletParams {
  std::optional<std::string> app_id, app_name, device_id, pmx_host_first, pmx_host_second, pmx_host_third,
      update_version_code, version_code;
  std::string domain_httpdns, domain_netlog, domain_kep;
  bool is_main_process = true;
  bool bypass_proxy = false;
  bool is_drop_first_pmx = true;
  ProxySetting proxy;
};

struct PreparedEngineParams {
  std::optional<std::string> user_agent, experimental_options;
  std::string storage_path;
  const rivlet::RivletParams* rivlet_params = nullptr;
  bool enable_http2 = true, enable_brotli = true, enable_quic = true;
  bool enable_network_quality_estimator = false, enable_verbose_log = false, enable_ca_store = false;
};

extern const char* const kDefaultDomainKep;
std::string default_domain_json();

// Faults (an empty domain, a missing library function) unwind as panics.
rivlet::RivletParams build_rivlet_params(const PreparedRivletParams& p);
rivlet::EngineParams build_engine_params(const PreparedEngineParams& p);

// The embedded root certificates, DER, in table order.
struct CertBlob {
  const unsigned char* data;
  std::size_t size;
};
extern const CertBlob kEmbeddedRootCertificates[];
extern const std::size_t kEmbeddedRootCertificateCount;

// "nul byte found in provided data at position: <n>" when `s` holds a NUL.
std::optional<std::string> nul_error(std::string_view s);

}  // namespace zel_net
