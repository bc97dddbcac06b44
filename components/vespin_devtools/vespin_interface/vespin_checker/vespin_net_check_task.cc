/*
 * Parses the host list of a domain check and runs either that check or the environment check
 * through a NetCheckTaskManager. Hosts go from ParsedJsonParams through TakeParams into the task,
 * and Run hands them to a new manager. The manager's answer comes back in OnManagerDone, which
 * keeps the JSON for GetResultJson and reports done. TakeParams has to come before Run, as Run
 * passes on the hosts the task holds at that moment.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_check_task.h"

#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

namespace vespin_interface {

namespace {

const nlohmann::json* StringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

NetCheckParams::NetCheckParams(int32_t task_type, int32_t task_id)
    : VespinTaskParams(task_type, task_id), domain_check(task_type == kVespinTaskDomainCheck) {}

int32_t NetCheckParams::ParsedJsonParams(const std::string& json) {
  LOG(INFO) << "vespin_interface::NetCheckParams::ParsedJsonParams" << " hosts: " << json;
  // The environment check leaves its text unread, so even an empty string gives kVespinOk.
  if (!domain_check) return kVespinOk;
  std::optional<nlohmann::json> value =
      base::JSONReader::Read(json, base::JSON_PARSE_CHROMIUM_EXTENSIONS);
  if (!value || !value->is_array()) return kVespinInvalidJson;
  for (const nlohmann::json& element : *value) {
    if (!element.is_object()) continue;
    // A text "domain" wins over "host": {"host":"a.test","domain":"b.test"} gives b.test. An empty
    // "domain" is still a text, so it does not fall back to "host" and the entry is dropped below.
    const nlohmann::json* host = StringMember(element, "domain");
    if (!host) host = StringMember(element, "host");
    if (!host) continue;
    // An empty host would stand for the environment check.
    if (host->get_ref<const std::string&>().empty()) {
      LOG(WARNING) << "skip empty host";
      continue;
    }
    const nlohmann::json* dest_ip = StringMember(element, "destip");
    hosts.push_back({host->get<std::string>(), dest_ip ? dest_ip->get<std::string>() : ""});
  }
  return kVespinOk;
}

VespinNetCheckTask::VespinNetCheckTask(int32_t task_id, int32_t task_type)
    : VespinTask(task_id, task_type, false), mode_(task_type == kVespinTaskDomainCheck ? 1 : 0) {}

VespinNetCheckTask::~VespinNetCheckTask() = default;

void VespinNetCheckTask::TakeParams(const VespinTaskParams& params) {
  const auto* p = dynamic_cast<const NetCheckParams*>(&params);
  if (!p) return;
  hosts_ = p->hosts;
  mode_ = p->domain_check ? 1 : 0;
}

int32_t VespinNetCheckTask::Run() {
  running_ = true;
  // Bound to a weak pointer, so an answer that comes after the task is destroyed is dropped.
  auto callback = base::BindOnce(&VespinNetCheckTask::OnManagerDone, weak_factory_.GetWeakPtr());
  switch (mode_) {
    case 0:
      // Destroys an earlier manager before the next is built; the assignment alone would do so
      // only after the new constructor had run.
      manager_.reset();
      manager_ = std::make_unique<dev_net_tool::NetCheckTaskManager>(
          dev_net_tool::NetCheckTaskManager::kEnvCheck, std::move(callback));
      manager_->StartEnvCheck();
      break;
    case 1:
      manager_.reset();
      manager_ = std::make_unique<dev_net_tool::NetCheckTaskManager>(
          dev_net_tool::NetCheckTaskManager::kHostCheck, std::move(callback));
      manager_->SetHosts(hosts_);
      manager_->StartHostCheck();
      break;
    default:
      LOG(ERROR) << "error type";
      break;
  }
  return 0;
}

void VespinNetCheckTask::Cancel() {
  LOG(INFO) << "VespinNetCheckTask::CancelTask";
  if (manager_) manager_->Cancel();
}

std::string VespinNetCheckTask::GetResultJson() { return base::WriteJsonText(result_); }

void VespinNetCheckTask::OnManagerDone(int32_t kind, nlohmann::json result) {
  if (kind >= 1 && kind <= 3) {
    // Stored before ReportDone, so a done callback can already read the result and sees
    // IsRunning() false.
    result_ = std::move(result);
    running_ = false;
  } else {
    LOG(ERROR) << "error type";
  }
  ReportDone();
}

}  // namespace vespin_interface
