/*
 * Runs the feature table through a fake plug-in host, from the request to the joined names. The
 * fixture's handler answers with whatever reply_ holds, and Fetch drives one full round trip on
 * the test's UI thread. Because the object under test is a process-wide singleton, its state is
 * reset around each test.
 */
#include "curavel/feature_language.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "curavel/application_instance.h"
#include "curavel/test/shell_test_support.h"
#include "testing/log_capture.h"

namespace curavel {

namespace {

// "b" has an empty Chinese text, "B" differs from it by case alone, and "c" has no i18n, so each
// gap in the data has a key.
constexpr char kTable[] =
    R"({"a":{"default":"A","i18n":{"en-US":"A-en","ja-JP":"A-ja","zh-CN":"A-zh"}},)"
    R"("b":{"default":"B","i18n":{"en-US":"B-en","ja-JP":"B-ja","zh-CN":""}},)"
    R"("B":{"default":"upper","i18n":{"en-US":"UP","ja-JP":"","zh-CN":""}},)"
    R"("c":{"default":"C"}})";

class FeatureLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    feature()->ResetForTesting();
    reply_ = std::make_shared<std::pair<bool, std::string>>(true, kTable);
    // The handler shares this pair with the fixture, so a test can change the reply after the host
    // has started.
    auto reply = reply_;
    host_.AddGlobal("module_block",
                    {{"action.get_feature_db_modules",
                      [reply](zel::PluginObject*, const std::string&, zel::ActionReplyCallback r) {
                        r(reply->first, reply->second);
                      }}});
    host_.Start(ui_);
  }
  void TearDown() override {
    feature()->ResetForTesting();
    SetLanguage("");
  }
  FeatureLanguage* feature() { return FeatureLanguage::GetInstance().get(); }
  void Fetch() {
    // Counted first because a test may fetch repeatedly; an earlier call must not end the wait.
    size_t before = host_.InvocationsOf("action.get_feature_db_modules").size();
    feature()->Init(host_.engine().get());
    ui_.RunUntil([&] { return host_.InvocationsOf("action.get_feature_db_modules").size() > before; });
    // The count shows the request, not its reply, so the loop runs a little longer for the table
    // to be updated.
    ui_.RunFor(10);
  }
  void SetLanguage(const std::string& code) {
    ApplicationInstance::GetInstance()->SetLanguageForTesting(code);
  }

  shell_test::ScopedUIThread ui_;
  shell_test::FakePluginHost host_;
  std::shared_ptr<std::pair<bool, std::string>> reply_;
};

TEST_F(FeatureLanguageTest, NamesInTheUiLanguage) {
  Fetch();
  struct Case {
    const char* language;
    std::set<std::string> keys;
    const char* text;
  } cases[] = {
      {"en_US", {"a", "b"}, "A-enB-en"},
      {"en_US", {}, ""},
      {"zh_cn", {"a"}, "A-zh"},
      {"zh_CN", {"b"}, ""},  // an empty language text is not replaced by the default
      {"ja_JP", {"a", "missing"}, "A-ja"},
      {"fr_FR", {"a", "c"}, "AC"},
      {"en_US", {"c"}, ""},  // no i18n: empty language texts
      {"en_US", {"B", "b"}, "UPB-en"},  // case counts; byte order
  };
  for (const Case& c : cases) {
    SetLanguage(c.language);
    EXPECT_EQ(feature()->GetFeatureNames(c.keys), c.text) << c.language;
  }
}

TEST_F(FeatureLanguageTest, BadRepliesEmptyTheTableFailedOnesLeaveIt) {
  Fetch();
  ASSERT_EQ(feature()->table().size(), 4u);
  *reply_ = {false, ""};
  // With ok false the text is not parsed, and the four entries stay.
  Fetch();
  EXPECT_EQ(feature()->table().size(), 4u);
  for (const char* text : {"not json", "[1,2]"}) {
    *reply_ = {true, kTable};
    Fetch();
    ASSERT_EQ(feature()->table().size(), 4u);
    *reply_ = {true, text};
    // Capturing starts after the good fetch, so the message found belongs to the bad reply.
    zc::testing::ScopedLogCapture logs;
    Fetch();
    EXPECT_TRUE(feature()->table().empty()) << text;
    EXPECT_TRUE(logs.Contains("feature db json error failed")) << text;
  }
  *reply_ = {true, "{}"};
  // An empty object is valid and replaces the four entries with none.
  Fetch();
  EXPECT_TRUE(feature()->table().empty());
}

}  // namespace

}  // namespace curavel
