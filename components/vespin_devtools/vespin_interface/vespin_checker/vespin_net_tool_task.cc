/*
 * Runs one ping or traceroute as a task. ParsedJsonParams checks the request and turns its target
 * into an IPv4 address, TakeParams copies the outcome, and Run starts it on a manager whose
 * messages come back to OnMessage. OnMessage gathers the data of each probe or hop and attaches
 * the collection to the final message, while a start that fails builds a final message of its own.
 * Both endings set ended_, after which further messages are ignored.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_tool_task.h"

#include <arpa/inet.h>

#include <mutex>
#include <optional>

#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "net/host_resolver.h"

namespace vespin_interface {
namespace {

// Guards the override below, which one thread may set while another starts a run.
std::mutex g_options_lock;
std::optional<devtools::NetToolEngineOptions> g_options_for_testing;

// The override replaces the options as a whole and is not merged with the timing from the
// settings. A copy is returned, so the lock is not held during the run.
devtools::NetToolEngineOptions EngineOptions() {
  std::lock_guard<std::mutex> lock(g_options_lock);
  if (g_options_for_testing) return *g_options_for_testing;
  devtools::NetToolEngineOptions options;
  options.timing = VespinSettings::Get().timing_defaults();
  return options;
}

// An optional integer member; `fallback` when absent or not an integer.
int32_t IntOr(const nlohmann::json& object, const char* key, int32_t fallback) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return fallback;
  return static_cast<int32_t>(it->get<int64_t>());
}

}  // namespace

NetToolParams::NetToolParams(int32_t task_id) : VespinTaskParams(kVespinTaskNetTool, task_id) {}

int32_t NetToolParams::ParsedJsonParams(const std::string& json) {
  std::optional<nlohmann::json> value =
      base::JSONReader::Read(json, base::JSON_PARSE_CHROMIUM_EXTENSIONS);
  if (!value || !value->is_object()) return kVespinInvalidJson;
  auto type = value->find("type");
  if (type == value->end() || !type->is_number_integer()) return kVespinInvalidJson;
  const int64_t tool = type->get<int64_t>();
  // The range is checked in 64 bits before narrowing: 4294967296 would otherwise become 0 and pass
  // as a valid tool.
  if (tool < 0 || tool > 2) return kVespinInvalidJson;
  tool_type = static_cast<int32_t>(tool);
  auto params = value->find("params");
  if (params == value->end() || !params->is_object()) return kVespinInvalidJson;
  auto protocol = params->find("type");
  // This "type" sits inside "params" and picks the protocol, while the outer one picks the tool.
  // Only the integer 1 means TCP; a missing value, the string "1" or a 7 gives ICMP.
  host.protocol = protocol != params->end() && protocol->is_number_integer() &&
                          protocol->get<int64_t>() == 1
                      ? devtools::kNetToolTcp
                      : devtools::kNetToolIcmp;
  auto ip = params->find("ip");
  if (ip == params->end() || !ip->is_string()) return kVespinInvalidJson;
  host.host = ip->get<std::string>();
  in_addr address{};
  if (inet_pton(AF_INET, host.host.c_str(), &address) == 1) {
    host.ip = address.s_addr;
  } else {
    host.ip = net::ResolveFirstIPv4(host.host.c_str());
    if (host.ip == INADDR_NONE) return kVespinInvalidJson;
  }
  host.port = IntOr(*params, "port", 80);
  host.ttl = IntOr(*params, "ttl", 128);
  host.nums = IntOr(*params, "nums", 5);
  host.maxttl = IntOr(*params, "maxttl", 128);
  return kVespinOk;
}

VespinNetToolTask::VespinNetToolTask(int32_t task_id)
    : VespinTask(task_id, kVespinTaskNetTool, true) {}

VespinNetToolTask::~VespinNetToolTask() = default;

void VespinNetToolTask::SetEngineOptionsForTesting(const devtools::NetToolEngineOptions* options) {
  std::lock_guard<std::mutex> lock(g_options_lock);
  // The options are copied, so the caller's object may go away afterwards. Null removes the
  // override.
  if (options)
    g_options_for_testing = *options;
  else
    g_options_for_testing.reset();
}

void VespinNetToolTask::TakeParams(const VespinTaskParams& params) {
  const auto& p = static_cast<const NetToolParams&>(params);
  host_ = p.host;
  tool_type_ = p.tool_type;
}

int32_t VespinNetToolTask::Run() {
  running_ = true;
  // The options are read here, once for this task's manager, so a test has to set its override
  // before Run.
  if (!manager_) manager_ = std::make_unique<devtools::NetToolManager>(EngineOptions());
  // The weak pointer lets the task be destroyed in the middle of a run: messages that arrive later
  // are dropped.
  auto [code, id] = manager_->DoNetDetect(
      tool_type_, task_id(), host_,
      base::BindRepeating(&VespinNetToolTask::OnMessage, weak_factory_.GetWeakPtr()));
  if (code != 0) {
    const bool needs_admin = code == devtools::kNetToolIcmpNeedsAdministrator;
    result_ = {{"taskid", id},
               {"type", tool_type_},
               {"finished", true},
               {"msg", needs_admin ? "This machine lets only administrators send ICMP."
                                   : "socket create failed. Maybe permission denied"}};
    // The page offers the restart as administrator for it.
    if (needs_admin) result_["needs_admin"] = true;
    // Nothing runs any more.
    running_ = false;
    // Both flags are settled before ReportDone, so the done callback sees an ended task.
    ended_ = true;
    ReportDone();
  }
  // A failed start also returns 0; the caller learns of it from the final message, reported before
  // Run returns.
  return 0;
}

void VespinNetToolTask::OnMessage(nlohmann::json message) {
  if (ended_) return;  // the final message was the last
  result_ = message;
  if (base::JsonBool(message, "finished")) {
    // The final message repeats the data of the earlier reports in arrival order, or an empty
    // array if none came.
    result_["datas"] = datas_;
    running_ = false;
    ended_ = true;
    ReportDone();
    return;
  }
  auto data = message.find("data");
  if (data != message.end() && data->is_object()) datas_.push_back(*data);
  ReportProgress();
}

std::string VespinNetToolTask::GetResultJson() { return base::WriteJsonText(result_); }

void VespinNetToolTask::Cancel() {
  // This only asks for the stop. The task counts as running until the manager's final message
  // reaches OnMessage.
  if (manager_) manager_->StopNetDetect(task_id());
}

}  // namespace vespin_interface
