// The Rivlet symbol table and one call wrapper per function the client uses.
// Wrappers carry the Rivlet names, in namespace rivlet::sys; a function the
// loaded library lacks fails only when its wrapper is called.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "rivlet/rivlet.h"

// The one list behind the Fn values, the name strings, the slots and the call wrappers; each use
// passes a macro as X, which is expanded once per name. Position in the list is the function's
// index, so the tables agree without being kept in step by hand. To add a function, add one X
// line: rivlet.h must declare that exact name, since the wrapper takes its type from there and the
// loader looks up the same text. Each line but the last needs its backslash, or the macro ends
// early.
#define RIVLET_USED_FUNCTIONS(X)                       \
  X(Cronet_Buffer_Create)                              \
  X(Cronet_Buffer_Destroy)                             \
  X(Cronet_Buffer_InitWithAlloc)                       \
  X(Cronet_Buffer_GetSize)                             \
  X(Cronet_Buffer_GetData)                             \
  X(Cronet_Runnable_Destroy)                           \
  X(Cronet_Runnable_Run)                               \
  X(Cronet_Executor_Destroy)                           \
  X(Cronet_Executor_SetClientContext)                  \
  X(Cronet_Executor_GetClientContext)                  \
  X(Cronet_Executor_CreateWith)                        \
  X(Cronet_Engine_Create)                              \
  X(Cronet_Engine_Destroy)                             \
  X(Cronet_Engine_StartWithParams)                     \
  X(Cronet_Engine_Shutdown)                            \
  X(Cronet_Engine_SetProxyConfig)                      \
  X(Cronet_Engine_SetInitModeWithInject)               \
  X(Cronet_UrlRequestCallback_Destroy)                 \
  X(Cronet_UrlRequestCallback_SetClientContext)        \
  X(Cronet_UrlRequestCallback_GetClientContext)        \
  X(Cronet_UrlRequestCallback_CreateWith)              \
  X(Cronet_UploadDataSink_OnReadSucceeded)             \
  X(Cronet_UploadDataSink_OnReadError)                 \
  X(Cronet_UploadDataSink_OnRewindError)               \
  X(Cronet_UploadDataProvider_Destroy)                 \
  X(Cronet_UploadDataProvider_SetClientContext)        \
  X(Cronet_UploadDataProvider_GetClientContext)        \
  X(Cronet_UploadDataProvider_CreateWith)              \
  X(Cronet_UrlRequest_Create)                          \
  X(Cronet_UrlRequest_Destroy)                         \
  X(Cronet_UrlRequest_InitWithParams)                  \
  X(Cronet_UrlRequest_Start)                           \
  X(Cronet_UrlRequest_FollowRedirect)                  \
  X(Cronet_UrlRequest_Read)                            \
  X(Cronet_UrlRequest_Cancel)                          \
  X(Cronet_UrlRequest_GetRequestLog)                   \
  X(Cronet_Error_error_code_get)                       \
  X(Cronet_Error_message_get)                          \
  X(Cronet_Error_internal_error_code_get)              \
  X(Cronet_OpaqueData_Create)                          \
  X(Cronet_OpaqueData_Destroy)                         \
  X(Cronet_OpaqueData_data_add)                        \
  X(Cronet_RivletParams_Create)                        \
  X(Cronet_RivletParams_Destroy)                       \
  X(Cronet_RivletParams_app_id_set)                    \
  X(Cronet_RivletParams_app_name_set)                  \
  X(Cronet_RivletParams_device_id_set)                 \
  X(Cronet_RivletParams_version_code_set)              \
  X(Cronet_RivletParams_device_platform_set)           \
  X(Cronet_RivletParams_update_version_code_set)       \
  X(Cronet_RivletParams_pmx_host_first_set)            \
  X(Cronet_RivletParams_pmx_host_second_set)           \
  X(Cronet_RivletParams_pmx_host_third_set)            \
  X(Cronet_RivletParams_is_main_process_set)           \
  X(Cronet_RivletParams_is_drop_first_pmx_set)         \
  X(Cronet_RivletParams_domain_httpdns_set)            \
  X(Cronet_RivletParams_domain_netlog_set)             \
  X(Cronet_RivletParams_domain_kep_set)                \
  X(Cronet_RivletParams_get_domain_default_json_set)   \
  X(Cronet_RivletParams_pmx_load_flags_set)            \
  X(Cronet_RivletParams_httpdns_load_flags_set)        \
  X(Cronet_AuthCredentials_Create)                     \
  X(Cronet_AuthCredentials_Destroy)                    \
  X(Cronet_AuthCredentials_username_set)               \
  X(Cronet_AuthCredentials_password_set)               \
  X(Cronet_EngineParams_Create)                        \
  X(Cronet_EngineParams_Destroy)                       \
  X(Cronet_EngineParams_user_agent_set)                \
  X(Cronet_EngineParams_storage_path_set)              \
  X(Cronet_EngineParams_enable_quic_set)               \
  X(Cronet_EngineParams_enable_http2_set)              \
  X(Cronet_EngineParams_enable_brotli_set)             \
  X(Cronet_EngineParams_experimental_options_set)      \
  X(Cronet_EngineParams_enable_network_quality_estimator_set) \
  X(Cronet_EngineParams_enable_opaque_data_store_set)  \
  X(Cronet_EngineParams_opaque_data_store_add)         \
  X(Cronet_EngineParams_enable_verbose_log_set)        \
  X(Cronet_EngineParams_rivlet_params_set)             \
  X(Cronet_HttpHeader_Create)                          \
  X(Cronet_HttpHeader_Destroy)                         \
  X(Cronet_HttpHeader_name_set)                        \
  X(Cronet_HttpHeader_value_set)                       \
  X(Cronet_HttpHeader_name_get)                        \
  X(Cronet_HttpHeader_value_get)                       \
  X(Cronet_UrlResponseInfo_http_status_code_get)       \
  X(Cronet_UrlResponseInfo_all_headers_list_size)      \
  X(Cronet_UrlResponseInfo_all_headers_list_at)        \
  X(Cronet_UrlResponseInfo_negotiated_protocol_get)    \
  X(Cronet_UrlRequestParams_Create)                    \
  X(Cronet_UrlRequestParams_Destroy)                   \
  X(Cronet_UrlRequestParams_http_method_set)           \
  X(Cronet_UrlRequestParams_request_headers_add)       \
  X(Cronet_UrlRequestParams_priority_set)              \
  X(Cronet_UrlRequestParams_upload_data_provider_set)  \
  X(Cronet_UrlRequestParams_idempotency_set)           \
  X(Cronet_UrlRequestParams_request_timeout_set)       \
  X(Cronet_UrlRequestParams_connect_timeout_set)       \
  X(Cronet_UrlRequestParams_read_timeout_set)          \
  X(Cronet_UrlRequestParams_write_timeout_set)         \
  X(Cronet_UrlRequestParams_load_flags_set)            \
  X(Cronet_UrlRequestParams_auth_credentials_set)

namespace rivlet::sys {

// Values run from 0 in list order: Cronet_Buffer_Create is 0, Cronet_Buffer_Destroy is 1, and
// kCount, coming after the last name, equals the number of names. The loader casts plain indexes
// back to Fn, so no enumerator may be given a value of its own.
enum class Fn : std::size_t {
#define RIVLET_ENUM(name) name,
  RIVLET_USED_FUNCTIONS(RIVLET_ENUM)
#undef RIVLET_ENUM
  kCount
};

// Sizes the slot array and bounds the loader's loop, so both grow with the list; kCount itself has
// no slot.
inline constexpr std::size_t kFunctionCount = static_cast<std::size_t>(Fn::kCount);

// A resolved entry point, or the reason the name did not resolve.
struct Slot {
  // Stays null when the lookup failed; entry() tests this field, not the text, to decide whether
  // to panic.
  void* entry = nullptr;
  // Empty when the lookup succeeded; otherwise entry() appends it to the panic message.
  std::string error;  // description of the resolution error
};

// The dlopen handle and one slot per Fn, indexed by the enum value. Slots hold addresses inside
// the module, so they are good only while it stays loaded; no destructor here closes it, and a
// copy shares the same handle.
struct RivletSymbols {
  void* module = nullptr;
  Slot slots[kFunctionCount];
};

// Gives the exact text passed to dlsym, a string literal that lives as long as the program. The
// index is not checked, so `f` must be below kCount.
const char* function_name(Fn f);

// The entry point of `f`; the "Expected function, got error." panic when
// the loaded library lacks it.
void* entry(Fn f);

// Fetches the slot on each call, then casts the untyped address to the type of the global C
// function of the same name. The leading :: picks that declaration and not the wrapper, and
// decltype does not evaluate it, so the symbol need not be linked in. Arguments are deduced before
// they reach the C signature: for a pointer parameter pass nullptr, because a literal 0 becomes an
// int and does not convert.
#define RIVLET_WRAPPER(name)                                                \
  template <class... A>                                                     \
  inline auto name(A&&... args) {                                           \
    return reinterpret_cast<decltype(&::name)>(entry(Fn::name))(std::forward<A>(args)...); \
  }
// Makes one template per listed name, so sys::Cronet_Buffer_Create() reaches slot 0 of the loaded
// table.
RIVLET_USED_FUNCTIONS(RIVLET_WRAPPER)
#undef RIVLET_WRAPPER

}  // namespace rivlet::sys
