// The program's only top-level window: the tab bar with the five pages, the
// bottom bar, the title and brand subtitle, the brand selector, the recover
// bar, the toast and dialog layers; it takes a second instance's hand-off
// and dropped user-data files and restarts on a language change.
#ifndef CURAVEL_UI_UI_MAIN_H_
#define CURAVEL_UI_UI_MAIN_H_

#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/main_controller.h"
#include "ui/controls.h"
#include "ui/window.h"
#include "win/window_message.h"

namespace curavel {


inline constexpr char kProgramVersion[] = "1.10.0.12";
inline constexpr char kAppIconPath[] = "..\\public\\icon\\zel_curavel.svg";

// One entry of the tab bar.
class TabItemElement : public ui::ListContainerElement {
 public:
  // Takes its own copy of the row; later changes to the window's tabs_ do not reach it.
  explicit TabItemElement(TabItemInfo info);
  std::string GetType() const override { return "TabItemElement"; }
  void Init() override;
  // May refuse a selection in recover mode, so a call with select true does not guarantee a
  // selected tab.
  void Selected(bool select, bool trigger) override;
  const TabItemInfo& info() const { return info_; }

 private:
  TabItemInfo info_;
};

// One brand of the brand selector.
class ComboSelectItem : public ui::ListContainerElement {
 public:
  ComboSelectItem(std::string name, std::string display_name, std::string icon_path);
  std::string GetType() const override { return "BrandComboItem"; }
  void Init() override;
  const std::string& name() const { return name_; }

 private:
  // Key passed to SetCurrentBrandInfo; empty for the entry that says no brand was found.
  std::string name_;
  std::string display_name_;
  std::string icon_path_;
};

// Empty for an empty display name, whatever the version.
std::string BuildSubTitle(const std::string& display_name, const std::string& version);
// h:mm:ss with every number at least two digits.
std::string FormatRunningTime(uint64_t running_time_ms);

// Connects the kit's window events, the shell's notifications and the controller. The control
// pointers are raw, are looked up in InitWindow and may be null. The object must outlive its
// controller, which calls back through the delegate methods.
class CuravelMainUI : public ui::WindowImplBase,
                      public UiLanguageObserver,
                      public UINotifyWindow,
                      public MainWindowDelegate {
 public:
  CuravelMainUI();
  ~CuravelMainUI() override;

  std::string GetWindowClassName() const override;
  int64_t HandleMessage(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled) override;
  void InitWindow() override;
  int64_t OnClose(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled) override;
  int64_t OnDestroy(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled) override;
  int64_t OnDropFilesMessage(const ui::DropFiles* drop) override;
  std::string GetSkinFolder() override { return "curavel"; }
  std::string GetSkinFile() override { return "curavel.xml"; }

  // Hides and closes this window after leaving a restart command line with the shell; texts are
  // not retranslated in place.
  void OnLanguageChanged(const std::string& old_language, const std::string& new_language) override;

  // UINotifyWindow.
  void CollectPagesUserData() override;
  ui::Window* GetNotifyWindow() override { return this; }

  bool CreateMainWindow(ui::UiRect rc = {});
  void ActivateWindow();
  // An empty file_path keeps the recover bar's text. Calling this again with the same value still
  // broadcasts to the pages.
  void SetRecoverState(bool recover, const std::string& file_path) override;
  void BroadcastUserDataEvent(int64_t wparam, int64_t lparam);
  // True shows the plain brand label, false the selector.
  void ShowFixedBrand(bool fixed) override;
  static std::string GetWindowTitle();

  // A record sent with WM_COPYDATA (the message's lParam points at it).
  int64_t OnCopyData(const win::CopyDataMessage* message, bool& handled);
  // Does nothing without a brand switch; otherwise tells the pages and returns to the first tab.
  void OnProductRequest(const base::CommandLine& forwarded);
  void OnDropfiles(const std::string& path);

  const std::vector<TabItemInfo>& tabs() const { return tabs_; }
  MainController* controller() const { return controller_.get(); }
  // Zero before CreateMainWindow, after OnDestroy, or when no message window could be made.
  win::HWND message_window_handle() const { return message_window_ ? message_window_->handle() : 0; }

 private:
  void InitTopTabItems();
  void InitBottomItems();
  void InitBrandSelector();
  bool OnTabSelect(ui::EventArgs* args);
  void ShowPage(size_t index);
  bool OnRecoverExit(ui::EventArgs* args);
  void FillBrandList(const std::vector<zel::plugin::brand_info::BasicBrandInfo>& list);
  void OnCurrentBrandChanged(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored);
  void OnTargetProcessChanged(const zel::plugin::brand_info::TargetProcessInfo& info);
  bool OnBrandSelect(ui::EventArgs* args);
  void RefreshSubTitle();
  void SendToPages(int type, int64_t wparam, int64_t lparam);

  // Filled once by InitTopTabItems and emptied in OnDestroy; the index equals the tab's position
  // in main_tab_.
  std::vector<TabItemInfo> tabs_;
  // The subtitle is joined from this and process_time_, which change independently. While this
  // part is empty the label is not rewritten.
  std::string sub_title_brand_;
  std::string process_time_;
  std::shared_ptr<MainController> controller_;
  ui::Label* title_ = nullptr;
  ui::Label* sub_title_ = nullptr;
  ui::ListBox* main_tab_ = nullptr;
  // Tells the destructor whether the language observer still has to be removed.
  bool observing_ = false;
  // Hidden at start when the command line names a brand. This is separate from ShowFixedBrand,
  // which switches the boxes brand_select_ and brand_normal_.
  ui::Control* brand_select_container_ = nullptr;
  ui::Box* brand_select_ = nullptr;
  ui::Combo* brand_select_combo_ = nullptr;
  ui::LabelImage* brand_select_icon_ = nullptr;
  ui::Box* brand_normal_ = nullptr;
  ui::Label* brand_normal_label_ = nullptr;
  ui::LabelImage* brand_normal_icon_ = nullptr;
  ui::Label* recover_div_text_ = nullptr;
  ui::Box* recover_div_ = nullptr;
  // True until the first brand is announced; only that one is compared with the command line.
  bool first_brand_callback_ = true;
  // Receives the command line of a second instance. Its callback holds the window weakly.
  std::unique_ptr<win::MessageWindow> message_window_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_UI_MAIN_H_
