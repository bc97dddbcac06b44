#ifndef COMPONENTS_VESPIN_DEVTOOLS_TEST_SCRIPTED_PROBES_H_
#define COMPONENTS_VESPIN_DEVTOOLS_TEST_SCRIPTED_PROBES_H_

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/vespin_devtools/devtools/handler/net_checker/dev_connect_detect_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_check_detect.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_http_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_env_info_tasks.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_get_ip_info_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_host_lookup_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_public_ip_tasks.h"

namespace vespin_test {

// Probes of the host checks that answer from a script instead of the
// network. Each kind has a handler that fills the probe's result and either
// answers at once (returns the code) or keeps `done` to answer later
// (returns nullopt). Kinds without a handler answer 0 with an empty result.
class ScriptedProbes {
 public:
  // `task` is valid during the handler's call only.
  struct Call {
    int32_t kind;
    std::string host;
    devtools::DevNetDetectTask* task;
  };
  using Handler = std::function<std::optional<int32_t>(const Call&)>;

  ScriptedProbes() {
    devtools::DevDoHostCheckDetect::SetTaskFactoryForTesting(
        [this](int32_t kind, const std::string& host) { return Make(kind, host); });
  }
  ~ScriptedProbes() { devtools::DevDoHostCheckDetect::SetTaskFactoryForTesting(nullptr); }
  ScriptedProbes(const ScriptedProbes&) = delete;
  ScriptedProbes& operator=(const ScriptedProbes&) = delete;

  void On(int32_t kind, Handler handler) { handlers_[kind] = std::move(handler); }
  // Answers a probe that kept its answer; false when none is kept.
  bool Answer(int32_t kind, int32_t code) {
    auto it = held_.find(kind);
    if (it == held_.end()) return false;
    devtools::DevDetectDoneCallback done = std::move(it->second);
    held_.erase(it);
    std::move(done).Run(code);
    return true;
  }
  // The kinds in the order the probes ran.
  const std::vector<int32_t>& kinds() const { return kinds_; }

 private:
  template <typename Base>
  class Probe : public Base {
   public:
    template <typename... A>
    Probe(ScriptedProbes* owner, std::string host, A&&... args)
        : Base(std::forward<A>(args)...), owner_(owner), host_(std::move(host)) {}
    bool Execute(devtools::DevDetectDoneCallback done) override {
      owner_->Executed({this->kind(), host_, this}, std::move(done));
      return true;
    }

   private:
    ScriptedProbes* owner_;
    std::string host_;
  };

  std::unique_ptr<devtools::DevNetDetectTask> Make(int32_t kind, const std::string& host) {
    using namespace devtools;
    switch (kind) {
      case kDetectDnsEnvironment:
        return std::make_unique<Probe<DevDnsEnvDetectTask>>(this, host);
      case kDetectHostLookup:
        return std::make_unique<Probe<DevHostLookupTask>>(this, host);
      case kDetectConnect:
        return std::make_unique<Probe<DevNetThreadConnectTask>>(this, host);
      case kDetectHostHttp:
        return std::make_unique<Probe<DevDoHostHttpTask>>(this, host, host);
      case kDetectClientIp:
        return std::make_unique<Probe<DevCipEnvDetectTask>>(this, host);
      case kDetectIpInfo:
        return std::make_unique<Probe<DevGetIpInfoTask>>(this, host);
      case kDetectDnsEgressIp:
        return std::make_unique<Probe<DevGetDNSExportIPTask>>(this, host);
      case kDetectHardwareNetInfo:
        return std::make_unique<Probe<DevGetHardwareNetInfoTask>>(this, host);
      default:
        return nullptr;
    }
  }

  void Executed(const Call& call, devtools::DevDetectDoneCallback done) {
    kinds_.push_back(call.kind);
    auto it = handlers_.find(call.kind);
    std::optional<int32_t> code = it == handlers_.end() ? std::optional<int32_t>(0)
                                                        : it->second(call);
    if (code) {
      std::move(done).Run(*code);
    } else {
      held_[call.kind] = std::move(done);
    }
  }

  std::map<int32_t, Handler> handlers_;
  std::map<int32_t, devtools::DevDetectDoneCallback> held_;
  std::vector<int32_t> kinds_;
};

}  // namespace vespin_test

#endif  // COMPONENTS_VESPIN_DEVTOOLS_TEST_SCRIPTED_PROBES_H_
