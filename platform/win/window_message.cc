/*
 * Gives a window a listening Unix socket served on its owner's asio loop, and gives senders plain
 * blocking calls that connect to it. Create binds the socket first and publishes the class entry
 * last, so a handle that can be looked up already has a listener. On the receiving side a
 * connection passes from Accept through Serve and ReadPayload to Answer, kept alive by the handler
 * waiting on it. SendMessageTimeout writes a Header and payload as one frame, then reads an
 * eight-byte answer. Impl is shared with pending handlers, which check its closed flag once the
 * MessageWindow is gone.
 */
#include "win/window_message.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include <algorithm>
#include <mutex>
#include <set>

#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "base/logging.h"
#include "win/runtime_dir.h"
#include "win/utf.h"

namespace win {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagic = 0x4D57435A;  // "ZCWM"

// Header of one request; the payload follows.
struct Header {
  uint32_t magic;
  uint32_t message;
  uint64_t wparam;
  uint64_t data;
  uint32_t size;
  uint32_t reserved;
};
// The struct goes over the socket byte for byte, so it must hold no padding: 4 + 4 + 8 + 8 + 4 + 4
// = 32. Both ends run on one machine, so no byte order conversion is needed.
static_assert(sizeof(Header) == 32);

// Pads to 16 hex digits, so 0xaa becomes 00000000000000aa. FindWindow rejects an entry of another
// length.
std::string HandleText(HWND h) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::optional<fs::path> SocketPath(HWND h) {
  auto dir = RuntimeSubdirectory("windows");
  if (!dir) return std::nullopt;
  return *dir / (HandleText(h) + ".sock");
}

std::optional<fs::path> ClassPath(std::string_view class_name) {
  auto dir = RuntimeSubdirectory("classes");
  if (!dir) return std::nullopt;
  return *dir / EscapeFileName(class_name);
}

// Draws again while the result is 0, the null handle; a draw of 0x8000000000000000 also becomes 0
// once the top bit is masked off. Without random bytes the process id fills the upper half and a
// counter the lower: pid 1234 gives 0x000004D200000001 first.
HWND NewHandle() {
  HWND h = 0;
  while (h == 0) {
    if (getrandom(&h, sizeof(h), 0) != sizeof(h)) {
      static std::atomic<uint64_t> counter{1};
      h = (static_cast<uint64_t>(getpid()) << 32) | counter++;
    }
    h &= 0x7FFFFFFFFFFFFFFFull;  // keep it positive as a signed pointer-size value
  }
  return h;
}

// The monotonic clock keeps deadlines right when the wall clock is changed.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Connects to the window's socket; -1 when there is no live window.
int Connect(HWND h) {
  if (h == 0) return -1;
  auto path = SocketPath(h);
  if (!path) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = path->string();
  // The terminating NUL must fit as well, so a path exactly as long as sun_path is turned down.
  if (p.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sockets of windows whose process ended without closing them (a crash, a
// kill): nothing listens there any more, so a connect is refused. Sockets
// with a listener, even a busy one, stay.
void RemoveOrphanedSockets(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".sock") continue;
    std::error_code status_ec;
    // Looks at the entry itself without following a symbolic link, so a link named .sock is left
    // alone.
    if (it->symlink_status(status_ec).type() != fs::file_type::socket) continue;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof(addr.sun_path)) continue;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    // Non-blocking, so a listener with a full backlog yields EAGAIN at once instead of stalling
    // the sweep; that is not ECONNREFUSED, and its socket stays.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // errno is read before close, which could overwrite it.
    const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && errno == ECONNREFUSED;
    close(fd);
    if (refused) unlink(p.c_str());
  }
}

// Waits for the descriptor until the deadline; false on time-out.
bool WaitFd(int fd, short events, int64_t deadline) {
  while (true) {
    // Worked out anew on each turn, so interrupted polls do not lengthen the wait. Past the
    // deadline it becomes 0, and poll still reports a descriptor that is ready right now.
    int64_t left = deadline - NowMs();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the next call report it
  }
}

}  // namespace

namespace {
std::mutex g_limits_mutex;
MessageWindowLimits g_limits;

MessageWindowLimits Limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits;
}
}  // namespace

void SetMessageWindowLimitsForTesting(const MessageWindowLimits& limits) {
  std::lock_guard lock(g_limits_mutex);
  g_limits = limits;
}

// Pending handlers hold a shared_ptr to this state, so it can outlive its MessageWindow; they look
// at closed and start nothing new.
struct MessageWindow::Impl : std::enable_shared_from_this<MessageWindow::Impl> {
  using Socket = asio::local::stream_protocol::socket;
  struct Connection;

  Impl(asio::io_context& loop) : acceptor(loop), backoff_timer(loop) {}

  asio::local::stream_protocol::acceptor acceptor;
  asio::steady_timer backoff_timer;
  HWND handle = 0;
  std::string class_name;
  fs::path socket_path;
  fs::path class_path;
  CopyDataHandler handler;
  // Copied from the global limits in Create, so a later change does not reach this window.
  MessageWindowLimits limits;
  bool closed = false;
  // Set during a run of failed accepts, so the run is logged once; a successful accept resets it.
  bool accept_failing = false;
  // Plain pointers that keep nothing alive: a Connection enters itself on construction and leaves
  // on destruction.
  std::set<Connection*> connections;
  // Read by tests from other threads.
  std::atomic<size_t> buffered_bytes{0};
  std::atomic<size_t> open_connections{0};
  std::atomic<size_t> failed_accepts{0};

  void Accept();
  void Serve(Socket socket);
  void ReadPayload(std::shared_ptr<Connection> c);
  void Answer(std::shared_ptr<Connection> c);
  void CloseAll();
};

// One sender's connection: its frame, read as it arrives, and its deadline.
// What it holds goes when the last handler that refers to it is done.
struct MessageWindow::Impl::Connection {
  // Member order matters: socket is declared before deadline, so the timer can take its executor
  // from the socket already moved in.
  Connection(std::shared_ptr<Impl> owner, Socket s)
      : impl(std::move(owner)), socket(std::move(s)), deadline(socket.get_executor()) {
    impl->connections.insert(this);
    ++impl->open_connections;
  }
  // After Answer has taken the payload its size is 0 here, so those bytes are not subtracted
  // twice.
  ~Connection() {
    impl->buffered_bytes -= payload.size();
    impl->connections.erase(this);
    --impl->open_connections;
  }
  // Grow and Shrink change payload and buffered_bytes by the same amount, which the destructor
  // relies on.
  void Grow(size_t n) {
    payload.resize(payload.size() + n);
    impl->buffered_bytes += n;
  }
  void Shrink(size_t n) {
    payload.resize(payload.size() - n);
    impl->buffered_bytes -= n;
  }
  // Closing the socket makes a pending read or write finish with an error; its handler then lets
  // go of the connection. A repeated call does no harm, as the error code is ignored.
  void Close() {
    asio::error_code ec;
    socket.close(ec);
    deadline.cancel();
  }

  std::shared_ptr<Impl> impl;
  Socket socket;
  asio::steady_timer deadline;
  Header header{};
  ucred cred{};
  size_t received = 0;           // payload bytes read so far
  std::vector<uint8_t> payload;  // grows with what arrived, never past header.size
  // A member because async_write needs the buffer to live until its handler runs.
  int64_t reply = 0;
};

void MessageWindow::Impl::Accept() {
  auto self = shared_from_this();
  acceptor.async_accept([self](const asio::error_code& ec, Socket socket) {
    if (self->closed || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors (or another passing failure): the connection
      // waits in the backlog; trying again at once would only spin.
      ++self->failed_accepts;
      if (!self->accept_failing)
        LOG(WARNING) << "window message accept failed: " << ec.message();
      self->accept_failing = true;
      self->backoff_timer.expires_after(self->limits.accept_backoff);
      self->backoff_timer.async_wait([self](const asio::error_code& wec) {
        if (!wec && !self->closed) self->Accept();
      });
      return;
    }
    self->accept_failing = false;
    self->Serve(std::move(socket));
    // One accept is pending at a time. Serve merely starts asynchronous work, so a slow sender
    // does not hold up the next one.
    self->Accept();
  });
}

void MessageWindow::Impl::Serve(Socket socket) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // The kernel recorded these credentials when the peer connected, so nothing the sender writes in
  // its frame can alter them.
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      cred.uid != geteuid()) {
    LOG(WARNING) << "window message from uid " << cred.uid << " (pid " << cred.pid << ") dropped";
    return;  // closing the socket drops it
  }
  auto c = std::make_shared<Connection>(shared_from_this(), std::move(socket));
  // One timer covers header and payload together and is not renewed by partial data, so a slow
  // trickle of bytes cannot stretch it.
  c->cred = cred;
  // The whole frame must arrive in time; a sender that stalls is dropped.
  c->deadline.expires_after(limits.frame_deadline);
  // The weak reference keeps the timer from holding the connection and its buffer. Closing the
  // socket here makes the pending read fail, and its handler then drops the connection.
  c->deadline.async_wait([weak = std::weak_ptr<Connection>(c)](const asio::error_code& ec) {
    if (ec) return;
    if (auto conn = weak.lock()) {
      asio::error_code ignored;
      conn->socket.close(ignored);
    }
  });
  // Completes with all 32 bytes or an error, so a half-sent header never reaches the checks below.
  asio::async_read(c->socket, asio::buffer(&c->header, sizeof(Header)),
                   [c](const asio::error_code& ec, size_t) {
                     Impl* self = c->impl.get();
                     if (ec || self->closed) return c->Close();  // a probe connection ends here
                     if (c->header.magic != kMagic) {
                       LOG(WARNING) << "window message with a bad header dropped";
                       return c->Close();
                     }
                     // Checked before any room is made for the payload: 1048576 passes, 1048577 is
                     // refused.
                     if (c->header.size > kMaxCopyDataBytes) {
                       LOG(WARNING) << "window message of " << c->header.size << " bytes refused";
                       return c->Close();
                     }
                     self->ReadPayload(c);
                   });
}

void MessageWindow::Impl::ReadPayload(std::shared_ptr<Connection> c) {
  // Cannot wrap below zero, because a step is never larger than what is left. An empty payload
  // goes straight to Answer.
  const size_t left = c->header.size - c->received;
  if (left == 0) return Answer(std::move(c));
  // Room in step with what has arrived: a sender that announces much and
  // sends little holds little.
  constexpr size_t kFirstStep = 4096;
  // With 10000 bytes announced and full reads the steps are 4096, 4096 and 1808. After a lone
  // first byte the next step is again 4096.
  const size_t step = std::min(left, std::max(kFirstStep, c->received));
  c->Grow(step);
  c->socket.async_read_some(
      asio::buffer(c->payload.data() + c->received, step),
      [c, step](const asio::error_code& ec, size_t n) {
        // Gives back the unfilled room, on an error too: 4096 grown and 1 read leaves 1 byte. This
        // keeps payload.size() equal to received between reads.
        c->Shrink(step - n);
        c->received += n;
        if (ec || c->impl->closed) return c->Close();
        c->impl->ReadPayload(c);
      });
}

void MessageWindow::Impl::Answer(std::shared_ptr<Connection> c) {
  c->deadline.cancel();
  CopyDataMessage msg;
  msg.wparam = c->header.wparam;
  msg.data = c->header.data;
  msg.sender_pid = c->cred.pid;
  msg.bytes = std::move(c->payload);
  // Taken off here because the bytes now belong to msg; clearing the payload then leaves the
  // destructor nothing to subtract.
  buffered_bytes -= msg.bytes.size();
  c->payload.clear();
  intptr_t answer = 0;
  // Runs synchronously on the loop, so other connections wait until it returns. Another message
  // number, or no handler, is answered with 0.
  if (c->header.message == WM_COPYDATA && handler) answer = handler(msg);
  c->reply = answer;
  asio::async_write(c->socket, asio::buffer(&c->reply, sizeof(int64_t)),
                    [c](const asio::error_code&, size_t) { c->Close(); });
}

void MessageWindow::Impl::CloseAll() {
  // Works on a copy, since a connection erases itself from the set when it is destroyed.
  for (Connection* c : std::vector<Connection*>(connections.begin(), connections.end())) c->Close();
}

std::unique_ptr<MessageWindow> MessageWindow::Create(asio::io_context& loop,
                                                     std::string class_name,
                                                     CopyDataHandler handler, DWORD* error) {
  DWORD ignored;
  DWORD& err = error ? *error : ignored;
  err = ERROR_SUCCESS;
  auto impl = std::make_shared<Impl>(loop);
  impl->limits = Limits();
  impl->handle = NewHandle();
  impl->class_name = std::move(class_name);
  impl->handler = std::move(handler);
  auto path = SocketPath(impl->handle);
  auto cls = ClassPath(impl->class_name);
  if (!path || !cls) {
    err = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  impl->socket_path = *path;
  impl->class_path = *cls;
  // Once per process: what a crashed run left behind.
  static std::once_flag swept;
  // Runs before this window's own socket exists, because a socket that is bound but not yet
  // listening also refuses connects.
  std::call_once(swept, [&] { RemoveOrphanedSockets(path->parent_path()); });
  // bind fails when the path already exists.
  unlink(path->c_str());
  asio::error_code ec;
  asio::local::stream_protocol::endpoint endpoint(path->string());
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  // Sits between bind and listen: connects are refused until listen, so the narrower mode is in
  // place before the first sender can get in.
  if (!ec) chmod(path->c_str(), 0600);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    err = ERROR_ACCESS_DENIED;
    unlink(path->c_str());
    return nullptr;
  }
  // The class entry: written whole, then renamed into place.
  fs::path tmp = *cls;
  // The handle in the name keeps two windows of one class from writing the same temporary file.
  tmp += "." + HandleText(impl->handle) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << HandleText(impl->handle) << "\n";
  }
  std::error_code fec;
  // The rename replaces an older entry in one step, so a reader finds either the old handle or the
  // new one. If it fails, the socket is withdrawn too.
  fs::rename(tmp, *cls, fec);
  if (fec) {
    fs::remove(tmp, fec);
    impl->acceptor.close(ec);
    unlink(path->c_str());
    err = ERROR_INVALID_NAME;
    return nullptr;
  }
  // Senders that connected since listen have been waiting in the backlog and are taken from here
  // on.
  impl->Accept();
  return std::unique_ptr<MessageWindow>(new MessageWindow(std::move(impl)));
}

MessageWindow::MessageWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

MessageWindow::~MessageWindow() {
  // Set before anything is closed, so handlers that run afterwards stop instead of accepting or
  // reading on.
  impl_->closed = true;
  asio::error_code ec;
  impl_->acceptor.close(ec);
  impl_->backoff_timer.cancel();
  impl_->CloseAll();
  unlink(impl_->socket_path.c_str());
  // Remove the class entry only when it still names this window.
  std::ifstream in(impl_->class_path);
  std::string text;
  // A later window of the same class has put its own handle in the file, and that entry must
  // survive this one.
  if (in >> text && text == HandleText(impl_->handle)) unlink(impl_->class_path.c_str());
}

HWND MessageWindow::handle() const { return impl_->handle; }
size_t MessageWindow::BufferedBytesForTesting() const { return impl_->buffered_bytes; }
size_t MessageWindow::OpenConnectionsForTesting() const { return impl_->open_connections; }
size_t MessageWindow::FailedAcceptsForTesting() const { return impl_->failed_accepts; }

HWND FindWindow(std::string_view class_name) {
  auto cls = ClassPath(class_name);
  if (!cls) return 0;
  std::ifstream in(*cls);
  std::string text;
  if (!(in >> text) || text.size() != 16) return 0;
  HWND h = std::strtoull(text.c_str(), nullptr, 16);
  // Text that is not hex parses to 0, which IsWindow turns down along with handles nobody listens
  // on.
  return IsWindow(h) ? h : 0;
}

bool IsWindow(HWND window) {
  // The kernel completes the connect into the backlog, so a window whose loop is busy still
  // counts. The receiver sees the connection end before a header and drops it quietly.
  int fd = Connect(window);
  if (fd < 0) return false;
  close(fd);
  return true;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* pid) {
  if (pid) *pid = 0;
  int fd = Connect(window);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ucred cred{};
  socklen_t len = sizeof(cred);
  // On the connecting side these are the credentials of the process that called listen, the
  // window's owner. Its process id is also returned as the thread id.
  bool ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid > 0;
  close(fd);
  if (!ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (pid) *pid = static_cast<DWORD>(cred.pid);
  return static_cast<DWORD>(cred.pid);
}

intptr_t SendMessageTimeout(HWND window, uint32_t message, uint64_t wparam,
                            const COPYDATASTRUCT* data, uint32_t, uint32_t timeout_ms,
                            intptr_t* result) {
  if (result) *result = 0;
  // A null lpData is accepted as long as cbData is 0.
  if (message != WM_COPYDATA || (data && data->cbData && !data->lpData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int fd = Connect(window);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // One deadline spans both loops: of 2000 ms, 500 spent sending leave 1500 for the answer.
  const int64_t deadline = NowMs() + timeout_ms;
  Header header{kMagic, message, wparam, data ? data->dwData : 0, data ? data->cbData : 0u, 0};
  std::vector<uint8_t> frame(sizeof(header) + header.size);
  std::memcpy(frame.data(), &header, sizeof(header));
  if (header.size) std::memcpy(frame.data() + sizeof(header), data->lpData, header.size);
  auto fail = [&](DWORD code) {
    close(fd);
    SetLastError(code);
    return intptr_t{0};
  };
  size_t sent = 0;
  while (sent < frame.size()) {
    if (!WaitFd(fd, POLLOUT, deadline)) return fail(ERROR_TIMEOUT);
    // MSG_NOSIGNAL turns a closed receiver into an error return instead of SIGPIPE. MSG_DONTWAIT
    // keeps a full buffer from blocking past the deadline.
    ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return fail(ERROR_ACCESS_DENIED);
    }
    sent += static_cast<size_t>(n);
  }
  int64_t answer = 0;
  size_t got = 0;
  while (got < sizeof(answer)) {
    if (!WaitFd(fd, POLLIN, deadline)) return fail(ERROR_TIMEOUT);
    ssize_t n = recv(fd, reinterpret_cast<char*>(&answer) + got, sizeof(answer) - got,
                     MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return fail(ERROR_ACCESS_DENIED);  // the receiver closed without an answer
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (result) *result = static_cast<intptr_t>(answer);
  return 1;
}

int SendCopyData(HWND window, uint64_t id, std::u16string_view text, uint32_t timeout_ms,
                 intptr_t* answer) {
  if (answer) *answer = 0;
  if (window == 0) return kCopyDataNullWindow;
  // The NUL is part of the count: "hello" makes 6 units, 12 bytes.
  std::vector<uint8_t> bytes = Utf16ToBytes(text, true);
  COPYDATASTRUCT cds{id, static_cast<uint32_t>(bytes.size()), bytes.data()};
  intptr_t result = 0;
  if (SendMessageTimeout(window, WM_COPYDATA, 0, &cds, SMTO_ABORTIFHUNG, timeout_ms, &result)) {
    if (answer) *answer = result;
    return result != 0 ? kCopyDataSent : kCopyDataAnsweredZero;
  }
  if (GetLastError() == ERROR_TIMEOUT) return kCopyDataTimeout;
  // Any failure other than a time-out ends here, so a refused payload or sender also gives
  // kCopyDataWindowHung while the window still accepts connects.
  return IsWindow(window) ? kCopyDataWindowHung : kCopyDataWindowDestroyed;
}

}  // namespace win
