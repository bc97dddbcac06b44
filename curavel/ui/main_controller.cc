/*
 * Connects the main window to two engine objects that arrive through callbacks, the tools kit and
 * the task proxy. Init asks for both; the first is then used to open user-data files and store the
 * live brand, the second to start the daemon. Opening a file has two answers: the reply to the
 * request turns recover mode on or shows an error toast, and a separate event brings the document
 * whose brand is displayed. The callbacks hold weak pointers, because an answer may come after the
 * controller is gone.
 */
#include "curavel/ui/main_controller.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_text.h"

namespace curavel {

namespace {

// A missing key and a value of another type both give an empty string, which avoids the exception
// get would throw on a type mismatch.
std::string StringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return (it != object.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

zel::plugin::brand_info::BasicBrandInfo ReadUserDataBrand(const std::string& json_value, bool* ok) {
  zel::plugin::brand_info::BasicBrandInfo brand;
  nlohmann::json document = base::ParseJsonText(json_value);
  *ok = !document.is_discarded();
  if (!*ok || !document.is_object()) return brand;
  auto it = document.find("brand_info");
  if (it == document.end() || !it->is_object()) return brand;
  return zel::plugin::brand_info::BrandFromUserData(*it);
}

MainController::~MainController() {
  // Without these lines the members would go in reverse order of declaration, the task proxy
  // first.
  tools_kit_.reset();
  task_proxy_.reset();
}

bool MainController::Init() {
  std::shared_ptr<zel::Engine> engine = GetUiServices()->GetEngine();
  // Running without an engine is no failure: the window works, and the user-data calls do nothing
  // for lack of a tools kit.
  if (!engine) return true;
  base::WeakPtr<MainController> weak = AsWeakPtr();
  engine->GetGlobalObject("tools_kit", [weak](std::shared_ptr<zel::Object> object) {
    // Null is stopped here because PluginDllToolsKitInitDone uses the object at once; the task
    // proxy's handler makes that test itself.
    if (weak && object) weak->PluginDllToolsKitInitDone(std::move(object));
  });
  engine->GetGlobalObject("task_proxy", [weak](std::shared_ptr<zel::Object> object) {
    if (weak) weak->PluginTaskProxyInitDone(std::move(object));
  });
  return true;
}

void MainController::PluginDllToolsKitInitDone(std::shared_ptr<zel::Object> object) {
  tools_kit_ = std::move(object);
  base::WeakPtr<MainController> weak = AsWeakPtr();
  tools_kit_->RegisterEventCallback(
      "event.parse.userdata",
      [weak](std::string payload) {
        if (weak) weak->OnParseUserDataEvent(payload);
      },
      nullptr);
}

void MainController::PluginTaskProxyInitDone(std::shared_ptr<zel::Object> object) {
  task_proxy_ = std::move(object);
  if (task_proxy_) task_proxy_->Invoke("action.run_daemon", GetUiServices()->GetTraceDir(), nullptr);
}

void MainController::ParseUserData(const std::string& path) {
  // A file dropped before the tools kit has arrived is ignored, without a toast.
  if (!tools_kit_) return;
  base::WeakPtr<MainController> weak = AsWeakPtr();
  tools_kit_->Invoke("action.parse.userdata", path,
                     [weak, path](bool ok, std::string) { OnParseUserDataReply(weak, path, ok); });
}

// Static, so that a failure still shows its toast when the controller no longer exists; only the
// success path needs the window.
void MainController::OnParseUserDataReply(base::WeakPtr<MainController> weak, const std::string& path, bool ok) {
  if (ok) {
    if (weak && weak->main_ui_) weak->main_ui_->SetRecoverState(true, path);
    return;
  }
  UINotify::GetInstance()->ShowToast(GetLanguageText("STRING_TOAST_RECOVER_ERROE_TITLE"), kToastError, nullptr, 2000);
}

void MainController::OnParseUserDataEvent(const std::string& payload) {
  nlohmann::json event = base::ParseJsonText(payload);
  if (event.is_discarded()) return;
  std::string json_value = event.is_object() ? StringMember(event, "json_value") : std::string();
  bool ok = false;
  zel::plugin::brand_info::BasicBrandInfo brand = ReadUserDataBrand(json_value, &ok);
  if (!ok) return;
  if (!main_ui_) return;
  main_ui_->ShowFixedBrand(true);
  // The true marks the brand as restored from a file, which lets observers tell it from the live
  // one.
  GetUiServices()->NotifyCurrentBrand(brand, true);
}

void MainController::AddBrandUserData(const zel::plugin::brand_info::BasicBrandInfo& brand) {
  if (!tools_kit_) return;
  nlohmann::json record = {
      {"exe_filename", brand.exe_filename}, {"display_name", brand.display_name}, {"version", brand.version}};
  // The record is written as text and then placed as a string in the outer object, so its quotes
  // appear escaped in the payload. This is the same nesting OnParseUserDataEvent unpacks: a
  // json_value string that holds a document of its own.
  nlohmann::json item = {
      {"key", "brand_info"},
      {"json_value", base::WriteJsonText(record)}};
  tools_kit_->Invoke("action.add.userdata", base::WriteJsonText(item),
                     nullptr);
}

}  // namespace curavel
