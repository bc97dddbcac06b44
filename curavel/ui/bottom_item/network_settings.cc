/*
 * Translates proxy settings between records, JSON and rule strings, and feeds the dialog's network
 * section. The controller's Init gives the geo names to the dialog at once, then asks the plug-in
 * object for its proxy; the reply goes through ParseProxyConfigReply and OnProxyConfig into the
 * dialog. The way back is SetProxyConfig, which writes the same JSON fields that the parser reads.
 * The reply callbacks hold weak pointers, as they may outlive the controller.
 */
#include "curavel/ui/bottom_item/network_settings.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/json_text.h"
#include "base/logging.h"
#include "curavel/ui/bottom_item/btn_setting_ui.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"

namespace curavel {

namespace network::settings {

namespace {

// The non-empty pieces of `text` between separators.
std::vector<std::string> Tokens(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last piece has no separator after it, so it is added here: "a;;b" gives "a" and "b".
  if (!current.empty()) out.push_back(current);
  return out;
}

}  // namespace

bool ParseInt32(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Stops before v can overflow, yet lets 2147483648 through, so that "-2147483648" passes the
    // range test once the sign is applied.
    if (v > int64_t{1} << 32) return false;
  }
  if (text[0] == '-') v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

std::string ProxyTypeToString(uint8_t type) {
  switch (type) {
    case kSystem: return "System Proxy";
    case kNoProxy: return "No Proxy";
    case kHttp: return "HTTP Proxy";
    case kUnknown: return "Unknown";
    default: return "Invalid";
  }
}

std::string ProxyConfigToProxyString(const ProxyConfig& config) {
  switch (config.type) {
    case kNoProxy: return "no-proxy-server";
    case kSystem: return "proxy-system";
    case kHttp: {
      std::string address = config.host + ":" + std::to_string(config.port);
      // The same address serves both schemes: host "box" and port 8080 give
      // "http=box:8080;https=box:8080".
      return "http=" + address + ";https=" + address;
    }
    default: return "";
  }
}

// Only the first rule is read: "http=box:8080;https=box:8080" gives host "box" and port 8080.
// Without a "=" pair config is left as it was, and an unreadable port keeps its old value.
void ParseProxyRules(const std::string& proxy_string, ProxyConfig& config) {
  std::vector<std::string> rules = Tokens(proxy_string, ';');
  if (rules.empty()) return;
  std::vector<std::string> parts = Tokens(rules[0], '=');
  if (parts.size() < 2) return;
  std::vector<std::string> address = Tokens(parts[1], ':');
  config.host = address.empty() ? std::string() : address[0];
  std::string port_text = address.size() > 1 ? address[1] : std::string();
  int32_t port = 0;
  if (ParseInt32(port_text, &port)) config.port = port;
}

ProxyConfig ParseProxyConfigReply(const std::string& reply) {
  ProxyConfig config;
  nlohmann::json json = base::ParseJsonText(reply);
  if (json.is_discarded() || !json.is_object()) {
    LOG(ERROR) << "parse failed";
    // The type is still kUnknown here, which tells the dialog that the current proxy could not be
    // read.
    return config;
  }
  std::string proxy;
  if (auto it = json.find("proxy_config"); it != json.end() && it->is_string()) proxy = it->get<std::string>();
  if (proxy == "no-proxy-server") {
    config.type = kNoProxy;
  } else if (proxy == "proxy-system") {
    config.type = kSystem;
  } else {
    // Any other string counts as HTTP, even a missing one; that leaves the host empty and the port
    // 0, which IsApplicableProxy refuses.
    config.type = kHttp;
    ParseProxyRules(proxy, config);
  }
  if (auto it = json.find("username"); it != json.end() && it->is_string()) config.username = it->get<std::string>();
  if (auto it = json.find("password"); it != json.end() && it->is_string()) config.password = it->get<std::string>();
  return config;
}

bool IsApplicableProxy(const ProxyConfig& config) {
  if (config.type == kUnknown) return false;
  if (config.type != kHttp) return true;
  return !config.host.empty() && config.port >= 1 && config.port <= 65535;
}

void SetProxyConfig(const ProxyConfig& config) {
  nlohmann::json json = nlohmann::json::object();
  json["proxy_config"] = ProxyConfigToProxyString(config);
  if (!config.username.empty()) json["username"] = config.username;
  if (!config.password.empty()) json["password"] = config.password;
  std::string payload = base::WriteJsonText(json);
  std::shared_ptr<zel::Engine> engine = GetUiServices()->GetEngine();
  if (!engine) return;
  // The payload is copied into the callback, which then needs neither config nor json after this
  // function returns.
  engine->GetGlobalObject("global.vespin_detector", [payload](std::shared_ptr<zel::Object> object) {
    if (!object) return;
    object->Invoke("set_proxy_config", payload, [](bool ok, std::string text) {
      if (!ok) LOG(ERROR) << "set proxy failed: " << text;
    });
  });
}

std::vector<ProxyTypeItem> GetProxyTypeItems() {
  // The ids are keys, not display text: they must equal the names in ProxyTypeToString and
  // OnProxyTypeSelected. Only the text is translated.
  return {
      {"System Proxy", GetLanguageText("STRING_TAB_NETWORK_SETTINGS_PROXY_TYPE_SYSTEM")},
      {"No Proxy", GetLanguageText("STRING_TAB_NETWORK_SETTINGS_PROXY_TYPE_NO_PROXY")},
      {"HTTP Proxy", GetLanguageText("STRING_TAB_NETWORK_SETTINGS_PROXY_TYPE_HTTP_PROXY")},
  };
}

}  // namespace network::settings

bool NetworkSettingsController::Init() {
  UiServices* shell = GetUiServices();
  zel::plugin::brand_info::BasicBrandInfo brand = shell->GetCurrentBrandInfo();
  std::string geo = shell->GetCurrentGeo();
  std::vector<std::string> geo_names;
  for (const auto& config : brand.geo_config) geo_names.push_back(config.geo);
  dialog_->OnGeoConfigs(geo, geo_names);
  InitProxyConfig();
  return true;
}

void NetworkSettingsController::InitProxyConfig() {
  std::shared_ptr<zel::Engine> engine = GetUiServices()->GetEngine();
  // Without an engine no reply comes, the proxy combo gets no rows and OK leaves the proxy alone.
  if (!engine) return;
  base::WeakPtr<NetworkSettingsController> weak = AsWeakPtr();
  engine->GetGlobalObject("global.vespin_detector", [weak](std::shared_ptr<zel::Object> object) {
    // The controller dies with the dialog, so a live weak pointer also means dialog_ can be used.
    // The inner callback tests it again, since the dialog can close between the two.
    if (!weak || !object) return;
    object->Invoke("get_proxy_config", "", [weak](bool, std::string text) {
      if (!weak) return;
      weak->OnProxyConfig(network::settings::ParseProxyConfigReply(text));
    });
  });
}

void NetworkSettingsController::OnProxyConfig(const network::settings::ProxyConfig& config) {
  dialog_->OnProxyConfig(config);
}

void NetworkSettingsController::SetGeo(const std::string& geo) { GetUiServices()->SetCurrentGeo(geo); }

}  // namespace curavel
