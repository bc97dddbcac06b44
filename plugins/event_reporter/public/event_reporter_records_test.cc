/*
 * Checks that payload readers forgive wrong member types while the device-id reader refuses them,
 * and that written records read back unchanged.
 */
#include "plugins/event_reporter/public/event_reporter_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zel::plugin::event_reporter {
namespace {

TEST(EventReporterRecordsTest, PayloadMembersOfAnotherTypeReadAsEmpty) {
  EXPECT_EQ(ReporterInitParamFromJson(R"({"log_db_dir":"/d","curavel_version":3,"app_channel":"c"})"),
            (ReporterInitParam{"/d", "", "c"}));
  EXPECT_EQ(ReporterInitParamFromJson("[1]"), ReporterInitParam{});
  EXPECT_EQ(ReporterInitParamFromJson("not json"), std::nullopt);
  // The parameters must be JSON text inside a string; a nested object reads as empty.
  EXPECT_EQ(ReportEventParamFromJson(R"({"event":"e","param":{"a":1}})"), (ReportEventParam{"e", ""}));
  ReportEventParam event{"e", R"({"k":"v"})"};
  EXPECT_EQ(ReportEventParamFromJson(base::WriteJsonText(nlohmann::json(event))), event);
}

TEST(EventReporterRecordsTest, DeviceIdIsAnUnsignedDid) {
  // The largest 64-bit value must be written in full, without passing through a signed or floating
  // type.
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(ReporterInfo{18446744073709551615ull})),
            R"({"did":18446744073709551615})");
  EXPECT_EQ(ReporterInfoFromJson(R"({"did":7})"), ReporterInfo{7});
  // Negative, string, fractional, missing, non-object and empty input.
  for (const char* bad : {R"({"did":-1})", R"({"did":"7"})", R"({"did":1.5})", "{}", "7", ""})
    EXPECT_EQ(ReporterInfoFromJson(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace zel::plugin::event_reporter
