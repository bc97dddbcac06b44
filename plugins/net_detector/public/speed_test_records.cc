#include "plugins/net_detector/public/speed_test_records.h"

#include "plugins/common/record_reader.h"

namespace zel::plugin::vespin_detector {

using nlohmann::json;
using record_reader::lenient::Member;

json SpeedTestParamsToJson(const SpeedTestParams& v) {
  return {{"download_test",
           {{"speed_test_limit_bytes", v.speed_test_limit_bytes},
            {"speed_test_timeout", v.speed_test_timeout},
            {"speed_test_url", v.speed_test_url}}}};
}

json SpeedTestResultToJson(const SpeedTestResult& v) {
  json info;
  IpInfoToJson(info, v.IpInfo);
  return {{"DownloadTest",
           {{"AveSpeed", v.AveSpeed},
            {"DownloadUrl", v.DownloadUrl},
            {"Ip", v.Ip},
            {"IpInfo", info},
            {"RealtimeSpeed", v.RealtimeSpeed},
            {"Receive", v.Receive},
            {"TimeDelta", v.TimeDelta},
            {"finished", v.finished},
            {"http_status_code", v.http_status_code},
            {"net_error", v.net_error}}}};
}

SpeedTestResult SpeedTestResultFromJson(const json& wrapper) {
  SpeedTestResult v;
  if (!wrapper.is_object()) return v;
  auto it = wrapper.find("DownloadTest");
  if (it == wrapper.end() || !it->is_object()) return v;
  const json& j = *it;
  Member(j, "DownloadUrl", &v.DownloadUrl);
  Member(j, "AveSpeed", &v.AveSpeed);
  Member(j, "RealtimeSpeed", &v.RealtimeSpeed);
  Member(j, "TimeDelta", &v.TimeDelta);
  Member(j, "Ip", &v.Ip);
  Member(j, "IpInfo", &v.IpInfo);
  Member(j, "Receive", &v.Receive);
  Member(j, "finished", &v.finished);
  Member(j, "net_error", &v.net_error);
  Member(j, "http_status_code", &v.http_status_code);
  return v;
}

}  // namespace zel::plugin::vespin_detector
