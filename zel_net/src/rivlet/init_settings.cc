/*
 * Keeps the settings that are stored once per process and turns them into a running client. A
 * caller parses the proxy text, fills the parameter builders and stores the record; later
 * ensure_client_ready reads that record, starts the client from its engine parameters and applies
 * a fixed proxy. Until a record is stored, ensure_client_ready answers with a not-ready error. The
 * asynchronous runtime has its own lock and lifetime and does not depend on the settings. Text
 * that goes to the library as a C string can be checked for NUL bytes first, since such a string
 * ends at the first one.
 */
#include "zel_net/src/rivlet/init_settings.h"

#include <atomic>
#include <mutex>

#include "async/once_cell.h"
#include "async/panic.h"
#include "lib-rivlet/rivlet-sys/src/dynsys.h"
#include "zel_net/src/json/strict_json.h"

namespace zel_net {

namespace {
// Makes the check for an earlier record and the store one step. Readers do not take it; they go
// through the atomic pointer.
std::mutex g_settings_mu;
std::atomic<InitSettings*> g_settings{nullptr};
zc::async::OnceCell<zc::async::Unit> g_client_ready;
std::atomic<bool> g_legacy{false};

// Guards the runtime pointer for creation and shutdown alike.
std::mutex g_rt_mu;
zc::async::ThreadPoolRuntime* g_runtime = nullptr;
}  // namespace

const char* const kDefaultDomainKep = ".kep.offline-gateway.invalid";

// The acquire load pairs with the release store, so a thread that sees the pointer also sees the
// finished record. The pointer may be kept, because a stored record is neither replaced nor freed.
const InitSettings* init_settings() { return g_settings.load(std::memory_order_acquire); }

// The record comes in by reference so that ownership moves only on success. Of two threads storing
// at once, the second finds the pointer set and still owns its own record.
bool store_init_settings(std::unique_ptr<InitSettings>& record) {
  std::lock_guard l(g_settings_mu);
  if (g_settings.load()) return false;
  g_settings.store(record.release(), std::memory_order_release);  // kept until the process ends
  return true;
}

// Reports only the first NUL, counted from zero: "ab", NUL, "c", NUL gives position 2.
std::optional<std::string> nul_error(std::string_view s) {
  auto at = s.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return "nul byte found in provided data at position: " + std::to_string(at);
}

namespace {

// Names the same host and port for both schemes: host "h" with port 8080 gives
// "http=h:8080;https=h:8080". The credentials are not part of this text.
std::string fixed_proxy_rule(const ProxyScheme& p) {
  std::string port = std::to_string(p.port);
  return "http=" + p.host + ":" + port + ";https=" + p.host + ":" + port;
}

// A NUL in the rule or in the credentials: the proxy, or its credentials,
// could not be handed to the library and requests would go out without
// them, so they fail instead. Positions count in the text that holds it.
std::optional<std::string> fixed_proxy_nul_error(const ProxyScheme& p) {
  // The position counts in the rule, not in the host. For the host "h", NUL, "x" the NUL is byte 1
  // of the host but byte 6 of "http=h...", and 6 is reported.
  if (auto e = nul_error(fixed_proxy_rule(p))) return e;
  // Without a username there are no credentials to hand over, so the password is not looked at.
  if (p.username.empty()) return std::nullopt;
  if (auto e = nul_error(p.username)) return e;
  return nul_error(p.password);
}

}  // namespace

// Runs the start through the once cell, so callers arriving together share one start. The stored
// settings must hold engine parameters by then, because they are dereferenced without a check.
std::expected<void, FetchError> ensure_client_ready() {
  auto r = g_client_ready.get_or_try_init([]() -> std::expected<zc::async::Unit, FetchError> {
    const InitSettings* s = init_settings();
    if (!s) return std::unexpected(FetchError::NotReady());
    if (!rivlet::RivletClient::is_initialized()) {
      // The client has to be started before the proxy is set, since the proxy goes to the global
      // client.
      auto started = rivlet::RivletClient::init(*s->engine_params, rivlet::ThreadBuilder{"t:rivlet", std::nullopt});
      if (!started) return std::unexpected(FetchError::Rivlet(std::move(started.error())));
      if (s->proxy.kind == ProxySetting::Kind::kFixed) {
        // Must come before the rule is passed on as a C string, which would be cut at the NUL and
        // name another proxy.
        if (auto e = fixed_proxy_nul_error(s->proxy.scheme)) return std::unexpected(FetchError::Message(*e));
        (void)rivlet::RivletClient::global().set_proxy_config(fixed_proxy_rule(s->proxy.scheme).c_str());
      }
    } else if (s->proxy.kind == ProxySetting::Kind::kFixed) {
      // The client is already running, so its proxy is left alone and only the check is made. A
      // fixed proxy with a NUL therefore still gives an error here.
      if (auto e = fixed_proxy_nul_error(s->proxy.scheme)) return std::unexpected(FetchError::Message(*e));
    }
    return zc::async::Unit{};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

zc::async::Handle runtime() {
  std::lock_guard l(g_rt_mu);
  // Created under the lock, so two first callers get handles to the same pool.
  if (!g_runtime) g_runtime = new zc::async::ThreadPoolRuntime("zel_net", 2);
  return g_runtime->handle();
}

void shutdown_runtime() {
  zc::async::ThreadPoolRuntime* rt;
  {
    std::lock_guard l(g_rt_mu);
    // Takes the pointer out under the lock and deletes outside it, so a task that calls runtime()
    // while the pool winds down does not wait on a lock held by the deleting thread. The pointer
    // is null afterwards: a second shutdown does nothing, and a later runtime() call creates a new
    // pool.
    rt = std::exchange(g_runtime, nullptr);
  }
  delete rt;
}

void set_legacy_build(bool legacy) { g_legacy = legacy; }
bool legacy_build() { return g_legacy; }

// Accepts a bare variant name or an object with exactly one member, whose key is the variant. Each
// failure returns at once with the reader's message and position, so the first problem found is
// the one reported.
std::expected<ProxySetting, std::string> parse_proxy_setting(std::string_view text) {
  using json::Value;
  using Type = Value::Type;
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  // The order is part of the logic: the code below compares the index, with 0 for None, 1 for
  // System and 2 for Fixed.
  const std::vector<std::string_view> names = {"None", "System", "Fixed"};
  auto variant = [&](const Value& name) -> std::expected<std::size_t, json::Fault> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (name.text == names[i]) return i;
    return std::unexpected(json::Fault{
        "unknown variant `" + name.text + "`, expected one of `None`, `System`, `Fixed`", name.end});
  };
  ProxySetting out;
  if (doc->type == Type::kString) {
    auto i = variant(*doc);
    if (!i) return std::unexpected(i.error().text());
    // "Fixed" needs a host and port, so the name alone is refused.
    if (*i == 2) return std::unexpected(json::Fault{"invalid type: unit variant, expected newtype variant", doc->end}.text());
    out.kind = *i == 0 ? ProxySetting::Kind::kNone : ProxySetting::Kind::kSystem;
    return out;
  }
  if (doc->type != Type::kObject) return std::unexpected(json::invalid_type(*doc, "enum ProxySetting").text());
  if (doc->members.empty()) return std::unexpected(json::Fault{"expected value", doc->end}.text());
  // Reports at the end of the second key, the first place where the object should have been
  // closed.
  if (doc->members.size() > 1) return std::unexpected(json::Fault{"expected `}`", doc->members[1].key_end}.text());
  auto& m = doc->members[0];
  // Wraps the key as a string value so that the lookup used for the bare form also serves here and
  // reports at the key's end.
  Value key;
  key.type = Type::kString;
  key.text = m.key;
  key.end = m.key_end;
  auto i = variant(key);
  if (!i) return std::unexpected(i.error().text());
  if (*i != 2) {
    if (m.value.type != Type::kNull) return std::unexpected(json::invalid_type(m.value, "unit").text());
    out.kind = *i == 0 ? ProxySetting::Kind::kNone : ProxySetting::Kind::kSystem;
    return out;
  }
  const Value& v = m.value;
  const Value *host, *port, *user, *pass;
  if (v.type == Type::kArray) {
    // The array form needs exactly four elements; too few is reported on the array, too many on
    // the fifth element.
    if (v.items.size() < 4)
      return std::unexpected(json::invalid_length(v, v.items.size(), "struct ProxyScheme with 4 elements").text());
    if (v.items.size() > 4) return std::unexpected(json::trailing(v.items[4]).text());
    host = &v.items[0];
    port = &v.items[1];
    user = &v.items[2];
    pass = &v.items[3];
  } else if (v.type == Type::kObject) {
    auto mm = json::Members::of(v, {"host", "port", "username", "password"});
    if (!mm) return std::unexpected(mm.error().text());
    host = mm->get("host");
    port = mm->get("port");
    user = mm->get("username");
    pass = mm->get("password");
    // Checked in this fixed order, so an object without members is reported as missing `host`.
    for (auto [p, n] : {std::pair{host, "host"}, {port, "port"}, {user, "username"}, {pass, "password"}})
      if (!p) return std::unexpected(mm->missing(n).text());
  } else {
    return std::unexpected(json::invalid_type(v, "struct ProxyScheme").text());
  }
  auto h = json::as_string(*host);
  if (!h) return std::unexpected(h.error().text());
  // The bound of 65535 is what makes the narrowing cast to 16 bits below lossless.
  auto p = json::as_unsigned(*port, 65535, "u16");
  if (!p) return std::unexpected(p.error().text());
  auto u = json::as_string(*user);
  if (!u) return std::unexpected(u.error().text());
  auto w = json::as_string(*pass);
  if (!w) return std::unexpected(w.error().text());
  out.kind = ProxySetting::Kind::kFixed;
  out.scheme = ProxyScheme{*h, static_cast<std::uint16_t>(*p), *u, *w};
  return out;
}

std::string default_domain_json() {
  return "{\n"
         "    \"data\": {\n"
         "        \"pmx_update_interval\": 3600,\n"
         "        \"chromium_open\": 1,\n"
         "        \"http_dns_enabled\": 1,\n"
         "        \"rivlet_http_dns_enabled\": 1,\n"
         "        \"rivlet_qv_http_dns\": 1,\n"
         "        \"rivlet_http_dns_timeout\": 5,\n"
         "        \"opaque_data_enabled\": 1,\n"
         "        \"wpad_enabled\": 0,\n"
         "        \"pac_enabled\": 1,\n"
         "        \"clear_pool_enabled\": 1,\n"
         "        \"md5_check\": 0\n"
         "    },\n"
         "    \"message\": \"success\"\n"
         "}";
}

// Optional fields are passed on only when present; otherwise the setter is not called and the
// library keeps what it had.
rivlet::RivletParams build_rivlet_params(const PreparedRivletParams& p) {
  namespace sys = rivlet::sys;
  rivlet::RivletParams params;  // destroyed if a step below unwinds
  auto h = params.get();
  std::string json = default_domain_json();
  sys::Cronet_RivletParams_get_domain_default_json_set(h, json.c_str());
  if (p.app_id) sys::Cronet_RivletParams_app_id_set(h, p.app_id->c_str());
  if (p.app_name) sys::Cronet_RivletParams_app_name_set(h, p.app_name->c_str());
  if (p.device_id) sys::Cronet_RivletParams_device_id_set(h, p.device_id->c_str());
  sys::Cronet_RivletParams_device_platform_set(h, "win");
  sys::Cronet_RivletParams_is_main_process_set(h, p.is_main_process ? "1" : "0");
  if (p.pmx_host_first) sys::Cronet_RivletParams_pmx_host_first_set(h, p.pmx_host_first->c_str());
  if (p.pmx_host_second) sys::Cronet_RivletParams_pmx_host_second_set(h, p.pmx_host_second->c_str());
  if (p.pmx_host_third) sys::Cronet_RivletParams_pmx_host_third_set(h, p.pmx_host_third->c_str());
  // An empty domain is a caller's error and unwinds from here; the parameters built so far are
  // destroyed on the way out.
  if (p.domain_httpdns.empty()) zc::async::panic("domain_httpdns must not be empty");
  sys::Cronet_RivletParams_domain_httpdns_set(h, p.domain_httpdns.c_str());
  if (p.domain_netlog.empty()) zc::async::panic("domain_netlog must not be empty");
  sys::Cronet_RivletParams_domain_netlog_set(h, p.domain_netlog.c_str());
  // Either the explicit switch or a proxy kind of None turns the bypass on, and both load flags
  // are set together. With System or Fixed and no switch, neither flag is touched.
  if (p.bypass_proxy || p.proxy.kind == ProxySetting::Kind::kNone) {
    sys::Cronet_RivletParams_pmx_load_flags_set(h, RIVLET_LOAD_BYPASS_PROXY);
    sys::Cronet_RivletParams_httpdns_load_flags_set(h, RIVLET_LOAD_BYPASS_PROXY);
  }
  sys::Cronet_RivletParams_domain_kep_set(h, p.domain_kep.c_str());
  if (p.update_version_code) sys::Cronet_RivletParams_update_version_code_set(h, p.update_version_code->c_str());
  if (p.version_code) sys::Cronet_RivletParams_version_code_set(h, p.version_code->c_str());
  // Written only when true; false leaves the field unset, unlike the main-process flag above,
  // which is written as "0".
  if (p.is_drop_first_pmx) sys::Cronet_RivletParams_is_drop_first_pmx_set(h, "1");
  return params;
}

// The Rivlet parameters must be built first: the pointer to them is null by default and is
// dereferenced here.
rivlet::EngineParams build_engine_params(const PreparedEngineParams& p) {
  namespace sys = rivlet::sys;
  rivlet::EngineParams params;
  auto h = params.get();
  sys::Cronet_EngineParams_enable_http2_set(h, p.enable_http2);
  sys::Cronet_EngineParams_enable_brotli_set(h, p.enable_brotli);
  sys::Cronet_EngineParams_enable_quic_set(h, p.enable_quic);
  sys::Cronet_EngineParams_storage_path_set(h, p.storage_path.c_str());
  if (p.user_agent) sys::Cronet_EngineParams_user_agent_set(h, p.user_agent->c_str());
  sys::Cronet_EngineParams_enable_network_quality_estimator_set(h, p.enable_network_quality_estimator);
  params.set_rivlet_params(*p.rivlet_params);
  sys::Cronet_EngineParams_enable_verbose_log_set(h, p.enable_verbose_log);
  if (p.enable_ca_store) {
    for (std::size_t i = 0; i < kEmbeddedRootCertificateCount; ++i) {
      auto& blob = kEmbeddedRootCertificates[i];
      // Every certificate gets its own data object, which is filled byte by byte, added to the
      // store and destroyed before the next one is made.
      Cronet_OpaqueDataPtr od = sys::Cronet_OpaqueData_Create();
      for (std::size_t k = 0; k < blob.size; ++k) sys::Cronet_OpaqueData_data_add(od, blob.data[k]);
      sys::Cronet_EngineParams_opaque_data_store_add(h, od);
      sys::Cronet_OpaqueData_Destroy(od);
    }
    // Switched on only after the whole table has been added.
    sys::Cronet_EngineParams_enable_opaque_data_store_set(h, true);
  }
  if (p.experimental_options) sys::Cronet_EngineParams_experimental_options_set(h, p.experimental_options->c_str());
  return params;
}

}  // namespace zel_net
