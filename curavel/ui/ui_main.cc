/*
 * Builds the main window and keeps its title, tabs and brand display in step with the state held
 * behind Shell(). The constructor subscribes to brand, brand-list and target-process changes;
 * InitWindow then looks up the skin's controls, fills tabs, bottom bar and selector, and starts
 * the controller. User choices go out through Shell(), and its callbacks come back to rewrite the
 * selector and subtitle. Pages hear of recover state, data collection and product requests through
 * SendToPages. A control missing from the skin leaves a null pointer, so methods test pointers
 * before use.
 */
#include "curavel/ui/ui_main.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/logging.h"
#include "base/string_util.h"
#include "curavel/ui/bottom_item/btn_feedback_ui.h"
#include "curavel/ui/bottom_item/btn_log_ui.h"
#include "curavel/ui/bottom_item/btn_setting_ui.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/main_controller.h"
#include "ui/builder.h"
#include "win/path_resolver.h"

namespace curavel {

namespace {

UiServices* Shell() { return GetUiServices(); }

bool EndsWithJsonIgnoringCase(const std::string& path) {
  // Only the last path component is tested and case is ignored: Report.JSON passes,
  // report.json.zip does not.
  return base::EndsWith(BaseName(path), ".json", base::CompareCase::INSENSITIVE_ASCII);
}

// The brand's executable, whose icon stands for it, is named by a Windows
// path; the kit reads files of this machine.
std::string BrandIconPath(const std::string& absolute_path) {
  // A path that cannot be resolved gives an empty string, which the callers hand to the icon
  // control as it is.
  std::optional<std::filesystem::path> file = win::ResolveWindowsPath(absolute_path);
  return file ? file->string() : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------

TabItemElement::TabItemElement(TabItemInfo info) : info_(std::move(info)) {}

void TabItemElement::Init() {
  if (auto* icon = dynamic_cast<ui::Label*>(FindSubControl("item_icon"))) icon->SetBkImage(info_.icon);
  if (auto* title = dynamic_cast<ui::Label*>(FindSubControl("item_title"))) title->SetTextId(info_.text_id);
}

// Gate for recover mode: a tab without recover_enabled refuses selection and shows a warning toast
// for 2000 ms instead. Deselection goes through in both modes, so leaving a tab is not blocked by
// this check.
void TabItemElement::Selected(bool select, bool trigger) {
  if (!select || info_.recover_enabled || !Shell()->IsRecoverMode()) {
    ui::ListContainerElement::Selected(select, trigger);
    return;
  }
  UINotify::GetInstance()->ShowToast(GetLanguageText("STRING_TOAST_RECOVER_NOTIFY_ALERT_TITLE"), kToastWarning,
                                     nullptr, 2000);
}

ComboSelectItem::ComboSelectItem(std::string name, std::string display_name, std::string icon_path)
    : name_(std::move(name)), display_name_(std::move(display_name)), icon_path_(std::move(icon_path)) {
  // The combo text can be set at construction; the item_text label has to wait for Init, when the
  // sub-controls can be looked up.
  SetComboText(display_name_);
  SetTextPadding({38, 0, 6, 0});
}

void ComboSelectItem::Init() {
  if (auto* icon = dynamic_cast<ui::LabelImage*>(FindSubControl("item_icon"))) icon->SetImagePath(icon_path_);
  if (auto* text = dynamic_cast<ui::Label*>(FindSubControl("item_text"))) text->SetText(display_name_);
}

// An empty result means there is no brand to show, and RefreshSubTitle then leaves the label
// alone. Without a version a separate text is used, so the subtitle has no gap where the version
// would stand.
std::string BuildSubTitle(const std::string& display_name, const std::string& version) {
  if (display_name.empty()) return {};
  if (!version.empty()) return FormatLanguageText("STRING_SUB_TITLE", {display_name, version});
  return FormatLanguageText("STRING_SUB_TITLE_BRAND_NAME", {display_name});
}

// Whole seconds are split by division and the rest is dropped: 3725999 ms gives 3725 s, which
// prints as 01:02:05. Hours are not wrapped into days, so 360000000 ms prints 100:00:00, and even
// the largest uint64_t fits the buffer.
std::string FormatRunningTime(uint64_t running_time_ms) {
  uint64_t s = running_time_ms / 1000;
  char buffer[64];
  // The casts match %llu on platforms where uint64_t is unsigned long.
  std::snprintf(buffer, sizeof(buffer), "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned long long>((s % 3600) / 60), static_cast<unsigned long long>(s % 60));
  return buffer;
}

// ---------------------------------------------------------------------------

CuravelMainUI::CuravelMainUI() {
  // Subscriptions start before the controls have been looked up, so a callback that comes early
  // meets null control pointers, which the handlers test for.
  Shell()->AddObserver(this);
  observing_ = true;
  controller_ = std::make_shared<MainController>(this);
  // The callbacks hold a weak pointer, so one that is still called after the window has gone, for
  // example from a copied observer list, does nothing.
  base::WeakPtr<CuravelMainUI> weak = base::AsWeakPtr(this);
  Shell()->AddBrandListObserver(this, [weak](const std::vector<zel::plugin::brand_info::BasicBrandInfo>& list) {
    if (weak) weak->FillBrandList(list);
  });
  Shell()->AddCurrentBrandObserver(this, [weak](const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) {
    if (weak) weak->OnCurrentBrandChanged(brand, restored);
  });
  Shell()->AddTargetProcessObserver(this, [weak](const zel::plugin::brand_info::TargetProcessInfo& info) {
    if (weak) weak->OnTargetProcessChanged(info);
  });
}

CuravelMainUI::~CuravelMainUI() {
  // Undoes the constructor in reverse order. The window pointer is the key of the brand
  // subscriptions, so the same pointer must be passed here. They end before the controller goes,
  // because OnCurrentBrandChanged calls into it.
  Shell()->RemoveTargetProcessObserver(this);
  Shell()->RemoveCurrentBrandObserver(this);
  Shell()->RemoveBrandListObserver(this);
  controller_.reset();
  if (observing_) Shell()->RemoveObserver(this);
}

std::string CuravelMainUI::GetWindowClassName() const { return Shell()->GetWindowClassName(); }

std::string CuravelMainUI::GetWindowTitle() {
  return GetLanguageText("STRING_TITLE") + " v:" + kProgramVersion;
}

// Returns false only if the window itself cannot be created. The hand-off endpoint is optional:
// without an event loop, or when its creation fails, message_window_ stays null and the method
// still succeeds.
bool CuravelMainUI::CreateMainWindow(ui::UiRect rc) {
  if (!Create(nullptr, GetWindowTitle(), ui::kWsOverlappedWindow, rc)) return false;
  // A second instance finds this window by its class and hands over its
  // command line with WM_COPYDATA.
  if (asio::io_context* loop = ui::GlobalManager::GetLoop()) {
    base::WeakPtr<CuravelMainUI> weak = base::AsWeakPtr(this);
    message_window_ = win::MessageWindow::Create(*loop, GetWindowClassName(), [weak](const win::CopyDataMessage& m) {
      if (!weak) return intptr_t{0};
      // The record travels as an address in lparam, and HandleMessage casts it back. It is not
      // copied on the way, so a handler must finish with it inside this call and keep no pointer
      // to it.
      return static_cast<intptr_t>(
          weak->SendWindowMessage(ui::kWmCopyData, m.wparam, reinterpret_cast<int64_t>(&m)));
    });
    if (!message_window_) LOG(WARNING) << "no message window for " << GetWindowClassName();
  }
  return true;
}

void CuravelMainUI::ActivateWindow() {
  LOG(INFO) << "[CuravelMainUI] ActivateWindow";
  if (IsMinimized()) Restore();
  // The qualified name reaches the kit's method; without it this call would recurse.
  ui::Window::ActivateWindow();
}

// WM_COPYDATA goes to OnCopyData first. Its result is returned only if it sets handled, which it
// does for a null record; otherwise the message goes on to the base class and that result counts.
int64_t CuravelMainUI::HandleMessage(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled) {
  if (msg == ui::kWmCopyData) {
    int64_t result = OnCopyData(reinterpret_cast<const win::CopyDataMessage*>(lparam), handled);
    if (handled) return result;
  }
  return ui::WindowImplBase::HandleMessage(msg, wparam, lparam, handled);
}

void CuravelMainUI::InitWindow() {
  SetIcon(kAppIconPath);
  // The order of these steps matters. UINotify comes before the tabs because a refused tab shows a
  // toast through it. The recover controls and the pages come before SetRecoverState, which shows
  // or hides the bar and broadcasts to the pages.
  UINotify::GetInstance()->Init(dynamic_cast<ui::VBox*>(FindControl("notify_layer")),
                                dynamic_cast<ui::Box*>(FindControl("window_layer")), this, GetWeakPtr());
  title_ = dynamic_cast<ui::Label*>(FindControl("title"));
  sub_title_ = dynamic_cast<ui::Label*>(FindControl("sub_title"));
  if (title_) title_->SetText(GetWindowTitle());
  recover_div_text_ = dynamic_cast<ui::Label*>(FindControl("recover_div_text"));
  recover_div_ = dynamic_cast<ui::Box*>(FindControl("recover_div"));
  if (recover_div_) {
    if (auto* button = recover_div_->FindSubControl("recover_div_btn")) {
      button->AttachClick(ui::BindForSupportsWeakPtr(&CuravelMainUI::OnRecoverExit, this));
    }
  }
  InitTopTabItems();
  InitBottomItems();
  InitBrandSelector();
  controller_->Init();
  SetRecoverState(false, "");
  ShowFixedBrand(false);
}

void CuravelMainUI::InitTopTabItems() {
  // The row order is the tab order. The same index picks the list item and the row in tabs_, so
  // items must be added one for each row and in this sequence.
  tabs_ = {
      {"STRING_TAB_EXCEPTION_DIAGNOSIS", "", "ui_exception_diagnosis\\icon.svg", "exception_diagnosis", true,
       nullptr, nullptr, &CreateTabExceptionDiagnosisUI},
      {"STRING_TAB_SYSTEM_INFORMATION", "", "ui_hardware_information\\icon.svg", "system_information", true,
       nullptr, nullptr, &CreateHardwareInformationPage},
      {"STRING_TAB_NETWORK_DIAGNOSIS", "", "ui_network_diagnosis\\icon.svg", "network_diagnosis", true, nullptr,
       nullptr, &CreateNetworkDiagnosisPage},
      {"STRING_TAB_TOOLS", "", "ui_tools\\icon.svg", "tools", false, nullptr, nullptr, &CreateToolsPage},
      {"STRING_PAGE_ADVANCED_DIAGNOSTICS", "", "ui_page_advanced_diagnostics\\icon.svg", "tools", true, nullptr,
       nullptr, &CreateAdvancedDiagnosticsPage},
  };
  main_tab_ = dynamic_cast<ui::ListBox*>(FindControl("main_tab"));
  auto* content = dynamic_cast<ui::Box*>(FindControl("main_content"));
  if (!main_tab_ || !content) {
    // Cleared even if only the content box is missing, so later tests of main_tab_ treat the tab
    // bar as absent.
    main_tab_ = nullptr;
    return;
  }
  for (TabItemInfo& row : tabs_) {
    // The element copies the row before row.content is set below, so its info() does not hold the
    // page pointer; tabs_ does.
    auto* element = new TabItemElement(row);
    ui::WindowBuilder::Create("curavel/ui_tab_item.xml", nullptr, element);
    main_tab_->Add(element);
    row.content = row.creator ? row.creator() : nullptr;
    if (row.content) content->Add(row.content);
  }
  // Attached after the rows are complete, so OnTabSelect cannot run while pages are still being
  // created. The selection that follows brings up the first page.
  main_tab_->AttachSelect(ui::BindForSupportsWeakPtr(&CuravelMainUI::OnTabSelect, this));
  main_tab_->SelectItem(0, false, true);
}

void CuravelMainUI::InitBottomItems() {
  std::vector<btn_ui_params> items = {
      {"STRING_TAB_SETTING_TITLE", "ui_bottom_item\\setting.svg", "settings", &BtnSettingUI::Create},
      {"STRING_TAB_FEEDBACK_TITLE", "ui_bottom_item\\feedback.svg", "feedback", &BtnFeedbackUI::Create},
      {"STRING_TAB_PACKET_LOG_TITLE", "ui_bottom_item\\log.svg", "logs", &BtnLogUI::Create},
  };
  auto* bar = dynamic_cast<ui::VBox*>(FindControl("main_button"));
  if (!bar) return;
  for (const btn_ui_params& item : items) bar->Add(item.creator(item));
}

bool CuravelMainUI::OnTabSelect(ui::EventArgs* args) {
  if (!args) return true;
  // ShowPage indexes tabs_ without a check, so the range is tested here. This also covers a
  // selection that arrives after OnDestroy has emptied tabs_.
  if (args->wParam < 0 || static_cast<size_t>(args->wParam) >= tabs_.size()) return false;
  size_t index = static_cast<size_t>(args->wParam);
  // Only a selection made while the pointer is over the sender is reported as a click. Selections
  // made by the code itself, such as the return to the first tab, are therefore normally left out.
  if (args->pSender && args->pSender->IsHot()) {
    Shell()->ReportNavigateClick(tabs_[index].name, tabs_[index].name);
  }
  ShowPage(index);
  return true;
}

// Needs index < tabs_.size(). If the chosen row has no page, the other pages are still hidden, and
// no view is reported.
void CuravelMainUI::ShowPage(size_t index) {
  ui::Control* selected = tabs_[index].content;
  for (const TabItemInfo& row : tabs_) {
    if (!row.content) continue;
    if (row.content == selected) {
      row.content->SetAnimatedVisible(true);
      Shell()->ReportPageView(row.name);
    } else {
      row.content->SetAnimatedVisible(false);
    }
  }
}

void CuravelMainUI::SetRecoverState(bool recover, const std::string& file_path) {
  // The mode is stored first, because TabItemElement::Selected asks for it during the selection
  // below and pages may ask for it when the broadcast reaches them.
  Shell()->SetRecoverMode(recover);
  if (recover_div_) recover_div_->SetVisible(recover);
  // An empty path, as passed when leaving recover mode, keeps the old text; the bar is hidden by
  // then anyway.
  if (recover_div_text_ && !file_path.empty()) {
    recover_div_text_->SetText(FormatLanguageText("STRING_TOAST_RECOVER_ALERT_TITLE", {BaseName(file_path)}));
  }
  // Entering recover mode goes back to the first tab, so the user is not left on one that the mode
  // does not allow.
  if (recover && main_tab_) main_tab_->SelectItem(0, false, true);
  BroadcastUserDataEvent(kPageNotifyRecoverState, recover ? 1 : 0);
}

bool CuravelMainUI::OnRecoverExit(ui::EventArgs*) {
  // The mode is switched off and the selector is shown again before the live brand is announced.
  // Passing restored as false makes OnCurrentBrandChanged take its live branch and replace the
  // restored brand in the subtitle.
  SetRecoverState(false, "");
  ShowFixedBrand(false);
  Shell()->NotifyCurrentBrand(Shell()->GetCurrentBrandInfo(), false);
  return true;
}

void CuravelMainUI::SendToPages(int type, int64_t wparam, int64_t lparam) {
  // Weak pointers are gathered before anything is sent, because a page's handler may close the
  // window, which clears tabs_ and would break a loop over it. A page that has gone in the
  // meantime is skipped.
  std::vector<base::WeakPtr<ui::PlaceHolder>> pages;
  for (const TabItemInfo& row : tabs_) {
    if (row.content) pages.push_back(row.content->GetWeakPtr());
  }
  for (auto& page : pages) {
    if (auto* control = static_cast<ui::Control*>(page.get())) SendNotify(control, type, wparam, lparam);
  }
}

void CuravelMainUI::BroadcastUserDataEvent(int64_t wparam, int64_t lparam) {
  SendToPages(PageNotifyEvent, wparam, lparam);
}

void CuravelMainUI::CollectPagesUserData() { BroadcastUserDataEvent(kPageNotifyCollectUserData, 0); }

int64_t CuravelMainUI::OnClose(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled) {
  // While a file selection dialog is open the close request is swallowed, and neither the quit
  // request nor the base class's close runs.
  if (IsFileSelectionDialogOpen()) {
    handled = true;
    return 0;
  }
  Shell()->QuitWhenIdle();
  return ui::WindowImplBase::OnClose(msg, wparam, lparam, handled);
}

int64_t CuravelMainUI::OnDestroy(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled) {
  // The rows hold raw page pointers, so they are dropped before the base class goes on with the
  // destruction; a later SendToPages then has nothing to visit. UINotify lets go of this window's
  // layers, and with the message window gone no further hand-off arrives.
  tabs_.clear();
  UINotify::GetInstance()->Reset();
  message_window_.reset();
  return ui::WindowImplBase::OnDestroy(msg, wparam, lparam, handled);
}

void CuravelMainUI::OnLanguageChanged(const std::string&, const std::string&) {
  ShowWindow(false, false);
  // Works on a copy, so this process keeps its own switches. The lang switch is removed so that
  // the restarted program is not given the language this one was started with.
  base::CommandLine command_line = *base::CommandLine::ForCurrentProcess();
  command_line.RemoveSwitch("lang");
  Shell()->SetRestartCommandLine(command_line, false);
  Close(1);
}

// ---------------------------------------------------------------------------
// Brand selector and subtitle.

void CuravelMainUI::InitBrandSelector() {
  brand_select_container_ = FindControl("brand_select_container");
  // With a brand named on the command line the selector starts hidden; OnCurrentBrandChanged shows
  // it again if the first brand announced is a different one.
  if (brand_select_container_ && base::CommandLine::ForCurrentProcess()->HasSwitch("brand")) {
    brand_select_container_->SetVisible(false);
  }
  brand_select_ = dynamic_cast<ui::Box*>(FindControl("brand_select"));
  if (brand_select_) {
    brand_select_combo_ = dynamic_cast<ui::Combo*>(brand_select_->FindSubControl("brand_info_select"));
    brand_select_icon_ = dynamic_cast<ui::LabelImage*>(brand_select_->FindSubControl("brand_info_select_ico"));
  }
  if (brand_select_combo_) {
    brand_select_combo_->GetListBox()->EnableScrollBar(false, false);
    brand_select_combo_->GetListBox()->AttachSelect(ui::BindForSupportsWeakPtr(&CuravelMainUI::OnBrandSelect, this));
  }
  brand_normal_ = dynamic_cast<ui::Box*>(FindControl("brand_normal"));
  if (brand_normal_) {
    // Both boxes use the same child names, so each lookup starts from its own box. Here the name
    // belongs to a label, above to a combo.
    brand_normal_label_ = dynamic_cast<ui::Label*>(brand_normal_->FindSubControl("brand_info_select"));
    brand_normal_icon_ = dynamic_cast<ui::LabelImage*>(brand_normal_->FindSubControl("brand_info_select_ico"));
  }
  // Lists announced before the combo was found were ignored by FillBrandList, so the current list
  // is fetched once here.
  FillBrandList(Shell()->GetBrandList());
}

void CuravelMainUI::FillBrandList(const std::vector<zel::plugin::brand_info::BasicBrandInfo>& list) {
  if (!brand_select_combo_) return;
  // The list is rebuilt from nothing, so item pointers taken before this call must not be used
  // after it.
  brand_select_combo_->RemoveAll();
  for (const zel::plugin::brand_info::BasicBrandInfo& brand : list) {
    auto* item = new ComboSelectItem(brand.name, brand.display_name, BrandIconPath(brand.absolute_path));
    ui::WindowBuilder::Create("curavel/ui_brand_info_item.xml", nullptr, item);
    brand_select_combo_->Add(item);
  }
  if (list.empty()) {
    // The selector says why there is nothing to choose.
    auto* item = new ComboSelectItem(std::string(), GetLanguageText("STRING_BRAND_NONE_FOUND"), std::string());
    ui::WindowBuilder::Create("curavel/ui_brand_info_item.xml", nullptr, item);
    // The notice cannot be picked, and its empty name makes OnBrandSelect ignore it if it is
    // selected by code.
    item->SetEnabled(false);
    brand_select_combo_->Add(item);
    brand_select_combo_->SetText(GetLanguageText("STRING_BRAND_NONE_FOUND"));
  }
  brand_select_combo_->SelectItem(0, false);
}

bool CuravelMainUI::OnBrandSelect(ui::EventArgs*) {
  if (!brand_select_combo_) return true;
  auto* item = dynamic_cast<ComboSelectItem*>(brand_select_combo_->GetListBox()->GetSelectedItem());
  if (!item || item->name().empty()) return true;
  // Copied because a brand switch may lead to a new list, and FillBrandList would then remove the
  // item that owns the name.
  std::string name = item->name();
  Shell()->ReportSwitchBrandClick(name);
  Shell()->SetCurrentBrandInfo(name);
  return true;
}

void CuravelMainUI::OnCurrentBrandChanged(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) {
  // Checked for the first announcement only. With brand=a on the command line and a announced, the
  // selector stays hidden; if b is announced, it appears so that the user can choose. Later
  // switches do not affect it.
  if (first_brand_callback_) {
    first_brand_callback_ = false;
    std::string requested = base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII("brand");
    if (requested != brand.name && brand_select_container_) brand_select_container_->SetVisible(true);
  }
  // A restored brand fills the fixed label and icon and leaves the selector's icon alone. A live
  // brand updates the selector's icon and is recorded by the controller as user data.
  if (restored) {
    if (brand_normal_label_) brand_normal_label_->SetText(brand.display_name);
    if (brand_normal_icon_) brand_normal_icon_->SetImagePath(BrandIconPath(brand.absolute_path));
  } else {
    if (brand_select_icon_) {
      brand_select_icon_->SetImagePath(BrandIconPath(brand.absolute_path));
      brand_select_icon_->Invalidate();
    }
    // The running time belonged to the previous brand's process; it stays blank until the next
    // process report.
    process_time_.clear();
    if (controller_) controller_->AddBrandUserData(brand);
  }
  sub_title_brand_ = BuildSubTitle(brand.display_name, brand.version);
  RefreshSubTitle();
}

void CuravelMainUI::OnTargetProcessChanged(const zel::plugin::brand_info::TargetProcessInfo& info) {
  // Zero stands for no running time to show, so the text is cleared rather than printed as
  // 00:00:00.
  if (info.running_time_ms == 0) {
    process_time_.clear();
  } else {
    process_time_ = FormatLanguageText("STRING_PROCESS_TITLE", {FormatRunningTime(info.running_time_ms)});
  }
  RefreshSubTitle();
}

void CuravelMainUI::RefreshSubTitle() {
  // The two parts arrive through separate callbacks, so the process time may come first. It is
  // kept in process_time_ and shown once a brand is known.
  if (sub_title_brand_.empty() || !sub_title_) return;
  sub_title_->SetText(sub_title_brand_ + " " + process_time_);
}

void CuravelMainUI::ShowFixedBrand(bool fixed) {
  // The two boxes take turns: exactly one is meant to be visible. The selector box is left as it
  // is when its combo was not found.
  if (brand_select_combo_ && brand_select_) brand_select_->SetVisible(!fixed);
  if (brand_normal_) brand_normal_->SetVisible(fixed);
}

// ---------------------------------------------------------------------------
// Second-instance hand-off and dropped files.

int64_t CuravelMainUI::OnCopyData(const win::CopyDataMessage* message, bool& handled) {
  if (!message) {
    LOG(WARNING) << "OnCopyData: cds is null";
    handled = true;
    return 0;
  }
  // Left false whether or not the parse succeeds, so HandleMessage still offers the message to the
  // base class.
  handled = false;
  LOG(INFO) << "Receive WM_COPYDATA, dwData = " << message->data << ", lpData is null? "
            << (message->bytes.empty() ? 1 : 0);
  base::CommandLine forwarded(base::CommandLine::NO_PROGRAM);
  if (Shell()->ParseActivateMessage(*message, &forwarded)) {
    // Page handlers run inside OnProductRequest and may close the window, so the weak pointer is
    // tested before this object is used again.
    base::WeakPtr<CuravelMainUI> weak = base::AsWeakPtr(this);
    OnProductRequest(forwarded);
    if (weak) ActivateWindow();
  } else {
    LOG(WARNING) << "Parse WM_COPYDATA failed";
  }
  return 0;
}

void CuravelMainUI::OnProductRequest(const base::CommandLine& forwarded) {
  if (!forwarded.HasSwitch("brand")) return;
  // The reply address is taken over only as a pair, since a handle with the id of another request
  // would not fit together. Old values are removed first so that they do not remain beside the new
  // ones.
  if (forwarded.HasSwitch("msg-handle") && forwarded.HasSwitch("msg-id")) {
    base::CommandLine* own = base::CommandLine::ForCurrentProcess();
    own->RemoveSwitch("msg-handle");
    own->AppendSwitchNative("msg-handle", forwarded.GetSwitchValueNative("msg-handle"));
    own->RemoveSwitch("msg-id");
    own->AppendSwitchNative("msg-id", forwarded.GetSwitchValueNative("msg-id"));
  }
  // The event carries no data. The switches are stored before it is sent, so a page that reads the
  // process's command line finds the new values.
  SendToPages(ProductRequestEvent, 0, 0);
  if (main_tab_) main_tab_->SelectItem(0, false, true);
}

int64_t CuravelMainUI::OnDropFilesMessage(const ui::DropFiles* drop) {
  if (!drop) return 0;
  // Only the first path that is not empty is used; further files of the same drop are ignored.
  for (const std::string& file : drop->files) {
    if (file.empty()) continue;
    OnDropfiles(file);
    break;
  }
  return 0;
}

void CuravelMainUI::OnDropfiles(const std::string& path) {
  LOG(INFO) << "OnDropfiles :" << BaseName(path);
  // Other file types are ignored without a message to the user. The log line above leaves out the
  // directory.
  if (controller_ && EndsWithJsonIgnoringCase(path)) controller_->ParseUserData(path);
}

}  // namespace curavel
