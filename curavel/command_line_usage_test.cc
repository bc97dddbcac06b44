/*
 * Checks which command lines end early with a text, and that the usage keeps one line per switch
 * in a fixed order. The second test splits the text from UsageText and compares it with the switch
 * constants, so a renamed constant or a moved line fails here.
 */
#include "curavel/command_line_usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "components/cronet/simple_url_request_manager.h"
#include "curavel/app_constants.h"

namespace curavel {
namespace {

TEST(CommandLineUsageTest, HelpAndVersionAskForTheirTextOthersStartTheProgram) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> want;
  } cases[] = {
      {{"zel_curavel", "--help"}, UsageText()},
      {{"zel_curavel", "--version"}, VersionText()},
      {{"zel_curavel", "--version", "--help"}, UsageText()},
      {{"zel_curavel", "--brand=Kalvo", "--version"}, VersionText()},
      {{"zel_curavel"}, std::nullopt},
      {{"zel_curavel", "--brand=Kalvo", "--unknown-switch"}, std::nullopt},
      {{"zel_curavel", "help"}, std::nullopt},
  };
  for (const Case& c : cases) {
    base::CommandLine command_line(c.argv);
    EXPECT_EQ(EarlyExitText(command_line), c.want) << c.argv.back();
  }
  EXPECT_EQ(VersionText(), std::string("zel_curavel ") + kVersion + "\n");
}

// One line per switch, each switch the program reads named once.
TEST(CommandLineUsageTest, UsageNamesEverySwitchOnALineOfItsOwn) {
  std::string usage = UsageText();
  // The split below relies on a final newline: without one, find gives npos, end + 1 wraps to 0
  // and the loop starts over.
  ASSERT_EQ(usage.back(), '\n');
  std::vector<std::string> lines;
  for (size_t at = 0; at < usage.size();) {
    size_t end = usage.find('\n', at);
    lines.push_back(usage.substr(at, end - at));
    at = end + 1;
  }
  const std::string switches[] = {kSwitchBrand, kSwitchDisplayName, kSwitchGeo, kSwitchLang,
                                  kSwitchDiagnoseOnStart, kSwitchMsgHandle, kSwitchMsgId, kSwitchPreviousPid,
                                  "proxy-server", "no-proxy-server", "proxy-system",
                                  zel::SimpleUrlRequestManager::kProxyResolverSwitch, "help", "version"};
  // The extra line is the heading. The check is fatal because the loop below indexes lines[i + 1].
  ASSERT_EQ(lines.size(), std::size(switches) + 1) << usage;
  EXPECT_EQ(lines[0].rfind("Usage: zel_curavel", 0), 0u);
  for (size_t i = 0; i < std::size(switches); ++i) {
    const std::string& line = lines[i + 1];
    // The name starts after two spaces and two dashes: in `  --brand=<name>` the '=' is at 9, so
    // substr(4, 5) gives `brand`.
    std::string name = line.substr(4, line.find_first_of("= ", 4) - 4);
    EXPECT_EQ(line.rfind("  --", 0), 0u) << line;
    EXPECT_EQ(name, switches[i]) << line;
    EXPECT_GT(line.size(), 40u) << "each switch says what it does: " << line;
  }
}

}  // namespace
}  // namespace curavel
