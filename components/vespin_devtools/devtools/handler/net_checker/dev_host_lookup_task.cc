#include "components/vespin_devtools/devtools/handler/net_checker/dev_host_lookup_task.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include "base/current_thread.h"
#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/spin_wait.h"
#include "base/task_runner.h"
#include "base/thread_pool.h"

namespace devtools {
namespace {

// Lookups started one after another (a host check's steps, a list of names)
// would each wait for a sleeping pool worker to wake. A worker that has just
// answered stays awake a moment for the next lookup instead (one worker at a
// time); every other lookup gets a pool task of its own, so a slow name holds
// back no other.
class LookupWorkers {
 public:
  static LookupWorkers& Get() {
    static base::NoDestructor<LookupWorkers> workers;
    return *workers;
  }

  void Post(base::OnceClosure job) {
    {
      std::lock_guard lock(mu_);
      if (waiting_ && !claimed_) {
        claimed_ = true;
        jobs_.push_back(std::move(job));
        has_job_.store(true, std::memory_order_release);
        return;
      }
    }
    // A refused post drops the job, and with it the reply.
    base::ThreadPool::PostTask(
        base::Location("Execute"), base::TaskTraits(base::MayBlock()),
        base::OnceClosure([this, job = std::move(job)]() mutable { Run(std::move(job)); }));
  }

 private:
  // A chained lookup comes back well within this.
  static constexpr auto kStayAwake = std::chrono::microseconds(100);

  void Run(base::OnceClosure job) {
    std::move(job).Run();
    std::unique_lock lock(mu_);
    for (;;) {
      while (!jobs_.empty()) {
        base::OnceClosure next = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        std::move(next).Run();
        lock.lock();
      }
      if (waiting_) return;
      waiting_ = true;
      has_job_.store(false, std::memory_order_relaxed);
      lock.unlock();
      base::SpinUntil(std::chrono::steady_clock::now() + kStayAwake,
                      [this] { return has_job_.load(std::memory_order_acquire); });
      lock.lock();
      waiting_ = false;
      claimed_ = false;
      // A job handed over meanwhile may have been taken by a worker that
      // finished its own.
      if (jobs_.empty()) return;
    }
  }

  std::mutex mu_;
  std::deque<base::OnceClosure> jobs_;
  bool waiting_ = false;  // a worker is awake for the next lookup
  bool claimed_ = false;  // and has been handed one
  std::atomic<bool> has_job_{false};
};

}  // namespace

DevHostLookupTask::DevHostLookupTask() : DevNetDetectTask(kDetectHostLookup) {}
DevHostLookupTask::~DevHostLookupTask() = default;

std::string JoinEndpointTexts(const std::vector<net::IPEndPoint>& endpoints) {
  std::string text;
  for (const net::IPEndPoint& endpoint : endpoints) text += endpoint.ToString() + ", ";
  return text;
}

bool DevHostLookupTask::Execute(DevDetectDoneCallback done) {
  done_ = std::move(done);
  scoped_refptr<base::SequencedTaskRunner> origin = base::SequencedTaskRunner::GetCurrentDefault();
  CHECK(origin) << "a reply needs a current default task runner";
  auto reply = base::BindOnce(&DevHostLookupTask::OnSystemLookUpCompleted,
                              weak_factory_.GetWeakPtr());
  LookupWorkers::Get().Post(base::OnceClosure(
      [host = host_, origin = std::move(origin), reply = std::move(reply)]() mutable {
        net::HostResolverResult record = net::SystemHostResolverCall(host);
        origin->PostTask(base::Location("Execute"),
                         base::BindOnce(std::move(reply), std::move(record)));
      }));
  // A name the system answers from its files comes back within this; the
  // asking thread would take longer to wake for it.
  base::CurrentThread::StayAwakeFor(base::Microseconds(150));
  return true;
}

void DevHostLookupTask::OnSystemLookUpCompleted(net::HostResolverResult record) {
  LOG(INFO) << "OnSystemLookUpCompleted net_error " << record.net_error
            << " os_err_code: " << record.os_error << ", host " << host_
            << " time: " << record.elapsed_ms;
  if (!record.endpoints.empty()) {
    result_.endpoints.insert(result_.endpoints.end(), record.endpoints.begin(),
                             record.endpoints.end());
    LOG(INFO) << "domian is " << JoinEndpointTexts(record.endpoints);
  }
  result_.elapsed_ms = record.elapsed_ms;
  result_.net_error = record.net_error;
  if (done_) std::move(done_).Run(static_cast<int32_t>(result_.endpoints.size()));
}

}  // namespace devtools
