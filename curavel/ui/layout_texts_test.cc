// Every text id that a layout names has a text in each language file, so no
// page shows an empty label in one language.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "curavel/ui/ui_test_support.h"
#include "ui/global_manager.h"

namespace curavel::curavel_test {
namespace {

// (file, id) of every textid, tooltiptextid and prompttextid attribute.
std::set<std::pair<std::string, std::string>> LayoutTextIds() {
  std::set<std::pair<std::string, std::string>> ids;
  const std::regex attribute(R"((?:^|\s)(?:text|tooltiptext|prompttext)id\s*=\s*"([^"]*)\")");
  const std::filesystem::path themes = std::filesystem::path(Resources()) / "themes";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(themes)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    for (std::sregex_iterator it(xml.begin(), xml.end(), attribute), end; it != end; ++it) {
      ids.insert({std::filesystem::relative(entry.path(), themes).string(), (*it)[1].str()});
    }
  }
  return ids;
}

class LayoutTextsTest : public UiTest {};

TEST_F(LayoutTextsTest, EveryLayoutTextIdIsInEachLanguageFile) {
  const auto ids = LayoutTextIds();
  ASSERT_FALSE(ids.empty()) << "no layout under " << Resources();
  for (const char* language : {"en_US", "ja_JP", "zh_CN"}) {
    ASSERT_TRUE(ui::GlobalManager::SwitchLanguage(language)) << language;
    for (const auto& [file, id] : ids) {
      EXPECT_FALSE(ui::GlobalManager::GetText(id).empty()) << language << " lacks " << id << " of " << file;
    }
  }
}

}  // namespace
}  // namespace curavel::curavel_test
