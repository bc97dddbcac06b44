#include "plugins/brand_info/brand_info_util.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "testing/pe_writer.h"
#include "win/environment.h"
#include "win/test_support.h"

namespace zel::plugin::brand_info {
namespace {

// Covers both separator styles, a left part that already ends with one, and each side empty. "d:"
// shows that two characters are enough to count as a drive path, while "relative" takes the native
// slash.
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
  // The user root alone stays a single location; the extra 32-bit entry belongs to the machine
  // root.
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
  // An unknown name is kept as written, percent signs included, so a non-empty result does not
  // prove that the variable exists.
  EXPECT_EQ(ExpandEnvPath("%NO_SUCH_NAME%\\x"), "%NO_SUCH_NAME%\\x");
}

// The cases mix CR, LF and blank parts: "\rlast" starts with an empty part that is skipped, and
// text of nothing but whitespace fails just as an empty file does.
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
    // The path differs in case from the file written above, so this also checks that drive paths
    // resolve without regard to case.
    EXPECT_EQ(ReadFirstLine("C:\\k\\CURRENT.ini", &line), c.ok) << c.text;
    EXPECT_EQ(line, c.line);
  }
  zc::testing::ScopedLogCapture log;
  std::string line;
  EXPECT_FALSE(ReadFirstLine("C:\\K\\missing.ini", &line));
  // The log shows the path as the caller gave it, not the resolved one.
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
  // A number where a string is needed, an array as the root, and a valid object without the key.
  // The last is 2008 bytes long, so it alone exercises the cut at 512.
  for (std::string bad : {std::string(R"({"cur_path":5})"), std::string("[\"cur_path\"]"),
                          "{\"x\":\"" + std::string(2000, 'y') + "\"}"}) {
    root.WriteFile("drive_c/M/launcher_config.json", bad);
    zc::testing::ScopedLogCapture log;
    EXPECT_EQ(ReadLauncherCurPath("C:\\M\\launcher_config.json"), "");
    auto messages = log.messages();
    // Reading succeeded, so the JSON complaint must be the single message. ASSERT stops here
    // because the next lines index messages[0].
    ASSERT_EQ(messages.size(), 1u);
    const std::string head = "invalid json data. path:C:\\M\\launcher_config.json data:";
    EXPECT_EQ(messages[0].substr(0, head.size()), head);
    EXPECT_EQ(messages[0].substr(head.size()), bad.substr(0, 512));
  }
}

TEST(BrandInfoUtilTest, HostileFilesInAnInstallFolderAreRefusedWithALogLine) {
  using zc::testing::HostileFile;
  struct Row {
    HostileFile kind;
    const char* line;  // logged for both files
  };
  // The wording tells how far the reader got: the oversized sparse file is opened and then refused
  // for its size, while the other failing kinds count as not opened. The null entry marks the file
  // that reads without error.
  const Row rows[] = {
      {HostileFile::kFifo, "Failed to open file: "},
      {HostileFile::kIoError, "Failed to open file: "},
      {HostileFile::kEndless, "Failed to open file: "},
      {HostileFile::kHugeSparse, "File read error. path:"},
      {HostileFile::kLinkOut, "Failed to open file: "},
      {HostileFile::kFolder, "Failed to open file: "},
      {HostileFile::kEmpty, nullptr},
  };
  win::testing::MachineRootForTest root;
  // Both targets hold valid content, so a link that was followed would show up as "secret" in the
  // results instead of an empty string.
  const auto outside_ini = root.WriteFile("elsewhere/current.ini", "secret\n");
  const auto outside_json = root.WriteFile("elsewhere/launcher_config.json", R"({"cur_path":"secret"})");
  for (const Row& row : rows) {
    SCOPED_TRACE(zc::testing::HostileFileName(row.kind));
    ASSERT_TRUE(zc::testing::MakeHostileFile(root.path() / "drive_c/K/current.ini", row.kind, outside_ini));
    ASSERT_TRUE(
        zc::testing::MakeHostileFile(root.path() / "drive_c/K/launcher_config.json", row.kind, outside_json));
    zc::testing::ScopedLogCapture log;
    std::string line = "stale";
    std::string cur_path = "stale";
    // Starts as true, so the check below fails unless the call really returned false.
    bool read_line = true;
    // A FIFO with no writer can block a plain open forever, so the reads run under a time limit
    // and a hang becomes a failed test.
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] {
      read_line = ReadFirstLine("C:\\K\\current.ini", &line);
      cur_path = ReadLauncherCurPath("C:\\K\\launcher_config.json");
    });
    ASSERT_TRUE(run.finished);
    // Far above the 64 KiB and 1 MiB caps of the two readers, yet low enough to catch an endless
    // or huge file being loaded whole.
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    EXPECT_FALSE(read_line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(cur_path, "");
    if (row.line) {
      EXPECT_TRUE(log.Contains(std::string(row.line) + "C:\\K\\current.ini"));
      EXPECT_TRUE(log.Contains(std::string(row.line) + "C:\\K\\launcher_config.json"));
    } else {
      // An empty file reads and then fails as the text it is.
      EXPECT_TRUE(log.Contains("read file error."));
      EXPECT_TRUE(log.Contains("invalid json data. path:C:\\K\\launcher_config.json"));
    }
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
