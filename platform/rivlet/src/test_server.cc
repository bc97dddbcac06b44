/*
 * Runs a scripted HTTP/1.1 peer on a loopback port. An accept thread gives each socket a thread of
 * its own, which parses requests in a loop, records them, looks up a handler and lets it write raw
 * bytes back through a Connection. Routes, recorded requests, open sockets and counters share one
 * mutex; handlers run outside it and may call the locking methods. WaitFor sleeps on a condition
 * variable signalled after a request is recorded and when a connection ends.
 */
#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace rivlet_test {
namespace {

// One recv may bring several lines or the start of a body, so whatever follows the first CRLF
// stays in buf for the next ReadLine or ReadExact. False means end of stream or a socket error.
bool ReadLine(int fd, std::string& buf, std::string& line) {
  for (;;) {
    size_t pos = buf.find("\r\n");
    if (pos != std::string::npos) {
      line = buf.substr(0, pos);
      buf.erase(0, pos + 2);
      return true;
    }
    char tmp[4096];
    ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, n);
  }
}

bool ReadExact(int fd, std::string& buf, size_t n, std::string& out) {
  while (buf.size() < n) {
    char tmp[65536];
    ssize_t k = recv(fd, tmp, sizeof tmp, 0);
    if (k <= 0) return false;
    buf.append(tmp, k);
  }
  // Appending instead of assigning lets the chunk loop in Serve gather a whole body in one string.
  out.append(buf, 0, n);
  buf.erase(0, n);
  return true;
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

bool HttpRequest::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  return false;
}

bool Connection::Write(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += n;
  }
  return true;
}

void Connection::Reset() {
  // Linger switched on with a zero timeout makes the later close() drop unsent data and send a
  // reset.
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  reset_ = true;  // the connection's thread closes it at once
}

void Connection::Close() { shutdown(fd_, SHUT_RDWR); }

TestServer::TestServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the kernel picks a free one; getsockname below reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock so that a socket accepted after the sweep below is closed by AcceptLoop
    // instead of gaining a thread that nobody wakes.
    stopping_ = true;
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  shutdown(listen_fd_, SHUT_RDWR);
  // Joined before threads_ is walked, because the accept thread is what appends to it. The mutex
  // is free by now, as Serve needs it to finish.
  accept_thread_.join();
  close(listen_fd_);
  for (auto& t : threads_) t.join();
}

std::string TestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::Route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(handler);
}

std::vector<HttpRequest> TestServer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t TestServer::connections() {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

bool TestServer::WaitFor(const std::function<bool()>& pred) {
  std::unique_lock<std::mutex> lock(mu_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    // pred runs unlocked because it may call requests() or connections(), which take the same
    // non-recursive mutex.
    lock.unlock();
    bool ok = pred();
    lock.lock();
    if (ok) return true;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      lock.unlock();
      return pred();
    }
  }
}

void TestServer::Notify() { cv_.notify_all(); }

std::string TestServer::Response(int status,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& body, bool with_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n" + body;
  return out;
}

void TestServer::AcceptLoop() {
  for (;;) {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    ++connections_;
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TestServer::Serve(int fd) {
  std::string buf;
  for (;;) {
    HttpRequest req;
    std::string line;
    if (!ReadLine(fd, buf, line)) break;
    // Splitting at the first and last space turns "GET /a HTTP/1.1" into "GET" and "/a". A line
    // with fewer than two spaces ends the connection.
    size_t a = line.find(' ');
    size_t b = line.rfind(' ');
    if (a == std::string::npos || b == a) break;
    req.method = line.substr(0, a);
    req.target = line.substr(a + 1, b - a - 1);
    bool ok = true;
    while ((ok = ReadLine(fd, buf, line)) && !line.empty()) {
      size_t c = line.find(':');
      std::string v = c == std::string::npos ? "" : line.substr(c + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      req.headers.emplace_back(line.substr(0, c), v);
    }
    if (!ok) break;
    if (strcasecmp(req.Header("transfer-encoding").c_str(), "chunked") == 0) {
      req.chunked = true;
      for (;;) {
        if (!ReadLine(fd, buf, line)) return;
        // The size is hexadecimal, so "1a" reads 26 bytes. Parsing stops at the first other
        // character, which skips a chunk extension after ';'.
        size_t n = std::stoul(line, nullptr, 16);
        if (n == 0) {
          while (ReadLine(fd, buf, line) && !line.empty()) {
          }
          break;
        }
        ++req.chunk_count;
        if (!ReadExact(fd, buf, n, req.body)) return;
        std::string crlf;
        // The CRLF after the chunk data must be consumed, or the next ReadLine would return an
        // empty line as the size.
        if (!ReadExact(fd, buf, 2, crlf)) return;
      }
    } else if (req.HasHeader("content-length")) {
      if (!ReadExact(fd, buf, std::stoul(req.Header("content-length")), req.body)) break;
    }
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      std::string path = req.target;
      if (auto it = routes_.find(path); it != routes_.end()) {
        handler = it->second;
      } else {
        size_t scheme = path.find("://");
        if (scheme != std::string::npos) path = path.substr(path.find('/', scheme + 3));
        path = path.substr(0, path.find('?'));
        if (auto it2 = routes_.find(path); it2 != routes_.end()) handler = it2->second;
      }
    }
    cv_.notify_all();
    Connection conn(fd);
    if (handler) {
      handler(req, conn);
    } else {
      conn.Write(Response(404, {}, "not found"));
    }
    if (conn.reset()) break;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Removed before close(), since the kernel may reuse the number and the destructor would then
    // shut down an unrelated socket.
    std::erase(fds_, fd);
  }
  close(fd);
  cv_.notify_all();
}

}  // namespace rivlet_test
