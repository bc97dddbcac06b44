/*
 * Opens, connects and closes one non-blocking TCP socket. The descriptor starts in fd_; Connect
 * tries to settle the result on the spot and hands the descriptor to the asio socket only when it
 * has to wait. From then on the asio socket owns it, and NativeHandle finds the current holder. A
 * waiting handler keeps a weak reference to alive_, so Close, which drops it, silences the
 * callback.
 */
#include "net/tcp_client_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/net_errors.h"

namespace net {
namespace {

// A silent peer is first probed after 45 s, then again at 90 s, 135 s and so on until the kernel
// gives up.
constexpr int kKeepAliveSeconds = 45;

}  // namespace

TCPClientSocket::TCPClientSocket(asio::io_context& io) : socket_(io) {}

TCPClientSocket::~TCPClientSocket() { Close(); }

// An unspecified family is refused before Close, so that call leaves an open socket as it was.
int TCPClientSocket::Open(AddressFamily family) {
  if (family == ADDRESS_FAMILY_UNSPECIFIED) return ERR_ADDRESS_INVALID;
  Close();
  int fd = ::socket(family == ADDRESS_FAMILY_IPV4 ? AF_INET : AF_INET6,
                    SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return MapSystemError(errno);
  fd_ = fd;
  family_ = family;
  return OK;
}

int TCPClientSocket::NativeHandle() const {
  return fd_ >= 0 ? fd_ : const_cast<asio::ip::tcp::socket&>(socket_).native_handle();
}

int TCPClientSocket::SetDefaultOptionsForClient() {
  if (!IsOpen()) return ERR_SOCKET_NOT_CONNECTED;
  const int fd = NativeHandle();
  const int on = 1;
  const int seconds = kKeepAliveSeconds;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds)) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds)) != 0)
    return MapSystemError(errno);
  return OK;
}

int TCPClientSocket::Connect(const IPEndPoint& endpoint, CompletionOnceCallback callback) {
  sockaddr_storage storage;
  socklen_t length = 0;
  // Checked before Open, so an endpoint without address creates no descriptor.
  if (!endpoint.ToSockAddr(&storage, &length)) return ERR_ADDRESS_INVALID;
  if (!IsOpen()) {
    int rv = Open(endpoint.GetFamily());
    if (rv != OK) return rv;
  }
  if (family_ != endpoint.GetFamily()) return ERR_ADDRESS_INVALID;
  const int fd = NativeHandle();
  int rv;
  do {
    rv = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length);
  } while (rv != 0 && errno == EINTR);
  if (rv == 0) return OK;
  if (errno != EINPROGRESS) return MapConnectError(errno);

  // A loopback handshake is over before connect returns; a look costs less
  // than waiting for the loop.
  pollfd look{fd, POLLOUT, 0};
  // A refused connect also counts as ready, so SO_ERROR, not poll, tells success (0) from failure.
  if (::poll(&look, 1, 0) == 1) {
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    return MapConnectError(error);
  }

  if (fd_ >= 0) {
    asio::error_code ec;
    // If assign fails, the descriptor is still in fd_ and Close frees it. After success fd_ must
    // become -1, or Close would close the same descriptor twice.
    socket_.assign(family_ == ADDRESS_FAMILY_IPV4 ? asio::ip::tcp::v4() : asio::ip::tcp::v6(),
                   fd_, ec);
    if (ec) {
      Close();
      return MapSystemError(ec.value());
    }
    fd_ = -1;
  }
  alive_ = std::make_shared<int>(0);
  std::weak_ptr<int> alive = alive_;
  socket_.async_wait(asio::socket_base::wait_write,
                     [this, alive, callback = std::move(callback)](const asio::error_code& ec) mutable {
                       // This must come first: after Close or destruction `this` may be gone, and
                       // only the captured token tells.
                       if (alive.expired()) return;
                       alive_.reset();
                       int result;
                       if (ec) {
                         result = MapConnectError(ec.value());
                       } else {
                         int error = 0;
                         socklen_t size = sizeof(error);
                         if (getsockopt(socket_.native_handle(), SOL_SOCKET, SO_ERROR, &error,
                                        &size) != 0)
                           error = errno;
                         result = MapConnectError(error);
                       }
                       // The callback may delete this socket, so nothing after it touches a
                       // member.
                       if (callback) std::move(callback).Run(result);
                     });
  return ERR_IO_PENDING;
}

void TCPClientSocket::Close() {
  // Dropped before the socket is closed, because closing completes the wait with an error and its
  // handler still runs.
  alive_.reset();
  family_ = ADDRESS_FAMILY_UNSPECIFIED;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (socket_.is_open()) {
    asio::error_code ec;
    socket_.close(ec);
  }
}

bool TCPClientSocket::IsConnected() const {
  if (!IsOpen()) return false;
  sockaddr_storage peer;
  socklen_t length = sizeof(peer);
  // Fails while a connect is pending, so an open socket alone does not count as connected.
  return getpeername(NativeHandle(),
                     reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

std::optional<IPEndPoint> TCPClientSocket::GetLocalAddress() const {
  if (!IsOpen()) return std::nullopt;
  sockaddr_storage local;
  socklen_t length = sizeof(local);
  if (getsockname(NativeHandle(),
                  reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return std::nullopt;
  return IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&local), length);
}

}  // namespace net
