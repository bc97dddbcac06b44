/*
 * Runs a scripted HTTP/1.1 server, plain or over TLS, and records the requests it reads. An accept
 * thread gives each connection its own thread, which reads a request, records it, picks an answer
 * and sends it, then repeats until the connection should close. One mutex guards the scripts,
 * records and connection lists, and one condition variable wakes those waiting for requests,
 * closes, releases or the stop. Bytes read past the current message stay in a pending buffer for
 * the next one. Stopping joins the threads before freeing the descriptors and TLS context they
 * use.
 */
#include "testing/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/string_util.h"
#include "testing/test_ca.h"

namespace zc::testing {
namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Owns the descriptor and closes it when destroyed. Read passes on the result of recv: 0 at the
// end of the stream, negative on an error.
class PlainSocketStream : public Stream {
 public:
  explicit PlainSocketStream(int fd) : fd_(fd) {}
  ~PlainSocketStream() override { ::close(fd_); }
  long Read(char* buf, size_t len) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buf, len, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  bool WriteAll(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // send may take only part of the data, so the loop goes on with the rest.
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  int fd() const override { return fd_; }

 private:
  int fd_;
};

class TlsSocketStream : public Stream {
 public:
  TlsSocketStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  ~TlsSocketStream() override {
    // SSL_set_fd leaves closing the descriptor to its owner, so freeing the session does not close
    // it and the next line must.
    SSL_free(ssl_);
    ::close(fd_);
  }
  long Read(char* buf, size_t len) override {
    // SSL_read takes an int length, so larger requests are capped at 1 GiB.
    int n = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(len, 1 << 30)));
    if (n > 0) return n;
    int err = SSL_get_error(ssl_, n);
    // Only a TLS close notice counts as an orderly end; a connection that just breaks off reads as
    // an error.
    return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool WriteAll(std::string_view data) override {
    while (!data.empty()) {
      int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  int fd() const override { return fd_; }

 private:
  SSL* ssl_;
  int fd_;
};

// Adds the result of one read to pending, which may be more than the caller needs. End of stream
// and error both return false.
bool Fill(Stream& s, std::string& pending) {
  char buf[16384];
  long n = s.Read(buf, sizeof(buf));
  if (n <= 0) return false;
  pending.append(buf, static_cast<size_t>(n));
  return true;
}

// Moves one line out of pending: raw keeps the CRLF, line does not. On failure the partial line
// stays in pending and neither output changes.
bool ReadLine(Stream& s, std::string& pending, std::string& raw, std::string& line) {
  for (;;) {
    size_t pos = pending.find("\r\n");
    if (pos != std::string::npos) {
      line = pending.substr(0, pos);
      raw.append(pending, 0, pos + 2);
      pending.erase(0, pos + 2);
      return true;
    }
    if (!Fill(s, pending)) return false;
  }
}

// Appends to out instead of replacing it, which is how successive chunks build up one body.
bool ReadExact(Stream& s, std::string& pending, size_t n, std::string& raw, std::string& out) {
  while (pending.size() < n) {
    if (!Fill(s, pending)) return false;
  }
  raw.append(pending, 0, n);
  out.append(pending, 0, n);
  pending.erase(0, n);
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  return wire::FindHeader(headers, name);
}

// Gives the key for looking up scripted answers: "/a?x=1" and "/a#y" both become "/a".
std::string RecordedRequest::Path() const {
  std::string p = target;
  size_t cut = p.find_first_of("?#");
  if (cut != std::string::npos) p.resize(cut);
  return p;
}

ScriptedResponse ScriptedResponse::Status(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

ScriptedResponse ScriptedResponse::Ok(std::string body, std::string content_type) {
  ScriptedResponse r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

ScriptedResponse ScriptedResponse::Hold() {
  ScriptedResponse r;
  r.hold = true;
  return r;
}

// The count starts at the status line, not at the body, so a small value cuts the answer inside
// its head and 0 sends nothing.
ScriptedResponse ScriptedResponse::CloseEarly(size_t after_bytes) {
  ScriptedResponse r;
  r.body = "this answer is cut short";
  r.close_after_bytes = after_bytes;
  return r;
}

namespace wire {

// Returns the head with its closing blank line and leaves the bytes after it in pending, where the
// body reader expects them.
bool ReadHead(Stream& s, std::string& pending, std::string& head) {
  for (;;) {
    size_t pos = pending.find("\r\n\r\n");
    if (pos != std::string::npos) {
      head = pending.substr(0, pos + 4);
      pending.erase(0, pos + 4);
      return true;
    }
    // Bounds a head that never ends to about 1 MiB.
    if (pending.size() > (1 << 20)) return false;
    if (!Fill(s, pending)) return false;
  }
}

// Keeps header order and duplicates. A line without a colon fails the parse, but headers stored
// before it stay in the list.
bool ParseHeaders(std::string_view head, std::string& first_line, HeaderList& headers) {
  size_t pos = head.find("\r\n");
  if (pos == std::string_view::npos) return false;
  first_line = std::string(head.substr(0, pos));
  pos += 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    headers.emplace_back(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return true;
}

// Ignores case in the name and returns the first match when a header is repeated.
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (base::EqualsCaseInsensitiveASCII(k, name)) return v;
  }
  return std::nullopt;
}

// Chunked coding wins over Content-Length, and with neither the message has no body and the call
// succeeds. raw receives the chunk framing as well, while body receives only the data. After a
// failure, body may hold the chunks that had arrived whole.
bool ReadBody(Stream& s, std::string& pending, const HeaderList& headers, std::string& raw,
              std::string& body, std::vector<size_t>* chunk_sizes,
              std::vector<std::string>* size_lines) {
  std::optional<std::string> te = FindHeader(headers, "Transfer-Encoding");
  if (te && te->find("chunked") != std::string::npos) {
    for (;;) {
      std::string line;
      if (!ReadLine(s, pending, raw, line)) return false;
      if (size_lines) size_lines->push_back(line);
      // Drops a chunk extension: "1a;x=y" leaves "1a". With no semicolon, find returns npos and
      // the whole line is kept.
      std::string hex = line.substr(0, line.find(';'));
      size_t size = 0;
      if (hex.empty()) return false;
      for (char c : Trim(hex)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        // One hex digit at a time: "1a" gives 1, then 1 * 16 + 10 = 26.
        size = size * 16 + static_cast<size_t>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(c) - 'a' + 10);
      }
      if (size == 0) {
        // The final zero chunk carries no data, so its line is removed again and size_lines keeps
        // matching chunk_sizes entry for entry.
        if (size_lines) size_lines->pop_back();
        // Trailers up to the blank line.
        for (;;) {
          if (!ReadLine(s, pending, raw, line)) return false;
          if (line.empty()) return true;
        }
      }
      if (chunk_sizes) chunk_sizes->push_back(size);
      if (!ReadExact(s, pending, size, raw, body)) return false;
      std::string crlf;
      // The CRLF after the chunk data is framing: it goes to raw but not to body.
      if (!ReadExact(s, pending, 2, raw, crlf) || crlf != "\r\n") return false;
    }
  }
  std::optional<std::string> cl = FindHeader(headers, "Content-Length");
  if (!cl) return true;
  size_t n = 0;
  for (char c : *cl) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return ReadExact(s, pending, n, raw, body);
}

}  // namespace wire

namespace detail {

int ListenLoopback(uint16_t& port) { return ListenOn("127.0.0.1", port); }

// Takes a numeric IPv4 address. Port 0 lets the system choose, and port is then overwritten with
// the number getsockname reports.
int ListenOn(const std::string& address, uint16_t& port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Allows binding a port again while old connections to it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

std::unique_ptr<Stream> PlainStream(int fd) { return std::make_unique<PlainSocketStream>(fd); }

// Takes over fd in every case: it is closed when the setup or the handshake fails, so the caller
// must not close it as well.
std::unique_ptr<Stream> TlsServerStream(void* ssl_ctx, int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx));
  if (!ssl) {
    ::close(fd);
    return nullptr;
  }
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    // OpenSSL keeps errors in a queue per thread, where a leftover could mislead a later
    // SSL_get_error.
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TlsSocketStream>(ssl, fd);
}

// Loads the certificate chain and its key from the files of the test CA. The caller releases the
// context with FreeTlsContext.
void* NewServerTlsContext(const TestCa& ca) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  if (SSL_CTX_use_certificate_chain_file(ctx, ca.leaf_cert_path().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, ca.leaf_key_path().c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

void FreeTlsContext(void* ctx) { SSL_CTX_free(static_cast<SSL_CTX*>(ctx)); }

std::string ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace detail

// Pairs a connection's descriptor with a stream that works on a duplicate of it. Both refer to the
// same socket, so a shutdown on fd also ends a read blocked in the stream.
struct HttpServer::Conn {
  ~Conn() {
    stream.reset();
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;  // kept open until the server stops so it is never reused early
  std::unique_ptr<Stream> stream;
};

HttpServer::HttpServer() : HttpServer(Options()) {}

HttpServer::HttpServer(Options options) : options_(options) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start() {
  // Writes to a peer that went away must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  if (options_.tls) {
    ssl_ctx_ = detail::NewServerTlsContext(*options_.tls);
    if (!ssl_ctx_) return false;
  }
  port_ = options_.port;
  // Replaces port_ with the port really bound, which BaseUrl then reports.
  listen_fd_ = detail::ListenOn(options_.address, port_);
  if (listen_fd_ < 0) return false;
  // The pipe must exist before the accept thread starts, because its poll watches the read end.
  if (pipe2(wake_pipe_, O_CLOEXEC) != 0) return false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// Blocked threads are woken first, then the accept thread is joined so that no new connections
// appear, then the connection threads are joined. A second call finds listen_fd_ at -1 and returns
// at once.
void HttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (listen_fd_ < 0) return;
    // Set under the lock, so a waiter cannot check the flag, miss the notification and then go to
    // sleep.
    stopping_ = true;
    for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (wake_pipe_[1] >= 0) {
    // The accept thread polls without a timeout, and this byte is what wakes it.
    char b = 1;
    (void)!::write(wake_pipe_[1], &b, 1);
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Connections accepted meanwhile are shut down too.
    for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
    // The threads are taken out so they can be joined without the lock. Serve locks mu_ on its way
    // out, so joining while holding it would deadlock.
    threads.swap(conn_threads_);
  }
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Waits until the joins are done, because the threads use these descriptors to the end.
    conns_.clear();
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (ssl_ctx_) detail::FreeTlsContext(ssl_ctx_);
  ssl_ctx_ = nullptr;
}

// Needs a started server, since the port is known only after binding.
std::string HttpServer::BaseUrl() const {
  return std::string(options_.tls ? "https" : "http") + "://" + options_.address + ":" +
         std::to_string(port_);
}

// A fixed answer is reused for each request to the path, unlike a queued one, which is handed out
// once.
void HttpServer::SetResponse(const std::string& path, ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  fixed_[path] = std::move(response);
}

void HttpServer::QueueResponse(const std::string& path, ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  path_queues_[path].push_back(std::move(response));
}

void HttpServer::QueueResponse(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(response));
}

void HttpServer::SetDefaultResponse(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = std::move(response);
}

void HttpServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

// Returns a copy made under the lock, so later requests do not change what the caller holds.
std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t HttpServer::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

size_t HttpServer::connection_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

size_t HttpServer::closed_connection_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_connections_;
}

// Returns true as soon as at least n connections have been served to their end, even if that
// happened before the call.
bool HttpServer::WaitForClosedConnections(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return closed_connections_ >= n; });
}

bool HttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// Counts up instead of setting a flag, so it frees only the requests held now; a request held
// later waits for the next release.
void HttpServer::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++release_generation_;
  }
  cv_.notify_all();
}

// Returns true when the full time has passed and false when the server stops first, so a long
// scripted delay does not hold up Stop.
bool HttpServer::Pause(std::chrono::milliseconds d) {
  if (d.count() <= 0) return true;
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void HttpServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so a stop wins over a connection that is waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    // Without this, small parts could be held back and merged, blurring the scripted pauses
    // between them.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    std::lock_guard<std::mutex> lock(mu_);
    // Checked under the same lock that adds to the lists, so a connection is either closed here or
    // visible to Stop.
    if (stopping_) {
      ::close(fd);
      return;
    }
    size_t index = connections_++;
    conns_.push_back(conn);
    conn_threads_.emplace_back([this, conn, index] { Serve(conn, index); });
  }
}

// Sources are tried in a fixed order: handler, queue for the path, general queue, fixed answer for
// the path, default. Queued answers are removed as they are used.
ScriptedResponse HttpServer::Pick(const RecordedRequest& request) {
  std::unique_lock<std::mutex> lock(mu_);
  if (handler_) {
    // The handler runs as a copy without the lock, so it may call this server's own methods
    // without deadlocking.
    Handler h = handler_;
    lock.unlock();
    if (std::optional<ScriptedResponse> r = h(request)) return *r;
    lock.lock();
  }
  std::string path = request.Path();
  auto q = path_queues_.find(path);
  if (q != path_queues_.end() && !q->second.empty()) {
    ScriptedResponse r = std::move(q->second.front());
    q->second.erase(q->second.begin());
    return r;
  }
  if (!queue_.empty()) {
    ScriptedResponse r = std::move(queue_.front());
    queue_.erase(queue_.begin());
    return r;
  }
  auto f = fixed_.find(path);
  if (f != fixed_.end()) return f->second;
  return default_;
}

// Returns true when the connection may carry another request. False means it must close, whether
// by script, on a failed write or because the server is stopping.
bool HttpServer::SendResponse(Stream& s, const ScriptedResponse& r, bool close) {
  if (!Pause(r.delay_before)) return false;
  std::vector<std::string> parts;
  // A raw answer goes out as it stands, with no status line, headers or framing added.
  if (r.raw) {
    parts.push_back(*r.raw);
  } else {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                       (r.reason.empty() ? detail::ReasonPhrase(r.status) : r.reason) + "\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    bool no_body_status = (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304;
    if (r.chunked) {
      // A framing header given by the script is kept, so a test can send a length or coding that
      // does not match the body.
      if (!wire::FindHeader(r.headers, "Transfer-Encoding")) head += "Transfer-Encoding: chunked\r\n";
    } else if (r.add_content_length && !no_body_status &&
               !wire::FindHeader(r.headers, "Content-Length")) {
      uint64_t length = r.body_source ? r.body_source_length : r.body.size();
      head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (close && !wire::FindHeader(r.headers, "Connection")) head += "Connection: close\r\n";
    head += "\r\n";
    parts.push_back(std::move(head));
    std::vector<size_t> sizes = r.chunk_sizes;
    size_t used = 0;
    for (size_t n : sizes) used += n;
    // Whatever the listed sizes leave over becomes one last piece: a 10-byte body with sizes 4 and
    // 3 goes out as 4, 3 and 3. Without chunked coding the sizes still split the body into
    // separate writes.
    if (used < r.body.size()) sizes.push_back(r.body.size() - used);
    size_t pos = 0;
    for (size_t n : sizes) {
      if (pos >= r.body.size()) break;
      // Trims a size that runs past the body: sizes 4 and 20 on 10 bytes give 4 and 6.
      n = std::min(n, r.body.size() - pos);
      // An empty piece is skipped because a chunk of size zero would end the body early.
      if (n == 0) continue;
      std::string data = r.body.substr(pos, n);
      pos += n;
      if (r.chunked) {
        char hex[32];
        std::snprintf(hex, sizeof(hex), "%zx\r\n", n);
        parts.push_back(hex + data + "\r\n");
      } else {
        parts.push_back(std::move(data));
      }
    }
    if (r.chunked) parts.push_back("0\r\n\r\n");
  }
  // Counts down over the parts, head included. With a limit of 70 and a 60-byte head, 10 bytes of
  // the next part go out before the connection closes.
  std::optional<size_t> budget = r.close_after_bytes;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && !Pause(r.delay_between_parts)) return false;
    std::string_view part = parts[i];
    if (budget) {
      if (*budget < part.size()) {
        if (*budget > 0) s.WriteAll(part.substr(0, *budget));
        return false;
      }
      *budget -= part.size();
    }
    if (!s.WriteAll(part)) return false;
  }
  // Fetches the body by offset in pieces of up to 1 MiB, so a huge one is never held whole. A
  // source may return less than asked; an empty piece ends the connection.
  if (r.body_source && !r.raw) {
    constexpr size_t kPiece = 1 << 20;
    for (uint64_t sent = 0; sent < r.body_source_length;) {
      std::string piece = r.body_source(sent, std::min<uint64_t>(kPiece, r.body_source_length - sent));
      if (piece.empty() || !s.WriteAll(piece)) return false;
      sent += piece.size();
    }
  }
  // A limit used up exactly at the end of a part also closes the connection.
  return !(budget && *budget == 0 && r.close_after_bytes);
}

// Handles one connection from handshake to shutdown. Leaving the loop closes it, so each break
// below means that no further request is read.
void HttpServer::Serve(std::shared_ptr<Conn> conn, size_t index) {
  if (ssl_ctx_) {
    int dup_fd = ::dup(conn->fd);  // the stream owns its own descriptor
    conn->stream = detail::TlsServerStream(ssl_ctx_, dup_fd);
  } else {
    conn->stream = detail::PlainStream(::dup(conn->fd));
  }
  if (!conn->stream) {
    ::shutdown(conn->fd, SHUT_RDWR);
    return;
  }
  Stream& s = *conn->stream;
  // Declared outside the loop because a read may already bring in the start of the next request.
  std::string pending;
  for (;;) {
    std::string head;
    if (!wire::ReadHead(s, pending, head)) break;
    RecordedRequest req;
    req.connection_index = index;
    req.raw = head;
    std::string first;
    if (!wire::ParseHeaders(head, first, req.headers)) break;
    // Splits at the first and last space, so "GET /a b HTTP/1.1" yields the target "/a b". A line
    // with one space or none ends the connection.
    size_t sp1 = first.find(' ');
    size_t sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) break;
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = first.substr(sp2 + 1);
    std::optional<std::string> te = req.Header("Transfer-Encoding");
    req.chunked = te && te->find("chunked") != std::string::npos;
    std::optional<std::string> expect = req.Header("Expect");
    // Sent before the body is read, since such a client may hold its body back until it sees this.
    if (expect && base::EqualsCaseInsensitiveASCII(*expect, "100-continue") && options_.send_100_continue) {
      if (!s.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    bool complete = wire::ReadBody(s, pending, req.headers, req.raw, req.body, &req.chunk_sizes,
                                   &req.chunk_size_lines);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before an answer is picked, so a test can wait for a request whose answer is
      // held. A request with a cut-off body is recorded too.
      requests_.push_back(req);
    }
    cv_.notify_all();
    if (!complete) break;

    ScriptedResponse r = Pick(req);
    if (r.reset) {
      // A zero linger makes the last close send a reset; the descriptor
      // number stays taken (on /dev/null) until the server stops.
      linger lg{1, 0};
      setsockopt(conn->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
      int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null_fd >= 0) {
        ::dup2(null_fd, conn->fd);
        ::close(null_fd);
      }
      // Once fd points to /dev/null, the stream has the last descriptor of the socket, so closing
      // it here sends the reset at once.
      conn->stream.reset();
      break;
    }
    if (r.hold) {
      std::unique_lock<std::mutex> lock(mu_);
      // Remembers the current number, so only a release made after this point ends the wait. The
      // connection then closes without an answer.
      uint64_t gen = release_generation_;
      cv_.wait(lock, [&] { return stopping_ || release_generation_ != gen; });
      break;
    }
    std::optional<std::string> connection = req.Header("Connection");
    // HTTP/1.0 closes unless the client asks for keep-alive, while later versions stay open unless
    // one side asks to close.
    bool close = !options_.keep_alive || r.close_connection ||
                 (connection && base::EqualsCaseInsensitiveASCII(*connection, "close")) ||
                 (req.version == "HTTP/1.0" &&
                  !(connection && base::EqualsCaseInsensitiveASCII(*connection, "keep-alive")));
    if (!SendResponse(s, r, close) || close) break;
  }
  ::shutdown(conn->fd, SHUT_RDWR);
  {
    // Counted after the shutdown, so a test woken by the count finds the connection already ended.
    std::lock_guard<std::mutex> lock(mu_);
    ++closed_connections_;
  }
  cv_.notify_all();
}

}  // namespace zc::testing
