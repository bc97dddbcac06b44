/*
 * Lets the user pick certificate files in a zenity dialog and hands each one to the detector's
 * "cert_import". SelectCertificateFiles checks the folder and calls ShowFileSelectionDialog, which
 * runs the current dialog and passes the chosen paths to ImportCertificateFiles; the detector
 * object is then fetched from the engine. g_dialog_open is shared by the guard against a second
 * dialog and by IsFileSelectionDialogOpen. A failed import reaches the user as a toast, while a
 * missing engine or detector is only logged.
 */
#include "curavel/ui/page/tab_tools/network_tools.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/run_loop.h"
#include "base/task_loop.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "plugins/tools_kit/public/tools_kit_records.h"
#include "ui/global_manager.h"
#include "ui/window.h"

namespace curavel::network_tools {

namespace {

// Stays set through both the dialog's Run and the selection callback.
bool g_dialog_open = false;
FileOpenDialog* g_dialog_for_testing = nullptr;

FileOpenDialog* Dialog() {
  // Built on the first call; a dialog set for testing takes precedence over it.
  static ZenityFileOpenDialog zenity;
  return g_dialog_for_testing ? g_dialog_for_testing : &zenity;
}

// zenity's filter: "NAME | *.a *.b"; "*.*" means every file here.
std::string ZenityFilter(const FileDialogFilter& filter) {
  std::string patterns;
  size_t start = 0;
  // The <= lets a pattern that ends in ';' make one last pass with an empty piece, which is
  // skipped. For "*.crt;*.pem" (size 11) start goes 0, 6, 12 and the result is "*.crt *.pem".
  while (start <= filter.pattern.size()) {
    size_t end = filter.pattern.find(';', start);
    if (end == std::string::npos) end = filter.pattern.size();
    std::string one = filter.pattern.substr(start, end - start);
    if (one == "*.*") one = "*";
    if (!one.empty()) patterns += (patterns.empty() ? "" : " ") + one;
    start = end + 1;
  }
  return filter.name + " | " + patterns;
}

// The shown window the dialog belongs to.
uint64_t ActiveWindowId() {
  for (ui::Window* window : ui::GlobalManager::GetWindows()) {
    if (window->IsWindowVisible() && window->native()) return window->native()->GetNativeId();
  }
  // BuildArguments leaves out --attach for 0, so the dialog then has no owner.
  return 0;
}

void ShowImportFailed(const std::string& path) {
  UINotify::GetInstance()->ShowToast(FormatLanguageText(kCertImportFailedTextId, {path}), kToastError, nullptr,
                                     2000);
}

void ImportWithDetector(const std::vector<std::string>& paths, const std::shared_ptr<zel::Object>& detector) {
  if (!detector) {
    LOG(ERROR) << "detector is empty";
    return;
  }
  for (const std::string& path : paths) {
    std::error_code ec;
    // The error_code overload reports a failed check as false and does not throw. The first path
    // that is no regular file ends the batch: earlier paths have been handed over, later ones are
    // not tried.
    if (!std::filesystem::is_regular_file(path, ec)) {
      LOG(ERROR) << "import file is not exist: " << path;
      ShowImportFailed(path);
      return;
    }
    // The detector hands the request unchanged to the certificate task.
    zel::plugin::tools_kit::CertImportParam param;
    param.cert_path = path;
    // path is captured by value, so the reply can still name the file after the loop has moved on.
    detector->Invoke("cert_import", base::WriteJsonText(nlohmann::json(param)), [path](bool ok, std::string result) {
      if (ok) return;
      LOG(ERROR) << "import error, path: " << path << " result: " << result;
      ShowImportFailed(path);
    });
  }
}

}  // namespace

std::vector<std::string> ZenityFileOpenDialog::BuildArguments(const FileDialogRequest& request) {
  // The separator is a newline because Run splits the output on newlines; zenity's default '|' is
  // more likely to occur in a file name.
  std::vector<std::string> args = {"--file-selection", "--multiple", "--separator=\n", "--modal"};
  if (!request.start_dir.empty()) {
    std::string dir = request.start_dir;
    // With the trailing slash zenity opens inside the folder; without it the last component would
    // be taken as a file name. "/certs" becomes "--filename=/certs/".
    if (dir.back() != '/') dir += '/';
    args.push_back("--filename=" + dir);
  }
  for (const FileDialogFilter& filter : request.filters) args.push_back("--file-filter=" + ZenityFilter(filter));
  if (request.owner != 0) args.push_back("--attach=" + std::to_string(request.owner));
  return args;
}

// Starts the program, collects its output and turns the exit code into an outcome. *paths is
// cleared and filled only after exit code 0; on the other returns it keeps what the caller had in
// it.
FileDialogOutcome ZenityFileOpenDialog::Run(const FileDialogRequest& request, std::vector<std::string>* paths) {
  std::vector<std::string> argv = {program_};
  for (std::string& arg : BuildArguments(request)) argv.push_back(std::move(arg));
  base::LaunchOptions options;
  options.capture_stdout = true;
  base::Process process = base::LaunchProcess(argv, options);
  if (!process.IsValid()) {
    LOG(ERROR) << "file dialog not started: " << program_ << ": " << std::strerror(errno);
    return FileDialogOutcome::kFailed;
  }
  std::string output;
  int exit_code = -1;
  bool waited = false;
  auto wait = [&] {
    // Reading to the end comes before waiting, since a child blocked on a full pipe would never
    // exit.
    process.ReadStdoutToEnd(&output);
    waited = process.WaitForExit(&exit_code);
  };
  if (base::internal::TaskLoop::Current()) {
    // The window keeps painting and taking close requests meanwhile.
    base::RunLoop loop;
    base::RepeatingClosure quit = loop.QuitClosure();
    // The blocking wait moves to a thread so that this one can turn the loop. quit runs last, when
    // output, exit_code and waited have been written.
    std::thread waiter([&wait, quit] {
      wait();
      quit.Run();
    });
    loop.Run();
    // Joining before the locals are read makes the thread's writes visible here and keeps wait's
    // references valid.
    waiter.join();
  } else {
    wait();
  }
  if (!waited) {
    LOG(ERROR) << "file dialog not awaited: " << program_;
    return FileDialogOutcome::kFailed;
  }
  // zenity exits with 1 when the user cancels or closes the dialog, so this is no error and is not
  // logged.
  if (exit_code == 1) return FileDialogOutcome::kCancelled;
  if (exit_code != 0) {
    LOG(ERROR) << "file dialog failed: " << program_ << " exit code " << exit_code;
    return FileDialogOutcome::kFailed;
  }
  paths->clear();
  size_t start = 0;
  // Empty lines are dropped and a last line without a newline still counts. "/certs/a
  // b.pem\n/certs/c.crt\n" gives two paths, with start going 0, 15, 28.
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) paths->push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return paths->empty() ? FileDialogOutcome::kCancelled : FileDialogOutcome::kChosen;
}

// The pointer is borrowed: the dialog must outlive its use here, or be replaced by null first.
void SetFileOpenDialogForTesting(FileOpenDialog* dialog) { g_dialog_for_testing = dialog; }

std::vector<FileDialogFilter> CertificateFileFilters() {
  return {{"certificate's type", "*.crt;*.pem;*.cer;*.key;*.pfx;*.der"}, {"all type", "*.*"}};
}

void SelectCertificateFiles(const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return;
  ShowFileSelectionDialog(ActiveWindowId(), folder, &ImportCertificateFiles);
}

// Returns false both when another dialog is open and when the user chose nothing, so a caller
// cannot tell these apart. An empty callback is allowed.
bool ShowFileSelectionDialog(uint64_t owner, const std::string& folder, FileSelectionCallback callback) {
  // The loop turns while a dialog is open, so a second click could reach
  // here: one dialog at a time.
  if (g_dialog_open) return false;
  g_dialog_open = true;
  FileDialogRequest request{folder, CertificateFileFilters(), owner};
  std::vector<std::string> paths;
  bool chosen = Dialog()->Run(request, &paths) == FileDialogOutcome::kChosen;
  // Runs before the flag is cleared, so a callback that asks for another dialog is refused.
  if (chosen && !paths.empty() && callback) callback(paths);
  g_dialog_open = false;
  return chosen;
}

void ImportCertificateFiles(const std::vector<std::string>& paths) {
  UiServices* services = GetUiServices();
  std::shared_ptr<zel::Engine> engine = services ? services->GetEngine() : nullptr;
  if (!engine) {
    LOG(ERROR) << "detector is empty";
    return;
  }
  // paths is copied into the callback, so the list stays valid whenever the detector object
  // arrives.
  engine->GetGlobalObject("global.vespin_detector", [paths](std::shared_ptr<zel::Object> detector) {
    ImportWithDetector(paths, detector);
  });
}

bool IsFileSelectionDialogOpen() { return g_dialog_open; }

}  // namespace curavel::network_tools
