/*
 * Describes the speed test request and its result as field tables and converts them with the
 * shared record_fields helpers. In both records every field lies inside one wrapper object, so the
 * structs are flat while their JSON is one level deeper.
 */
#include "plugins/net_detector/public/speed_test_records.h"

#include "plugins/common/record_fields.h"

namespace zel::plugin::vespin_detector {

using nlohmann::json;
using record_fields::Field;

namespace {

// The request's wrapper is "download_test", in lower case with an underscore, unlike the
// "DownloadTest" of the result; the two are not interchangeable.
const auto kParamsFields =
    std::make_tuple(Field{"speed_test_limit_bytes", &SpeedTestParams::speed_test_limit_bytes, "download_test"},
                    Field{"speed_test_timeout", &SpeedTestParams::speed_test_timeout, "download_test"},
                    Field{"speed_test_url", &SpeedTestParams::speed_test_url, "download_test"});

const auto kResultFields = std::make_tuple(
    Field{"AveSpeed", &SpeedTestResult::AveSpeed, "DownloadTest"},
    Field{"DownloadUrl", &SpeedTestResult::DownloadUrl, "DownloadTest"},
    Field{"Ip", &SpeedTestResult::Ip, "DownloadTest"}, Field{"IpInfo", &SpeedTestResult::IpInfo, "DownloadTest"},
    Field{"RealtimeSpeed", &SpeedTestResult::RealtimeSpeed, "DownloadTest"},
    Field{"Receive", &SpeedTestResult::Receive, "DownloadTest"},
    Field{"TimeDelta", &SpeedTestResult::TimeDelta, "DownloadTest"},
    Field{"finished", &SpeedTestResult::finished, "DownloadTest"},
    Field{"http_status_code", &SpeedTestResult::http_status_code, "DownloadTest"},
    Field{"net_error", &SpeedTestResult::net_error, "DownloadTest"});

}  // namespace

json SpeedTestParamsToJson(const SpeedTestParams& v) { return record_fields::Written(v, kParamsFields); }

json SpeedTestResultToJson(const SpeedTestResult& v) { return record_fields::Written(v, kResultFields); }

SpeedTestResult SpeedTestResultFromJson(const json& wrapper) {
  SpeedTestResult v;
  // The returned bool is not used: v starts out as the default record, and what cannot be read
  // leaves its member at that default.
  record_fields::Read(wrapper, &v, kResultFields, record_fields::kSkipping);
  return v;
}

}  // namespace zel::plugin::vespin_detector
