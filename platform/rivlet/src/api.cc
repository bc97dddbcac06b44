// The exported flat interface.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "request.h"

using rivlet::EngineCore;
using rivlet::RequestCore;

// Ends the process and does not return to the caller. The message names the function first and
// then the reason, so f with "bad" prints "rivlet: fatal: f: bad".
[[noreturn]] void RivletFatal(const char* function, const char* what) {
  std::fprintf(stderr, "rivlet: fatal: %s: %s\n", function, what);
  // _exit leaves stdio buffers unwritten, so the message has to be flushed first in case the host
  // has given stderr a buffer.
  std::fflush(stderr);
  // Unlike exit, _exit runs no atexit handlers or static destructors, which could otherwise hang
  // or touch state that other threads are still using. The status is always 7.
  _exit(7);
}

namespace {
// Building a std::string from a null pointer is undefined, so null becomes an empty string here.
// The setters that use this helper therefore cannot tell null from "". The result is a copy, so
// the caller may free its text as soon as the setter returns.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

extern "C" {

// ---- Buffer ---------------------------------------------------------------

Cronet_BufferPtr Cronet_Buffer_Create(void) { return new Cronet_Buffer(); }

void Cronet_Buffer_Destroy(Cronet_BufferPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

// May be called again on the same buffer. The old block is then freed, and a pointer obtained
// earlier from GetData no longer points at live memory.
void Cronet_Buffer_InitWithAlloc(Cronet_BufferPtr self, uint64_t size) {
  RIVLET_CHECK_HANDLE(self);
  // The new block is allocated before reset frees the old one, so both exist for a moment. Its
  // bytes are not zeroed. A size of 0 allocates nothing and leaves the data pointer null.
  self->data.reset(size ? new uint8_t[size] : nullptr);
  self->size = size;
}

uint64_t Cronet_Buffer_GetSize(Cronet_BufferPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->size;
}

// The buffer keeps ownership of the block. The pointer holds until the next InitWithAlloc or
// Destroy, and is null after an init with size 0.
void* Cronet_Buffer_GetData(Cronet_BufferPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->data.get();
}

// ---- Runnable -------------------------------------------------------------

void Cronet_Runnable_Destroy(Cronet_RunnablePtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

// Runs the stored work at most once: the first call takes it out of the handle, and a second call
// finds it empty and does nothing. Running does not free the handle.
void Cronet_Runnable_Run(Cronet_RunnablePtr self) {
  RIVLET_CHECK_HANDLE(self);
  if (self->run) {
    // The work moves to a local before it is called, and self is not touched afterwards, so the
    // work may itself destroy this runnable. Called in place, it would be destroyed while still
    // executing.
    auto run = std::move(self->run);
    // A moved-from callable need not test as empty, so it is cleared explicitly. The check above
    // relies on this.
    self->run = nullptr;
    run();
  }
}

// ---- Executor -------------------------------------------------------------

Cronet_ExecutorPtr Cronet_Executor_CreateWith(Cronet_Executor_ExecuteFunc execute_func) {
  auto* e = new Cronet_Executor();
  // Just the function pointer is stored. A context that the function wants to look up has to be
  // attached separately through SetClientContext, before work reaches the executor.
  e->execute = execute_func;
  return e;
}

void Cronet_Executor_Destroy(Cronet_ExecutorPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

void Cronet_Executor_SetClientContext(Cronet_ExecutorPtr self, Cronet_ClientContext client_context) {
  RIVLET_CHECK_HANDLE(self);
  self->context = client_context;
}

Cronet_ClientContext Cronet_Executor_GetClientContext(Cronet_ExecutorPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->context;
}

// ---- Engine ---------------------------------------------------------------

Cronet_EnginePtr Cronet_Engine_Create(void) {
  auto* e = new Cronet_Engine();
  // The handle holds the core through a shared_ptr, so the core can outlive the handle while
  // someone else still has a reference.
  e->core = std::make_shared<EngineCore>();
  return e;
}

void Cronet_Engine_Destroy(Cronet_EnginePtr self) {
  RIVLET_CHECK_HANDLE(self);
  // Shutdown comes before the delete because it needs the core that the handle refers to. It also
  // runs if the caller has already shut the engine down, so the core must accept a repeated
  // Shutdown. The result is dropped, as Destroy has no way to report it.
  self->core->Shutdown();
  delete self;
}

Cronet_RESULT Cronet_Engine_StartWithParams(Cronet_EnginePtr self, Cronet_EngineParamsPtr params) {
  RIVLET_CHECK_HANDLE(self);
  // Missing params are reported as a result code, and the core's Start is not called.
  if (!params) return Cronet_RESULT_NULL_POINTER_PARAMS;
  return self->core->Start(*params);
}

Cronet_RESULT Cronet_Engine_Shutdown(Cronet_EnginePtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->core->Shutdown();
}

// Null and "" both reach the core as an empty rule. The result is always success, so it tells the
// caller nothing about how the core took the rule.
Cronet_RESULT Cronet_Engine_SetProxyConfig(Cronet_EnginePtr self, const char* proxy_rules) {
  RIVLET_CHECK_HANDLE(self);
  self->core->SetProxyRule(Text(proxy_rules));
  return Cronet_RESULT_SUCCESS;
}

void Cronet_Engine_SetInitModeWithInject(Cronet_EnginePtr self, int32_t mode) {
  RIVLET_CHECK_HANDLE(self);
  self->core->set_init_mode(mode);
}

// ---- UrlRequestCallback ---------------------------------------------------

Cronet_UrlRequestCallbackPtr Cronet_UrlRequestCallback_CreateWith(
    Cronet_UrlRequestCallback_OnRedirectReceivedFunc on_redirect_received,
    Cronet_UrlRequestCallback_OnResponseStartedFunc on_response_started,
    Cronet_UrlRequestCallback_OnReadCompletedFunc on_read_completed,
    Cronet_UrlRequestCallback_OnSucceededFunc on_succeeded,
    Cronet_UrlRequestCallback_OnFailedFunc on_failed,
    Cronet_UrlRequestCallback_OnCanceledFunc on_canceled) {
  // The client context is not among the arguments. Callbacks that read it need SetClientContext to
  // have run before the request starts.
  auto* c = new Cronet_UrlRequestCallback();
  c->on_redirect = on_redirect_received;
  c->on_response_started = on_response_started;
  c->on_read_completed = on_read_completed;
  c->on_succeeded = on_succeeded;
  c->on_failed = on_failed;
  c->on_canceled = on_canceled;
  return c;
}

void Cronet_UrlRequestCallback_Destroy(Cronet_UrlRequestCallbackPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

void Cronet_UrlRequestCallback_SetClientContext(Cronet_UrlRequestCallbackPtr self,
                                                Cronet_ClientContext client_context) {
  RIVLET_CHECK_HANDLE(self);
  self->context = client_context;
}

Cronet_ClientContext Cronet_UrlRequestCallback_GetClientContext(Cronet_UrlRequestCallbackPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->context;
}

// ---- UploadDataSink -------------------------------------------------------

void Cronet_UploadDataSink_OnReadSucceeded(Cronet_UploadDataSinkPtr self, uint64_t bytes_read,
                                           bool final_chunk) {
  // The sink keeps no upload state in these calls. Each one passes the provider's answer on to the
  // core that the sink refers to.
  RIVLET_CHECK_HANDLE(self);
  self->core->OnUploadReadSucceeded(bytes_read, final_chunk);
}

void Cronet_UploadDataSink_OnReadError(Cronet_UploadDataSinkPtr self, const char* error_message) {
  RIVLET_CHECK_HANDLE(self);
  // The message goes on as the raw pointer, not through Text, so a null arrives in the core as
  // null. The same holds for OnRewindError.
  self->core->OnUploadReadError(error_message);
}

void Cronet_UploadDataSink_OnRewindSucceeded(Cronet_UploadDataSinkPtr self) {
  RIVLET_CHECK_HANDLE(self);
  self->core->OnUploadRewindSucceeded();
}

void Cronet_UploadDataSink_OnRewindError(Cronet_UploadDataSinkPtr self, const char* error_message) {
  RIVLET_CHECK_HANDLE(self);
  self->core->OnUploadRewindError(error_message);
}

// ---- UploadDataProvider ---------------------------------------------------

Cronet_UploadDataProviderPtr Cronet_UploadDataProvider_CreateWith(
    Cronet_UploadDataProvider_GetLengthFunc get_length_func,
    Cronet_UploadDataProvider_ReadFunc read_func, Cronet_UploadDataProvider_RewindFunc rewind_func,
    Cronet_UploadDataProvider_CloseFunc close_func) {
  auto* p = new Cronet_UploadDataProvider();
  p->get_length = get_length_func;
  p->read = read_func;
  p->rewind = rewind_func;
  p->close = close_func;
  return p;
}

void Cronet_UploadDataProvider_Destroy(Cronet_UploadDataProviderPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

void Cronet_UploadDataProvider_SetClientContext(Cronet_UploadDataProviderPtr self,
                                                Cronet_ClientContext client_context) {
  RIVLET_CHECK_HANDLE(self);
  self->context = client_context;
}

Cronet_ClientContext Cronet_UploadDataProvider_GetClientContext(Cronet_UploadDataProviderPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->context;
}

// ---- UrlRequest -----------------------------------------------------------

Cronet_UrlRequestPtr Cronet_UrlRequest_Create(void) {
  auto* r = new Cronet_UrlRequest();
  // The core is given the address of its own handle, so the handle has to exist first and the core
  // is attached in a second step. The handle owns the core by shared_ptr, while the way back is a
  // plain pointer that keeps nothing alive.
  r->core = std::make_shared<RequestCore>(r);
  return r;
}

void Cronet_UrlRequest_Destroy(Cronet_UrlRequestPtr self) {
  RIVLET_CHECK_HANDLE(self);
  // The core may still be referenced elsewhere after the delete, and it was built with a plain
  // pointer to this handle. It has to be told while the handle is still valid; in the reverse
  // order self->core would itself be a read of freed memory.
  self->core->HandleDestroyed();
  delete self;
}

Cronet_RESULT Cronet_UrlRequest_InitWithParams(Cronet_UrlRequestPtr self, Cronet_EnginePtr engine,
                                               const char* url, Cronet_UrlRequestParamsPtr params,
                                               Cronet_UrlRequestCallbackPtr callback,
                                               Cronet_ExecutorPtr executor) {
  RIVLET_CHECK_HANDLE(self);
  // Engine, url, params, callback and executor are passed on unchecked, so the answer to a null
  // among them comes from the core's Init.
  return self->core->Init(engine, url, params, callback, executor);
}

Cronet_RESULT Cronet_UrlRequest_Start(Cronet_UrlRequestPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->core->Start();
}

Cronet_RESULT Cronet_UrlRequest_FollowRedirect(Cronet_UrlRequestPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->core->FollowRedirect();
}

Cronet_RESULT Cronet_UrlRequest_Read(Cronet_UrlRequestPtr self, Cronet_BufferPtr buffer) {
  RIVLET_CHECK_HANDLE(self);
  // A null buffer is answered with a result code before the core is asked to read.
  if (!buffer) return Cronet_RESULT_NULL_POINTER;
  return self->core->Read(buffer);
}

// May come from any thread and more than once. Before Start it has no effect, and the request can
// still be started and run to its normal end. After the end it is ignored. A cancel that races
// with completion still gives one final callback, either canceled or succeeded.
void Cronet_UrlRequest_Cancel(Cronet_UrlRequestPtr self) {
  RIVLET_CHECK_HANDLE(self);
  self->core->Cancel();
}

#ifndef RIVLET_OMIT_GET_REQUEST_LOG
// With RIVLET_OMIT_GET_REQUEST_LOG defined, this symbol does not exist at all, so a client that
// links against it directly will not link.
const char* Cronet_UrlRequest_GetRequestLog(Cronet_UrlRequestPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->core->RequestLog();
}
#endif

// ---- Error ----------------------------------------------------------------

Cronet_Error_ERROR_CODE Cronet_Error_error_code_get(Cronet_ErrorPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->code;
}

const char* Cronet_Error_message_get(Cronet_ErrorPtr self) {
  RIVLET_CHECK_HANDLE(self);
  // The text belongs to the error object. A caller that needs it after the error is gone has to
  // copy it.
  return self->message.c_str();
}

int32_t Cronet_Error_internal_error_code_get(Cronet_ErrorPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->internal_code;
}

// ---- OpaqueData -----------------------------------------------------------

Cronet_OpaqueDataPtr Cronet_OpaqueData_Create(void) { return new Cronet_OpaqueData(); }

void Cronet_OpaqueData_Destroy(Cronet_OpaqueDataPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

// Appends one byte per call, in call order, so a blob of three bytes takes three calls.
void Cronet_OpaqueData_data_add(Cronet_OpaqueDataPtr self, uint8_t element) {
  RIVLET_CHECK_HANDLE(self);
  self->bytes.push_back(element);
}

// ---- RivletParams ---------------------------------------------------------

Cronet_RivletParamsPtr Cronet_RivletParams_Create(void) { return new Cronet_RivletParams(); }

void Cronet_RivletParams_Destroy(Cronet_RivletParamsPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

// Makes one exported setter per field. The field name is used twice: pasted into the function name
// and turned into the key text. RIVLET_TEXT_SETTER(app_id) defines Cronet_RivletParams_app_id_set,
// which stores its value under "app_id". Renaming an entry therefore changes both the exported
// symbol and the stored key.
#define RIVLET_TEXT_SETTER(field)                                                  \
  void Cronet_RivletParams_##field##_set(Cronet_RivletParamsPtr self, const char* value) { \
    RIVLET_CHECK_HANDLE(self);                                                     \
    self->Set(#field, value);                                                      \
  }
// Every value in this list is text, including those whose names read like switches, such as
// is_main_process. Nothing is parsed or checked here.
RIVLET_TEXT_SETTER(app_id)
RIVLET_TEXT_SETTER(app_name)
RIVLET_TEXT_SETTER(device_id)
RIVLET_TEXT_SETTER(version_code)
RIVLET_TEXT_SETTER(device_platform)
RIVLET_TEXT_SETTER(update_version_code)
RIVLET_TEXT_SETTER(pmx_host_first)
RIVLET_TEXT_SETTER(pmx_host_second)
RIVLET_TEXT_SETTER(pmx_host_third)
RIVLET_TEXT_SETTER(is_main_process)
RIVLET_TEXT_SETTER(is_drop_first_pmx)
RIVLET_TEXT_SETTER(domain_httpdns)
RIVLET_TEXT_SETTER(domain_netlog)
RIVLET_TEXT_SETTER(domain_kep)
RIVLET_TEXT_SETTER(get_domain_default_json)
#undef RIVLET_TEXT_SETTER

void Cronet_RivletParams_pmx_load_flags_set(Cronet_RivletParamsPtr self, int32_t flags) {
  RIVLET_CHECK_HANDLE(self);
  // The two load flags are integers in fields of their own and do not go through Set.
  self->pmx_load_flags = flags;
}

void Cronet_RivletParams_httpdns_load_flags_set(Cronet_RivletParamsPtr self, int32_t flags) {
  RIVLET_CHECK_HANDLE(self);
  self->httpdns_load_flags = flags;
}

// ---- AuthCredentials ------------------------------------------------------

Cronet_AuthCredentialsPtr Cronet_AuthCredentials_Create(void) { return new Cronet_AuthCredentials(); }

void Cronet_AuthCredentials_Destroy(Cronet_AuthCredentialsPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

void Cronet_AuthCredentials_username_set(Cronet_AuthCredentialsPtr self, const char* username) {
  RIVLET_CHECK_HANDLE(self);
  self->username = Text(username);
}

void Cronet_AuthCredentials_password_set(Cronet_AuthCredentialsPtr self, const char* password) {
  RIVLET_CHECK_HANDLE(self);
  self->password = Text(password);
}

// ---- EngineParams ---------------------------------------------------------

Cronet_EngineParamsPtr Cronet_EngineParams_Create(void) { return new Cronet_EngineParams(); }

void Cronet_EngineParams_Destroy(Cronet_EngineParamsPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

void Cronet_EngineParams_user_agent_set(Cronet_EngineParamsPtr self, const char* user_agent) {
  RIVLET_CHECK_HANDLE(self);
  self->user_agent = Text(user_agent);
}

void Cronet_EngineParams_storage_path_set(Cronet_EngineParamsPtr self, const char* storage_path) {
  RIVLET_CHECK_HANDLE(self);
  self->storage_path = Text(storage_path);
}

void Cronet_EngineParams_enable_quic_set(Cronet_EngineParamsPtr self, bool enable_quic) {
  RIVLET_CHECK_HANDLE(self);
  self->enable_quic = enable_quic;
}

void Cronet_EngineParams_enable_http2_set(Cronet_EngineParamsPtr self, bool enable_http2) {
  RIVLET_CHECK_HANDLE(self);
  self->enable_http2 = enable_http2;
}

void Cronet_EngineParams_enable_brotli_set(Cronet_EngineParamsPtr self, bool enable_brotli) {
  RIVLET_CHECK_HANDLE(self);
  self->enable_brotli = enable_brotli;
}

void Cronet_EngineParams_experimental_options_set(Cronet_EngineParamsPtr self,
                                                  const char* experimental_options) {
  RIVLET_CHECK_HANDLE(self);
  // Kept as plain text. The setter does not parse it, so a malformed value is not reported here.
  self->experimental_options = Text(experimental_options);
}

void Cronet_EngineParams_enable_network_quality_estimator_set(Cronet_EngineParamsPtr self, bool enable) {
  RIVLET_CHECK_HANDLE(self);
  self->enable_network_quality_estimator = enable;
}

void Cronet_EngineParams_enable_opaque_data_store_set(Cronet_EngineParamsPtr self, bool enable) {
  RIVLET_CHECK_HANDLE(self);
  self->enable_opaque_data_store = enable;
}

void Cronet_EngineParams_opaque_data_store_add(Cronet_EngineParamsPtr self,
                                               Cronet_OpaqueDataPtr element) {
  RIVLET_CHECK_HANDLE(self);
  RIVLET_CHECK_HANDLE(element);
  // Copies the bytes gathered so far. The caller may destroy the element afterwards, and bytes
  // added to it later do not reach these params. Adding the same element twice stores two entries.
  self->opaque_data.push_back(element->bytes);
}

void Cronet_EngineParams_enable_verbose_log_set(Cronet_EngineParamsPtr self, bool enable) {
  RIVLET_CHECK_HANDLE(self);
  self->enable_verbose_log = enable;
}

void Cronet_EngineParams_rivlet_params_set(Cronet_EngineParamsPtr self,
                                           Cronet_RivletParamsPtr rivlet_params) {
  RIVLET_CHECK_HANDLE(self);
  RIVLET_CHECK_HANDLE(rivlet_params);
  // Copies the whole object and replaces what an earlier call stored. Setters called on
  // rivlet_params after this point do not affect the engine params, so fill it in first.
  self->rivlet_params = *rivlet_params;
}

// ---- HttpHeader -----------------------------------------------------------

Cronet_HttpHeaderPtr Cronet_HttpHeader_Create(void) { return new Cronet_HttpHeader(); }

void Cronet_HttpHeader_Destroy(Cronet_HttpHeaderPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

void Cronet_HttpHeader_name_set(Cronet_HttpHeaderPtr self, const char* name) {
  RIVLET_CHECK_HANDLE(self);
  self->name = Text(name);
}

void Cronet_HttpHeader_value_set(Cronet_HttpHeaderPtr self, const char* value) {
  RIVLET_CHECK_HANDLE(self);
  self->value = Text(value);
}

const char* Cronet_HttpHeader_name_get(Cronet_HttpHeaderPtr self) {
  RIVLET_CHECK_HANDLE(self);
  // Points into the header's own string. It holds until the name is set again or the header is
  // destroyed; the value getter follows the same rule.
  return self->name.c_str();
}

const char* Cronet_HttpHeader_value_get(Cronet_HttpHeaderPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->value.c_str();
}

// ---- UrlResponseInfo ------------------------------------------------------

int32_t Cronet_UrlResponseInfo_http_status_code_get(Cronet_UrlResponseInfoPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->status;
}

uint32_t Cronet_UrlResponseInfo_all_headers_list_size(Cronet_UrlResponseInfoPtr self) {
  RIVLET_CHECK_HANDLE(self);
  // The count is narrowed to the 32 bits of the interface, matching the index type of the accessor
  // below.
  return static_cast<uint32_t>(self->headers.size());
}

Cronet_HttpHeaderPtr Cronet_UrlResponseInfo_all_headers_list_at(Cronet_UrlResponseInfoPtr self,
                                                                uint32_t index) {
  RIVLET_CHECK_HANDLE(self);
  // With three headers, indexes 0 to 2 are valid and 3 gives null. An empty list gives null for
  // any index.
  if (index >= self->headers.size()) return nullptr;
  // The header lives inside the response info's list and is lent, not given. It must not be passed
  // to Cronet_HttpHeader_Destroy, and it is gone once the response info is.
  return &self->headers[index];
}

const char* Cronet_UrlResponseInfo_negotiated_protocol_get(Cronet_UrlResponseInfoPtr self) {
  RIVLET_CHECK_HANDLE(self);
  return self->protocol.c_str();
}

// ---- UrlRequestParams -----------------------------------------------------

Cronet_UrlRequestParamsPtr Cronet_UrlRequestParams_Create(void) { return new Cronet_UrlRequestParams(); }

void Cronet_UrlRequestParams_Destroy(Cronet_UrlRequestParamsPtr self) {
  RIVLET_CHECK_HANDLE(self);
  delete self;
}

void Cronet_UrlRequestParams_http_method_set(Cronet_UrlRequestParamsPtr self, const char* http_method) {
  RIVLET_CHECK_HANDLE(self);
  self->method = Text(http_method);
}

void Cronet_UrlRequestParams_request_headers_add(Cronet_UrlRequestParamsPtr self,
                                                 Cronet_HttpHeaderPtr element) {
  RIVLET_CHECK_HANDLE(self);
  RIVLET_CHECK_HANDLE(element);
  // Stores a copy, so one header object can be changed and added again for the next entry. Order
  // is kept, and a repeated name makes a second entry instead of replacing the first.
  self->headers.push_back(*element);
}

void Cronet_UrlRequestParams_priority_set(Cronet_UrlRequestParamsPtr self,
                                          Cronet_UrlRequestParams_REQUEST_PRIORITY priority) {
  RIVLET_CHECK_HANDLE(self);
  self->priority = priority;
}

void Cronet_UrlRequestParams_upload_data_provider_set(Cronet_UrlRequestParamsPtr self,
                                                      Cronet_UploadDataProviderPtr upload_data_provider) {
  RIVLET_CHECK_HANDLE(self);
  // Unlike headers and credentials, the provider is kept by pointer, not copied. It has to stay
  // alive for as long as a request uses it. Null is accepted and removes a provider set earlier.
  self->provider = upload_data_provider;
}

void Cronet_UrlRequestParams_idempotency_set(Cronet_UrlRequestParamsPtr self,
                                             Cronet_UrlRequestParams_IDEMPOTENCY idempotency) {
  RIVLET_CHECK_HANDLE(self);
  self->idempotency = idempotency;
}

void Cronet_UrlRequestParams_request_timeout_set(Cronet_UrlRequestParamsPtr self, int32_t timeout_ms) {
  RIVLET_CHECK_HANDLE(self);
  // Stored as given, with no range check. Zero and negative values are kept too, as they are by
  // the other three timeout setters.
  self->request_timeout_ms = timeout_ms;
}

void Cronet_UrlRequestParams_connect_timeout_set(Cronet_UrlRequestParamsPtr self, int32_t timeout_ms) {
  RIVLET_CHECK_HANDLE(self);
  self->connect_timeout_ms = timeout_ms;
}

void Cronet_UrlRequestParams_read_timeout_set(Cronet_UrlRequestParamsPtr self, int32_t timeout_ms) {
  RIVLET_CHECK_HANDLE(self);
  self->read_timeout_ms = timeout_ms;
}

void Cronet_UrlRequestParams_write_timeout_set(Cronet_UrlRequestParamsPtr self, int32_t timeout_ms) {
  RIVLET_CHECK_HANDLE(self);
  self->write_timeout_ms = timeout_ms;
}

void Cronet_UrlRequestParams_load_flags_set(Cronet_UrlRequestParamsPtr self, int32_t load_flags) {
  RIVLET_CHECK_HANDLE(self);
  self->load_flags = load_flags;
}

void Cronet_UrlRequestParams_auth_credentials_set(Cronet_UrlRequestParamsPtr self,
                                                  Cronet_AuthCredentialsPtr auth_credentials) {
  RIVLET_CHECK_HANDLE(self);
  RIVLET_CHECK_HANDLE(auth_credentials);
  // A copy, so the credentials object can be destroyed right after the call, and later changes to
  // it have no effect here.
  self->auth = *auth_credentials;
}

}  // extern "C"

// Keeps one entry per key, in the order the keys were first set. Setting app_id to "1", app_name
// to "x" and then app_id to "2" leaves app_id "2" followed by app_name "x". The search is linear,
// which is enough for the short list of setters above.
void Cronet_RivletParams::Set(const char* key, const char* value) {
  // Null is stored as an empty value and does not remove the key, so a key set to null still has
  // an entry, unlike one that was not set.
  std::string v = value ? value : "";
  // Bound by reference, so the assignment below changes the stored entry and not a copy of it.
  for (auto& [k, old] : texts) {
    if (k == key) {
      old = v;
      return;
    }
  }
  texts.emplace_back(key, v);
}
