/*
 * Checks the error names, language texts, host patterns and hosts-file search against exact
 * strings. The name, pattern and hosts checks pass all their input in the call. The language test
 * must load its own text table first, because those getters look up an id that depends on the
 * error code or factor.
 */
#include "curavel/network_result_texts.h"

#include <gtest/gtest.h>

#include "curavel/ui/common/ui_text.h"
#include "ui/global_manager.h"

namespace curavel {

namespace {

TEST(NetworkResultTextsTest, ShortNames) {
  EXPECT_EQ(NetErrorToShortString(0), "OK");
  EXPECT_EQ(NetErrorToShortString(-3), "ERR_ABORTED");
  EXPECT_EQ(NetErrorToShortString(-105), "ERR_NAME_NOT_RESOLVED");
  EXPECT_EQ(NetErrorToShortString(-812), "ERR_DICTIONARY_LOAD_FAILED");
  // A number inside the range but without a name gets the same fallback as one far outside it.
  EXPECT_EQ(NetErrorToShortString(-24), "ERR_<unknown>");
  EXPECT_EQ(NetErrorToShortString(-1000), "ERR_<unknown>");
}

TEST(NetworkResultTextsTest, LanguageIds) {
  // Each id its own text in the kit's table, so the text shows which id was read.
  ui::GlobalManager::LoadLanguageText(
      "IDS_NETWORK_NET_ERROR_-105=not resolved\n"
      "STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_FACTOR_RESULT_NULL=null\n"
      "STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_FACTOR_RESULT_CROSS_ISP=cross isp\n"
      "STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_FACTOR_RESULT_CROSS_BORDER=cross border\n"
      "STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_CONNECT_RESULT_SLOW_TITLE=slow\n");
  EXPECT_EQ(GetNetErrorText(-105), "not resolved");
  EXPECT_EQ(GetNetErrorText(-100000), "") << "an id the table lacks";
  EXPECT_EQ(GetLanguageText(std::string_view("IDS_NETWORK_NET_ERROR_-105")), "not resolved");
  EXPECT_EQ(GetLanguageText(std::string("IDS_NETWORK_NET_ERROR_-105")), "not resolved");
  // Only factors 3 and 4 have a text of their own here; values on either side fall back to the
  // null text. int{factor} makes a failure print a number, not a character.
  for (uint8_t factor : {0, 1, 2, 5}) EXPECT_EQ(GetNetworkFactorResultText(factor), "null") << int{factor};
  EXPECT_EQ(GetNetworkFactorNullText(), "null");
  EXPECT_EQ(GetNetworkFactorResultText(3), "cross isp");
  EXPECT_EQ(GetNetworkFactorResultText(4), "cross border");
  EXPECT_EQ(GetConnectSlowTitleText(), "slow");
}

TEST(NetworkResultTextsTest, WhiteListPatterns) {
  // The star needs at least one character before the dot, so ".acme.com" fails. A pattern without
  // a star does not match even the identical host.
  struct Case {
    const char* host;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a.acme.com", "*.acme.com", true},  {"X.Y.ACME.com", "*.acme.com", true},
      {"acme.com", "*.acme.com", false},   {".acme.com", "*.acme.com", false},
      {"notacme.com", "*.acme.com", false}, {"acme.com", "acme.com", false},
      {"a.acme.com", "acme.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesWhiteListPattern(c.host, c.pattern), c.match) << c.host << " " << c.pattern;
}

TEST(NetworkResultTextsTest, HostsLines) {
  std::string hosts =
      "127.0.0.1 localhost\r\n"
      "  1.2.3.4\tapi.acme.com   # redirected  \n"
      "# 5.6.7.8 cdn.acme.com\n"
      "9.9.9.9 acme.com\n"
      "1.1.1.1\n"
      "2.2.2.2 a.acme.com b.acme.com\r\n"
      "   #   \n"
      "3.3.3.3 other.com WWW.ACME.COM\r\n";
  // Results are trimmed and lose their trailing comment but keep the inner tab. A line with two
  // matching hosts appears once, and one matching host after a foreign one is enough.
  std::vector<std::string> expected = {"1.2.3.4\tapi.acme.com", "2.2.2.2 a.acme.com b.acme.com",
                                       "3.3.3.3 other.com WWW.ACME.COM"};
  EXPECT_EQ(FindHostsEntries(hosts, {"*.acme.com"}), expected);
  EXPECT_TRUE(FindHostsEntries(hosts, {}).empty());
  EXPECT_TRUE(FindHostsEntries("", {"*.acme.com"}).empty());
}

}  // namespace

}  // namespace curavel
