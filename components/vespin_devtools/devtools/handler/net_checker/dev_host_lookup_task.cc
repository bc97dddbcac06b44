/*
 * Looks up one name with the system's blocking resolver call without holding up the calling
 * sequence. Execute copies the name into a pool task, the worker makes the call, and its record is
 * posted back to the sequence that called Execute. There OnSystemLookUpCompleted fills the result
 * and answers.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_host_lookup_task.h"

#include "base/logging.h"
#include "base/task_runner.h"
#include "base/thread_pool.h"

namespace devtools {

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
  // The worker only carries this reply along. The weak pointer is checked when the reply runs on
  // the origin sequence, so a probe destroyed in the meantime is skipped.
  auto reply = base::BindOnce(&DevHostLookupTask::OnSystemLookUpCompleted,
                              weak_factory_.GetWeakPtr());
  // A pool task of its own per lookup, so a slow name holds back no other.
  base::ThreadPool::PostTask(
      base::Location("Execute"), base::TaskTraits(base::MayBlock()),
      base::OnceClosure(
          [host = host_, origin = std::move(origin), reply = std::move(reply)]() mutable {
            // The name is the closure's own copy, so the lookup does not depend on the probe being
            // alive.
            net::HostResolverResult record = net::SystemHostResolverCall(host);
            origin->PostTask(base::Location("Execute"),
                             base::BindOnce(std::move(reply), std::move(record)));
          }));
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
  // A lookup without endpoints answers 0, and the reason has to be read from net_error in the
  // result.
  if (done_) std::move(done_).Run(static_cast<int32_t>(result_.endpoints.size()));
}

}  // namespace devtools
