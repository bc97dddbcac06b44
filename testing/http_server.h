#ifndef ZC_TESTING_HTTP_SERVER_H_
#define ZC_TESTING_HTTP_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zc::testing {

class TestCa;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server saw it.
struct RecordedRequest {
  std::string raw;      // exact bytes received: request line, headers, body framing
  std::string method;
  std::string target;   // as on the request line (origin or absolute form)
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in arrival order, names as sent
  std::string body;     // decoded: chunk framing removed
  bool chunked = false;
  std::vector<size_t> chunk_sizes;  // data size of each chunk, last (0) one excluded
  std::vector<std::string> chunk_size_lines;  // size lines as sent, without CRLF
  size_t connection_index = 0;  // which accepted connection carried it (0-based)

  // First header of that name, compared without case.
  std::optional<std::string> Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const { return Header(name).has_value(); }
  // Target without query and fragment.
  std::string Path() const;
};

// What the server does with one request.
struct ScriptedResponse {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  HeaderList headers;  // sent as given, in order
  std::string body;
  // Chunked transfer coding with one chunk per size given (the rest of the
  // body, if any, as one more chunk), then the last chunk.
  bool chunked = false;
  std::vector<size_t> chunk_sizes;
  // Without chunked coding, the body still goes out in these pieces (written
  // separately, with the delay between them) when sizes are given.
  std::chrono::milliseconds delay_before{0};        // before anything is sent
  std::chrono::milliseconds delay_between_parts{0}; // between head and each part
  // Early close: close the connection after this many bytes of the answer
  // (0 closes without answering).
  std::optional<size_t> close_after_bytes;
  // Never answer; the connection stays open until the server stops or
  // ReleaseHeld() is called, then closes.
  bool hold = false;
  // Adds "Connection: close" and closes after the answer.
  bool close_connection = false;
  // When set, these bytes are sent verbatim instead of a built answer.
  std::optional<std::string> raw;
  // Content-Length is added unless given, chunked, or this is false.
  bool add_content_length = true;
  // A body too large to hold: `body_source_length` bytes, asked for piece by
  // piece (offset, most bytes wanted) and written as they come; replaces `body`.
  std::function<std::string(uint64_t offset, size_t max)> body_source;
  uint64_t body_source_length = 0;
  // Instead of answering, ends the connection with a TCP reset.
  bool reset = false;

  static ScriptedResponse Status(int status, std::string body = {});
  static ScriptedResponse Ok(std::string body, std::string content_type = "text/plain");
  static ScriptedResponse Hold();
  static ScriptedResponse CloseEarly(size_t after_bytes = 0);
};

// Low-level byte stream over a socket, plain or TLS; shared with the proxy.
class Stream {
 public:
  virtual ~Stream() = default;
  // Bytes read, 0 at end of stream, negative on error.
  virtual long Read(char* buf, size_t len) = 0;
  virtual bool WriteAll(std::string_view data) = 0;
  virtual int fd() const = 0;
};

namespace wire {
// Reads one request or answer head (up to the blank line) into `head`,
// keeping what follows in `pending`. False at end of stream or on error.
bool ReadHead(Stream& s, std::string& pending, std::string& head);
// Parses "Name: value" lines after the first line.
bool ParseHeaders(std::string_view head, std::string& first_line, HeaderList& headers);
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name);
// Reads a body framed per the headers (Content-Length or chunked). Raw bytes
// are appended to `raw`, decoded bytes to `body`.
bool ReadBody(Stream& s, std::string& pending, const HeaderList& headers, std::string& raw,
              std::string& body, std::vector<size_t>* chunk_sizes,
              std::vector<std::string>* size_lines);
}  // namespace wire

// A loopback HTTP/1.1 server on its own threads (one for accepting, one per
// connection). Answers are chosen in this order: the handler, the queue of
// the request's path, the shared queue, the fixed answer of the path, the
// default answer (404).
class HttpServer {
 public:
  struct Options {
    // With a CA, the server speaks TLS with the CA's leaf certificate.
    const TestCa* tls = nullptr;
    bool keep_alive = true;
    // Answers "Expect: 100-continue" with an interim 100 before reading the body.
    bool send_100_continue = true;
    // The IPv4 address and port to listen on; port 0 lets the system choose.
    // Addresses other than loopback exist only inside a test's own network
    // namespace (testing/netns.h).
    std::string address = "127.0.0.1";
    uint16_t port = 0;
  };
  using Handler = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;

  HttpServer();
  explicit HttpServer(Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on the options' address and port (127.0.0.1, a system-chosen
  // port by default).
  bool Start();
  void Stop();

  uint16_t port() const { return port_; }
  // "http://<address>:<port>" (or https), without a trailing slash.
  std::string BaseUrl() const;
  std::string Url(std::string_view path) const { return BaseUrl() + std::string(path); }

  void SetResponse(const std::string& path, ScriptedResponse response);
  void QueueResponse(const std::string& path, ScriptedResponse response);
  void QueueResponse(ScriptedResponse response);
  void SetDefaultResponse(ScriptedResponse response);
  // Returning nullopt falls through to the scripted answers.
  void SetHandler(Handler handler);

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  size_t connection_count() const;
  // Connections the server is done with: the peer left, a write failed, or
  // the answer closed it.
  size_t closed_connection_count() const;
  bool WaitForClosedConnections(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until at least `n` requests arrived; false after `timeout`.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Lets held connections go (they are closed).
  void ReleaseHeld();

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(std::shared_ptr<Conn> conn, size_t index);
  ScriptedResponse Pick(const RecordedRequest& request);
  bool SendResponse(Stream& s, const ScriptedResponse& r, bool close);
  // Sleeps, unless the server stops meanwhile; false when it stopped.
  bool Pause(std::chrono::milliseconds d);

  Options options_;
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t release_generation_ = 0;
  std::vector<std::thread> conn_threads_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<RecordedRequest> requests_;
  size_t connections_ = 0;
  size_t closed_connections_ = 0;
  Handler handler_;
  std::map<std::string, std::vector<ScriptedResponse>> path_queues_;
  std::vector<ScriptedResponse> queue_;
  std::map<std::string, ScriptedResponse> fixed_;
  ScriptedResponse default_ = ScriptedResponse::Status(404, "not found");
};

// Internal helpers shared with the proxy.
namespace detail {
// Listening socket on 127.0.0.1:0; returns the fd and sets `port`.
int ListenLoopback(uint16_t& port);
// Listening socket on an IPv4 address and port (0: chosen, written back).
int ListenOn(const std::string& address, uint16_t& port);
std::unique_ptr<Stream> PlainStream(int fd);
// TLS server side over `fd` with the CA's leaf; null when the handshake fails.
std::unique_ptr<Stream> TlsServerStream(void* ssl_ctx, int fd);
void* NewServerTlsContext(const TestCa& ca);
void FreeTlsContext(void* ctx);
std::string ReasonPhrase(int status);
}  // namespace detail

}  // namespace zc::testing

#endif  // ZC_TESTING_HTTP_SERVER_H_
