// The speed test of the network detector ("net_speed_test"): the request
// and the progress samples and final result it fires and answers.
#ifndef PLUGINS_NET_DETECTOR_PUBLIC_SPEED_TEST_RECORDS_H_
#define PLUGINS_NET_DETECTOR_PUBLIC_SPEED_TEST_RECORDS_H_

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "plugins/net_detector/public/network_detect_records.h"

namespace zel::plugin::vespin_detector {

// One progress sample or the final result of the speed test; it travels as
// {"DownloadTest": {...}}.
struct SpeedTestResult {
  std::string DownloadUrl;
  double AveSpeed = 0;       // MB/s since the start
  double RealtimeSpeed = 0;  // MB/s over the last interval
  double TimeDelta = 0;      // seconds since the start
  std::string Ip;
  ::zel::plugin::vespin_detector::IpInfo IpInfo;
  int32_t Receive = 0;  // whole MB received
  bool finished = false;
  int32_t net_error = 0;
  int32_t http_status_code = 0;
  bool operator==(const SpeedTestResult&) const = default;
};

// The payload of "net_speed_test".
struct SpeedTestParams {
  std::string speed_test_url;
  int64_t speed_test_limit_bytes = 10485760;
  int64_t speed_test_timeout = 10000;  // ms
  bool operator==(const SpeedTestParams&) const = default;
};

nlohmann::json SpeedTestParamsToJson(const SpeedTestParams& v);
// {"DownloadTest": {...}}
nlohmann::json SpeedTestResultToJson(const SpeedTestResult& v);
// The record under "DownloadTest"; without it (or not an object) the default.
SpeedTestResult SpeedTestResultFromJson(const nlohmann::json& wrapper);

}  // namespace zel::plugin::vespin_detector

#endif  // PLUGINS_NET_DETECTOR_PUBLIC_SPEED_TEST_RECORDS_H_
