// Module registration: functions and classes on the exports object.
#include <atomic>

#include "zel_net/src/fetch/layer/cloud_config/rules.h"
#include "zel_net/src/ffi/nodejs/natives.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net::ffi {

namespace {
// Number of environments in this process that have registered the module, such as the main thread
// and its workers. It is atomic because they register and end on different threads.
std::atomic<int> g_environments{0};
}

// Guarantees that args[0] to args[n-1] are usable whatever the script passed. With n = 2 and one
// argument, argc comes back as 1 and args[1] is set to undefined; with three arguments the third
// is ignored. The value n must not exceed the size of CallInfo's array.
Result<CallInfo> call_info(napi_env env, napi_callback_info info, size_t n) {
  CallInfo ci;
  size_t argc = n;
  napi_status s = napi_get_cb_info(env, info, &argc, n ? ci.args : nullptr, &ci.self, nullptr);
  if (s != napi_ok) return std::unexpected(CallError{s, "Failed to initialize napi function call.", nullptr});
  napi_value undef;
  napi_get_undefined(env, &undef);
  for (size_t i = argc; i < n; ++i) ci.args[i] = undef;
  return ci;
}

// The text must be a script string, since to_string does not coerce. A refusal by set_cloud_config
// is thrown with its reason as the message.
napi_value js_set_cloud_config(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Result<napi_value> {
    auto ci = call_info(env, info, 1);
    if (!ci) return std::unexpected(std::move(ci.error()));
    auto text = to_string(env, ci->args[0]);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto r = set_cloud_config(*text); !r) return std::unexpected(CallError::generic(r.error()));
    return undefined(env);
  });
}

// Constructor for classes that only native code may instantiate. create_class_instance raises the
// flag around its call, gets the bare object back and attaches the native part itself. A plain new
// from a script finds the flag down and throws.
napi_value js_no_constructor(napi_env env, napi_callback_info info) {
  if (constructing_from_native()) {
    napi_value self;
    size_t argc = 0;
    napi_get_cb_info(env, info, &argc, nullptr, &self, nullptr);
    return self;
  }
  napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  return nullptr;
}

napi_value js_abort_signal_ctor(napi_env env, napi_callback_info info) {
  napi_value self;
  size_t argc = 0;
  napi_get_cb_info(env, info, &argc, nullptr, &self, nullptr);
  // create_class_instance wraps the object with its own native part, and an object can be wrapped
  // only once, so nothing is attached on this path.
  if (constructing_from_native()) return self;
  auto* native = new AbortSignalNative();
  napi_status s = napi_wrap(
      env, self, native, [](napi_env, void* d, void*) { delete static_cast<Native*>(d); }, nullptr, nullptr);
  // A failed wrap registers no finalizer, so the native object has to be deleted here. After a
  // successful wrap the finalizer owns it.
  if (s != napi_ok) {
    delete native;
    throw_call_error(env, CallError{s, "Failed to initialize class `constructor`", nullptr});
    return nullptr;
  }
  return self;
}

// unwrap_receiver yields an error when it cannot get an AbortSignalNative from this, and the
// notifier is not touched then.
napi_value js_abort(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Result<napi_value> {
    auto ci = call_info(env, info, 0);
    if (!ci) return std::unexpected(std::move(ci.error()));
    auto sig = unwrap_receiver<AbortSignalNative>(env, ci->self);
    if (!sig) return std::unexpected(std::move(sig.error()));
    (*sig)->notifier->abort();
    return undefined(env);
  });
}

namespace {

// script_name is the property the script sees; internal_name appears only in the message for a
// failed function creation.
struct Function {
  const char* script_name;
  const char* internal_name;
  napi_callback cb;
};

struct Method {
  const char* name;
  napi_callback cb;
};

void define_class(napi_env env, napi_value exports, const char* name, napi_callback ctor,
                  std::vector<Method> methods) {
  std::vector<napi_property_descriptor> props;
  for (auto& m : methods)
    props.push_back({m.name, nullptr, m.cb, nullptr, nullptr, nullptr,
                     static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
                     nullptr});
  napi_value cls, proto;
  std::string msg = std::string("Failed to register class `") + name + "`";
  // Methods go on the prototype as plain functions: the method itself
  // checks its receiver and reports a foreign one with its own message.
  napi_status s = napi_define_class(env, name, NAPI_AUTO_LENGTH, ctor, nullptr, 0, nullptr, &cls);
  // Each step runs only if the one before succeeded, so s keeps the first failure. A class without
  // methods, such as BodyReceiver, skips the definition step.
  if (s == napi_ok) s = napi_get_named_property(env, cls, "prototype", &proto);
  if (s == napi_ok && !props.empty()) s = napi_define_properties(env, proto, props.size(), props.data());
  if (s != napi_ok) {
    throw_call_error(env, CallError{s, msg, nullptr});
    return;
  }
  // Keeps the constructor under its name so that create_class_instance can find it later,
  // independently of the exports object.
  register_class(env, name, cls);
  s = napi_set_named_property(env, exports, name, cls);
  if (s != napi_ok) throw_call_error(env, CallError{s, msg, nullptr});
}

// Empty payload that gives napi_wrap something to attach to the exports object; its finalizer
// carries the teardown.
struct ExportsMarker {};

}  // namespace

// A failed registration throws but does not stop the rest. throw_call_error keeps an exception
// that is already pending, so the script sees the first failure and not the last.
napi_value register_module(napi_env env, napi_value exports) {
  set_legacy_build(ZEL_NET_LEGACY != 0);
  std::vector<Function> functions = {
      {"init", "init", js_init},
      {"rawFetch", "raw_fetch", js_raw_fetch},
      {"bodyProviderPair", "body_provider_pair", js_body_provider_pair},
  };
  if (!ZEL_NET_LEGACY) functions.push_back({"setCloudConfig", "set_cloud_config", js_set_cloud_config});
  for (auto& f : functions) {
    napi_value fn;
    napi_status s = napi_create_function(env, f.script_name, NAPI_AUTO_LENGTH, f.cb, nullptr, &fn);
    if (s != napi_ok) {
      throw_call_error(env, CallError{s, std::string("Failed to register function `") + f.internal_name + "`", nullptr});
      continue;
    }
    s = napi_set_named_property(env, exports, f.script_name, fn);
    if (s != napi_ok)
      throw_call_error(env, CallError{s, std::string("Failed to register export `") + f.script_name + "`", nullptr});
  }
  define_class(env, exports, "ResponseBody", js_no_constructor, {{"toReadableStream", js_to_readable_stream}});
  define_class(env, exports, "BodySender", js_no_constructor,
               {{"complete", js_complete}, {"sendData", js_send_data}, {"sendError", js_send_error}});
  define_class(env, exports, "BodyReceiver", js_no_constructor, {});
  define_class(env, exports, "AbortSignal", js_abort_signal_ctor, {{"abort", js_abort}});

  // Needed once for each environment, because the settling function is thread-local and
  // run_async_call refuses to work without it.
  if (napi_status st = init_settler(env); st != napi_ok)
    throw_call_error(env, CallError{st, "Failed to create threadsafe function of the promise", nullptr});
  // Counted before the wrap, whose finalizer takes the count down again. With a main thread and
  // one worker it is 2; the first teardown leaves 1 and the runtime running, the second reaches 0
  // and shuts it down.
  ++g_environments;
  napi_status s = napi_wrap(
      env, exports, new ExportsMarker(),
      [](napi_env env, void* data, void*) {
        delete static_cast<ExportsMarker*>(data);
        clear_class_registry(env);
        // The last environment shuts the runtime down, cancelling its work.
        if (--g_environments == 0) shutdown_runtime();
      },
      nullptr, nullptr);
  if (s != napi_ok) throw_call_error(env, CallError{s, "Failed to add remove thread id cleanup hook", nullptr});
  return exports;
}

}  // namespace zel_net::ffi

// Node looks this symbol up by name when it loads the addon, so it needs C linkage and default
// visibility.
extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return zel_net::ffi::register_module(env, exports);
}
