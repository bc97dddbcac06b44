#include "plugins/brand_info/brand_info_util.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/pe_writer.h"
#include "win/environment.h"
#include "win/test_support.h"

namespace zel::plugin::brand_info {
namespace {

TEST(BrandInfoUtilTest, JoinsWithTheSeparatorOfTheLeftPart) {
  struct Case {
    const char* left;
    const char* right;
    const char* joined;
  } cases[] = {
      {"C:\\Kalvo", "bin", "C:\\Kalvo\\bin"},   {"C:\\Kalvo\\", "bin", "C:\\Kalvo\\bin"},
      {"/opt/kalvo", "bin", "/opt/kalvo/bin"},  {"/opt/kalvo/", "bin", "/opt/kalvo/bin"},
      {"", "bin", "bin"},                       {"C:\\Kalvo", "", "C:\\Kalvo"},
      {"relative", "x.exe", "relative/x.exe"},  {"d:", "x", "d:\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.left, c.right), c.joined) << c.left << " + " << c.right;
}

TEST(BrandInfoUtilTest, MachineRootsGetTheir32BitViewRightAfter) {
  EXPECT_EQ(ExpandRegistryRoots({win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}, "SOFTWARE\\K"),
            (std::vector<RegistryLocation>{{win::HKEY_LOCAL_MACHINE, "SOFTWARE\\K", 0},
                                           {win::HKEY_LOCAL_MACHINE, "SOFTWARE\\K", win::KEY_WOW64_32KEY},
                                           {win::HKEY_CURRENT_USER, "SOFTWARE\\K", 0}}));
  EXPECT_EQ(ExpandRegistryRoots({win::HKEY_CURRENT_USER}, "P").size(), 1u);
}

TEST(BrandInfoUtilTest, ExpansionMustFit260UnitsWithItsNul) {
  win::testing::MachineRootForTest root;
  // "%V%" + "\x" grows by the variable's length less 3.
  for (auto [length, fits] : {std::pair{257, true}, std::pair{258, false}, std::pair{10, true}}) {
    win::SetEnvironmentVariable("V", std::string(static_cast<size_t>(length), 'a'));
    std::string out = ExpandEnvPath("%V%\\x");  // length + 2 characters
    EXPECT_EQ(!out.empty(), fits) << length;
    if (fits) {
      EXPECT_EQ(out.size(), static_cast<size_t>(length) + 2);
    }
  }
  win::ResetEnvironmentForTesting();
  EXPECT_EQ(ExpandEnvPath(""), "");
  EXPECT_EQ(ExpandEnvPath("%NO_SUCH_NAME%\\x"), "%NO_SUCH_NAME%\\x");
}

TEST(BrandInfoUtilTest, FirstLineIsTheFirstNonEmptyTrimmedPart) {
  win::testing::MachineRootForTest root;
  struct Case {
    const char* text;
    bool ok;
    const char* line;
  } cases[] = {
      {"2.1.0\r\nold", true, "2.1.0"}, {"\r\n  \t 3.0 \r\r\nx", true, "3.0"}, {"\rlast", true, "last"},
      {"", false, ""},                 {" \r\n\t\n", false, ""},
  };
  for (const Case& c : cases) {
    root.WriteFile("drive_c/K/current.ini", c.text);
    std::string line = "stale";
    EXPECT_EQ(ReadFirstLine("C:\\k\\CURRENT.ini", &line), c.ok) << c.text;
    EXPECT_EQ(line, c.line);
  }
  zc::testing::ScopedLogCapture log;
  std::string line;
  EXPECT_FALSE(ReadFirstLine("C:\\K\\missing.ini", &line));
  EXPECT_TRUE(log.Contains("Failed to open file: C:\\K\\missing.ini"));
  // A native path is read as it stands.
  std::filesystem::path native = root.WriteFile("native.ini", "n\n");
  EXPECT_TRUE(ReadFirstLine(native.string(), &line));
  EXPECT_EQ(line, "n");
}

TEST(BrandInfoUtilTest, LauncherPathNeedsAStringCurPathAndLogsAtMost512Bytes) {
  win::testing::MachineRootForTest root;
  root.WriteFile("drive_c/M/launcher_config.json", R"({"cur_path":"5.4.3","other":1})");
  EXPECT_EQ(ReadLauncherCurPath("C:\\M\\launcher_config.json"), "5.4.3");
  for (std::string bad : {std::string(R"({"cur_path":5})"), std::string("[\"cur_path\"]"),
                          "{\"x\":\"" + std::string(2000, 'y') + "\"}"}) {
    root.WriteFile("drive_c/M/launcher_config.json", bad);
    zc::testing::ScopedLogCapture log;
    EXPECT_EQ(ReadLauncherCurPath("C:\\M\\launcher_config.json"), "");
    auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string head = "invalid json data. path:C:\\M\\launcher_config.json data:";
    EXPECT_EQ(messages[0].substr(0, head.size()), head);
    EXPECT_EQ(messages[0].substr(head.size()), bad.substr(0, 512));
  }
}

TEST(BrandInfoUtilTest, ProductVersionOfADrivePath) {
  win::testing::MachineRootForTest root;
  zc::testing::VersionResource version;
  version.product_version_ms = (3u << 16) | 2;
  version.product_version_ls = (1u << 16) | 0;
  std::vector<uint8_t> bytes = zc::testing::WritePeImage({.version = version});
  root.WriteFile("drive_c/App/app.exe", std::string(bytes.begin(), bytes.end()));
  std::string out = "stale";
  EXPECT_TRUE(GetExeProductVersion("C:\\App\\app.exe", &out));
  EXPECT_EQ(out, "3.2.1.0");
  EXPECT_FALSE(GetExeProductVersion("C:\\App\\none.exe", &out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(MakeBrowserBrandName("Kalvo", "Lumen"), "Kalvo[Lumen]");
}

}  // namespace
}  // namespace zel::plugin::brand_info
