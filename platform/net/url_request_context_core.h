#ifndef NET_URL_REQUEST_CONTEXT_CORE_H_
#define NET_URL_REQUEST_CONTEXT_CORE_H_

// Internal to the request code: the libcurl multi and share handles of one
// context and their asio wiring.

#include <curl/curl.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "net/url_request_context.h"

namespace net {

std::shared_ptr<HostResolverOverride> GetHostResolverOverride();

struct URLRequestContext::Core : std::enable_shared_from_this<URLRequestContext::Core> {
  struct Watch {
    explicit Watch(asio::io_context& io) : sd(io) {}
    asio::posix::stream_descriptor sd;
    curl_socket_t fd = -1;
    int want = 0;
    bool read_armed = false;
    bool write_armed = false;
    bool owned = false;  // opened by us for libcurl
    bool gone = false;
  };

  Core(asio::io_context& io, NetworkQualityObserver* observer);
  ~Core();

  std::shared_ptr<Watch> WatchFor(curl_socket_t fd, bool owned);
  void Arm(const std::shared_ptr<Watch>& watch);
  void Action(curl_socket_t fd, int events);
  void Post(std::function<void()> task);
  void ArmTimer(std::chrono::steady_clock::time_point at);

  static int SocketCallback(CURL* easy, curl_socket_t fd, int what, void* userp, void* socketp);
  static int TimerCallback(CURLM* multi, long timeout_ms, void* userp);
  static curl_socket_t OpenSocket(void* clientp, curlsocktype purpose,
                                  struct curl_sockaddr* address);
  static int CloseSocket(void* clientp, curl_socket_t fd);

  asio::io_context& io;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  asio::steady_timer timer;
  NetworkQualityObserver* observer;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
  std::unordered_set<URLRequest*> live;
  bool destroying = false;
  // Proxy credentials that answered a challenge, by proxy origin; later
  // requests send them at once, as a browser's auth cache does.
  struct ProxyCredentials {
    std::string user, password;
    long mask = 0;
  };
  std::unordered_map<std::string, ProxyCredentials> proxy_auth_cache;
  // libcurl's timer: when it is due, and what the loop's timer waits for.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::steady_clock::time_point timer_expiry;
  bool timer_armed = false;
  uint64_t timer_generation = 0;
  bool timeout_posted = false;
};

}  // namespace net

#endif  // NET_URL_REQUEST_CONTEXT_CORE_H_
