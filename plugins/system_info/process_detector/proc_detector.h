// The "proc_detector" plug-in: the live process table, published every second.
#ifndef PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_DETECTOR_H_
#define PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_DETECTOR_H_

#include <memory>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "src/engine/plugin_object.h"
#include "plugins/system_info/public/records.h"
#include "plugins/system_info/process_detector/proc_info_nt.h"

namespace zel::plugin::proc_detector {

using zel::proc_detector::ProcInfoNt;

inline constexpr char kEventTotalUsage[] = "event_info_data_total_usage";
inline constexpr char kEventBrand[] = "event_info_data_brand";
inline constexpr char kEventTopN[] = "event_info_data_top_n";

// The three event payloads of one publication.
struct Publication {
  std::string total_usage;
  std::string brand;
  std::string top_n;
};

// Takes a GPU sample, refreshes the table and builds the payloads; false
// (nothing to publish) when the refresh fails or the requested pid is absent.
bool BuildPublication(ProcInfoNt& table, const sysinfo::ProcInfoRequest& request, Publication* out);

sysinfo::SystemTotalUsage BuildTotals(ProcInfoNt& table);
std::vector<sysinfo::ProcUsageInfo> BuildBrandTree(const ProcInfoNt& table);
std::vector<sysinfo::ProcModuleInfo> ListModules(ProcInfoNt& table, const sysinfo::ProcModuleQuery& query);
std::vector<sysinfo::ProcPathInfo> ListExecutables(ProcInfoNt& table);

class ProcDetector : public zel::PluginObject, public base::SupportsWeakPtr<ProcDetector> {
 public:
  // Without a table the program's own (the real machine) is used.
  explicit ProcDetector(ProcInfoNt* table = nullptr);
  ~ProcDetector() override;

  bool Init() override;
  void Uninit() override;

  // One publication: the three events, or none.
  void Publish(const sysinfo::ProcInfoRequest& request, const std::shared_ptr<zel::PluginContext>& context);

 private:
  void OnGetProcMods(std::string payload, zel::ActionReplyCallback reply);
  void OnGetAllProcs(std::string payload, zel::ActionReplyCallback reply);
  void OnGetProcInfo(std::string payload, zel::ActionReplyCallback reply);
  void OnSetBrandInfo(std::string payload, zel::ActionReplyCallback reply);
  void OnSetQueryInfo(std::string payload, zel::ActionReplyCallback reply);
  void OnProcRestart(std::string payload, zel::ActionReplyCallback reply);

  ProcInfoNt* table_;
};

void GetProcInfoRunloop(base::WeakPtr<ProcDetector> detector, std::shared_ptr<zel::PluginContext> context);

}  // namespace zel::plugin::proc_detector

#endif  // PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_DETECTOR_H_
