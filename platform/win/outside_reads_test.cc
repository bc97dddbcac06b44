// The machine root's files are the product's and the machine's to change: a
// reader ends promptly on whatever stands where one is expected.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "testing/hostile_files.h"
#include "win/drives.h"
#include "win/environment.h"
#include "win/event_log.h"
#include "win/firewall.h"
#include "win/ini.h"
#include "win/registry.h"
#include "win/test_support.h"

namespace win {
namespace {

using zc::testing::HostileFile;

// Selects the events of provider "P" in the Application channel, the one whose file the eventlog
// case replaces.
constexpr char16_t kQuery[] =
    u"<QueryList><Query Id='0' Path='Application'><Select Path='Application'>"
    u"*[System[Provider[@Name='P']]]</Select></Query></QueryList>";

// Pairs each reader with each hostile kind and bounds its time and memory. Only the environment
// and config.ini cases also check the answer; for the others, ending within the bounds is enough.
TEST(OutsideReadsTest, MachineRootReadersEndPromptlyOnHostileFiles) {
  struct Case {
    const char* file;
    std::function<void(const testing::MachineRootForTest&)> read;
  };
  const Case cases[] = {
      {"volumes",
       [](const testing::MachineRootForTest& root) {
         std::filesystem::create_directories(root.path() / "drive_c");
         DWORD serial = 0;
         GetVolumeInformation("C:\\", &serial);
       }},
      {"environment",
       [](const testing::MachineRootForTest& root) {
         SetMachineRoot(root.path());  // the table is made again for a new root
         // SystemRoot must have its usual value whatever stands at the environment file.
         EXPECT_EQ(GetEnvironmentVariable("SystemRoot"), "C:\\Windows");
       }},
      {"firewall.json",
       [](const testing::MachineRootForTest&) {
         std::unique_ptr<FirewallPolicy> policy;
         FirewallPolicy::Create(&policy);
       }},
      {"registry.reg",
       [](const testing::MachineRootForTest&) { RegKey key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zel", KEY_QUERY_VALUE); }},
      {"eventlog/Application.jsonl",
       [](const testing::MachineRootForTest&) {
         DWORD error = 0;
         EVT_HANDLE results = EvtQuery("Application", kQuery, EvtQueryChannelPath, &error);
         std::vector<EventLogEntry> got;
         // No handle is an accepted outcome. With one, entries are fetched too, so that reading
         // left until EvtNext is also under the limits.
         if (results) EvtNext(results, 10, &got, 5000, &error);
       }},
      {"config.ini",
       [](const testing::MachineRootForTest& root) {
         // The file outside the root has k only under [other], so "none" is the right answer even
         // if its text is read.
         EXPECT_EQ(GetPrivateProfileString("s", "k", "none", 64, root.path() / "config.ini"), "none");
       }},
  };
  for (const Case& c : cases) {
    for (HostileFile kind : zc::testing::kHostileFiles) {
      SCOPED_TRACE(std::string(c.file) + " as " + std::string(zc::testing::HostileFileName(kind)));
      // A fresh root for each pair, so no file from an earlier pair is left in it.
      testing::MachineRootForTest root;
      const auto outside = root.WriteFile("elsewhere/file", "[other]\nk=v\n");
      ASSERT_TRUE(zc::testing::MakeHostileFile(root.path() / c.file, kind, outside));
      const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] { c.read(root); });
      // ASSERT returns from the test, so the pairs after a reader that does not end are not tried.
      ASSERT_TRUE(run.finished);
      // Time alone is not enough: a reader that gathers endless input can grow far before ten
      // seconds are up.
      EXPECT_LT(run.peak_rss_growth, 64 << 20);
    }
  }
}

}  // namespace
}  // namespace win
