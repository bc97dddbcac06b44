#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_HOST_CHECK_ANALYSE_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_HOST_CHECK_ANALYSE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace devtools {

// Judges a host check: a failed or slow HTTPS request, and a server IP in
// another region or with another carrier than the client's own public IPs.
// The client's values are learned from the environment check and kept for
// the process. Used on the SDK thread only.
class HostCheckAnalyse {
 public:
  // Region: 0 unknown, 1 mainland China, 2 Hong Kong, Macau, Taiwan, 3 abroad.
  // Carrier: 0 unknown, 1 Unicom, 2 Mobile, 3 Telecom, 4 a carrier of Hong
  // Kong, Macau or Taiwan, 5 other.
  static HostCheckAnalyse& GetInstance();
  // (region, carrier) of an IP-information text.
  static std::pair<int32_t, int32_t> ParseIpInfo(const std::string& text);

  void SetClientIpInfos(const std::vector<std::string>& infos);
  // 2 another region, 1 another carrier (not two of the big three), else 0.
  int32_t GetIPErrorInfo(const std::string& info);
  // (notice level, error type): (2, 2) failed, (1, 1) slow, else (0, 0).
  std::pair<int32_t, int32_t> NoticePair(int32_t net_error, int64_t request_ms) const;
  bool IsSlowOrFailed(int32_t net_error, int64_t request_ms) const;

  int32_t slow_request_threshold() const { return slow_request_threshold_; }
  int32_t client_region() const { return client_region_; }
  int32_t client_carrier() const { return client_carrier_; }
  void ResetClientForTesting() { client_region_ = client_carrier_ = 0; }

 private:
  HostCheckAnalyse();
  void Initialize();

  bool initialized_ = false;
  int32_t slow_request_threshold_ = INT32_MAX;
  int32_t client_carrier_ = 0;
  int32_t client_region_ = 0;
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_HOST_CHECK_ANALYSE_H_
