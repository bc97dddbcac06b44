/*
 * Tests whether addresses accept TCP connections on ports 80 and 443, with all connects running at
 * once. DevNetThreadConnectTask is the front end: it posts to the net IO thread, where a
 * DevConnectDetectTask owns the sockets, and the entries come back by a posted reply, so the two
 * tasks share no state. Inside the probe, Execute starts the sockets, Report closes each one out,
 * and the report that empties `sockets_` runs the done callback. That may happen before Execute
 * returns.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_connect_detect_task.h"

#include "base/bind_post_task.h"
#include "base/logging.h"
#include "components/vespin_devtools/devtools/handler/utils/net_io_thread.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "net/net_errors.h"

namespace devtools {

DevConnectDetectTask::DevConnectDetectTask() : DevNetDetectTask(kDetectConnect) {}
DevConnectDetectTask::~DevConnectDetectTask() = default;

void DevConnectDetectTask::SetParams(std::vector<net::IPEndPoint> addresses) {
  addresses_ = std::move(addresses);
}

bool DevConnectDetectTask::Execute(DevDetectDoneCallback done) {
  done_ = std::move(done);
  if (addresses_.empty()) {
    LOG(INFO) << "ip list is empty";
    LOG(INFO) << "test ip list is empty";
    result_.state = 0;
    std::move(done_).Run(1);
    return true;
  }
  const int32_t timeout_ms =
      vespin_interface::VespinSettings::Get().timing_defaults().tcp_connect_timeout_ms;
  // Ids of one run are consecutive, so `id - first_id_` is the index of an entry. Two addresses on
  // a fresh task give ids 1 to 4 and entries 0 to 3: ports 80 and 443 of the first address, then
  // those of the second.
  first_id_ = id_counter_ + 1;
  for (const net::IPEndPoint& address : addresses_) {
    for (uint16_t port : {uint16_t{80}, uint16_t{443}}) {
      int32_t id = ++id_counter_;
      // The batch timer below times them all.
      sockets_[id] = std::make_unique<DevTcpSocket>(net::IPEndPoint(address.address(), port), id);
    }
  }
  batch_start_ = base::TimeTicks::Now();
  // Set before the first connect, since Report finishes the run only while the state is -1.
  result_.state = -1;
  result_.entries.reserve(sockets_.size());
  for (const auto& [id, socket] : sockets_)
    result_.entries.push_back({-1, socket->endpoint(), 0, 0});
  auto weak = weak_factory_.GetWeakPtr();
  for (int32_t id = first_id_; id <= id_counter_; ++id) {
    // The table may shrink while connects report at once.
    auto it = sockets_.find(id);
    if (it == sockets_.end()) continue;
    int32_t rv = it->second->DoConnect(
        base::BindOnce(&DevConnectDetectTask::OnSocketConnectDone, weak));
    if (rv != net::ERR_IO_PENDING) {
      // DoConnect has returned by now, so Report may destroy the socket on the spot. If it was the
      // last one, the done callback may have deleted this task, hence the `weak` check.
      Report(id, rv, false);
      if (!weak) return true;
    }
  }
  // A time-out of zero or less starts no timer, and the connects then end by their own outcome
  // alone.
  if (!sockets_.empty() && timeout_ms > 0) {
    timeout_timer_.Start(base::Location("DoConnect"), base::Milliseconds(timeout_ms),
                         base::BindOnce(&DevConnectDetectTask::OnBatchTimeout, weak));
  }
  return true;
}

void DevConnectDetectTask::OnBatchTimeout() {
  // The ids are copied because a report erases from `sockets_`, which would invalidate a running
  // iteration.
  std::vector<int32_t> pending;
  pending.reserve(sockets_.size());
  for (const auto& [id, socket] : sockets_) pending.push_back(id);
  auto weak = weak_factory_.GetWeakPtr();
  for (int32_t id : pending) {
    auto it = sockets_.find(id);
    if (it == sockets_.end()) continue;
    it->second->TimeOut();
    if (!weak) return;
  }
}

void DevConnectDetectTask::OnSocketConnectDone(int32_t id, int32_t result) {
  Report(id, result, true);
}

void DevConnectDetectTask::Report(int32_t id, int32_t result, bool from_socket) {
  base::TimeTicks now = base::TimeTicks::Now();
  auto it = sockets_.find(id);
  if (it == sockets_.end()) {
    LOG(ERROR) << "no find id connect task " << id << ", " << result;
  } else {
    // Each socket has its own entry, so an address given twice gets both
    // outcomes.
    ConnectDetectEntry& entry = result_.entries[static_cast<size_t>(id - first_id_)];
    entry.code = result;
    entry.elapsed_ms = (now - batch_start_).InMilliseconds();
    std::unique_ptr<DevTcpSocket> socket = std::move(it->second);
    sockets_.erase(it);
    // A socket that is the caller of this report goes once its call has
    // unwound.
    if (from_socket) {
      if (auto runner = base::SequencedTaskRunner::GetCurrentDefault())
        runner->DeleteSoon(FROM_HERE, std::move(socket));
    }
  }
  if (sockets_.empty() && result_.state == -1) {
    // The state changes before the callback runs, so a stray later report cannot finish the run
    // twice. The callback comes last because it may delete this task.
    result_.state = 0;
    timeout_timer_.Stop();
    if (done_) std::move(done_).Run(1);
  }
}

DevNetThreadConnectTask::DevNetThreadConnectTask() : DevNetDetectTask(kDetectConnect) {}
DevNetThreadConnectTask::~DevNetThreadConnectTask() = default;

bool DevNetThreadConnectTask::Execute(DevDetectDoneCallback done) {
  done_ = std::move(done);
  scoped_refptr<base::SingleThreadTaskRunner> net_runner = GetNetIoTaskRunner();
  if (!net_runner) {
    LOG(ERROR) << "net io thread not started";
    std::move(done_).Run(0);
    return true;
  }
  // The reply holds a weak pointer and runs on the starting sequence; if this task is gone by
  // then, the entries are dropped.
  auto reply = base::BindPostTask(
      base::SequencedTaskRunner::GetCurrentDefault(),
      base::OnceCallback<void(std::vector<ConnectDetectEntry>)>(
          base::BindOnce(&DevNetThreadConnectTask::OnNetThreadDone, weak_factory_.GetWeakPtr())),
      base::Location("OnConnectDetectCompletedOnNetThread"));
  net_runner->PostTask(
      base::Location("DoConnectDetect"),
      base::OnceClosure([addresses = addresses_, reply = std::move(reply)]() mutable {
        // The probe lives on the net thread and goes there once it is done.
        auto* probe = new DevConnectDetectTask();
        probe->SetParams(std::move(addresses));
        probe->Execute(base::OnceCallback<void(int32_t)>(
            [probe, reply = std::move(reply)](int32_t) mutable {
              // The entries are copied out first, and the deletion is deferred because this
              // callback runs from inside the probe's own Execute or Report.
              std::move(reply).Run(probe->GetResult()->entries);
              base::SequencedTaskRunner::GetCurrentDefault()->DeleteSoon(
                  FROM_HERE, std::unique_ptr<DevConnectDetectTask>(probe));
            }));
      }));
  return true;
}

// done(1) says that the test ran, not that something connected; that is in the code of each entry.
void DevNetThreadConnectTask::OnNetThreadDone(std::vector<ConnectDetectEntry> entries) {
  result_.entries = std::move(entries);
  result_.state = 0;
  if (done_) std::move(done_).Run(1);
}

}  // namespace devtools
