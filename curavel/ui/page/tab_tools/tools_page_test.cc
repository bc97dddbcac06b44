/*
 * Drives the tools tab through a main window whose engine objects are fakes: a test clicks a
 * control, reads the call that reached a fake, plays the reply or fires an event by hand, and then
 * checks the dialog, the toasts and the usage reports. One base fixture builds the window and
 * opens the tab, and each dialog fixture clicks its own card on top of that. Two clocks are
 * involved: the driver's time moves timers and toast timeouts, while shell.tick feeds the start
 * times and durations in the reports. The helpers run the pending tasks after each step, so queued
 * work is done before the checks. The record tests near the top need no window.
 */
#include "curavel/ui/page/tab_tools/tab_tools_ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/base_paths.h"
#include "base/json_text.h"
#include "base/path_service.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/page/tab_tools/network_tools.h"
#include "curavel/ui/page/tab_tools/tool_dialogs.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "ui/global_manager.h"

namespace curavel {

namespace curavel_test {
namespace {

// SetUp clicks this item of main_tab and then expects to find the page in the window, so the
// number has to follow the order of the tabs.
constexpr size_t kToolsTab = 3;

nlohmann::json Json(const std::string& text) { return base::ParseJsonText(text); }

// Answers with the scripted paths; `during` runs while it is open.
class ScriptedFileDialog : public network_tools::FileOpenDialog {
 public:
  network_tools::FileDialogOutcome Run(const network_tools::FileDialogRequest& request,
                                       std::vector<std::string>* out) override {
    requests.push_back(request);
    // The hook runs before the paths are handed over, so whatever it does happens while the caller
    // is still waiting inside Run. The test that closes the window during the dialog depends on
    // this.
    if (during) during();
    *out = paths;
    // The outcome is independent of the paths: with kCancelled the list is filled all the same, so
    // a caller that looked only at the paths would go on to import them.
    return outcome;
  }
  std::vector<network_tools::FileDialogRequest> requests;
  std::vector<std::string> paths;
  network_tools::FileDialogOutcome outcome = network_tools::FileDialogOutcome::kChosen;
  std::function<void()> during;
};

// Base of the page tests. It owns the driver and the scripted file dialog and shares the fake
// engine objects; window and page are plain pointers into the control tree and are valid only
// while the window lives.
class ToolsPageTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // No test opens a real file dialog.
    network_tools::SetFileOpenDialogForTesting(&file_dialog);
    // The fakes are in the engine before the window is created and the tab is opened, so code that
    // looks an object up by name from then on gets the fake.
    tools_kit = shell.engine->Add("tools_kit");
    task_proxy = shell.engine->Add("task_proxy");
    monitor = shell.engine->Add("monitor_process");
    detector = shell.engine->Add("global.proc_detector");
    vespin = shell.engine->Add("global.vespin_detector");
    // The brand name comes back in the dump report, and App.exe is the name the process monitor is
    // started for and matches exits against.
    shell.current.name = "brand_a";
    shell.current.exe_filename = "App.exe";
    // The factories are global state. They are emptied before InstallToolsPage so that nothing
    // left over is installed beside the tools page, and again in TearDown for the tests that
    // follow.
    GetTopPageFactories() = {};
    // The ids come from one counter that keeps counting across windows. Without the reset only the
    // first test would see the ids 12 to 15 that the click test sends.
    ResetToolItemIdsForTesting();
    InstallToolsPage();
    // There is no matching delete here: the window goes away by itself after Close, which
    // CloseRequestsWaitUntilTheDialogEnds observes through a weak pointer.
    window = new CuravelMainUI();
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    ASSERT_TRUE(driver->ClickItem("main_tab", kToolsTab));
    page = FindPage(window->GetRoot());
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    UiTest::TearDown();
    GetTopPageFactories() = {};
    // The hook points at the fixture's file_dialog member, which dies with the fixture, so it has
    // to be cleared here.
    network_tools::SetFileOpenDialogForTesting(nullptr);
  }
  // Depth-first search that tests the control itself before its children and returns the first
  // match. A null control fails both casts and gives null, so a missing page shows up in SetUp's
  // assertion.
  static TabToolsUI* FindPage(ui::Control* control) {
    if (auto* found = dynamic_cast<TabToolsUI*>(control)) return found;
    if (auto* box = dynamic_cast<ui::Box*>(control)) {
      for (ui::Control* child : box->items()) {
        if (auto* found = FindPage(child)) return found;
      }
    }
    return nullptr;
  }

  ui::ListBox* List(const char* name) { return dynamic_cast<ui::ListBox*>(page->FindSubControl(name)); }
  // A card is not a list row: the list has a single row, and the cards are its children button_0,
  // button_1 and button_2. The list and its row must exist, because their pointers are used
  // without a test.
  ui::Box* Card(const char* list, int button) {
    auto* row = dynamic_cast<ui::Box*>(List(list)->GetItemAt(0));
    return dynamic_cast<ui::Box*>(row->FindSubControl("button_" + std::to_string(button)));
  }
  // A failed ASSERT leaves only this helper and not the calling test, which then runs on with the
  // failure recorded. The same holds for the other helpers that assert.
  void ClickCard(const char* list, int button) {
    ASSERT_TRUE(driver->Click(Card(list, button)));
    driver->RunPending();
  }
  // Gives null both for a root that is not a box and for an unknown name. Since a null root is
  // accepted too, lookups can be nested, as in In(In(dialog, section), name).
  static ui::Control* In(ui::Control* root, const std::string& name) {
    auto* box = dynamic_cast<ui::Box*>(root);
    return box ? box->FindSubControl(name) : nullptr;
  }
  // The "<missing>" text equals no expected label, so an absent control fails the comparison with
  // a readable value and does not crash the test.
  static std::string TextIn(ui::Control* root, const std::string& name) {
    auto* label = dynamic_cast<ui::Label*>(In(root, name));
    return label ? label->GetText() : "<missing>";
  }
  void ClickIn(ui::Control* root, const std::string& name) {
    ui::Control* control = In(root, name);
    ASSERT_NE(control, nullptr) << name;
    ASSERT_TRUE(driver->Click(control)) << name;
    driver->RunPending();
  }
  // Moves the driver's time for timers and toasts. Tests that check a reported duration set
  // shell.tick themselves, so the two clocks can differ on purpose.
  void Advance(int64_t ms) {
    driver->AdvanceTime(ms);
    driver->RunPending();
  }
  // Hands the event straight to the page. The tests use it to close the open dialog by a way other
  // than its close button, and the dialogs react differently: the trace dialog sends a stop, the
  // monitor dialog does not.
  void SendProductRequest() {
    ui::EventArgs msg;
    msg.Type = ProductRequestEvent;
    page->HandleEvent(msg);
    driver->RunPending();
  }
  std::vector<ItemToast*> Toasts() { return ShownToasts(*driver); }
  // The button icon is looked at before the toast's own icon, so a toast that offers a restart or
  // opens a file is classed by that button whatever icon it shows. No test expects "other", so an
  // unknown toast fails the comparison.
  static std::string Kind(ItemToast* toast) {
    const ToastParams& p = toast->params();
    if (p.btn_icon.find("restart") != std::string::npos) return "restart";
    if (p.btn_icon.find("openfile") != std::string::npos) return "openfile";
    if (p.icon.find("error") != std::string::npos) return "error";
    if (p.icon.find("ani_loading") != std::string::npos) return "loading";
    if (p.icon.find("blue") != std::string::npos) return "blue";
    return "other";
  }
  // The toasts as "kind:text:time".
  std::vector<std::string> ToastLines() {
    std::vector<std::string> out;
    for (ItemToast* toast : Toasts()) {
      // The text may hold colons itself, as in "error:Gone.Code:0x2:2000", so the lines are
      // compared whole and not split. The expected time is -1 for the restart, openfile and
      // loading toasts and 2000 for the blue and error ones.
      out.push_back(Kind(toast) + ":" + toast->params().text + ":" + std::to_string(toast->params().time_ms));
    }
    return out;
  }
  // Answers the newest call of the action.
  void Answer(FakeObject& object, const std::string& action, bool ok, const std::string& text) {
    // Only the last call is answered. To answer an earlier one, or the same one twice, a test
    // calls its stored reply directly, as the certificate test does.
    auto calls = object.Calls(action);
    ASSERT_FALSE(calls.empty()) << action;
    ASSERT_TRUE(calls.back()->reply) << action;
    calls.back()->reply(ok, text);
    driver->RunPending();
  }

  ScriptedFileDialog file_dialog;
  std::shared_ptr<FakeObject> tools_kit, task_proxy, monitor, detector, vespin;
  CuravelMainUI* window = nullptr;
  TabToolsUI* page = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

// Records.

TEST(ToolsRecordsTest, MainProcessComesFirstAndNamesSplitAtTheirParentheses) {
  using zel::sysinfo::ProcUsageInfo;
  auto proc = [](uint32_t pid, uint32_t parent, const char* name) {
    ProcUsageInfo p;
    p.pid = pid;
    p.parent_pid = parent;
    p.name = name;
    return p;
  };
  struct Case {
    std::vector<ProcUsageInfo> list;
    std::vector<uint32_t> order;
  };
  // In the first case pid 2 has parent 1, which is listed, while pid 1 has parent 0 and so is the
  // main process; it moves to the front and 2 and 3 keep their order. In the third, parent 40 is
  // not listed, so 9 is the main pid: both records with pid 9 lead, followed by 7 and 8.
  const Case cases[] = {
      {{proc(2, 1, "a"), proc(1, 0, "b"), proc(3, 1, "c")}, {1, 2, 3}},
      // Every parent in the list: the first record is the main process.
      {{proc(5, 6, "a"), proc(6, 5, "b")}, {5, 6}},
      // Records that share the main pid all come first.
      {{proc(7, 9, "a"), proc(8, 9, "b"), proc(9, 40, "c"), proc(9, 40, "d")}, {9, 9, 7, 8}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> order;
    for (const auto& p : OrderBrandProcesses(c.list)) order.push_back(p.pid);
    EXPECT_EQ(order, c.order);
  }
  struct Name {
    const char* name;
    const char* shown;
    const char* type;
  };
  // The type is the text between a "(" and a later ")", and the shown name is what stands before
  // it without its trailing blanks; text after the ")" is dropped, as the "x" in the second case.
  // Without such a pair in that order the whole name stays and the type is empty. "()" is a valid
  // pair that leaves both empty.
  const Name names[] = {
      {"Kalvo (renderer)", "Kalvo", "renderer"},
      {"Kalvo \t (gpu) x", "Kalvo", "gpu"},
      {"Kalvo", "Kalvo", ""},
      {"Kalvo )gpu(", "Kalvo )gpu(", ""},
      {"Kalvo (open", "Kalvo (open", ""},
      {"()", "", ""},
  };
  for (const Name& n : names) {
    ProcUsageInfo p = proc(1, 0, n.name);
    p.cmd_line = "cmd";
    DumpProcessInfo info = ToDumpProcessInfo(p);
    EXPECT_EQ(info.name, n.shown) << n.name;
    EXPECT_EQ(info.process_type, n.type) << n.name;
    EXPECT_EQ(info.cmd_line, "cmd");
  }
}

TEST(ToolsRecordsTest, DumpAnnotationsAndTraceStamps) {
  // Both slash styles separate components, and the dot check applies to the last component, so
  // "a/.." gives an empty annotation and not "a". In the last case 63 letters and a two-byte
  // character make 65 bytes; a plain cut at 64 would keep half of the character, so it is dropped
  // whole and 63 bytes remain.
  const std::pair<std::string, std::string> cases[] = {
      {"renderer", "renderer"},
      {"..\\..\\x", "x"},
      {"/etc/passwd", "passwd"},
      {"..", ""},
      {".", ""},
      {"a/..", ""},
      {"tab\there", "tabhere"},
      {std::string(80, 'a'), std::string(64, 'a')},
      // Cut at 64 bytes without splitting a character.
      {std::string(63, 'a') + "\xC3\xA4", std::string(63, 'a')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeDumpAnnotation(in), out) << in;
  // Each field from the month down is a single digit, so the expected stamp shows the padding to
  // two places. The time is written with hyphens because a colon cannot stand in a Windows file
  // name.
  base::Time::Exploded t;
  t.year = 2026;
  t.month = 1;
  t.day_of_month = 2;
  t.hour = 3;
  t.minute = 4;
  t.second = 5;
  EXPECT_EQ(TraceFileStamp(t), "trace_2026-01-02T03-04-05");
}

// Cards.

TEST_F(ToolsPageTest, CardsFillThreeListsOneRowEach) {
  struct Case {
    const char* list;
    std::vector<std::string> titles;  // "" for a hidden button
    std::vector<bool> with_description;
  };
  // Cards fill the row from button_0 on. Unused buttons are hidden and not removed, which is why
  // the loop still expects to find all three before it checks their visibility.
  const Case cases[] = {
      {"tools_list_diagnosis", {"Record a trace", "Create dumps", ""}, {true, false, false}},
      {"tools_list_certifacte", {"Import certificates", "", ""}, {true, false, false}},
      {"tools_list_system_monitor", {"Process monitor", "", ""}, {true, false, false}},
  };
  for (const Case& c : cases) {
    ASSERT_NE(List(c.list), nullptr) << c.list;
    EXPECT_EQ(List(c.list)->GetCount(), 1u) << c.list;
    for (int i = 0; i < 3; ++i) {
      ui::Box* card = Card(c.list, i);
      ASSERT_NE(card, nullptr);
      EXPECT_EQ(card->IsVisible(), !c.titles[i].empty()) << c.list << i;
      if (c.titles[i].empty()) continue;
      EXPECT_EQ(TextIn(card, "item_title"), c.titles[i]);
      EXPECT_EQ(In(card, "item_sub_title")->IsVisible(), c.with_description[i]) << c.list << i;
    }
  }
  EXPECT_EQ(TextIn(Card("tools_list_diagnosis", 0), "item_sub_title"),
            "Record what the system does while the problem happens");
}

TEST_F(ToolsPageTest, CardClicksCarryTheirIdAndOnlyTaggedClicksCount) {
  struct Case {
    int64_t id;
    int64_t tag;
    bool trace, dump, monitor;
    const char* report;  // "" when nothing is reported
  };
  // The ids follow the order of the lists: 12 and 13 are the diagnosis cards, 14 the certificate
  // card and 15 the monitor card. Id 12 without the tag does nothing at all, while the unknown id
  // 99 opens nothing but is still reported, with empty fields.
  const Case cases[] = {
      {12, kToolItemClickTag, true, false, false, "click:record_trace:record_trace"},
      {13, kToolItemClickTag, false, true, false, "click:create_dump:create_dump"},
      {14, kToolItemClickTag, false, false, false, "click:import_certs:"},
      {15, kToolItemClickTag, false, false, true, "click::"},
      {12, 0, false, false, false, ""},
      {99, kToolItemClickTag, false, false, false, "click::"},
  };
  for (const Case& c : cases) {
    shell.reports.clear();
    // Every notification comes from the diagnosis list, even for ids 14 and 15, whose cards sit in
    // other lists. The id and the tag decide what opens, not the sender.
    window->SendNotify(List("tools_list_diagnosis"), ui::kEventClick, c.id, c.tag);
    driver->RunPending();
    EXPECT_EQ(page->trace_dialog() != nullptr, c.trace) << c.id;
    EXPECT_EQ(page->dump_dialog() != nullptr, c.dump) << c.id;
    EXPECT_EQ(page->monitor_dialog() != nullptr, c.monitor) << c.id;
    auto clicks = Reports("click:");
    if (*c.report) {
      ASSERT_EQ(clicks.size(), 1u) << c.id;
      EXPECT_EQ(clicks[0], c.report);
    } else {
      EXPECT_TRUE(clicks.empty()) << c.id;
    }
    // Closes whatever the case opened. Otherwise its dialog would still be there when the next
    // case checks that none is.
    SendProductRequest();
  }
  // A real click on the dump card goes the same way.
  ClickCard("tools_list_diagnosis", 1);
  EXPECT_NE(page->dump_dialog(), nullptr);
}

// Trace dialog.

class TraceDialogTest : public ToolsPageTest {
 protected:
  void SetUp() override {
    ToolsPageTest::SetUp();
    ClickCard("tools_list_diagnosis", 0);
    dialog = page->trace_dialog();
    ASSERT_NE(dialog, nullptr);
  }
  // The running view appears with the successful reply and not with the click, so both steps are
  // needed before a test can save or cancel.
  void Start() {
    ClickIn(dialog, "start_trace_btn");
    Answer(*tools_kit, "action.command.xperf.start", true, "{\"error\":0}");
  }
  std::string Elapsed() { return TextIn(dialog, "msg_content1"); }
  // Asks for both conditions, so a false result alone does not prove that the start view is
  // showing: it is also false when both boxes are visible or both hidden.
  bool Running() { return In(dialog, "box_runing")->IsVisible() && !In(dialog, "box_start")->IsVisible(); }
  std::string Icon(const char* button) { return In(In(dialog, button), "ico")->GetBkImage(); }

  MsgBoxTrace* dialog = nullptr;
};

TEST_F(TraceDialogTest, StartCountsSecondsAndSaveReturnsToTheStartView) {
  EXPECT_EQ(TextIn(dialog, "msg_title"), "Record a trace");
  EXPECT_EQ(Reports("popup:"), std::vector<std::string>{"popup:record_trace"});
  ClickIn(dialog, "start_trace_btn");
  // From the click to the reply the button is disabled and shows the loading image, which keeps a
  // second click from sending another start.
  EXPECT_FALSE(In(dialog, "start_trace_btn")->IsEnabled());
  EXPECT_NE(Icon("start_trace_btn").find("ani_loading.gif"), std::string::npos);
  auto start = tools_kit->Calls("action.command.xperf.start");
  ASSERT_EQ(start.size(), 1u);
  nlohmann::json config = Json(start[0]->payload);
  EXPECT_EQ(config["min_buffers"], 1024);
  EXPECT_EQ(config["max_buffers"], 0);
  EXPECT_EQ(config["buffer_size"], 8192);
  EXPECT_EQ(config["trace_dir"], "/data/b/trace");
  EXPECT_EQ(config["kernel_flag"], "base+dispatcher+virt_alloc+fileio+cswitch+network");
  // The last field is the shell tick at the start, 1000. The later reports repeat it and add the
  // duration.
  EXPECT_EQ(Reports("click:start_trace"), std::vector<std::string>{"click:start_trace:1000"});

  Answer(*tools_kit, "action.command.xperf.start", true, "{\"error\":0}");
  EXPECT_TRUE(Running());
  EXPECT_TRUE(In(dialog, "start_trace_btn")->IsEnabled());
  EXPECT_EQ(Elapsed(), "00:00");
  EXPECT_EQ(ToastLines(), std::vector<std::string>{"blue:The trace is being recorded:2000"});
  Advance(75000);
  EXPECT_EQ(Elapsed(), "01:15");

  // The label shows 75 s of the driver's time, while the report takes its duration from the tick:
  // 76000 - 1000 = 75000. The tick has to be set before the click, because the report is made
  // then.
  shell.tick = 76000;
  ClickIn(dialog, "save_save_btn");
  // These five seconds pass while the save is still unanswered. The label stays at 01:15, so it is
  // the click that stops the counting and not the reply.
  Advance(5000);
  EXPECT_EQ(Elapsed(), "01:15");
  EXPECT_FALSE(In(dialog, "cancel_trace_btn")->IsEnabled());
  EXPECT_FALSE(In(dialog, "save_save_btn")->IsEnabled());
  auto save = tools_kit->Calls("action.command.xperf.save");
  ASSERT_EQ(save.size(), 1u);
  nlohmann::json param = Json(save[0]->payload);
  EXPECT_EQ(param["trace_dir"], "/data/b/trace");
  std::smatch m;
  std::string etl = param["file_path_etl"];
  // The stamp holds a time the test does not control, so only its shape is matched. The captured
  // stem is then used to check that the zip file has the same name as the etl file.
  ASSERT_TRUE(std::regex_match(etl, m, std::regex(R"J(/data/b/trace/(trace_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)\.etl)J")))
      << etl;
  EXPECT_EQ(param["file_path_zip"], "/home/u/Downloads/" + m[1].str() + ".zip");
  EXPECT_EQ(Reports("tool_click:end_trace"), std::vector<std::string>{"tool_click:end_trace:1000:75000"});

  Answer(*tools_kit, "action.command.xperf.save", true, "{\"error\":0,\"args\":\"/home/u/Downloads/t.zip\"}");
  EXPECT_FALSE(Running());
  EXPECT_EQ(Elapsed(), "00:00");
  EXPECT_TRUE(In(dialog, "save_save_btn")->IsEnabled());
  // The start toast has timed out meanwhile.
  ASSERT_EQ(Toasts().size(), 1u);
  ItemToast* saved = Toasts().back();
  EXPECT_EQ(Kind(saved), "openfile");
  EXPECT_EQ(saved->params().text, "The trace was saved: /home/u/Downloads/t.zip");
  EXPECT_EQ(saved->params().time_ms, -1);
  // Closing the toast must not open anything; only the toast's own button starts Explorer with the
  // saved file selected.
  saved->params().callback(kBtnTypeClose);
  EXPECT_TRUE(task_proxy->Calls("action.start_process").empty());
  saved->params().callback(kBtnTypeToast);
  auto open = task_proxy->Calls("action.start_process");
  ASSERT_EQ(open.size(), 1u);
  // Both sides are parsed, so the order of the keys and the spacing in the payload do not matter.
  // The path is in quotes inside args because it may contain blanks.
  EXPECT_EQ(Json(open[0]->payload),
            Json(R"J({"args":"/select, \"/home/u/Downloads/t.zip\"","file_path":"explorer.exe","is_shell":true,)J"
                 R"J("is_show":true,"operation":"open","work_path":""})J"));
  // An open that fails says so.
  ASSERT_TRUE(open[0]->reply);
  shell.toasts.clear();
  // Here the reply is called directly and shell.toasts is read in place of the toasts on screen,
  // so the pending tasks need not run before the check.
  open[0]->reply(false, "");
  ASSERT_EQ(shell.toasts.size(), 1u);
  EXPECT_EQ(shell.toasts[0].text, "The file, folder or address could not be opened.");
  EXPECT_EQ(shell.toasts[0].type, kToastError);
}

TEST_F(TraceDialogTest, MinutesAreNotCapped) {
  Start();
  // 6000 s are 100 minutes: the minutes grow to three digits and do not roll over into hours.
  Advance(6000 * 1000);
  EXPECT_EQ(Elapsed(), "100:00");
  EXPECT_EQ(FormatElapsedTime(59), "00:59");
  EXPECT_EQ(FormatElapsedTime(61), "01:01");
}

TEST_F(TraceDialogTest, CancelStopsTheSecondsBeforeItsReply) {
  Start();
  Advance(3000);
  // The report gives 4500 - 1000 = 3500 ms although the label has counted only the 3 s of driver
  // time, because the two come from different clocks.
  shell.tick = 4500;
  ClickIn(dialog, "cancel_trace_btn");
  auto stop = tools_kit->Calls("action.command.xperf.stop");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0]->payload, "/data/b/trace");
  EXPECT_EQ(Reports("click:cancel"), std::vector<std::string>{"click:cancel_trace:1000:3500"});
  Advance(5000);
  EXPECT_EQ(Elapsed(), "00:03");
  EXPECT_FALSE(In(dialog, "cancel_trace_btn")->IsEnabled());
  EXPECT_NE(Icon("cancel_trace_btn").find("ani_loading.gif"), std::string::npos);

  // A failed cancel leaves the running view, stopped, with both buttons back.
  Answer(*tools_kit, "action.command.xperf.stop", false, "{\"error\":2,\"error_msg\":\"Gone.\"}");
  EXPECT_TRUE(Running());
  EXPECT_EQ(Elapsed(), "00:03");
  EXPECT_TRUE(In(dialog, "cancel_trace_btn")->IsEnabled());
  EXPECT_TRUE(In(dialog, "save_save_btn")->IsEnabled());
  // The message and the code are joined without a blank between them, and the code is in
  // hexadecimal.
  EXPECT_EQ(ToastLines().back(), "error:Gone.Code:0x2:2000");

  // After the failed attempt a second cancel is still accepted, and only a successful one returns
  // to the start view and resets the label to 00:00.
  ClickIn(dialog, "cancel_trace_btn");
  Answer(*tools_kit, "action.command.xperf.stop", true, "{\"error\":0}");
  EXPECT_FALSE(Running());
  EXPECT_EQ(Elapsed(), "00:00");
}

TEST_F(TraceDialogTest, CloseButtonAndProductRequestSendACancel) {
  // Closing sends the stop even when no trace was ever started, so the close path does not depend
  // on the state of the dialog.
  ClickIn(dialog, "msg_cls_btn");
  EXPECT_EQ(tools_kit->Calls("action.command.xperf.stop").size(), 1u);
  // Before any start the duration counts from tick 0.
  EXPECT_EQ(Reports("click:cancel_trace"), std::vector<std::string>{"click:cancel_trace:0:1000"});
  EXPECT_EQ(page->trace_dialog(), nullptr);
  EXPECT_EQ(Reports("popup_end:"), std::vector<std::string>{"popup_end:record_trace"});

  ClickCard("tools_list_diagnosis", 0);
  // The first dialog is gone, so the pointer must be fetched again before Start and the other
  // helpers use it.
  dialog = page->trace_dialog();
  Start();
  ClickIn(dialog, "save_save_btn");
  // The dialog goes away while the save is still unanswered, and the closing sends the second
  // stop.
  SendProductRequest();
  EXPECT_EQ(page->trace_dialog(), nullptr);
  EXPECT_EQ(tools_kit->Calls("action.command.xperf.stop").size(), 2u);
  // The late save reply only shows its toast.
  Answer(*tools_kit, "action.command.xperf.save", true, "{\"args\":\"/data/b/trace/t.etl\"}");
  EXPECT_EQ(ToastLines().back(), "openfile:The trace was saved: /data/b/trace/t.etl:-1");
}

TEST_F(TraceDialogTest, FailedRepliesShowTheirToast) {
  struct Case {
    bool ok;
    std::string reply;
    std::string toast;  // "" for none
  };
  // Error 5, access denied on Windows, gets the restart offer in place of its own message. Other
  // failures show the message and the code in hexadecimal, so 31 becomes 0x1f. The last case has
  // the same code 31 but arrives with ok set, and it counts as a success: the flag decides, not
  // the code in the text.
  const Case cases[] = {
      {false, R"J({"error":5,"error_msg":"Access is denied."})J",
       "restart:Administrator rights are needed: restart the tool as administrator:-1"},
      {false, R"J({"error":31,"error_msg":"A device attached to the system is not functioning."})J",
       "error:A device attached to the system is not functioning.Code:0x1f:2000"},
      // A failure without a code, or a reply that is not JSON, is not silent.
      {false, R"J({"error":0})J", "error:Code:0x0:2000"},
      {false, "not json", "error:Code:0x0:2000"},
      {true, R"J({"error":31})J", "blue:The trace is being recorded:2000"},
  };
  for (const Case& c : cases) {
    // The restart toast has no time limit and would still be there for the next case, which
    // expects exactly one line. Toasts() returns a copy, so removing toasts inside the loop does
    // not disturb it.
    for (ItemToast* toast : Toasts()) UINotify::GetInstance()->RemoveToast(toast->params().id);
    driver->RunPending();
    ClickIn(dialog, "start_trace_btn");
    Answer(*tools_kit, "action.command.xperf.start", c.ok, c.reply);
    EXPECT_EQ(ToastLines(), std::vector<std::string>{c.toast}) << c.reply;
    EXPECT_EQ(Running(), c.ok) << c.reply;
    EXPECT_TRUE(In(dialog, "start_trace_btn")->IsEnabled());
    EXPECT_NE(Icon("start_trace_btn").find("start_icon.svg"), std::string::npos);
    if (c.ok) {
      // A success leaves the dialog in the running view; the cancel brings it back to the start
      // view, where the start button is shown again.
      ClickIn(dialog, "cancel_trace_btn");
      Answer(*tools_kit, "action.command.xperf.stop", true, "{}");
    }
  }
  ASSERT_EQ(Kind(Toasts().front()), "blue");
}

TEST_F(TraceDialogTest, RestartToastButtonRestartsElevated) {
  ClickIn(dialog, "start_trace_btn");
  Answer(*tools_kit, "action.command.xperf.start", false, R"J({"error":5})J");
  ASSERT_EQ(Toasts().size(), 1u);
  Toasts()[0]->params().callback(kBtnTypeToast);
  driver->RunPending();
  EXPECT_TRUE(shell.restart_requested);
  EXPECT_TRUE(shell.restart_elevated);
}

TEST_F(TraceDialogTest, WithoutDownloadsTheTraceStaysInTheTraceFolder) {
  // Cleared after the dialog has opened, so the test also shows that the folder is read when the
  // save is made. Without it the zip path is sent empty and only the etl path is given.
  shell.downloads.clear();
  Start();
  ClickIn(dialog, "save_save_btn");
  auto save = tools_kit->Calls("action.command.xperf.save");
  ASSERT_EQ(save.size(), 1u);
  nlohmann::json param = Json(save[0]->payload);
  EXPECT_EQ(param["file_path_zip"], "");
  EXPECT_TRUE(param["file_path_etl"].get<std::string>().starts_with("/data/b/trace/trace_"));
}

// Dump dialog.

class DumpDialogTest : public ToolsPageTest {
 protected:
  void SetUp() override {
    ToolsPageTest::SetUp();
    ClickCard("tools_list_diagnosis", 1);
    dialog = page->dump_dialog();
    ASSERT_NE(dialog, nullptr);
  }
  // Plays the detector's event with a process list as its JSON payload. Whether the dialog takes
  // the list depends on what came before: a list that was already delivered, or a refresh that was
  // asked for.
  void FireList(const std::string& json) {
    detector->Fire("event_info_data_brand", json);
    driver->RunPending();
  }
  ui::ListBox* Rows() { return dynamic_cast<ui::ListBox*>(In(dialog, "proc_info_list_dump")); }
  ItemDumpProcInfo* Row(size_t i) { return dynamic_cast<ItemDumpProcInfo*>(Rows()->GetItemAt(i)); }
  std::vector<bool> Ticks() {
    std::vector<bool> out;
    for (size_t i = 0; i < Rows()->GetCount(); ++i) out.push_back(Row(i)->checkbox()->IsSelected());
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (size_t i = 0; i < Rows()->GetCount(); ++i) {
      out.push_back(TextIn(Row(i), "name") + "|" + TextIn(Row(i), "pid") + "|" + TextIn(Row(i), "type"));
    }
    return out;
  }
  bool SelectAll() { return dynamic_cast<ui::CheckBox*>(In(dialog, "select_all"))->IsSelected(); }
  bool CreateEnabled() { return In(dialog, "btn_create_dump")->IsEnabled(); }
  // The one view shown: "checking", "list" or "empty".
  std::string View() {
    std::string shown;
    for (auto [name, view] : {std::pair{"result_checking", "checking"}, {"result", "list"}, {"result_empty", "empty"}}) {
      // Views that are visible together are joined, for example as "checking+list", and no visible
      // view gives an empty string. Neither equals an expected value, so the checks also prove
      // that the views exclude each other.
      if (In(dialog, name)->IsVisible()) shown += shown.empty() ? view : std::string("+") + view;
    }
    return shown;
  }
  bool Checking() { return View() == "checking"; }
  void Tick(size_t i) {
    ASSERT_TRUE(driver->Click(Row(i)->checkbox()));
    driver->RunPending();
  }

  // The main process, pid 20, is second on purpose: its parent 1 is not in the list, while the
  // parent of 21 and 22 is. The rows must therefore come out as 20, 21, 22.
  static constexpr const char* kThree =
      R"J([{"pid":21,"parent_pid":20,"name":"App (renderer)","cmd_line":"app --type=renderer"},)J"
      R"J({"pid":20,"parent_pid":1,"name":"App","cmd_line":"app"},)J"
      R"J({"pid":22,"parent_pid":20,"name":"App (gpu)","cmd_line":"app --type=gpu"}])J";
  MsgBoxDump* dialog = nullptr;
};

TEST_F(DumpDialogTest, ThreeProcessesGiveThreeTickedRowsMainFirst) {
  EXPECT_TRUE(Checking());
  EXPECT_FALSE(CreateEnabled());
  ASSERT_EQ(detector->events["event_info_data_brand"].size(), 1u);
  FireList(kThree);
  EXPECT_FALSE(Checking());
  EXPECT_EQ(Names(), (std::vector<std::string>{"App|20|", "App|21|renderer", "App|22|gpu"}));
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(SelectAll());
  EXPECT_TRUE(CreateEnabled());
  EXPECT_EQ(In(Row(1), "cmd_line")->GetToolTipText(), "app --type=renderer");

  // One unticked row clears "select all" but leaves the create button enabled, since two rows are
  // still chosen. Ticking the row again completes the set and brings "select all" back.
  Tick(1);
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(SelectAll());
  EXPECT_TRUE(CreateEnabled());
  Tick(1);
  EXPECT_TRUE(SelectAll());
  // The box is on at this point, so the click turns it off and unticks every row. With nothing
  // chosen there is nothing to dump, and the create button is disabled.
  ClickIn(dialog, "select_all");
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(CreateEnabled());
  ClickIn(dialog, "select_all");
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(CreateEnabled());
}

TEST_F(DumpDialogTest, WithoutAProductProcessTheDialogSaysSoUntilOneRuns) {
  FireList("[]");
  EXPECT_EQ(View(), "empty");
  EXPECT_FALSE(CreateEnabled());
  EXPECT_EQ(TextIn(dialog, "empty_text"), "No process of the product is running. Start the product, then press Refresh.");
  // The disabled button wears the theme's disabled colour, not the accent.
  EXPECT_EQ(In(dialog, "btn_create_dump")->GetBkColorValue(), 0xFFE4E7ECu);
  // An empty list does not count as delivered. The dialog keeps listening, and the next list with
  // processes is taken without a press of Refresh.
  FireList("[]");
  EXPECT_EQ(View(), "empty");
  FireList(kThree);
  EXPECT_EQ(View(), "list");
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(CreateEnabled());
  EXPECT_EQ(In(dialog, "btn_create_dump")->GetBkColorValue(), 0xFF2F6BDEu);
}

TEST_F(DumpDialogTest, LaterListsWaitForRefreshAndAnEmptyOneShowsTheEmptyView) {
  FireList(kThree);
  Tick(0);
  // Once a list with processes has been delivered, later ones are ignored. Otherwise the rows
  // would be rebuilt under the user and the untick of row 0 would be lost.
  FireList(R"J([{"pid":30,"parent_pid":0,"name":"App"}])J");
  EXPECT_EQ(Rows()->GetCount(), 3u);
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, true, true}));

  // The refresh lets new lists in again, and the two empty ones do not use it up: the list of
  // three is still taken without a second click. Its rows are all ticked, so the earlier untick
  // does not survive a refresh.
  ClickIn(dialog, "btn_refresh_proc_list");
  FireList("[]");
  EXPECT_EQ(View(), "empty");
  EXPECT_FALSE(CreateEnabled());
  FireList("[]");
  EXPECT_EQ(View(), "empty");
  FireList(kThree);
  EXPECT_FALSE(Checking());
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, true}));
  // Delivered again: later lists wait for the next refresh.
  FireList(R"J([{"pid":30,"parent_pid":0,"name":"App"}])J");
  EXPECT_EQ(Rows()->GetCount(), 3u);
}

TEST_F(DumpDialogTest, CreateSendsTheTickedProcessesAndShowsTheResult) {
  FireList(kThree);
  // Leaves out the gpu process, pid 22, so that the payload can be seen to hold only the ticked
  // rows.
  Tick(2);
  shell.tick = 2000;
  ClickIn(dialog, "btn_create_dump");
  EXPECT_FALSE(CreateEnabled());
  auto calls = tools_kit->Calls("action.collect_dump");
  ASSERT_EQ(calls.size(), 1u);
  // The pairs form a JSON array, and arrays compare in order, so this also requires pid 20 before
  // pid 21. The main process has no type and is sent with an empty annotation.
  EXPECT_EQ(Json(calls[0]->payload),
            Json(R"J({"dump_dir":"/home/u/Downloads","dump_type":1,"pid_map_annotation":[[20,""],[21,"renderer"]]})J"));
  EXPECT_EQ(Reports("tool_click:start_dump"), std::vector<std::string>{"tool_click:start_dump:2000:brand_a:2:mini"});
  EXPECT_EQ(ToastLines(), std::vector<std::string>{"loading:Writing the dumps…:-1"});

  shell.tick = 2600;
  Answer(*tools_kit, "action.collect_dump", true,
         R"J({"result":0,"error_msg":"Dump files created successfully.","real_dump_dir":"/home/u/Downloads/Dump1"})J");
  // The start tick and the duration: the create click came at 2000 and the reply at 2600, which
  // makes 600.
  EXPECT_EQ(Reports("dump_end:"), std::vector<std::string>{"dump_end:2000:600"});
  EXPECT_TRUE(CreateEnabled());
  // The loading toast has no time limit and has to be taken down by the reply; only the result
  // toast is left.
  EXPECT_EQ(ToastLines(), std::vector<std::string>{"openfile:The dumps were saved in /home/u/Downloads/Dump1:-1"});
  Toasts()[0]->params().callback(kBtnTypeToast);
  auto open = task_proxy->Calls("action.start_process");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(Json(open[0]->payload)["args"], "/select, \"/home/u/Downloads/Dump1\"");

  // A full dump, and a failure.
  auto* combo = dynamic_cast<ui::Combo*>(In(dialog, "combo_select_dump_type"));
  ASSERT_EQ(combo->GetCount(), 2u);
  EXPECT_EQ(combo->GetText(), "Mini dump");
  combo->SelectItem(1);
  ClickIn(dialog, "btn_create_dump");
  calls = tools_kit->Calls("action.collect_dump");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Json(calls[1]->payload)["dump_type"], 2);
  Answer(*tools_kit, "action.collect_dump", false, R"J({"result":2,"error_msg":"Cannot create dump file."})J");
  EXPECT_EQ(ToastLines().back(), "error:The dumps could not be written: Cannot create dump file.:2000");
  // A process the user may not read.
  ClickIn(dialog, "btn_create_dump");
  // Result 4 gets a longer text of its own and the reply's error_msg is not shown, unlike result 2
  // above, whose message is passed on.
  Answer(*tools_kit, "action.collect_dump", false, R"J({"result":4,"error_msg":"Access is denied."})J");
  EXPECT_EQ(ToastLines().back(),
            "error:The dumps could not be written: access was denied: the process belongs to another user, or "
            "administrator rights are needed.:2000");
  EXPECT_EQ(Kind(Toasts()[0]), "openfile");
  EXPECT_TRUE(CreateEnabled());
}

TEST_F(DumpDialogTest, AnnotationsFromCommandLinesStayOneFileNameComponent) {
  // The JSON escapes give the types "..\x", "/etc/x", ".." and an "a" and a "b" with a control
  // character between them. The first two both become "x"; the pid sent with each pair still tells
  // them apart.
  FireList(R"J([{"pid":20,"parent_pid":0,"name":"App (..\\x)"},{"pid":21,"parent_pid":20,"name":"App (/etc/x)"},)J"
           R"J({"pid":22,"parent_pid":20,"name":"App (..)"},{"pid":23,"parent_pid":20,"name":"App (a\u0001b)"}])J");
  ClickIn(dialog, "btn_create_dump");
  auto calls = tools_kit->Calls("action.collect_dump");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Json(calls[0]->payload)["pid_map_annotation"],
            Json(R"J([[20,"x"],[21,"x"],[22,""],[23,"ab"]])J"));
  // The row still shows what the process said of itself.
  EXPECT_EQ(TextIn(Row(1), "type"), "/etc/x");
}

TEST_F(DumpDialogTest, WithoutDownloadsDumpsGoToTheBrandDumpFolder) {
  shell.downloads.clear();
  FireList(kThree);
  ClickIn(dialog, "btn_create_dump");
  auto calls = tools_kit->Calls("action.collect_dump");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Json(calls[0]->payload)["dump_dir"], "/data/b/dump");
}

TEST_F(DumpDialogTest, ClosingForgetsTheListSubscriptionAndTheLoadingToast) {
  FireList(kThree);
  ClickIn(dialog, "btn_create_dump");
  ASSERT_EQ(Toasts().size(), 1u);
  // Closing in the middle of a dump has to take the loading toast along, since it has no time
  // limit and would stay on screen.
  SendProductRequest();
  EXPECT_EQ(page->dump_dialog(), nullptr);
  EXPECT_TRUE(Toasts().empty());
  EXPECT_EQ(Reports("popup_end:"), std::vector<std::string>{"popup_end:create_dump"});
  // A late reply reaches no dialog.
  Answer(*tools_kit, "action.collect_dump", true, R"J({"result":0,"real_dump_dir":"/d"})J");
  // This differs from the trace dialog, where a late save reply still shows its toast after the
  // dialog has closed.
  EXPECT_TRUE(Toasts().empty());
}

// Process monitor dialog.

class MonitorDialogTest : public ToolsPageTest {
 protected:
  void SetUp() override {
    ToolsPageTest::SetUp();
    ClickCard("tools_list_system_monitor", 0);
    dialog = page->monitor_dialog();
    ASSERT_NE(dialog, nullptr);
  }
  void FireExit(const std::string& json) {
    monitor->Fire("event.monitor.process", json);
    driver->RunPending();
  }
  // Both sections hold a list of the same name, so the section has to be found first; a search
  // from the dialog could not tell the two apart.
  ui::ListBox* ListIn(const char* section) {
    return dynamic_cast<ui::ListBox*>(In(In(dialog, section), "monitor_process_list"));
  }
  ui::ListBox* Normal() { return ListIn("process_result"); }
  ui::ListBox* Kernel() { return ListIn("kernel_process_result"); }
  std::string RowText(ui::ListBox* list, size_t i, const char* label) {
    return TextIn(list->GetItemAt(i), label);
  }
  std::string RowColor(ui::ListBox* list, size_t i, const char* label) {
    auto* l = dynamic_cast<ui::Label*>(In(list->GetItemAt(i), label));
    return l ? l->GetStateTextColor(ui::kControlStateNormal) : "<missing>";
  }
  bool Running() { return In(dialog, "btn_monitor_stop")->IsVisible() && !In(dialog, "btn_monitor_start")->IsVisible(); }

  MsgBoxProcessMonitor* dialog = nullptr;
};

TEST_F(MonitorDialogTest, StartsAndStopsTheMonitorForTheBrandExecutable) {
  EXPECT_EQ(TextIn(In(dialog, "process_result"), "notice"), "Exits of App.exe");
  EXPECT_EQ(TextIn(In(dialog, "kernel_process_result"), "notice"), "Exits of App.exe seen only by the kernel");
  EXPECT_FALSE(Running());
  EXPECT_FALSE(In(dialog, "btn_clean")->IsEnabled());
  ClickIn(dialog, "btn_monitor_start");
  auto start = monitor->Calls("action.monitor.process.start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(Json(start[0]->payload), Json(R"J({"exe_file_name":"App.exe"})J"));
  // The buttons change over with this successful reply; a refused start leaves the dialog idle, as
  // the next test shows.
  Answer(*monitor, "action.monitor.process.start", true, R"J({"error_code":0,"error_code_text":""})J");
  EXPECT_TRUE(Running());
  ClickIn(dialog, "btn_monitor_stop");
  auto stop = monitor->Calls("action.monitor.process.stop");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0]->payload, "");
  // Whatever the stop reply says.
  Answer(*monitor, "action.monitor.process.stop", false, "");
  EXPECT_FALSE(Running());
}

TEST_F(MonitorDialogTest, StartErrorsShowToastsAndKeepTheDialogIdle) {
  struct Case {
    std::string reply;
    std::string toast;
  };
  // Code 5 leads to the same restart offer as in the trace dialog. Other codes are shown in
  // decimal here and not in hexadecimal, and the text that comes with them is left out.
  const Case cases[] = {
      {R"J({"error_code":5,"error_code_text":"Access is denied."})J", "restart:Administrator rights are needed: restart the tool as administrator:-1"},
      {R"J({"error_code":87,"error_code_text":"The parameter is incorrect."})J",
       "error:Failed, error code 87:2000"},
  };
  for (const Case& c : cases) {
    for (ItemToast* toast : Toasts()) UINotify::GetInstance()->RemoveToast(toast->params().id);
    driver->RunPending();
    ClickIn(dialog, "btn_monitor_start");
    Answer(*monitor, "action.monitor.process.start", false, c.reply);
    EXPECT_EQ(ToastLines(), std::vector<std::string>{c.toast});
    EXPECT_FALSE(Running());
  }
}

TEST_F(MonitorDialogTest, MatchingExitsBecomeRowsInTheirList) {
  // Exit types 1 and 2 go to the normal list and type 0 to the kernel list. Paths in either slash
  // style are cut to their last component and compared with App.exe without regard to case or a
  // missing ".exe". Of the six payloads Other.exe and the text that is not JSON give no row, which
  // leaves two rows in each list.
  FireExit(R"J({"exit_type":2,"exit_code":1,"exit_process_id":40,"terminate_process_id":41,)J"
           R"J("terminate_process_name":"killer.exe","exit_time_s":3661,"running_time_ms":1234,)J"
           R"J("process_name":"C:\\Program Files\\App\\APP.EXE","exit_code_text":"Incorrect function."})J");
  FireExit(R"J({"exit_type":1,"exit_code":0,"exit_process_id":0,"process_name":"/opt/app/App","running_time_ms":5})J");
  FireExit(R"J({"exit_type":1,"process_name":"/opt/app/Other.exe"})J");
  FireExit(R"J({"exit_type":0,"exit_code":0,"exit_process_id":50,"process_name":"app.exe","exit_time_s":7200})J");
  FireExit(R"J({"exit_type":0,"exit_code":5,"exit_process_id":51,"process_name":"app",)J"
           R"J("exit_code_text":"Access is denied."})J");
  FireExit("not json");

  ASSERT_EQ(Normal()->GetCount(), 2u);
  struct Cell {
    size_t row;
    const char* label;
    std::string text;
    std::string color;
  };
  // 3661 s are one hour, one minute and one second. 1234 ms show as 1.23s, and 5 ms, or 0.005 s,
  // round up to 0.01s. A pid of 0 or a missing name is shown as N/A. The colour belongs to the
  // row, so all the cells checked in one row share it.
  const Cell normal[] = {
      {0, "time", "01:01:01", "color_warning"},
      {0, "process_name", "APP.EXE", "color_warning"},
      {0, "pid", "40", "color_warning"},
      {0, "exit_type", "Ended by another", "color_warning"},
      {0, "exit_code", "0x1", "color_warning"},
      {0, "running_time", "1.23s", "color_warning"},
      {0, "terminate_pid", "41", "color_warning"},
      {0, "terminate_name", "killer.exe", "color_warning"},
      {1, "process_name", "App", "black"},
      {1, "pid", "N/A", "black"},
      {1, "exit_type", "Ended itself", "black"},
      {1, "running_time", "0.01s", "black"},
      {1, "terminate_pid", "N/A", "black"},
      {1, "terminate_name", "N/A", "black"},
  };
  for (const Cell& c : normal) {
    EXPECT_EQ(RowText(Normal(), c.row, c.label), c.text) << c.row << c.label;
    EXPECT_EQ(RowColor(Normal(), c.row, c.label), c.color) << c.row << c.label;
  }
  // The normal list keeps the exit text in a tooltip beside the bare code, while the kernel list
  // appends it to the cell, as in "0x5:Access is denied."
  EXPECT_EQ(In(Normal()->GetItemAt(0), "exit_code")->GetToolTipText(), "Incorrect function.");
  EXPECT_EQ(In(Normal()->GetItemAt(0), "terminate_name")->GetToolTipText(), "killer.exe");

  ASSERT_EQ(Kernel()->GetCount(), 2u);
  const Cell kernel[] = {
      {0, "time", "02:00:00", "black"},
      {0, "exit_code", "0x0", "black"},
      {0, "pid", "50", "black"},
      {1, "exit_code", "0x5:Access is denied.", "color_warning"},
      {1, "process_name", "app", "color_warning"},
  };
  for (const Cell& c : kernel) {
    EXPECT_EQ(RowText(Kernel(), c.row, c.label), c.text) << c.row << c.label;
    EXPECT_EQ(RowColor(Kernel(), c.row, c.label), c.color) << c.row << c.label;
  }
  // Case and an ".exe" missing on either side make no difference. Two empty names do not match, so
  // an event without a process name gives no row even when the brand has no executable name.
  EXPECT_TRUE(SameExecutableName("APP.EXE", "App.exe"));
  EXPECT_TRUE(SameExecutableName("app", "App.exe"));
  EXPECT_TRUE(SameExecutableName("App.exe", "app"));
  EXPECT_FALSE(SameExecutableName("App2.exe", "App.exe"));
  EXPECT_FALSE(SameExecutableName("", ""));
}

TEST_F(MonitorDialogTest, AutoScrollOnlyWhenTickedAndTheCleanButtonEmptiesBothLists) {
  const char* exit = R"J({"exit_type":1,"process_name":"App.exe"})J";
  // The scroll to the new row is a short timer, so it is observed through the number of timers:
  // one more after the exit, and back to the start value once 100 ms have passed. The box is
  // ticked at first; after the click unticks it, the same event adds no timer.
  size_t timers = ui::GlobalManager::Timers().Count();
  FireExit(exit);
  EXPECT_EQ(ui::GlobalManager::Timers().Count(), timers + 1);
  Advance(100);
  EXPECT_EQ(ui::GlobalManager::Timers().Count(), timers);
  ClickIn(dialog, "checkbox_auto_scroll");
  FireExit(exit);
  EXPECT_EQ(ui::GlobalManager::Timers().Count(), timers);

  FireExit(R"J({"exit_type":0,"process_name":"App.exe"})J");
  EXPECT_EQ(Normal()->GetCount(), 2u);
  EXPECT_EQ(Kernel()->GetCount(), 1u);
  EXPECT_TRUE(In(dialog, "btn_clean")->IsEnabled());
  ClickIn(dialog, "btn_clean");
  EXPECT_EQ(Normal()->GetCount(), 0u);
  EXPECT_EQ(Kernel()->GetCount(), 0u);
  EXPECT_FALSE(In(dialog, "btn_clean")->IsEnabled());
}

TEST_F(MonitorDialogTest, CloseButtonStopsTheMonitorAndAProductRequestDoesNot) {
  ClickIn(dialog, "btn_monitor_start");
  Answer(*monitor, "action.monitor.process.start", true, R"J({"error_code":0})J");
  // The dialog closes but no stop is sent, so the monitor goes on and may still deliver exits. The
  // event fired next must find no dialog and do no harm.
  SendProductRequest();
  EXPECT_EQ(page->monitor_dialog(), nullptr);
  EXPECT_TRUE(monitor->Calls("action.monitor.process.stop").empty());
  // Its later events find no dialog.
  FireExit(R"J({"exit_type":1,"process_name":"App.exe"})J");

  ClickCard("tools_list_system_monitor", 0);
  dialog = page->monitor_dialog();
  ASSERT_NE(dialog, nullptr);
  // The new dialog starts idle and empty although the monitor was never stopped: it takes over
  // neither the running state nor the rows. Its close button sends the stop all the same, without
  // a start from this dialog.
  EXPECT_FALSE(Running());
  EXPECT_EQ(Normal()->GetCount(), 0u);
  ClickIn(dialog, "msg_cls_btn");
  EXPECT_EQ(monitor->Calls("action.monitor.process.stop").size(), 1u);
  EXPECT_EQ(page->monitor_dialog(), nullptr);
}

// Certificate fix.

class CertificateFixTest : public ToolsPageTest {
 protected:
  void SetUp() override {
    ToolsPageTest::SetUp();
    // The certificates are looked up below the program's directory, so the override points that
    // directory at the temporary folder.
    ASSERT_TRUE(base::PathService::Override(base::DIR_EXE, base::FilePath(temp.path().string())));
  }
  void TearDown() override {
    // The override is shared by the whole process. Left in place, it would send later tests to a
    // folder that is deleted with this fixture.
    base::PathService::RemoveOverrideForTests(base::DIR_EXE);
    ToolsPageTest::TearDown();
  }
  // Writing the file also brings the resources/certs folder into being. A test that has not called
  // this yet therefore runs without that folder, which
  // NoCertsFolderOpensNoDialogAndACancelImportsNothing relies on.
  std::string Cert(const char* name) { return temp.WriteFile(std::string("resources/certs/") + name, "pem").string(); }

  zc::testing::ScopedTempDir temp;
};

TEST_F(CertificateFixTest, AVanishedFileStopsTheImportWithAnErrorToast) {
  std::vector<std::string> paths = {Cert("a.pem"), Cert("b.pem"), Cert("c.crt")};
  std::filesystem::remove(paths[1]);
  file_dialog.paths = paths;
  zc::testing::ScopedLogCapture log;
  ClickCard("tools_list_certifacte", 0);
  ASSERT_EQ(file_dialog.requests.size(), 1u);
  const auto& request = file_dialog.requests[0];
  EXPECT_EQ(request.start_dir, (temp.path() / "resources/certs").string());
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].name, "certificate's type");
  EXPECT_EQ(request.filters[0].pattern, "*.crt;*.pem;*.cer;*.key;*.pfx;*.der");
  EXPECT_EQ(request.filters[1].pattern, "*.*");
  auto imports = vespin->Calls("cert_import");
  // One call and not two: a.pem was sent before b.pem was found to be missing, and c.crt after it
  // is not tried.
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(Json(imports[0]->payload),
            nlohmann::json({{"cert_path", paths[0]}, {"is_root_cert", true}, {"need_delete_old_cert", true}}));
  EXPECT_TRUE(log.Contains("import file is not exist"));
  EXPECT_EQ(ToastLines(), std::vector<std::string>{"error:The certificate could not be imported: " + paths[1] + ":2000"});
  EXPECT_EQ(page->trace_dialog(), nullptr);
  EXPECT_EQ(Reports("click:import"), std::vector<std::string>{"click:import_certs:"});

  // A success stays silent; a refusal names the file.
  imports[0]->reply(true, "error_code: 0");
  driver->RunPending();
  // Still the one toast for the missing file; the successful import added none.
  EXPECT_EQ(Toasts().size(), 1u);
  // The same call is answered a second time, now as a refusal, so that both outcomes are covered
  // without another import.
  imports[0]->reply(false, "error_code: -2001");
  driver->RunPending();
  EXPECT_TRUE(log.Contains("import error, path: " + paths[0] + " result: error_code: -2001"));
  EXPECT_EQ(ToastLines().back(), "error:The certificate could not be imported: " + paths[0] + ":2000");
}

TEST_F(CertificateFixTest, NoCertsFolderOpensNoDialogAndACancelImportsNothing) {
  ClickCard("tools_list_certifacte", 0);
  EXPECT_TRUE(file_dialog.requests.empty());

  // Creates the folder, so the file dialog opens this time. The path is handed over together with
  // the cancel, and it is the outcome that must hold back the import.
  file_dialog.paths = {Cert("a.pem")};
  file_dialog.outcome = network_tools::FileDialogOutcome::kCancelled;
  ClickCard("tools_list_certifacte", 0);
  EXPECT_EQ(file_dialog.requests.size(), 1u);
  EXPECT_TRUE(vespin->Calls("cert_import").empty());
}

TEST_F(CertificateFixTest, CloseRequestsWaitUntilTheDialogEnds) {
  file_dialog.paths = {Cert("a.pem")};
  base::WeakPtr<ui::Window> alive = window->GetWeakPtr();
  // Filled in by the hook and checked after the click, because the state it records exists only
  // while the dialog is open.
  bool open_during = false;
  file_dialog.during = [&] {
    open_during = network_tools::IsFileSelectionDialogOpen();
    // The close request and the pending tasks run from inside the open dialog, which is where
    // destroying the window would pull it away from under the code still waiting for the result.
    window->Close(0);
    ui::GlobalManager::RunPendingTasks();
  };
  ClickCard("tools_list_certifacte", 0);
  EXPECT_TRUE(open_during);
  EXPECT_TRUE(alive);
  EXPECT_EQ(shell.quit_requests, 0);
  EXPECT_FALSE(network_tools::IsFileSelectionDialogOpen());
  // The earlier request was not kept for later: the window is still there after the dialog has
  // ended and needs this second Close. Once the tasks have run, window and page point at destroyed
  // objects and must not be used.
  window->Close(0);
  driver->RunPending();
  EXPECT_FALSE(alive);
  EXPECT_EQ(shell.quit_requests, 1);
}

// Snapshots.

TEST_F(ToolsPageTest, SnapshotsOfTheTabAndEachDialog) {
  std::filesystem::create_directories(Artefacts());
  // Nothing compares the pictures here; the test asks only that each snapshot can be taken.
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/tools_page_tab.png"));

  ClickCard("tools_list_diagnosis", 0);
  ClickIn(page->trace_dialog(), "start_trace_btn");
  Answer(*tools_kit, "action.command.xperf.start", true, "{}");
  // 83 s of driver time, so the picture shows a running trace at 01:23.
  Advance(83000);
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/tools_page_trace_dialog.png"));
  // Each dialog is closed and its tasks run before the next card is clicked, so that every picture
  // holds a single dialog.
  page->trace_dialog()->OnClose();
  driver->RunPending();

  ClickCard("tools_list_diagnosis", 1);
  detector->Fire("event_info_data_brand",
                 R"J([{"pid":4120,"parent_pid":1,"name":"App","cmd_line":"/opt/app/App"},)J"
                 R"J({"pid":4188,"parent_pid":4120,"name":"App (renderer)","cmd_line":"/opt/app/App --type=renderer"}])J");
  driver->RunPending();
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/tools_page_dump_dialog.png"));
  page->dump_dialog()->Close();
  driver->RunPending();

  ClickCard("tools_list_system_monitor", 0);
  ClickIn(page->monitor_dialog(), "btn_monitor_start");
  Answer(*monitor, "action.monitor.process.start", true, R"J({"error_code":0})J");
  // The three exits cover each exit type once: the first two become rows of the normal list and
  // the third, with type 0, a row of the kernel list, so neither list is empty in the picture.
  monitor->Fire("event.monitor.process",
                R"J({"exit_type":2,"exit_code":9,"exit_process_id":4120,"terminate_process_id":77,)J"
                R"J("terminate_process_name":"kill","exit_time_s":1700000000,"running_time_ms":81234,)J"
                R"J("process_name":"/opt/app/App.exe"})J");
  monitor->Fire("event.monitor.process",
                R"J({"exit_type":1,"exit_process_id":4188,"exit_time_s":1700000005,"running_time_ms":5000,)J"
                R"J("process_name":"/opt/app/App.exe"})J");
  monitor->Fire("event.monitor.process",
                R"J({"exit_type":0,"exit_code":139,"exit_process_id":4190,"exit_time_s":1700000009,)J"
                R"J("process_name":"App.exe","exit_code_text":"Segmentation fault"})J");
  driver->RunPending();
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/tools_page_monitor_dialog.png"));
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
