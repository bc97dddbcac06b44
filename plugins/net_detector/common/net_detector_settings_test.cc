/*
 * Checks the settings loader against temporary files and against the file in the source tree. The
 * tests call LoadNetDetectorSettings directly, so the process-wide cached copy is neither read nor
 * changed.
 */
#include "plugins/net_detector/common/net_detector_settings.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::net_detector {
namespace {

TEST(NetDetectorSettingsTest, ReadsTheFourSettings) {
  zc::testing::ScopedTempDir dir;
  auto file = dir.WriteFile("net_detector.json",
                            R"({"info_key":"K","default_test_url":"https://t/","icmp_ipv4_target":"192.0.2.1",)"
                            R"("icmp_ipv6_target":"2001:db8::1","other":1})");
  NetDetectorSettings s = LoadNetDetectorSettings(file);
  EXPECT_EQ(s.info_key, "K");
  EXPECT_EQ(s.default_test_url, "https://t/");
  EXPECT_EQ(s.icmp_ipv4_target, "192.0.2.1");
  EXPECT_EQ(s.icmp_ipv6_target, "2001:db8::1");
}

TEST(NetDetectorSettingsTest, UnreadableFilesGiveEmptySettings) {
  zc::testing::ScopedTempDir dir;
  // The first three cases give no JSON object. "typed.json" is a valid object whose info_key is
  // the number 5, so that one member is skipped and stays empty.
  struct Case {
    const char* name;
    const char* text;  // null: no file
  } cases[] = {{"missing.json", nullptr}, {"array.json", "[1]"}, {"bad.json", "{"}, {"typed.json", R"({"info_key":5})"}};
  for (const Case& c : cases) {
    if (c.text) dir.WriteFile(c.name, c.text);
    zc::testing::ScopedLogCapture log;
    NetDetectorSettings s = LoadNetDetectorSettings(dir.path() / c.name);
    EXPECT_TRUE(s.info_key.empty() && s.default_test_url.empty()) << c.name;
    // The warning is tied to the file not being an object; a member of the wrong kind does not
    // cause it.
    EXPECT_EQ(log.Contains("no network detection settings"), std::string(c.name) != "typed.json") << c.name;
  }
}

TEST(NetDetectorSettingsTest, ShippedFileNamesEverySetting) {
  NetDetectorSettings s = LoadNetDetectorSettings(std::filesystem::path(ZC_SOURCE_DIR) / "resources" / "config" /
                                                  "net_detector.json");
  // Pins the length of the shipped key without repeating the key here.
  EXPECT_EQ(s.info_key.size(), 32u);
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(s.default_test_url.rfind("https://", 0), 0u);
  EXPECT_FALSE(s.icmp_ipv4_target.empty());
  EXPECT_FALSE(s.icmp_ipv6_target.empty());
}

}  // namespace
}  // namespace zel::plugin::net_detector
