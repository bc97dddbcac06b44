/*
 * Checks how IP information in JSON becomes a region and carrier code, and how a server's codes
 * are judged against the client's. The parsing test calls a static function, while the others use
 * the process-wide HostCheckAnalyse instance. Client state in that instance outlives a test, so
 * the tests that set it reset it before each case and once more at the end.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/host_check_analyse.h"

#include <gtest/gtest.h>

namespace devtools {
namespace {

// A null argument leaves its key out, while "" writes the key with an empty value, so cases can
// tell a missing field from an empty one. Values are not escaped and must hold no quotes or
// backslashes.
std::string Info(const char* country, const char* city, const char* isp) {
  std::string text = "{";
  auto add = [&](const char* key, const char* value) {
    if (!value) return;
    if (text.size() > 1) text += ",";
    text += std::string("\"") + key + "\":\"" + value + "\"";
  };
  add("country", country);
  add("city", city);
  add("isp", isp);
  return text + "}";
}

// Carrier names must match exactly: "中国电信" gives 3, but the same name with a trailing space gives
// 5. Without a country both codes stay 0, even when the carrier is known.
TEST(HostCheckAnalyseTest, RegionAndCarrierCodes) {
  struct Case {
    std::string text;
    int32_t region;
    int32_t carrier;
  } cases[] = {
      {Info("中国", "北京", "中国联通"), 1, 1},
      {Info("中国", nullptr, "中国移动"), 1, 2},
      {Info("中国", "上海", "中国电信"), 1, 3},
      {Info("中国", "上海", "中国电信 "), 1, 5},
      {Info("中国", "香港", "电讯盈科香港"), 2, 4},
      {Info("中国", "澳门", nullptr), 2, 0},
      {Info("中国", "台湾", ""), 2, 0},
      {Info("美国", "纽约", "Example ISP"), 3, 5},
      {Info(nullptr, nullptr, "中国电信"), 0, 0},
      {Info("", "北京", "中国电信"), 0, 0},
      {"not json", 0, 0},
      {"[]", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostCheckAnalyse::ParseIpInfo(c.text), std::make_pair(c.region, c.carrier)) << c.text;
  }
}

// A mainland result replaces what is held, so 3,5 followed by 1,1 ends as 1,1. Hong Kong after a
// foreign result changes nothing, and of two mainland results the later wins.
TEST(HostCheckAnalyseTest, ClientInfosFoldInOrder) {
  HostCheckAnalyse& analyse = HostCheckAnalyse::GetInstance();
  struct Case {
    std::vector<std::string> infos;
    int32_t region;
    int32_t carrier;
  } cases[] = {
      {{Info("美国", "", "A"), Info("中国", "", "中国联通")}, 1, 1},
      {{Info("中国", "", "中国联通"), Info("美国", "", "A")}, 1, 1},
      {{Info("美国", "", "A"), Info("中国", "香港", "B香港")}, 3, 5},
      {{Info("中国", "", "中国电信"), Info("中国", "", "中国移动")}, 1, 2},
  };
  for (const Case& c : cases) {
    analyse.ResetClientForTesting();
    analyse.SetClientIpInfos(c.infos);
    EXPECT_EQ(analyse.client_region(), c.region);
    EXPECT_EQ(analyse.client_carrier(), c.carrier);
  }
  analyse.ResetClientForTesting();
}

TEST(HostCheckAnalyseTest, VerdictTable) {
  HostCheckAnalyse& analyse = HostCheckAnalyse::GetInstance();
  analyse.ResetClientForTesting();
  // Before any environment check nothing differs.
  EXPECT_EQ(analyse.GetIPErrorInfo(Info("美国", "", "A")), 0);
  struct Case {
    std::string client;
    std::string server;
    int32_t verdict;
  } cases[] = {
      {Info("中国", "", "中国电信"), Info("美国", "", "中国电信"), 2},
      {Info("中国", "", "中国电信"), Info("中国", "", "中国联通"), 0},
      {Info("中国", "", "中国电信"), Info("中国", "", "Other"), 1},
      {Info("中国", "", "中国电信"), Info("中国", "", "中国电信"), 0},
      {Info("中国", "", "中国电信"), "not json", 0},
  };
  for (const Case& c : cases) {
    analyse.ResetClientForTesting();
    analyse.SetClientIpInfos({c.client});
    EXPECT_EQ(analyse.GetIPErrorInfo(c.server), c.verdict) << c.server;
  }
  analyse.ResetClientForTesting();
}

// The threshold is inclusive: 800 counts as slow and 799 does not. A negative code counts as
// failed however short the time.
TEST(HostCheckAnalyseTest, SlowAndFailedRequests) {
  const HostCheckAnalyse& analyse = HostCheckAnalyse::GetInstance();
  EXPECT_EQ(analyse.slow_request_threshold(), 800);
  EXPECT_EQ(analyse.NoticePair(0, 800), std::make_pair(1, 1));
  EXPECT_EQ(analyse.NoticePair(0, 799), std::make_pair(0, 0));
  EXPECT_EQ(analyse.NoticePair(-7, 10), std::make_pair(2, 2));
  EXPECT_TRUE(analyse.IsSlowOrFailed(0, 800));
  EXPECT_FALSE(analyse.IsSlowOrFailed(0, 799));
  EXPECT_TRUE(analyse.IsSlowOrFailed(-105, 0));
}

}  // namespace
}  // namespace devtools
