#ifndef ZC_TESTING_TEST_PROXY_H_
#define ZC_TESTING_TEST_PROXY_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zc::testing {

// A forward HTTP proxy on 127.0.0.1 with Basic authentication: CONNECT
// tunnels and absolute-URI requests. It only ever connects to loopback
// targets; anything else gets 403.
class TestProxy {
 public:
  struct Options {
    std::string user = "user";
    std::string password = "secret";
    bool require_auth = true;
  };
  struct Seen {
    std::string method;
    std::string target;
    bool authorized = false;
    int status = 0;  // what the proxy itself answered, or the upstream status
  };

  TestProxy();
  explicit TestProxy(Options options);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  bool Start();
  void Stop();
  uint16_t port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Seen> requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  void Record(Seen seen);
  bool Authorized(const std::string& header_value) const;
  // Connects to a loopback host; -1 when the host is not loopback or refuses.
  int ConnectUpstream(const std::string& host, uint16_t port);

  Options options_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> fds_;  // every socket in use, shut down on Stop
  std::vector<std::thread> threads_;
  std::vector<Seen> seen_;
};

}  // namespace zc::testing

#endif  // ZC_TESTING_TEST_PROXY_H_
