// The tools tab: tool cards in three lists (diagnosis, certificates, system
// monitor). A card opens its dialog; the tab owns the tools controller, shows
// the toasts of the trace replies and hands the replies and the monitor's
// exits to the open dialog.
#ifndef CURAVEL_UI_PAGE_TAB_TOOLS_TAB_TOOLS_UI_H_
#define CURAVEL_UI_PAGE_TAB_TOOLS_TAB_TOOLS_UI_H_

#include <memory>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "curavel/ui/common/tab_page.h"
#include "curavel/ui/page/tab_tools/tools_controller.h"
#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

// The second parameter of a card's click event.
inline constexpr int64_t kToolItemClickTag = 0x64726A77;

class MsgBoxTrace;
class MsgBoxDump;
class MsgBoxProcessMonitor;

class TabToolsUI : public TabContent<TabToolsUI, ui::Box, ui::Layout> {
 public:
  TabToolsUI();
  ~TabToolsUI() override;

  std::string GetType() const override { return "TabToolsUI"; }
  void Init() override;
  void HandleMessageTemplate(ui::EventArgs& msg) override;

  // What the controller reports.
  void OnStartTrace(bool ok, const zel::plugin::tools_kit::RunXperfResult& result);
  void OnStopTrace(bool ok, const zel::plugin::tools_kit::RunXperfResult& result);
  void OnSaveTrace(bool ok, const zel::plugin::tools_kit::RunXperfResult& result);
  void ShowTraceErrorCode(const zel::plugin::tools_kit::RunXperfResult& result);
  void SetProcessMonitorRunning(bool running);
  void OnProcessExit(const zel::plugin::monitor_process::ProcessExitInfo& info);

  ToolsController* controller() const { return controller_.get(); }
  MsgBoxTrace* trace_dialog() const;
  MsgBoxDump* dump_dialog() const;
  MsgBoxProcessMonitor* monitor_dialog() const;

 private:
  bool OnToolItemNotify(ui::EventArgs* event);
  void AddToolItemRows(ui::ListBox* list, const std::vector<ToolItemInfo>& items);

  ui::ListBox* list_diagnosis_ = nullptr;
  ui::ListBox* list_certificate_ = nullptr;
  ui::ListBox* list_system_monitor_ = nullptr;
  std::shared_ptr<ToolsController> controller_;
  base::WeakPtr<ui::PlaceHolder> trace_dialog_;
  base::WeakPtr<ui::PlaceHolder> dump_dialog_;
  base::WeakPtr<ui::PlaceHolder> monitor_dialog_;
};

// One row of up to three cards.
class ItemTools : public ui::ListContainerElement {
 public:
  explicit ItemTools(std::vector<ToolItemInfo> cards) : cards_(std::move(cards)) {}
  std::string GetType() const override { return "ItemTools"; }
  void Init() override;

 private:
  std::vector<ToolItemInfo> cards_;
};

ui::Box* CreateTabToolsUI();
// Sets the tools page's top page factory and the main window's check of the
// certificate file dialog.
void InstallToolsPage();

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_TAB_TOOLS_TAB_TOOLS_UI_H_
