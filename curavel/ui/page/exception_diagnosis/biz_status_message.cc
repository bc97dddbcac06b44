/*
 * Turns a state into JSON text in two steps: a content function makes the part specific to one
 * kind, and BuildBizStatusMessage wraps it with state, sender and request id. Nothing checks that
 * type and content match, so the caller must pair them. The hexadecimal parser stands apart from
 * this path.
 */
#include "curavel/ui/page/exception_diagnosis/biz_status_message.h"

#include "base/json_text.h"
#include "base/string_number_conversions.h"

namespace curavel {

std::string ConvertMsgTypeToString(MsgType type) {
  switch (type) {
    case MsgType::kStart:
      return "start";
    case MsgType::kCancel:
      return "cancel";
    case MsgType::kFinish:
      return "finish";
    case MsgType::kRestart:
      return "restart";
  }
  // Reached only by a value outside the enum.
  return "";
}

bool ParseHexSwitchValue(std::string_view text, uint64_t* value) {
  // base's unsigned form takes no sign; a "+" is allowed here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Runs after one "+" was removed, so it turns down "+", "++1" and "+-1".
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  // Parsed into a local, so a failure leaves *value untouched.
  uint64_t parsed = 0;
  if (!base::HexStringToUInt64(text, &parsed)) return false;
  *value = parsed;
  return true;
}

nlohmann::json StartMsgContent(FinishSource source) {
  return {{"scene", source == kAutoDiagnose ? "auto_pack_result" : "normal"}};
}

nlohmann::json CancelMsgContent() { return nullptr; }

nlohmann::json FinishMsgContent(FinishSource source, const std::string& package_file) {
  if (source == kNormalDiagnose) return {{"source", "normal_diagnose"}};
  // Any source but the normal and automatic ones is named "click_send".
  return {{"result_file_name", package_file}, {"source", source == kAutoDiagnose ? "auto_diagnose" : "click_send"}};
}

nlohmann::json RestartMsgContent(const std::string& previous_pid) { return {{"previous_pid", previous_pid}}; }

std::string BuildBizStatusMessage(MsgType type, const nlohmann::json& content, uint64_t pid, uint64_t request_id) {
  // nlohmann::json sorts object keys, so the order written here does not matter.
  nlohmann::json message = {{"state", ConvertMsgTypeToString(type)},
                            {"sender", {{"pid", pid}}},
                            {"content", content},
                            {"request_id", request_id}};
  return base::WriteJsonText(message);
}

}  // namespace curavel
