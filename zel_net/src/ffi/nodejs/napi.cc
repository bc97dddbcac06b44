/*
 * Carries values, errors and asynchronous results between C++ and JavaScript. Conversions return a
 * Result whose CallError ends up as an exception through guarded or as a promise rejection through
 * settle_now. For asynchronous work, run_async_call spawns drive on the runtime, which stores the
 * outcome and queues it for settle on the JavaScript thread, where the promise is concluded. The
 * class registry, the settling function and its pending count are thread-local, so init_settler
 * and register_class must have run on a thread before run_async_call and create_class_instance can
 * succeed there.
 */
#include "zel_net/src/ffi/nodejs/napi.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "async/panic.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net::ffi {

// The table is indexed by the numeric napi_status, so its order must follow that enum: 2 gives
// "ObjectExpected" and 9 gives "GenericFailure". A new status needs both a new entry and a higher
// bound in the check below.
const char* status_code_text(int s) {
  static const char* const names[] = {"Ok",
                                      "InvalidArg",
                                      "ObjectExpected",
                                      "StringExpected",
                                      "NameExpected",
                                      "FunctionExpected",
                                      "NumberExpected",
                                      "BooleanExpected",
                                      "ArrayExpected",
                                      "GenericFailure",
                                      "PendingException",
                                      "Cancelled",
                                      "EscapeCalledTwice",
                                      "HandleScopeMismatch",
                                      "CallbackScopeMismatch",
                                      "QueueFull",
                                      "Closing",
                                      "BigintExpected",
                                      "DateExpected",
                                      "ArrayBufferExpected",
                                      "DetachableArraybufferExpected",
                                      "WouldDeadlock",
                                      "NoExternalBuffersAllowed"};
  if (s >= 0 && s <= 22) return names[s];
  return "Unknown";
}

// Consumes the reference in e.held and clears it, so a second call on the same error builds a new
// Error object. Must run on the JavaScript thread of env.
napi_value error_value(napi_env env, CallError& e) {
  if (e.held) {
    napi_value v = nullptr;
    // The value is fetched before the reference is given up, because the handle is then what keeps
    // it alive.
    napi_get_reference_value(env, e.held, &v);
    uint32_t left = 0;
    napi_reference_unref(env, e.held, &left);
    if (left == 0) napi_delete_reference(env, e.held);
    e.held = nullptr;
    bool is_error = false;
    // Only a real Error goes back unchanged. Any other held value is dropped, and a new Error is
    // built from the status and the reason.
    if (v && napi_is_error(env, v, &is_error) == napi_ok && is_error) return v;
  }
  napi_value code, msg, err;
  napi_create_string_utf8(env, status_code_text(e.status), NAPI_AUTO_LENGTH, &code);
  napi_create_string_utf8(env, e.reason.data(), e.reason.size(), &msg);
  napi_create_error(env, code, msg, &err);
  return err;
}

// Ensures that an exception already raised wins over e. The status napi_pending_exception says
// that the script's own exception is in place, so nothing is added.
void throw_call_error(napi_env env, CallError e) {
  if (e.status == napi_pending_exception) return;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) {
    napi_value exc;
    napi_get_and_clear_last_exception(env, &exc);
    napi_throw(env, exc);
    return;
  }
  napi_throw(env, error_value(env, e));
}

void clear_pending(napi_env env) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) {
    napi_value exc;
    napi_get_and_clear_last_exception(env, &exc);
  }
}

// Sorts out what a failed property lookup left behind. For a target that is no object, the pending
// exception is dropped so that the caller's message is thrown instead. For other failures a
// pending exception, such as one from a getter, takes precedence over the status.
napi_status settle_lookup_status(napi_env env, napi_status s) {
  if (s == napi_ok) return s;
  if (s == napi_object_expected) {
    clear_pending(env);
    return s;
  }
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  return pending ? napi_pending_exception : s;
}

// Short text for a value in error messages. Strings are quoted, so the string "5" and the number 5
// look different, and objects are named by kind without running script code.
std::string render_value(napi_env env, napi_value v) {
  napi_valuetype t;
  if (napi_typeof(env, v, &t) != napi_ok) return "?";
  switch (t) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: {
      bool b = false;
      napi_get_value_bool(env, v, &b);
      return b ? "true" : "false";
    }
    case napi_number: {
      double d = 0;
      napi_get_value_double(env, v, &d);
      char buf[64];
      // Whole numbers below 1e15 are printed in full: 1500000 gives "1500000", where %g would give
      // "1.5e+06". Fractions, larger numbers, infinities and NaN take the other branch.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", d);
      else
        std::snprintf(buf, sizeof buf, "%g", d);
      return buf;
    }
    case napi_string: {
      auto s = to_string(env, v);
      return s ? "\"" + *s + "\"" : "string";
    }
    case napi_symbol: return "symbol";
    case napi_function: return "function";
    case napi_bigint: return "bigint";
    default: {
      bool arr = false;
      napi_is_array(env, v, &arr);
      return arr ? "array" : "object";
    }
  }
}

// Does not coerce: a number is an error, not its digits. The first call only measures the UTF-8
// length without the terminator, the second copies.
Result<std::string> to_string(napi_env env, napi_value v) {
  size_t len = 0;
  napi_status s = napi_get_value_string_utf8(env, v, nullptr, 0, &len);
  if (s != napi_ok) return std::unexpected(CallError{s, "`" + render_value(env, v) + "` is not convertible to a string", nullptr});
  std::string out(len, '\0');
  // The size passed includes the terminating NUL. For "abc" len is 3 and 4 is passed, the last
  // byte landing on the terminator that std::string already keeps.
  napi_get_value_string_utf8(env, v, out.data(), len + 1, &len);
  out.resize(len);
  return out;
}

// Accepts only real booleans, so 1 or "true" is an error and not a true.
Result<bool> to_bool(napi_env env, napi_value v) {
  bool b = false;
  napi_status s = napi_get_value_bool(env, v, &b);
  if (s != napi_ok) return std::unexpected(CallError{s, "`" + render_value(env, v) + "` is not convertible to a boolean", nullptr});
  return b;
}

// A value whose type cannot be read counts as present, which leaves the error to the conversion
// that follows.
bool is_nullish(napi_env env, napi_value v) {
  napi_valuetype t;
  if (napi_typeof(env, v, &t) != napi_ok) return false;
  return t == napi_undefined || t == napi_null;
}

Result<napi_value> undefined(napi_env env) {
  napi_value u;
  napi_status s = napi_get_undefined(env, &u);
  if (s != napi_ok) return std::unexpected(CallError{s, "Failed to create napi undefined value", nullptr});
  return u;
}

namespace {
// Strong references, so the constructors stay alive until clear_class_registry. A reference
// belongs to one environment, hence one map for each thread.
thread_local std::map<std::string, napi_ref> t_classes;
// True only while create_class_instance runs a constructor. Being thread-local, it does not open
// the constructors of another thread.
thread_local bool t_constructing = false;
}  // namespace

void register_class(napi_env env, const std::string& name, napi_value ctor) {
  napi_ref ref;
  if (napi_create_reference(env, ctor, 1, &ref) == napi_ok) t_classes[name] = ref;
}

void clear_class_registry(napi_env env) {
  for (auto& [n, r] : t_classes) napi_delete_reference(env, r);
  t_classes.clear();
}

bool constructing_from_native() { return t_constructing; }

// Takes ownership of native on every path, so a caller must not delete it after an error. The
// object is constructed first and wrapped afterwards.
Result<napi_value> create_class_instance(napi_env env, const char* name, Native* native) {
  std::unique_ptr<Native> owned(native);
  std::string path = std::string("zel_net::ffi::nodejs::") + name;
  auto it = t_classes.find(name);
  if (it == t_classes.end())
    return std::unexpected(CallError{napi_invalid_arg, std::string("Constructor of class `") + name + "` not found", nullptr});
  napi_value ctor;
  napi_status s = napi_get_reference_value(env, it->second, &ctor);
  if (s != napi_ok || !ctor)
    return std::unexpected(CallError{s, "Failed to get constructor reference of class `" + path + "`", nullptr});
  napi_value obj;
  t_constructing = true;
  s = napi_new_instance(env, ctor, 0, nullptr, &obj);
  // Lowered before the status is looked at, so that a failed construction cannot leave the
  // constructors open to scripts.
  t_constructing = false;
  if (s != napi_ok) return std::unexpected(CallError{s, "Failed to construct class `" + path + "`", nullptr});
  s = napi_wrap(
      env, obj, owned.get(), [](napi_env, void* data, void*) { delete static_cast<Native*>(data); }, nullptr, nullptr);
  if (s != napi_ok) return std::unexpected(CallError{s, "Failed to wrap native object of class `" + path + "`", nullptr});
  // Only after a successful wrap does the finalizer own the native object; releasing it earlier
  // would leak it on the error returns above.
  owned.release();
  return obj;
}

// The count of 1 keeps v from being collected after the native call returns. The holder must
// delete the reference in the end, for example by handing it to run_async_call.
Result<napi_ref> make_ref(napi_env env, napi_value v) {
  if (!v) return std::unexpected(CallError{napi_invalid_arg, "referenced ptr is null", nullptr});
  napi_ref r;
  napi_status s = napi_create_reference(env, v, 1, &r);
  if (s != napi_ok) return std::unexpected(CallError{s, "failed to create napi ref", nullptr});
  return r;
}

namespace {

// State of one asynchronous call. It is created on the JavaScript thread, handed to drive, which
// writes the outcome, and handed back to settle, so it has one owner at a time and needs no lock.
struct PendingCall {
  napi_deferred deferred = nullptr;
  std::vector<napi_ref> refs;
  Outcome outcome = std::unexpected(CallError::generic(""));
};

// One settling thread-safe function per JavaScript thread, shared by every
// asynchronous call; it holds the event loop only while calls are pending.
thread_local napi_threadsafe_function t_settler = nullptr;
// Calls on this thread that are not settled yet. Only the JavaScript thread changes it, so it need
// not be atomic.
thread_local std::size_t t_pending = 0;

void release_refs(napi_env env, std::vector<napi_ref>& refs) {
  for (auto r : refs) napi_delete_reference(env, r);
  refs.clear();
}

// Concludes the promise with the stored outcome. A successful outcome is a function that is run
// here, because script values can be made only on the JavaScript thread, and it may still fail.
void settle_now(napi_env env, PendingCall* pc) {
  Result<napi_value> value = std::unexpected(CallError::generic(""));
  // Released before the outcome runs, so the outcome function must not rely on these references.
  release_refs(env, pc->refs);
  if (pc->outcome)
    value = (*pc->outcome)(env);
  else
    value = std::unexpected(std::move(pc->outcome.error()));
  if (value) {
    napi_status s = napi_resolve_deferred(env, pc->deferred, *value);
    if (s != napi_ok) {
      CallError e{s, "Resolve deferred value failed", nullptr};
      clear_pending(env);
      napi_reject_deferred(env, pc->deferred, error_value(env, e));
    }
  } else if (value.error().status == napi_pending_exception) {
    // The exception a script function raised is the rejection value.
    napi_value exc;
    napi_get_and_clear_last_exception(env, &exc);
    napi_reject_deferred(env, pc->deferred, exc);
  } else {
    // With an exception still pending, the rejection itself would be refused and the promise would
    // never settle.
    clear_pending(env);
    napi_reject_deferred(env, pc->deferred, error_value(env, value.error()));
  }
}

void settle(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<PendingCall> pc(static_cast<PendingCall*>(data));
  // Without an environment no napi call is possible, so only the C++ side of the call is freed.
  if (!env) return;  // the environment is going away
  settle_now(env, pc.get());
  // The last settled call lets go of the event loop, so an idle module does not keep the process
  // running.
  if (--t_pending == 0) napi_unref_threadsafe_function(env, t_settler);
}

// Owns pc until it is queued. The settling function comes in as a parameter because t_settler is
// thread-local and would not hold it on a runtime thread.
zc::async::Task<> drive(zc::async::Task<Outcome> work, PendingCall* pc, napi_threadsafe_function settler) {
  try {
    pc->outcome = co_await std::move(work);
  } catch (...) {
    std::string text;
    // An exception has to become an outcome, since otherwise nothing would be queued and the
    // promise would stay pending.
    zc::async::panic_text(std::current_exception(), &text);
    pc->outcome = std::unexpected(CallError::generic(text.empty() ? "Panic in async function" : text));
  }
  // Once queued, pc belongs to settle. If the function refuses it, for instance because it is
  // closing, nobody else will free it.
  if (napi_call_threadsafe_function(settler, pc, napi_tsfn_blocking) != napi_ok) delete pc;
}

}  // namespace

napi_status init_settler(napi_env env) {
  napi_value name;
  napi_status s = napi_create_string_utf8(env, "zel_net_async_call", NAPI_AUTO_LENGTH, &name);
  if (s != napi_ok) return s;
  // The queue bound 0 means no limit, and no script function is attached because settle does the
  // work itself.
  s = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, nullptr, settle,
                                      &t_settler);
  if (s != napi_ok) return s;
  return napi_unref_threadsafe_function(env, t_settler);
}

// Takes ownership of refs, also on failure, so the caller must not delete them afterwards. Must be
// called on the JavaScript thread.
Result<napi_value> run_async_call(napi_env env, std::vector<napi_ref> refs, zc::async::Task<Outcome> work) {
  auto pc = std::make_unique<PendingCall>();
  pc->refs = std::move(refs);
  napi_value promise;
  napi_status s = napi_create_promise(env, &pc->deferred, &promise);
  if (s != napi_ok) {
    release_refs(env, pc->refs);
    return std::unexpected(CallError{s, "Failed to create promise", nullptr});
  }
  if (!t_settler) {
    release_refs(env, pc->refs);
    return std::unexpected(CallError{napi_generic_failure, "Failed to create threadsafe function of the promise", nullptr});
  }
  // Only the step from 0 to 1 holds the event loop. Two overlapping calls count 1, 2, 1, 0 with
  // one ref at the start and one unref at the end.
  if (t_pending++ == 0) napi_ref_threadsafe_function(env, t_settler);
  (void)zel_net::runtime().spawn(drive(std::move(work), pc.release(), t_settler));
  return promise;
}

// For results known at once. The call lives on the stack and is settled before the return, so
// neither t_settler nor t_pending is involved.
Result<napi_value> settled_promise(napi_env env, Outcome outcome) {
  PendingCall pc;
  napi_value promise;
  napi_status s = napi_create_promise(env, &pc.deferred, &promise);
  if (s != napi_ok) return std::unexpected(CallError{s, "Failed to create promise", nullptr});
  pc.outcome = std::move(outcome);
  settle_now(env, &pc);
  return promise;
}

namespace {

struct CallbackPayload {
  std::vector<std::string> texts;
};

// Calls the script function as fn(null, [texts]), with null in the usual error position. The
// payload is freed even when the environment is already gone.
void call_script(napi_env env, napi_value fn, void*, void* data) {
  std::unique_ptr<CallbackPayload> p(static_cast<CallbackPayload*>(data));
  if (!env || !fn) return;
  napi_value undef, null, arr;
  napi_get_undefined(env, &undef);
  napi_get_null(env, &null);
  napi_create_array_with_length(env, p->texts.size(), &arr);
  for (uint32_t i = 0; i < p->texts.size(); ++i) {
    napi_value s;
    napi_create_string_utf8(env, p->texts[i].data(), p->texts[i].size(), &s);
    napi_set_element(env, arr, i, s);
  }
  napi_value args[2] = {null, arr};
  napi_value result;
  if (napi_call_function(env, undef, fn, 2, args, &result) == napi_pending_exception) {
    napi_value exc;
    napi_get_and_clear_last_exception(env, &exc);
    // No script frame is waiting for this call, so its exception is raised as an uncaught one
    // instead of being swallowed.
    napi_fatal_exception(env, exc);
  }
}

}  // namespace

// Must run on the JavaScript thread, while the resulting object can be called from other threads.
Result<std::shared_ptr<ScriptCallback>> ScriptCallback::create(napi_env env, napi_value fn) {
  napi_valuetype t;
  napi_typeof(env, fn, &t);
  if (t != napi_function)
    return std::unexpected(CallError{napi_function_expected, "`" + render_value(env, fn) + "` is not a function", nullptr});
  napi_value name;
  napi_status s = napi_create_string_utf8(env, "zel_net_request_log", NAPI_AUTO_LENGTH, &name);
  if (s != napi_ok) return std::unexpected(CallError{s, "Failed to create resource name of the callback", nullptr});
  auto cb = std::shared_ptr<ScriptCallback>(new ScriptCallback());
  // With no queue limit, a nonblocking call is not refused for a full queue.
  s = napi_create_threadsafe_function(env, fn, nullptr, name, 0, 1, nullptr, nullptr, nullptr, call_script, &cb->tsfn_);
  if (s != napi_ok) return std::unexpected(CallError{s, "Failed to create threadsafe function of the callback", nullptr});
  return cb;
}

// Gives back the single thread count taken at creation. After a failed creation there is nothing
// to release.
ScriptCallback::~ScriptCallback() {
  if (tsfn_) napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
}

napi_status ScriptCallback::call(std::vector<std::string> texts, napi_threadsafe_function_call_mode mode) {
  auto* p = new CallbackPayload{std::move(texts)};
  napi_status s = napi_call_threadsafe_function(tsfn_, p, mode);
  // The queue takes the payload only on napi_ok; otherwise call_script never sees it and it must
  // be freed here.
  if (s != napi_ok) delete p;
  return s;
}

// Wraps the body of a native function so that no C++ exception unwinds into Node. Errors and
// exceptions alike end as one script exception, with nullptr as the return value.
napi_value guarded(napi_env env, const std::function<Result<napi_value>()>& body) {
  Result<napi_value> r = std::unexpected(CallError::generic(""));
  try {
    r = body();
  } catch (const std::exception& e) {
    r = std::unexpected(CallError::generic(e.what()));
  } catch (...) {
    r = std::unexpected(CallError::generic("Panic in sync function"));
  }
  if (r) return *r;
  throw_call_error(env, std::move(r.error()));
  return nullptr;
}

}  // namespace zel_net::ffi
