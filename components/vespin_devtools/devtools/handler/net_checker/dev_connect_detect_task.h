#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_CONNECT_DETECT_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_CONNECT_DETECT_TASK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/task_runner.h"
#include "base/time.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_tcp_socket.h"
#include "net/ip_address.h"

namespace devtools {

struct ConnectDetectEntry {
  int32_t code = -1;  // -1 until its socket reports
  net::IPEndPoint endpoint;
  int64_t reserved = 0;
  int64_t elapsed_ms = 0;
};

struct ConnectDetectResult : DevDetectResult {
  int32_t state = 0;  // -1 while sockets are outstanding
  std::vector<ConnectDetectEntry> entries;
};

// Connects to port 80 and 443 of every address at once, on the net IO
// thread. done(1) once every socket has reported.
class DevConnectDetectTask : public DevNetDetectTask {
 public:
  DevConnectDetectTask();
  ~DevConnectDetectTask() override;

  // The ports of the endpoints are ignored.
  void SetParams(std::vector<net::IPEndPoint> addresses);
  ConnectDetectResult* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override;

 private:
  void OnSocketConnectDone(int32_t id, int32_t result);
  // `from_socket`: the report comes from inside the socket's own call.
  void Report(int32_t id, int32_t result, bool from_socket);
  void OnBatchTimeout();

  std::vector<net::IPEndPoint> addresses_;
  std::map<int32_t, std::unique_ptr<DevTcpSocket>> sockets_;
  int32_t id_counter_ = 0;
  // Entries are in id order from this id on, one per socket.
  int32_t first_id_ = 1;
  // The sockets start back to back with the same time-out, so one timer,
  // started once they all have, times out whichever are still pending.
  base::OneShotTimer timeout_timer_;
  base::TimeTicks batch_start_;
  DevDetectDoneCallback done_;
  ConnectDetectResult result_;
  base::WeakPtrFactory<DevConnectDetectTask> weak_factory_{this};
};

// The connect test of the host checks: runs a DevConnectDetectTask on the
// net IO thread, where the sockets live, and copies its entries back to the
// starting sequence. done(1) with the entries; done(0) and no entries when
// the IO thread cannot start.
class DevNetThreadConnectTask : public DevNetDetectTask {
 public:
  DevNetThreadConnectTask();
  ~DevNetThreadConnectTask() override;

  void SetParams(std::vector<net::IPEndPoint> addresses) { addresses_ = std::move(addresses); }
  const std::vector<net::IPEndPoint>& addresses() const { return addresses_; }
  ConnectDetectResult* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override;

 private:
  void OnNetThreadDone(std::vector<ConnectDetectEntry> entries);

  std::vector<net::IPEndPoint> addresses_;
  ConnectDetectResult result_;
  DevDetectDoneCallback done_;
  base::WeakPtrFactory<DevNetThreadConnectTask> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_CONNECT_DETECT_TASK_H_
