/*
 * Checks how probe parameters are read from JSON, how dotted IPv4 text becomes an endpoint, and
 * how a probe of an unknown sub-type ends. The tests call the code directly and start no network
 * request. Members of the wrong type fall back to their defaults, while text that is no JSON
 * object is refused.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_detect_task.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace vespin_interface {
namespace {

TEST(NetDetectParamsTest, ReadsWhatItKnowsAndSkipsTheRest) {
  NetDetectParams params(1);
  EXPECT_EQ(params.ParsedJsonParams(R"({
      // comments are allowed in parameter texts
      "net_detect_task_type": 2, "domain": "a.test",
      "ips": ["1.2.3.4", 5, {"x": 1}, "6.7.8.9", null]})"),
            0);
  EXPECT_EQ(params.net_detect_task_type, 2);
  EXPECT_EQ(params.domain, "a.test");
  EXPECT_EQ(params.ips, (std::vector<std::string>{"1.2.3.4", "6.7.8.9"}));

  // Wrong types don't fail the read: the string "1" isn't converted, so the sub-type stays 0.
  NetDetectParams loose(2);
  EXPECT_EQ(loose.ParsedJsonParams(R"({"net_detect_task_type":"1","domain":3,"ips":"x"})"), 0);
  EXPECT_EQ(loose.net_detect_task_type, 0);
  EXPECT_EQ(loose.domain, "");
  EXPECT_TRUE(loose.ips.empty());

  // An array is valid JSON but no object, and a trailing comma is refused although comments are
  // accepted.
  for (const char* bad : {"", "[]", "{\"a\":1,}", "nope"}) {
    NetDetectParams p(3);
    EXPECT_EQ(p.ParsedJsonParams(bad), -1005) << bad;
  }
}

TEST(ParseIPv4EndpointTest, Table) {
  struct Case {
    const char* text;
    const char* endpoint;  // "" for the empty endpoint
  } cases[] = {
      {"10.1.2.3", "10.1.2.3:0"},
      {" 10 . 1 . 2 . 3 ", "10.1.2.3:0"},
      {"10..1.2.3", "10.1.2.3:0"},  // the empty part is dropped
      {"10.1.2", ""},
      {"10.1.2.3.4", ""},
      {"10.1.2.300", ""},  // out of range: no address rather than another host
      {"10.1.2.-1", ""},
      {"10.1.2.x", ""},
      {"10.1.2.3abc", "10.1.2.3:0"},  // reading stops at the first other character
      {"10.1.2.99999999999", ""},
      {"+10.1.2.3", "10.1.2.3:0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIPv4Endpoint(c.text).ToString(), c.endpoint) << c.text;
  }
  // The number in the message is the count of parts found, here one short of four.
  zc::testing::ScopedLogCapture log;
  ParseIPv4Endpoint("1.2.3");
  EXPECT_TRUE(log.Contains("parse ip string size error 3"));
}

TEST(VespinNetDetectTaskTest, UnknownSubTypeEndsAtOnceWithTheEmptyText) {
  NetDetectParams params(5);
  ASSERT_EQ(params.ParsedJsonParams(R"({"net_detect_task_type":9})"), 0);
  VespinNetDetectTask task(5);
  task.TakeParams(params);
  int done = 0;
  // Counts the reports: Run has to report done itself, once, before it returns.
  task.SetDoneCallback(base::BindRepeating([](int* n, VespinTask*) { ++*n; }, &done));
  EXPECT_EQ(task.Run(), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(task.GetResultJson(), "");
}

}  // namespace
}  // namespace vespin_interface
