/*
 * Makes one asynchronous TCP connect. DoConnect returns an immediate outcome directly and never
 * calls done for it; a pending connect ends in OnConnectDone or TimeOut, whichever comes first,
 * and moving done_ out keeps the other from reporting again.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_tcp_socket.h"

#include "base/bind.h"
#include "base/current_thread.h"
#include "base/logging.h"
#include "net/net_errors.h"

namespace devtools {

DevTcpSocket::DevTcpSocket(net::IPEndPoint endpoint, int32_t id) : endpoint_(std::move(endpoint)), id_(id) {}

DevTcpSocket::~DevTcpSocket() = default;

int32_t DevTcpSocket::DoConnect(DoneCallback done) {
  socket_ = std::make_unique<net::TCPClientSocket>(base::CurrentThread::io_context());
  if (int rv = socket_->Open(endpoint_.GetFamily()); rv != net::OK) return rv;
  socket_->SetDefaultOptionsForClient();
  int rv = socket_->Connect(
      endpoint_, base::BindOnce(&DevTcpSocket::OnConnectDone, weak_factory_.GetWeakPtr()));
  if (rv != net::ERR_IO_PENDING) return rv;
  // Kept only for a pending connect, so TimeOut does nothing after an immediate result.
  done_ = std::move(done);
  return net::ERR_IO_PENDING;
}

void DevTcpSocket::TimeOut() {
  if (done_) OnConnectTimeout();
}

void DevTcpSocket::OnConnectDone(int result) {
  result_ = 0;
  if (done_) std::move(done_).Run(id_, result);
}

void DevTcpSocket::OnConnectTimeout() {
  LOG(INFO) << "OnConnectTimeout , addr " << endpoint_.ToString();
  if (socket_) socket_->Close();
  result_ = net::ERR_CONNECTION_TIMED_OUT;
  if (done_) std::move(done_).Run(id_, net::ERR_CONNECTION_TIMED_OUT);
}

}  // namespace devtools
