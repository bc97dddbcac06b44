// init: reads the configuration, loads Rivlet, builds its parameters,
// stores the process-wide settings and starts the client.
#include "async/panic.h"
#include "zel_net/src/ffi/nodejs/natives.h"
#include "lib-rivlet/rivlet-sys/src/lib.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net::ffi {

namespace {

// Fixed text that run_init's catch reports in place of whatever was thrown, giving "Panic during
// init: internal fault".
constexpr const char* kFaultMarker = "internal fault";

// The plain strings must be given by the script, while an unset optional means the property was
// undefined. Defaults are filled in by run_init, not here, so an omitted flag and an explicit
// false stay distinct until then.
struct RivletParamsConfig {
  std::string domain_httpdns, domain_netlog, app_id, device_id, pmx_host_first;
  std::optional<std::string> app_name, pmx_host_second, pmx_host_third, domain_kep, update_version_code, version_code;
  std::optional<bool> bypass_proxy, is_main_process, is_drop_first_pmx;
};
struct ParamsConfig {
  std::string storage_path;
  std::optional<std::string> user_agent, experimental_options;
  std::optional<bool> enable_http2, enable_brotli, enable_quic, enable_network_quality_estimator,
      enable_verbose_log, enable_ca_store;
};
struct InitConfig {
  std::string rivlet_lib_path;
  std::optional<std::string> proxy;
  RivletParamsConfig rivlet_params;
  ParamsConfig params;
};

// Copies properties of one script object into C++ values. It keeps a raw napi_value, which is
// valid only during the current native call, so a Reader must not be stored.
class Reader {
 public:
  Reader(napi_env env, napi_value obj, const char* record) : env_(env), obj_(obj), record_(record) {}

  // Has three results: an error, an empty optional when the property is undefined, or the value. A
  // null counts as a value, so the conversion that follows rejects it instead of treating the
  // field as omitted.
  Result<std::optional<napi_value>> lookup(const char* key) {
    napi_value v;
    napi_status s = napi_get_named_property(env_, obj_, key, &v);
    // Turns the status of a throwing getter into napi_pending_exception, which makes
    // throw_call_error leave the script's own exception in place.
    s = settle_lookup_status(env_, s);
    if (s != napi_ok)
      return std::unexpected(CallError{s, std::string("Failed to get property `") + key + "`" + suffix(key), nullptr});
    napi_valuetype t;
    if (napi_typeof(env_, v, &t) == napi_ok && t == napi_undefined) return std::optional<napi_value>();
    return std::optional<napi_value>(v);
  }
  std::string suffix(const char* key) const { return std::string(" on ") + record_ + "." + key; }

  // The return value is the error, so nullopt means success. An undefined property is also a
  // success and leaves out untouched.
  std::optional<CallError> str(const char* key, std::optional<std::string>& out) {
    auto v = lookup(key);
    if (!v) return std::move(v.error());
    if (!*v) return std::nullopt;
    auto s = to_string(env_, **v);
    // For appId in RivletParamsConfig the suffix is " on RivletParamsConfig.appId", which tells
    // the script which field had the wrong type.
    if (!s) return std::move(s.error()).with_suffix(suffix(key));
    out = std::move(*s);
    return std::nullopt;
  }
  // Only an undefined property is missing; an empty string is accepted. The local optional is what
  // keeps the two apart.
  std::optional<CallError> req_str(const char* key, std::string& out) {
    std::optional<std::string> o;
    if (auto e = str(key, o)) return e;
    if (!o) return CallError{napi_invalid_arg, std::string("Missing field `") + key + "`", nullptr};
    out = std::move(*o);
    return std::nullopt;
  }
  std::optional<CallError> boolean(const char* key, std::optional<bool>& out) {
    auto v = lookup(key);
    if (!v) return std::move(v.error());
    if (!*v) return std::nullopt;
    auto b = to_bool(env_, **v);
    if (!b) return std::move(b.error()).with_suffix(suffix(key));
    out = *b;
    return std::nullopt;
  }

 private:
  napi_env env_;
  napi_value obj_;
  // Not copied, so the text must outlive the Reader; the callers pass string literals.
  const char* record_;
};

// Returns from the enclosing function on the first error, so it fits only functions that return a
// Result carrying a CallError. Fields after the failing one are not read.
#define READ(expr) \
  if (auto e = (expr)) return std::unexpected(std::move(*e))

// The order of the reads decides which error is reported: with both appId and deviceId missing,
// the script hears about appId only.
Result<RivletParamsConfig> read_rivlet_params(napi_env env, napi_value obj) {
  Reader r(env, obj, "RivletParamsConfig");
  RivletParamsConfig c;
  READ(r.req_str("domainHttpdns", c.domain_httpdns));
  READ(r.req_str("domainNetlog", c.domain_netlog));
  READ(r.req_str("appId", c.app_id));
  READ(r.req_str("deviceId", c.device_id));
  READ(r.req_str("pmxHostFirst", c.pmx_host_first));
  READ(r.str("appName", c.app_name));
  READ(r.str("pmxHostSecond", c.pmx_host_second));
  READ(r.str("pmxHostThird", c.pmx_host_third));
  READ(r.str("domainKep", c.domain_kep));
  READ(r.str("updateVersionCode", c.update_version_code));
  READ(r.str("versionCode", c.version_code));
  READ(r.boolean("bypassProxy", c.bypass_proxy));
  READ(r.boolean("isMainProcess", c.is_main_process));
  READ(r.boolean("isDropFirstPmx", c.is_drop_first_pmx));
  return c;
}

Result<ParamsConfig> read_params(napi_env env, napi_value obj) {
  Reader r(env, obj, "ParamsConfig");
  ParamsConfig c;
  READ(r.req_str("storagePath", c.storage_path));
  READ(r.str("userAgent", c.user_agent));
  READ(r.str("experimentalOptions", c.experimental_options));
  READ(r.boolean("enableHttp2", c.enable_http2));
  READ(r.boolean("enableBrotli", c.enable_brotli));
  READ(r.boolean("enableQuic", c.enable_quic));
  READ(r.boolean("enableNetworkQualityEstimator", c.enable_network_quality_estimator));
  READ(r.boolean("enableVerboseLog", c.enable_verbose_log));
  READ(r.boolean("enableCaStore", c.enable_ca_store));
  return c;
}

// rivletParams is read completely before params is looked up, so a bad field in the first hides
// errors in the second.
Result<InitConfig> read_init_config(napi_env env, napi_value obj) {
  Reader r(env, obj, "InitConfig");
  InitConfig c;
  READ(r.req_str("rivletLibPath", c.rivlet_lib_path));
  READ(r.str("proxy", c.proxy));
  auto rp = r.lookup("rivletParams");
  if (!rp) return std::unexpected(std::move(rp.error()));
  // Only undefined counts as missing here; a null goes on and is refused by the first property
  // lookup inside read_rivlet_params.
  if (!*rp) return std::unexpected(CallError{napi_invalid_arg, "Missing field `rivletParams`", nullptr});
  auto rpc = read_rivlet_params(env, **rp);
  // The inner error names only its own record, so the path from the outer object is added here. An
  // appId of the wrong type thus gets two suffixes, first its own and then this one.
  if (!rpc) return std::unexpected(std::move(rpc.error()).with_suffix(" on InitConfig.rivletParams"));
  c.rivlet_params = std::move(*rpc);
  auto p = r.lookup("params");
  if (!p) return std::unexpected(std::move(p.error()));
  if (!*p) return std::unexpected(CallError{napi_invalid_arg, "Missing field `params`", nullptr});
  auto pc = read_params(env, **p);
  if (!pc) return std::unexpected(std::move(pc.error()).with_suffix(" on InitConfig.params"));
  c.params = std::move(*pc);
  return c;
}

// NUL check of one string, with the value in the message or without.
std::optional<CallError> prepare(const std::string& v, const char* name, bool show_value) {
  auto err = nul_error(v);
  if (!err) return std::nullopt;
  std::string msg = std::string("Invalid ") + name + " value";
  // A shown value makes the message start like "Invalid app_id value '...': ", a hidden one like
  // "Invalid app_name value: ", and the reason follows.
  msg += show_value ? " '" + v + "': " : ": ";
  return CallError::generic(msg + *err);
}
// An absent optional passes the check. A bad one is reported by name only, without its value.
std::optional<CallError> prepare(const std::optional<std::string>& v, const char* name) {
  return v ? prepare(*v, name, false) : std::nullopt;
}

// A record without a request log sends nothing. Otherwise the script callback gets three strings
// in one array, the first of them empty. The call is nonblocking and its status is dropped, so a
// log that cannot be queued is lost without holding up the caller.
void forward_request_log(const std::shared_ptr<ScriptCallback>& cb, const rivlet::CompletionRecord& record) {
  auto log = record.request.request_log();
  if (!log) return;
  std::string text = rivlet::lossy_utf8(log->view());
  // An outcome holding the integer 3 is sent as "Ok(3)", and a failed one as its debug text inside
  // "Err(...)".
  std::string outcome = record.outcome ? "Ok(" + std::to_string(*record.outcome) + ")"
                                       : "Err(" + record.outcome.error().debug() + ")";
  (void)cb->call({"", std::move(outcome), std::move(text)}, napi_tsfn_nonblocking);
}

// The order is load, check, build, store, start. Nothing is stored until both parameter sets are
// built, so an earlier return leaves the process-wide settings as they were.
Result<napi_value> run_init(napi_env env, const InitConfig& c, std::shared_ptr<ScriptCallback> log_fn) {
  // Sits outside the try block, so an exception thrown here is reported by guarded in js_init and
  // not by the catch below.
  auto lib = rivlet::init_rivlet_library(c.rivlet_lib_path);
  if (!lib)
    return std::unexpected(CallError::generic("Failed to load rivlet library from '" + c.rivlet_lib_path +
                                              "': " + lib.error().to_string()));
  try {
    auto record = std::make_unique<InitSettings>();
    record->spawn = runtime();
    // Holds a default until the engine parameters built further down replace it.
    record->engine_params.emplace();
    record->network_limit_check = [] { return std::optional<std::string>(); };
    // The lambda keeps its own shared_ptr, so the thread-safe function behind the callback lives
    // at least as long as the hook.
    if (log_fn)
      record->request_log = std::make_shared<RequestLogHook>(
          [log_fn](const rivlet::CompletionRecord& r) { forward_request_log(log_fn, r); });
    // Must be parsed before prp is filled, because the setting is copied from the record into
    // prp.proxy as well.
    if (c.proxy) {
      auto p = parse_proxy_setting(*c.proxy);
      if (!p) return std::unexpected(CallError::generic("Invalid proxy configuration JSON: " + p.error()));
      record->proxy = *p;
    }
    const auto& rp = c.rivlet_params;
    // The strings of rivletParams are checked for NUL before any of them is copied into prp, and
    // the first bad one ends init. Required values are echoed in the message, optional ones are
    // not.
    if (auto e = prepare(rp.domain_httpdns, "domain_httpdns", true)) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.domain_netlog, "domain_netlog", true)) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.app_id, "app_id", true)) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.device_id, "device_id", true)) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.pmx_host_first, "pmx_host_first", true)) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.app_name, "app_name")) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.pmx_host_second, "pmx_host_second")) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.pmx_host_third, "pmx_host_third")) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.domain_kep, "domain_kep")) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.update_version_code, "update_version_code")) return std::unexpected(std::move(*e));
    if (auto e = prepare(rp.version_code, "version_code")) return std::unexpected(std::move(*e));
    PreparedRivletParams prp;
    prp.app_id = rp.app_id;
    prp.app_name = rp.app_name;
    prp.device_id = rp.device_id;
    // For the pmx hosts an empty string means the same as an omitted one, and the field keeps its
    // default. An empty app_name, by contrast, is passed on as given.
    if (!rp.pmx_host_first.empty()) prp.pmx_host_first = rp.pmx_host_first;
    if (rp.pmx_host_second && !rp.pmx_host_second->empty()) prp.pmx_host_second = rp.pmx_host_second;
    if (rp.pmx_host_third && !rp.pmx_host_third->empty()) prp.pmx_host_third = rp.pmx_host_third;
    prp.update_version_code = rp.update_version_code;
    prp.version_code = rp.version_code;
    prp.domain_httpdns = rp.domain_httpdns;
    prp.domain_netlog = rp.domain_netlog;
    // The default applies only when domainKep was omitted; an empty string is kept.
    prp.domain_kep = rp.domain_kep.value_or(kDefaultDomainKep);
    prp.is_main_process = rp.is_main_process.value_or(true);
    prp.bypass_proxy = rp.bypass_proxy.value_or(false);
    prp.is_drop_first_pmx = rp.is_drop_first_pmx.value_or(true);
    prp.proxy = record->proxy;
    rivlet::RivletParams rivlet_params = build_rivlet_params(prp);

    const auto& pc = c.params;
    if (auto e = prepare(pc.storage_path, "storage_path", true)) return std::unexpected(std::move(*e));
    if (auto e = prepare(pc.user_agent, "user_agent")) return std::unexpected(std::move(*e));
    if (auto e = prepare(pc.experimental_options, "experimental_options")) return std::unexpected(std::move(*e));
    PreparedEngineParams pep;
    pep.user_agent = pc.user_agent;
    pep.experimental_options = pc.experimental_options;
    pep.storage_path = pc.storage_path;
    // Points at the local above, so rivlet_params must still exist when build_engine_params runs.
    pep.rivlet_params = &rivlet_params;
    // When omitted, HTTP/2, Brotli and QUIC are on, while the quality estimator, the verbose log
    // and the CA store are off.
    pep.enable_http2 = pc.enable_http2.value_or(true);
    pep.enable_brotli = pc.enable_brotli.value_or(true);
    pep.enable_quic = pc.enable_quic.value_or(true);
    pep.enable_network_quality_estimator = pc.enable_network_quality_estimator.value_or(false);
    pep.enable_verbose_log = pc.enable_verbose_log.value_or(false);
    pep.enable_ca_store = pc.enable_ca_store.value_or(false);
    auto engine = build_engine_params(pep);
    record->engine_params.reset();
    record->engine_params.emplace(std::move(engine));

    // A repeated init still has its whole configuration checked, but when the store is refused it
    // returns undefined without starting the client here.
    if (!store_init_settings(record)) return undefined(env);  // the first init's settings stay
    // This call is given no settings, so they have to be stored first.
    if (auto ready = ensure_client_ready(); !ready)
      return std::unexpected(CallError::generic("Failed to initialize rivlet client: " + ready.error().text()));
    return undefined(env);
  } catch (...) {
    return std::unexpected(CallError::generic(std::string("Panic during init: ") + kFaultMarker));
  }
}

}  // namespace

// Runs synchronously, so a failure is thrown to the script and not delivered through a promise.
// The configuration is read before the callback is looked at, so a bad field is reported ahead of
// a bad callback.
napi_value js_init(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Result<napi_value> {
    auto ci = call_info(env, info, 2);
    if (!ci) return std::unexpected(std::move(ci.error()));
    auto config = read_init_config(env, ci->args[0]);
    if (!config) return std::unexpected(std::move(config.error()));
    std::shared_ptr<ScriptCallback> log_fn;
    // A null means no callback just as undefined does, unlike in the configuration fields, where
    // null is an error.
    if (!is_nullish(env, ci->args[1])) {
      auto cb = ScriptCallback::create(env, ci->args[1]);
      if (!cb) return std::unexpected(std::move(cb.error()));
      log_fn = std::move(*cb);
    }
    return run_init(env, *config, std::move(log_fn));
  });
}

}  // namespace zel_net::ffi
