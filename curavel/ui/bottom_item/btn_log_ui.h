// The bottom bar's logs button and its dialog: open the log file or the data
// folder, or pack the diagnostic folders into a zip in Downloads.
#ifndef CURAVEL_UI_BOTTOM_ITEM_BTN_LOG_UI_H_
#define CURAVEL_UI_BOTTOM_ITEM_BTN_LOG_UI_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "curavel/ui/bottom_item/tab_button.h"
#include "plugins/tools_kit/public/tools_kit_records.h"
#include "src/engine/engine.h"

namespace curavel {

inline constexpr char kLogDialogLayout[] = "curavel/ui_bottom_item/msgbox_log.xml";

// The brand's own log and dump folders, the parent one alone when one lies
// inside the other.
std::vector<std::string> GetBrandPackDirs(const std::string& log_dir, const std::string& dump_dir);
// Whether the pack-all choice is offered for the "brand" switch.
bool CanPackAllLogs();
// The sentence naming what a pack left out ("Left out of the pack: …"), the
// first three by name and the rest as a count; empty when nothing was.
std::string PackLeftOutText(const std::vector<zel::plugin::tools_kit::PacketLeftOut>& left_out);

class LogController : public base::SupportsWeakPtr<LogController> {
 public:
  LogController() = default;
  virtual ~LogController() = default;

  bool Init();
  bool PackLogFile(bool all);
  void OpenLogFile();
  void OpenDataDir();
  bool OpenPath(const std::string& path);
  bool ShowInExplorer(const std::string& path);
  void ClearTips();

  uint64_t toast_id() const { return toast_id_; }

 protected:
  // `left_out`: what the pack named as left out, less what is no loss.
  void ShowTips(const std::string& zip_path, bool ok, const std::vector<zel::plugin::tools_kit::PacketLeftOut>& left_out);

 private:
  std::shared_ptr<zel::Object> tools_kit_;
  std::shared_ptr<zel::Object> task_proxy_;
  uint64_t start_tick_ = 0;
  uint64_t toast_id_ = 0;
};

class BtnLogUI : public TabButton<BtnLogUI, ui::ButtonTemplate<ui::Box>> {
 public:
  explicit BtnLogUI(const btn_ui_params& params);
  ~BtnLogUI() override;
  void Init() override;
  bool OnClick(ui::EventArgs* args);
  LogController* controller() const { return controller_.get(); }

 private:
  std::shared_ptr<LogController> controller_;
};

class MsgBoxLog : public ui::Box {
 public:
  MsgBoxLog(base::WeakPtr<LogController> controller, std::string popup_name);
  ~MsgBoxLog() override;
  std::string GetType() const override { return "MsgBoxLog"; }
  void Init() override;
  void Close();

 private:
  std::string popup_name_;
  base::WeakPtr<LogController> controller_;
  base::WeakPtr<ui::PlaceHolder> parent_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_BOTTOM_ITEM_BTN_LOG_UI_H_
