/*
 * Turns the user's stored connection settings into the record the network layer asks for: each
 * read fetches them afresh and maps the PROXY_TYPE flags to its fields.
 */
#include "win/system_proxy_source.h"

#include "win/proxy_settings.h"

namespace win {
namespace {

class IEProxySource : public net::SystemProxySource {
 public:
  std::optional<net::SystemProxyRecord> ReadProxyRecord() override {
    ConnectionSettings s;
    if (ReadIEConnectionSettings(&s) != ERROR_SUCCESS) return std::nullopt;
    net::SystemProxyRecord record;
    record.proxy_enabled = s.flags & PROXY_TYPE_PROXY;
    // A server and bypass list stored while the proxy flag is off stay out of the record.
    if (record.proxy_enabled) {
      record.proxy_server = s.proxy;
      record.bypass_list = s.bypass;
    }
    record.auto_detect = s.flags & PROXY_TYPE_AUTO_DETECT;
    if (s.flags & PROXY_TYPE_AUTO_PROXY_URL) record.auto_config_url = s.auto_config_url;
    return record;
  }
};

}  // namespace

std::shared_ptr<net::SystemProxySource> MakeSystemProxySource() {
  return std::make_shared<IEProxySource>();
}

void InstallSystemProxySource() { net::SetSystemProxySource(MakeSystemProxySource()); }

}  // namespace win
