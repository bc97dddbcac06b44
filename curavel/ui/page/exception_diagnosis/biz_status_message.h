// The state messages to the window of a product that launched the tool:
// their kinds, contents and compact JSON text.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_BIZ_STATUS_MESSAGE_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_BIZ_STATUS_MESSAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace curavel {

enum class MsgType { kStart, kCancel, kFinish, kRestart };

// What the next finish message names as its source.
enum FinishSource : int32_t { kNormalDiagnose = 0, kAutoDiagnose = 1, kClickSend = 2 };

std::string ConvertMsgTypeToString(MsgType type);

// A "msg-handle" or "msg-id" value: an optional "+", an optional "0x" or
// "0X", then hexadecimal digits to the end; false for anything else.
bool ParseHexSwitchValue(std::string_view text, uint64_t* value);

nlohmann::json StartMsgContent(FinishSource source);
nlohmann::json CancelMsgContent();
// `package_file` is used for the sources 1 and 2 only.
nlohmann::json FinishMsgContent(FinishSource source, const std::string& package_file);
nlohmann::json RestartMsgContent(const std::string& previous_pid);

// {"content", "request_id", "sender": {"pid"}, "state"}, compact.
std::string BuildBizStatusMessage(MsgType type, const nlohmann::json& content, uint64_t pid, uint64_t request_id);

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_BIZ_STATUS_MESSAGE_H_
