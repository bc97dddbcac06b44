// The Vespin network-diagnosis library: plain records and free functions
// only, so its user depends on no class of the library. Every function is
// callable from any thread and returns a 32-bit code (see README.md).
#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_SDK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_SDK_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Input: `length` bytes of text at `data` (null `data`: empty text, `kind`
// ignored). Output of a synchronous query: a library-allocated copy with a
// terminating NUL, its length without the NUL, and the kind of content.
typedef struct VespinBuffer {
  char* data;
  int32_t length;
  int32_t kind;
} VespinBuffer;

enum {
  kVespinBufferAdaptersInfo = 4,
  kVespinBufferCertList = 5,
};

typedef struct VespinTaskResult {
  const char* json;  // valid only during the callback
  int32_t json_length;
  int32_t stage_code;  // 5 + task type for types 1 to 7, else 0
  int32_t task_id;
  void* user_data;
} VespinTaskResult;

typedef void (*VespinResultFn)(const VespinTaskResult* result);

// A null `fn` drops the results.
typedef struct VespinCallback {
  VespinResultFn fn;
  void* user_data;
} VespinCallback;

typedef int32_t VespinTaskType;
enum {
  kVespinTaskEnvironmentCheck = 1,
  kVespinTaskDomainCheck = 2,
  kVespinTaskNetTool = 3,
  kVespinTaskSpeedTest = 4,
  kVespinTaskProxyConfig = 5,
  kVespinTaskEnvDetect = 6,
  kVespinTaskNetDetect = 7,
  kVespinTaskCertImport = 8,
};

enum {
  kVespinOk = 0,
  kVespinInvalidArgument = -1000,
  kVespinNoTaskRunner = -1003,
  kVespinAlreadyInitialized = -1004,
  kVespinInvalidJson = -1005,
  kVespinNotInitialized = -1007,
};

int32_t InitializeVespinSDK(const VespinBuffer* config);
// Blocks until every task has ended and the library's threads are stopped.
int32_t ReleaseVespinSDK(void);
// {"proxy_config", "username", "password"}; applies to later requests.
int32_t SetVespinProxyConfig(const VespinBuffer* config);

int32_t StartVespinEnvironmentCheck(uint32_t* task_id, const VespinCallback* callback);
int32_t StartVespinDomainCheck(const VespinBuffer* params, uint32_t* task_id,
                               const VespinCallback* callback);
int32_t StartVespinNetTool(const VespinBuffer* params, uint32_t* task_id,
                           const VespinCallback* callback);
int32_t StartVespinSpeedTest(const VespinBuffer* params, uint32_t* task_id,
                             const VespinCallback* callback);
int32_t StartVespinProxyConfigQuery(uint32_t* task_id, const VespinCallback* callback);
int32_t StartVespinEnvDetect(const VespinBuffer* params, uint32_t* task_id,
                             const VespinCallback* callback);
int32_t StartVespinNetDetect(const VespinBuffer* params, uint32_t* task_id,
                             const VespinCallback* callback);
int32_t CancelVespinTask(int32_t task_id);

// Runs on the calling thread.
int32_t ImportVespinCertificate(const VespinBuffer* params);
// Fill `out` with library-allocated JSON; give it back with FreeVespinBuffer.
int32_t GetVespinRootCertList(uint8_t store_selector, VespinBuffer* out);
int32_t GetVespinAdaptersInfo(VespinBuffer* out);
int32_t FreeVespinBuffer(VespinBuffer* buffer);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_SDK_H_
