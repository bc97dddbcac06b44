/*
 * Checks the speed test records against literal JSON. One test reads damaged or partial input and
 * expects defaults in the gaps; the other writes filled records, compares the exact text, and
 * reads the result back.
 */
#include "plugins/net_detector/public/speed_test_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zel::plugin::vespin_detector {
namespace {

using nlohmann::json;

TEST(SpeedTestRecordsTest, ReaderKeepsDefaultsForMissingOrWrongMembers) {
  // "Ip" is a known key but stands outside "DownloadTest", so it is not picked up.
  EXPECT_EQ(SpeedTestResultFromJson(json{{"Ip", "1.2.3.4"}}), SpeedTestResult());
  EXPECT_EQ(SpeedTestResultFromJson(json{{"DownloadTest", 5}}), SpeedTestResult());
  // "AveSpeed" and "IpInfo" have the wrong kind and keep their defaults without stopping the
  // members around them; the unknown "taskid" beside the wrapper is ignored.
  SpeedTestResult read = SpeedTestResultFromJson(
      json{{"DownloadTest", {{"AveSpeed", "fast"}, {"Receive", 10}, {"finished", true}, {"IpInfo", 3}}},
           {"taskid", 4}});
  SpeedTestResult expected;
  expected.Receive = 10;
  expected.finished = true;
  EXPECT_EQ(read, expected);
  // A 32-bit number takes a boolean, a fraction is cut, a wrong kind is passed over.
  read = SpeedTestResultFromJson(
      json{{"DownloadTest", {{"Receive", true}, {"net_error", 2.7}, {"finished", 1}, {"Ip", nullptr}}}});
  // "finished" stays false because a boolean field does not take the number 1, although the 32-bit
  // "Receive" does take true as 1.
  expected = {};
  expected.Receive = 1;
  expected.net_error = 2;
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
  const std::string written = base::WriteJsonText(SpeedTestResultToJson(result));
  // Whole doubles keep their fraction in the text (3.0 and 0.0), while the integer fields print
  // without one.
  EXPECT_EQ(written,
            R"({"DownloadTest":{"AveSpeed":1.239,"DownloadUrl":"https://speed.example/10m","Ip":"10.0.0.2",)"
            R"("IpInfo":{"city":"","code":0,"country":"NL","isp":"","province":""},"RealtimeSpeed":0.0,)"
            R"("Receive":4,"TimeDelta":3.0,"finished":false,"http_status_code":200,"net_error":0}})");
  EXPECT_EQ(SpeedTestResultFromJson(base::ParseJsonText(written)), result);
  SpeedTestParams params{"https://speed.example/10m", 1024, 500};
  EXPECT_EQ(base::WriteJsonText(SpeedTestParamsToJson(params)),
            R"({"download_test":{"speed_test_limit_bytes":1024,"speed_test_timeout":500,)"
            R"("speed_test_url":"https://speed.example/10m"}})");
}

}  // namespace
}  // namespace zel::plugin::vespin_detector
