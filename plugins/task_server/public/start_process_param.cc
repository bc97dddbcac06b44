/*
 * Converts the start request to JSON and back through one table of keys and members, which both
 * directions share.
 */
#include "plugins/task_server/public/start_process_param.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::task_proxy {

namespace {

using record_fields::Field;

// A member without an entry here would be neither written nor read, though operator== would still
// compare it.
const auto kFields = std::make_tuple(
    Field{"is_shell", &StartProcessParam::is_shell}, Field{"is_show", &StartProcessParam::is_show},
    Field{"args", &StartProcessParam::args}, Field{"operation", &StartProcessParam::operation},
    Field{"file_path", &StartProcessParam::file_path}, Field{"work_path", &StartProcessParam::work_path});

}  // namespace

std::string StartProcessParamToJson(const StartProcessParam& param) {
  return base::WriteJsonText(record_fields::Written(param, kFields));
}

// On failure *param keeps its old contents; on success a missing key resets its member to the
// default.
bool ParseStartProcessParam(std::string_view text, StartProcessParam* param) {
  return record_fields::ReadFresh(base::ParseJsonText(text), param, kFields, record_fields::kFailing);
}

}  // namespace zel::plugin::task_proxy
