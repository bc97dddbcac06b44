// A small HTTP/1.1 server on 127.0.0.1 for the library's tests: one thread
// per connection, handlers by path, every request recorded.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rivlet_test {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  size_t chunk_count = 0;
  // First value of a header, compared without case; empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // False once the peer has gone.
  bool Write(const std::string& bytes);
  // Closes with a reset instead of an orderly close.
  void Reset();
  void Close();
  int fd() const { return fd_; }
  bool reset() const { return reset_; }

 private:
  int fd_;
  bool reset_ = false;
};

class TestServer {
 public:
  using Handler = std::function<void(const HttpRequest&, Connection&)>;

  TestServer();
  ~TestServer();

  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  // Handlers match the request target's path (or the whole target).
  void Route(const std::string& path, Handler handler);
  std::vector<HttpRequest> requests();
  size_t connections();
  // Waits until `pred` holds over the recorded requests, or a generous limit.
  bool WaitFor(const std::function<bool()>& pred);
  void Notify();

  static std::string Response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body, bool with_length = true);

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Handler> routes_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  size_t connections_ = 0;
  bool stopping_ = false;
};

}  // namespace rivlet_test
