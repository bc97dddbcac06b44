// The seam between node and the addon: errors towards scripts, argument
// conversions, class instances made from native objects, asynchronous calls
// settled through thread-safe functions, and script callbacks.
#pragma once

#include <node_api.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.h"

namespace zel_net::ffi {

const char* status_code_text(int status);

struct CallError {
  napi_status status = napi_generic_failure;
  std::string reason;
  napi_ref held = nullptr;  // a script value to hand on (only on the JS thread)

  static CallError generic(std::string reason) { return CallError{napi_generic_failure, std::move(reason), nullptr}; }
  CallError with_suffix(const std::string& s) && {
    reason += s;
    return std::move(*this);
  }
};

template <class T>
using Result = std::expected<T, CallError>;

// Steps of throwing: a pending exception wins, then a held Error, then a new one.
void throw_call_error(napi_env env, CallError e);
// The rejection value of a failure (held Error, or a new Error with a code).
napi_value error_value(napi_env env, CallError& e);

// Native objects behind class instances carry their class name.
struct Native {
  explicit Native(const char* cls) : class_name(cls) {}
  virtual ~Native() = default;
  const char* class_name;
};

template <class T>
Result<T*> unwrap_as(napi_env env, napi_value v, const std::string& message) {
  void* p = nullptr;
  napi_status s = napi_unwrap(env, v, &p);
  if (s != napi_ok) return std::unexpected(CallError{s, message, nullptr});
  auto* n = static_cast<Native*>(p);
  if (!n || std::string(n->class_name) != T::kClassName) return std::unexpected(CallError{napi_invalid_arg, message, nullptr});
  return static_cast<T*>(n);
}
template <class T>
Result<T*> unwrap_receiver(napi_env env, napi_value v) {
  return unwrap_as<T>(env, v, std::string("Failed to unwrap exclusive reference of `") + T::kClassName +
                                  "` type from napi value");
}

// Drops an exception the host raised for a failed call that the addon
// reports with its own message.
void clear_pending(napi_env env);
// A property lookup's status: a refused object drops the host's exception
// (the addon reports it), a throwing getter becomes a pending exception
// that reaches the script unchanged.
napi_status settle_lookup_status(napi_env env, napi_status s);

// Conversions.
std::string render_value(napi_env env, napi_value v);
Result<std::string> to_string(napi_env env, napi_value v);
Result<bool> to_bool(napi_env env, napi_value v);
bool is_nullish(napi_env env, napi_value v);
Result<napi_value> undefined(napi_env env);

// Class registry of this JavaScript thread.
void register_class(napi_env env, const std::string& name, napi_value ctor);
void clear_class_registry(napi_env env);
bool constructing_from_native();
Result<napi_value> create_class_instance(napi_env env, const char* name, Native* native);

// An asynchronous call: work runs on the runtime; its value is converted
// to script values on the JavaScript thread.
using Settle = std::function<Result<napi_value>(napi_env)>;
using Outcome = Result<Settle>;
Result<napi_value> run_async_call(napi_env env, std::vector<napi_ref> refs, zc::async::Task<Outcome> work);

// The shared settling function of this JavaScript thread (made at load).
napi_status init_settler(napi_env env);
// A promise settled at once, on the JavaScript thread, with `outcome`.
Result<napi_value> settled_promise(napi_env env, Outcome outcome);

Result<napi_ref> make_ref(napi_env env, napi_value v);

// A script function callable from any thread.
class ScriptCallback {
 public:
  static Result<std::shared_ptr<ScriptCallback>> create(napi_env env, napi_value fn);
  ~ScriptCallback();
  // Queues three texts for the function.
  napi_status call(std::vector<std::string> texts, napi_threadsafe_function_call_mode mode);

 private:
  napi_threadsafe_function tsfn_ = nullptr;
};

// Runs a callback body, turning failures into thrown errors and faults
// into a generic error, so that nothing unwinds into node.
napi_value guarded(napi_env env, const std::function<Result<napi_value>()>& body);

}  // namespace zel_net::ffi
