// The "system_info" plug-in: machine facts on request and a usage sample
// every second.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_SYSTEM_INFO_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_SYSTEM_INFO_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "src/engine/engine.h"
#include "src/engine/plugin_object.h"
#include "plugins/system_info/public/records.h"
#include "plugins/system_info/system_info/machine_info.h"
#include "plugins/system_info/system_info/third_party_sources.h"

namespace zel::plugin::system_info {

inline constexpr char kEventSystemTotalUsage[] = "event.system_total_usage";

// Has to live in a shared_ptr: loop, detector callbacks and action steps reach it through weak
// pointers and do nothing once it is gone.
class SystemInfo : public zel::PluginObject, public std::enable_shared_from_this<SystemInfo> {
 public:
  // Without arguments: the real machine and its own third-party sources.
  explicit SystemInfo(MachineInfo* machine = nullptr, std::shared_ptr<ThirdPartySources> third_party = nullptr);
  ~SystemInfo() override;

  bool Init() override;
  void Uninit() override;

  bool GetSystemTotalUsage(std::string* out);

 private:
  void OnGetSystemInfo(std::string payload, zel::ActionReplyCallback reply);
  void OnGetSystemUsage(std::string payload, zel::ActionReplyCallback reply);
  void OnGetThirdSoftware(std::string payload, zel::ActionReplyCallback reply);
  void OnGetSystemManufacturer(std::string payload, zel::ActionReplyCallback reply);
  void OnGetSystemEnvironment(std::string payload, zel::ActionReplyCallback reply);
  void OnTotalUsage(const std::string& payload);
  void RenewCancelFlag();

  // Not owned, so a machine passed in must outlive this object.
  MachineInfo* machine_;
  std::shared_ptr<ThirdPartySources> third_party_;
  // Once set, samples keep their default values.
  std::atomic<bool> stopped_{false};
  // Empty until the detector is found; each sample asks for it while it is.
  std::shared_ptr<zel::Object> proc_detector_;
  float total_cpu_usage_percent_ = 0;
  // Counts parsed payloads only; usage events need at least two.
  int32_t total_usage_events_ = 0;
  std::vector<sysinfo::GpuUsage> gpu_usages_;
  // One flag per generation of sequences: Init and Uninit set the current one and put a new one in
  // its place.
  std::shared_ptr<std::atomic<bool>> cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
};

// One pass of the loop. It posts the next pass itself, unless the object no longer exists.
void GetSystemTotalUsageRunloop(std::weak_ptr<SystemInfo> object, std::shared_ptr<zel::PluginContext> context);

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_SYSTEM_INFO_H_
