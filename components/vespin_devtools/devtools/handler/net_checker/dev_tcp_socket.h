#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_TCP_SOCKET_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_TCP_SOCKET_H_

#include <cstdint>
#include <memory>

#include "base/callback.h"
#include "base/weak_ptr.h"
#include "net/ip_address.h"
#include "net/tcp_client_socket.h"

namespace devtools {

// One TCP connect attempt on a thread with an IO loop; its owner times it
// (one timer for a whole batch) and ends it with TimeOut.
class DevTcpSocket {
 public:
  using DoneCallback = base::OnceCallback<void(int32_t id, int32_t result)>;

  DevTcpSocket(net::IPEndPoint endpoint, int32_t id);
  ~DevTcpSocket();

  // -1 while pending (`done` will run), else the final result at once.
  int32_t DoConnect(DoneCallback done);
  // Ends a pending connect as timed out; nothing happens once the connect
  // has reported.
  void TimeOut();

  int32_t id() const { return id_; }
  const net::IPEndPoint& endpoint() const { return endpoint_; }
  int32_t result() const { return result_; }

 private:
  void OnConnectDone(int result);
  void OnConnectTimeout();

  int32_t result_ = 0;
  std::unique_ptr<net::TCPClientSocket> socket_;
  DoneCallback done_;
  net::IPEndPoint endpoint_;
  int32_t id_;
  base::WeakPtrFactory<DevTcpSocket> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_TCP_SOCKET_H_
