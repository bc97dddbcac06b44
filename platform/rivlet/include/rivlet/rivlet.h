/*
 * Rivlet: flat C interface of the network library.
 *
 * Every object is an opaque handle created by a *_Create or *_CreateWith
 * function and released by its *_Destroy. Texts passed in are NUL-terminated
 * and copied; texts handed out are owned by the library and stay valid for
 * the lifetime of the object they were read from (response information,
 * headers and errors only during the callback that passed them).
 *
 * This one header is shared by librivlet.so and by every client.
 */
#ifndef RIVLET_RIVLET_H_
#define RIVLET_RIVLET_H_

#include <stdbool.h>
#include <stdint.h>

#if defined(RIVLET_BUILDING_LIBRARY)
#define RIVLET_EXPORT __attribute__((visibility("default")))
#else
#define RIVLET_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Opaque handles ---------------------------------------------------- */

typedef void* Cronet_ClientContext;

typedef struct Cronet_Buffer Cronet_Buffer;
typedef struct Cronet_Runnable Cronet_Runnable;
typedef struct Cronet_Executor Cronet_Executor;
typedef struct Cronet_Engine Cronet_Engine;
typedef struct Cronet_UrlRequestCallback Cronet_UrlRequestCallback;
typedef struct Cronet_UploadDataSink Cronet_UploadDataSink;
typedef struct Cronet_UploadDataProvider Cronet_UploadDataProvider;
typedef struct Cronet_UrlRequest Cronet_UrlRequest;
typedef struct Cronet_Error Cronet_Error;
typedef struct Cronet_OpaqueData Cronet_OpaqueData;
typedef struct Cronet_RivletParams Cronet_RivletParams;
typedef struct Cronet_AuthCredentials Cronet_AuthCredentials;
typedef struct Cronet_EngineParams Cronet_EngineParams;
typedef struct Cronet_HttpHeader Cronet_HttpHeader;
typedef struct Cronet_UrlResponseInfo Cronet_UrlResponseInfo;
typedef struct Cronet_UrlRequestParams Cronet_UrlRequestParams;

typedef Cronet_Buffer* Cronet_BufferPtr;
typedef Cronet_Runnable* Cronet_RunnablePtr;
typedef Cronet_Executor* Cronet_ExecutorPtr;
typedef Cronet_Engine* Cronet_EnginePtr;
typedef Cronet_UrlRequestCallback* Cronet_UrlRequestCallbackPtr;
typedef Cronet_UploadDataSink* Cronet_UploadDataSinkPtr;
typedef Cronet_UploadDataProvider* Cronet_UploadDataProviderPtr;
typedef Cronet_UrlRequest* Cronet_UrlRequestPtr;
typedef Cronet_Error* Cronet_ErrorPtr;
typedef Cronet_OpaqueData* Cronet_OpaqueDataPtr;
typedef Cronet_RivletParams* Cronet_RivletParamsPtr;
typedef Cronet_AuthCredentials* Cronet_AuthCredentialsPtr;
typedef Cronet_EngineParams* Cronet_EngineParamsPtr;
typedef Cronet_HttpHeader* Cronet_HttpHeaderPtr;
typedef Cronet_UrlResponseInfo* Cronet_UrlResponseInfoPtr;
typedef Cronet_UrlRequestParams* Cronet_UrlRequestParamsPtr;

/* ---- Result codes of calls (0 is success, failures are negative) -------- */

typedef enum Cronet_RESULT {
  Cronet_RESULT_SUCCESS = 0,
  Cronet_RESULT_ILLEGAL_ARGUMENT = -100,
  Cronet_RESULT_ILLEGAL_ARGUMENT_STORAGE_PATH_MUST_EXIST = -101,
  Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_PIN = -102,
  Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HOSTNAME = -103,
  Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_METHOD = -104,
  Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_HEADER = -105,
  Cronet_RESULT_ILLEGAL_STATE = -200,
  Cronet_RESULT_ILLEGAL_STATE_STORAGE_PATH_IN_USE = -201,
  Cronet_RESULT_ILLEGAL_STATE_CANNOT_SHUTDOWN_ENGINE_FROM_NETWORK_THREAD = -202,
  Cronet_RESULT_ILLEGAL_STATE_ENGINE_ALREADY_STARTED = -203,
  Cronet_RESULT_ILLEGAL_STATE_REQUEST_ALREADY_STARTED = -204,
  Cronet_RESULT_ILLEGAL_STATE_REQUEST_NOT_INITIALIZED = -205,
  Cronet_RESULT_ILLEGAL_STATE_REQUEST_ALREADY_INITIALIZED = -206,
  Cronet_RESULT_ILLEGAL_STATE_REQUEST_NOT_STARTED = -207,
  Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_REDIRECT = -208,
  Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_READ = -209,
  Cronet_RESULT_ILLEGAL_STATE_READ_FAILED = -210,
  Cronet_RESULT_NULL_POINTER = -300,
  Cronet_RESULT_NULL_POINTER_HOSTNAME = -301,
  Cronet_RESULT_NULL_POINTER_SHA256_PINS = -302,
  Cronet_RESULT_NULL_POINTER_EXPIRATION_DATE = -303,
  Cronet_RESULT_NULL_POINTER_ENGINE = -304,
  Cronet_RESULT_NULL_POINTER_URL = -305,
  Cronet_RESULT_NULL_POINTER_CALLBACK = -306,
  Cronet_RESULT_NULL_POINTER_EXECUTOR = -307,
  Cronet_RESULT_NULL_POINTER_METHOD = -308,
  Cronet_RESULT_NULL_POINTER_HEADER_NAME = -309,
  Cronet_RESULT_NULL_POINTER_HEADER_VALUE = -310,
  Cronet_RESULT_NULL_POINTER_PARAMS = -311,
  Cronet_RESULT_NULL_POINTER_REQUEST_FINISHED_INFO_LISTENER_EXECUTOR = -312,
} Cronet_RESULT;

/* ---- Error codes of failed requests (Cronet_Error_error_code_get) ------- */

typedef enum Cronet_Error_ERROR_CODE {
  Cronet_Error_ERROR_CODE_ERROR_CALLBACK = 0,               /* upload provider */
  Cronet_Error_ERROR_CODE_ERROR_HOSTNAME_NOT_RESOLVED = 1,
  Cronet_Error_ERROR_CODE_ERROR_INTERNET_DISCONNECTED = 2,
  Cronet_Error_ERROR_CODE_ERROR_NETWORK_CHANGED = 3,
  Cronet_Error_ERROR_CODE_ERROR_TIMED_OUT = 4,
  Cronet_Error_ERROR_CODE_ERROR_CONNECTION_CLOSED = 5,
  Cronet_Error_ERROR_CODE_ERROR_CONNECTION_TIMED_OUT = 6,
  Cronet_Error_ERROR_CODE_ERROR_CONNECTION_REFUSED = 7,
  Cronet_Error_ERROR_CODE_ERROR_CONNECTION_RESET = 8,
  Cronet_Error_ERROR_CODE_ERROR_ADDRESS_UNREACHABLE = 9,
  Cronet_Error_ERROR_CODE_ERROR_QUIC_PROTOCOL_FAILED = 10,
  Cronet_Error_ERROR_CODE_ERROR_OTHER = 11,
} Cronet_Error_ERROR_CODE;

/* Request priorities (Cronet_UrlRequestParams_priority_set). */
typedef enum Cronet_UrlRequestParams_REQUEST_PRIORITY {
  Cronet_UrlRequestParams_REQUEST_PRIORITY_REQUEST_PRIORITY_IDLE = 0,
  Cronet_UrlRequestParams_REQUEST_PRIORITY_REQUEST_PRIORITY_LOWEST = 1,
  Cronet_UrlRequestParams_REQUEST_PRIORITY_REQUEST_PRIORITY_LOW = 2,
  Cronet_UrlRequestParams_REQUEST_PRIORITY_REQUEST_PRIORITY_MEDIUM = 3,
  Cronet_UrlRequestParams_REQUEST_PRIORITY_REQUEST_PRIORITY_HIGHEST = 4,
} Cronet_UrlRequestParams_REQUEST_PRIORITY;

/* Idempotency (Cronet_UrlRequestParams_idempotency_set). */
typedef enum Cronet_UrlRequestParams_IDEMPOTENCY {
  Cronet_UrlRequestParams_IDEMPOTENCY_DEFAULT_IDEMPOTENCY = 0,
  Cronet_UrlRequestParams_IDEMPOTENCY_IDEMPOTENT = 1,
  Cronet_UrlRequestParams_IDEMPOTENCY_NOT_IDEMPOTENT = 2,
} Cronet_UrlRequestParams_IDEMPOTENCY;

/* Request load flag: send this request directly, never through a proxy. */
#define RIVLET_LOAD_BYPASS_PROXY 128

/* ---- Function types supplied by the client ------------------------------ */

/* Called from any of the library's threads; the client runs `command` later
 * on a thread of its own (Cronet_Runnable_Run, then Cronet_Runnable_Destroy). */
typedef void (*Cronet_Executor_ExecuteFunc)(Cronet_ExecutorPtr self,
                                            Cronet_RunnablePtr command);

/* Request callbacks; all arrive through the request's executor, one at a
 * time. Exactly one of succeeded, failed, canceled ends a started request. */
typedef void (*Cronet_UrlRequestCallback_OnRedirectReceivedFunc)(
    Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr request,
    Cronet_UrlResponseInfoPtr info, const char* new_location_url);
typedef void (*Cronet_UrlRequestCallback_OnResponseStartedFunc)(
    Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr request,
    Cronet_UrlResponseInfoPtr info);
typedef void (*Cronet_UrlRequestCallback_OnReadCompletedFunc)(
    Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr request,
    Cronet_UrlResponseInfoPtr info, Cronet_BufferPtr buffer,
    uint64_t bytes_read);
typedef void (*Cronet_UrlRequestCallback_OnSucceededFunc)(
    Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr request,
    Cronet_UrlResponseInfoPtr info);
typedef void (*Cronet_UrlRequestCallback_OnFailedFunc)(
    Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr request,
    Cronet_UrlResponseInfoPtr info, Cronet_ErrorPtr error);
typedef void (*Cronet_UrlRequestCallback_OnCanceledFunc)(
    Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr request,
    Cronet_UrlResponseInfoPtr info);

/* Upload provider functions; read, rewind and close arrive through the
 * request's executor. Length: byte count, or -1 for unknown (chunked). */
typedef int64_t (*Cronet_UploadDataProvider_GetLengthFunc)(
    Cronet_UploadDataProviderPtr self);
typedef void (*Cronet_UploadDataProvider_ReadFunc)(
    Cronet_UploadDataProviderPtr self, Cronet_UploadDataSinkPtr upload_data_sink,
    Cronet_BufferPtr buffer);
typedef void (*Cronet_UploadDataProvider_RewindFunc)(
    Cronet_UploadDataProviderPtr self, Cronet_UploadDataSinkPtr upload_data_sink);
typedef void (*Cronet_UploadDataProvider_CloseFunc)(
    Cronet_UploadDataProviderPtr self);

/* ---- Buffer ------------------------------------------------------------- */
RIVLET_EXPORT Cronet_BufferPtr Cronet_Buffer_Create(void);
RIVLET_EXPORT void Cronet_Buffer_Destroy(Cronet_BufferPtr self);
RIVLET_EXPORT void Cronet_Buffer_InitWithAlloc(Cronet_BufferPtr self, uint64_t size);
RIVLET_EXPORT uint64_t Cronet_Buffer_GetSize(Cronet_BufferPtr self);
RIVLET_EXPORT void* Cronet_Buffer_GetData(Cronet_BufferPtr self);

/* ---- Runnable ----------------------------------------------------------- */
RIVLET_EXPORT void Cronet_Runnable_Destroy(Cronet_RunnablePtr self);
RIVLET_EXPORT void Cronet_Runnable_Run(Cronet_RunnablePtr self);

/* ---- Executor ----------------------------------------------------------- */
RIVLET_EXPORT Cronet_ExecutorPtr Cronet_Executor_CreateWith(
    Cronet_Executor_ExecuteFunc execute_func);
RIVLET_EXPORT void Cronet_Executor_Destroy(Cronet_ExecutorPtr self);
RIVLET_EXPORT void Cronet_Executor_SetClientContext(Cronet_ExecutorPtr self,
                                                    Cronet_ClientContext client_context);
RIVLET_EXPORT Cronet_ClientContext Cronet_Executor_GetClientContext(Cronet_ExecutorPtr self);

/* ---- Engine ------------------------------------------------------------- */
RIVLET_EXPORT Cronet_EnginePtr Cronet_Engine_Create(void);
RIVLET_EXPORT void Cronet_Engine_Destroy(Cronet_EnginePtr self);
/* Parameters are copied; the caller keeps and destroys `params`. */
RIVLET_EXPORT Cronet_RESULT Cronet_Engine_StartWithParams(Cronet_EnginePtr self,
                                                          Cronet_EngineParamsPtr params);
RIVLET_EXPORT Cronet_RESULT Cronet_Engine_Shutdown(Cronet_EnginePtr self);
/* Proxy rule "http=HOST:PORT;https=HOST:PORT" (or "HOST:PORT" for both);
 * empty text: direct. Applies to requests started afterwards. */
RIVLET_EXPORT Cronet_RESULT Cronet_Engine_SetProxyConfig(Cronet_EnginePtr self,
                                                         const char* proxy_rules);
RIVLET_EXPORT void Cronet_Engine_SetInitModeWithInject(Cronet_EnginePtr self, int32_t mode);

/* ---- UrlRequestCallback ------------------------------------------------- */
RIVLET_EXPORT Cronet_UrlRequestCallbackPtr Cronet_UrlRequestCallback_CreateWith(
    Cronet_UrlRequestCallback_OnRedirectReceivedFunc on_redirect_received,
    Cronet_UrlRequestCallback_OnResponseStartedFunc on_response_started,
    Cronet_UrlRequestCallback_OnReadCompletedFunc on_read_completed,
    Cronet_UrlRequestCallback_OnSucceededFunc on_succeeded,
    Cronet_UrlRequestCallback_OnFailedFunc on_failed,
    Cronet_UrlRequestCallback_OnCanceledFunc on_canceled);
RIVLET_EXPORT void Cronet_UrlRequestCallback_Destroy(Cronet_UrlRequestCallbackPtr self);
RIVLET_EXPORT void Cronet_UrlRequestCallback_SetClientContext(
    Cronet_UrlRequestCallbackPtr self, Cronet_ClientContext client_context);
RIVLET_EXPORT Cronet_ClientContext Cronet_UrlRequestCallback_GetClientContext(
    Cronet_UrlRequestCallbackPtr self);

/* ---- UploadDataSink (answers of the upload provider; any thread) -------- */
RIVLET_EXPORT void Cronet_UploadDataSink_OnReadSucceeded(Cronet_UploadDataSinkPtr self,
                                                         uint64_t bytes_read,
                                                         bool final_chunk);
RIVLET_EXPORT void Cronet_UploadDataSink_OnReadError(Cronet_UploadDataSinkPtr self,
                                                     const char* error_message);
RIVLET_EXPORT void Cronet_UploadDataSink_OnRewindSucceeded(Cronet_UploadDataSinkPtr self);
RIVLET_EXPORT void Cronet_UploadDataSink_OnRewindError(Cronet_UploadDataSinkPtr self,
                                                       const char* error_message);

/* ---- UploadDataProvider ------------------------------------------------- */
RIVLET_EXPORT Cronet_UploadDataProviderPtr Cronet_UploadDataProvider_CreateWith(
    Cronet_UploadDataProvider_GetLengthFunc get_length_func,
    Cronet_UploadDataProvider_ReadFunc read_func,
    Cronet_UploadDataProvider_RewindFunc rewind_func,
    Cronet_UploadDataProvider_CloseFunc close_func);
RIVLET_EXPORT void Cronet_UploadDataProvider_Destroy(Cronet_UploadDataProviderPtr self);
RIVLET_EXPORT void Cronet_UploadDataProvider_SetClientContext(
    Cronet_UploadDataProviderPtr self, Cronet_ClientContext client_context);
RIVLET_EXPORT Cronet_ClientContext Cronet_UploadDataProvider_GetClientContext(
    Cronet_UploadDataProviderPtr self);

/* ---- UrlRequest --------------------------------------------------------- */
RIVLET_EXPORT Cronet_UrlRequestPtr Cronet_UrlRequest_Create(void);
RIVLET_EXPORT void Cronet_UrlRequest_Destroy(Cronet_UrlRequestPtr self);
/* Copies url and params; the caller destroys params afterwards. */
RIVLET_EXPORT Cronet_RESULT Cronet_UrlRequest_InitWithParams(
    Cronet_UrlRequestPtr self, Cronet_EnginePtr engine, const char* url,
    Cronet_UrlRequestParamsPtr params, Cronet_UrlRequestCallbackPtr callback,
    Cronet_ExecutorPtr executor);
/* A start that fails delivers no callback. */
RIVLET_EXPORT Cronet_RESULT Cronet_UrlRequest_Start(Cronet_UrlRequestPtr self);
RIVLET_EXPORT Cronet_RESULT Cronet_UrlRequest_FollowRedirect(Cronet_UrlRequestPtr self);
/* The buffer belongs to the library until it comes back in
 * on_read_completed; a buffer held when the request ends is destroyed by
 * the library. */
RIVLET_EXPORT Cronet_RESULT Cronet_UrlRequest_Read(Cronet_UrlRequestPtr self,
                                                   Cronet_BufferPtr buffer);
RIVLET_EXPORT void Cronet_UrlRequest_Cancel(Cronet_UrlRequestPtr self);
/* JSON text describing the request (credentials redacted), owned by the
 * request and valid until its next call or its Destroy; NULL when the
 * request never started. */
RIVLET_EXPORT const char* Cronet_UrlRequest_GetRequestLog(Cronet_UrlRequestPtr self);

/* ---- Error (borrowed during on_failed) ---------------------------------- */
RIVLET_EXPORT Cronet_Error_ERROR_CODE Cronet_Error_error_code_get(Cronet_ErrorPtr self);
RIVLET_EXPORT const char* Cronet_Error_message_get(Cronet_ErrorPtr self);
RIVLET_EXPORT int32_t Cronet_Error_internal_error_code_get(Cronet_ErrorPtr self);

/* ---- OpaqueData (a DER certificate: an extra trusted root) -------------- */
RIVLET_EXPORT Cronet_OpaqueDataPtr Cronet_OpaqueData_Create(void);
RIVLET_EXPORT void Cronet_OpaqueData_Destroy(Cronet_OpaqueDataPtr self);
RIVLET_EXPORT void Cronet_OpaqueData_data_add(Cronet_OpaqueDataPtr self, uint8_t element);

/* ---- RivletParams ------------------------------------------------------- */
RIVLET_EXPORT Cronet_RivletParamsPtr Cronet_RivletParams_Create(void);
RIVLET_EXPORT void Cronet_RivletParams_Destroy(Cronet_RivletParamsPtr self);
RIVLET_EXPORT void Cronet_RivletParams_app_id_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_app_name_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_device_id_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_version_code_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_device_platform_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_update_version_code_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_pmx_host_first_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_pmx_host_second_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_pmx_host_third_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_is_main_process_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_is_drop_first_pmx_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_domain_httpdns_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_domain_netlog_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_domain_kep_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_get_domain_default_json_set(Cronet_RivletParamsPtr self, const char* value);
RIVLET_EXPORT void Cronet_RivletParams_pmx_load_flags_set(Cronet_RivletParamsPtr self, int32_t flags);
RIVLET_EXPORT void Cronet_RivletParams_httpdns_load_flags_set(Cronet_RivletParamsPtr self, int32_t flags);

/* ---- AuthCredentials (proxy credentials) -------------------------------- */
RIVLET_EXPORT Cronet_AuthCredentialsPtr Cronet_AuthCredentials_Create(void);
RIVLET_EXPORT void Cronet_AuthCredentials_Destroy(Cronet_AuthCredentialsPtr self);
RIVLET_EXPORT void Cronet_AuthCredentials_username_set(Cronet_AuthCredentialsPtr self, const char* username);
RIVLET_EXPORT void Cronet_AuthCredentials_password_set(Cronet_AuthCredentialsPtr self, const char* password);

/* ---- EngineParams ------------------------------------------------------- */
RIVLET_EXPORT Cronet_EngineParamsPtr Cronet_EngineParams_Create(void);
RIVLET_EXPORT void Cronet_EngineParams_Destroy(Cronet_EngineParamsPtr self);
RIVLET_EXPORT void Cronet_EngineParams_user_agent_set(Cronet_EngineParamsPtr self, const char* user_agent);
RIVLET_EXPORT void Cronet_EngineParams_storage_path_set(Cronet_EngineParamsPtr self, const char* storage_path);
RIVLET_EXPORT void Cronet_EngineParams_enable_quic_set(Cronet_EngineParamsPtr self, bool enable_quic);
RIVLET_EXPORT void Cronet_EngineParams_enable_http2_set(Cronet_EngineParamsPtr self, bool enable_http2);
RIVLET_EXPORT void Cronet_EngineParams_enable_brotli_set(Cronet_EngineParamsPtr self, bool enable_brotli);
/* JSON object text. The key "rivlet_test_settings" names the test settings
 * file (see README). */
RIVLET_EXPORT void Cronet_EngineParams_experimental_options_set(Cronet_EngineParamsPtr self, const char* experimental_options);
RIVLET_EXPORT void Cronet_EngineParams_enable_network_quality_estimator_set(Cronet_EngineParamsPtr self, bool enable);
RIVLET_EXPORT void Cronet_EngineParams_enable_opaque_data_store_set(Cronet_EngineParamsPtr self, bool enable);
/* Copies the blob. */
RIVLET_EXPORT void Cronet_EngineParams_opaque_data_store_add(Cronet_EngineParamsPtr self, Cronet_OpaqueDataPtr element);
RIVLET_EXPORT void Cronet_EngineParams_enable_verbose_log_set(Cronet_EngineParamsPtr self, bool enable);
/* Copies the Rivlet parameters; the caller keeps and destroys its handle. */
RIVLET_EXPORT void Cronet_EngineParams_rivlet_params_set(Cronet_EngineParamsPtr self, Cronet_RivletParamsPtr rivlet_params);

/* ---- HttpHeader --------------------------------------------------------- */
RIVLET_EXPORT Cronet_HttpHeaderPtr Cronet_HttpHeader_Create(void);
RIVLET_EXPORT void Cronet_HttpHeader_Destroy(Cronet_HttpHeaderPtr self);
RIVLET_EXPORT void Cronet_HttpHeader_name_set(Cronet_HttpHeaderPtr self, const char* name);
RIVLET_EXPORT void Cronet_HttpHeader_value_set(Cronet_HttpHeaderPtr self, const char* value);
RIVLET_EXPORT const char* Cronet_HttpHeader_name_get(Cronet_HttpHeaderPtr self);
RIVLET_EXPORT const char* Cronet_HttpHeader_value_get(Cronet_HttpHeaderPtr self);

/* ---- UrlResponseInfo (borrowed during a callback) ----------------------- */
RIVLET_EXPORT int32_t Cronet_UrlResponseInfo_http_status_code_get(Cronet_UrlResponseInfoPtr self);
RIVLET_EXPORT uint32_t Cronet_UrlResponseInfo_all_headers_list_size(Cronet_UrlResponseInfoPtr self);
RIVLET_EXPORT Cronet_HttpHeaderPtr Cronet_UrlResponseInfo_all_headers_list_at(Cronet_UrlResponseInfoPtr self, uint32_t index);
/* "http/1.0", "http/1.1", "h2" or "h3". */
RIVLET_EXPORT const char* Cronet_UrlResponseInfo_negotiated_protocol_get(Cronet_UrlResponseInfoPtr self);

/* ---- UrlRequestParams --------------------------------------------------- */
RIVLET_EXPORT Cronet_UrlRequestParamsPtr Cronet_UrlRequestParams_Create(void);
RIVLET_EXPORT void Cronet_UrlRequestParams_Destroy(Cronet_UrlRequestParamsPtr self);
RIVLET_EXPORT void Cronet_UrlRequestParams_http_method_set(Cronet_UrlRequestParamsPtr self, const char* http_method);
/* Copies the header. Headers named "x-rivlet-..." steer the library and are
 * never sent. */
RIVLET_EXPORT void Cronet_UrlRequestParams_request_headers_add(Cronet_UrlRequestParamsPtr self, Cronet_HttpHeaderPtr element);
RIVLET_EXPORT void Cronet_UrlRequestParams_priority_set(Cronet_UrlRequestParamsPtr self, Cronet_UrlRequestParams_REQUEST_PRIORITY priority);
/* The provider stays the client's; the library calls its close function
 * when it no longer needs it, unless a read of it is unanswered when the
 * request ends (the client then closes it itself). */
RIVLET_EXPORT void Cronet_UrlRequestParams_upload_data_provider_set(Cronet_UrlRequestParamsPtr self, Cronet_UploadDataProviderPtr upload_data_provider);
RIVLET_EXPORT void Cronet_UrlRequestParams_idempotency_set(Cronet_UrlRequestParamsPtr self, Cronet_UrlRequestParams_IDEMPOTENCY idempotency);
/* Time-outs in milliseconds; 0 or negative: none. */
RIVLET_EXPORT void Cronet_UrlRequestParams_request_timeout_set(Cronet_UrlRequestParamsPtr self, int32_t timeout_ms);
RIVLET_EXPORT void Cronet_UrlRequestParams_connect_timeout_set(Cronet_UrlRequestParamsPtr self, int32_t timeout_ms);
RIVLET_EXPORT void Cronet_UrlRequestParams_read_timeout_set(Cronet_UrlRequestParamsPtr self, int32_t timeout_ms);
RIVLET_EXPORT void Cronet_UrlRequestParams_write_timeout_set(Cronet_UrlRequestParamsPtr self, int32_t timeout_ms);
RIVLET_EXPORT void Cronet_UrlRequestParams_load_flags_set(Cronet_UrlRequestParamsPtr self, int32_t load_flags);
/* Copies the credentials; the caller destroys its handle. */
RIVLET_EXPORT void Cronet_UrlRequestParams_auth_credentials_set(Cronet_UrlRequestParamsPtr self, Cronet_AuthCredentialsPtr auth_credentials);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* RIVLET_RIVLET_H_ */
