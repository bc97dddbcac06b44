// Opening a file, a folder or a web address with the desktop, for the pages
// and the bottom bar: the task proxy's shell start, and the error toast when
// it answers that nothing was opened.
#ifndef CURAVEL_UI_COMMON_SHELL_OPEN_H_
#define CURAVEL_UI_COMMON_SHELL_OPEN_H_

#include <memory>
#include <string>

#include "src/engine/engine.h"

namespace curavel {

// An http or https address: the only addresses that come from records (the
// brand's feedback) and may be opened.
bool IsWebAddress(const std::string& text);

// "action.start_process" with a shown shell "open" of file and args; a
// failed start shows "STRING_TOAST_OPEN_FAILED" as an error toast. Does
// nothing without the task proxy.
void ShellOpen(const std::shared_ptr<zel::Object>& task_proxy, const std::string& file, const std::string& args = {});

// "explorer.exe /select, <path>": the folder that holds the path.
void ShowInFolder(const std::shared_ptr<zel::Object>& task_proxy, const std::string& path);

// The error toast of a failed open, for a caller that refuses the open itself.
void ShowOpenFailedToast();

// Feedback and "Not helpful": opens the brand's feedback address. Without one
// the warning toast "STRING_TOAST_NO_FEEDBACK_ADDRESS" says so; a value that
// is no web address is refused with the error toast.
void OpenFeedbackAddress(const std::shared_ptr<zel::Object>& task_proxy, const std::string& feedback);

}  // namespace curavel

#endif  // CURAVEL_UI_COMMON_SHELL_OPEN_H_
