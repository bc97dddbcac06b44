// Controls of the scriptable fake Rivlet library. The client loads the fake
// by path; tests find these functions in the same module with dlsym.
#pragma once

#include <cstdint>

#include "rivlet/rivlet.h"

// Each row keeps return type, name and parameter list apart, so one list can be expanded twice in
// the test support: once into function pointer fields, once into dlsym lookups. The parameters sit
// in their own parentheses because their commas would otherwise split them into extra macro
// arguments. With the field macro, X(int, fake_live, (const char* kind)) becomes int(*fake_live)
// (const char* kind) = nullptr. A row added here gets its field and its lookup with no other edit,
// but the module must export the function under exactly this unmangled name. A changed signature
// must be changed here too, because the lookup casts without a check.
#define FAKE_RIVLET_CONTROLS(X)                                                              \
  X(void, fake_reset, ())                                                                    \
  X(void, fake_set_result, (const char* which, int value))                                   \
  X(int, fake_count, (const char* function))                                                 \
  X(int, fake_live, (const char* kind))                                                      \
  X(const char*, fake_thread_of, (const char* function))                                     \
  X(Cronet_UrlRequestPtr, fake_last_request, ())                                             \
  X(const char*, fake_request_info, (Cronet_UrlRequestPtr request))                          \
  X(void, fake_redirect, (Cronet_UrlRequestPtr r, int status, const char* headers))          \
  X(void, fake_response_started,                                                             \
    (Cronet_UrlRequestPtr r, int status, const char* protocol, const char* headers))         \
  X(int64_t, fake_pending_read_size, (Cronet_UrlRequestPtr r))                               \
  X(int, fake_read_completed, (Cronet_UrlRequestPtr r, const char* data, uint64_t n))        \
  X(void, fake_succeeded, (Cronet_UrlRequestPtr r))                                          \
  X(void, fake_failed, (Cronet_UrlRequestPtr r, int code, int internal, const char* msg))    \
  X(void, fake_canceled, (Cronet_UrlRequestPtr r))                                           \
  X(void, fake_null_callback, (Cronet_UrlRequestPtr r, const char* callback, const char* arg)) \
  X(int64_t, fake_upload_length, (Cronet_UrlRequestPtr r))                                   \
  X(void, fake_upload_read, (Cronet_UrlRequestPtr r, uint64_t size))                         \
  X(void, fake_upload_rewind, (Cronet_UrlRequestPtr r))                                      \
  X(void, fake_upload_close, (Cronet_UrlRequestPtr r))                                       \
  X(const char*, fake_upload_answers, (Cronet_UrlRequestPtr r))                              \
  X(void, fake_flush, ())
