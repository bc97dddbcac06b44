/*
 * Checks the JSON parameters of a certificate import, runs the import and turns its outcome into a
 * result code. ParsedJsonParams fills a RepairCertParams, TakeParams copies its fields into the
 * task, and Run passes them to ImportCertificateFile between two log listings of the root store.
 */
#include "components/vespin_devtools/vespin_interface/vespin_repair/vespin_repair_cert_task.h"

#include <filesystem>
#include <system_error>

#include "base/json_reader.h"
#include "base/logging.h"
#include "components/vespin_devtools/vespin_interface/vespin_repair/vespin_cert_utils.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

namespace vespin_interface {

RepairCertParams::RepairCertParams(int32_t task_id)
    : VespinTaskParams(kVespinTaskCertImport, task_id) {}

int32_t RepairCertParams::ParsedJsonParams(const std::string& json) {
  std::optional<nlohmann::json> value = base::JSONReader::Read(json);
  if (!value || !value->is_object()) return kVespinInvalidJson;
  auto path = value->find("cert_path");
  if (path == value->end() || !path->is_string()) return kVespinInvalidJson;
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing, so such a path
  // ends as invalid JSON too. The fields are written only after this check, so a refused parse
  // leaves them unchanged.
  if (!std::filesystem::exists(std::filesystem::u8path(path->get<std::string>()), ec)) {
    return kVespinInvalidJson;
  }
  cert_path = path->get<std::string>();
  auto remove = value->find("need_delete_old_cert");
  need_delete_old_cert = remove != value->end() && remove->is_boolean() && remove->get<bool>();
  auto root = value->find("is_root_cert");
  // A flag of the wrong type counts as absent: only a literal false selects "CA", while 0 still
  // means root.
  is_root_cert = root == value->end() || !root->is_boolean() || root->get<bool>();
  return kVespinOk;
}

VespinRepairCertTask::VespinRepairCertTask(int32_t task_id)
    : VespinTask(task_id, kVespinTaskCertImport, false) {}

void VespinRepairCertTask::TakeParams(const VespinTaskParams& params) {
  // The cast is unchecked, so the caller must pass a RepairCertParams.
  const auto& p = static_cast<const RepairCertParams&>(params);
  cert_path_ = p.cert_path;
  need_delete_old_cert_ = p.need_delete_old_cert;
  is_root_cert_ = p.is_root_cert;
}

int32_t VespinRepairCertTask::Run() {
  if (cert_path_.empty()) return kVespinInvalidJson;
  LOG(INFO) << "before import certs list: ";
  LogRootCertList();
  bool already_present = false;
  int32_t code = kVespinOk;
  if (!ImportCertificateFile(cert_path_, is_root_cert_, &already_present, need_delete_old_cert_)) {
    code = kRepairCertImportFailed;
  } else if (already_present) {
    // A duplicate import also returns true, so the flag is what tells it from a new one.
    code = kRepairCertAlreadyPresent;
  }
  LOG(INFO) << "after import certs list: ";
  LogRootCertList();
  return code;
}

}  // namespace vespin_interface
