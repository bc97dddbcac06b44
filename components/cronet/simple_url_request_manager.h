#ifndef COMPONENTS_CRONET_SIMPLE_URL_REQUEST_MANAGER_H_
#define COMPONENTS_CRONET_SIMPLE_URL_REQUEST_MANAGER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/task_runner.h"
#include "base/thread.h"
#include "base/time.h"
#include "components/cronet/simple_url_request.h"
#include "components/cronet/simple_url_request_context.h"
#include "components/cronet/simple_url_request_params.h"

namespace zel {

// Bounds of every request, so that a hostile or stalled server can neither
// fill memory nor keep a request open for ever.
struct SimpleUrlRequestLimits {
  // A kept body longer than this ends the request with ERR_FILE_TOO_BIG.
  int64_t max_body_size = int64_t{256} << 20;
  // No byte received or sent for this long ends it with ERR_TIMED_OUT.
  base::TimeDelta idle_timeout = base::Seconds(300);
  // The whole request ends with ERR_TIMED_OUT this long after its start,
  // however steadily bytes trickle in, unless it keeps its own time-out
  // (SimpleUrlRequestParams::own_timeout).
  base::TimeDelta request_deadline = base::Minutes(30);
};

// Owns the thread "simple_url_request_manager" on which every request lives
// and every client callback runs, the cache of request contexts and the
// shared proxy settings.
class SimpleUrlRequestManager {
 public:
  static constexpr char kThreadName[] = "simple_url_request_manager";
  static constexpr char kProxyResolverSwitch[] = "enable-chromium-proxy-resolver";

  SimpleUrlRequestManager();
  // The process-wide manager is never destroyed; tests make their own.
  ~SimpleUrlRequestManager();
  SimpleUrlRequestManager(const SimpleUrlRequestManager&) = delete;
  SimpleUrlRequestManager& operator=(const SimpleUrlRequestManager&) = delete;

  // 0 when not started. Blocks a caller on another thread until the request
  // exists and has its id.
  int32_t StartRequest(const SimpleUrlRequestParams& params);
  void DestroyRequest(int32_t id);
  void RemoveContext(int32_t owner_id);

  void OnResponse(int32_t status, const HeaderPairs& headers, const std::string& info, int32_t id);
  // The chunk is copied only when it has to travel to the manager thread.
  void OnReadData(std::string_view chunk, int64_t received_bytes, int32_t id);
  void OnCompleted(int32_t id);

  void SetProxyFlag();
  bool GetProxyFlag();
  void SetProxy(const std::string& proxy);
  std::string GetProxy();
  void SetProxyAuth(const std::string& user, const std::string& password);
  std::pair<std::string, std::string> GetProxyAuth();
  // For requests started afterwards.
  void SetLimits(const SimpleUrlRequestLimits& limits);
  SimpleUrlRequestLimits GetLimits();

  scoped_refptr<base::SingleThreadTaskRunner> task_runner() const { return runner_; }

  // Test hooks; they wait for the manager thread.
  void SetLastRequestIdForTesting(int32_t id);
  size_t ContextCountForTesting();
  size_t RequestCountForTesting();

 private:
  std::shared_ptr<SimpleUrlRequestContext> GetContext(const SimpleUrlRequestContextConfig& config);
  std::shared_ptr<SimpleUrlRequest> FindRequest(int32_t id) const;
  // Takes the request out of the list; the object goes once the call stack
  // that may still use it has unwound.
  void Retire(std::shared_ptr<SimpleUrlRequest> request, bool drop_network_request);
  void RunOnThreadAndWait(std::function<void()> task);
  int32_t ChooseId();

  base::Thread thread_;
  scoped_refptr<base::SingleThreadTaskRunner> runner_;
  std::vector<std::shared_ptr<SimpleUrlRequestContext>> contexts_;
  std::vector<std::shared_ptr<SimpleUrlRequest>> requests_;
  int32_t last_id_ = 0;

  std::mutex lock_;
  bool proxy_flag_ = false;
  std::string proxy_;
  std::string proxy_user_;
  std::string proxy_password_;
  SimpleUrlRequestLimits limits_;
};

SimpleUrlRequestManager* GetSimpleUrlRequestManager();
int32_t StartSimpleUrlRequest(const SimpleUrlRequestParams& params);
void DestroySimpleUrlRequest(int32_t id);
void SetRequestManagerProxyFlag();
void SetSimpleUrlRequestProxy(const std::string& proxy);
std::string GetSimpleUrlRequestProxy();
void SetSimpleUrlRequestProxyAuth(const std::string& user, const std::string& password);
std::pair<std::string, std::string> GetSimpleUrlRequestProxyAuth();
void SetSimpleUrlRequestLimits(const SimpleUrlRequestLimits& limits);

}  // namespace zel

#endif  // COMPONENTS_CRONET_SIMPLE_URL_REQUEST_MANAGER_H_
