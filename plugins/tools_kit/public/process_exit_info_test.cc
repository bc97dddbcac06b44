/*
 * Pins the exact JSON text of both monitor records, reads it back to an equal record, and lists
 * texts that the parsers must refuse.
 */
#include "plugins/tools_kit/public/process_exit_info.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zel::plugin::monitor_process {
namespace {

TEST(ProcessExitInfoTest, WritesNineKeysInByteOrderAndReadsThemBack) {
  // The exit code is above 2147483647, so it survives the round trip only while the field stays
  // unsigned.
  ProcessExitInfo info{2, 3221225477u, 40, 41, 1700000000, 1500, "C:\\ä.exe", "C:\\k.exe", "text"};
  std::string text = base::WriteJsonText(nlohmann::json(info));
  // nlohmann::json keeps object keys sorted, so exit_code comes before exit_type whatever the
  // order in the struct or table.
  EXPECT_EQ(text,
            "{\"exit_code\":3221225477,\"exit_code_text\":\"text\",\"exit_process_id\":40,\"exit_time_s\":1700000000,"
            "\"exit_type\":2,\"process_name\":\"C:\\\\ä.exe\",\"running_time_ms\":1500,"
            "\"terminate_process_id\":41,\"terminate_process_name\":\"C:\\\\k.exe\"}");
  EXPECT_EQ(ParseProcessExitInfo(text), info);
  EXPECT_EQ(ParseProcessExitInfo("{}"), ProcessExitInfo());
  // A null counts as a wrong kind, not as a missing key, and true is not taken as the number 1.
  for (const char* bad : {"", "[]", "3", "{\"exit_code\":\"1\"}", "{\"process_name\":1}", "{\"exit_type\":true}",
                          "{\"running_time_ms\":null}"})
    EXPECT_EQ(ParseProcessExitInfo(bad), std::nullopt) << bad;
}

TEST(MonitorProcessResultTest, WritesBothKeysAndReadsThemBack) {
  MonitorProcessResult result{5, "Access is denied."};
  std::string text = base::WriteJsonText(nlohmann::json(result));
  EXPECT_EQ(text, "{\"error_code\":5,\"error_code_text\":\"Access is denied.\"}");
  EXPECT_EQ(ParseMonitorProcessResult(text), result);
  EXPECT_EQ(ParseMonitorProcessResult("{}"), MonitorProcessResult());
  for (const char* bad : {"", "not json", "[]", "{\"error_code\":\"5\"}", "{\"error_code\":false}"})
    EXPECT_EQ(ParseMonitorProcessResult(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace zel::plugin::monitor_process
