/*
 * Shows the settings dialog and applies language, geo and proxy only on OK. Init finds the
 * controls, then starts two controllers that call back into the dialog to fill its combos; the
 * proxy record arrives in a plug-in reply. Until OK, picks change only the dialog's own state.
 * OnOkClick checks the proxy first, then applies language, geo and proxy in that order and closes.
 */
#include "curavel/ui/bottom_item/btn_setting_ui.h"

#include "base/logging.h"
#include "base/string_util.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"

namespace curavel {

namespace {

// One row of the dialog's combos.
class ComboSelectItem : public ui::ListContainerElement {
 public:
  ComboSelectItem(std::string id, const std::string& text) : id_(std::move(id)) {
    SetClass("listitem");
    SetFixedHeight(30);
    SetBkColor("bk_wnd_darkcolor.2");
    SetTextPadding({10, 0, 10, 0});
    SetComboText(text);
    auto* label = new ui::Label();
    label->SetName("item_text");
    label->SetText(text);
    label->SetTextPadding({10, 0, 10, 0});
    // The label ignores the mouse so that clicks land on the row.
    label->SetMouseEnabled(false);
    Add(label);
  }
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

// Gives null for a missing combo, a negative index such as ProxyToApply's -1, or an item that is
// not a ComboSelectItem, so callers need only one test.
const ComboSelectItem* RowAt(ui::Combo* combo, int index) {
  if (!combo || index < 0) return nullptr;
  return dynamic_cast<const ComboSelectItem*>(combo->GetItemAt(static_cast<size_t>(index)));
}

}  // namespace

void BtnSettingUI::Init() { InitCommon(); }

// The dialog is made inside the lambda, so OpenDialog creates none when recover mode turns the
// click away. The button's name_ doubles as the popup name in the dialog's reports.
bool BtnSettingUI::OnClick(ui::EventArgs*) {
  return OpenDialog(kSettingDialogLayout, [this] { return new MsgBoxSetting(name_); });
}

bool SettingController::Init() {
  dialog_->InitLanguageCombo();
  return true;
}

void SettingController::SetLanguage(const std::string& code) { GetUiServices()->SetLanguage(code); }

MsgBoxSetting::MsgBoxSetting(std::string popup_name)
    : ui::Box(new ui::Layout()),
      popup_name_(std::move(popup_name)),
      setting_controller_(std::make_shared<SettingController>(this)),
      network_settings_controller_(std::make_shared<NetworkSettingsController>(this)) {}

MsgBoxSetting::~MsgBoxSetting() {
  GetUiServices()->ReportPopupDestroy(popup_name_);
  // The controllers hold a raw pointer to this dialog; dropping them here makes a late plug-in
  // reply find a dead weak pointer instead.
  setting_controller_.reset();
  network_settings_controller_.reset();
}

void MsgBoxSetting::Init() {
  // The dialog's mask takes the pointer, so the window behind it cannot be used.
  AttachClick([](ui::EventArgs*) { return true; });
  CHECK(network_settings_controller_) << "network_settings_controller_";
  if (GetParent()) parent_ = GetParent()->GetWeakPtr();
  if (auto* close = dynamic_cast<ui::Button*>(FindSubControl("msg_cls_btn"))) {
    close->AttachClick(ui::BindForSupportsWeakPtr(&MsgBoxSetting::OnCloseClick, this));
  }
  if (auto* left = dynamic_cast<ui::Button*>(FindSubControl("btn_left_text"))) {
    left->AttachClick(ui::BindForSupportsWeakPtr(&MsgBoxSetting::OnCloseClick, this));
  }
  if (auto* right = dynamic_cast<ui::Button*>(FindSubControl("btn_right_text"))) {
    right->AttachClick(ui::BindForSupportsWeakPtr(&MsgBoxSetting::OnOkClick, this));
  }
  language_combo_ = dynamic_cast<ui::Combo*>(FindSubControl("combo_select_lang"));
  if (language_combo_) {
    language_combo_->GetListBox()->AttachSelect(ui::BindForSupportsWeakPtr(&MsgBoxSetting::OnLanguageSelected, this));
  }
  // Calls straight back into InitLanguageCombo, so language_combo_ must be found before this.
  setting_controller_->Init();

  combo_select_geo_ = dynamic_cast<ui::Combo*>(FindSubControl("combo_select_geo"));
  combo_select_proxy_type_ = dynamic_cast<ui::Combo*>(FindSubControl("combo_select_proxy_type"));
  // Each section has its own edit_input, so the edit is searched inside its box; a missing box
  // leaves both pointers null.
  auto section = [this](const char* name, ui::Box** box, ui::RichEdit** edit) {
    *box = dynamic_cast<ui::Box*>(FindSubControl(name));
    *edit = *box ? dynamic_cast<ui::RichEdit*>((*box)->FindSubControl("edit_input")) : nullptr;
  };
  section("proxy_address", &address_box_, &address_edit_);
  section("proxy_address_port", &port_box_, &port_edit_);
  section("proxy_auth_username", &user_box_, &user_edit_);
  section("proxy_auth_passport", &password_box_, &password_edit_);
  // The password is never shown in the clear.
  if (password_edit_) password_edit_->SetPassword(true);
  // OnGeoConfigs and OnProxyConfig use these combos without a null test, so both must exist before
  // the controller starts.
  CHECK(combo_select_geo_) << "combo_select_geo_";
  CHECK(combo_select_proxy_type_) << "combo_select_proxy_type_";
  network_settings_controller_->Init();
  GetUiServices()->ReportPopupView(popup_name_);
}

void MsgBoxSetting::InitLanguageCombo() {
  if (!language_combo_) return;
  std::string current = GetUiServices()->GetLanguage();
  int select = -1;
  for (const UiLanguage& language : GetUiServices()->GetSupportedLanguages()) {
    // The count before Add is the new row's index: in an empty combo, a match on the third
    // language gives 2. With no match select stays -1 and nothing is selected.
    if (language.code == current) select = static_cast<int>(language_combo_->GetCount());
    language_combo_->Add(new ComboSelectItem(language.code, language.display_name));
  }
  if (select >= 0) language_combo_->SelectItem(select, false);
}

bool MsgBoxSetting::OnLanguageSelected(ui::EventArgs* args) {
  if (!args) return true;
  if (const ComboSelectItem* row = RowAt(language_combo_, static_cast<int>(args->wParam))) {
    pending_language_ = row->id();
  }
  return true;
}

void MsgBoxSetting::OnGeoConfigs(const std::string& current_geo, const std::vector<std::string>& names) {
  combo_select_geo_->GetListBox()->AttachSelect([](ui::EventArgs*) { return true; });
  // Row 0 is the fallback when no name matches the current geo, which is compared without regard
  // to ASCII case.
  int select = 0;
  for (const std::string& name : names) {
    if (base::EqualsCaseInsensitiveASCII(name, current_geo)) select = static_cast<int>(combo_select_geo_->GetCount());
    combo_select_geo_->Add(new ComboSelectItem(name, name));
  }
  combo_select_geo_->SelectItem(select, false);
}

void MsgBoxSetting::OnProxyConfig(const network::settings::ProxyConfig& config) {
  combo_select_proxy_type_->GetListBox()->AttachSelect(
      ui::BindForSupportsWeakPtr(&MsgBoxSetting::OnProxyTypeSelected, this));
  // The name must equal a ProxyTypeItem id to find its row: kHttp gives "HTTP Proxy", the third
  // item, so select becomes 2 in an empty combo. kUnknown gives "Unknown", which no row has, so
  // row 0 is shown.
  std::string name = network::settings::ProxyTypeToString(config.type);
  int select = 0;
  for (const network::settings::ProxyTypeItem& item : network::settings::GetProxyTypeItems()) {
    if (item.id == name) select = static_cast<int>(combo_select_proxy_type_->GetCount());
    combo_select_proxy_type_->Add(new ComboSelectItem(item.id, item.text));
  }
  combo_select_proxy_type_->SelectItem(select, false);
  proxy_map_[name] = config;
  UpdateProxyEdits(config);
  Invalidate();
}

bool MsgBoxSetting::OnProxyTypeSelected(ui::EventArgs* args) {
  if (!args) return true;
  const ComboSelectItem* row = RowAt(combo_select_proxy_type_, static_cast<int>(args->wParam));
  if (!row) return true;
  std::string name = row->id();
  // A type picked for the first time gets a blank record: after a System Proxy reply, choosing
  // HTTP Proxy stores kHttp with no host and port 0, so the boxes open empty. The names below must
  // equal the ids from GetProxyTypeItems.
  if (!proxy_map_.contains(name)) {
    network::settings::ProxyConfig config;
    if (name == "System Proxy") {
      config.type = network::settings::kSystem;
    } else if (name == "No Proxy") {
      config.type = network::settings::kNoProxy;
    } else if (name == "HTTP Proxy") {
      config.type = network::settings::kHttp;
    } else {
      LOG(ERROR) << "unknown proxy type";
    }
    proxy_map_[name] = config;
  }
  UpdateProxyEdits(proxy_map_[name]);
  return true;
}

void MsgBoxSetting::UpdateProxyEdits(const network::settings::ProxyConfig& config) {
  // Only an HTTP record fills and unlocks the boxes; other types blank and lock them. Port 0 means
  // not set and shows as empty text, not "0".
  bool editable = config.type == network::settings::kHttp;
  if (editable) {
    if (address_edit_) address_edit_->SetText(config.host);
    if (port_edit_) port_edit_->SetText(config.port == 0 ? std::string() : std::to_string(config.port));
    if (user_edit_) user_edit_->SetText(config.username);
    if (password_edit_) password_edit_->SetText(config.password);
  } else {
    for (ui::RichEdit* edit : {address_edit_, port_edit_, user_edit_, password_edit_}) {
      if (edit) edit->SetText("");
    }
  }
  for (ui::Box* box : {address_box_, port_box_, user_box_, password_box_}) {
    if (box) box->SetEnabled(editable);
  }
  for (ui::RichEdit* edit : {address_edit_, port_edit_, user_edit_, password_edit_}) {
    if (edit) edit->SetReadOnly(!editable);
  }
}

bool MsgBoxSetting::ProxyToApply(network::settings::ProxyConfig* config) {
  int sel = combo_select_proxy_type_ ? combo_select_proxy_type_->GetCurSel() : -1;
  const ComboSelectItem* row = RowAt(combo_select_proxy_type_, sel);
  if (!row) return false;
  *config = proxy_map_[row->id()];
  // For HTTP the boxes override the stored record, since typed text is not written back to
  // proxy_map_. A row without a record yields a default one of type kUnknown, which OnOkClick
  // drops.
  if (config->type == network::settings::kHttp) {
    if (address_edit_) config->host = address_edit_->GetText();
    int32_t port = 0;
    if (port_edit_ && network::settings::ParseInt32(port_edit_->GetText(), &port)) config->port = port;
    if (user_edit_) config->username = user_edit_->GetText();
    if (password_edit_) config->password = password_edit_->GetText();
  }
  return true;
}

bool MsgBoxSetting::OnOkClick(ui::EventArgs*) {
  network::settings::ProxyConfig proxy;
  bool has_proxy = ProxyToApply(&proxy);
  // A record the plug-in could not tell stays unapplied: it would empty the
  // proxy. An HTTP proxy without a usable address is refused.
  if (has_proxy && proxy.type == network::settings::kUnknown) has_proxy = false;
  // Checked before anything is applied, so a refusal leaves language and geo unchanged too and
  // keeps the dialog open for correction.
  if (has_proxy && !network::settings::IsApplicableProxy(proxy)) {
    LOG(WARNING) << "proxy refused: host or port not usable";
    UINotify::GetInstance()->ShowToast(GetLanguageText("STRING_TAB_NETWORK_SETTINGS_PROXY_INVALID"), kToastError,
                                       nullptr, 2000);
    return true;
  }
  // SetLanguage runs code outside the dialog; if the dialog is gone afterwards, no member may be
  // touched, so the click ends there.
  base::WeakPtr<ui::PlaceHolder> alive = GetWeakPtr();
  if (!pending_language_.empty()) setting_controller_->SetLanguage(pending_language_);
  if (!alive) return true;
  if (combo_select_geo_) {
    if (const ComboSelectItem* row = RowAt(combo_select_geo_, combo_select_geo_->GetCurSel())) {
      network_settings_controller_->SetGeo(row->id());
    }
  }
  if (has_proxy) network::settings::SetProxyConfig(proxy);
  Close();
  return true;
}

bool MsgBoxSetting::OnCloseClick(ui::EventArgs*) {
  Close();
  return true;
}

void MsgBoxSetting::Close() {
  // The cast goes through Control because the weak pointer is to a PlaceHolder; with the parent
  // gone nothing happens. Callers touch no member after Remove, as the dialog may no longer exist.
  if (auto* parent = static_cast<ui::Box*>(static_cast<ui::Control*>(parent_.get()))) parent->Remove(this);
}

}  // namespace curavel
