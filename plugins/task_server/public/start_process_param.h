// The start request of the task proxy ("action.start_process") and its JSON.
#ifndef PLUGINS_TASK_SERVER_PUBLIC_START_PROCESS_PARAM_H_
#define PLUGINS_TASK_SERVER_PUBLIC_START_PROCESS_PARAM_H_

#include <string>
#include <string_view>

namespace zel::plugin::task_proxy {

struct StartProcessParam {
  bool is_shell = false;   // through the shell instead of a direct start
  bool is_show = false;    // shell starts only: SW_SHOW, else SW_HIDE
  std::string args;        // always handed on as one text
  std::string operation;   // the shell verb
  std::string file_path;   // the program or document
  std::string work_path;   // the working directory
  bool operator==(const StartProcessParam&) const = default;
};

// Compact JSON, keys in ascending order.
std::string StartProcessParamToJson(const StartProcessParam& param);
// Every key optional; false for text that is not a JSON object or a key of
// another type.
bool ParseStartProcessParam(std::string_view text, StartProcessParam* param);

}  // namespace zel::plugin::task_proxy

#endif  // PLUGINS_TASK_SERVER_PUBLIC_START_PROCESS_PARAM_H_
