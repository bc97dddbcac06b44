// The three dialogs of the tools tab: recording a trace, writing dumps of the
// product's processes and watching how they exit. Each is a box on the main
// window's dialog layer and talks to the tools controller only through a weak
// pointer.
#ifndef CURAVEL_UI_PAGE_TAB_TOOLS_TOOL_DIALOGS_H_
#define CURAVEL_UI_PAGE_TAB_TOOLS_TOOL_DIALOGS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "curavel/ui/page/tab_tools/tools_controller.h"
#include "plugins/brand_info/public/brand_records.h"
#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

using ToolsCancelFlag = std::shared_ptr<std::atomic<bool>>;

// The control behind a weak pointer, or null once it is gone.
template <typename T>
T* AliveAs(const base::WeakPtr<ui::PlaceHolder>& weak) {
  // The weak pointer is typed on the placeholder base, so the cast goes down through ui::Control
  // in two steps. Both are static casts: a null stays null, but nothing checks the real type, so T
  // must be the class the object was created as.
  return static_cast<T*>(static_cast<ui::Control*>(weak.get()));
}

// "MM:SS"; the minutes are not capped.
std::string FormatElapsedTime(uint32_t seconds);

// The last path component, "/" or "\" separated.
std::string LastPathComponent(const std::string& path);
// Names equal without regard to ASCII case, with or without ".exe" on either
// side.
bool SameExecutableName(const std::string& a, const std::string& b);

// The controller's start, stop and save requests are answered later through callbacks, so this
// dialog is split between click handlers that begin something and public methods that are told how
// it ended. Both sides share the busy setters and the elapsed time.
class MsgBoxTrace : public ui::Box {
 public:
  MsgBoxTrace(std::string title, std::string report_name, base::WeakPtr<ToolsController> controller);
  ~MsgBoxTrace() override;
  std::string GetType() const override { return "MsgBoxTrace"; }
  void Init() override;

  void SetTraceRunning(bool ok);
  void OnStopTraceDone(bool ok);
  void OnSaveTraceDone();
  void OnClose();

 private:
  bool OnStartClick(ui::EventArgs*);
  bool OnCancelClick(ui::EventArgs*);
  bool OnSaveClick(ui::EventArgs*);
  bool OnCloseClick(ui::EventArgs*);
  void ShowStartView(bool start);
  void SetStartBusy(bool busy);
  void SetCancelBusy(bool busy);
  void SetSaveBusy(bool busy);
  void UpdateElapsedText();
  void StopTimer();
  void ResetTimer();

  std::string title_;
  std::string report_name_;
  // Held weakly because this dialog does not own its parent. Test it on each use; AliveAs turns it
  // back into the concrete control type.
  base::WeakPtr<ui::PlaceHolder> parent_;
  base::WeakPtr<ToolsController> controller_;
  // Each dialog makes its own flag on the heap. Because it is shared, a task that holds a copy can
  // still read it after the dialog is destroyed, which a plain bool member would not allow.
  ToolsCancelFlag timer_flag_ = std::make_shared<std::atomic<bool>>(false);
  uint32_t elapsed_seconds_ = 0;
  ui::Control* start_button_ = nullptr;
  ui::Control* cancel_button_ = nullptr;
  ui::Control* save_button_ = nullptr;
  ui::Control* start_icon_ = nullptr;
  ui::Control* cancel_icon_ = nullptr;
  ui::Control* save_icon_ = nullptr;
  ui::Control* box_start_ = nullptr;
  ui::Control* box_running_ = nullptr;
  ui::Label* elapsed_label_ = nullptr;
};

// Unlike the other two dialogs this one is also an observer: the controller sends the process list
// and the dump results to every registered observer instead of to its single delegate.
class MsgBoxDump : public ui::Box, public BrandDumpEventObserver {
 public:
  MsgBoxDump(std::string title, std::string report_name, base::WeakPtr<ToolsController> controller);
  ~MsgBoxDump() override;
  std::string GetType() const override { return "MsgBoxDump"; }
  void Init() override;
  void Close();

  // The list comes with the main process first and the rest in the order they were reported. The
  // refreshed argument is true when the list answers a refresh request and false for the first
  // unasked delivery.
  void OnProcessListEnum(const std::vector<DumpProcessInfo>& list, bool refreshed) override;
  // The ok argument is the reply's own status, passed on untouched. When the reply text can't be
  // parsed, result is a default-built value, so ok alone doesn't prove that result has content.
  void OnDumpSelectProcess(bool ok, const zel::plugin::tools_kit::CollectDumpResult& result) override;
  void OnDumpCreating() override;
  // Can arrive several times in a row, as each empty list is announced while no list has been
  // delivered yet or a refresh is still waiting.
  void OnProcessListEmpty() override;

 private:
  bool OnDumpClicked(ui::EventArgs*);
  bool OnRefreshClick(ui::EventArgs*);
  void CheckAllRows(bool checked);
  void OnRowCheckChanged();
  // The dialog's three views: waiting for the first list, the list, and no
  // product process running.
  enum class View { kChecking, kList, kEmpty };
  void ShowView(View view);

  std::string title_;
  std::string report_name_;
  base::WeakPtr<ui::PlaceHolder> parent_;
  base::WeakPtr<ToolsController> controller_;
  ui::Combo* dump_type_combo_ = nullptr;
  ui::CheckBox* select_all_ = nullptr;
  ui::ListBox* list_ = nullptr;
  ui::Control* create_button_ = nullptr;
  ui::Control* refresh_button_ = nullptr;
  ui::Control* checking_view_ = nullptr;
  ui::Control* result_view_ = nullptr;
  ui::Control* empty_view_ = nullptr;
  uint64_t toast_id_ = 0;
  bool observing_ = false;
};

class ItemDumpProcInfo : public ui::ListContainerElement {
 public:
  // The record and the callback are taken by value and moved in, so the row owns both. Whatever
  // the callback captures must stay usable for as long as the row exists.
  ItemDumpProcInfo(DumpProcessInfo info, std::function<void(bool)> on_check) :
      info_(std::move(info)), on_check_(std::move(on_check)) {}
  std::string GetType() const override { return "ItemDumpProcInfo"; }
  void Init() override;
  const DumpProcessInfo& info() const { return info_; }
  ui::CheckBox* checkbox() const { return checkbox_; }

 private:
  DumpProcessInfo info_;
  std::function<void(bool)> on_check_;
  // Null from construction until it is assigned, so checkbox() can return null for a row that has
  // not been set up.
  ui::CheckBox* checkbox_ = nullptr;
};

class ComboSelectDumpItem : public ui::ListContainerElement {
 public:
  ComboSelectDumpItem(std::string text, zel::plugin::tools_kit::DumpType value);
  std::string GetType() const override { return "ComboSelectDumpItem"; }
  zel::plugin::tools_kit::DumpType value() const { return value_; }
  const std::string& text() const { return text_; }

 private:
  // The row carries its dump type next to its text, so the chosen type can be read from the
  // selected row without comparing display strings.
  std::string text_;
  zel::plugin::tools_kit::DumpType value_;
};

class MsgBoxProcessMonitor : public ui::Box {
 public:
  // The brand is passed by reference and no member stores it. Only strings are kept, so a later
  // change of brand does not reach an open dialog by itself.
  MsgBoxProcessMonitor(std::string title, std::string report_name,
                       const zel::plugin::brand_info::BasicBrandInfo& brand,
                       base::WeakPtr<ToolsController> controller);
  ~MsgBoxProcessMonitor() override;
  std::string GetType() const override { return "MsgBoxProcessMonitor"; }
  void Init() override;
  void Close();

  void SetRunning(bool running);
  void OnProcessExit(const zel::plugin::monitor_process::ProcessExitInfo& info);

 private:
  void ClearLists();

  std::string title_;
  std::string report_name_;
  std::string exe_name_;
  base::WeakPtr<ui::PlaceHolder> parent_;
  base::WeakPtr<ToolsController> controller_;
  // Shared for the same reason as the trace dialog's flag: a holder of a copy can outlive the
  // dialog and still read it.
  ToolsCancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  ui::Control* clean_button_ = nullptr;
  ui::Control* start_button_ = nullptr;
  ui::Control* stop_button_ = nullptr;
  ui::ListBox* normal_list_ = nullptr;
  ui::ListBox* kernel_list_ = nullptr;
  ui::CheckBox* auto_scroll_ = nullptr;
};

// A row of the monitor's list of exits.
class ItemProcessInfo : public ui::ListContainerElement {
 public:
  explicit ItemProcessInfo(zel::plugin::monitor_process::ProcessExitInfo info) : info_(std::move(info)) {}
  std::string GetType() const override { return "ItemProcessInfo"; }
  void Init() override;
  const zel::plugin::monitor_process::ProcessExitInfo& info() const { return info_; }

 protected:
  // Protected so that the derived kernel row can read the exit record directly when it fills its
  // own layout.
  zel::plugin::monitor_process::ProcessExitInfo info_;
};

// A row of the list of exits only the kernel reported.
class ItemKernelProcessInfo : public ItemProcessInfo {
 public:
  using ItemProcessInfo::ItemProcessInfo;
  // The constructors are inherited and the record stays in the base, so only the type name and the
  // setup differ. A kernel row is also an ItemProcessInfo, so code that must tell them apart has
  // to look at the type name.
  std::string GetType() const override { return "ItemKernelProcessInfo"; }
  void Init() override;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_TAB_TOOLS_TOOL_DIALOGS_H_
