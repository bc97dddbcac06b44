// The main window's link to the tools kit and the task proxy: starts the
// clean-up daemon, opens dropped user-data files, shows the brand stored in
// them and records the live brand in the user data.
#ifndef CURAVEL_UI_MAIN_CONTROLLER_H_
#define CURAVEL_UI_MAIN_CONTROLLER_H_

#include <memory>
#include <string>

#include "base/weak_ptr.h"
#include "curavel/ui/common/ui_services.h"
#include "src/engine/engine.h"

namespace curavel {

// What the controller asks of the main window.
class MainWindowDelegate {
 public:
  virtual ~MainWindowDelegate() = default;
  // A user-data file was opened for recovery.
  virtual void SetRecoverState(bool recover, const std::string& file_path) = 0;
  // The brand comes from that file and stays as it is.
  virtual void ShowFixedBrand(bool fixed) = 0;
};

// The brand of a user-data document: only the fields the program itself
// writes there are read.
zel::plugin::brand_info::BasicBrandInfo ReadUserDataBrand(const std::string& json_value, bool* ok);

class MainController : public base::SupportsWeakPtr<MainController> {
 public:
  explicit MainController(MainWindowDelegate* main_ui) : main_ui_(main_ui) {}
  ~MainController();

  bool Init();
  void ParseUserData(const std::string& path);
  void AddBrandUserData(const zel::plugin::brand_info::BasicBrandInfo& brand);

  bool has_tools_kit() const { return tools_kit_ != nullptr; }

 private:
  void PluginDllToolsKitInitDone(std::shared_ptr<zel::Object> object);
  void PluginTaskProxyInitDone(std::shared_ptr<zel::Object> object);
  static void OnParseUserDataReply(base::WeakPtr<MainController> weak, const std::string& path, bool ok);
  void OnParseUserDataEvent(const std::string& payload);

  std::shared_ptr<zel::Object> tools_kit_;
  std::shared_ptr<zel::Object> task_proxy_;
  MainWindowDelegate* main_ui_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_MAIN_CONTROLLER_H_
