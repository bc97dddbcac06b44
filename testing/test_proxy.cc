/*
 * Runs an HTTP proxy on the loopback interface that tunnels CONNECT, forwards absolute-form
 * requests and notes each parsed request for the test. One thread accepts connections and starts a
 * thread per client, which runs Serve. ConnectUpstream reaches loopback addresses only. The
 * sockets of both sides are listed in fds_, where they stay open until Stop shuts them down, joins
 * the threads and closes them; mu_ guards that list, the threads, the notes and the stop flag.
 */
#include "testing/test_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "base/string_util.h"
#include "testing/http_server.h"

namespace zc::testing {
namespace {

std::string Base64(const std::string& in) {
  // Every 3 input bytes, rounded up, become 4 characters, and EVP_EncodeBlock adds a NUL. For 5
  // bytes that is 4 * 2 + 1 = 9, cut to 8 by the resize.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// "host:port" or "[v6]:port".
bool SplitHostPort(const std::string& in, uint16_t default_port, std::string& host,
                   uint16_t& port) {
  port = default_port;
  if (!in.empty() && in[0] == '[') {
    size_t close = in.find(']');
    if (close == std::string::npos) return false;
    // In "[::1]:8443" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    host = in.substr(1, close - 1);
    if (close + 1 < in.size()) {
      if (in[close + 1] != ':') return false;
      port = static_cast<uint16_t>(std::atoi(in.c_str() + close + 2));
    }
    return true;
  }
  size_t colon = in.rfind(':');
  if (colon == std::string::npos) {
    host = in;
    return !host.empty();
  }
  host = in.substr(0, colon);
  port = static_cast<uint16_t>(std::atoi(in.c_str() + colon + 1));
  return !host.empty() && port != 0;
}

// Copies bytes both ways on the calling thread and returns as soon as either side ends or fails.
// The caller shuts the sockets down.
void Relay(int a, int b) {
  char buf[16384];
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors also go to recv, which then reports the end; skipping them would make
      // poll return at once forever.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int from = i == 0 ? a : b;
      int to = i == 0 ? b : a;
      ssize_t n = ::recv(from, buf, sizeof(buf), 0);
      if (n <= 0) return;
      size_t off = 0;
      // send may accept only part of the data, so the rest is offered again.
      while (off < static_cast<size_t>(n)) {
        ssize_t w = ::send(to, buf + off, static_cast<size_t>(n) - off, MSG_NOSIGNAL);
        if (w <= 0) return;
        off += static_cast<size_t>(w);
      }
    }
  }
}

// The zero Content-Length ends the answer without closing, so a client can repeat its request with
// credentials on the same connection.
const char k407[] =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"zc-test\"\r\n"
    "Content-Length: 0\r\n\r\n";

std::string Simple(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + detail::ReasonPhrase(status) +
         "\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace

TestProxy::TestProxy() : TestProxy(Options()) {}
TestProxy::TestProxy(Options options) : options_(std::move(options)) {}
TestProxy::~TestProxy() { Stop(); }

bool TestProxy::Start() {
  // Applies to the whole process: a write to a closed connection then returns an error and does
  // not end the test.
  signal(SIGPIPE, SIG_IGN);
  listen_fd_ = detail::ListenLoopback(port_);
  if (listen_fd_ < 0) return false;
  if (pipe2(wake_pipe_, O_CLOEXEC) != 0) return false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TestProxy::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (listen_fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set before the sockets are shut down, so ConnectUpstream cannot add one afterwards that
    // nobody would wake.
    stopping_ = true;
  }
  char b = 1;
  (void)!::write(wake_pipe_[1], &b, 1);
  // Once the accept thread has ended, no new client thread can appear behind the swap below.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // shutdown wakes threads blocked on a socket. Closing waits until they are joined, because a
    // closed number could be reused while a thread still works with it.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& fd : wake_pipe_) {
    ::close(fd);
    fd = -1;
  }
}

std::vector<TestProxy::Seen> TestProxy::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

void TestProxy::Record(Seen seen) {
  std::lock_guard<std::mutex> lock(mu_);
  seen_.push_back(std::move(seen));
}

// The whole header value is compared, case included, so "basic ..." is refused. Without
// require_auth each request counts as authorized.
bool TestProxy::Authorized(const std::string& value) const {
  if (!options_.require_auth) return true;
  const std::string expected = "Basic " + Base64(options_.user + ":" + options_.password);
  return value == expected;
}

int TestProxy::ConnectUpstream(const std::string& host, uint16_t port) {
  // Mapped by hand, so no resolver is involved.
  std::string h = base::EqualsCaseInsensitiveASCII(host, "localhost") ? "127.0.0.1" : host;
  sockaddr_storage ss{};
  socklen_t len = 0;
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) return -1;
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    a->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return -1;
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = v6;
    a->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
  } else {
    return -1;  // never resolve outside names
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      return -1;
    }
    // Listed before connecting, so Stop can interrupt a connect that blocks. From here on Stop
    // closes the descriptor, which is why a failed connect only shuts it down.
    fds_.push_back(fd);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::shutdown(fd, SHUT_RDWR);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

void TestProxy::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake byte is never read; any event on the pipe ends the loop.
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Held for both additions, so Stop finds the socket and its thread together.
    std::lock_guard<std::mutex> lock(mu_);
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TestProxy::Serve(int fd) {
  // The stream works on a duplicate while fd stays listed for Stop. Both refer to one socket, so a
  // shutdown through fd also reaches the stream.
  std::unique_ptr<Stream> client = detail::PlainStream(::dup(fd));
  // Lives outside the loop because bytes read beyond one request belong to the next.
  std::string pending;
  for (;;) {
    std::string head;
    if (!wire::ReadHead(*client, pending, head)) break;
    std::string first;
    HeaderList headers;
    if (!wire::ParseHeaders(head, first, headers)) break;
    size_t sp1 = first.find(' ');
    size_t sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) break;
    Seen seen;
    seen.method = first.substr(0, sp1);
    seen.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    seen.authorized = Authorized(wire::FindHeader(headers, "Proxy-Authorization").value_or(""));

    if (seen.method == "CONNECT") {
      if (!seen.authorized) {
        seen.status = 407;
        Record(seen);
        if (!client->WriteAll(k407)) break;
        continue;
      }
      std::string host;
      uint16_t port = 0;
      int up = SplitHostPort(seen.target, 443, host, port) ? ConnectUpstream(host, port) : -1;
      seen.status = up < 0 ? 403 : 200;
      // Noted before the answer is sent, here and in the other branches, so a test that has its
      // answer finds the entry in requests().
      Record(seen);
      if (up < 0) {
        client->WriteAll(Simple(403));
        break;
      }
      if (!client->WriteAll("HTTP/1.1 200 Connection established\r\n\r\n")) break;
      // Bytes the client already sent after the CONNECT head go first.
      if (!pending.empty()) {
        detail::PlainStream(::dup(up))->WriteAll(pending);
        pending.clear();
      }
      Relay(fd, up);
      ::shutdown(up, SHUT_RDWR);
      break;
    }

    std::optional<std::string> expect = wire::FindHeader(headers, "Expect");
    if (expect && base::EqualsCaseInsensitiveASCII(*expect, "100-continue") && seen.authorized) {
      // Answered by the proxy itself, since Expect is not forwarded below.
      if (!client->WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    std::string raw_body, body;
    // The body is consumed even when 407 follows; left unread, it would be taken for the head of
    // the next request.
    if (!wire::ReadBody(*client, pending, headers, raw_body, body, nullptr, nullptr)) break;
    if (!seen.authorized) {
      seen.status = 407;
      Record(seen);
      if (!client->WriteAll(k407)) break;
      continue;
    }
    // Absolute form: http://host[:port]/path
    const std::string prefix = "http://";
    if (seen.target.compare(0, prefix.size(), prefix) != 0) {
      seen.status = 400;
      Record(seen);
      client->WriteAll(Simple(400));
      break;
    }
    std::string rest = seen.target.substr(prefix.size());
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host;
    uint16_t port = 0;
    int up = SplitHostPort(authority, 80, host, port) ? ConnectUpstream(host, port) : -1;
    if (up < 0) {
      seen.status = 403;
      Record(seen);
      client->WriteAll(Simple(403));
      break;
    }
    std::string out = seen.method + " " + path + " " + first.substr(sp2 + 1) + "\r\n";
    for (const auto& [k, v] : headers) {
      // These headers concern only the hop between client and proxy. The framing headers are
      // passed on, so the body has to go out in the form they describe.
      if (base::EqualsCaseInsensitiveASCII(k, "Proxy-Authorization") || base::EqualsCaseInsensitiveASCII(k, "Proxy-Connection") ||
          base::EqualsCaseInsensitiveASCII(k, "Connection") || base::EqualsCaseInsensitiveASCII(k, "Expect"))
        continue;
      out += k + ": " + v + "\r\n";
    }
    // Asks the server to close after this answer, which the read-to-the-end case below relies on.
    out += "Connection: close\r\n\r\n" + raw_body;
    std::unique_ptr<Stream> upstream = detail::PlainStream(::dup(up));
    bool ok = upstream->WriteAll(out);
    std::string up_pending, up_head, first_line;
    HeaderList up_headers;
    // Skip interim answers.
    while (ok) {
      up_head.clear();
      up_headers.clear();
      ok = wire::ReadHead(*upstream, up_pending, up_head) &&
           wire::ParseHeaders(up_head, first_line, up_headers);
      // The ten characters match 100 or 103 but not 200, so the loop ends at the final answer and
      // earlier heads are dropped.
      if (!ok || first_line.compare(0, 10, "HTTP/1.1 1") != 0) break;
    }
    if (!ok) {
      seen.status = 502;
      Record(seen);
      client->WriteAll(Simple(502));
      ::shutdown(up, SHUT_RDWR);
      break;
    }
    seen.status = std::atoi(first_line.c_str() + first_line.find(' ') + 1);
    Record(seen);
    std::string up_raw, up_body;
    // True when the client can tell where the answer ends without the connection closing.
    bool framed = wire::FindHeader(up_headers, "Content-Length") ||
                  wire::FindHeader(up_headers, "Transfer-Encoding") || seen.status == 204 ||
                  seen.status == 304 || seen.method == "HEAD";
    if (framed) {
      // An answer to HEAD may state a length but carries no body, and reading one would wait for
      // bytes that never come.
      if (seen.method != "HEAD")
        wire::ReadBody(*upstream, up_pending, up_headers, up_raw, up_body, nullptr, nullptr);
    } else {
      // Body runs to the end of the upstream connection.
      char buf[16384];
      up_raw = up_pending;
      long n;
      while ((n = upstream->Read(buf, sizeof(buf))) > 0) up_raw.append(buf, static_cast<size_t>(n));
    }
    ::shutdown(up, SHUT_RDWR);
    // An unframed body is ended only by closing, so the client connection cannot be kept for
    // another request.
    if (!client->WriteAll(up_head) || !client->WriteAll(up_raw) || !framed) break;
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace zc::testing
