#include "plugins/net_detector/public/speed_test_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zel::plugin::vespin_detector {
namespace {

using nlohmann::json;

TEST(SpeedTestRecordsTest, ReaderKeepsDefaultsForMissingOrWrongMembers) {
  EXPECT_EQ(SpeedTestResultFromJson(json{{"Ip", "1.2.3.4"}}), SpeedTestResult());
  EXPECT_EQ(SpeedTestResultFromJson(json{{"DownloadTest", 5}}), SpeedTestResult());
  SpeedTestResult read = SpeedTestResultFromJson(
      json{{"DownloadTest", {{"AveSpeed", "fast"}, {"Receive", 10}, {"finished", true}, {"IpInfo", 3}}},
           {"taskid", 4}});
  SpeedTestResult expected;
  expected.Receive = 10;
  expected.finished = true;
  EXPECT_EQ(read, expected);
}

TEST(SpeedTestRecordsTest, WrittenRecordsReadBack) {
  SpeedTestResult result;
  result.DownloadUrl = "https://speed.example/10m";
  result.AveSpeed = 1.239;
  result.TimeDelta = 3;
  result.Ip = "10.0.0.2";
  result.IpInfo.country = "NL";
  result.Receive = 4;
  result.http_status_code = 200;
  EXPECT_EQ(SpeedTestResultFromJson(base::ParseJsonText(base::WriteJsonText(SpeedTestResultToJson(result)))),
            result);
  SpeedTestParams params{"https://speed.example/10m", 1024, 500};
  EXPECT_EQ(base::WriteJsonText(SpeedTestParamsToJson(params)),
            R"({"download_test":{"speed_test_limit_bytes":1024,"speed_test_timeout":500,)"
            R"("speed_test_url":"https://speed.example/10m"}})");
}

}  // namespace
}  // namespace zel::plugin::vespin_detector
