// The bottom bar's settings button and its dialog: UI language, geo and
// proxy; OK applies them, the close and left buttons leave without change.
#ifndef CURAVEL_UI_BOTTOM_ITEM_BTN_SETTING_UI_H_
#define CURAVEL_UI_BOTTOM_ITEM_BTN_SETTING_UI_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "curavel/ui/bottom_item/network_settings.h"
#include "curavel/ui/bottom_item/tab_button.h"
#include "ui/controls.h"

namespace curavel {

inline constexpr char kSettingDialogLayout[] = "curavel/ui_bottom_item/msgbox_setting.xml";

// Passing the class itself as Self lets InitCommon bind this class's OnClick without a virtual
// call.
class BtnSettingUI : public TabButton<BtnSettingUI, ui::ButtonTemplate<ui::Box>> {
 public:
  using TabButton::TabButton;
  void Init() override;
  bool OnClick(ui::EventArgs* args);
};

class MsgBoxSetting;

class SettingController : public base::SupportsWeakPtr<SettingController> {
 public:
  explicit SettingController(MsgBoxSetting* dialog) : dialog_(dialog) {}
  bool Init();
  void SetLanguage(const std::string& code);

 private:
  // Not owned. The dialog holds this controller and releases it in its destructor, so the pointer
  // stays valid for the controller's life.
  MsgBoxSetting* dialog_;
};

// Holds the choices until OK. The controls are looked up in Init, so the methods that fill or read
// them count on Init having run.
class MsgBoxSetting : public ui::Box {
 public:
  explicit MsgBoxSetting(std::string popup_name);
  ~MsgBoxSetting() override;
  std::string GetType() const override { return "MsgBoxSetting"; }

  void Init() override;
  void InitLanguageCombo();
  void OnGeoConfigs(const std::string& current_geo, const std::vector<std::string>& names);
  void OnProxyConfig(const network::settings::ProxyConfig& config);
  void Close();

  const std::string& pending_language() const { return pending_language_; }

 private:
  bool OnLanguageSelected(ui::EventArgs* args);
  bool OnProxyTypeSelected(ui::EventArgs* args);
  bool OnOkClick(ui::EventArgs* args);
  bool OnCloseClick(ui::EventArgs* args);
  void UpdateProxyEdits(const network::settings::ProxyConfig& config);
  // Reads what OK would apply; false when no row is selected or the row's
  // record is not known.
  bool ProxyToApply(network::settings::ProxyConfig* config);

  std::string popup_name_;
  // Null when the layout has no such combo; InitLanguageCombo and RowAt allow for that.
  ui::Combo* language_combo_ = nullptr;
  // Code of the last row reported as selected; while empty, OK leaves the language alone.
  std::string pending_language_;
  base::WeakPtr<ui::PlaceHolder> parent_;
  std::shared_ptr<SettingController> setting_controller_;
  // Its weak pointers die with it, so a plug-in reply that comes after the dialog is gone is
  // ignored.
  std::shared_ptr<NetworkSettingsController> network_settings_controller_;

  // Both combos are required and Init CHECKs them. The boxes and edits below may be null and are
  // tested before use.
  ui::Combo* combo_select_geo_ = nullptr;
  ui::Combo* combo_select_proxy_type_ = nullptr;
  ui::Box* address_box_ = nullptr;
  ui::Box* port_box_ = nullptr;
  ui::Box* user_box_ = nullptr;
  ui::Box* password_box_ = nullptr;
  ui::RichEdit* address_edit_ = nullptr;
  ui::RichEdit* port_edit_ = nullptr;
  ui::RichEdit* user_edit_ = nullptr;
  ui::RichEdit* password_edit_ = nullptr;
  // Keyed by proxy type name, such as "HTTP Proxy": the record from the plug-in, plus blank ones
  // for types picked later.
  std::unordered_map<std::string, network::settings::ProxyConfig> proxy_map_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_BOTTOM_ITEM_BTN_SETTING_UI_H_
