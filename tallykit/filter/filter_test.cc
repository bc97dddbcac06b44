/*
 * Checks that names match exactly, that only rules with is_block set block, and that equal rules
 * are stored once.
 */
#include "tallykit/filter/filter.h"

#include <gtest/gtest.h>

namespace tallyer {
namespace {

TEST(EventFilter, BlocksExactNamesOfBlockRulesOnly) {
  EventFilter f;
  EXPECT_FALSE(f.IsBlocked("login"));
  f.AddRule(false, {"a", "b"});
  f.AddRule(true, {"login"});
  EXPECT_FALSE(f.IsBlocked("a"));
  EXPECT_TRUE(f.IsBlocked("login"));
  EXPECT_FALSE(f.IsBlocked("Login"));
  EXPECT_FALSE(f.IsBlocked("login_done"));
}

TEST(EventFilter, AnEqualRuleIsHeldOnce) {
  EventFilter f;
  f.AddRule(true, {"x"});
  f.AddRule(true, {"x"});
  EXPECT_EQ(f.rule_count(), 1u);
  // Same events with another is_block make an unequal rule, so the count becomes 2.
  f.AddRule(false, {"x"});
  EXPECT_EQ(f.rule_count(), 2u);
  EXPECT_TRUE(f.IsBlocked("x"));
}

}  // namespace
}  // namespace tallyer
