#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_REPAIR_VESPIN_REPAIR_CERT_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_REPAIR_VESPIN_REPAIR_CERT_TASK_H_

#include <cstdint>
#include <string>

#include "components/vespin_devtools/vespin_interface/private/vespin_task.h"

namespace vespin_interface {

// Result codes of the certificate import.
enum : int32_t {
  kRepairCertAlreadyPresent = -3001,
  kRepairCertImportFailed = -3002,
};

// {"cert_path": UTF-8 path of an existing file, "need_delete_old_cert": bool
// (false), "is_root_cert": bool (true)}; anything else -1005.
class RepairCertParams : public VespinTaskParams {
 public:
  explicit RepairCertParams(int32_t task_id);
  int32_t ParsedJsonParams(const std::string& json) override;

  std::string cert_path;
  bool need_delete_old_cert = false;
  bool is_root_cert = true;
};

// Type 8, run on the caller's thread: imports the certificate file; Run
// answers 0, -3001 (already in the store), -3002 (not imported) or -1005
// (no path). No result text.
class VespinRepairCertTask : public VespinTask {
 public:
  explicit VespinRepairCertTask(int32_t task_id);

  void TakeParams(const VespinTaskParams& params) override;
  int32_t Run() override;
  std::string GetResultJson() override { return std::string(); }

 private:
  std::string cert_path_;
  bool need_delete_old_cert_ = false;
  bool is_root_cert_ = true;
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_REPAIR_VESPIN_REPAIR_CERT_TASK_H_
