/*
 * Runs the real main window without a screen, against a fake shell, a fake engine and pages that
 * record what they are sent. A test prepares the shell, the command line or the factories, calls
 * Open, acts through the driver and then compares reports, recorded events and control states.
 * Replies and events of the tools kit are fired by hand, so each test decides when they arrive.
 * Work that the window queues takes effect once RunPending has run. Language, scale, page
 * factories and the process command line are global, so their values must be set before the step
 * that reads them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/main_controller.h"
#include "curavel/ui/test_pages.h"
#include "curavel/ui/ui_test_support.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/ui_main.h"

namespace curavel {

namespace curavel_test {
namespace {

// Leaves exe_filename empty, which is why the stored record checked further down has an empty
// value for it.
zel::plugin::brand_info::BasicBrandInfo Brand(const std::string& name, const std::string& display, const std::string& version = "",
                  const std::string& path = "") {
  zel::plugin::brand_info::BasicBrandInfo brand;
  brand.name = name;
  brand.display_name = display;
  brand.version = version;
  brand.absolute_path = path;
  return brand;
}

// Fixture that swaps the pages for recorders. The pages, the network page and the window are plain
// pointers into the window's tree, null or empty until Open, and must not be used once the window
// has closed itself.
class MainWindowTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Added before Open, so that the controller's requests find both objects.
    tools_kit = shell.engine->Add("tools_kit");
    task_proxy = shell.engine->Add("task_proxy");
    auto& factories = GetTopPageFactories();
    // Empties every slot, including the file dialog query that one test sets.
    factories = {};
    for (auto* slot : {&factories.exception_diagnosis, &factories.hardware_information, &factories.tools,
                       &factories.advanced_diagnostics}) {
      *slot = [this] {
        auto* page = new RecordingBox();
        pages.push_back(page);
        return page;
      };
    }
    // This page has sub pages, so it gets a recorder of its own type; it is also appended to the
    // list, where it takes index 2.
    factories.network_diagnosis = [this] {
      auto* page = new RecordingTabPage();
      pages.push_back(page);
      network = page;
      return page;
    };
  }
  void TearDown() override {
    UiTest::TearDown();
    // The factories capture this fixture, so leaving them in place would hand the next test
    // dangling pointers.
    GetTopPageFactories() = {};
  }

  CuravelMainUI* Open() {
    // Not deleted here: the window destroys itself on closing, as the tests with a weak pointer
    // show.
    window = new CuravelMainUI();
    EXPECT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    // Lets the work queued during creation finish, so a test starts from a settled window.
    driver->RunPending();
    return window;
  }

  std::vector<PageEvent> EventsOf(size_t page) {
    // The cast fails for the tab page, which is no RecordingBox; its first sub page then answers
    // for it. Both this and ClearEvents need the recorders, so they do not suit tests that empty
    // the factories.
    if (auto* box = dynamic_cast<RecordingBox*>(pages[page])) return box->events;
    return network->subs[0]->events;
  }
  void ClearEvents() {
    for (ui::Box* page : pages) {
      if (auto* box = dynamic_cast<RecordingBox*>(page)) box->events.clear();
    }
    for (RecordingBox* sub : network->subs) sub->events.clear();
  }
  size_t ToastCount() { return driver->ChildCount("notify_layer"); }
  std::string LastToastText() {
    auto* layer = dynamic_cast<ui::Box*>(driver->Find("notify_layer"));
    // New toasts are appended, so the last child is the newest; an empty layer gives an empty
    // string.
    if (!layer || layer->GetCount() == 0) return {};
    auto* toast = dynamic_cast<ItemToast*>(layer->GetItemAt(layer->GetCount() - 1));
    return toast ? toast->params().text : std::string();
  }
  // Drops the file and lets the tools kit accept it.
  void EnterRecover(const std::string& path, const std::string& document) {
    // Plays the whole exchange in order: the drop makes the controller send a request, the reply
    // turns recover mode on, and the event then brings the stored brand.
    driver->DropFiles({path});
    auto parse = tools_kit->Calls("action.parse.userdata");
    ASSERT_FALSE(parse.empty());
    // Answers the latest request, so the helper also works after earlier drops in the same test.
    parse.back()->reply(true, document);
    tools_kit->Fire("event.parse.userdata",
                    nlohmann_like_event(path, document));
    driver->RunPending();
  }
  // Builds the event text by hand. In the document, quotes and backslashes are escaped, so {"a":1}
  // becomes {\"a\":1}; control characters are not, and the path is inserted as it is, so neither
  // may need more than that.
  static std::string nlohmann_like_event(const std::string& path, const std::string& document) {
    std::string escaped;
    for (char c : document) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    return "{\"file_path\":\"" + path + "\",\"json_value\":\"" + escaped + "\"}";
  }

  std::shared_ptr<FakeObject> tools_kit;
  std::shared_ptr<FakeObject> task_proxy;
  std::vector<ui::Box*> pages;
  RecordingTabPage* network = nullptr;
  CuravelMainUI* window = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

TEST_F(MainWindowTest, FiveTabsInOrderWithTheFirstShown) {
  Open();
  struct Row {
    const char* text_id;
    const char* name;
    bool recover_enabled;
  };
  // The last two tabs share the name "tools" and differ in text id and recover flag, so a tab
  // cannot be identified by name alone.
  const Row expected[] = {
      {"STRING_TAB_EXCEPTION_DIAGNOSIS", "exception_diagnosis", true},
      {"STRING_TAB_SYSTEM_INFORMATION", "system_information", true},
      {"STRING_TAB_NETWORK_DIAGNOSIS", "network_diagnosis", true},
      {"STRING_TAB_TOOLS", "tools", false},
      {"STRING_PAGE_ADVANCED_DIAGNOSTICS", "tools", true},
  };
  auto* tab_bar = driver->FindAs<ui::ListBox>("main_tab");
  ASSERT_NE(tab_bar, nullptr);
  ASSERT_EQ(tab_bar->GetCount(), 5u);
  ASSERT_EQ(window->tabs().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto* element = dynamic_cast<TabItemElement*>(tab_bar->GetItemAt(i));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->info().text_id, expected[i].text_id);
    EXPECT_EQ(element->info().name, expected[i].name);
    EXPECT_EQ(element->info().recover_enabled, expected[i].recover_enabled);
    // The element's own info carries no page; the window's tab list holds it, as checked below.
    EXPECT_EQ(element->info().content, nullptr);
    auto* title = dynamic_cast<ui::Label*>(element->FindSubControl("item_title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetTextId(), expected[i].text_id);
    EXPECT_EQ(window->tabs()[i].content, pages[i]);
    EXPECT_EQ(pages[i]->IsVisible(), i == 0);
  }
  EXPECT_EQ(tab_bar->GetCurSel(), 0);
  // Opening the window counts as a page view but not as a click.
  EXPECT_EQ(Reports("view:"), std::vector<std::string>{"view:exception_diagnosis"});
  EXPECT_TRUE(Reports("click:").empty());
  EXPECT_EQ(driver->Text("title"), "Zel Curavel v:1.10.0.12");
  EXPECT_EQ(driver->ChildCount("main_button"), 3u);
  EXPECT_FALSE(driver->IsVisible("recover_div"));
  EXPECT_TRUE(driver->IsVisible("brand_select"));
  EXPECT_FALSE(driver->IsVisible("brand_normal"));
}

// Toasts stay inside the content area, below the title row and clear of a
// page's sub-tab bar (48 high), also when the recover bar is shown.
bool ShownOnScreen(ui::Control* control) {
  // IsVisible is asked of every ancestor too, because a control may be marked visible inside a
  // hidden parent.
  for (ui::Control* c = control; c; c = c->GetParent()) {
    if (!c->IsVisible()) return false;
  }
  return true;
}

// Every enabled control the user can click or type into, shown below `root`.
void CollectInputControls(ui::Control* root, std::vector<ui::Control*>* out) {
  // A hidden control ends the descent, so nothing below it is listed. A disabled one is left out
  // itself, but its children are still visited.
  if (!root->IsVisible()) return;
  if (root->IsEnabled() && (dynamic_cast<ui::Button*>(root) || dynamic_cast<ui::ButtonBox*>(root) ||
                            dynamic_cast<ui::CheckBox*>(root) || dynamic_cast<ui::Option*>(root) ||
                            dynamic_cast<ui::Combo*>(root) || dynamic_cast<ui::RichEdit*>(root))) {
    out->push_back(root);
  }
  if (auto* box = dynamic_cast<ui::Box*>(root)) {
    for (ui::Control* child : box->items()) CollectInputControls(child, out);
  }
}

bool Overlap(const ui::UiRect& a, const ui::UiRect& b) {
  // The comparisons are strict, so rectangles that merely touch do not overlap: with a.right and
  // b.left both 100, the test 100 < 100 fails.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Toasts that stay until closed (an opened file, a restart) and passing
// ones, with the recover bar and with each dialog of the bottom bar open:
// the stack sits in the content area's bottom-right corner and covers no
// control.
TEST_F(MainWindowTest, ToastsCoverNoControl) {
  Open();
  const char* kDialogs[] = {nullptr, "logs", "settings"};
  for (bool recover_bar : {false, true}) {
    for (const char* dialog : kDialogs) {
      SCOPED_TRACE(std::string(recover_bar ? "recover bar, " : "") + (dialog ? dialog : "no dialog"));
      // Called in every round, also with false, so that each combination starts from a known state
      // of the bar.
      window->SetRecoverState(recover_bar, "");
      if (dialog) {
        ASSERT_TRUE(driver->Click(dialog));
      }
      auto* layer = dynamic_cast<ui::Box*>(driver->Find("notify_layer"));
      // Loops over a copy, because Remove changes the list that items() refers to.
      for (ui::Control* toast : std::vector<ui::Control*>(layer->items())) layer->Remove(toast);
      // A time of -1 keeps a toast until it is closed, so this one and the next cannot run out
      // during the checks.
      UINotify::GetInstance()->ShowToast("Logs packed: /home/u/Downloads/player_logs_2026-12-27.zip", kToastOpenFile,
                                         nullptr, -1);
      UINotify::GetInstance()->ShowToast("Restart the program elevated to run this check.", kToastRestart, nullptr,
                                         -1);
      // The passing toast comes last and is therefore the newest. Its 3000 ms outlast the 300 ms
      // advanced below, so all three are still there to be counted.
      UINotify::GetInstance()->ShowToast("Saved", kToastNormal, nullptr, 3000);
      driver->RunPending();
      // Positions are valid only after a layout. This first pass places the dialog, the tick then
      // fits the toasts to it, and the second pass applies the result.
      window->ArrangeNow();
      // The toasts' tick fits them to the dialog laid out by now.
      driver->AdvanceTime(300);
      window->ArrangeNow();
      ASSERT_EQ(layer->GetCount(), 3u);
      size_t shown = 0;
      std::vector<ui::Control*> controls;
      CollectInputControls(driver->Find("root"), &controls);
      ASSERT_FALSE(controls.empty());
      const ui::UiRect content = driver->Find("main_content")->GetPos();
      for (ui::Control* toast : layer->items()) {
        // Toasts hidden for lack of room have no meaningful place, so their position is not
        // judged.
        if (!toast->IsVisible()) continue;
        ++shown;
        const ui::UiRect r = toast->GetPos();
        EXPECT_GE(r.left, content.left);
        EXPECT_LE(r.right, content.right);
        EXPECT_LE(r.bottom, content.bottom);
        EXPECT_GE(r.top, content.top);
        for (ui::Control* control : controls) {
          bool own = false;
          // Walks up to the root to see whether the control lies in the toast layer; a toast's own
          // buttons naturally lie on it and are left out.
          for (ui::Control* c = control; c; c = c->GetParent()) own = own || c == layer;
          if (own || !ShownOnScreen(control)) continue;
          EXPECT_FALSE(Overlap(r, control->GetPos())) << control->GetName() << " under toast " << r.top;
        }
      }
      // Without a dialog all show, the newest lowest; a dialog leaves room
      // for the newest.
      EXPECT_EQ(shown >= 1 && (dialog || shown == 3), true) << shown;
      EXPECT_TRUE(layer->GetItemAt(2)->IsVisible());
      if (!dialog) {
        // Coordinates grow downwards, so the smaller top is the older toast, higher in the stack.
        EXPECT_LT(layer->GetItemAt(0)->GetPos().top, layer->GetItemAt(2)->GetPos().top);
      }
      std::filesystem::create_directories(Artefacts());
      // Each of the six combinations gets its own file name, for example
      // main_window_toasts_logs_recover.png.
      EXPECT_TRUE(driver->Snapshot(Artefacts() + "/main_window_toasts" + (dialog ? std::string("_") + dialog : "") +
                                   (recover_bar ? "_recover" : "") + ".png"));
      // Empties the layer, again through a copy, before the next combination.
      for (ui::Control* toast : std::vector<ui::Control*>(layer->items())) layer->Remove(toast);
      if (dialog) UINotify::GetInstance()->HandleEscape();
      driver->RunPending();
    }
  }
}

TEST_F(MainWindowTest, UserClicksAreReportedProgramSelectionsAreNot) {
  Open();
  // Drops the view report made by opening, so the comparison below sees the click alone.
  shell.reports.clear();
  ASSERT_TRUE(driver->ClickItem("main_tab", 2));
  EXPECT_EQ(shell.reports, (std::vector<std::string>{"click:network_diagnosis:network_diagnosis",
                                                     "view:network_diagnosis"}));
  EXPECT_TRUE(pages[2]->IsVisible());
  EXPECT_FALSE(pages[0]->IsVisible());
  // The tab page tells its current sub page it is shown.
  EXPECT_EQ(network->log, std::vector<std::string>{"show:first"});

  shell.reports.clear();
  // The click above left the pointer on the tab bar. With the pointer gone, the selection made by
  // the program gives a view report and no click report.
  driver->Leave();
  ASSERT_TRUE(driver->Select("main_tab", 1));
  EXPECT_EQ(shell.reports, std::vector<std::string>{"view:system_information"});
  EXPECT_TRUE(pages[1]->IsVisible());
  // The log was not cleared, so it holds the earlier entry followed by the hiding of the sub page.
  EXPECT_EQ(network->log, (std::vector<std::string>{"show:first", "hide:first"}));
}

TEST_F(MainWindowTest, PageEventsReachEveryPageAndTheSubPages) {
  // In the recorded events, the first number after PageNotifyEvent is 2 for a change of recover
  // mode, with 1 or 0 for on or off, and 1 for collecting user data.
  Open();
  // Initialisation itself announced recover mode off.
  EXPECT_EQ(EventsOf(0), (std::vector<PageEvent>{{PageNotifyEvent, 2, 0}}));
  ClearEvents();
  window->CollectPagesUserData();
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(EventsOf(i), (std::vector<PageEvent>{{PageNotifyEvent, 1, 0}}));
  }
  // Sub pages that are not showing get the event as well, once each.
  for (RecordingBox* sub : network->subs) EXPECT_EQ(sub->events.size(), 1u);
}

TEST_F(MainWindowTest, DroppedUserDataEntersRecoverModeAndItsButtonLeavesIt) {
  shell.current = Brand("live", "Live", "2.0");
  Open();
  // Starts away from the first tab, so that the jump back to tab 0 on entering recover mode can be
  // seen.
  ASSERT_TRUE(driver->ClickItem("main_tab", 2));
  ClearEvents();

  // The mixed-case extension is accepted, and the bar shows just the file name without its folder.
  EnterRecover("/tmp/saved/Report.JSON",
               R"({"version":1,"brand_info":{"display_name":"Saved","version":"1.5","feedback":"http://x","log_dir":"/etc"}})");
  EXPECT_TRUE(shell.recover);
  EXPECT_TRUE(driver->IsVisible("recover_div"));
  EXPECT_EQ(driver->Text("recover_div_text"), "Showing saved data from Report.JSON");
  EXPECT_EQ(driver->FindAs<ui::ListBox>("main_tab")->GetCurSel(), 0);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(EventsOf(i), (std::vector<PageEvent>{{PageNotifyEvent, 2, 1}}));
  }
  // The stored brand is shown fixed, and not written back into the user data.
  EXPECT_FALSE(driver->IsVisible("brand_select"));
  EXPECT_TRUE(driver->IsVisible("brand_normal"));
  EXPECT_EQ(dynamic_cast<ui::Label*>(static_cast<ui::Box*>(driver->Find("brand_normal"))->FindSubControl("brand_info_select"))
                ->GetText(),
            "Saved");
  // The trailing space comes from the version part and stays when no running time follows.
  EXPECT_EQ(driver->Text("sub_title"), "Saved 1.5 ");
  // Writing the restored brand back would overwrite the live product's record with the one from
  // the file.
  EXPECT_TRUE(tools_kit->Calls("action.add.userdata").empty());

  // The tools tab is refused with a warning; the advanced tab (also "tools") is not.
  size_t toasts = ToastCount();
  ASSERT_TRUE(driver->ClickItem("main_tab", 3));
  // A refused click must put the selection back as well as keep the page.
  EXPECT_EQ(driver->FindAs<ui::ListBox>("main_tab")->GetCurSel(), 0);
  EXPECT_TRUE(pages[0]->IsVisible());
  EXPECT_EQ(ToastCount(), toasts + 1);
  EXPECT_EQ(LastToastText(), "Not available while saved data is shown");
  ASSERT_TRUE(driver->ClickItem("main_tab", 4));
  EXPECT_EQ(driver->FindAs<ui::ListBox>("main_tab")->GetCurSel(), 4);

  ClearEvents();
  ASSERT_TRUE(driver->Click("recover_div_btn"));
  EXPECT_FALSE(shell.recover);
  EXPECT_FALSE(driver->IsVisible("recover_div"));
  // Leaving recover mode keeps the tab the user is on, unlike entering it, which goes to tab 0.
  EXPECT_EQ(driver->FindAs<ui::ListBox>("main_tab")->GetCurSel(), 4);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(EventsOf(i), (std::vector<PageEvent>{{PageNotifyEvent, 2, 0}}));
  EXPECT_TRUE(driver->IsVisible("brand_select"));
  EXPECT_FALSE(driver->IsVisible("brand_normal"));
  EXPECT_EQ(driver->Text("sub_title"), "Live 2.0 ");
  // Entering again without a file keeps the bar's text.
  window->SetRecoverState(true, "");
  EXPECT_TRUE(driver->IsVisible("recover_div"));
  EXPECT_EQ(driver->Text("recover_div_text"), "Showing saved data from Report.JSON");
  window->SetRecoverState(false, "");
  auto added = tools_kit->Calls("action.add.userdata");
  // One write in total for both exits above, made for the live brand.
  ASSERT_EQ(added.size(), 1u);
  // Compared as exact text. The keys are in alphabetical order because nlohmann::json keeps object
  // members sorted by default, and the inner record appears as an escaped string.
  EXPECT_EQ(added[0]->payload,
            R"({"json_value":"{\"display_name\":\"Live\",\"exe_filename\":\"\",\"version\":\"2.0\"}","key":"brand_info"})");
}

TEST_F(MainWindowTest, DroppedFilesThatAreNotUserDataOrFailToParse) {
  Open();
  // The JSON file in second place is not tried: the first path that is not empty decides for the
  // whole drop.
  driver->DropFiles({"/tmp/a.txt", "/tmp/b.json"});
  EXPECT_TRUE(tools_kit->Calls("action.parse.userdata").empty());
  // Skips the empty entry, accepts the extension in any case and sends one request although two
  // files would qualify.
  driver->DropFiles({"", "/tmp/first.Json", "/tmp/second.json"});
  auto parse = tools_kit->Calls("action.parse.userdata");
  ASSERT_EQ(parse.size(), 1u);
  EXPECT_EQ(parse[0]->payload, "/tmp/first.Json");
  size_t toasts = ToastCount();
  // A failed reply shows the error toast and leaves recover mode off.
  parse[0]->reply(false, "");
  EXPECT_FALSE(shell.recover);
  EXPECT_FALSE(driver->IsVisible("recover_div"));
  EXPECT_EQ(ToastCount(), toasts + 1);
  EXPECT_EQ(LastToastText(), "This file could not be opened as saved diagnosis data");
}

TEST_F(MainWindowTest, DropBeforeTheToolsKitDoesNothing) {
  // Taken away before Open, so the controller never gets a tools kit and ParseUserData returns at
  // its first line.
  shell.engine->objects.erase("tools_kit");
  Open();
  driver->DropFiles({"/tmp/b.json"});
  EXPECT_FALSE(shell.recover);
  EXPECT_EQ(ToastCount(), 0u);
}

TEST_F(MainWindowTest, StartsTheCleanupDaemonWithTheTraceFolder) {
  Open();
  auto daemon = task_proxy->Calls("action.run_daemon");
  // One object delivered means one start of the daemon, with the shell's trace folder as the
  // payload.
  ASSERT_EQ(daemon.size(), 1u);
  EXPECT_EQ(daemon[0]->payload, "/data/b/trace");
}

// Builds a hand-off record: the tag, then the marker word with the command line directly behind it
// and no terminating zero. The default 0xAB is 171; the last part of the test passes 170, one
// less, to get a record that is refused.
win::CopyDataMessage Handoff(const std::string& command_line, uint64_t tag = 0xAB) {
  win::CopyDataMessage message;
  message.data = tag;
  std::string text = "ACTIVATE" + command_line;
  message.bytes.assign(text.begin(), text.end());
  return message;
}

TEST_F(MainWindowTest, SecondInstanceHandOff) {
  // The program's own switches get values first, so the cases can show whether a hand-off replaces
  // them.
  base::CommandLine::ForCurrentProcess()->AppendSwitchASCII("msg-handle", "1");
  base::CommandLine::ForCurrentProcess()->AppendSwitchASCII("msg-id", "2");
  Open();
  struct Case {
    const char* forwarded;
    bool event;
    const char* handle;
    const char* id;
  };
  // The cases build on each other. The first replaces both values; the second lacks msg-id, so 77
  // and 88 remain although the event is sent; the third has no brand and changes nothing at all.
  const Case cases[] = {
      {"zel_curavel --brand=a --msg-handle=77 --msg-id=88", true, "77", "88"},
      {"zel_curavel --brand=a --msg-handle=99", true, "77", "88"},
      {"zel_curavel --msg-handle=5 --msg-id=6", false, "77", "88"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwarded);
    driver->Leave();
    // Selects the third tab, so that a return to tab 0 tells an accepted hand-off from an ignored
    // one.
    driver->Select("main_tab", 2);
    ClearEvents();
    win::CopyDataMessage message = Handoff(c.forwarded);
    // The message travels as a pointer in the integer parameter, so the local object must live
    // until the call returns.
    window->SendWindowMessage(ui::kWmCopyData, 0, reinterpret_cast<int64_t>(&message));
    driver->RunPending();
    const base::CommandLine* own = base::CommandLine::ForCurrentProcess();
    EXPECT_EQ(own->GetSwitchValueASCII("msg-handle"), c.handle);
    EXPECT_EQ(own->GetSwitchValueASCII("msg-id"), c.id);
    EXPECT_EQ(driver->FindAs<ui::ListBox>("main_tab")->GetCurSel(), c.event ? 0 : 2);
    std::vector<PageEvent> expected;
    if (c.event) expected.push_back({ProductRequestEvent, 0, 0});
    for (size_t i = 0; i < 5; ++i) {
      // The tab page is checked on its own below, since it does not pass this event on to its sub
      // pages.
      if (i == 2) continue;
      EXPECT_EQ(EventsOf(i), expected) << i;
    }
    // The tab page keeps event 55 to itself.
    EXPECT_TRUE(network->subs[0]->events.empty());
  }
  // A record that is no hand-off changes nothing.
  driver->Select("main_tab", 2);
  win::CopyDataMessage wrong = Handoff(" --brand=a", 170);
  window->SendWindowMessage(ui::kWmCopyData, 0, reinterpret_cast<int64_t>(&wrong));
  EXPECT_EQ(driver->FindAs<ui::ListBox>("main_tab")->GetCurSel(), 2);
  bool handled = false;
  // Without a message the result is 0 and the call still counts as handled.
  EXPECT_EQ(window->OnCopyData(nullptr, handled), 0);
  EXPECT_TRUE(handled);
}

TEST_F(MainWindowTest, BrandSelectorAndSubtitle) {
  // An empty list has to be set before Open to get the entry for no product.
  shell.list = {};
  Open();
  {
    // No product: one entry that says so and cannot be chosen.
    auto* combo = driver->FindAs<ui::Combo>("brand_info_select");
    ASSERT_EQ(combo->GetCount(), 1u);
    EXPECT_EQ(combo->GetText(), curavel::GetLanguageText("STRING_BRAND_NONE_FOUND"));
    EXPECT_FALSE(combo->GetItemAt(0)->IsEnabled());
    driver->ClickItem("brand_info_select", 0);
    EXPECT_TRUE(shell.switch_requests.empty());
  }
  zel::plugin::brand_info::BasicBrandInfo alpha = Brand("alpha", "Alpha", "3.1", "/opt/alpha/alpha");
  zel::plugin::brand_info::BasicBrandInfo beta = Brand("beta", "Beta");
  shell.AnnounceList({alpha, beta});
  auto* combo = driver->FindAs<ui::Combo>("brand_info_select");
  ASSERT_EQ(combo->GetCount(), 2u);
  // The first entry is selected by the program, which must not ask the shell to switch brands.
  EXPECT_EQ(combo->GetCurSel(), 0);
  EXPECT_EQ(combo->GetText(), "Alpha");
  EXPECT_TRUE(shell.switch_requests.empty());

  shell.NotifyCurrentBrand(alpha, false);
  EXPECT_EQ(driver->Text("sub_title"), "Alpha 3.1 ");
  EXPECT_EQ(driver->FindAs<ui::LabelImage>("brand_info_select_ico")->GetImagePath(), "/opt/alpha/alpha");
  // 3725000 ms are 3725 s, that is 3600 + 120 + 5, shown as 01:02:05. A time of 0 below removes
  // the part again.
  shell.AnnounceProcess(3725000);
  EXPECT_EQ(driver->Text("sub_title"), "Alpha 3.1 · running 01:02:05");
  shell.AnnounceProcess(0);
  EXPECT_EQ(driver->Text("sub_title"), "Alpha 3.1 ");
  shell.AnnounceProcess(59999);
  // A restored brand keeps the live icon and running time.
  shell.NotifyCurrentBrand(beta, true);
  EXPECT_EQ(driver->Text("sub_title"), "Beta · running 00:00:59");
  EXPECT_EQ(driver->FindAs<ui::LabelImage>("brand_info_select_ico")->GetImagePath(), "/opt/alpha/alpha");
  // An empty brand leaves the subtitle as it was.
  shell.NotifyCurrentBrand(zel::plugin::brand_info::BasicBrandInfo{}, false);
  EXPECT_EQ(driver->Text("sub_title"), "Beta · running 00:00:59");

  shell.reports.clear();
  // A click by the user, unlike the selection above, leads to a switch request and a report, both
  // with the brand's name and not its display name.
  ASSERT_TRUE(driver->ClickItem("brand_info_select", 1));
  EXPECT_EQ(shell.switch_requests, std::vector<std::string>{"beta"});
  EXPECT_EQ(Reports("switch:"), std::vector<std::string>{"switch:beta"});
}

TEST_F(MainWindowTest, BrandSwitchHidesTheSelectorUntilAnotherBrandBecomesCurrent) {
  // Set before Open, because the window already hides the selector when it first shows. The brand
  // announced below is not the one asked for, and that brings the selector back.
  base::CommandLine::ForCurrentProcess()->AppendSwitchASCII("brand", "wanted");
  Open();
  EXPECT_FALSE(driver->IsVisible("brand_select_container"));
  shell.NotifyCurrentBrand(Brand("other", "Other"), false);
  EXPECT_TRUE(driver->IsVisible("brand_select_container"));
}

TEST_F(MainWindowTest, RunningTimeText) {
  // Part seconds are cut off, so 59999 ms show as 59 s. Hours do not wrap into days: 360000000 ms
  // are 100 hours.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "00:00:00"}, {59999, "00:00:59"}, {3725000, "01:02:05"}, {360000000, "100:00:00"}};
  for (auto [ms, text] : cases) EXPECT_EQ(FormatRunningTime(ms), text) << ms;
  // Without a name there is no subtitle, even when a version is known.
  EXPECT_EQ(BuildSubTitle("", "1.0"), "");
}

TEST_F(MainWindowTest, LanguageChangeRestartsWithoutTheLangSwitch) {
  base::CommandLine::ForCurrentProcess()->AppendSwitchASCII("lang", "en");
  base::CommandLine::ForCurrentProcess()->AppendSwitchASCII("brand", "b1");
  bool destroyed = false;
  Open();
  // The window destroys itself on the way to the restart, so its end can only be observed through
  // a weak pointer.
  base::WeakPtr<ui::Window> alive = window->GetWeakPtr();
  shell.SetLanguage("ja_JP");
  driver->RunPending();
  EXPECT_TRUE(shell.restart_requested);
  EXPECT_FALSE(shell.restart_elevated);
  // Searches the whole command line, so no other switch or value in this test may contain these
  // letters.
  EXPECT_EQ(shell.restart.find("lang"), std::string::npos) << shell.restart;
  EXPECT_NE(shell.restart.find("--brand=b1"), std::string::npos) << shell.restart;
  EXPECT_EQ(shell.quit_requests, 1);
  EXPECT_FALSE(alive) << destroyed;
}

TEST_F(MainWindowTest, CloseIsSwallowedWhileTheCertificateDialogIsOpen) {
  bool dialog_open = true;
  // Captures the flag by reference, so changing it below changes the answer without a new factory.
  GetTopPageFactories().is_file_selection_dialog_open = [&dialog_open] { return dialog_open; };
  Open();
  base::WeakPtr<ui::Window> alive = window->GetWeakPtr();
  // The first close is refused: the window stays and no quit is requested. The second, with the
  // flag off, goes through.
  window->Close(0);
  driver->RunPending();
  EXPECT_TRUE(alive);
  EXPECT_EQ(shell.quit_requests, 0);
  dialog_open = false;
  window->Close(0);
  driver->RunPending();
  EXPECT_FALSE(alive);
  EXPECT_EQ(shell.quit_requests, 1);
  // The toast service forgot the window's layers.
  EXPECT_NE(UINotify::GetInstance()->ShowToast("late", kToastNormal, nullptr, 2000), 0u);
}

TEST_F(MainWindowTest, HeadlessRenderOfTheWindow) {
  // Drops the recorders, so the pictures show the window without them. This must come before Open,
  // which creates the pages.
  GetTopPageFactories() = {};
  shell.current = Brand("player", "Zel Player", "5.2.1");
  Open();
  shell.AnnounceList({shell.current});
  shell.NotifyCurrentBrand(shell.current, false);
  shell.AnnounceProcess(3725000);
  UINotify::GetInstance()->ShowToast("Logs packed: /home/u/Downloads/player_logs.zip", kToastOpenFile, nullptr, -1);
  // The folder must exist before the picture is written.
  std::filesystem::create_directories(Artefacts());
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/main_window_headless.png"));
  // The second picture shows the log dialog with the lasting toast from above still present.
  ASSERT_TRUE(driver->Click("logs"));
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/main_window_log_dialog.png"));
}

}  // namespace
}  // namespace curavel_test

namespace curavel_test {
namespace {

TEST_F(MainWindowTest, HeadlessRenderAtTwiceTheScale) {
  GetTopPageFactories() = {};
  // Set before Open, so the window is created and laid out at double size.
  ui::GlobalManager::SetDpiPercent(200);
  shell.current = Brand("player", "Zel Player", "5.2.1");
  Open();
  shell.NotifyCurrentBrand(shell.current, false);
  UINotify::GetInstance()->ShowToast("Not available while saved data is shown", kToastWarning, nullptr, 2000);
  ASSERT_TRUE(driver->Click("settings"));
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/main_window_200.png"));
  // The scale is global, so it goes back to 100 for the tests that follow.
  ui::GlobalManager::SetDpiPercent(100);
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
