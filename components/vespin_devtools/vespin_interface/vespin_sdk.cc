/*
 * Turns plain C calls into calls on the singletons behind the library: arguments are checked, the
 * caller's text is copied into a std::string, and a return code reports the outcome. The seven
 * Start functions differ only in task type and in whether they take parameters, so they share one
 * path that creates an id, parses the JSON and queues the task. Certificate import takes a similar
 * path but gets its result directly. The two list queries and the proxy setter need no earlier
 * InitializeVespinSDK, while starting, cancelling and importing do.
 */
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/json_text.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/devtools/handler/utils/net_utils.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_manager.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task_manager.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task_types.h"
#include "components/vespin_devtools/vespin_interface/vespin_repair/vespin_cert_utils.h"

using vespin_interface::VespinManager;
using vespin_interface::VespinTaskManager;

namespace {

// The copy is bounded by length, so input needs no NUL; null data or a length of zero or less
// gives empty text. The record itself is dereferenced unchecked, so callers test it for null
// first.
std::string BufferText(const VespinBuffer* buffer) {
  if (!buffer->data || buffer->length <= 0) return std::string();
  return std::string(buffer->data, static_cast<size_t>(buffer->length));
}

// A library-allocated, NUL-terminated copy for the caller.
void FillBuffer(const std::string& text, int32_t kind, VespinBuffer* out) {
  // One extra byte holds the NUL, which length leaves out. If malloc fails, data is null and
  // length 0, with kind still set. FreeVespinBuffer relies on this memory coming from malloc.
  char* data = static_cast<char*>(std::malloc(text.size() + 1));
  if (data) {
    std::memcpy(data, text.data(), text.size());
    data[text.size()] = '\0';
  }
  out->data = data;
  out->length = data ? static_cast<int32_t>(text.size()) : 0;
  out->kind = kind;
}

// Clears the id before the init check, so a start refused for lack of init leaves 0 there. The
// real id is written before the task is queued, so it is in place before any result can arrive.
int32_t StartTask(int32_t task_type, const VespinBuffer* params, bool takes_params,
                  uint32_t* task_id, const VespinCallback* callback) {
  if (!task_id || (takes_params && !params)) return kVespinInvalidArgument;
  *task_id = 0;
  if (!VespinManager::Get().IsInitialized()) return kVespinNotInitialized;
  VespinTaskManager& manager = VespinTaskManager::Get();
  // Making the parameters uses up an id even if the start fails later: a call with bad JSON
  // returns an error, yet the next start gets the following number.
  std::unique_ptr<vespin_interface::VespinTaskParams> task_params = manager.MakeParams(task_type);
  *task_id = static_cast<uint32_t>(task_params->task_id());
  // A holder is made even without a callback, since the task still has to run. Both callback
  // fields are copied, so the caller's record may go away after this call, but what user_data
  // points to must last until the results have come.
  auto holder = std::make_unique<vespin_interface::VespinCallbackHolder>();
  holder->task_id = task_params->task_id();
  if (callback) {
    holder->fn = callback->fn;
    holder->user_data = callback->user_data;
  }
  if (takes_params) {
    // Parsing happens on the calling thread, so bad parameters come back as this call's return
    // code and nothing is queued.
    int32_t code = task_params->ParsedJsonParams(BufferText(params));
    if (code != kVespinOk) return code;
  }
  return manager.DoTaskAsync(std::move(task_params), std::move(holder));
}

}  // namespace

extern "C" {

int32_t InitializeVespinSDK(const VespinBuffer* config) {
  if (!config) return kVespinInvalidArgument;
  return VespinManager::Get().InitSdkSettings(BufferText(config));
}

int32_t ReleaseVespinSDK(void) {
  VespinManager::Get().ReleaseSDK();
  return kVespinOk;
}

// Each setting is applied on its own, and one with a missing key or a value that is not a string
// is skipped without an error. Unlike InitializeVespinSDK, null data is refused here, not read as
// empty text.
int32_t SetVespinProxyConfig(const VespinBuffer* config) {
  if (!config || !config->data) return kVespinInvalidArgument;
  nlohmann::json value = base::ParseJsonText(BufferText(config));
  if (!value.is_object()) return kVespinInvalidJson;
  auto proxy = value.find("proxy_config");
  if (proxy != value.end() && proxy->is_string()) {
    zel::SetSimpleUrlRequestProxy(proxy->get<std::string>());
  }
  auto user = value.find("username");
  auto password = value.find("password");
  // Name and password are stored only as a pair: {"password":"q"} alone keeps the earlier login
  // and still returns kVespinOk.
  if (user != value.end() && user->is_string() && password != value.end() &&
      password->is_string()) {
    zel::SetSimpleUrlRequestProxyAuth(user->get<std::string>(), password->get<std::string>());
  }
  return kVespinOk;
}

int32_t StartVespinEnvironmentCheck(uint32_t* task_id, const VespinCallback* callback) {
  return StartTask(kVespinTaskEnvironmentCheck, nullptr, false, task_id, callback);
}
int32_t StartVespinDomainCheck(const VespinBuffer* params, uint32_t* task_id,
                               const VespinCallback* callback) {
  return StartTask(kVespinTaskDomainCheck, params, true, task_id, callback);
}
int32_t StartVespinNetTool(const VespinBuffer* params, uint32_t* task_id,
                           const VespinCallback* callback) {
  return StartTask(kVespinTaskNetTool, params, true, task_id, callback);
}
int32_t StartVespinSpeedTest(const VespinBuffer* params, uint32_t* task_id,
                             const VespinCallback* callback) {
  return StartTask(kVespinTaskSpeedTest, params, true, task_id, callback);
}
int32_t StartVespinProxyConfigQuery(uint32_t* task_id, const VespinCallback* callback) {
  return StartTask(kVespinTaskProxyConfig, nullptr, false, task_id, callback);
}
int32_t StartVespinEnvDetect(const VespinBuffer* params, uint32_t* task_id,
                             const VespinCallback* callback) {
  return StartTask(kVespinTaskEnvDetect, params, true, task_id, callback);
}
int32_t StartVespinNetDetect(const VespinBuffer* params, uint32_t* task_id,
                             const VespinCallback* callback) {
  return StartTask(kVespinTaskNetDetect, params, true, task_id, callback);
}

// Returns kVespinOk whatever the id, so the code does not tell whether such a task was found.
int32_t CancelVespinTask(int32_t task_id) {
  if (!VespinManager::Get().IsInitialized()) return kVespinNotInitialized;
  VespinTaskManager::Get().CancelTask(task_id);
  return kVespinOk;
}

int32_t ImportVespinCertificate(const VespinBuffer* params) {
  if (!params) return kVespinInvalidArgument;
  if (!VespinManager::Get().IsInitialized()) return kVespinNotInitialized;
  VespinTaskManager& manager = VespinTaskManager::Get();
  auto task_params = manager.MakeParams(kVespinTaskCertImport);
  int32_t code = task_params->ParsedJsonParams(BufferText(params));
  if (code != kVespinOk) return code;
  // No callback holder is passed: the code returned by DoTask is all the caller learns.
  return manager.DoTask(std::move(task_params));
}

int32_t GetVespinRootCertList(uint8_t store_selector, VespinBuffer* out) {
  if (!out) return kVespinInvalidArgument;
  nlohmann::json names = nlohmann::json::array();
  // Any nonzero selector counts as true, so 1 and 255 ask for the same list.
  for (const std::string& name : vespin_interface::ListCertificateNames(store_selector != 0)) {
    names.push_back(name);
  }
  FillBuffer(base::WriteJsonText({{"cert_list", names}}), kVespinBufferCertList, out);
  return kVespinOk;
}

int32_t GetVespinAdaptersInfo(VespinBuffer* out) {
  if (!out) return kVespinInvalidArgument;
  nlohmann::json adapters = nlohmann::json::array();
  for (const devtools::IpAdapterEntry& entry : devtools::GetAdapterInfoList()) {
    // Members are written in key order, not in the order given here, because nlohmann::json sorts
    // object keys by default.
    adapters.push_back({{"ip", entry.ip},
                        {"adapter_name", entry.adapter_name},
                        {"adapter_desc_name", entry.description},
                        {"adapter_gateway_address", entry.gateway},
                        {"adapter_type", entry.type}});
  }
  FillBuffer(base::WriteJsonText({{"adapters_info", adapters}}), kVespinBufferAdaptersInfo, out);
  return kVespinOk;
}

// Frees only the text, since the record belongs to the caller. Null data is accepted because free
// ignores it. The data pointer keeps its old value, so it must not be read or freed again.
int32_t FreeVespinBuffer(VespinBuffer* buffer) {
  if (!buffer) return kVespinInvalidArgument;
  std::free(buffer->data);
  return kVespinOk;
}

}  // extern "C"
