// The certificate fix: the user picks certificate files in a file dialog and
// each is handed to the network detector's "cert_import" as a root
// certificate that replaces an old one. While the dialog is open the main
// window refuses to close.
#ifndef CURAVEL_UI_PAGE_TAB_TOOLS_NETWORK_TOOLS_H_
#define CURAVEL_UI_PAGE_TAB_TOOLS_NETWORK_TOOLS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace curavel::network_tools {

struct FileDialogFilter {
  std::string name;
  std::string pattern;  // "*.crt;*.pem"
};

struct FileDialogRequest {
  std::string start_dir;
  std::vector<FileDialogFilter> filters;  // the first is preselected
  uint64_t owner = 0;                     // the window system's id of the owner; 0 none
};

enum class FileDialogOutcome { kChosen, kCancelled, kFailed };

// A modal multiple-selection file-open dialog. Run keeps the UI loop turning
// until the dialog ends.
class FileOpenDialog {
 public:
  virtual ~FileOpenDialog() = default;
  virtual FileDialogOutcome Run(const FileDialogRequest& request, std::vector<std::string>* paths) = 0;
};

// zenity --file-selection --multiple, started as an argument vector.
class ZenityFileOpenDialog : public FileOpenDialog {
 public:
  explicit ZenityFileOpenDialog(std::string program = "zenity") : program_(std::move(program)) {}
  FileDialogOutcome Run(const FileDialogRequest& request, std::vector<std::string>* paths) override;
  // The arguments after the program name.
  static std::vector<std::string> BuildArguments(const FileDialogRequest& request);

 private:
  std::string program_;
};

// The dialog the certificate fix opens; null restores zenity's.
void SetFileOpenDialogForTesting(FileOpenDialog* dialog);

// The two file types of the certificate dialog.
std::vector<FileDialogFilter> CertificateFileFilters();

using FileSelectionCallback = std::function<void(const std::vector<std::string>& paths)>;

// Opens the dialog in `folder` when that exists; the chosen files are
// imported.
void SelectCertificateFiles(const std::string& folder);
// Runs the dialog; the callback runs before it returns when a file was
// chosen. True when the dialog ran and a choice was made.
bool ShowFileSelectionDialog(uint64_t owner, const std::string& folder, FileSelectionCallback callback);
void ImportCertificateFiles(const std::vector<std::string>& paths);
bool IsFileSelectionDialogOpen();

inline constexpr const char* kCertImportFailedTextId = "STRING_TAB_TOOLS_CERTI_IMPORT_FAILED";

}  // namespace curavel::network_tools

#endif  // CURAVEL_UI_PAGE_TAB_TOOLS_NETWORK_TOOLS_H_
