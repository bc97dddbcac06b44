#include "components/cronet/simple_url_request_manager.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/waitable_event.h"
#include "components/cronet/simple_url_request_speed_restriction.h"
#include "net/curl_core.h"

namespace zel {

SimpleUrlRequestManager::SimpleUrlRequestManager() : thread_(kThreadName) {
  if (thread_.StartWithOptions(base::Thread::Options(base::MessagePumpType::IO)))
    runner_ = thread_.task_runner();
  if (base::CommandLine::InitializedForCurrentProcess() &&
      base::CommandLine::ForCurrentProcess()->HasSwitch(kProxyResolverSwitch))
    proxy_flag_ = true;
}

SimpleUrlRequestManager::~SimpleUrlRequestManager() {
  if (!runner_) return;
  RunOnThreadAndWait([this] {
    std::vector<std::shared_ptr<SimpleUrlRequest>> requests = std::move(requests_);
    requests.clear();
    contexts_.clear();
  });
  thread_.Stop();
}

void SimpleUrlRequestManager::RunOnThreadAndWait(std::function<void()> task) {
  if (!runner_) return;
  if (runner_->BelongsToCurrentThread()) {
    task();
    return;
  }
  base::WaitableEvent done;
  if (!runner_->PostTask(FROM_HERE, base::BindOnce([&] {
                           task();
                           done.Signal();
                         })))
    return;
  done.Wait();
}

int32_t SimpleUrlRequestManager::ChooseId() {
  int32_t id = last_id_;
  do {
    // Wraps from the largest value to the smallest, as a 32-bit count does.
    id = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
  } while (id == 0 || FindRequest(id));
  last_id_ = id;
  return id;
}

int32_t SimpleUrlRequestManager::StartRequest(const SimpleUrlRequestParams& params) {
  if (!runner_) return 0;
  if (!runner_->BelongsToCurrentThread()) {
    // A bare futex word: no lock around the hand-over, and no wake-up call
    // at all when the caller has not gone to sleep yet. Shared, since the
    // manager still touches it after the caller may have returned.
    struct Handover {
      std::atomic<bool> done{false};
      int32_t id = 0;
    };
    auto handover = std::make_shared<Handover>();
    if (!runner_->PostTask(base::Location("StartRequest"),
                           base::BindOnce([this, handover, copy = params] {
                             handover->id = StartRequest(copy);
                             handover->done.store(true, std::memory_order_release);
                             handover->done.notify_one();
                           })))
      return 0;
    handover->done.wait(false, std::memory_order_acquire);
    return handover->id;
  }
  if (params.url.text().empty()) return 0;
  // A method goes into the request line as it stands.
  if (!params.method.empty() && !net::IsHttpToken(params.method)) return 0;

  std::shared_ptr<SimpleUrlRequest> request;
  if (params.receive_speed_limit > 0)
    request = std::make_shared<SimpleUrlRequestSpeedRestriction>(this, runner_);
  else
    request = std::make_shared<SimpleUrlRequest>(this, runner_);

  SimpleUrlRequestContextConfig config;
  config.dedicated = params.dedicated_context;
  if (params.use_shared_proxy) {
    config.proxy = GetProxy();
    config.use_proxy_selector = GetProxyFlag();
    std::tie(config.proxy_user, config.proxy_password) = GetProxyAuth();
  }
  std::shared_ptr<SimpleUrlRequestContext> context = GetContext(config);
  request->SetContext(context);
  request->Init(params);

  int32_t id = ChooseId();
  if (context->config().dedicated) context->SetOwnerId(id);
  request->SetId(id);

  runner_->PostTask(base::Location("StartRequest"), base::BindOnce([this, request] {
                      SimpleUrlRequestCallbacks& callbacks = request->GetCallbacks();
                      callbacks.completion = [this](int32_t rid) { OnCompleted(rid); };
                      callbacks.response = [this](int32_t status, const HeaderPairs& headers,
                                                  const std::string& info, int32_t rid) {
                        OnResponse(status, headers, info, rid);
                      };
                      callbacks.data = [this](std::string_view chunk, int64_t received,
                                              int32_t rid) {
                        OnReadData(chunk, received, rid);
                      };
                      request->Start();
                      requests_.push_back(request);
                    }));
  return id;
}

std::shared_ptr<SimpleUrlRequestContext> SimpleUrlRequestManager::GetContext(
    const SimpleUrlRequestContextConfig& config) {
  if (!config.dedicated) {
    for (const auto& context : contexts_)
      if (context->config().Matches(config)) return context;
  }
  auto context = std::make_shared<SimpleUrlRequestContext>(config, thread_.io_context());
  contexts_.push_back(context);
  return context;
}

std::shared_ptr<SimpleUrlRequest> SimpleUrlRequestManager::FindRequest(int32_t id) const {
  for (const auto& request : requests_)
    if (request->GetId() == id) return request;
  return nullptr;
}

void SimpleUrlRequestManager::Retire(std::shared_ptr<SimpleUrlRequest> request,
                                     bool drop_network_request) {
  // Ends the transfer now, without a notification; the object itself may
  // still be on the call stack.
  if (drop_network_request) request->DropNetworkRequest();
  runner_->PostTask(FROM_HERE, base::BindOnce([request = std::move(request)]() mutable {
                      request.reset();
                    }));
}

void SimpleUrlRequestManager::DestroyRequest(int32_t id) {
  if (!runner_) return;
  if (!runner_->BelongsToCurrentThread()) {
    runner_->PostTask(base::Location("DestroyRequest"),
                      base::BindOnce([this, id] { DestroyRequest(id); }));
    return;
  }
  std::vector<std::shared_ptr<SimpleUrlRequest>> doomed;
  std::erase_if(requests_, [&](const std::shared_ptr<SimpleUrlRequest>& r) {
    if (r->GetId() != id) return false;
    doomed.push_back(r);
    return true;
  });
  for (auto& r : doomed) Retire(std::move(r), true);
}

void SimpleUrlRequestManager::RemoveContext(int32_t owner_id) {
  if (!runner_) return;
  if (!runner_->BelongsToCurrentThread()) {
    runner_->PostTask(base::Location("RemoveContext"),
                      base::BindOnce([this, owner_id] { RemoveContext(owner_id); }));
    return;
  }
  auto it = std::find_if(contexts_.begin(), contexts_.end(), [&](const auto& c) {
    return c->config().dedicated && c->owner_id() == owner_id;
  });
  if (it == contexts_.end()) return;
  std::shared_ptr<SimpleUrlRequestContext> context = *it;
  contexts_.erase(it);
  context->Release();
}

void SimpleUrlRequestManager::OnResponse(int32_t status, const HeaderPairs& headers,
                                         const std::string& info, int32_t id) {
  if (!runner_->BelongsToCurrentThread()) {
    runner_->PostTask(base::Location("OnResponse"), base::BindOnce([=, this] {
                        OnResponse(status, headers, info, id);
                      }));
    return;
  }
  std::shared_ptr<SimpleUrlRequest> request = FindRequest(id);
  if (!request) {
    LOG(INFO) << "OnResponse" << ", no find " << "request" << ", id " << id;
    return;
  }
  std::shared_ptr<SimpleUrlRequestClient> client = request->GetClient();
  if (!client) {
    LOG(INFO) << "OnResponse" << ", no find " << "callback" << ", id " << id;
    return;
  }
  client->OnResponse(status, headers, info);
}

void SimpleUrlRequestManager::OnReadData(std::string_view chunk, int64_t received_bytes,
                                         int32_t id) {
  if (!runner_->BelongsToCurrentThread()) {
    runner_->PostTask(base::Location("OnReadData"),
                      base::BindOnce([this, copy = std::string(chunk), received_bytes, id] {
                        OnReadData(copy, received_bytes, id);
                      }));
    return;
  }
  std::shared_ptr<SimpleUrlRequest> request = FindRequest(id);
  if (!request) {
    LOG(INFO) << "OnReadData" << ", no find " << "request" << ", id " << id;
    return;
  }
  std::shared_ptr<SimpleUrlRequestClient> client = request->GetClient();
  if (!client) {
    LOG(INFO) << "OnReadData" << ", no find " << "callback" << ", id " << id;
    return;
  }
  client->OnReadData(chunk.data(), static_cast<uint32_t>(chunk.size()), received_bytes);
}

void SimpleUrlRequestManager::OnCompleted(int32_t id) {
  if (!runner_->BelongsToCurrentThread()) {
    runner_->PostTask(base::Location("OnCompleted"), base::BindOnce([this, id] { OnCompleted(id); }));
    return;
  }
  std::shared_ptr<SimpleUrlRequest> request = FindRequest(id);
  if (!request) {
    LOG(INFO) << "OnCompleted" << ", no find " << "request" << ", id " << id;
    return;
  }
  if (std::shared_ptr<SimpleUrlRequestClient> client = request->GetClient())
    client->OnCompleted(request->GetResult());
  else
    LOG(INFO) << "OnCompleted" << ", no find " << "callback" << ", id " << id;
  auto it = std::find(requests_.begin(), requests_.end(), request);
  if (it != requests_.end()) {
    requests_.erase(it);
    Retire(std::move(request), false);
  }
}

void SimpleUrlRequestManager::SetProxyFlag() {
  std::lock_guard<std::mutex> lock(lock_);
  proxy_flag_ = true;
}

bool SimpleUrlRequestManager::GetProxyFlag() {
  std::lock_guard<std::mutex> lock(lock_);
  return proxy_flag_;
}

void SimpleUrlRequestManager::SetProxy(const std::string& proxy) {
  std::lock_guard<std::mutex> lock(lock_);
  proxy_ = proxy;
}

std::string SimpleUrlRequestManager::GetProxy() {
  std::lock_guard<std::mutex> lock(lock_);
  return proxy_;
}

void SimpleUrlRequestManager::SetProxyAuth(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(lock_);
  proxy_user_ = user;
  proxy_password_ = password;
}

std::pair<std::string, std::string> SimpleUrlRequestManager::GetProxyAuth() {
  std::lock_guard<std::mutex> lock(lock_);
  return {proxy_user_, proxy_password_};
}

void SimpleUrlRequestManager::SetLimits(const SimpleUrlRequestLimits& limits) {
  std::lock_guard<std::mutex> lock(lock_);
  limits_ = limits;
}

SimpleUrlRequestLimits SimpleUrlRequestManager::GetLimits() {
  std::lock_guard<std::mutex> lock(lock_);
  return limits_;
}

void SimpleUrlRequestManager::SetLastRequestIdForTesting(int32_t id) {
  RunOnThreadAndWait([this, id] { last_id_ = id; });
}

size_t SimpleUrlRequestManager::ContextCountForTesting() {
  size_t n = 0;
  RunOnThreadAndWait([&] { n = contexts_.size(); });
  return n;
}

size_t SimpleUrlRequestManager::RequestCountForTesting() {
  size_t n = 0;
  RunOnThreadAndWait([&] { n = requests_.size(); });
  return n;
}

SimpleUrlRequestManager* GetSimpleUrlRequestManager() {
  // Lives until the process ends.
  static SimpleUrlRequestManager* manager = new SimpleUrlRequestManager();
  return manager;
}

int32_t StartSimpleUrlRequest(const SimpleUrlRequestParams& params) {
  return GetSimpleUrlRequestManager()->StartRequest(params);
}

void DestroySimpleUrlRequest(int32_t id) { GetSimpleUrlRequestManager()->DestroyRequest(id); }

void SetRequestManagerProxyFlag() { GetSimpleUrlRequestManager()->SetProxyFlag(); }

void SetSimpleUrlRequestProxy(const std::string& proxy) {
  GetSimpleUrlRequestManager()->SetProxy(proxy);
}

std::string GetSimpleUrlRequestProxy() { return GetSimpleUrlRequestManager()->GetProxy(); }

void SetSimpleUrlRequestProxyAuth(const std::string& user, const std::string& password) {
  GetSimpleUrlRequestManager()->SetProxyAuth(user, password);
}

std::pair<std::string, std::string> GetSimpleUrlRequestProxyAuth() {
  return GetSimpleUrlRequestManager()->GetProxyAuth();
}

void SetSimpleUrlRequestLimits(const SimpleUrlRequestLimits& limits) {
  GetSimpleUrlRequestManager()->SetLimits(limits);
}

}  // namespace zel
