// A scriptable Rivlet: records calls, and delivers callbacks only when a
// test asks, always through the request's executor. It keeps the callback
// contract of the real library (one terminal callback, data only in answer
// to a read, nothing after the end) so that tests see the client's side.
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib-rivlet/test/fake_rivlet.h"

// Implements a set of Cronet C functions in plain memory, plus the fake_ controls with which a
// test plays the network. Client calls are tallied by name in one Global, while each
// Cronet_UrlRequest holds the state of one exchange. A control changes that state and hands a
// lambda to post, which wraps it in a Cronet_Runnable for the client's execute function to run.
// Terminal paths share one order: mark the request ended, then in the posted task call
// end_request, provider_to_close, the client's callback and close_provider. The request must have
// been through InitWithParams first, since that supplies the callback and the executor.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// Destroy (counted under `kind`) and the client-context pair of a handle
// made by its CreateWith.
#define FAKE_HANDLE_WITH_CONTEXT(Type, kind)                                                         \
  FAKE_EXPORT void Cronet_##Type##_Destroy(Cronet_##Type##Ptr self) {                                \
    note("Cronet_" #Type "_Destroy");                                                                \
    alive(kind, -1);                                                                                 \
    delete self;                                                                                     \
  }                                                                                                  \
  FAKE_EXPORT void Cronet_##Type##_SetClientContext(Cronet_##Type##Ptr self, Cronet_ClientContext c) { \
    self->ctx = c;                                                                                   \
  }                                                                                                  \
  FAKE_EXPORT Cronet_ClientContext Cronet_##Type##_GetClientContext(Cronet_##Type##Ptr self) {        \
    return self->ctx;                                                                                \
  }

struct Cronet_Buffer {
  std::vector<char> data;
};
// One posted task. Running does not free it: Cronet_Runnable_Destroy does, and it reads `ran` to
// tell a task that was executed from one that was dropped.
struct Cronet_Runnable {
  std::function<void()> fn;
  bool ran = false;
};
struct Cronet_Executor {
  Cronet_Executor_ExecuteFunc execute;
  void* ctx = nullptr;
};
struct Cronet_Engine {};
// Filled by position in Cronet_UrlRequestCallback_CreateWith, so the field order must match the
// order of its parameters. `succeeded` and `canceled` are called with the same arguments, so
// swapping those two might go unnoticed by the compiler.
struct Cronet_UrlRequestCallback {
  Cronet_UrlRequestCallback_OnRedirectReceivedFunc redirect;
  Cronet_UrlRequestCallback_OnResponseStartedFunc started;
  Cronet_UrlRequestCallback_OnReadCompletedFunc read;
  Cronet_UrlRequestCallback_OnSucceededFunc succeeded;
  Cronet_UrlRequestCallback_OnFailedFunc failed;
  Cronet_UrlRequestCallback_OnCanceledFunc canceled;
  void* ctx = nullptr;
};
// Also filled by position in its CreateWith; keep the order length, read, rewind, close.
struct Cronet_UploadDataProvider {
  Cronet_UploadDataProvider_GetLengthFunc length;
  Cronet_UploadDataProvider_ReadFunc read;
  Cronet_UploadDataProvider_RewindFunc rewind;
  Cronet_UploadDataProvider_CloseFunc close;
  void* ctx = nullptr;
};
struct Cronet_HttpHeader {
  std::string name, value;
};
// Embedded once in each request and passed by address to the callbacks. A redirect and the later
// response overwrite the same object, so header pointers taken from it last only until the next of
// these.
struct Cronet_UrlResponseInfo {
  int32_t status = 200;
  std::string protocol;
  std::vector<Cronet_HttpHeader> headers;
};
struct Cronet_Error {
  int code = 0;
  int internal = 0;
  std::string msg;
};
struct Cronet_AuthCredentials {
  std::string user, password;
};
// Copied whole into the request by InitWithParams, so the client may destroy its own params
// afterwards. Headers and credentials are held by value, but `provider` is a bare pointer that the
// copy shares.
struct Cronet_UrlRequestParams {
  std::string method;
  std::vector<Cronet_HttpHeader> headers;
  Cronet_UploadDataProvider* provider = nullptr;
  std::string user, password;
};
struct Cronet_OpaqueData {
  std::vector<uint8_t> bytes;
};
struct Cronet_EngineParams {
  int blobs = 0;
  bool store = false;
};
struct Cronet_RivletParams {};
// The handle a provider answers through. It leads back to the request whose upload state the
// answer changes.
struct Cronet_UploadDataSink {
  Cronet_UrlRequest* request;
};
struct Cronet_UrlRequest {
  std::string url;
  Cronet_UrlRequestParams params;
  Cronet_UrlRequestCallback* callback = nullptr;
  Cronet_Executor* executor = nullptr;
  // The buffer of a read that is not answered yet, or null. While it sits here the fake owns it;
  // fake_read_completed passes it back to the client and end_request deletes it.
  Cronet_Buffer* pending_read = nullptr;
  // Points at the enclosing request, so a request must not be copied or moved: the copy's sink
  // would still name the old one.
  Cronet_UploadDataSink sink{this};
  Cronet_UrlResponseInfo info;
  // Set by a successful Start. Cancel does nothing before that, so a request that never started
  // gets no canceled callback from it.
  bool started = false;
  // Turns true when the end is decided, which is before the terminal callback has run. From then
  // on Read swallows its buffer, Cancel returns early and fake_read_completed refuses.
  bool ended = false;
  // Transcript of what the provider told the sink, one entry after another, each closed by a
  // semicolon.
  std::string upload_answers;
  // The buffer last given to the provider, kept so that OnReadSucceeded can copy out the bytes.
  // The request does not own it.
  Cronet_Buffer* upload_buffer = nullptr;
  // True from the moment the provider is asked for data until it answers with success or error.
  // provider_to_close leaves the provider alone during that time.
  bool upload_read_pending = false;
  std::string log;
};

namespace {

// Bookkeeping shared by all handles, guarded by `mu`. The mutex is not recursive and note, alive
// and result each take it, so none of them may be called while it is held.
struct Global {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> counts;
  // Creates minus destroys for each kind of handle. Unlike the counts it survives fake_reset,
  // because handles may live across a reset.
  std::map<std::string, int> live;
  std::map<std::string, std::string> thread_of;
  // Scripted return codes and switches by name. An entry stays in force until it is overwritten or
  // fake_reset clears it.
  std::map<std::string, int> results;
  Cronet_UrlRequest* last = nullptr;
  Cronet_Executor* executor = nullptr;
  // Backs the strings returned by fake_thread_of, fake_request_info and fake_upload_answers. Each
  // of these calls overwrites it, so a test must copy one result before asking for the next.
  std::string scratch;
};
// Allocated once and never deleted, so a thread still running while the process exits does not
// meet a destroyed mutex.
Global& g() {
  static Global* x = new Global;
  return *x;
}

// Request state is touched by the test thread, the client's executor thread
// and whichever thread cancels; one lock keeps it consistent.
std::recursive_mutex& rmu() {
  // Recursive because Cancel and fake_read_completed post while holding it: an executor that runs
  // the task inline would lock it again in end_request. Where both locks are needed this one comes
  // first, then g().mu, as when end_request calls alive; the reverse order could deadlock.
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

std::string thread_name() {
  // Zero-filled, so a failed lookup yields an empty name rather than garbage.
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

void note(const char* fn) {
  std::lock_guard l(g().mu);
  ++g().counts[fn];
  // The latest call wins; earlier threads for the same function are forgotten.
  g().thread_of[fn] = thread_name();
}
void alive(const char* kind, int d) {
  std::lock_guard l(g().mu);
  g().live[kind] += d;
}
// Looks up a scripted value without adding an entry. An unset name gives 0, which callers read as
// success for a return code and as off for a switch such as "no_auto_close".
int result(const char* which) {
  std::lock_guard l(g().mu);
  auto it = g().results.find(which);
  return it == g().results.end() ? 0 : it->second;
}

// Runs `fn` later on the client's executor thread.
void post(Cronet_Executor* ex, std::function<void()> fn) {
  // Ownership of the runnable passes to the client's execute function. Nothing here deletes it, so
  // a client that loses one also loses the Cronet_Runnable_Destroy count.
  ex->execute(ex, new Cronet_Runnable{std::move(fn)});
}

// Splits text into lines and each line at its first ": ". For example "A: 1\nB\nC: x: y" gives A=1
// and C="x: y", while B is skipped for want of a separator. Order and duplicates are kept, and
// null or empty text gives an empty list.
std::vector<Cronet_HttpHeader> parse_headers(const char* text) {
  std::vector<Cronet_HttpHeader> out;
  std::string s = text ? text : "";
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = s.find('\n', pos);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(pos, end - pos);
    std::size_t colon = line.find(": ");
    if (colon != std::string::npos) out.push_back({line.substr(0, colon), line.substr(colon + 2)});
    // Steps over the newline. On a last line without one, `end` is the size, so this goes one past
    // it and the loop stops.
    pos = end + 1;
  }
  return out;
}

// Taken before the terminal callback (the request may be destroyed inside
// it) and closed after it, unless a read of it is unanswered (the client
// then closes it itself).
Cronet_UploadDataProvider* provider_to_close(Cronet_UrlRequest* r) {
  auto* p = r->params.provider;
  if (!p || r->upload_read_pending || result("no_auto_close")) return nullptr;
  // Clearing the pointer makes the close happen once: a later terminal task finds no provider and
  // returns null.
  r->params.provider = nullptr;
  return p;
}
void close_provider(Cronet_UploadDataProvider* p) {
  if (p) p->close(p);
}

// Can be called more than once. It runs in the terminal task and again from
// Cronet_UrlRequest_Destroy, and since pending_read is nulled the buffer is freed and counted down
// only the first time.
void end_request(Cronet_UrlRequest* r) {
  std::lock_guard l(rmu());
  r->ended = true;
  if (r->pending_read) {
    // A buffer held at the end is the library's to destroy.
    delete r->pending_read;
    r->pending_read = nullptr;
    alive("buffer", -1);
  }
}

}  // namespace

// ---- Rivlet functions ----------------------------------------------------

FAKE_EXPORT Cronet_BufferPtr Cronet_Buffer_Create(void) {
  note("Cronet_Buffer_Create");
  alive("buffer", 1);
  return new Cronet_Buffer;
}
FAKE_EXPORT void Cronet_Buffer_Destroy(Cronet_BufferPtr self) {
  note("Cronet_Buffer_Destroy");
  alive("buffer", -1);
  delete self;
}
// Sets the size as well as the storage, zero-filled. This size is what GetSize reports and what
// later caps fake_read_completed.
FAKE_EXPORT void Cronet_Buffer_InitWithAlloc(Cronet_BufferPtr self, uint64_t size) { self->data.assign(size, 0); }
FAKE_EXPORT uint64_t Cronet_Buffer_GetSize(Cronet_BufferPtr self) { return self->data.size(); }
FAKE_EXPORT void* Cronet_Buffer_GetData(Cronet_BufferPtr self) { return self->data.data(); }

FAKE_EXPORT void Cronet_Runnable_Destroy(Cronet_RunnablePtr self) {
  // A task destroyed without having run is tallied under its own name, so a test can tell dropped
  // work from finished work through fake_count.
  note(self->ran ? "Cronet_Runnable_Destroy" : "Cronet_Runnable_Destroy_unrun");
  delete self;
}
FAKE_EXPORT void Cronet_Runnable_Run(Cronet_RunnablePtr self) {
  note("Cronet_Runnable_Run");
  self->ran = true;
  self->fn();
}

FAKE_EXPORT Cronet_ExecutorPtr Cronet_Executor_CreateWith(Cronet_Executor_ExecuteFunc f) {
  note("Cronet_Executor_CreateWith");
  auto* e = new Cronet_Executor{f};
  // Taken only after note has released the same mutex. The newest executor is remembered because
  // fake_flush has no request from which to find one.
  std::lock_guard l(g().mu);
  g().executor = e;
  return e;
}
FAKE_EXPORT void Cronet_Executor_Destroy(Cronet_ExecutorPtr self) {
  note("Cronet_Executor_Destroy");
  delete self;
}
FAKE_EXPORT void Cronet_Executor_SetClientContext(Cronet_ExecutorPtr self, Cronet_ClientContext c) { self->ctx = c; }
FAKE_EXPORT Cronet_ClientContext Cronet_Executor_GetClientContext(Cronet_ExecutorPtr self) { return self->ctx; }

FAKE_EXPORT Cronet_EnginePtr Cronet_Engine_Create(void) {
  note("Cronet_Engine_Create");
  return new Cronet_Engine;
}
FAKE_EXPORT void Cronet_Engine_Destroy(Cronet_EnginePtr self) {
  note("Cronet_Engine_Destroy");
  delete self;
}
FAKE_EXPORT Cronet_RESULT Cronet_Engine_StartWithParams(Cronet_EnginePtr, Cronet_EngineParamsPtr) {
  note("Cronet_Engine_StartWithParams");
  // A test makes the start fail by setting "engine_start" to a non-zero code; the call is counted
  // either way.
  return static_cast<Cronet_RESULT>(result("engine_start"));
}
FAKE_EXPORT Cronet_RESULT Cronet_Engine_Shutdown(Cronet_EnginePtr) {
  note("Cronet_Engine_Shutdown");
  return Cronet_RESULT_SUCCESS;
}
FAKE_EXPORT Cronet_RESULT Cronet_Engine_SetProxyConfig(Cronet_EnginePtr, const char*) {
  note("Cronet_Engine_SetProxyConfig");
  return Cronet_RESULT_SUCCESS;
}
FAKE_EXPORT void Cronet_Engine_SetInitModeWithInject(Cronet_EnginePtr, int32_t) {
  note("Cronet_Engine_SetInitModeWithInject");
}

FAKE_EXPORT Cronet_UrlRequestCallbackPtr Cronet_UrlRequestCallback_CreateWith(
    Cronet_UrlRequestCallback_OnRedirectReceivedFunc a, Cronet_UrlRequestCallback_OnResponseStartedFunc b,
    Cronet_UrlRequestCallback_OnReadCompletedFunc c, Cronet_UrlRequestCallback_OnSucceededFunc d,
    Cronet_UrlRequestCallback_OnFailedFunc e, Cronet_UrlRequestCallback_OnCanceledFunc f) {
  note("Cronet_UrlRequestCallback_CreateWith");
  alive("callback", 1);
  return new Cronet_UrlRequestCallback{a, b, c, d, e, f};
}
// The kind string must equal the one used in CreateWith, otherwise fake_live would show one kind
// growing and another going negative.
FAKE_HANDLE_WITH_CONTEXT(UrlRequestCallback, "callback")

FAKE_EXPORT void Cronet_UploadDataSink_OnReadSucceeded(Cronet_UploadDataSinkPtr self, uint64_t n, bool final_chunk) {
  note("Cronet_UploadDataSink_OnReadSucceeded");
  Cronet_UrlRequest* r = self->request;
  // The answer is in, so a terminal task that follows may close the provider again.
  r->upload_read_pending = false;
  std::string data = r->upload_buffer ? std::string(r->upload_buffer->data.data(), n) : "";
  // With n = 3 and a buffer starting "abc" this appends "ok 3 [abc];", or "ok 3 final [abc];" for
  // the last chunk. The bytes are copied into the text at once, so reusing the buffer later does
  // not alter it.
  r->upload_answers += "ok " + std::to_string(n) + (final_chunk ? " final" : "") + " [" + data + "];";
}
FAKE_EXPORT void Cronet_UploadDataSink_OnReadError(Cronet_UploadDataSinkPtr self, const char* msg) {
  note("Cronet_UploadDataSink_OnReadError");
  self->request->upload_read_pending = false;
  self->request->upload_answers += std::string("error ") + msg + ";";
}
FAKE_EXPORT void Cronet_UploadDataSink_OnRewindError(Cronet_UploadDataSinkPtr self, const char* msg) {
  note("Cronet_UploadDataSink_OnRewindError");
  // Leaves upload_read_pending as it is, since a rewind is not a read.
  self->request->upload_answers += std::string("rewind error ") + msg + ";";
}

FAKE_EXPORT Cronet_UploadDataProviderPtr Cronet_UploadDataProvider_CreateWith(
    Cronet_UploadDataProvider_GetLengthFunc a, Cronet_UploadDataProvider_ReadFunc b,
    Cronet_UploadDataProvider_RewindFunc c, Cronet_UploadDataProvider_CloseFunc d) {
  note("Cronet_UploadDataProvider_CreateWith");
  alive("provider", 1);
  return new Cronet_UploadDataProvider{a, b, c, d};
}
FAKE_HANDLE_WITH_CONTEXT(UploadDataProvider, "provider")

FAKE_EXPORT Cronet_UrlRequestPtr Cronet_UrlRequest_Create(void) {
  note("Cronet_UrlRequest_Create");
  alive("request", 1);
  auto* r = new Cronet_UrlRequest;
  std::lock_guard l(g().mu);
  g().last = r;
  return r;
}
FAKE_EXPORT void Cronet_UrlRequest_Destroy(Cronet_UrlRequestPtr self) {
  note("Cronet_UrlRequest_Destroy");
  alive("request", -1);
  // Comes before the delete so that a buffer still waiting for data is freed and counted with the
  // request.
  end_request(self);
  {
    std::lock_guard l(g().mu);
    // Only the newest request is remembered, so destroying an older one must not clear the pointer
    // to a newer one.
    if (g().last == self) g().last = nullptr;
  }
  delete self;
}
FAKE_EXPORT Cronet_RESULT Cronet_UrlRequest_InitWithParams(Cronet_UrlRequestPtr self, Cronet_EnginePtr,
                                                           const char* url, Cronet_UrlRequestParamsPtr params,
                                                           Cronet_UrlRequestCallbackPtr callback,
                                                           Cronet_ExecutorPtr executor) {
  note("Cronet_UrlRequest_InitWithParams");
  int r = result("init");
  // A scripted failure returns before anything is stored, leaving the request without callback and
  // executor.
  if (r != 0) return static_cast<Cronet_RESULT>(r);
  self->url = url;
  // Copies the values, including the provider pointer. Clearing the provider on the request later
  // does not touch the client's params.
  self->params = *params;
  self->callback = callback;
  self->executor = executor;
  self->log = std::string("{\"url\":\"") + url + "\"}";
  return Cronet_RESULT_SUCCESS;
}
FAKE_EXPORT Cronet_RESULT Cronet_UrlRequest_Start(Cronet_UrlRequestPtr self) {
  note("Cronet_UrlRequest_Start");
  int r = result("start");
  // On a scripted failure `started` stays false, so a following Cancel produces no callback.
  if (r != 0) return static_cast<Cronet_RESULT>(r);
  self->started = true;
  return Cronet_RESULT_SUCCESS;
}
FAKE_EXPORT Cronet_RESULT Cronet_UrlRequest_FollowRedirect(Cronet_UrlRequestPtr) {
  note("Cronet_UrlRequest_FollowRedirect");
  return Cronet_RESULT_SUCCESS;
}
// Decides who owns the buffer next. On a scripted error it stays with the caller; on an ended
// request it is deleted here and success is still returned; otherwise it is parked in pending_read
// until the test answers. Holding rmu keeps the check of `ended` and the hand-over in one step.
FAKE_EXPORT Cronet_RESULT Cronet_UrlRequest_Read(Cronet_UrlRequestPtr self, Cronet_BufferPtr buffer) {
  note("Cronet_UrlRequest_Read");
  std::lock_guard l(rmu());
  int r = result("read");
  if (r != 0) return static_cast<Cronet_RESULT>(r);
  if (self->ended) {
    delete buffer;
    alive("buffer", -1);
    return Cronet_RESULT_SUCCESS;
  }
  self->pending_read = buffer;
  return Cronet_RESULT_SUCCESS;
}
FAKE_EXPORT void Cronet_UrlRequest_Cancel(Cronet_UrlRequestPtr self) {
  note("Cronet_UrlRequest_Cancel");
  std::lock_guard l(rmu());
  // The call has been noted already, so fake_count includes cancels that have no effect. Setting
  // "no_auto_cancel" leaves it to the test to deliver the end, for instance with fake_canceled.
  if (!self->started || self->ended || result("no_auto_cancel")) return;
  // Set now rather than in the task, so a second Cancel arriving before the task runs does not
  // post a second canceled callback.
  self->ended = true;
  auto* cb = self->callback;
  post(self->executor, [self, cb] {
    end_request(self);
    auto* p = provider_to_close(self);
    cb->canceled(cb, self, &self->info);
    close_provider(p);
  });
}
#ifndef FAKE_RIVLET_LACKS_REQUEST_LOG
// Defining FAKE_RIVLET_LACKS_REQUEST_LOG leaves this symbol out of the build, which lets a client
// be tested against a library without it.
FAKE_EXPORT const char* Cronet_UrlRequest_GetRequestLog(Cronet_UrlRequestPtr self) {
  note("Cronet_UrlRequest_GetRequestLog");
  return self->log.empty() ? nullptr : self->log.c_str();
}
#endif

FAKE_EXPORT Cronet_Error_ERROR_CODE Cronet_Error_error_code_get(Cronet_ErrorPtr self) {
  return static_cast<Cronet_Error_ERROR_CODE>(self->code);
}
FAKE_EXPORT const char* Cronet_Error_message_get(Cronet_ErrorPtr self) {
  note("Cronet_Error_message_get");
  return self->msg.c_str();
}
FAKE_EXPORT int32_t Cronet_Error_internal_error_code_get(Cronet_ErrorPtr self) { return self->internal; }

FAKE_EXPORT Cronet_OpaqueDataPtr Cronet_OpaqueData_Create(void) {
  note("Cronet_OpaqueData_Create");
  return new Cronet_OpaqueData;
}
FAKE_EXPORT void Cronet_OpaqueData_Destroy(Cronet_OpaqueDataPtr self) {
  note("Cronet_OpaqueData_Destroy");
  delete self;
}
FAKE_EXPORT void Cronet_OpaqueData_data_add(Cronet_OpaqueDataPtr self, uint8_t b) {
  note("Cronet_OpaqueData_data_add");
  self->bytes.push_back(b);
}

FAKE_EXPORT Cronet_RivletParamsPtr Cronet_RivletParams_Create(void) { return new Cronet_RivletParams; }
FAKE_EXPORT void Cronet_RivletParams_Destroy(Cronet_RivletParamsPtr self) { delete self; }
// The value is dropped and just the call is counted. Stringizing the name makes the counter key
// equal to the function's own name, so fake_count can be asked for it directly.
#define FAKE_STRING_SETTER(name) \
  FAKE_EXPORT void name(Cronet_RivletParamsPtr, const char*) { note(#name); }
FAKE_STRING_SETTER(Cronet_RivletParams_app_id_set)
FAKE_STRING_SETTER(Cronet_RivletParams_app_name_set)
FAKE_STRING_SETTER(Cronet_RivletParams_device_id_set)
FAKE_STRING_SETTER(Cronet_RivletParams_version_code_set)
FAKE_STRING_SETTER(Cronet_RivletParams_device_platform_set)
FAKE_STRING_SETTER(Cronet_RivletParams_update_version_code_set)
FAKE_STRING_SETTER(Cronet_RivletParams_pmx_host_first_set)
FAKE_STRING_SETTER(Cronet_RivletParams_pmx_host_second_set)
FAKE_STRING_SETTER(Cronet_RivletParams_pmx_host_third_set)
FAKE_STRING_SETTER(Cronet_RivletParams_is_main_process_set)
FAKE_STRING_SETTER(Cronet_RivletParams_is_drop_first_pmx_set)
FAKE_STRING_SETTER(Cronet_RivletParams_domain_httpdns_set)
FAKE_STRING_SETTER(Cronet_RivletParams_domain_netlog_set)
FAKE_STRING_SETTER(Cronet_RivletParams_domain_kep_set)
FAKE_STRING_SETTER(Cronet_RivletParams_get_domain_default_json_set)
FAKE_EXPORT void Cronet_RivletParams_pmx_load_flags_set(Cronet_RivletParamsPtr, int32_t) {}
FAKE_EXPORT void Cronet_RivletParams_httpdns_load_flags_set(Cronet_RivletParamsPtr, int32_t) {}

FAKE_EXPORT Cronet_AuthCredentialsPtr Cronet_AuthCredentials_Create(void) {
  note("Cronet_AuthCredentials_Create");
  alive("credentials", 1);
  return new Cronet_AuthCredentials;
}
FAKE_EXPORT void Cronet_AuthCredentials_Destroy(Cronet_AuthCredentialsPtr self) {
  note("Cronet_AuthCredentials_Destroy");
  alive("credentials", -1);
  delete self;
}
FAKE_EXPORT void Cronet_AuthCredentials_username_set(Cronet_AuthCredentialsPtr self, const char* v) { self->user = v; }
FAKE_EXPORT void Cronet_AuthCredentials_password_set(Cronet_AuthCredentialsPtr self, const char* v) {
  self->password = v;
}

FAKE_EXPORT Cronet_EngineParamsPtr Cronet_EngineParams_Create(void) {
  alive("engine_params", 1);
  return new Cronet_EngineParams;
}
FAKE_EXPORT void Cronet_EngineParams_Destroy(Cronet_EngineParamsPtr self) {
  alive("engine_params", -1);
  delete self;
}
FAKE_EXPORT void Cronet_EngineParams_user_agent_set(Cronet_EngineParamsPtr, const char*) {}
FAKE_EXPORT void Cronet_EngineParams_storage_path_set(Cronet_EngineParamsPtr, const char*) {}
FAKE_EXPORT void Cronet_EngineParams_enable_quic_set(Cronet_EngineParamsPtr, bool) {}
FAKE_EXPORT void Cronet_EngineParams_enable_http2_set(Cronet_EngineParamsPtr, bool) {}
FAKE_EXPORT void Cronet_EngineParams_enable_brotli_set(Cronet_EngineParamsPtr, bool) {}
FAKE_EXPORT void Cronet_EngineParams_experimental_options_set(Cronet_EngineParamsPtr, const char*) {}
FAKE_EXPORT void Cronet_EngineParams_enable_network_quality_estimator_set(Cronet_EngineParamsPtr, bool) {}
FAKE_EXPORT void Cronet_EngineParams_enable_opaque_data_store_set(Cronet_EngineParamsPtr self, bool on) {
  note("Cronet_EngineParams_enable_opaque_data_store_set");
  self->store = on;
}
FAKE_EXPORT void Cronet_EngineParams_opaque_data_store_add(Cronet_EngineParamsPtr self, Cronet_OpaqueDataPtr) {
  note("Cronet_EngineParams_opaque_data_store_add");
  // Only the number of additions is kept. The data object is not stored, so the caller still has
  // to destroy it.
  ++self->blobs;
}
FAKE_EXPORT void Cronet_EngineParams_enable_verbose_log_set(Cronet_EngineParamsPtr, bool) {}
FAKE_EXPORT void Cronet_EngineParams_rivlet_params_set(Cronet_EngineParamsPtr, Cronet_RivletParamsPtr) {
  note("Cronet_EngineParams_rivlet_params_set");
}

FAKE_EXPORT Cronet_HttpHeaderPtr Cronet_HttpHeader_Create(void) {
  note("Cronet_HttpHeader_Create");
  alive("header", 1);
  return new Cronet_HttpHeader;
}
FAKE_EXPORT void Cronet_HttpHeader_Destroy(Cronet_HttpHeaderPtr self) {
  alive("header", -1);
  delete self;
}
FAKE_EXPORT void Cronet_HttpHeader_name_set(Cronet_HttpHeaderPtr self, const char* v) { self->name = v; }
FAKE_EXPORT void Cronet_HttpHeader_value_set(Cronet_HttpHeaderPtr self, const char* v) { self->value = v; }
FAKE_EXPORT const char* Cronet_HttpHeader_name_get(Cronet_HttpHeaderPtr self) { return self->name.c_str(); }
FAKE_EXPORT const char* Cronet_HttpHeader_value_get(Cronet_HttpHeaderPtr self) { return self->value.c_str(); }

FAKE_EXPORT int32_t Cronet_UrlResponseInfo_http_status_code_get(Cronet_UrlResponseInfoPtr self) {
  return self->status;
}
FAKE_EXPORT uint32_t Cronet_UrlResponseInfo_all_headers_list_size(Cronet_UrlResponseInfoPtr self) {
  return static_cast<uint32_t>(self->headers.size());
}
FAKE_EXPORT Cronet_HttpHeaderPtr Cronet_UrlResponseInfo_all_headers_list_at(Cronet_UrlResponseInfoPtr self,
                                                                           uint32_t i) {
  // Returns a pointer into the response's own list, or null past the end. The client must not pass
  // it to Cronet_HttpHeader_Destroy, since the vector owns it.
  return i < self->headers.size() ? &self->headers[i] : nullptr;
}
FAKE_EXPORT const char* Cronet_UrlResponseInfo_negotiated_protocol_get(Cronet_UrlResponseInfoPtr self) {
  return self->protocol.c_str();
}

FAKE_EXPORT Cronet_UrlRequestParamsPtr Cronet_UrlRequestParams_Create(void) {
  alive("params", 1);
  return new Cronet_UrlRequestParams;
}
FAKE_EXPORT void Cronet_UrlRequestParams_Destroy(Cronet_UrlRequestParamsPtr self) {
  note("Cronet_UrlRequestParams_Destroy");
  alive("params", -1);
  delete self;
}
FAKE_EXPORT void Cronet_UrlRequestParams_http_method_set(Cronet_UrlRequestParamsPtr self, const char* m) {
  self->method = m;
}
FAKE_EXPORT void Cronet_UrlRequestParams_request_headers_add(Cronet_UrlRequestParamsPtr self,
                                                             Cronet_HttpHeaderPtr h) {
  // Stores a copy, so the header handle remains the caller's to destroy and stays in the "header"
  // live count until then.
  self->headers.push_back(*h);
}
FAKE_EXPORT void Cronet_UrlRequestParams_priority_set(Cronet_UrlRequestParamsPtr,
                                                      Cronet_UrlRequestParams_REQUEST_PRIORITY) {}
FAKE_EXPORT void Cronet_UrlRequestParams_upload_data_provider_set(Cronet_UrlRequestParamsPtr self,
                                                                  Cronet_UploadDataProviderPtr p) {
  self->provider = p;
}
FAKE_EXPORT void Cronet_UrlRequestParams_idempotency_set(Cronet_UrlRequestParamsPtr,
                                                         Cronet_UrlRequestParams_IDEMPOTENCY) {}
FAKE_EXPORT void Cronet_UrlRequestParams_request_timeout_set(Cronet_UrlRequestParamsPtr, int32_t) {}
FAKE_EXPORT void Cronet_UrlRequestParams_connect_timeout_set(Cronet_UrlRequestParamsPtr, int32_t) {}
FAKE_EXPORT void Cronet_UrlRequestParams_read_timeout_set(Cronet_UrlRequestParamsPtr, int32_t) {}
FAKE_EXPORT void Cronet_UrlRequestParams_write_timeout_set(Cronet_UrlRequestParamsPtr, int32_t) {}
FAKE_EXPORT void Cronet_UrlRequestParams_load_flags_set(Cronet_UrlRequestParamsPtr, int32_t) {}
FAKE_EXPORT void Cronet_UrlRequestParams_auth_credentials_set(Cronet_UrlRequestParamsPtr self,
                                                              Cronet_AuthCredentialsPtr c) {
  note("Cronet_UrlRequestParams_auth_credentials_set");
  // Both strings are copied out, so the credentials handle can be destroyed straight after this
  // call.
  self->user = c->user;
  self->password = c->password;
}

// ---- Controls ------------------------------------------------------------

FAKE_EXPORT void fake_reset() {
  std::lock_guard l(g().mu);
  g().counts.clear();
  g().results.clear();
  g().thread_of.clear();
}
FAKE_EXPORT void fake_set_result(const char* which, int value) {
  std::lock_guard l(g().mu);
  g().results[which] = value;
}
FAKE_EXPORT int fake_count(const char* fn) {
  std::lock_guard l(g().mu);
  return g().counts[fn];
}
FAKE_EXPORT int fake_live(const char* kind) {
  std::lock_guard l(g().mu);
  // Zero means every counted create was matched by a destroy; above zero something is still held,
  // and below zero more were destroyed than created.
  return g().live[kind];
}
FAKE_EXPORT const char* fake_thread_of(const char* fn) {
  std::lock_guard l(g().mu);
  // A function that was never called gives an empty string.
  g().scratch = g().thread_of[fn];
  return g().scratch.c_str();
}
FAKE_EXPORT Cronet_UrlRequestPtr fake_last_request() {
  std::lock_guard l(g().mu);
  return g().last;
}
// Method, headers and credentials as the request got them.
FAKE_EXPORT const char* fake_request_info(Cronet_UrlRequestPtr r) {
  std::lock_guard l(g().mu);
  // Builds lines such as "POST", "A: 1" and "auth u:p", joined by newlines. The first line is
  // empty if no method was set, and the auth line appears only with a non-empty user.
  std::string s = r->params.method;
  for (auto& h : r->params.headers) s += "\n" + h.name + ": " + h.value;
  if (!r->params.user.empty()) s += "\nauth " + r->params.user + ":" + r->params.password;
  g().scratch = s;
  return g().scratch.c_str();
}

// Fills the response info at once and posts only the callback, which receives a pointer to that
// info. Flush before scripting the next response, or the earlier callback will see the later
// values.
FAKE_EXPORT void fake_redirect(Cronet_UrlRequestPtr r, int status, const char* headers) {
  r->info.status = status;
  r->info.headers = parse_headers(headers);
  auto* cb = r->callback;
  post(r->executor, [r, cb] { cb->redirect(cb, r, &r->info, "ignored"); });
}
FAKE_EXPORT void fake_response_started(Cronet_UrlRequestPtr r, int status, const char* protocol,
                                       const char* headers) {
  r->info.status = status;
  r->info.protocol = protocol;
  r->info.headers = parse_headers(headers);
  auto* cb = r->callback;
  post(r->executor, [r, cb] { cb->started(cb, r, &r->info); });
}
FAKE_EXPORT int64_t fake_pending_read_size(Cronet_UrlRequestPtr r) {
  std::lock_guard l(rmu());
  // Distinguishes no outstanding read, -1, from a read into an empty buffer, 0.
  return r->pending_read ? static_cast<int64_t>(r->pending_read->data.size()) : -1;
}
// Answers the outstanding read with up to n bytes and returns how many were delivered, or -1 if no
// read is waiting or the request has ended.
FAKE_EXPORT int fake_read_completed(Cronet_UrlRequestPtr r, const char* data, uint64_t n) {
  std::lock_guard l(rmu());
  Cronet_Buffer* b = r->pending_read;
  if (!b || r->ended) return -1;
  // Cleared before posting, because the buffer now belongs to the client through the read
  // callback. If it stayed here, end_request would delete it a second time.
  r->pending_read = nullptr;
  // The buffer's size is the limit: offering 20 bytes to an 8-byte buffer copies 8, reports 8 to
  // the callback and returns 8.
  if (n > b->data.size()) n = b->data.size();
  std::memcpy(b->data.data(), data, n);
  auto* cb = r->callback;
  post(r->executor, [r, cb, b, n] { cb->read(cb, r, &r->info, b, n); });
  return static_cast<int>(n);
}
FAKE_EXPORT void fake_succeeded(Cronet_UrlRequestPtr r) {
  {
    std::lock_guard l(rmu());
    // Set before posting, so a Cancel or Read that slips in ahead of the task already treats the
    // request as finished.
    r->ended = true;
  }
  auto* cb = r->callback;
  post(r->executor, [r, cb] {
    // Settles the request before the client is told. Everything after the callback uses only the
    // local `p`, because `r` may be gone by then.
    end_request(r);
    auto* p = provider_to_close(r);
    cb->succeeded(cb, r, &r->info);
    close_provider(p);
  });
}
FAKE_EXPORT void fake_failed(Cronet_UrlRequestPtr r, int code, int internal, const char* msg) {
  {
    std::lock_guard l(rmu());
    r->ended = true;
  }
  auto* cb = r->callback;
  // The message is copied into the error object here, so the test's string need not outlive this
  // call.
  auto* e = new Cronet_Error{code, internal, msg};
  post(r->executor, [r, cb, e] {
    end_request(r);
    auto* p = provider_to_close(r);
    cb->failed(cb, r, &r->info, e);
    // The error lives only for the duration of the callback; a client that needs the code or the
    // text later must copy it.
    delete e;
    close_provider(p);
  });
}
// Delivers a canceled end on the test's demand. Paired with the "no_auto_cancel" switch, it lets a
// test choose what happens between the client's Cancel and the callback.
FAKE_EXPORT void fake_canceled(Cronet_UrlRequestPtr r) {
  {
    std::lock_guard l(rmu());
    r->ended = true;
  }
  auto* cb = r->callback;
  post(r->executor, [r, cb] {
    end_request(r);
    auto* p = provider_to_close(r);
    cb->canceled(cb, r, &r->info);
    close_provider(p);
  });
}
// Calls `callback` with `arg` ("self", "request", "info", "buffer", "error",
// "sink", "size0") set to null or empty.
FAKE_EXPORT void fake_null_callback(Cronet_UrlRequestPtr r, const char* callback, const char* arg) {
  // Copied into strings because the lambda captures by value and runs later, when the caller's
  // pointers may no longer be valid.
  std::string c = callback, a = arg;
  auto* cb = r->callback;
  post(r->executor, [=] {
    // Only the argument becomes null. The function is still reached through the real `cb`, so the
    // client's code does run and sees the null.
    auto* self = a == "self" ? nullptr : cb;
    auto* req = a == "request" ? nullptr : r;
    auto* info = a == "info" ? nullptr : &r->info;
    static Cronet_Buffer buffer;
    // Eight zero bytes normally, none for "size0". The read callback below reports 0 bytes in
    // either case.
    buffer.data.assign(a == "size0" ? 0 : 8, 0);
    if (c == "started") cb->started(self, req, info);
    if (c == "read") cb->read(self, req, info, a == "buffer" ? nullptr : &buffer, 0);
    // The error is null here whatever `arg` says, so "error" needs no case of its own.
    if (c == "failed") cb->failed(self, req, info, nullptr);
    if (c == "upload_read") {
      auto* p = r->params.provider;
      p->read(a == "self" ? nullptr : p, a == "sink" ? nullptr : &r->sink, a == "buffer" ? nullptr : &buffer);
    }
  });
}

// Calls the provider directly on the test's thread and returns its answer, unlike the other upload
// controls, which go through the executor. A provider must be set on the request.
FAKE_EXPORT int64_t fake_upload_length(Cronet_UrlRequestPtr r) {
  auto* p = r->params.provider;
  return p->length(p);
}
FAKE_EXPORT void fake_upload_read(Cronet_UrlRequestPtr r, uint64_t size) {
  auto* p = r->params.provider;
  // Made without alive, so upload buffers do not show up in the "buffer" live count.
  auto* b = new Cronet_Buffer;
  b->data.assign(size, 0);
  post(r->executor, [r, p, b] {
    // Answers name the buffer they filled; the buffer is kept for them.
    static std::vector<std::unique_ptr<Cronet_Buffer>> keep;
    keep.emplace_back(b);
    r->upload_buffer = b;
    // Must be set before the provider is called: it may answer inside `read`, and setting the flag
    // afterwards would undo that answer and keep the provider from being closed.
    r->upload_read_pending = true;
    p->read(p, &r->sink, b);
  });
}
FAKE_EXPORT void fake_upload_rewind(Cronet_UrlRequestPtr r) {
  auto* p = r->params.provider;
  post(r->executor, [r, p] { p->rewind(p, &r->sink); });
}
FAKE_EXPORT void fake_upload_close(Cronet_UrlRequestPtr r) {
  auto* p = r->params.provider;
  // Detached right away, so a terminal task that runs later does not close the same provider
  // again.
  r->params.provider = nullptr;
  post(r->executor, [p] { p->close(p); });
}
FAKE_EXPORT const char* fake_upload_answers(Cronet_UrlRequestPtr r) {
  std::lock_guard l(g().mu);
  g().scratch = r->upload_answers;
  return g().scratch.c_str();
}
// Waits until the executor ran everything posted before, and the tasks
// those started.
FAKE_EXPORT void fake_flush() {
  Cronet_Executor* ex;
  {
    std::lock_guard l(g().mu);
    ex = g().executor;
  }
  // With a first-in, first-out executor, each round waits behind the work queued so far. If A is
  // queued and posts B, B lands behind the first signal but ahead of the second; C, posted by B,
  // is covered by the third and D by the fourth. Longer chains need another flush.
  for (int round = 0; round < 4; ++round) {
    // Shared, so the runnable never touches state the waiter already freed.
    struct Signal {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    };
    auto sig = std::make_shared<Signal>();
    post(ex, [sig] {
      std::lock_guard l(sig->m);
      sig->done = true;
      sig->cv.notify_all();
    });
    std::unique_lock l(sig->m);
    // The predicate covers a task that ran before the wait began, as happens when the executor
    // runs it inline, and also spurious wakeups.
    sig->cv.wait(l, [&] { return sig->done; });
  }
}
