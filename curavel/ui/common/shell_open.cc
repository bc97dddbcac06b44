/*
 * Opens files, folders and web addresses by sending a start request to the task proxy.
 * OpenFeedbackAddress and ShowInFolder prepare the target and pass it to ShellOpen, whose reply
 * callback shows a toast on failure.
 */
#include "curavel/ui/common/shell_open.h"

#include "base/command_line.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "plugins/task_server/public/start_process_param.h"

namespace curavel {

bool IsWebAddress(const std::string& text) {
  return base::StartsWith(text, "http://", base::CompareCase::INSENSITIVE_ASCII) ||
         base::StartsWith(text, "https://", base::CompareCase::INSENSITIVE_ASCII);
}

void ShowOpenFailedToast() {
  GetUiServices()->ShowToast(GetLanguageText("STRING_TOAST_OPEN_FAILED"), kToastError, nullptr, 2000);
}

void ShellOpen(const std::shared_ptr<zel::Object>& task_proxy, const std::string& file, const std::string& args) {
  // Without a proxy nothing is sent and no toast appears.
  if (!task_proxy) return;
  zel::plugin::task_proxy::StartProcessParam param;
  param.is_shell = true;
  param.is_show = true;
  param.args = args;
  param.operation = "open";
  param.file_path = file;
  task_proxy->Invoke("action.start_process", zel::plugin::task_proxy::StartProcessParamToJson(param),
                     [](bool ok, std::string) {
                       // Failure of the request is known only in the reply, so the toast is raised
                       // there.
                       if (!ok) ShowOpenFailedToast();
                     });
}

void OpenFeedbackAddress(const std::shared_ptr<zel::Object>& task_proxy, const std::string& feedback) {
  // An empty address means none was given, so it gets its own warning, not the failure toast.
  if (feedback.empty()) {
    GetUiServices()->ShowToast(GetLanguageText("STRING_TOAST_NO_FEEDBACK_ADDRESS"), kToastWarning, nullptr, 2000);
    return;
  }
  // The brand record comes from a file: only a web address is opened.
  if (!IsWebAddress(feedback)) {
    LOG(ERROR) << "feedback address is not a web address";
    ShowOpenFailedToast();
    return;
  }
  ShellOpen(task_proxy, feedback);
}

void ShowInFolder(const std::shared_ptr<zel::Object>& task_proxy, const std::string& path) {
  // Quoted, so a path with blanks or commas stays one argument.
  ShellOpen(task_proxy, "explorer.exe", "/select, " + base::QuoteAlwaysForCommandLineToArgv(path));
}

}  // namespace curavel
