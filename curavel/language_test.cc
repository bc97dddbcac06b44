/*
 * Checks how language names are mapped to codes, which source wins and how the preferred list is
 * cut to one language. Most checks pass their inputs in directly; the one that goes through the
 * system lookup replaces the process-wide list and has to restore it.
 */
#include "curavel/language.h"

#include <gtest/gtest.h>

namespace curavel {

namespace {

TEST(LanguageTest, MapsCandidatesOntoTheThreeCodes) {
  struct Case {
    const char* candidate;
    const char* code;
  } cases[] = {
      {"zh-TW", "zh_CN"}, {"zh_HK", "zh_CN"}, {"ZH", "zh_CN"}, {"zh", "zh_CN"},
      {"ZH_cn", "en_US"}, {"Zh-TW", "en_US"}, {"zhx", "en_US"}, {"ja", "ja_JP"},
      {"JA", "ja_JP"},    {"ja-JP", "ja_JP"}, {"ja_JP", "ja_JP"}, {"JA_jp", "en_US"},
      {"fr", "en_US"},    {"en", "en_US"},    {"", "en_US"},     {"zh_Hant_TW", "zh_CN"},
  };
  for (const Case& c : cases) EXPECT_EQ(MapLanguageCode(c.candidate), c.code) << c.candidate;
}

TEST(LanguageTest, SwitchThenStoredThenSystem) {
  auto system_ja = [] { return std::string("ja"); };
  // Fails the test if it is called, which proves that the system is not asked while the switch or
  // the stored value is set.
  auto never = []() -> std::string {
    ADD_FAILURE() << "system asked";
    return "";
  };
  EXPECT_EQ(ResolveUiLanguageFrom("ja", "zh_CN", never), "ja_JP");
  EXPECT_EQ(ResolveUiLanguageFrom("", "zh_CN", never), "zh_CN");
  EXPECT_EQ(ResolveUiLanguageFrom("", "", system_ja), "ja_JP");
  // An unknown switch value does not fall back to the stored zh_CN.
  EXPECT_EQ(ResolveUiLanguageFrom("fr", "zh_CN", never), "en_US");
}

TEST(LanguageTest, OnlyTheFirstPreferredLanguageCounts) {
  EXPECT_EQ(FirstLanguageOf({"de-DE", "ja-JP"}), "de");
  EXPECT_EQ(FirstLanguageOf({"ja-JP"}), "ja");
  EXPECT_EQ(FirstLanguageOf({"zh-Hant-TW"}), "zh");
  EXPECT_EQ(FirstLanguageOf({}), "");
  // Japanese in second place does not help: "de" is unsupported and maps to the default.
  EXPECT_EQ(MapLanguageCode(FirstLanguageOf({"de-DE", "ja-JP"})), "en_US");

  SetPreferredUILanguagesForTesting(std::vector<std::string>{"ja-JP", "en-US"});
  EXPECT_EQ(GetSystemUiLanguage(), "ja");
  // The replacement outlives this test, so it is removed here.
  SetPreferredUILanguagesForTesting(std::nullopt);
}

TEST(LanguageTest, SupportedList) {
  auto list = GetSupportedLanguages();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].code, "zh_CN");
  EXPECT_EQ(list[0].display_name, "简体中文");
  EXPECT_EQ(list[1].code, "en_US");
  EXPECT_EQ(list[2].display_name, "日本語");
}

}  // namespace

}  // namespace curavel
