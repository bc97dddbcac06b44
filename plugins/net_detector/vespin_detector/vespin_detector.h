// "VespinDetector": the engine's front to the Vespin network-diagnosis
// library. Most actions answer twice: the task id at once, then the result.
#ifndef PLUGINS_NET_DETECTOR_VESPIN_DETECTOR_VESPIN_DETECTOR_H_
#define PLUGINS_NET_DETECTOR_VESPIN_DETECTOR_VESPIN_DETECTOR_H_

#include <functional>
#include <memory>
#include <string>

#include "plugins/net_detector/src/vespin_net_detecter/vespin_detecter.h"
#include "src/engine/plugin_object.h"

namespace zel::plugin::vespin_detector {

class VespinDetector : public zel::PluginObject {
 public:
  using WorkerGetter = std::function<VespinDetecter*()>;

  // The worker is asked for on each action, so it is made on the first one.
  explicit VespinDetector(WorkerGetter worker = &VespinDetecter::GetInstance);
  ~VespinDetector() override;

  bool Init() override;
  void Uninit() override;

 private:
  enum class Answer { kTwice, kResultOnly };
  using Starter = std::function<int32_t(VespinDetecter* worker, const std::string& payload, uint32_t* task_id,
                                        VespinDetecter::ResultCallback callback,
                                        VespinDetecter::StartedCallback started)>;

  void GetAdaptersInfo(std::string payload, zel::ActionReplyCallback reply);
  void GetCertList(std::string payload, zel::ActionReplyCallback reply);
  void CancelTask(std::string payload, zel::ActionReplyCallback reply);
  void ImportCert(std::string payload, zel::ActionReplyCallback reply);
  void SetProxyConfig(std::string payload, zel::ActionReplyCallback reply);
  void NetlinkDetect(std::string payload, zel::ActionReplyCallback reply);
  void NetSpeedTest(std::string payload, zel::ActionReplyCallback reply);

  void RegisterSingleResult(const char* action, Answer answer, Starter starter);
  void RunSingleResult(Answer answer, const Starter& starter, const std::string& payload,
                       zel::ActionReplyCallback reply);
  void RunStream(bool speed_test, const std::string& payload, zel::ActionReplyCallback reply);

  WorkerGetter worker_;
  // Stream callbacks hold it weakly: results that come after the object is
  // gone are dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zel::plugin::vespin_detector

#endif  // PLUGINS_NET_DETECTOR_VESPIN_DETECTOR_VESPIN_DETECTOR_H_
