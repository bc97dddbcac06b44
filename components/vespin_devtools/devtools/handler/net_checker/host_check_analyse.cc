/*
 * Sorts IP-information texts into region and carrier numbers and compares a server's with the
 * client's. SetClientIpInfos must run first: until it has learned something, GetIPErrorInfo finds
 * no mismatch. Timing is judged separately, against a threshold read once when the single instance
 * is built.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/host_check_analyse.h"

#include <climits>

#include "base/json_text.h"
#include "base/logging.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"

namespace devtools {

namespace {

constexpr int32_t kDefaultSlowRequestMs = 800;

bool IsBigThree(int32_t carrier) { return carrier >= 1 && carrier <= 3; }

bool NamesGreaterChinaArea(const std::string& text) {
  for (const char* area : {"香港", "澳门", "台湾"}) {
    if (text.find(area) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

HostCheckAnalyse& HostCheckAnalyse::GetInstance() {
  static HostCheckAnalyse instance;
  return instance;
}

HostCheckAnalyse::HostCheckAnalyse() { Initialize(); }

void HostCheckAnalyse::Initialize() {
  if (initialized_) return;
  int32_t threshold =
      vespin_interface::VespinConfigList::Get().GetInt("network", "slow_request_threshold");
  // A configured 0 counts as not set and gives the default.
  slow_request_threshold_ = threshold != 0 ? threshold : kDefaultSlowRequestMs;
  initialized_ = true;
}

std::pair<int32_t, int32_t> HostCheckAnalyse::ParseIpInfo(const std::string& text) {
  nlohmann::json info = base::ParseJsonText(text);
  if (!info.is_object()) return {0, 0};
  const std::string country = base::JsonString(info, "country");
  if (country.empty()) return {0, 0};
  // Any named country other than the one tested below counts as abroad.
  int32_t region = 3;
  if (country == "中国") {
    const std::string city = base::JsonString(info, "city");
    region = city == "香港" || city == "澳门" || city == "台湾" ? 2 : 1;
  }
  const std::string isp = base::JsonString(info, "isp");
  int32_t carrier = 0;
  if (isp.empty()) {
    carrier = 0;
  } else if (isp == "中国联通") {
    carrier = 1;
  } else if (isp == "中国移动") {
    carrier = 2;
  } else if (isp == "中国电信") {
    // The exact names are tried first; the search for an area name inside the text comes after
    // them.
    carrier = 3;
  } else if (NamesGreaterChinaArea(isp)) {
    carrier = 4;
  } else {
    carrier = 5;
  }
  return {region, carrier};
}

void HostCheckAnalyse::SetClientIpInfos(const std::vector<std::string>& infos) {
  for (const std::string& text : infos) {
    auto [region, carrier] = ParseIpInfo(text);
    // Region 1 always wins; otherwise the first known region stays. Regions 3, 1, 2 in turn leave
    // 1.
    if (region == 1 || (region != 0 && client_region_ == 0)) client_region_ = region;
    // One of the big three replaces whatever is held, so the last of them wins; other carriers
    // only fill a 0. Carriers 5, 2, 4 leave 2.
    if (IsBigThree(carrier) || client_carrier_ == 0) client_carrier_ = carrier;
  }
  LOG(INFO) << "SetClientIpInfos " << client_region_ << ", isp " << client_carrier_;
}

int32_t HostCheckAnalyse::GetIPErrorInfo(const std::string& info) {
  if (client_region_ == 0 && client_carrier_ == 0) return 0;
  auto [region, carrier] = ParseIpInfo(info);
  LOG(INFO) << "GetIPErrorInfo country_info " << region << ", isp_info " << carrier;
  // An unknown value on either side is no mismatch. Region is compared first, so 2 hides a carrier
  // difference.
  if (region != 0 && client_region_ != 0 && region != client_region_) return 2;
  // Carriers 1 and 3 differ but give 0, while 1 and 5 give 1.
  if (carrier != 0 && client_carrier_ != 0 && carrier != client_carrier_ &&
      (!IsBigThree(carrier) || !IsBigThree(client_carrier_))) {
    return 1;
  }
  return 0;
}

std::pair<int32_t, int32_t> HostCheckAnalyse::NoticePair(int32_t net_error,
                                                         int64_t request_ms) const {
  if (net_error != 0) return {2, 2};
  // The limit itself is slow: with the default, 800 ms gives (1, 1) and 799 gives (0, 0).
  if (request_ms >= slow_request_threshold_) return {1, 1};
  return {0, 0};
}

bool HostCheckAnalyse::IsSlowOrFailed(int32_t net_error, int64_t request_ms) const {
  // Must stay in step with NoticePair: true exactly when that returns something other than (0, 0).
  return net_error != 0 || request_ms >= slow_request_threshold_;
}

}  // namespace devtools
