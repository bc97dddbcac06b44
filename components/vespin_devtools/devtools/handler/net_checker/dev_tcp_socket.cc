#include "components/vespin_devtools/devtools/handler/net_checker/dev_tcp_socket.h"

#include "base/current_thread.h"
#include "base/logging.h"
#include "net/net_errors.h"

namespace devtools {

DevTcpSocket::DevTcpSocket(net::IPEndPoint endpoint, int32_t timeout_ms, int32_t id)
    : timeout_ms_(timeout_ms), endpoint_(std::move(endpoint)), id_(id) {}

DevTcpSocket::~DevTcpSocket() = default;

int32_t DevTcpSocket::DoConnect(DoneCallback done) {
  socket_ = std::make_unique<net::TCPClientSocket>(base::CurrentThread::io_context());
  if (int rv = socket_->Open(endpoint_.GetFamily()); rv != net::OK) return rv;
  socket_->SetDefaultOptionsForClient();
  int rv = socket_->Connect(
      endpoint_, base::BindOnce(&DevTcpSocket::OnConnectDone, weak_factory_.GetWeakPtr()));
  if (rv != net::ERR_IO_PENDING) return rv;
  if (timeout_ms_ > 0) {
    timer_ = std::make_unique<base::OneShotTimer>();
    timer_->Start(base::Location("DoConnect"), base::Milliseconds(timeout_ms_),
                  base::BindOnce(&DevTcpSocket::OnConnectTimeout, weak_factory_.GetWeakPtr()));
  }
  done_ = std::move(done);
  return net::ERR_IO_PENDING;
}

void DevTcpSocket::TimeOut() {
  if (done_) OnConnectTimeout();
}

void DevTcpSocket::OnConnectDone(int result) {
  if (timer_) timer_->Stop();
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
