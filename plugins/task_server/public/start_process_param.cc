#include "plugins/task_server/public/start_process_param.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::task_proxy {

std::string StartProcessParamToJson(const StartProcessParam& param) {
  nlohmann::json json = {{"is_shell", param.is_shell},   {"is_show", param.is_show},
                         {"args", param.args},           {"operation", param.operation},
                         {"file_path", param.file_path}, {"work_path", param.work_path}};
  return base::WriteJsonText(json);
}

bool ParseStartProcessParam(std::string_view text, StartProcessParam* param) {
  nlohmann::json json = base::ParseJsonText(text);
  if (!json.is_object()) return false;
  StartProcessParam read;
  using record_reader::Member;
  if (!Member(json, "is_shell", &read.is_shell) || !Member(json, "is_show", &read.is_show) ||
      !Member(json, "args", &read.args) || !Member(json, "operation", &read.operation) ||
      !Member(json, "file_path", &read.file_path) || !Member(json, "work_path", &read.work_path))
    return false;
  *param = std::move(read);
  return true;
}

}  // namespace zel::plugin::task_proxy
