/*
 * Checks the texts that carry a product's name, first as they stand in the language tables and
 * then with fixed patterns. The table test goes through three languages, fills each listed text
 * with the generic name and looks for the marks of a bad translation, such as leftover braces or
 * stray spaces. The second test pins the capital-letter rule of FillProductName without any table.
 */
#include "curavel/ui/common/ui_text.h"

#include <gtest/gtest.h>

#include <string>

#include "curavel/ui/ui_test_support.h"
#include "ui/global_manager.h"

namespace curavel {
namespace {

// The texts whose one field is the product's name.
constexpr const char* kProductNameTexts[] = {
    "STRING_TAB_MSGBOX_LOG_PACKET_ALL_TITLE",
    "STRING_TAB_TOOLS_SYSTEM_MONITOR_SUB_MONITOR_PROCESS_NORMAL",
    "STRING_TAB_TOOLS_SYSTEM_MONITOR_SUB_MONITOR_PROCESS_KERNEL",
    "STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_RESULT",
    "STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED_CLOSE",
    "STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED_HUNG",
    "STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_INIT",
};

class ProductTextsTest : public curavel_test::UiTest {};

TEST_F(ProductTextsTest, EveryTextWithTheProductsNameReadsWithTheGenericName) {
  for (const char* language : {"en_US", "ja_JP", "zh_CN"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(ui::GlobalManager::SwitchLanguage(language));
    // Read again after each switch, because the lookup answers from the table of the current
    // language.
    const std::string generic = GetLanguageText(kGenericProductNameTextId);
    ASSERT_FALSE(generic.empty());
    EXPECT_FALSE(GetLanguageText("STRING_BRAND_NONE_FOUND").empty());
    for (const char* id : kProductNameTexts) {
      SCOPED_TRACE(id);
      const std::string pattern = GetLanguageText(id);
      // FormatText would also accept "{0}", but the listed texts are held to the unnumbered form.
      ASSERT_NE(pattern.find("{}"), std::string::npos) << "a pattern with the product's name";
      std::string text = FormatProductText(id, "");
      EXPECT_EQ(text, FillProductName(pattern, "", generic));
      // FormatText returns its pattern unchanged on failure, so a brace left over means that the
      // text was never filled.
      EXPECT_EQ(text.find('{'), std::string::npos) << text;
      EXPECT_EQ(text.find("  "), std::string::npos) << text;
      EXPECT_NE(text.front(), ' ') << text;
      EXPECT_NE(text.back(), ' ') << text;
      // The generic name is there, with a capital where it opens the text.
      std::string lower = text;
      // Undoes the capital from FillProductName, so "Your product" at the start is still found as
      // "your product".
      if (lower[0] >= 'A' && lower[0] <= 'Z') lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
      EXPECT_NE(lower.find(generic), std::string::npos) << text;
      EXPECT_FALSE(text[0] >= 'a' && text[0] <= 'z') << text;
      // Catches a translation that puts an article before the field, which would read "the your
      // product".
      EXPECT_EQ(text.find("the " + generic), std::string::npos) << text;
      // A known product keeps its own name.
      EXPECT_NE(FormatProductText(id, "Kalvo").find("Kalvo"), std::string::npos);
    }
  }
  // The language is global state, so English is put back for the tests that follow.
  ui::GlobalManager::SwitchLanguage("en_US");
}

TEST(UiTextTest, FillProductNameCases) {
  struct Case {
    const char* pattern;
    const char* product;
    const char* want;
  } cases[] = {
      {"Check why {} misbehaves", "", "Check why your product misbehaves"},
      {"{} is closed; the result could not be sent.", "", "Your product is closed; the result could not be sent."},
      {"{} is closed; the result could not be sent.", "kalvo", "kalvo is closed; the result could not be sent."},
      {"Check why {} misbehaves", "Kalvo", "Check why Kalvo misbehaves"},
  };
  for (const Case& c : cases) EXPECT_EQ(FillProductName(c.pattern, c.product, "your product"), c.want) << c.pattern;
}

}  // namespace
}  // namespace curavel
