/*
 * Drives the diagnosis page inside a real main window, with a fake shell and fake engine objects
 * behind the controller. A test sets up switches and engine objects first, then opens the window,
 * clicks or sends notifications, and compares texts, images, toasts and reports. Pending tasks are
 * run after each action, because the controller's answers may arrive through them. An engine
 * object that never replies holds the diagnosis in the running state, while an absent one lets
 * that part end at once, and this is how the tests choose the status they need.
 */
#include "curavel/ui/page/exception_diagnosis/ui_tab_exception_diagnosis.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/command_line.h"
#include "base/json_text.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "plugins/tools_kit/public/tools_kit_records.h"
#include "testing/log_capture.h"
#include "testing/task_environment.h"

namespace curavel {
namespace curavel_test {
namespace {

using nlohmann::json;

constexpr char kCardIdle[] = "ui_exception_diagnosis\\icon_init.svg";
constexpr char kCardRunning[] = "..\\public\\animation\\ani_loading_ex.gif";

// The real page and controller in the main window; objects the test does
// not add are absent, so their parts end at once.
class ExceptionPageTest : public UiTest {
 protected:
  // The first-notification flag and the page factories outlive a single test, so both are reset
  // before use. Clearing the factories and installing just this one leaves no other page from an
  // earlier test in the window. The brand values are set here because the expected texts contain
  // "Brandy".
  void SetUp() override {
    UiTest::SetUp();
    std::filesystem::create_directories(Artefacts());
    tasks.emplace();
    shell.current.name = "brand";
    shell.current.display_name = "Brandy";
    shell.current.absolute_path = "/opt/brand/brand_app";
    ExceptionDiagnosisController::ResetFirstBrandNotificationForTesting();
    ExceptionDiagnosisController::SetSystemRootForTesting("/");
    GetTopPageFactories() = {};
    InstallExceptionDiagnosisPage();
  }
  // The driver was built on the window, so it goes before the base class tears the window down.
  // The task environment was created early and is released last, after the kept replies are gone.
  void TearDown() override {
    driver.reset();
    UiTest::TearDown();
    // Kept replies hold their objects (the save step holds the tools kit).
    for (auto& [name, object] : shell.engine->objects) {
      object->calls.clear();
      object->events.clear();
    }
    GetTopPageFactories() = {};
    tasks.reset();
  }
  // Call this before Open: the page asks during Init whether it can send. The switches go into the
  // command line of the whole process and add to those already there.
  void SetSwitches(std::initializer_list<std::pair<const char*, const char*>> switches) {
    for (const auto& [name, value] : switches) base::CommandLine::ForCurrentProcess()->AppendSwitchASCII(name, value);
  }
  // May be called again after the previous window was destroyed; it then replaces the window, page
  // and driver pointers. A failed ASSERT leaves only this method, not the calling test.
  void Open() {
    window = new CuravelMainUI();
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    driver->RunPending();
    page = Find<TabExceptionDiagnosisUI>(window->GetRoot());
    ASSERT_NE(page, nullptr);
    // The brand wrapper's first announcement, as at the program's start.
    shell.NotifyCurrentBrand(shell.current, true);
    driver->RunPending();
  }
  // Searches depth first, the control itself included, and returns the first match, so with
  // several controls of one type the earliest in the tree wins.
  template <typename T>
  static T* Find(ui::Control* control) {
    if (auto* found = dynamic_cast<T*>(control)) return found;
    if (auto* box = dynamic_cast<ui::Box*>(control)) {
      for (ui::Control* child : box->items()) {
        if (auto* found = Find<T>(child)) return found;
      }
    }
    return nullptr;
  }
  // Gives null for an unknown name or another type. The helpers below use the result directly, so
  // they need names that exist in the layout.
  template <typename T = ui::Control>
  T* In(const char* name) {
    return dynamic_cast<T*>(page->FindSubControl(name));
  }
  std::string Text(const char* name) { return In<ui::Label>(name)->GetText(); }
  std::string TextId(const char* name) { return In<ui::Label>(name)->GetTextId(); }
  bool Visible(const char* name) { return In(name)->IsVisible(); }
  void Click(const char* name) {
    ASSERT_TRUE(driver->Click(In(name)));
    driver->RunPending();
  }
  // The code and argument reach the page's message handler as wParam and lParam.
  void Notify(int type, int64_t code, int64_t arg) {
    window->SendNotify(page, type, code, arg);
    driver->RunPending();
  }
  // The page's own title icon is also named "ico_title", so the search starts at the card. The
  // cast goes sideways from the card interface to the box that holds the controls.
  std::string CardImage(DiagnosisCardBase* card) {
    return dynamic_cast<ui::Box*>(card)->FindSubControl("ico_title")->GetBkImage();
  }
  // Restores a saved result with `failed` failed domain checks, a virtual
  // machine and a busy CPU (one warning each) and a debugger entry (shown,
  // not counted).
  void Restore(int failed) {
    // The total is the number of failed checks plus two: the average CPU use of 97 exceeds the
    // threshold of 90, and the machine is virtual. Restore(5) therefore gives 7 warnings.
    DiagnosisResult saved;
    saved.system_usage.threshold.cpu_usage_percent = 90;
    saved.system_usage.usage_avg.cpu.cpu_usage_percent = 97;
    saved.system_usage.usage_avg.memory = {6ull << 30, 16ull << 30, 4ull << 30, 8ull << 30};
    saved.sys_env = {"brand_app", {{0, "C:\\dbg\\dbg.exe -x", ""}}};
    saved.vdi = {true, {"Acme"}, {}, {"ACME", ""}};
    for (int i = 0; i < failed; ++i) {
      zel::plugin::vespin_detector::HttpDetectInfo check;
      check.domain = "d" + std::to_string(i) + ".example";
      check.neterror = -105;
      saved.net.detect_url.push_back(check);
    }
    // The result travels as JSON text under the key "diagnosis" in a parsed user data event. The
    // event is fired on the tools kit object, so the test must have set `tools` before calling
    // this.
    zel::plugin::tools_kit::ParsedUserData parsed{"/r/file.json",
                                                  json{{"diagnosis", DiagnosisResultToJson(saved)}}.dump()};
    tools->Fire("event.parse.userdata", base::WriteJsonText(json(parsed)));
    driver->RunPending();
  }

  // Optional, so that SetUp and TearDown decide exactly when the task environment starts and ends.
  std::optional<base::test::TaskEnvironment> tasks;
  // Stays null unless a test adds the tools kit object.
  std::shared_ptr<FakeObject> tools;
  // The window and page are plain pointers that the fixture does not delete; they must not be used
  // after DestroyWindow until the next Open sets them.
  CuravelMainUI* window = nullptr;
  TabExceptionDiagnosisUI* page = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

TEST_F(ExceptionPageTest, IdleRunningAndFinishedFollowTheController) {
  shell.engine->Add("global.system_info");  // never answers
  Open();
  EXPECT_EQ(page->status(), kAnalyzeIdle);
  EXPECT_EQ(TextId("btn_analyze"), "STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_START");
  EXPECT_EQ(Text("text_title"), FormatLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_INIT", {"Brandy"}));
  EXPECT_NE(Text("text_title").find("Brandy"), std::string::npos);
  EXPECT_EQ(In("ico_title")->GetBkImage(), "ui_exception_diagnosis\\diagnose_init.svg");
  for (const char* name : {"btn_send_result", "btn_great", "btn_lousy"}) EXPECT_FALSE(Visible(name)) << name;
  for (DiagnosisCardBase* card : std::initializer_list<DiagnosisCardBase*>{
           page->hardware_card(), page->net_card(), page->system_environment_card()}) {
    EXPECT_EQ(CardImage(card), kCardIdle);
    EXPECT_FALSE(card->FindSubControl("btn_expand")->IsVisible());
    EXPECT_FALSE(card->FindSubControl("btn_contract")->IsVisible());
  }
  // The cards stand after the two reserved slots, in order.
  auto* list = In<ui::Box>("analyze_list");
  // Two slots from the layout plus the three cards that Init appends make five.
  ASSERT_EQ(list->GetCount(), 5u);
  EXPECT_EQ(list->GetItemAt(0)->GetName(), "third_diagnosis");
  EXPECT_EQ(list->GetItemAt(1)->GetName(), "vdi_diagnosis");
  EXPECT_EQ(list->GetItemAt(2), page->system_environment_card());
  EXPECT_EQ(list->GetItemAt(3), page->net_card());
  EXPECT_EQ(list->GetItemAt(4), page->hardware_card());
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/exception_diagnosis_idle.png"));

  Click("btn_analyze");
  EXPECT_EQ(page->status(), kAnalyzeRunning);
  EXPECT_EQ(TextId("btn_analyze"), "STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_CANCEL");
  EXPECT_EQ(Text("text_title"), GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_WORKING"));
  EXPECT_EQ(In("ico_title")->GetBkImage(), "ui_exception_diagnosis\\diagnose_doing.svg");
  EXPECT_EQ(CardImage(page->hardware_card()), kCardRunning);  // waits for usage samples
  EXPECT_FALSE(Visible("btn_great"));
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/exception_diagnosis_running.png"));

  // A click while running cancels and tells the product nothing here.
  Click("btn_analyze");
  EXPECT_EQ(page->status(), kAnalyzeIdle);
  EXPECT_EQ(TextId("btn_analyze"), "STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_START");
  EXPECT_EQ(CardImage(page->hardware_card()), kCardIdle);
  EXPECT_EQ(Reports("click:cancel_diagnosis").size(), 1u);

  // Without the system information every part ends at once.
  shell.engine->objects.erase("global.system_info");
  window->DestroyWindow();
  driver->RunPending();
  Open();
  Click("btn_analyze");
  // No part has anything to wait for, so the tasks run by the click itself carry the diagnosis to
  // its end, with no warnings counted.
  EXPECT_EQ(page->status(), kAnalyzeGood);
  EXPECT_EQ(TextId("btn_analyze"), "STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_RESTART");
  EXPECT_EQ(Text("text_title"), GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_NORMAL"));
  EXPECT_EQ(In("ico_title")->GetBkImage(), "ui_exception_diagnosis\\diagnose_normal.svg");
  EXPECT_TRUE(Visible("btn_great"));
  EXPECT_TRUE(Visible("btn_lousy"));
  EXPECT_FALSE(Visible("btn_send_result"));  // no product to send to
}

TEST_F(ExceptionPageTest, GreatStaysDisabledUntilTheStatusReturnsToIdle) {
  Open();
  Click("btn_analyze");
  ASSERT_EQ(page->status(), kAnalyzeGood);
  // The click disables the button and swaps its icon in one step; the report shows that the
  // controller was told as well.
  Click("btn_great");
  EXPECT_FALSE(In("btn_great")->IsEnabled());
  EXPECT_EQ(In("btn_great")->GetState(), ui::kControlStateDisabled);
  EXPECT_EQ(In("btn_great_ico")->GetBkImage(), "ui_exception_diagnosis\\great_disabled.svg");
  EXPECT_EQ(Reports("click:result_great").size(), 1u);
  ASSERT_FALSE(shell.toasts.empty());
  // Lousy stays usable.
  Click("btn_lousy");
  EXPECT_TRUE(In("btn_lousy")->IsEnabled());
  EXPECT_EQ(Reports("click:result_lousy").size(), 1u);
  // A restart passes through idle.
  Click("btn_analyze");
  // The status is good both before and after the restart, so it cannot show that idle came in
  // between. The great button can, since only the idle status enables it again.
  EXPECT_EQ(page->status(), kAnalyzeGood);
  EXPECT_TRUE(In("btn_great")->IsEnabled());
  EXPECT_EQ(In("btn_great_ico")->GetBkImage(), "ui_exception_diagnosis\\great.svg");
}

TEST_F(ExceptionPageTest, SendButtonOnlyWithBothProductSwitches) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> switches;
    bool shown;
  };
  const Case cases[] = {
      {{}, false},
      {{{"msg-handle", "0x1f"}}, false},
      {{{"msg-id", "7"}}, false},
      {{{"msg-handle", ""}, {"msg-id", "7"}}, false},
      {{{"msg-handle", "0x1f"}, {"msg-id", "7"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches.size());
    // Switches add up in the process, so each case starts from a command line holding only the
    // program name. Otherwise the msg-handle of the second case would join the msg-id of the third
    // and the button would appear.
    base::CommandLine::Reset();
    const char* argv[] = {"zel_curavel"};
    base::CommandLine::Init(1, argv);
    for (const auto& [name, value] : c.switches) base::CommandLine::ForCurrentProcess()->AppendSwitchASCII(name, value);
    Open();
    // Idle hides the button whatever the switches are; they count only once the diagnosis has
    // finished.
    EXPECT_FALSE(Visible("btn_send_result"));
    Click("btn_analyze");
    ASSERT_EQ(page->status(), kAnalyzeGood);
    EXPECT_EQ(Visible("btn_send_result"), c.shown);
    if (c.shown) {
      EXPECT_TRUE(In("btn_send_result")->IsEnabled());
    }
    Click("btn_analyze");  // restart: hidden again while idle and running
    window->DestroyWindow();
    driver->RunPending();
    shell.sent.clear();
  }
}

TEST_F(ExceptionPageTest, SendResultCodes) {
  struct Case {
    int code;
    std::string toast;  // empty: the window closes
  };
  // The switches make the button appear at all, and the tools kit must exist because the result is
  // saved and packed before it is sent.
  SetSwitches({{"msg-handle", "0x1f"}, {"msg-id", "7"}});
  tools = shell.engine->Add("tools_kit");
  // The words "close", "hung" and "failed" are short keys, turned into the full texts further
  // down. Codes 6 and 99 have no case of their own in the page and check its default branch.
  const Case cases[] = {
      {0, ""},
      {2, GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED_TIMEOUT")},
      {3, "close"},
      {4, "close"},
      {5, "hung"},
      {6, "failed"},
      {99, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Open();
    Click("btn_analyze");
    ASSERT_EQ(page->status(), kAnalyzeGood);
    // Cleared after the diagnosis, so that the last message and the single toast checked below
    // come from the send button alone.
    shell.sent.clear();
    shell.toasts.clear();
    zc::testing::ScopedLogCapture logs;
    Click("btn_send_result");
    EXPECT_TRUE(logs.Contains("OnBtnSendResult"));
    EXPECT_FALSE(In("btn_send_result")->IsEnabled());
    EXPECT_EQ(Text("btn_send_result"), GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SENDING"));
    // Saved and packed before the message goes.
    ASSERT_FALSE(tools->Calls("action.save.userdata").empty());
    // The test answers each step by hand: the reply to saving leads to the packing call, and the
    // reply with the archive path leads to the message. The button has to stay disabled through
    // all of it.
    tools->Calls("action.save.userdata").back()->reply(true, "");
    ASSERT_FALSE(tools->Calls("action.packet.files").empty());
    tools->Calls("action.packet.files").back()->reply(true, "/data/b/brand_x.zip");
    driver->RunPending();
    EXPECT_FALSE(In("btn_send_result")->IsEnabled());
    ASSERT_FALSE(shell.sent.empty());
    EXPECT_EQ(base::ParseJsonText(shell.sent.back().text).value("state", ""), "finish");
    // A weak pointer taken before the reply lets the test see afterwards whether the window was
    // deleted, without touching it.
    auto alive = window->GetWeakPtr();
    shell.sent.back().done(c.code);
    driver->RunPending();
    if (c.toast.empty()) {
      EXPECT_TRUE(shell.toasts.empty());
      // The window is deleted in a pending task, so that task has to run before the check. The
      // driver still refers to the deleted window and is dropped, and the loop continues early to
      // skip the DestroyWindow call below.
      ui::GlobalManager::RunPendingTasks();
      EXPECT_FALSE(alive.get());
      driver.reset();
      continue;
    }
    ASSERT_EQ(shell.toasts.size(), 1u);
    // These are the toast type and duration that the page passes as kToastError and
    // kSendFailedToastMs.
    EXPECT_EQ(shell.toasts[0].type, 4);
    EXPECT_EQ(shell.toasts[0].time_ms, 2000);
    // A text that is none of the three keys, as for code 2, is compared as it stands.
    std::string expected = c.toast == "close"    ? FormatLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED_CLOSE", {"Brandy"})
                           : c.toast == "hung"   ? FormatLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED_HUNG", {"Brandy"})
                           : c.toast == "failed" ? GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED")
                                                 : c.toast;
    EXPECT_EQ(shell.toasts[0].text, expected);
    EXPECT_TRUE(In("btn_send_result")->IsEnabled());
    EXPECT_EQ(Text("btn_send_result"), FormatLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_RESULT", {"Brandy"}));
    window->DestroyWindow();
    driver->RunPending();
  }
}

TEST_F(ExceptionPageTest, WarningsTitleRecoverModeAndBrandChange) {
  tools = shell.engine->Add("tools_kit");
  Open();
  // Recover mode locks the analyze button before the saved result arrives. Showing that result
  // changes the button's text but not its enabled state, so it is still locked further down.
  Notify(PageNotifyEvent, kPageNotifyRecoverState, 1);
  EXPECT_FALSE(In("btn_analyze")->IsEnabled());
  Restore(5);
  ASSERT_EQ(page->status(), kAnalyzeWarnings);
  EXPECT_EQ(page->GetTotalWarnings(), 7);
  EXPECT_EQ(CardImage(page->hardware_card()), "ui_exception_diagnosis\\icon_warning.svg");
  // The debugger entry gives this card its warning look although it adds nothing to the total of
  // 7.
  EXPECT_EQ(CardImage(page->system_environment_card()), "ui_exception_diagnosis\\icon_warning.svg");
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/exception_diagnosis_warnings.png"));
  EXPECT_EQ(Text("text_title"), FormatLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_WARNING", {"7"}));
  EXPECT_EQ(In("ico_title")->GetBkImage(), "ui_exception_diagnosis\\diagnose_warning.svg");
  EXPECT_FALSE(In("btn_analyze")->IsEnabled());
  EXPECT_EQ(CardImage(page->net_card()), "ui_exception_diagnosis\\icon_warning.svg");

  // A brand change keeps the title while a result is shown.
  std::string title = Text("text_title");
  zel::plugin::brand_info::BasicBrandInfo other = shell.current;
  other.display_name = "Other";
  // Called on the page directly, so the shell's current brand stays "Brandy". That is why the
  // title at the end of the test, built from the shell's brand, shows "Brandy" and not "Other".
  page->OnBrandChanged(other);
  EXPECT_EQ(Text("text_title"), title);
  EXPECT_EQ(Text("btn_send_result"), FormatLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_RESULT", {"Other"}));

  // Collecting adds the shown result.
  size_t adds = tools->Calls("action.add.userdata").size();
  Notify(PageNotifyEvent, kPageNotifyCollectUserData, 0);
  ASSERT_EQ(tools->Calls("action.add.userdata").size(), adds + 1);
  zel::plugin::tools_kit::UserDataItem item;
  ASSERT_TRUE(zel::plugin::tools_kit::ParseUserDataItem(tools->Calls("action.add.userdata").back()->payload, &item));
  EXPECT_EQ(item.key, "diagnosis");
  // Reading the item back gives the five failed checks again, which shows that the restored result
  // itself was saved and not an empty one.
  EXPECT_EQ(DiagnosisResultFromJson(base::ParseJsonText(item.json_value)).net.detect_url.size(), 5u);

  // Leaving recover mode resets the page.
  Notify(PageNotifyEvent, kPageNotifyRecoverState, 0);
  EXPECT_TRUE(In("btn_analyze")->IsEnabled());
  EXPECT_EQ(page->status(), kAnalyzeIdle);
  EXPECT_EQ(CardImage(page->net_card()), kCardIdle);
  EXPECT_EQ(Text("text_title"), FormatLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_INIT", {"Brandy"}));
}

TEST_F(ExceptionPageTest, ProductRequestRestartsOnlyWhenNotRunning) {
  auto system_info = shell.engine->Add("global.system_info");  // never answers
  Open();
  Click("btn_analyze");
  ASSERT_EQ(page->status(), kAnalyzeRunning);
  // Counting the calls before the request lets the test prove that a running diagnosis asks for
  // nothing a second time.
  size_t starts = system_info->Calls("action.get_third_software").size();
  Notify(ProductRequestEvent, 0, 0);
  EXPECT_EQ(page->status(), kAnalyzeRunning);
  EXPECT_EQ(system_info->Calls("action.get_third_software").size(), starts);
  // The source changes even though no new diagnosis starts, because the page sets it before it
  // looks at the status.
  EXPECT_EQ(page->controller()->finish_source(), kAutoDiagnose);
  EXPECT_TRUE(Reports("click:start_diagnosis").size() == 1u);

  // Once finished, the request starts again.
  shell.engine->objects.erase("global.system_info");
  window->DestroyWindow();
  driver->RunPending();
  Open();
  Click("btn_analyze");
  ASSERT_EQ(page->status(), kAnalyzeGood);
  // Reports of the first window are still in the list, so only the increase by one is checked.
  size_t before = Reports("click:start_diagnosis").size();
  Notify(ProductRequestEvent, 0, 0);
  EXPECT_EQ(Reports("click:start_diagnosis").size(), before + 1);
  // The page starts a requested diagnosis with the restart flag set, and the report carries it as
  // "restart=1".
  EXPECT_NE(Reports("click:start_diagnosis").back().find("restart=1"), std::string::npos);
  EXPECT_EQ(page->controller()->finish_source(), kAutoDiagnose);
}

}  // namespace
}  // namespace curavel_test
}  // namespace curavel
