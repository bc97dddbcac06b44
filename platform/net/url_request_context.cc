/*
 * Drives libcurl's multi interface from an asio loop and creates the requests that run on it.
 * libcurl names the sockets and the time-out it waits for; Core turns socket readiness and timer
 * expiry into Action calls, which advance the transfers and hand finished ones to their
 * URLRequest. Handlers queued on the loop hold Core weakly, so those that run after its end do
 * nothing. The context also resolves proxies, remembering failed ones for a while, and abandons
 * live requests when it is destroyed.
 */
#include "net/url_request_context.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/logging.h"
#include "net/url_request.h"
#include "net/url_request_context_core.h"

namespace net {
namespace {

// In microseconds; zero or less means no override.
std::atomic<int64_t> g_connect_timeout_override_us{0};

std::mutex g_resolver_mutex;
// Callers must hold g_resolver_mutex while they use the returned reference.
std::shared_ptr<HostResolverOverride>& ResolverSlot() {
  static std::shared_ptr<HostResolverOverride> resolver;
  return resolver;
}

// Global initialisation must precede other libcurl use; call_once also makes contexts created at
// the same time on other threads wait for it.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

base::TimeDelta URLRequestContextConfig::DefaultConnectTimeout() {
  int64_t us = g_connect_timeout_override_us.load();
  // A connect job gives up after four minutes.
  return us > 0 ? base::Microseconds(us) : base::Seconds(240);
}

void URLRequestContextConfig::SetDefaultConnectTimeoutForTesting(base::TimeDelta timeout) {
  g_connect_timeout_override_us.store(timeout.InMicroseconds());
}

void SetHostResolverOverride(std::shared_ptr<HostResolverOverride> resolver) {
  std::lock_guard<std::mutex> lock(g_resolver_mutex);
  ResolverSlot() = std::move(resolver);
}

// Returns its own reference, so a resolver stays alive for the caller even if it is replaced
// meanwhile.
std::shared_ptr<HostResolverOverride> GetHostResolverOverride() {
  std::lock_guard<std::mutex> lock(g_resolver_mutex);
  return ResolverSlot();
}

// ---------------------------------------------------------------------------
// Core: the multi handle driven by the thread's asio loop.

URLRequestContext::Core::Core(asio::io_context& io_context, NetworkQualityObserver* obs)
    : io(io_context), timer(io_context), observer(obs) {
  InitCurlOnce();
  multi = curl_multi_init();
  share = curl_share_init();
  // No lock functions are set on the share, so handles using it must all run on one thread.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Core::SocketCallback);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Core::TimerCallback);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
}

URLRequestContext::Core::~Core() {
  // Set first because cleaning up the multi handle still calls back into this object: it stops new
  // waits and timers from being started.
  destroying = true;
  timer.cancel();
  // Closing the cached connections calls CloseSocket, which still needs the
  // watch table.
  curl_multi_cleanup(multi);
  // The share holds the connection cache, so sockets may be closed here too; the watch table is
  // therefore emptied only afterwards.
  curl_share_cleanup(share);
  for (auto& [fd, watch] : watches) {
    // A descriptor closes its socket when destroyed. Releasing it first leaves sockets that are
    // not owned to libcurl, and lets owned ones be closed exactly once below.
    watch->sd.release();
    if (watch->owned) ::close(fd);
  }
  watches.clear();
}

// OpenSocket passes owned as true for a socket it has just created. SocketCallback passes false,
// which finds that entry or adopts a descriptor libcurl made itself.
std::shared_ptr<URLRequestContext::Core::Watch> URLRequestContext::Core::WatchFor(
    curl_socket_t fd, bool owned) {
  auto it = watches.find(fd);
  if (it != watches.end()) {
    if (!owned) return it->second;
    // A stale entry for a number the system handed out again.
    it->second->sd.release();
    watches.erase(it);
  }
  auto watch = std::make_shared<Watch>(io);
  watch->fd = fd;
  watch->owned = owned;
  asio::error_code ec;
  watch->sd.assign(fd, ec);
  watches.emplace(fd, watch);
  return watch;
}

// Starts the waits that want asks for, at most one per direction. An asio wait fires once, so each
// handler arms again after its Action; CURL_POLL_INOUT has both bits and starts both waits.
void URLRequestContext::Core::Arm(const std::shared_ptr<Watch>& watch) {
  std::weak_ptr<Core> weak = weak_from_this();
  if ((watch->want & CURL_POLL_IN) && !watch->read_armed && !watch->gone) {
    watch->read_armed = true;
    watch->sd.async_wait(asio::posix::descriptor_base::wait_read,
                         [weak, watch](const asio::error_code& ec) {
                           // Cleared before anything else, since Action can reach Arm again
                           // through SocketCallback, which must be able to start the next wait.
                           watch->read_armed = false;
                           std::shared_ptr<Core> core = weak.lock();
                           // Checked again because libcurl may have lost interest or closed the
                           // socket while the wait was pending.
                           if (ec || !core || watch->gone || !(watch->want & CURL_POLL_IN)) return;
                           core->Action(watch->fd, CURL_CSELECT_IN);
                           core->Arm(watch);
                         });
  }
  if ((watch->want & CURL_POLL_OUT) && !watch->write_armed && !watch->gone) {
    watch->write_armed = true;
    watch->sd.async_wait(asio::posix::descriptor_base::wait_write,
                         [weak, watch](const asio::error_code& ec) {
                           watch->write_armed = false;
                           std::shared_ptr<Core> core = weak.lock();
                           if (ec || !core || watch->gone || !(watch->want & CURL_POLL_OUT)) return;
                           core->Action(watch->fd, CURL_CSELECT_OUT);
                           core->Arm(watch);
                         });
  }
}

int URLRequestContext::Core::SocketCallback(CURL*, curl_socket_t fd, int what, void* userp,
                                            void*) {
  Core* core = static_cast<Core*>(userp);
  if (what == CURL_POLL_REMOVE) {
    auto it = core->watches.find(fd);
    if (it == core->watches.end()) return 0;
    // An owned socket keeps its entry with no interest, as its connection may sit in the cache and
    // be used again; CloseSocket removes it.
    it->second->want = 0;
    if (!it->second->owned) {
      // Not ours (the resolver's wake-up pair): forget it before libcurl
      // closes it.
      it->second->gone = true;
      it->second->sd.release();
      core->watches.erase(it);
    }
    return 0;
  }
  std::shared_ptr<Watch> watch = core->WatchFor(fd, false);
  watch->want = what;
  if (!core->destroying) core->Arm(watch);
  return 0;
}

// libcurl moves its single timer after nearly every call. Re-arming the
// loop's timer costs a system call each time, so it is only moved earlier;
// when it fires before the current deadline it waits again.
int URLRequestContext::Core::TimerCallback(CURLM*, long timeout_ms, void* userp) {
  Core* core = static_cast<Core*>(userp);
  if (core->destroying) return 0;
  // A negative value means libcurl needs no timer. The loop's timer may still fire, finds no
  // deadline and does nothing.
  if (timeout_ms < 0) {
    core->deadline.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    core->deadline.reset();
    // Action can't be called from here, as libcurl is still running, so it is posted. The flag
    // merges repeated requests into one task.
    if (!core->timeout_posted) {
      core->timeout_posted = true;
      std::weak_ptr<Core> weak = core->weak_from_this();
      asio::post(core->io, [weak] {
        if (std::shared_ptr<Core> c = weak.lock()) {
          c->timeout_posted = false;
          c->Action(CURL_SOCKET_TIMEOUT, 0);
        }
      });
    }
    return 0;
  }
  core->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // If the timer is due in 100 ms and libcurl now asks for 300, only the deadline changes; the
  // handler fires at 100 and waits for the rest. A request for 50 arms it again at once.
  if (!core->timer_armed || *core->deadline < core->timer_expiry) core->ArmTimer(*core->deadline);
  return 0;
}

void URLRequestContext::Core::ArmTimer(std::chrono::steady_clock::time_point at) {
  timer_armed = true;
  timer_expiry = at;
  // Moving the expiry can't recall a handler that is already queued with success; the generation
  // number makes it return.
  const uint64_t generation = ++timer_generation;
  timer.expires_at(at);
  std::weak_ptr<Core> weak = weak_from_this();
  timer.async_wait([weak, generation](const asio::error_code& ec) {
    std::shared_ptr<Core> c = weak.lock();
    if (!c || ec || generation != c->timer_generation) return;
    c->timer_armed = false;
    if (!c->deadline) return;
    if (std::chrono::steady_clock::now() < *c->deadline) {
      c->ArmTimer(*c->deadline);
      return;
    }
    // Reset before Action, which may set a new deadline through TimerCallback that a later reset
    // would wipe out.
    c->deadline.reset();
    c->Action(CURL_SOCKET_TIMEOUT, 0);
  });
}

curl_socket_t URLRequestContext::Core::OpenSocket(void* clientp, curlsocktype purpose,
                                                   struct curl_sockaddr* address) {
  Core* core = static_cast<Core*>(clientp);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  core->WatchFor(fd, true);
  return fd;
}

// Releasing cancels pending waits and keeps the descriptor from closing the number again after the
// system has reused it. A handler still holding the watch sees gone and stops.
int URLRequestContext::Core::CloseSocket(void* clientp, curl_socket_t fd) {
  Core* core = static_cast<Core*>(clientp);
  auto it = core->watches.find(fd);
  if (it != core->watches.end()) {
    it->second->gone = true;
    it->second->want = 0;
    it->second->sd.release();
    core->watches.erase(it);
  }
  return ::close(fd);
}

// Finished transfers are collected after libcurl's call has returned, so OnTransferDone runs
// outside its callbacks. One call can finish several, hence the loop.
void URLRequestContext::Core::Action(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi, fd, events, &running);
  CURLMsg* msg;
  int left = 0;
  while ((msg = curl_multi_info_read(multi, &left))) {
    if (msg->msg != CURLMSG_DONE) continue;
    URLRequest* request = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &request);
    // Copied out first, since msg becomes invalid once the easy handle is removed from the multi.
    CURLcode result = msg->data.result;
    if (request) request->OnTransferDone(result);
  }
}

void URLRequestContext::Core::Post(std::function<void()> task) {
  asio::post(io, std::move(task));
}

// ---------------------------------------------------------------------------

URLRequestContext::URLRequestContext(const URLRequestContextConfig& config, asio::io_context& io,
                                     NetworkQualityObserver* observer,
                                     std::unique_ptr<ProxyDelegate> proxy_delegate,
                                     ProxyConfigObserver* proxy_config_observer)
    : config_(config),
      core_(std::make_shared<Core>(io, config.enable_network_quality_estimator ? observer : nullptr)),
      proxy_delegate_(std::move(proxy_delegate)),
      proxy_config_observer_(proxy_config_observer) {
  // Told even when the quality estimator is off; in that case only Core gets a null observer.
  if (observer) observer->OnNetworkThreadInitialized();
  observer_ = observer;
}

URLRequestContext::~URLRequestContext() {
  AbandonLiveRequests();
  if (observer_) observer_->OnNetworkThreadDestroyed();
}

std::unique_ptr<URLRequest> URLRequestContext::CreateRequest(const GURL& url,
                                                             URLRequestDelegate* delegate,
                                                             int64_t network) {
  return std::unique_ptr<URLRequest>(new URLRequest(this, url, delegate, network));
}

size_t URLRequestContext::live_request_count() const { return core_->live.size(); }

void URLRequestContext::AbandonLiveRequests() {
  // Walks a copy, so that requests leaving the live set while being abandoned can't invalidate the
  // loop.
  std::unordered_set<URLRequest*> live = core_->live;
  for (URLRequest* r : live) r->Abandon();
}

// Starts from a direct connection, which the delegate may replace, and falls back to it if the
// delegate leaves the list empty.
ProxyInfo URLRequestContext::ResolveProxy(const GURL& url) {
  ProxyInfo result;
  result.UseDirect();
  if (config_.use_custom_proxy_selector && proxy_delegate_) {
    if (proxy_config_observer_) {
      ProxyConfig system = ReadSystemProxyConfig();
      // The observer hears of the system settings on the first lookup and then only when they
      // differ from the last ones read.
      if (!last_system_config_ || !last_system_config_->Equals(system)) {
        last_system_config_ = system;
        proxy_config_observer_->OnProxyConfigChanged(system);
      }
    }
    const base::TimeTicks now = base::TimeTicks::Now();
    // Each entry holds the time its proxy may be tried again; expired ones go first, so the
    // delegate sees only those still held back.
    std::erase_if(proxy_retry_info_, [now](const auto& entry) { return entry.second <= now; });
    proxy_delegate_->OnResolveProxy(url, proxy_retry_info_, &result);
  }
  if (result.is_empty()) result.UseDirect();
  return result;
}

void URLRequestContext::MarkProxyBad(const ProxyServer& proxy, int net_error) {
  // A further failure overwrites the entry and starts the delay anew.
  proxy_retry_info_[proxy.ToUri()] = base::TimeTicks::Now() + kBadProxyRetryDelay;
  if (config_.use_custom_proxy_selector && proxy_delegate_) proxy_delegate_->OnFallback(proxy, net_error);
}

}  // namespace net
