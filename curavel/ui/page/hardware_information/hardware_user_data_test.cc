/*
 * Tests the formatting helpers against literal strings, and the record reader against histories
 * and device lists that are too long and values of the wrong type. Records are built as JSON and
 * go through HardwareUserDataFromJson, so the limits are tested where they are applied.
 */
#include "curavel/ui/page/hardware_information/hardware_user_data.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace curavel {
namespace {

TEST(FormatSizeTest, ChoosesTheUnitFromTheValueAndTheMinimumSteps) {
  // The cases sit on the edges: 1024 must not step while 1025 must, 500 steps only because of the
  // minimum (500 / 1024 = 0.49), and 5 * 1024^5 stops at TB after four divisions, leaving 5120.
  struct Case {
    float value;
    unsigned min_steps;
    bool with_unit;
    const char* text;
  } cases[] = {
      {1024, 0, true, "1024.00B"},
      {1025, 0, true, "1.00KB"},
      {1048576, 0, true, "1024.00KB"},
      {500, 1, false, "0.49"},
      {3.0f * 1024 * 1024 * 1024, 3, true, "3.00GB"},
      {512.0f * 1024 * 1024, 3, true, "0.50GB"},
      {0, 0, true, "0.00B"},
      {5.0f * 1024 * 1024 * 1024 * 1024 * 1024, 0, true, "5120.00TB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatSize(c.value, c.min_steps, c.with_unit), c.text);
  }
}

TEST(FormatTimeTest, WritesLocalDateAndTime) {
  // Zero is a valid time, the epoch itself, and not an unset value.
  EXPECT_EQ(FormatTime(0), "1970/01/01 00:00:00");  // the tests run in UTC
  EXPECT_EQ(FormatTime(1700000000), "2023/11/14 22:13:20");
}

TEST(HardwareUserDataTest, RoundTripsAndKeepsOnlyTheNewestEntries) {
  nlohmann::json saved = nlohmann::json::object();
  saved["system_usage_array"] = nlohmann::json::array();
  saved["brand_info_array"] = nlohmann::json::array();
  // Ten more than the history limit. Each entry carries its index, so the checks can tell which
  // end was dropped: the first one left must be 10 and the last 129.
  for (int i = 0; i < 130; ++i) {
    saved["system_usage_array"].push_back({{"cpu", {{"cpu_usage_percent", i}}}});
    saved["brand_info_array"].push_back(nlohmann::json::array({{{"pid", i}}}));
  }
  saved["basic_info"] = {{"disks", nlohmann::json::array()}, {"gpus", nlohmann::json::array()}};
  // Six more than the device limit of 64.
  for (int i = 0; i < 70; ++i) {
    saved["basic_info"]["disks"].push_back({{"disk_index", i}});
    saved["basic_info"]["gpus"].push_back({{"device_id", "0x0-0x" + std::to_string(i + 1)}});
  }
  HardwareUserData data = HardwareUserDataFromJson(saved);
  // ASSERT and not EXPECT, because front() on an empty vector is undefined.
  ASSERT_EQ(data.system_usage_array.size(), 120u);
  EXPECT_EQ(data.system_usage_array.front().cpu.cpu_usage_percent, 10);
  ASSERT_EQ(data.brand_info_array.size(), 120u);
  EXPECT_EQ(data.brand_info_array.back()[0].pid, 129u);
  EXPECT_EQ(data.basic_info.disks.size(), 64u);
  EXPECT_EQ(data.basic_info.gpus.size(), 64u);

  // The first read already cut everything to the limits, so a second trip must change nothing.
  // Comparing the written text covers all the fields the writer emits.
  HardwareUserData again = HardwareUserDataFromJson(HardwareUserDataToJson(data));
  EXPECT_EQ(base::WriteJsonText(HardwareUserDataToJson(again)), base::WriteJsonText(HardwareUserDataToJson(data)));
}

TEST(HardwareUserDataTest, ValuesOfAnotherTypeReadAsMissing) {
  // The first two cases have a root that is not an object; the third has an object whose keys hold
  // the wrong types.
  const char* cases[] = {
      "null",
      "[1,2,3]",
      R"({"basic_info":{"gpus":"many"},"system_usage_array":{"a":1},"proc_usage":[1],"brand_info_array":[7,"x",[{"pid":"1"}]],"top_n_info":"none"})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    HardwareUserData data = HardwareUserDataFromJson(base::ParseJsonText(text));
    EXPECT_TRUE(data.basic_info.gpus.empty());
    EXPECT_TRUE(data.system_usage_array.empty());
    EXPECT_EQ(data.proc_usage.proc_num, 0u);
    EXPECT_TRUE(data.top_n_info.empty());
    // The brand history is not empty in the third case: 7 and "x" each become an empty list, and
    // the last element becomes a list with one process whose pid stays 0 because "1" is a string.
    for (const auto& list : data.brand_info_array) {
      for (const auto& p : list) EXPECT_EQ(p.pid, 0u);
    }
  }
}

}  // namespace
}  // namespace curavel
