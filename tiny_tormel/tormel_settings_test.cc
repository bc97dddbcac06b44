/*
 * Tests the process-wide settings store and the loader of the service endpoint file. The store
 * tests write through SetTormelSettings and read back through the getters, once in sequence and
 * once with a writer thread running against the reader. The loader tests check the shipped
 * resource file and then a table of contents that must be shortened or refused. The store outlives
 * each test, so a test must set what it relies on.
 */
#include "tiny_tormel/tormel_settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "tiny_tormel/service_settings.h"
#include "testing/temp_dir.h"

namespace tormel {
namespace {

struct Snapshot {
  std::string endpoint, aid, device_id, channel, app_version, app_minor_version, build_id,
      session_id, process_type;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Read() {
  // The order must follow the members of Snapshot: they are filled by position and all are
  // strings, so a swap would still compile.
  return {GetTormelEndpoint(),      GetTormelAid(),        GetTormelDeviceId(),
          GetTormelChannel(),       GetTormelAppVersion(), GetTormelAppMinorVersion(),
          GetTormelBuildId(),       GetTormelSessionId(),  GetTormelProcessType()};
}

TEST(TormelSettingsTest, CopiesFieldsAndSecondCallReplaces) {
  TormelSettings s;
  s.endpoint = "https://e";
  s.aid = 776330;
  s.device_id = "d";
  s.app_version = "1.10.0.12";
  s.app_minor_version = "m";
  s.process_type = "zel_curavel";
  s.channel = "brand";
  s.build_id = "b";
  s.session_id = "s";
  SetTormelSettings(s);
  EXPECT_EQ(Read(), (Snapshot{"https://e", "776330", "d", "brand", "1.10.0.12", "m", "b", "s",
                              "zel_curavel"}));

  // Null texts are stored empty; aid 0 is the empty text.
  SetTormelSettings(TormelSettings{});
  EXPECT_EQ(Read(), Snapshot{});

  // The other fields of s still hold the first call's values, which is why the device id is "d"
  // again below.
  s.aid = -5;
  s.channel = nullptr;
  SetTormelSettings(s);
  EXPECT_EQ(GetTormelAid(), "-5");
  EXPECT_EQ(GetTormelChannel(), "");
  EXPECT_EQ(GetTormelDeviceId(), "d");
}

TEST(TormelSettingsTest, ConcurrentWritersAndReaders) {
  // Readers see whole values of one call or the other, never torn ones.
  TormelSettings a;
  a.device_id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  TormelSettings b;
  b.device_id = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  // Stored before the thread starts, or an early read could return empty text and match neither
  // value.
  SetTormelSettings(a);
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) SetTormelSettings(i % 2 ? a : b);
  });
  for (int i = 0; i < 2000; ++i) {
    std::string v = GetTormelDeviceId();
    EXPECT_TRUE(v == a.device_id || v == b.device_id) << v;
  }
  writer.join();
}

TEST(ServiceSettingsTest, ShippedFileHoldsAnHttpsEndpoint) {
  std::optional<std::string> e =
      LoadServiceEndpoint(std::filesystem::path(ZC_SOURCE_DIR) / "resources/tiny_tormel/service.json");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->starts_with("https://"));
  // SendReport appends a path that begins with a slash, so one here would double it.
  EXPECT_FALSE(e->ends_with("/"));
}

TEST(ServiceSettingsTest, BadFiles) {
  zc::testing::ScopedTempDir dir;
  // A trailing slash is cut from a good endpoint. Another scheme, a number, an absent key, broken
  // JSON and an absent file all give nullopt.
  struct Case {
    const char* content;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"endpoint": "http://127.0.0.1:8080/"})", "http://127.0.0.1:8080"},
      {R"({"endpoint": "ftp://host"})", std::nullopt},
      {R"({"endpoint": 5})", std::nullopt},
      {R"({"other": "https://x"})", std::nullopt},
      {"{not json", std::nullopt},
  };
  for (const Case& c : cases) {
    auto f = dir.WriteFile("s.json", c.content);
    EXPECT_EQ(LoadServiceEndpoint(f), c.expected) << c.content;
  }
  EXPECT_EQ(LoadServiceEndpoint(dir.path() / "missing.json"), std::nullopt);
}

}  // namespace
}  // namespace tormel
