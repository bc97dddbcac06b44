/*
 * Reads three host names from a JSON settings file and builds two scheme-less probe addresses from
 * them. Loading is all or nothing: the hosts go into the addresses unescaped, so each is checked
 * character by character first.
 */
#include "components/vespin_devtools/common/client_ip_probe.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace vespin_common {

namespace {

// A host name only: no scheme, path, query or blanks can ride along.
bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '-' || c == '.' || c == ':'))
      return false;
  return true;
}

}  // namespace

std::optional<ClientIpProbeHosts> LoadClientIpProbeHosts(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json parsed = base::ParseJsonText(buffer.str());
  if (!parsed.is_object()) return std::nullopt;
  ClientIpProbeHosts hosts;
  // One missing, non-string or malformed host rejects the whole file, so callers never see a
  // half-filled struct.
  for (auto [key, field] : {std::pair{"doh_host", &hosts.doh_host},
                            std::pair{"web_host", &hosts.web_host},
                            std::pair{"ip_echo_host", &hosts.ip_echo_host}}) {
    auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_string() || !IsHostName(it->get<std::string>()))
      return std::nullopt;
    *field = it->get<std::string>();
  }
  return hosts;
}

std::array<std::string, 2> ClientIpProbeTargets(const ClientIpProbeHosts& hosts) {
  // With doh_host "a.test" and web_host "b.test" the first entry is "a.test/q?host=b.test&ttl=1";
  // callers rely on the order.
  return {hosts.doh_host + "/q?host=" + hosts.web_host + "&ttl=1", hosts.ip_echo_host};
}

}  // namespace vespin_common
