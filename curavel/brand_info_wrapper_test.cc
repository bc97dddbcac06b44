/*
 * Runs the wrapper against a fake "brand_info" plug-in and records what its observers are told.
 * Each test installs its command line before it starts the plug-in, because the wrapper reads the
 * switches while it handles the replies. The test then pumps the UI thread until a brand has been
 * applied and checks the getters and the requests the plug-in received. The wrapper is a
 * singleton, so the fixture resets it on both sides of each test.
 */
#include "curavel/brand_info_wrapper.h"

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "curavel/test/shell_test_support.h"

namespace curavel {

namespace {

using zel::plugin::brand_info::BasicBrandInfo;
using zel::plugin::brand_info::GeoConfig;

// Builds a record whose fields follow from the name: "acme" shows as "acme app" and allows
// "*.acme.example" in each region. The display name differs from the name, so an override can be
// told apart.
BasicBrandInfo Brand(const std::string& name, std::vector<std::string> geos) {
  BasicBrandInfo b;
  b.name = name;
  b.display_name = name + " app";
  for (const std::string& g : geos) {
    GeoConfig c;
    c.geo = g;
    c.domain_white_list = {"*." + name + ".example"};
    b.geo_config.push_back(c);
  }
  return b;
}

// A brand plug-in over a list, current brand first, as the real one keeps it.
class BrandInfoWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { wrapper()->ResetForTesting(); }
  // The observers capture this fixture, so they are dropped before its members are destroyed.
  void TearDown() override { wrapper()->ResetForTesting(); }
  BrandInfoWrapper* wrapper() { return BrandInfoWrapper::GetInstance(); }

  void StartPlugin(std::vector<BasicBrandInfo> brands) {
    // The three handlers share one list, so a switch made by one shows in the answers of the
    // others, also after this function has returned.
    auto list = std::make_shared<std::vector<BasicBrandInfo>>(std::move(brands));
    auto host = &host_;
    host_.AddGlobal(
        "brand_info",
        {{"action.get.db.brandinfo",
          [list](zel::PluginObject*, const std::string&, zel::ActionReplyCallback r) {
            r(true, base::WriteJsonText(nlohmann::json(*list)));
          }},
         {"action.get.current.brandinfo",
          [list](zel::PluginObject*, const std::string&, zel::ActionReplyCallback r) {
            r(true, base::WriteJsonText(nlohmann::json(list->front())));
          }},
         {"action.set.current.brandinfo",
          [list, host](zel::PluginObject* self, const std::string& name, zel::ActionReplyCallback r) {
            // The brand already in front is refused: the caller gets false and no event is fired.
            if (name == list->front().name) return r(false, base::WriteJsonText(nlohmann::json(*list)));
            // Moves the chosen entry to the front and keeps the order of the rest: picking the
            // third of a, b, c gives c, a, b.
            for (size_t i = 0; i < list->size(); ++i)
              if ((*list)[i].name == name) std::rotate(list->begin(), list->begin() + i, list->begin() + i + 1);
            // Fired ahead of the reply, so the new brand is sent before the reordered list.
            self->GetContext()->FireEvent("event.current.brandinfo.changed",
                                          base::WriteJsonText(nlohmann::json(list->front())));
            r(true, base::WriteJsonText(nlohmann::json(*list)));
          }}});
    host_.Start(ui_);
    // Both observers are in place before BrandInfoInit, so the very first reports are recorded.
    wrapper()->AddCurrentBrandObserver(this, [this](const BasicBrandInfo& b, bool restored) {
      applied_.push_back(b.name);
      restored_.push_back(restored);
    });
    wrapper()->AddBrandListObserver(this, [this](const std::vector<BasicBrandInfo>& l) {
      lists_.push_back(l.size());
    });
    wrapper()->BrandInfoInit(host_.engine().get());
  }

  shell_test::ScopedUIThread ui_;
  // Declared after ui_, which it is started with, and therefore destroyed before it.
  shell_test::FakePluginHost host_;
  std::vector<std::string> applied_;
  std::vector<bool> restored_;
  std::vector<size_t> lists_;
};

TEST_F(BrandInfoWrapperTest, WithoutBrandTheReportIsApplied) {
  shell_test::ScopedCommandLine cl({});
  StartPlugin({Brand("acme", {"cn", "us"}), Brand("zeta", {})});
  ui_.RunUntil([&] { return !applied_.empty(); });
  EXPECT_EQ(applied_, std::vector<std::string>{"acme"});
  EXPECT_EQ(restored_, std::vector<bool>{false});
  EXPECT_EQ(wrapper()->GetBrandList().size(), 2u);
  EXPECT_EQ(wrapper()->GetCurrentGeo(), "cn");
  // Without a requested brand the report is taken as it is, and no switch may be asked for.
  EXPECT_TRUE(host_.InvocationsOf("action.set.current.brandinfo").empty());
}

TEST_F(BrandInfoWrapperTest, ARequestedListedBrandIsSwitchedTo) {
  shell_test::ScopedCommandLine cl({"--brand=zeta", "--geo=US", "--display-name=Shown"});
  StartPlugin({Brand("acme", {"cn"}), Brand("zeta", {"cn", "us"})});
  ui_.RunUntil([&] { return !applied_.empty(); });
  // Goes on pumping after the first callback, so that an unwanted second one would be recorded.
  ui_.RunFor(20);
  // No callback for the report of the other brand; the event is applied.
  EXPECT_EQ(applied_, std::vector<std::string>{"zeta"});
  auto sets = host_.InvocationsOf("action.set.current.brandinfo");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].payload, "zeta");
  EXPECT_EQ(wrapper()->GetCurrentBrandInfo().display_name, "Shown");
  EXPECT_EQ(wrapper()->GetBrandList().front().name, "zeta");
  // The display name switch changes only the current brand; the entry in the list keeps the
  // plug-in's text.
  EXPECT_EQ(wrapper()->GetBrandList().front().display_name, "zeta app");
  // The region keeps the spelling of the switch, while the lookup finds the entry "us" by ignoring
  // case.
  EXPECT_EQ(wrapper()->GetCurrentGeo(), "US");
  EXPECT_EQ(wrapper()->GetCurrentGeoConfig().geo, "us");
}

TEST_F(BrandInfoWrapperTest, AnUnlistedBrandKeepsThePluginsChoice) {
  shell_test::ScopedCommandLine cl({"--brand=nobody", "--geo=mars"});
  StartPlugin({Brand("acme", {"cn", "us"})});
  ui_.RunUntil([&] { return !applied_.empty(); });
  EXPECT_EQ(applied_, std::vector<std::string>{"acme"});
  // The region switch counts only for the brand named beside it. The current brand is acme, not
  // "nobody", so "mars" is never taken over and the first entry applies.
  EXPECT_EQ(wrapper()->GetCurrentGeo(), "cn");
}

TEST_F(BrandInfoWrapperTest, GeoFallbacksAndObservers) {
  shell_test::ScopedCommandLine cl({"--brand=acme", "--geo=mars"});
  StartPlugin({Brand("acme", {"cn", "us"}), Brand("bare", {})});
  ui_.RunUntil([&] { return !applied_.empty(); });
  EXPECT_EQ(wrapper()->GetCurrentGeo(), "cn");  // not listed: the first entry
  wrapper()->SetCurrentGeo("US");
  EXPECT_EQ(wrapper()->GetCurrentGeoConfig().geo, "us");
  // The user picks a brand without configuration.
  wrapper()->SetCurrentBrandInfo("bare");
  ui_.RunUntil([&] { return applied_.size() == 2; });
  // A brand without regions clears the "US" set above instead of carrying it over.
  EXPECT_EQ(wrapper()->GetCurrentGeo(), "");
  GeoConfig empty = wrapper()->GetCurrentGeoConfig();
  EXPECT_EQ(empty, GeoConfig());
  // Replacing an owner's callback, removing one that never registered.
  int calls = 0;
  wrapper()->AddTargetProcessObserver(this, [&](const BrandInfoWrapper::TargetProcessInfo&) { calls += 10; });
  // Takes the place of the callback above under the same owner: a time of 3 gives 3, where both
  // together would give 13.
  wrapper()->AddTargetProcessObserver(this, [&](const BrandInfoWrapper::TargetProcessInfo& t) { calls += int(t.running_time_ms); });
  wrapper()->RemoveTargetProcessObserver(&calls);
  wrapper()->SetTargetProcessInfo(3);
  EXPECT_EQ(calls, 3);
  wrapper()->NotifyCurrentBrand(Brand("restored", {}), true);
  EXPECT_EQ(restored_.back(), true);
  wrapper()->RemoveCurrentBrandObserver(this);
  wrapper()->RemoveBrandListObserver(this);
}

}  // namespace

}  // namespace curavel
