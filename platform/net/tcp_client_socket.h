#ifndef NET_TCP_CLIENT_SOCKET_H_
#define NET_TCP_CLIENT_SOCKET_H_

// A standard header first: asio picks its allocator by a libstdc++ macro,
// and every unit must pick the same one.
#include <memory>
#include <optional>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "base/callback.h"
#include "net/ip_address.h"

namespace net {

// One TCP client connection on an asio loop. Results are net error numbers;
// completions run on the loop's thread, and the object is used only there.
class TCPClientSocket {
 public:
  using CompletionOnceCallback = base::OnceCallback<void(int)>;

  explicit TCPClientSocket(asio::io_context& io);
  ~TCPClientSocket();  // closes; a pending connect never reports
  TCPClientSocket(const TCPClientSocket&) = delete;
  TCPClientSocket& operator=(const TCPClientSocket&) = delete;

  // OK, or ERR_ADDRESS_INVALID for an unspecified family, or the socket()
  // failure mapped.
  int Open(AddressFamily family);
  // No-delay on, keep-alive on with 45 s idle time and interval.
  int SetDefaultOptionsForClient();
  // A non-blocking connect: OK or a failure at once (MapConnectError), or
  // ERR_IO_PENDING and later `callback` with the result. A connect whose
  // outcome is known when the call returns (loopback, mostly) answers at once
  // and never joins the loop. An endpoint without
  // address, or of another family than the socket, is ERR_ADDRESS_INVALID at
  // once. Opens the socket first when Open was not called.
  int Connect(const IPEndPoint& endpoint, CompletionOnceCallback callback);
  // Abandons a pending connect: its callback is never run.
  void Close();

  bool IsOpen() const { return fd_ >= 0 || socket_.is_open(); }
  bool IsConnected() const;
  // The local end after a connect.
  std::optional<IPEndPoint> GetLocalAddress() const;

 private:
  int NativeHandle() const;

  // The descriptor joins the loop (socket_) only when a connect has to wait
  // for it; until then it is fd_ alone, which spares the loop's registration.
  asio::ip::tcp::socket socket_;
  int fd_ = -1;
  AddressFamily family_ = ADDRESS_FAMILY_UNSPECIFIED;
  // Pending completions hold a weak reference; Close drops it.
  std::shared_ptr<int> alive_;
};

}  // namespace net

#endif  // NET_TCP_CLIENT_SOCKET_H_
