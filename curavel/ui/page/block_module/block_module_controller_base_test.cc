/*
 * Drives the controller through fake engine objects that record each call, so a test chooses when
 * and how often to answer it. RecordingController keeps what reaches the virtual methods, while
 * the fixture's shell records reports and toasts. The cases cover the rule list, overlapping
 * checks, brand notifications, the block dialog and restarts. Replying again to a recorded call
 * runs its callback again, which is how late and repeated answers are simulated.
 */
#include "curavel/ui/page/block_module/block_module_controller_base.h"

#include <gtest/gtest.h>

#include "curavel/ui/ui_test_support.h"
#include "plugins/task_server/public/start_process_param.h"
#include "testing/log_capture.h"

namespace curavel {
namespace {

using curavel_test::FakeObject;
namespace mb = zel::plugin::module_block;

// Stores each callback in arrival order. db_known counts calls instead of holding a flag, so a
// repeated OnDbAppsKnown would show up.
class RecordingController : public BlockModuleControllerBase {
 public:
  void OnBlockModulesResult(const mb::BlockModuleLists& lists) override { results.push_back(lists); }
  void OnBrandInfoChanged(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) override {
    brands.push_back(brand.name + (restored ? ":restored" : ""));
  }
  void OnDbAppsKnown() override { ++db_known; }
  std::vector<mb::BlockModuleLists> results;
  std::vector<std::string> brands;
  int db_known = 0;
};

class BlockModuleTest : public curavel_test::UiTest {
 protected:
  // The objects must be in the engine before a test calls Init, which is where the controller asks
  // for them. The brand paths set here turn up in the expected payloads.
  void SetUp() override {
    UiTest::SetUp();
    module_block = shell.engine->Add("module_block");
    task_proxy = shell.engine->Add("task_proxy");
    proc = shell.engine->Add("global.proc_detector");
    shell.current.absolute_path = "/opt/App/app";
    shell.current.dump_dir = "/data/dmp";
    shell.current.install_dir = "/opt/App";
    shell.current.name = "brand";
  }
  // Answers the latest database request. A failed ASSERT returns from this helper alone, and the
  // calling test goes on.
  void AnswerDb(bool ok, const std::string& text) {
    auto calls = module_block->Calls("action.get_db_modules");
    ASSERT_FALSE(calls.empty());
    calls.back()->reply(ok, text);
  }

  std::shared_ptr<FakeObject> module_block, task_proxy, proc;
};

// Covers lookup order and what each kind of reply does to a list that is already loaded.
TEST_F(BlockModuleTest, RuleListIsReplacedAndEmptiedByInvalidJson) {
  RecordingController c;
  ASSERT_TRUE(c.Init());
  EXPECT_FALSE(c.db_apps_known());
  AnswerDb(true, R"([{"app_name":"A","modules":["x.dll"]},{"app_name":"B","modules":["X.DLL","y.dll"]}])");
  EXPECT_EQ(c.db_known, 1);
  ASSERT_EQ(c.db_apps().size(), 2u);
  std::string app;
  // Case is ignored and the earlier application wins.
  EXPECT_TRUE(c.FindModuleDbApp("X.Dll", &app, nullptr, nullptr));
  EXPECT_EQ(app, "A");
  EXPECT_TRUE(c.FindModuleDbApp("Y.DLL", &app, nullptr, nullptr));
  EXPECT_EQ(app, "B");
  // A path does not match a bare module name, and the preset value proves that a miss leaves the
  // output untouched.
  app = "kept";
  EXPECT_FALSE(c.FindModuleDbApp("dir\\x.dll", &app, nullptr, nullptr));
  EXPECT_EQ(app, "kept");

  module_block->calls.front().reply(false, "[]");  // a failure keeps the list
  EXPECT_EQ(c.db_apps().size(), 2u);
  module_block->calls.front().reply(true, "not json");
  EXPECT_TRUE(c.db_apps().empty());
  // The text is valid JSON, but "modules" is a string instead of an array, and that empties the
  // list too.
  module_block->calls.front().reply(true, R"([{"app_name":"A","modules":"x.dll"}])");
  EXPECT_TRUE(c.db_apps().empty());
  // Four replies have arrived by now, yet the notification ran for the first one only.
  EXPECT_EQ(c.db_known, 1);
}

TEST_F(BlockModuleTest, WithoutModuleBlockTheLookupIsKnownEmptyAndChecksFail) {
  // Removed before Init, so the lookup yields null and the controller marks the list as known
  // without any reply.
  shell.engine->objects.erase("module_block");
  RecordingController c;
  c.Init();
  EXPECT_TRUE(c.db_apps_known());
  EXPECT_EQ(c.db_known, 1);
  shell.tick = 7;
  EXPECT_FALSE(c.RunModuleBlockCheck(true, [] { return true; }));
  // The click is reported with tick 7 although the check returns false, because reporting comes
  // before the handle test.
  EXPECT_EQ(Reports("click:start_flush"), std::vector<std::string>{"click:start_flush:7"});
  EXPECT_FALSE(c.DllBlock(mb::BlockModuleParam{"", {"a.dll"}}, false));
}

// Overlapping checks share one start tick but keep separate still_wanted functions.
TEST_F(BlockModuleTest, TwoChecksBeforeTheFirstReply) {
  RecordingController c;
  c.Init();
  bool wanted_first = true;
  shell.tick = 100;
  ASSERT_TRUE(c.RunModuleBlockCheck(false, [&] { return wanted_first; }));
  shell.tick = 200;
  ASSERT_TRUE(c.RunModuleBlockCheck(false, [] { return true; }));
  EXPECT_TRUE(Reports("click:start_flush").empty());
  auto checks = module_block->Calls("action.get_block_modules");
  ASSERT_EQ(checks.size(), 2u);
  // The keys are in alphabetical order because the JSON library sorts object members, not because
  // the struct declares them so.
  EXPECT_EQ(checks[0]->payload, R"({"exe_dmp_dir":"/data/dmp","exe_path":"/opt/App/app","install_dir":"/opt/App"})");
  shell.tick = 250;
  checks[0]->reply(true, R"({"block_info":{"b":{}},"unblock_info":{"c:\\x\\a.dll":{"type":1,"app_name":"A"}}})");
  checks[1]->reply(true, "{broken");
  // The first check now refuses its reply, so the one below leaves no result and the count stays
  // at two.
  wanted_first = false;
  checks[0]->reply(true, "{}");
  ASSERT_EQ(c.results.size(), 2u);
  EXPECT_EQ(c.results[0].unblock.at("c:\\x\\a.dll").type, 1);
  EXPECT_EQ(c.results[1], mb::BlockModuleLists());
  // Both flush ends use the second check's start.
  EXPECT_EQ(Reports("flush_end"), (std::vector<std::string>{"flush_end:200:1:50", "flush_end:200:0:50"}));
  // A failed reply is dropped; the event goes the same way as a reply.
  checks[1]->reply(false, "{}");
  EXPECT_EQ(c.results.size(), 2u);
  module_block->Fire("event.current_block_modules", R"({"unblock_info":{"m":{}}})");
  ASSERT_EQ(c.results.size(), 3u);
  EXPECT_EQ(c.results[2].unblock.size(), 1u);
}

// Notifications arrive without Init because the constructor registers the observer. Destroying the
// controller must leave no observer behind.
TEST_F(BlockModuleTest, BrandChangesReachTheDerivedControllerUntilItIsGone) {
  auto c = std::make_unique<RecordingController>();
  zel::plugin::brand_info::BasicBrandInfo brand;
  brand.name = "one";
  shell.NotifyCurrentBrand(brand, false);
  shell.NotifyCurrentBrand(brand, true);
  EXPECT_EQ(c->brands, (std::vector<std::string>{"one", "one:restored"}));
  c.reset();
  EXPECT_TRUE(shell.brand_observers.empty());
}

// Follows a block request from the empty case through the dialog to each kind of plug-in reply.
TEST_F(BlockModuleTest, BlockDialogAndReplies) {
  RecordingController c;
  c.Init();
  std::vector<BlockDialogRequest> dialogs;
  c.SetBlockDialogFactory([&](BlockDialogRequest r) {
    dialogs.push_back(std::move(r));
    return true;
  });
  EXPECT_FALSE(c.DllBlock({}, {}, false, false));
  ASSERT_EQ(shell.toasts.size(), 1u);
  EXPECT_EQ(shell.toasts[0].type, kToastWarning);
  EXPECT_EQ(shell.toasts[0].time_ms, 2000);
  EXPECT_FALSE(shell.toasts[0].text.empty());

  EXPECT_TRUE(c.DllBlock({"c:\\x\\a.dll", "c:\\y\\b.dll"}, {"/z/boost.so"}, true, true));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].normal_text, "a.dll,b.dll");
  EXPECT_EQ(dialogs[0].boost_text, "boost.so");
  EXPECT_TRUE(dialogs[0].boost_checked);
  // The sets given to DllBlock were temporaries and are gone by now, so confirming works on the
  // copies held by the callback. With neither group chosen it shows the warning toast and sends
  // nothing.
  dialogs[0].on_confirm(false, false);
  EXPECT_EQ(shell.toasts.size(), 2u);
  EXPECT_TRUE(module_block->Calls("action.block_modules").empty());

  dialogs[0].on_confirm(false, true);
  auto blocks = module_block->Calls("action.block_modules");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->payload, R"({"dll_paths":["/z/boost.so"],"exe_path":"/opt/App/app"})");
  // One path, with block_all true. The earlier confirmation without a choice left no report, as it
  // returned before the request stage.
  EXPECT_EQ(Reports("block_click"), std::vector<std::string>{"block_click:1:1"});

  // Each row is a plug-in reply with the toast and restart it should lead to. A success with an
  // empty path restarts nothing, and an empty failure stays silent.
  struct {
    bool ok;
    const char* reply;
    int toast_type;  // -1: none
    bool restart;
  } cases[] = {
      {true, R"({"exe_path":"/opt/App/app"})", -1, true},
      {true, R"({"exe_path":""})", -1, false},
      {false, R"({"error_code":5})", kToastRestart, false},
      {false, R"({"error_code":2})", kToastError, false},
      {false, "", -1, false},
  };
  for (const auto& k : cases) {
    // Counts are taken before each row and compared as differences, since toasts and restarts pile
    // up across the loop.
    size_t toasts = shell.toasts.size();
    size_t restarts = proc->Calls("proc_restart").size();
    c.DllBlock(mb::BlockModuleParam{"", {"a.dll"}}, false);
    module_block->calls.back().reply(k.ok, k.reply);
    if (k.toast_type < 0) {
      EXPECT_EQ(shell.toasts.size(), toasts) << k.reply;
    } else {
      ASSERT_EQ(shell.toasts.size(), toasts + 1) << k.reply;
      EXPECT_EQ(shell.toasts.back().type, k.toast_type);
      EXPECT_EQ(shell.toasts.back().time_ms, k.toast_type == kToastRestart ? -1 : 2000);
      // No restart button: this shell cannot restart itself elevated.
      EXPECT_FALSE(shell.toasts.back().callback);
    }
    EXPECT_EQ(proc->Calls("proc_restart").size(), restarts + (k.restart ? 1 : 0)) << k.reply;
  }
  // The last row adds no toast, so the newest one is still from error code 2, and its text has to
  // contain that digit.
  EXPECT_NE(shell.toasts.back().text.find('2'), std::string::npos) << shell.toasts.back().text;
}

// Walks through unblocking and the two restart steps by answering the same recorded calls with
// different results.
TEST_F(BlockModuleTest, UnblockFailureIsIgnoredAndRestartStartsTheProduct) {
  RecordingController c;
  c.Init();
  c.DllUnBlock();
  EXPECT_EQ(Reports("click:unblock_module"), std::vector<std::string>{"click:unblock_module:"});
  auto unblocks = module_block->Calls("action.unblock_modules");
  ASSERT_EQ(unblocks.size(), 1u);
  EXPECT_EQ(unblocks[0]->payload, "");
  // The reply carries a usable path, so it is the failure flag alone that prevents the restart.
  unblocks[0]->reply(false, R"({"exe_path":"/opt/App/app"})");
  EXPECT_TRUE(proc->Calls("proc_restart").empty());
  {
    zc::testing::ScopedLogCapture logs;
    unblocks[0]->reply(true, "oops");
    EXPECT_TRUE(logs.Contains("DllUnBlock json failed:"));
  }
  EXPECT_TRUE(proc->Calls("proc_restart").empty());
  unblocks[0]->reply(true, R"({"exe_path":"/opt/App/app"})");
  auto restarts = proc->Calls("proc_restart");
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0]->payload, R"({"cmd_line":"","curr_dir":"","name":"app","path":""})");
  // A failed first step must not start a second copy of the product.
  restarts[0]->reply(false, "");
  EXPECT_TRUE(task_proxy->Calls("action.start_process").empty());
  restarts[0]->reply(true, "");
  auto starts = task_proxy->Calls("action.start_process");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]->payload, zel::plugin::task_proxy::StartProcessParamToJson(
                                    {false, true, "", "", "/opt/App/app", "/opt/App"}));
  // After Uninit nothing restarts; a restart under way still starts.
  c.Uninit();
  c.RestartApp("/opt/App/app");
  EXPECT_EQ(proc->Calls("proc_restart").size(), 1u);
  // The reply to the earlier restart still starts the product, the second start in all, because
  // Uninit keeps task_proxy_.
  restarts[0]->reply(true, "");
  EXPECT_EQ(task_proxy->Calls("action.start_process").size(), 2u);
}

}  // namespace
}  // namespace curavel
