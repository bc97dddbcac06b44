/*
 * Clicks through the buttons at the bottom of the main window, meaning logs, feedback and
 * settings, and compares what they cause. The fixture fills the fake shell with a product and
 * opens a real window that a test driver operates. Effects are read back in three ways: reports
 * and toasts, calls recorded by fake plug-ins, and values changed in the shell. A plug-in answers
 * only when the test replies to a recorded call, so the state before and after an answer can both
 * be checked. The helpers behind the buttons, for folders, proxy text and web addresses, are also
 * tested directly with tables of cases.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "curavel/ui/bottom_item/btn_log_ui.h"
#include "curavel/ui/bottom_item/btn_setting_ui.h"
#include "curavel/ui/bottom_item/network_settings.h"
#include "curavel/ui/common/shell_open.h"
#include "curavel/ui/ui_test_support.h"
#include "curavel/ui/ui_main.h"

namespace curavel {

namespace curavel_test {
namespace {

using network::settings::ProxyConfig;

class BottomItemTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Emptied so that no top page takes part in these tests.
    GetTopPageFactories() = {};
    shell.current.name = "player";
    shell.current.display_name = "Zel Player";
    shell.current.feedback = "https://feedback.example/player";
    shell.current.log_dir = "/opt/player/log";
    shell.current.dump_dir = "/opt/player/log/dump";
    // "US" and "us" differ only in case on purpose; the test of the geo rows depends on both being
    // there.
    for (const char* geo : {"cn", "US", "us"}) {
      zel::plugin::brand_info::GeoConfig config;
      config.geo = geo;
      shell.current.geo_config.push_back(config);
    }
    shell.geo = "us";
  }
  // Tests add the fake plug-ins they need before calling this. A failed assertion in here leaves
  // only this helper, so the test itself goes on.
  void Open() {
    window = new CuravelMainUI();
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
  }
  // Lists the toasts in the order of the layer, oldest first. Children of another type are
  // skipped.
  std::vector<std::string> ToastTexts() {
    std::vector<std::string> out;
    auto* layer = driver->FindAs<ui::Box>("notify_layer");
    for (ui::Control* child : layer->items()) {
      if (auto* toast = dynamic_cast<ItemToast*>(child)) out.push_back(toast->params().text);
    }
    return out;
  }
  // Null when the layer is empty or its last child is no toast.
  ItemToast* LastToast() {
    auto* layer = driver->FindAs<ui::Box>("notify_layer");
    return layer->GetCount() ? dynamic_cast<ItemToast*>(layer->GetItemAt(layer->GetCount() - 1)) : nullptr;
  }
  LogController* Logs() { return driver->FindAs<BtnLogUI>("logs")->controller(); }

  CuravelMainUI* window = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

// ---------------------------------------------------------------------------
// Logs.

TEST_F(BottomItemTest, LogDialogOffersItsActions) {
  Open();
  ASSERT_TRUE(driver->Click("logs"));
  EXPECT_EQ(Reports("click:"), std::vector<std::string>{"click:logs:logs"});
  EXPECT_EQ(Reports("popup:"), std::vector<std::string>{"popup:logs"});
  EXPECT_EQ(driver->ChildCount("window_layer"), 1u);
  auto* dialog = static_cast<ui::Box*>(driver->Find("window_layer"));
  // Each button of the dialog has a child named "text", so the label is looked up inside the
  // button and not in the whole window.
  auto text = [dialog](const char* button) {
    auto* box = static_cast<ui::Box*>(dialog->FindSubControl(button));
    return static_cast<ui::Label*>(box->FindSubControl("text"))->GetText();
  };
  EXPECT_EQ(text("button_log_file"), "Open the Zel Curavel log file");
  EXPECT_EQ(text("button_log_all_dir"), "Pack these logs together with the logs of Zel Player");
  EXPECT_FALSE(driver->IsVisible("log_zel_div"));
  EXPECT_TRUE(driver->IsVisible("button_log_all_dir"));
  ASSERT_TRUE(driver->Click("msg_cls_btn"));
  // The dialog leaves the layer, and its end is reported, only once the pending tasks have run.
  driver->RunPending();
  EXPECT_EQ(driver->ChildCount("window_layer"), 0u);
  EXPECT_EQ(Reports("popup_end:"), std::vector<std::string>{"popup_end:logs"});
}

// Without a product the texts that carry its name use the generic one.
TEST_F(BottomItemTest, LogDialogWithoutAProductNamesItGenerically) {
  // Cleared before the window opens; the name is the only product field removed, so the pack-all
  // button is still there to be read.
  shell.current.display_name.clear();
  Open();
  ASSERT_TRUE(driver->Click("logs"));
  auto* dialog = static_cast<ui::Box*>(driver->Find("window_layer"));
  auto* box = static_cast<ui::Box*>(dialog->FindSubControl("button_log_all_dir"));
  EXPECT_EQ(static_cast<ui::Label*>(box->FindSubControl("text"))->GetText(),
            "Pack these logs together with the logs of your product");
}

// Escape does what the dialog's close or Cancel button does.
TEST_F(BottomItemTest, EscapeClosesTheDialogsLikeTheirButtons) {
  Open();
  for (const char* button : {"logs", "settings"}) {
    ASSERT_TRUE(driver->Click(button));
    ASSERT_EQ(driver->ChildCount("window_layer"), 1u) << button;
    // From wherever the focus is, the drop list of a combo excepted.
    ASSERT_TRUE(driver->Key("msg_cls_btn", ui::kKeyEscape));
    driver->RunPending();
    EXPECT_EQ(driver->ChildCount("window_layer"), 0u) << button;
    // Asking for the reports of this one button keeps the second round from counting the end of
    // the first dialog.
    EXPECT_EQ(Reports("popup_end:" + std::string(button)).size(), 1u) << button;
  }
  // Without a dialog, Escape does nothing.
  ASSERT_TRUE(driver->Key("logs", ui::kKeyEscape));
  EXPECT_EQ(driver->ChildCount("window_layer"), 0u);
}

TEST_F(BottomItemTest, PackAllIsHiddenForTesmarOnly) {
  // The brand is compared with regard to case: only "Tesmar" hides the entry, while "tesmar", an
  // empty brand and no switch at all (the null entry) leave it available.
  const std::pair<const char*, bool> cases[] = {{nullptr, true}, {"Tesmar", false}, {"tesmar", true}, {"", true}};
  for (auto [brand, can] : cases) {
    // The command line belongs to the process, so it is built anew for each case; otherwise the
    // brand of the previous case would still be set when the next one has none.
    base::CommandLine::Reset();
    const char* argv[] = {"zel_curavel"};
    base::CommandLine::Init(1, argv);
    if (brand) base::CommandLine::ForCurrentProcess()->AppendSwitchASCII("brand", brand);
    EXPECT_EQ(CanPackAllLogs(), can) << (brand ? brand : "(none)");
  }
}

TEST_F(BottomItemTest, OpeningTheLogFileAndDataFolderGoesThroughTheTaskProxy) {
  auto task_proxy = shell.engine->Add("task_proxy");
  Open();
  ASSERT_TRUE(driver->Click("logs"));
  ASSERT_TRUE(driver->Click("button_log_file"));
  driver->RunPending();
  // Opening the log file closes the dialog, which is why the logs button is clicked again before
  // the second action.
  EXPECT_EQ(driver->ChildCount("window_layer"), 0u);
  ASSERT_TRUE(driver->Click("logs"));
  ASSERT_TRUE(driver->Click("button_data_dir"));
  auto starts = task_proxy->Calls("action.start_process");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]->payload,
            R"({"args":"","file_path":"/data/b/log/run.log","is_shell":true,"is_show":true,"operation":"open","work_path":""})");
  EXPECT_EQ(nlohmann::json::parse(starts[1]->payload)["file_path"], "/data/b");
  // The prefix leaves out the two reports of the logs button itself.
  EXPECT_EQ(Reports("click:open"),
            (std::vector<std::string>{"click:open_log_file:", "click:open_data_dir:"}));
}

TEST_F(BottomItemTest, PackingFlowAgainstTheToolsKit) {
  auto tools_kit = shell.engine->Add("tools_kit");
  auto task_proxy = shell.engine->Add("task_proxy");
  Open();
  // The tick at the start doubles as the id of the packing: it shows up in the start report and
  // again in the end report.
  shell.tick = 5000;
  ASSERT_TRUE(driver->Click("logs"));
  ASSERT_TRUE(driver->Click("button_log_all_dir"));
  EXPECT_EQ(Reports("pack:"), std::vector<std::string>{"pack:5000:player"});
  // The snapshot is saved first, then the zip is asked for.
  ASSERT_EQ(tools_kit->calls.size(), 2u);
  EXPECT_EQ(tools_kit->calls[0].action, "action.save.userdata");
  EXPECT_EQ(tools_kit->calls[0].payload, "/data/b/recover/diagnosis.json");
  EXPECT_EQ(tools_kit->calls[1].action, "action.packet.log.dir");
  // The first four folders are the program's own, with an empty name and paths relative to the
  // data folder. The product adds just one entry although it has a log and a dump folder, because
  // its dump folder lies inside the log folder. The zip is named after the product.
  EXPECT_EQ(tools_kit->calls[1].payload,
            R"({"files_dir":[)"
            R"({"files_path":["/data/b/log"],"name":"","relative_path":"/data/b"},)"
            R"({"files_path":["/data/b/trace"],"name":"","relative_path":"/data/b"},)"
            R"({"files_path":["/data/b/recover"],"name":"","relative_path":"/data/b"},)"
            R"({"files_path":["/data/b/dump"],"name":"","relative_path":"/data/b"},)"
            R"({"files_path":["/opt/player/log"],"name":"player","relative_path":"/opt/player/log"}],)"
            R"("packet_full_path":"/home/u/Downloads/player_logs.zip"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Packing logs…"});
  // The controller keeps the id of the toast while a packing runs and goes back to 0 when it ends.
  uint64_t packing = Logs()->toast_id();
  EXPECT_NE(packing, 0u);

  // The end report gives the id and the time taken: 5750 - 5000 = 750.
  shell.tick = 5750;
  tools_kit->calls[1].reply(true, "/home/u/Downloads/player_logs.zip");
  EXPECT_EQ(Reports("pack_end:"), std::vector<std::string>{"pack_end:5000:750"});
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Logs packed: /home/u/Downloads/player_logs.zip"});
  EXPECT_EQ(Logs()->toast_id(), 0u);
  ItemToast* done = LastToast();
  ASSERT_NE(done, nullptr);
  // The button on the done toast opens the folder with the zip selected. The path is quoted so
  // that one with spaces stays a single argument.
  ASSERT_TRUE(driver->Click(done->FindSubControl("btn_toast")));
  auto starts = task_proxy->Calls("action.start_process");
  ASSERT_EQ(starts.size(), 1u);
  nlohmann::json start = nlohmann::json::parse(starts[0]->payload);
  EXPECT_EQ(start["file_path"], "explorer.exe");
  EXPECT_EQ(start["args"], "/select, \"/home/u/Downloads/player_logs.zip\"");

  // A failed packing shows the error toast for two seconds; the done toast stays.
  ASSERT_TRUE(driver->Click("logs"));
  ASSERT_TRUE(driver->Click("button_log_dir"));
  EXPECT_EQ(tools_kit->Calls("action.packet.log.dir").size(), 2u);
  // This button packs only the program's own four folders, without the one of the product.
  EXPECT_EQ(nlohmann::json::parse(tools_kit->calls.back().payload)["files_dir"].size(), 4u);
  tools_kit->calls.back().reply(false, "");
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Logs packed: /home/u/Downloads/player_logs.zip",
                                                    "The logs could not be packed"}));
  // Moves the clock just past the two seconds of the error toast.
  driver->AdvanceTime(2100);
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Logs packed: /home/u/Downloads/player_logs.zip"});
}

TEST_F(BottomItemTest, WhatThePackLeftOutIsShownBesideTheDoneToast) {
  namespace tk = zel::plugin::tools_kit;
  auto tools_kit = shell.engine->Add("tools_kit");
  Open();
  ASSERT_TRUE(driver->Click("logs"));
  ASSERT_TRUE(driver->Click("button_log_all_dir"));
  auto packs = tools_kit->Calls("action.packet.log.dir");
  ASSERT_EQ(packs.size(), 1u);
  // The program's own trace folder not being there yet is no loss.
  tk::PacketLogDirResult result{"/home/u/Downloads/player_logs.zip",
                                {{"/data/b/trace", tk::kLeftOutNotFound},
                                 {"/opt/player/log", tk::kLeftOutNotFound},
                                 {"/opt/player/log/x.log", tk::kLeftOutLink}}};
  packs[0]->reply(true, base::WriteJsonText(nlohmann::json(result)));
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{
                              "Logs packed: /home/u/Downloads/player_logs.zip",
                              "Left out of the pack: /opt/player/log (not found), x.log (a link, not followed)."}));
  EXPECT_EQ(LastToast()->params().time_ms, -1);

  // At most three entries are spelled out and the others counted, so five entries give three and
  // "2 more". An entry that is no folder keeps its full path, while files are cut to their name,
  // after a backslash as well as after a slash. An empty list gives an empty text, not a sentence
  // without entries.
  struct Case {
    std::vector<tk::PacketLeftOut> left_out;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{{"C:\\K\\big.log", tk::kLeftOutTooLarge}}, "Left out of the pack: big.log (too large)."},
      {{{"/l/a", tk::kLeftOutNotRegular},
        {"/l/b", tk::kLeftOutFailed},
        {"/l/c", tk::kLeftOutNotFolder},
        {"/l/d", tk::kLeftOutLink},
        {"/l/e", tk::kLeftOutLink}},
       "Left out of the pack: a (not a regular file), b (could not be read), /l/c (not a folder) and 2 more."},
  };
  for (const Case& c : cases) EXPECT_EQ(PackLeftOutText(c.left_out), c.text);
}

TEST_F(BottomItemTest, ASecondPackingReplacesTheFirstPackingToast) {
  auto tools_kit = shell.engine->Add("tools_kit");
  Open();
  shell.tick = 100;
  Logs()->PackLogFile(false);
  shell.tick = 300;
  Logs()->PackLogFile(false);
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Packing logs…"});
  shell.tick = 1300;
  // This answers the first request, yet the report carries the start of the second: the controller
  // keeps only the latest start, so 1300 - 300 = 1000.
  tools_kit->Calls("action.packet.log.dir")[0]->reply(true, "");
  EXPECT_EQ(Reports("pack_end:"), std::vector<std::string>{"pack_end:300:1000"});
  // The second packing took the place of the first toast, so a single answer leaves one toast and
  // not a stale "Packing" beside it.
  EXPECT_EQ(ToastTexts().size(), 1u);
  EXPECT_EQ(ToastTexts()[0].rfind("Logs packed:", 0), 0u);
}

TEST_F(BottomItemTest, WithoutTheToolsKitPackingEndsWithTheErrorToast) {
  Open();
  // With no plug-in there is nobody to answer, so the error has to appear during the call itself
  // instead of after a reply.
  Logs()->PackLogFile(true);
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"The logs could not be packed"});
  driver->AdvanceTime(2100);
  EXPECT_TRUE(ToastTexts().empty());
}

TEST_F(BottomItemTest, BrandFoldersToPack) {
  struct Case {
    const char* log;
    const char* dump;
    std::vector<std::string> dirs;
  };
  // A folder inside the other is dropped, whichever argument it came in. The match has to end at a
  // separator: "/p/log" is no parent of "/p/logx/dump", so both stay. Both kinds of separator
  // work. Two equal folders are both kept, and where two remain the shorter path comes first, as
  // "/d" before "/long/dump/dir".
  const Case cases[] = {
      {"/p/log", "/p/log/dump", {"/p/log"}},
      {"/p/log/dump", "/p/log", {"/p/log"}},
      {"/p/logs", "/p/log/dump", {"/p/logs", "/p/log/dump"}},
      {"/p/log", "/p/logx/dump", {"/p/log", "/p/logx/dump"}},
      {"C:\\P\\Log", "C:\\P\\Log\\Dump", {"C:\\P\\Log"}},
      {"/a/b", "/a/b", {"/a/b", "/a/b"}},
      {"/long/dump/dir", "/d", {"/d", "/long/dump/dir"}},
  };
  for (const Case& c : cases) EXPECT_EQ(GetBrandPackDirs(c.log, c.dump), c.dirs) << c.log << " " << c.dump;
}

TEST_F(BottomItemTest, InRecoverModeTheItemsOnlyWarn) {
  Open();
  // Set after the window is open, so the mode is read at the time of the click.
  shell.recover = true;
  // Drops what opening the window reported, so that only the clicks below can add something.
  shell.reports.clear();
  ASSERT_TRUE(driver->Click("logs"));
  ASSERT_TRUE(driver->Click("settings"));
  EXPECT_EQ(driver->ChildCount("window_layer"), 0u);
  EXPECT_TRUE(Reports("click:").empty());
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Not available while saved data is shown",
                                                    "Not available while saved data is shown"}));
}

// ---------------------------------------------------------------------------
// Feedback.

TEST_F(BottomItemTest, FeedbackOpensTheBrandsAddressOnceTheTaskProxyIsThere) {
  // Without the task proxy the click is still reported, though nothing can be opened.
  Open();
  ASSERT_TRUE(driver->Click("feedback"));
  EXPECT_EQ(Reports("click:"), std::vector<std::string>{"click:feedback:"});

  auto task_proxy = shell.engine->Add("task_proxy");
  // The first window has to be closed and its pending tasks run before Open replaces the window
  // and driver pointers.
  window->Close(0);
  driver->RunPending();
  Open();
  ASSERT_TRUE(driver->Click("feedback"));
  auto starts = task_proxy->Calls("action.start_process");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]->payload,
            R"({"args":"","file_path":"https://feedback.example/player","is_shell":true,"is_show":true,"operation":"open","work_path":""})");
}

TEST_F(BottomItemTest, AnOpenThatFailsOrAFeedbackThatIsNoWebAddressShowsTheErrorToast) {
  auto task_proxy = shell.engine->Add("task_proxy");
  Open();
  ASSERT_TRUE(driver->Click("logs"));
  ASSERT_TRUE(driver->Click("button_log_file"));
  driver->RunPending();
  ASSERT_TRUE(driver->Click("feedback"));
  auto starts = task_proxy->Calls("action.start_process");
  ASSERT_EQ(starts.size(), 2u);
  // From here on only toasts caused by the replies count. Request 0 is the log file and request 1
  // the feedback address.
  shell.toasts.clear();
  starts[0]->reply(true, "");
  EXPECT_TRUE(shell.toasts.empty());
  starts[1]->reply(false, "");
  ASSERT_EQ(shell.toasts.size(), 1u);
  EXPECT_EQ(shell.toasts[0].text, "The file, folder or address could not be opened.");
  EXPECT_EQ(shell.toasts[0].type, kToastError);

  // A local path and a file address are refused before the task proxy is asked: the number of
  // requests stays at 2, while each click adds an error toast, 1 + 2 = 3.
  for (const char* feedback : {"/usr/bin/xterm", "file:///etc/passwd"}) {
    shell.current.feedback = feedback;
    ASSERT_TRUE(driver->Click("feedback"));
  }
  EXPECT_EQ(task_proxy->Calls("action.start_process").size(), 2u);
  ASSERT_EQ(shell.toasts.size(), 3u);
  EXPECT_EQ(shell.toasts[2].type, kToastError);
}

TEST_F(BottomItemTest, FeedbackWithoutAnAddressSaysNoneIsKnownAndOpensNothing) {
  auto task_proxy = shell.engine->Add("task_proxy");
  Open();
  driver->RunPending();
  // Changed after the window has opened, so the address has to be read at the time of the click.
  shell.current.feedback = "";
  ASSERT_TRUE(driver->Click("feedback"));
  EXPECT_TRUE(task_proxy->Calls("action.start_process").empty());
  ASSERT_EQ(shell.toasts.size(), 1u);
  EXPECT_EQ(shell.toasts[0].text, "No feedback address is known for this product.");
  EXPECT_EQ(shell.toasts[0].type, kToastWarning);
}

TEST(ShippedBrandDbTest, EveryFeedbackAddressIsAWebAddress) {
  std::ifstream in(std::string(std::getenv("ZC_RESOURCES")) + "/config/brand_db.json");
  // With exceptions turned off, a missing or broken file gives a discarded value, which the next
  // line reports as not being an object.
  nlohmann::json db = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(db.is_object());
  // An absent list reads as null, which counts as empty, so the loop below can't pass by having
  // nothing to check.
  ASSERT_FALSE(db["brand_list"].empty());
  for (const auto& brand : db["brand_list"])
    EXPECT_TRUE(IsWebAddress(brand.value("feedback", ""))) << brand.value("name", "");
}

// ---------------------------------------------------------------------------
// Settings and network settings.

class SettingsTest : public BottomItemTest {
 protected:
  // The detector is added before the window opens, because the dialog sends its proxy query as
  // soon as it is shown.
  void OpenDialog() {
    vespin = shell.engine->Add("global.vespin_detector");
    Open();
    ASSERT_TRUE(driver->Click("settings"));
    ASSERT_EQ(driver->ChildCount("window_layer"), 1u);
  }
  // Exactly one query may have been sent. The dialog stays without proxy values until this is
  // called, so a test can look at the state before the answer.
  void AnswerProxy(bool ok, const std::string& text) {
    auto calls = vespin->Calls("get_proxy_config");
    ASSERT_EQ(calls.size(), 1u);
    calls[0]->reply(ok, text);
  }
  ui::Combo* Combo(const char* name) { return driver->FindAs<ui::Combo>(name); }
  // The edit control has the same name in each of the boxes, so the box has to be found first.
  ui::RichEdit* Edit(const char* box) {
    return dynamic_cast<ui::RichEdit*>(static_cast<ui::Box*>(driver->Find(box))->FindSubControl("edit_input"));
  }
  // Compares whole payload texts later on, so keys that should not be sent show up as well.
  std::vector<std::string> SentProxies() {
    std::vector<std::string> out;
    for (auto* call : vespin->Calls("set_proxy_config")) out.push_back(call->payload);
    return out;
  }

  std::shared_ptr<FakeObject> vespin;
};

TEST_F(SettingsTest, LanguageChoiceAppliesOnlyOnOkAndRestarts) {
  OpenDialog();
  ui::Combo* lang = Combo("combo_select_lang");
  ASSERT_EQ(lang->GetCount(), 3u);
  EXPECT_EQ(lang->GetText(), "English");
  ASSERT_TRUE(driver->ClickItem("combo_select_lang", 2));
  // The left button cancels, so the language picked just before must not be applied.
  ASSERT_TRUE(driver->Click("btn_left_text"));
  driver->RunPending();
  EXPECT_TRUE(shell.language_changes.empty());

  // Reopened and confirmed without a choice: nothing may change, which also shows that the
  // cancelled choice was not kept.
  ASSERT_TRUE(driver->Click("settings"));
  ASSERT_TRUE(driver->Click("btn_right_text"));
  driver->RunPending();
  EXPECT_TRUE(shell.language_changes.empty());

  // The restart closes the window and destroys it, so the raw pointer can't be used afterwards;
  // the weak pointer tells that it is gone.
  base::WeakPtr<ui::Window> alive = window->GetWeakPtr();
  ASSERT_TRUE(driver->Click("settings"));
  ASSERT_TRUE(driver->ClickItem("combo_select_lang", 2));
  ASSERT_TRUE(driver->Click("btn_right_text"));
  driver->RunPending();
  EXPECT_EQ(shell.language_changes, std::vector<std::string>{"ja_JP"});
  EXPECT_TRUE(shell.restart_requested);
  EXPECT_FALSE(alive);
}

TEST_F(SettingsTest, GeoRowsSelectTheCurrentGeoIgnoringCase) {
  OpenDialog();
  ui::Combo* geo = Combo("combo_select_geo");
  ASSERT_EQ(geo->GetCount(), 3u);
  // The rows are "cn", "US" and "us". Two of them match the current "us" without regard to case,
  // and row 2 is the one selected.
  EXPECT_EQ(geo->GetCurSel(), 2);
  ASSERT_TRUE(driver->ClickItem("combo_select_geo", 0));
  ASSERT_TRUE(driver->Click("btn_right_text"));
  EXPECT_EQ(shell.geo, "cn");
}

TEST_F(SettingsTest, ReportedHttpProxyIsShownAndTypesKeepTheirRecords) {
  OpenDialog();
  // The list has no rows until the detector has answered.
  EXPECT_EQ(Combo("combo_select_proxy_type")->GetCount(), 0u);
  AnswerProxy(true, R"({"proxy_config":"http=10.0.0.1:8080;https=10.0.0.1:8080","username":"u","password":"p4ss"})");
  ui::Combo* type = Combo("combo_select_proxy_type");
  ASSERT_EQ(type->GetCount(), 3u);
  EXPECT_EQ(type->GetCurSel(), 2);
  EXPECT_EQ(Edit("proxy_address")->GetText(), "10.0.0.1");
  EXPECT_EQ(Edit("proxy_address_port")->GetText(), "8080");
  EXPECT_EQ(Edit("proxy_auth_username")->GetText(), "u");
  EXPECT_TRUE(Edit("proxy_auth_passport")->IsPassword());
  EXPECT_FALSE(Edit("proxy_address")->IsReadOnly());

  // Typed text is not part of the record until OK: after a switch to another type and back, the
  // address from the reply is shown again.
  Edit("proxy_address")->SetText("typed.example");
  ASSERT_TRUE(driver->ClickItem("combo_select_proxy_type", 1));
  EXPECT_EQ(Edit("proxy_address")->GetText(), "");
  EXPECT_TRUE(Edit("proxy_address")->IsReadOnly());
  EXPECT_FALSE(driver->IsEnabled("proxy_address"));
  ASSERT_TRUE(driver->ClickItem("combo_select_proxy_type", 2));
  EXPECT_EQ(Edit("proxy_address")->GetText(), "10.0.0.1");

  ASSERT_TRUE(driver->ClickItem("combo_select_proxy_type", 1));
  ASSERT_TRUE(driver->Click("btn_right_text"));
  // Only the type is sent; the user name and password that came with the HTTP proxy stay out of
  // the payload.
  EXPECT_EQ(SentProxies(), std::vector<std::string>{R"({"proxy_config":"no-proxy-server"})"});
}

TEST_F(SettingsTest, HttpProxyOkSendsBothRulesAndCredentials) {
  OpenDialog();
  AnswerProxy(true, R"({"proxy_config":"proxy-system","username":"","password":""})");
  EXPECT_EQ(Combo("combo_select_proxy_type")->GetCurSel(), 0);
  ASSERT_TRUE(driver->ClickItem("combo_select_proxy_type", 2));
  // The record of a type that was not reported starts with port 0, which is shown as an empty
  // field.
  EXPECT_EQ(Edit("proxy_address_port")->GetText(), "");
  Edit("proxy_address")->SetText("192.0.2.7");
  Edit("proxy_address_port")->SetText("3128");
  ASSERT_TRUE(driver->Click("btn_right_text"));
  // Host and port are sent twice, for http and for https. With both credentials empty, their keys
  // are left out.
  EXPECT_EQ(SentProxies(),
            std::vector<std::string>{R"({"proxy_config":"http=192.0.2.7:3128;https=192.0.2.7:3128"})"});
}

TEST_F(SettingsTest, HttpProxyWithoutHostOrWithABadPortIsRefused) {
  OpenDialog();
  AnswerProxy(true, R"({"proxy_config":"proxy-system","username":"","password":""})");
  ASSERT_TRUE(driver->ClickItem("combo_select_proxy_type", 2));
  struct Case {
    const char* host;
    const char* port;
  };
  // "8a" is not a number: the remembered port (0 for a fresh record) stays.
  const Case refused[] = {{"", "8080"}, {"192.0.2.7", "8a"}, {"192.0.2.7", "0"}, {"192.0.2.7", "65536"},
                          {"192.0.2.7", "-1"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.host) + ":" + c.port);
    Edit("proxy_address")->SetText(c.host);
    Edit("proxy_address_port")->SetText(c.port);
    ASSERT_TRUE(driver->Click("btn_right_text"));
    // A refusal sends nothing and keeps the dialog open, so the input can be corrected and the
    // next case can reuse the same dialog.
    EXPECT_TRUE(SentProxies().empty());
    EXPECT_EQ(driver->ChildCount("window_layer"), 1u);
    EXPECT_EQ(ToastTexts().back(), "Enter a proxy address and a port from 1 to 65535");
  }
  Edit("proxy_address")->SetText("192.0.2.7");
  // The highest port that is accepted. The keys in the expected text are in alphabetical order, so
  // the password comes first.
  Edit("proxy_address_port")->SetText("65535");
  Edit("proxy_auth_username")->SetText("user");
  Edit("proxy_auth_passport")->SetText("secret");
  ASSERT_TRUE(driver->Click("btn_right_text"));
  EXPECT_EQ(SentProxies(), std::vector<std::string>{R"({"password":"secret","proxy_config":)"
                                                    R"("http=192.0.2.7:65535;https=192.0.2.7:65535","username":"user"})"});
}

TEST_F(SettingsTest, AfterAFailedQueryOkAppliesNoProxy) {
  OpenDialog();
  AnswerProxy(false, "error_code: 3");
  // Row 0 is shown although the real setting is unknown. OK must not turn this display value into
  // a setting, so nothing is sent.
  EXPECT_EQ(Combo("combo_select_proxy_type")->GetCurSel(), 0);
  EXPECT_TRUE(Edit("proxy_address")->IsReadOnly());
  ASSERT_TRUE(driver->Click("btn_right_text"));
  EXPECT_TRUE(SentProxies().empty());
  EXPECT_EQ(driver->ChildCount("window_layer"), 0u);
}

TEST_F(SettingsTest, ChoosingTheSystemProxyAfterAFailedQueryIsApplied) {
  OpenDialog();
  AnswerProxy(false, "error_code: 3");
  // Going to another row and back makes row 0 a choice of the user, which is sent; in the test
  // before, the same row was only a display value and was not.
  ASSERT_TRUE(driver->ClickItem("combo_select_proxy_type", 1));
  ASSERT_TRUE(driver->ClickItem("combo_select_proxy_type", 0));
  ASSERT_TRUE(driver->Click("btn_right_text"));
  EXPECT_EQ(SentProxies(), std::vector<std::string>{R"({"proxy_config":"proxy-system"})"});
}

TEST_F(SettingsTest, WithoutTheDetectorNoProxyRowsAndNothingApplied) {
  Open();
  ASSERT_TRUE(driver->Click("settings"));
  EXPECT_EQ(Combo("combo_select_proxy_type")->GetCount(), 0u);
  ASSERT_TRUE(driver->Click("msg_cls_btn"));
  driver->RunPending();
  EXPECT_EQ(driver->ChildCount("window_layer"), 0u);
  // The shorter prefix matches both the opening and the closing report and so checks their order
  // as well.
  EXPECT_EQ(Reports("popup"), (std::vector<std::string>{"popup:settings", "popup_end:settings"}));
}

TEST(ProxyTextTest, ProxyStringsAndRules) {
  using namespace network::settings;
  ProxyConfig http;
  http.type = kHttp;
  http.host = "10.0.0.1";
  // The conversion writes the number as it is, even a negative one; the range is checked when the
  // dialog is confirmed.
  http.port = -5;
  EXPECT_EQ(ProxyConfigToProxyString(http), "http=10.0.0.1:-5;https=10.0.0.1:-5");
  ProxyConfig other;
  other.type = kSystem;
  EXPECT_EQ(ProxyConfigToProxyString(other), "proxy-system");
  other.type = kNoProxy;
  EXPECT_EQ(ProxyConfigToProxyString(other), "no-proxy-server");
  other.type = kUnknown;
  EXPECT_EQ(ProxyConfigToProxyString(other), "");
  // 9 is none of the known types and gets a name of its own, distinct from the one for kUnknown.
  const std::pair<uint8_t, const char*> names[] = {
      {kSystem, "System Proxy"}, {kNoProxy, "No Proxy"}, {kHttp, "HTTP Proxy"}, {kUnknown, "Unknown"}, {9, "Invalid"}};
  for (auto [type, name] : names) EXPECT_EQ(ProxyTypeToString(type), name);

  struct Case {
    const char* rules;
    const char* host;
    int32_t port;
  };
  // Empty parts between separators are skipped, and only the http rule is read. A rule without a
  // port, or with one that is no number, sets the host and leaves the port at 7. In "http=:9" the
  // empty host is skipped as well, so "9" becomes the host and the port stays 7.
  const Case cases[] = {
      {"http=h.example:81;https=x:1", "h.example", 81},
      {";;http=h:82", "h", 82},
      {"http=onlyhost", "onlyhost", 7},
      {"nothing", "keep", 7},
      {"", "keep", 7},
      {"http=h:port", "h", 7},
      {"http=:9", "9", 7},
  };
  for (const Case& c : cases) {
    ProxyConfig config;
    // Starting values that no rule contains, so a field the parser left alone can be told from one
    // it set.
    config.host = "keep";
    config.port = 7;
    ParseProxyRules(c.rules, config);
    EXPECT_EQ(config.host, c.host) << c.rules;
    EXPECT_EQ(config.port, c.port) << c.rules;
  }
}

TEST(ProxyTextTest, ProxyReplies) {
  using namespace network::settings;
  ProxyConfig http = ParseProxyConfigReply(R"({"proxy_config":"http=10.0.0.1:8080;https=10.0.0.1:8080"})");
  EXPECT_EQ(http.type, kHttp);
  EXPECT_EQ(http.host, "10.0.0.1");
  EXPECT_EQ(http.port, 8080);
  // An empty setting counts as an HTTP proxy with nothing filled in, not as an unknown type; that
  // one is kept for replies that are not JSON, such as the error text below.
  ProxyConfig empty = ParseProxyConfigReply(R"({"proxy_config":""})");
  EXPECT_EQ(empty.type, kHttp);
  EXPECT_EQ(empty.host, "");
  EXPECT_EQ(empty.port, 0);
  EXPECT_EQ(ParseProxyConfigReply("error_code: 2").type, kUnknown);
  // The credentials are read whatever the type is, so they are kept for the system proxy too.
  ProxyConfig system = ParseProxyConfigReply(R"({"proxy_config":"proxy-system","username":"a","password":"b"})");
  EXPECT_EQ(system.type, kSystem);
  EXPECT_EQ(system.username, "a");
  EXPECT_EQ(system.password, "b");
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
