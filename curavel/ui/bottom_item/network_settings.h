// The proxy record and its text forms, setting the program's proxy, and the
// controller of the settings dialog's network section (geo and proxy).
#ifndef CURAVEL_UI_BOTTOM_ITEM_NETWORK_SETTINGS_H_
#define CURAVEL_UI_BOTTOM_ITEM_NETWORK_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/weak_ptr.h"

namespace curavel {

namespace network::settings {

enum ProxyType : uint8_t { kSystem = 1, kNoProxy = 2, kHttp = 3, kUnknown = 4 };

struct ProxyConfig {
  uint8_t type = kUnknown;
  std::string host;
  int32_t port = 0;
  std::string username;
  std::string password;
};

std::string ProxyTypeToString(uint8_t type);
std::string ProxyConfigToProxyString(const ProxyConfig& config);
void ParseProxyRules(const std::string& proxy_string, ProxyConfig& config);
ProxyConfig ParseProxyConfigReply(const std::string& reply);
// Hands the proxy to the network-detection plug-in.
void SetProxyConfig(const ProxyConfig& config);
// An HTTP proxy needs a host and a port from 1 to 65535; other types pass.
bool IsApplicableProxy(const ProxyConfig& config);

struct ProxyTypeItem {
  std::string id;
  std::string text;
};
std::vector<ProxyTypeItem> GetProxyTypeItems();

// A whole decimal 32-bit number, optionally signed.
bool ParseInt32(const std::string& text, int32_t* value);

}  // namespace network::settings

class MsgBoxSetting;

class NetworkSettingsController : public base::SupportsWeakPtr<NetworkSettingsController> {
 public:
  explicit NetworkSettingsController(MsgBoxSetting* dialog) : dialog_(dialog) {}
  bool Init();
  void SetGeo(const std::string& geo);

 protected:
  void InitProxyConfig();
  void OnProxyConfig(const network::settings::ProxyConfig& config);

 private:
  MsgBoxSetting* dialog_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_BOTTOM_ITEM_NETWORK_SETTINGS_H_
