// The library's exported interface, for hosts that link or load it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
namespace tallyer {
// Owned by the host; the library copies it right after the callback returns.
struct HttpClientResponse {
  int64_t status;    // HTTP status, 0 when no reply came
  const char* body;  // NUL-terminated reply text, "" when there is none
};
}  // namespace tallyer
typedef tallyer::HttpClientResponse TallyerHttpClientResponse;

extern "C" {
#else
// The same record for C hosts.
typedef struct TallyerHttpClientResponse {
  int64_t status;
  const char* body;
} TallyerHttpClientResponse;
#endif

typedef const TallyerHttpClientResponse* (*TallyerHttpPost)(const char* url, const uint8_t* body,
                                                            uint64_t body_len, const char* headers_json);
typedef void (*TallyerDidObserver)(uint64_t device_id);

void Tallyer_init(const char* aid, const char* channel);
void Tallyer_setDbDir(const char* dir);
void Tallyer_launch(void);
void Tallyer_terminate(void);
void Tallyer_setHttpClient(TallyerHttpPost cb);
void Tallyer_onEvent(const char* name, const char* params_json);
void Tallyer_addCustomHeader(const char* key, const char* value);
uint64_t Tallyer_getDeviceId(void);
void Tallyer_flush(void);
void Tallyer_registerDidObserver(TallyerDidObserver cb);

#ifdef __cplusplus
}
#endif
