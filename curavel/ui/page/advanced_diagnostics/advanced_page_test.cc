/*
 * Drives the diagnostics page through clicks in a main window and checks its rows, toasts and
 * queries. The fixture's scripted engine keeps each querier it creates, so a test decides when,
 * and with what, Reply answers it. SetUp opens the page, which already sends the software query,
 * so these tests begin with one answer outstanding. The helpers address a tab by its position and
 * run pending work after an action, so that checks see the settled state. A derived fixture swaps
 * in the real engine over fixture data, and two plain tests cover time and path formatting.
 */
#include "curavel/ui/page/advanced_diagnostics/advanced_diagnostics_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/json_text.h"
#include "curavel/object_factory.h"
#include "curavel/ui/page/advanced_diagnostics/test/fixture_machine.h"
#include "src/engine/engine_implement.h"
#include "ui/global_manager.h"
#include "win/test_support.h"
#include "curavel/ui/page/advanced_diagnostics/list_tabs.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "testing/wait.h"
#include "win/process.h"

namespace curavel {

namespace curavel_test {
namespace {

// Every CreateObject makes a new scripted object the test answers through.
class ScriptedEngine : public FakeEngine {
 public:
  // Answers inside the call, either with null when fail_create is set or with a fresh object. The
  // object is also kept under its type, so a test can count the fetches of a list and answer an
  // older one after a newer one exists.
  void CreateObject(std::string type, std::string, zel::ObjectCallback callback) override {
    if (fail_create) {
      callback(nullptr);
      return;
    }
    auto object = std::make_shared<FakeObject>();
    made[type].push_back(object);
    callback(object);
  }
  // Objects stay in order of creation: back() is the newest fetch and index 0 the first.
  std::map<std::string, std::vector<std::shared_ptr<FakeObject>>> made;
  bool fail_create = false;
};

// The values are indexes into the page's sub pages, its tab row and the name table in List, so
// they must follow the order in which Init adds the tabs.
enum Sub { kSoftware = 0, kUpdate, kBlueScreen, kRun, kCrash };

class AdvancedPageTest : public UiTest {
 protected:
  // The engine, the elevation and the page factory are in place before the window is built,
  // because opening the page at the end of this method already starts a query.
  void SetUp() override {
    UiTest::SetUp();
    win::SetElevatedForTesting(true);
    shell.engine = engine;
    tools_kit = engine->Add("tools_kit");
    // The table is emptied first, so the page under test is the sole entry whatever an earlier
    // test left there.
    GetTopPageFactories() = {};
    InstallAdvancedDiagnosticsPage();
    window = new CuravelMainUI();
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    // Index 4 is the fifth top tab. The click shows the page and with it the software list, which
    // sends the first query.
    ASSERT_TRUE(driver->ClickItem("main_tab", 4));
    page = FindPage(window);
    ASSERT_NE(page, nullptr);
  }
  // The base class goes first; the recorded calls, the factory table and the elevation override
  // are cleared afterwards, so nothing of this test reaches the next one.
  void TearDown() override {
    UiTest::TearDown();
    // A pending reply holds its querier, as a real one does until it answers.
    for (auto& [type, objects] : engine->made) {
      for (auto& object : objects) object->calls.clear();
    }
    GetTopPageFactories() = {};
    win::SetElevatedForTesting(std::nullopt);
  }
  // Searches depth first and returns the first page found, or null if the whole tree holds none.
  // Controls that are not boxes have no children to search.
  static AdvancedDiagnosticsPage* FindPage(ui::Control* control) {
    if (auto* found = dynamic_cast<AdvancedDiagnosticsPage*>(control)) return found;
    if (auto* box = dynamic_cast<ui::Box*>(control)) {
      for (ui::Control* child : box->items()) {
        if (auto* found = FindPage(child)) return found;
      }
    }
    return nullptr;
  }
  AdvancedDiagnosticsPage* FindPage(CuravelMainUI* w) { return FindPage(w->GetRoot()); }

  ui::Box* Tab(Sub sub) { return dynamic_cast<ui::Box*>(page->sub_pages()[sub].content); }
  // Searches inside one tab, which matters because tabs share control names such as refresh_button
  // and loading_icon.
  ui::Control* In(Sub sub, const char* name) { return Tab(sub)->FindSubControl(name); }
  // Clicks the tab header as a user would, then runs pending work so that the effects of showing
  // the tab are complete on return.
  void OpenSub(Sub sub) {
    ASSERT_TRUE(driver->Click(page->tab_list()->GetItemAt(sub)));
    driver->RunPending();
  }
  // The null check names the missing control in the failure. A failed ASSERT here leaves just this
  // helper, and the calling test goes on.
  void Click(Sub sub, const char* name) {
    ASSERT_NE(In(sub, name), nullptr) << name;
    ASSERT_TRUE(driver->Click(In(sub, name)));
    driver->RunPending();
  }
  std::vector<std::shared_ptr<FakeObject>>& Made(const std::string& type) { return engine->made[type]; }
  // Answers the newest query of the type.
  void Reply(const std::string& type, const std::string& json, bool ok = true, size_t index = SIZE_MAX) {
    auto& list = Made(type);
    ASSERT_FALSE(list.empty()) << type;
    auto& object = index == SIZE_MAX ? list.back() : list[index];
    auto calls = object->Calls("query");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->payload, "");
    calls[0]->reply(ok, json);
    driver->RunPending();
  }
  // The update tab's list carries the same control name as the software tab's, so the first two
  // entries are equal on purpose; the search within the tab keeps them apart.
  ui::ListBox* List(Sub sub) {
    static const char* names[] = {"installed_software_list", "installed_software_list", "blue_screen_list",
                                  "recently_run_list", "recently_crash_list"};
    return dynamic_cast<ui::ListBox*>(In(sub, names[sub]));
  }
  // One label's text in every row.
  std::vector<std::string> Column(Sub sub, const char* label) {
    std::vector<std::string> out;
    ui::ListBox* list = List(sub);
    for (size_t i = 0; list && i < list->GetCount(); ++i) {
      auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(i));
      auto* l = row ? dynamic_cast<ui::Label*>(row->FindSubControl(label)) : nullptr;
      out.push_back(l ? l->GetText() : "<missing>");
    }
    return out;
  }
  ui::Box* Row(Sub sub, size_t i) { return dynamic_cast<ui::Box*>(List(sub)->GetItemAt(i)); }
  // Reads a list nested in a row, such as stack lines or loaded files. Hidden items are skipped,
  // so the result is what the user sees and can be shorter than GetCount.
  std::vector<std::string> ListTexts(ui::Box* row, const char* list_name) {
    std::vector<std::string> out;
    auto* list = dynamic_cast<ui::ListBox*>(row->FindSubControl(list_name));
    for (size_t i = 0; list && i < list->GetCount(); ++i) {
      if (list->GetItemAt(i)->IsVisible()) out.push_back(dynamic_cast<ui::Label*>(list->GetItemAt(i))->GetText());
    }
    return out;
  }
  // Sends a notification to the page itself, as opposed to one tab, so a test also covers the way
  // from the page to its tabs.
  void Notify(int64_t code, int64_t arg) {
    ui::EventArgs msg;
    msg.Type = PageNotifyEvent;
    msg.wParam = code;
    msg.lParam = arg;
    page->HandleEvent(msg);
    driver->RunPending();
  }
  std::vector<ItemToast*> Toasts() { return ShownToasts(*driver); }

  // Shared with the shell, while the test keeps its own reference to reach the recorded objects.
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  // Records what the lists send when user data is collected and fires the replay event.
  std::shared_ptr<FakeObject> tools_kit;
  CuravelMainUI* window = nullptr;
  AdvancedDiagnosticsPage* page = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

// Builds one software record as JSON text. The registry name is derived from the display name, so
// Software("a", "1") has "{a}", and a record with an empty name still has a registry name. Fields
// not given here are left for the reader's defaults.
std::string Software(const std::string& name, const std::string& version, uint32_t system_component = 0) {
  return base::WriteJsonText({{"display_name", name}, {"display_version", version}, {"registry_name", "{" + name + "}"},
                              {"system_component", system_component}});
}

TEST_F(AdvancedPageTest, FirstShowQueriesOnlyTheSoftwareListAndEachSubPageOnItsFirstOpening) {
  EXPECT_EQ(Made("installed_software_querier").size(), 1u);
  for (const char* type : {"installed_update_querier", "kernel_dump_querier", "recently_run_querier",
                           "recently_crash_querier"}) {
    EXPECT_TRUE(Made(type).empty()) << type;
  }
  // No reply is sent in this test, so opening a sub page twice also shows that a fetch still in
  // flight counts as done and is not started again.
  OpenSub(kBlueScreen);
  OpenSub(kUpdate);
  OpenSub(kBlueScreen);
  OpenSub(kSoftware);
  // Leaving the whole page and coming back hides and shows the current sub page once more, which
  // must not fetch again either.
  ASSERT_TRUE(driver->ClickItem("main_tab", 0));
  ASSERT_TRUE(driver->ClickItem("main_tab", 4));
  EXPECT_EQ(Made("installed_software_querier").size(), 1u);
  EXPECT_EQ(Made("kernel_dump_querier").size(), 1u);
  EXPECT_EQ(Made("installed_update_querier").size(), 1u);
  EXPECT_TRUE(Made("recently_run_querier").empty());
}


TEST_F(AdvancedPageTest, SortsDescendingFirstTogglesTheSameColumnAndKeepsTheOrderOnRefresh) {
  Reply("installed_software_querier",
        "[" + Software("b", "9.0") + "," + Software("c", "10.0") + "," + Software("a", "9.1") + "]");
  // The answer came as b, c, a, and no header was clicked, so this is the default order: display
  // name, descending.
  EXPECT_EQ(Column(kSoftware, "display_name_label"), (std::vector<std::string>{"c", "b", "a"}));
  // The name column is already the sorted one, so the click reverses it to ascending.
  Click(kSoftware, "display_name_button");
  EXPECT_EQ(Column(kSoftware, "display_name_label"), (std::vector<std::string>{"a", "b", "c"}));
  // Another column starts ascending; versions compare as bytes.
  Click(kSoftware, "display_version_button");
  // "10.0" comes before "9.0" because the byte '1' is less than '9'; a numeric comparison would
  // put it last.
  EXPECT_EQ(Column(kSoftware, "display_version_label"), (std::vector<std::string>{"10.0", "9.0", "9.1"}));
  Click(kSoftware, "display_version_button");
  EXPECT_EQ(Column(kSoftware, "display_version_label"), (std::vector<std::string>{"9.1", "9.0", "10.0"}));

  // Refresh: disabled while in flight, the order stays.
  Click(kSoftware, "refresh_button");
  EXPECT_FALSE(In(kSoftware, "refresh_button")->IsEnabled());
  EXPECT_TRUE(In(kSoftware, "loading_icon")->IsVisible());
  ASSERT_EQ(Made("installed_software_querier").size(), 2u);
  Reply("installed_software_querier", "[" + Software("d", "1.0") + "," + Software("e", "2.0") + "]");
  EXPECT_TRUE(In(kSoftware, "refresh_button")->IsEnabled());
  EXPECT_FALSE(In(kSoftware, "loading_icon")->IsVisible());
  // The new rows arrive as 1.0, 2.0 and show as 2.0, 1.0, so the descending version order chosen
  // before the refresh still applies.
  EXPECT_EQ(Column(kSoftware, "display_version_label"), (std::vector<std::string>{"2.0", "1.0"}));
}

// An empty answer says so in one line; a refresh gives way to the loading
// icon until its answer brings rows or that line back.
TEST_F(AdvancedPageTest, AnEmptyListSaysSoAndARefreshShowsThatItRuns) {
  // Two tabs run through the same steps; record is one valid entry, enough to make the list
  // non-empty.
  struct Case {
    Sub sub;
    const char* type;
    std::string record;
  } cases[] = {
      {kSoftware, "installed_software_querier", Software("a", "1")},
      {kUpdate, "installed_update_querier", R"({"title":"KB1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The software tab is already open with its query pending, while the update tab sends its
    // first query here. Either way one unanswered query exists afterwards.
    OpenSub(c.sub);
    ui::Control* empty = In(c.sub, "empty_list_label");
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->IsVisible()) << "nothing is said before the first answer";
    Reply(c.type, "[]");
    EXPECT_TRUE(empty->IsVisible());
    EXPECT_EQ(dynamic_cast<ui::Label*>(empty)->GetText(), ui::GlobalManager::GetText("STRING_AD_LIST_EMPTY"));
    // If the lookup handed back the key for an unknown string, the comparison above could still
    // hold, so the shown text must also be free of the key prefix.
    EXPECT_EQ(dynamic_cast<ui::Label*>(empty)->GetText().find("STRING_"), std::string::npos);

    Click(c.sub, "refresh_button");
    EXPECT_FALSE(empty->IsVisible());
    EXPECT_FALSE(List(c.sub)->IsVisible());
    EXPECT_TRUE(In(c.sub, "loading_icon")->IsVisible());
    Reply(c.type, "[" + c.record + "]");
    EXPECT_FALSE(empty->IsVisible());
    EXPECT_TRUE(List(c.sub)->IsVisible());
    EXPECT_FALSE(In(c.sub, "loading_icon")->IsVisible());
    EXPECT_EQ(List(c.sub)->GetCount(), 1u);

    // A failed refresh keeps the rows and says nothing of an empty list.
    Click(c.sub, "refresh_button");
    // The payload is a valid empty array, so the failure flag alone must stop it from clearing the
    // row.
    Reply(c.type, "[]", false);
    EXPECT_TRUE(List(c.sub)->IsVisible());
    EXPECT_EQ(List(c.sub)->GetCount(), 1u);
    EXPECT_FALSE(empty->IsVisible());
  }
}

TEST_F(AdvancedPageTest, AReplyOfAnOlderFetchIsDroppedAndAFailureKeepsTheRows) {
  Reply("installed_software_querier", "[" + Software("kept", "1") + "]");
  Click(kSoftware, "refresh_button");
  // A second fetch straight from the frame (the button is disabled meanwhile).
  ASSERT_FALSE(In(kSoftware, "refresh_button")->IsEnabled());
  // The event goes straight to the tab, so this covers the tab's own handling without the page in
  // between.
  auto* tab = dynamic_cast<InstalledSoftwareListTab*>(Tab(kSoftware));
  ui::EventArgs msg;
  msg.Type = PageNotifyEvent;
  msg.wParam = kPageNotifyRecoverState;
  msg.lParam = 0;
  tab->HandleEvent(msg);  // leaving recover mode cancels the pending reply
  EXPECT_TRUE(In(kSoftware, "refresh_button")->IsEnabled());
  // Index 1 is the refresh that was cancelled; index 0 was answered at the start. Its answer is
  // well formed and successful, so "late" stays out of the list purely because the fetch is no
  // longer current.
  Reply("installed_software_querier", "[" + Software("late", "1") + "]", true, 1);
  EXPECT_EQ(Column(kSoftware, "display_name_label"), std::vector<std::string>{"kept"});

  // Four kinds of failure: a failed call with good data, an object instead of an array, an array
  // whose element is not an object, and text that does not parse. Each keeps the old row, enables
  // the button again and shows a toast.
  struct Case {
    bool ok;
    std::string reply;
  } cases[] = {{false, "[" + Software("failed", "1") + "]"}, {true, "{}"}, {true, "[1]"}, {true, "not json"}};
  for (const Case& c : cases) {
    Click(kSoftware, "refresh_button");
    Reply("installed_software_querier", c.reply, c.ok);
    EXPECT_EQ(Column(kSoftware, "display_name_label"), std::vector<std::string>{"kept"}) << c.reply;
    EXPECT_TRUE(In(kSoftware, "refresh_button")->IsEnabled());
    ASSERT_FALSE(Toasts().empty());
    EXPECT_EQ(Toasts().back()->params().text, "The list could not be read");
    EXPECT_EQ(Toasts().back()->params().time_ms, 2000);
  }
  // A successful empty answer does clear the rows, in contrast to the failures above.
  Click(kSoftware, "refresh_button");
  Reply("installed_software_querier", "[]");
  EXPECT_EQ(List(kSoftware)->GetCount(), 0u);

  // The querier now arrives as null. The button must come back at once, since no reply will follow
  // to enable it.
  engine->fail_create = true;
  Click(kSoftware, "refresh_button");
  EXPECT_TRUE(In(kSoftware, "refresh_button")->IsEnabled());
}

TEST_F(AdvancedPageTest, RecoverModeRefusesQueriesAndDropsTheReplyInFlight) {
  // The software query from SetUp is still in flight. Entering recover mode enables its button
  // immediately, and the reply that comes afterwards must leave the list empty.
  Notify(kPageNotifyRecoverState, 1);
  EXPECT_TRUE(In(kSoftware, "refresh_button")->IsEnabled());
  Reply("installed_software_querier", "[" + Software("live", "1") + "]");
  EXPECT_EQ(List(kSoftware)->GetCount(), 0u);
  // From here neither the first opening of a tab nor its refresh button may create a querier. The
  // software count stays at the one from SetUp, and the refusal shows no toast.
  Click(kSoftware, "refresh_button");
  OpenSub(kUpdate);
  Click(kUpdate, "refresh_button");
  OpenSub(kBlueScreen);
  Click(kBlueScreen, "refresh_button");
  EXPECT_EQ(Made("installed_software_querier").size(), 1u);
  EXPECT_TRUE(Made("installed_update_querier").empty());
  EXPECT_TRUE(Made("kernel_dump_querier").empty());
  EXPECT_TRUE(In(kUpdate, "refresh_button")->IsEnabled());
  EXPECT_TRUE(Toasts().empty());
  Notify(kPageNotifyRecoverState, 0);
  // After recover mode ends the same button works again, and the first blue screen querier is
  // created.
  Click(kBlueScreen, "refresh_button");
  EXPECT_EQ(Made("kernel_dump_querier").size(), 1u);
}

TEST_F(AdvancedPageTest, WithoutElevationOnlyTheUpdateListIsQueriedAndRefreshOffersARestart) {
  // SetUp ran elevated, so the software query is already out; the change affects the tabs opened
  // from here on.
  win::SetElevatedForTesting(false);
  for (Sub sub : {kBlueScreen, kRun, kCrash}) {
    OpenSub(sub);
    Click(sub, "refresh_button");
  }
  EXPECT_TRUE(Made("kernel_dump_querier").empty());
  EXPECT_TRUE(Made("recently_run_querier").empty());
  EXPECT_TRUE(Made("recently_crash_querier").empty());
  auto toasts = Toasts();
  // Three tabs were opened and each was refreshed once. Three toasts, not six, mean that opening a
  // tab without the rights is silent and that the button press brings the offer.
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(toasts[0]->params().text, "Administrator rights are needed: restart the tool as administrator");
  EXPECT_EQ(toasts[0]->params().time_ms, -1);

  OpenSub(kUpdate);
  Reply("installed_update_querier", R"([{"title":"KB1","hresult":2147942405}])");
  // The update list is read without elevation. The unsigned value 2147942405 is 0x80070005, shown
  // with eight hex digits.
  EXPECT_EQ(Column(kUpdate, "hresult_label"), std::vector<std::string>{"0x80070005"});

  // The toast's button restarts elevated (and closes the window).
  toasts[0]->params().callback(kBtnTypeClose);
  EXPECT_FALSE(shell.restart_requested);
  toasts[0]->params().callback(kBtnTypeToast);
  EXPECT_TRUE(shell.restart_requested);
  EXPECT_TRUE(shell.restart_elevated);
}

TEST_F(AdvancedPageTest, SoftwareFiltersShowAndHideRowsAtOnceAndSavingWritesEveryRecord) {
  // One plain record, one without a display name and one system component. With both boxes
  // unticked, the last two are left out of the list.
  Reply("installed_software_querier", "[" + Software("app", "1") + "," + Software("", "2") + "," +
                                          Software("driver", "3", 1) + "]");
  EXPECT_EQ(Column(kSoftware, "display_name_label"), std::vector<std::string>{"app"});
  Click(kSoftware, "show_system_component_checkbox");
  EXPECT_EQ(Column(kSoftware, "display_name_label"), (std::vector<std::string>{"driver", "app"}));
  Click(kSoftware, "show_item_without_display_name_checkbox");
  EXPECT_EQ(Column(kSoftware, "display_name_label"), (std::vector<std::string>{"driver", "app", "N/A"}));
  Click(kSoftware, "show_system_component_checkbox");
  EXPECT_EQ(Column(kSoftware, "display_name_label"), (std::vector<std::string>{"app", "N/A"}));
  // The boxes filter the records already held, so four changes of the view cost no further query.
  EXPECT_EQ(Made("installed_software_querier").size(), 1u);

  Notify(kPageNotifyCollectUserData, 0);
  // Every list sends its key, empty or not.
  std::map<std::string, std::string> sent;
  for (Invocation* call : tools_kit->Calls("action.add.userdata")) {
    nlohmann::json one = base::ParseJsonText(call->payload);
    sent[one["key"].get<std::string>()] = one["json_value"].get<std::string>();
  }
  // The software value is taken from the map itself, so this comparison is about the other four
  // lists; the software records are examined below.
  EXPECT_EQ(sent, (std::map<std::string, std::string>{{"blue_screen_list", "[]"},
                                                       {"installed_software_list", sent["installed_software_list"]},
                                                       {"installed_update_list", "[]"},
                                                       {"recently_crash_list", "[]"},
                                                       {"recently_run_list", "[]"}}));
  nlohmann::json item = {{"json_value", sent["installed_software_list"]}};
  nlohmann::json saved = base::ParseJsonText(item["json_value"].get<std::string>());
  ASSERT_TRUE(saved.is_array());
  // The system component and the nameless entry: at this moment "driver" is hidden, yet all three
  // records are saved, in the sorted order driver, app and the empty name.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0]["display_name"], "driver");
  EXPECT_EQ(saved[2]["display_name"], "");
  // Converting a saved record to the querier's structure and back changes nothing, so the saved
  // text has the form in which the querier reads and writes it.
  EXPECT_EQ(saved[0], zel::plugin::system_info_querier::ToJson(
                          zel::plugin::system_info_querier::InstalledSoftwareInfoFromJson(saved[0])));
}

TEST_F(AdvancedPageTest, ReplayFillsEachListEmptiesOnAMissingKeyAndRefusesHostileShapes) {
  OpenSub(kCrash);
  // Wraps the file the way the event delivers it: the whole file is JSON text inside the
  // json_value string of another JSON object.
  auto fire = [&](const nlohmann::json& file) {
    tools_kit->Fire("event.parse.userdata",
                    base::WriteJsonText({{"file_path", "/x.json"}, {"json_value", base::WriteJsonText(file)}}));
    driver->RunPending();
  };
  fire({{"recently_crash_list", nlohmann::json::parse(R"([{"process_name":"b.exe"},{"process_name":"a.exe"}])")},
        {"installed_update_list", nlohmann::json::parse(R"([{"title":"KB2"}])")}});
  EXPECT_EQ(Column(kCrash, "process_exe_label"), (std::vector<std::string>{"b.exe", "a.exe"}));
  // The update tab was never opened, so a replay reaches lists whose sub page has not been shown
  // yet.
  EXPECT_EQ(Column(kUpdate, "title_label"), std::vector<std::string>{"KB2"});
  EXPECT_EQ(List(kSoftware)->GetCount(), 0u);

  // Shapes that are refused keep what is shown.
  for (const std::string& payload :
       {std::string("not json"), std::string("[]"), std::string(R"({"json_value":5})"),
        std::string(R"({"json_value":"[1]"})"),
        base::WriteJsonText({{"json_value", R"({"recently_crash_list":{"process_name":"x"}})"}}),
        base::WriteJsonText({{"json_value", R"({"recently_crash_list":[{"process_name":"x"},2]})"}})}) {
    tools_kit->Fire("event.parse.userdata", payload);
    driver->RunPending();
    EXPECT_EQ(Column(kCrash, "process_exe_label"), (std::vector<std::string>{"b.exe", "a.exe"})) << payload;
  }
  // A replay keeps the user's order and a file without the key empties the list.
  Click(kCrash, "process_exe_button");
  EXPECT_EQ(Column(kCrash, "process_exe_label"), (std::vector<std::string>{"a.exe", "b.exe"}));
  fire({{"recently_crash_list", nlohmann::json::parse(R"([{"process_name":"y"},{"process_name":"x"}])")}});
  EXPECT_EQ(Column(kCrash, "process_exe_label"), (std::vector<std::string>{"x", "y"}));
  // This file is a valid object without the key, which counts as an empty list and not as a
  // refused shape.
  fire({{"version", 1}});
  EXPECT_EQ(List(kCrash)->GetCount(), 0u);
}

TEST_F(AdvancedPageTest, BlueScreenRowShowsCodesParametersBootTimeAndStack) {
  OpenSub(kBlueScreen);
  // The first dump has gaps in its parameters and one stack entry without a symbol; the second
  // lacks nearly all fields, to show what the row falls back to.
  Reply("kernel_dump_querier", R"([{"crash_time":86400000,"system_up_time":3600999,"bug_check_code":126,
    "bug_check_string":"SYSTEM_THREAD_EXCEPTION_NOT_HANDLED","dump_file_name":"a.dmp",
    "dump_file_path":"C:\\Windows\\MiniDump\\a.dmp","parameter":["0x1","","0x2",""],
    "crash_stack":{"symbol_name":"E:\\drivers\\x.sys"},
    "stack_info":[{"rsp":16,"stack_data_item":255,"mod_offset":26,"symbol_name":"E:\\drivers\\x.sys"},
                  {"rsp":1,"stack_data_item":2,"mod_offset":3,"symbol_name":""}]},
    {"dump_file_name":"b.dmp","system_up_time":999}])");
  ui::Box* row = Row(kBlueScreen, 0);
  auto text = [](ui::Box* r, const char* name) { return dynamic_cast<ui::Label*>(r->FindSubControl(name))->GetText(); };
  // 86400000 ms is exactly one day after the epoch. The expected texts hold for a local zone
  // without an offset from UTC.
  EXPECT_EQ(text(row, "crash_time_label"), "1970-01-02 00:00:00");
  EXPECT_EQ(text(row, "bug_check_code_label"), "0x0000007e");
  // All four parameters are joined with two spaces, empty ones included: hence four spaces between
  // the values and two at the end.
  EXPECT_EQ(text(row, "parameter_label"), "0x1    0x2  ");
  // The boot time is the crash time minus the up time: 86400000 - 3600999 = 82799001 ms, which is
  // 22:59:59 on the first day. The up time is cut to whole seconds, so 3600999 ms gives 3600.
  EXPECT_EQ(text(row, "bool_time_label"), "1970-01-01 22:59:59 (· running 3600s)");
  EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl("crash_module_path_label"))->GetStateTextColor(
                ui::kControlStateNormal),
            "red");
  // The symbol is reduced to its file name and followed by the offset in hex, 26 being 0x1a.
  // Without a symbol the offset stands alone after the plus sign.
  EXPECT_EQ(ListTexts(row, "stack_list"),
            (std::vector<std::string>{"rsp[0x0000000000000010] data[0x00000000000000ff] symbol[x.sys+0x1a]",
                                      "rsp[0x0000000000000001] data[0x0000000000000002] symbol[+0x3]"}));
  ui::Box* other = Row(kBlueScreen, 1);
  EXPECT_EQ(text(other, "crash_time_label"), "1970-01-01 00:00:00");
  // With no crash time the boot time stays blank, and an up time of 999 ms is cut to 0 seconds.
  EXPECT_EQ(text(other, "bool_time_label"), " (· running 0s)");
  EXPECT_EQ(text(other, "parameter_label"), "N/A");
  EXPECT_EQ(text(other, "crash_module_path_label"), "N/A");

  // Rows start collapsed and expand on their own.
  EXPECT_FALSE(row->FindSubControl("detail_box")->IsVisible());
  ASSERT_TRUE(driver->Click(row->FindSubControl("btn_expand")));
  EXPECT_TRUE(row->FindSubControl("detail_box")->IsVisible());
  EXPECT_TRUE(row->FindSubControl("btn_contract")->IsVisible());
  EXPECT_FALSE(row->FindSubControl("btn_expand")->IsVisible());

  // Rows are reused by position: a dump without a crash module that lands in
  // the red row shows it in the layout's colour again, and the other way.
  auto module_color = [](ui::Box* r) {
    return dynamic_cast<ui::Label*>(r->FindSubControl("crash_module_path_label"))->GetStateTextColor(
        ui::kControlStateNormal);
  };
  // The second dump has no crash module, so its label gives the layout's own colour to compare
  // with.
  const std::string plain = module_color(other);
  EXPECT_NE(plain, "red");
  std::vector<std::vector<std::string>> orders;
  for (int pass = 0; pass < 2; ++pass) {
    // The second click reverses the order of the first, so each position holds a.dmp in one pass
    // and b.dmp in the other. The expected colour follows the name now in the row.
    Click(kBlueScreen, "dump_file_button");
    orders.push_back(Column(kBlueScreen, "dump_file_label"));
    for (size_t r = 0; r < 2; ++r) {
      EXPECT_EQ(module_color(Row(kBlueScreen, r)), orders.back()[r] == "a.dmp" ? "red" : plain)
          << "row " << r << " pass " << pass;
    }
  }
  EXPECT_NE(orders[0], orders[1]) << "each row showed both dumps";
}

TEST_F(AdvancedPageTest, UpdateAndCrashRowsAndUnsignedOrder) {
  OpenSub(kUpdate);
  // The first update has a negative revision and an empty result, the second has no revision and a
  // zero code. Both lack an install time, which shows as the epoch.
  Reply("installed_update_querier", R"([{"title":"B","hresult":2147942405,"revision_number":-2,"result":""},
    {"title":"A","hresult":0,"result":"Succeeded","description":"fixes"}])");
  EXPECT_EQ(Column(kUpdate, "title_label"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(Column(kUpdate, "operation_result_label"), (std::vector<std::string>{"N/A", "Succeeded"}));
  EXPECT_EQ(Column(kUpdate, "revision_number_label"), (std::vector<std::string>{"-2", "0"}));
  EXPECT_EQ(Column(kUpdate, "install_date_label"), (std::vector<std::string>{"1970-01-01 00:00:00", "1970-01-01 00:00:00"}));
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(Row(kUpdate, 0)->FindSubControl("description_label"))->GetText(), "N/A");
  Click(kUpdate, "hresult_button");
  // Ascending order puts 0 before 0x80070005. Read as a signed 32-bit number the latter would be
  // -2147024891 and would come first.
  EXPECT_EQ(Column(kUpdate, "hresult_label"), (std::vector<std::string>{"0x00000000", "0x80070005"}));

  OpenSub(kCrash);
  Reply("recently_crash_querier", R"([{"process_name":"a.exe","event_time":0,
    "kv":[["z","1"],["k",""],["","v"]]}])");
  // The pairs keep the order of the report, and an empty key or value still leaves its equals
  // sign.
  EXPECT_EQ(ListTexts(Row(kCrash, 0), "detail_list"), (std::vector<std::string>{"z=1", "k=", "=v"}));
  EXPECT_EQ(Column(kCrash, "process_path_label"), std::vector<std::string>{"N/A"});
}

TEST_F(AdvancedPageTest, RecentlyRunFiltersRebuildRowsCollapsedAndKeepTheOrder) {
  OpenSub(kRun);
  Reply("recently_run_querier", R"([
    {"process_name":"A.EXE","run_counter":4294967295,"last_run_time":[86400000,0],
     "file_ref":["C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL","D:\\APP\\A.EXE","D:\\APP\\DATA.BIN","\\VOLUME{1}\\X.DLL","D:\\APP\\LIB.Dll","a.d"]},
    {"process_name":"B.EXE","run_counter":2}])");
  // Sorted by program name, descending.
  EXPECT_EQ(Column(kRun, "process_exe_label"), (std::vector<std::string>{"B.EXE", "A.EXE"}));
  ui::Box* a = Row(kRun, 1);
  // Both file filters are on at the start. They drop NTDLL.DLL under the Windows folder and the
  // two names that are no program files, DATA.BIN and a.d. LIB.Dll stays, so the case of the
  // extension does not matter.
  EXPECT_EQ(ListTexts(a, "load_file_list"),
            (std::vector<std::string>{"D:\\APP\\A.EXE", "\\VOLUME{1}\\X.DLL", "D:\\APP\\LIB.Dll"}));
  // A row lists each run time on its own line, while the last run column takes the first entry of
  // the array.
  EXPECT_EQ(dynamic_cast<ui::Label*>(a->FindSubControl("recent_run_label"))->GetText(),
            "1970-01-02 00:00:00\r\n1970-01-01 00:00:00");
  EXPECT_EQ(Column(kRun, "last_run_time_label"), (std::vector<std::string>{"N/A", "1970-01-02 00:00:00"}));
  EXPECT_EQ(Column(kRun, "recent_run_label")[0], "N/A");
  EXPECT_EQ(Column(kRun, "run_counter_label"), (std::vector<std::string>{"2", "4294967295"}));
  ASSERT_TRUE(driver->Click(a->FindSubControl("btn_expand")));

  Click(kRun, "show_pe_file_only_checkbox");
  Click(kRun, "ignore_system_file_checkbox");
  EXPECT_EQ(Column(kRun, "process_exe_label"), (std::vector<std::string>{"B.EXE", "A.EXE"}));
  // Changing a filter rebuilds the rows, so the row is fetched again instead of using the old
  // pointer. It was expanded before and is collapsed now.
  a = Row(kRun, 1);
  EXPECT_FALSE(a->FindSubControl("detail_box")->IsVisible());
  // With both filters off all six files show; turning the system filter back on hides just
  // NTDLL.DLL and leaves five.
  EXPECT_EQ(ListTexts(a, "load_file_list").size(), 6u);
  Click(kRun, "ignore_system_file_checkbox");
  EXPECT_EQ(ListTexts(Row(kRun, 1), "load_file_list").size(), 5u);

  Click(kRun, "run_counter_button");
  // The counter is compared as unsigned: 4294967295 would be -1 as a signed 32-bit number and
  // would sort before 2.
  EXPECT_EQ(Column(kRun, "run_counter_label"), (std::vector<std::string>{"2", "4294967295"}));
  Click(kRun, "last_run_time_button");
  // B.EXE has no run time at all and comes first in ascending order.
  EXPECT_EQ(Column(kRun, "process_exe_label"), (std::vector<std::string>{"B.EXE", "A.EXE"}));
}

// Writes one picture per list for viewing. The assertions require that the rows can be expanded
// and the snapshots taken; they compare no pixels.
TEST_F(AdvancedPageTest, SnapshotsOfEachListWithFixtureData) {
  std::filesystem::create_directories(Artefacts());
  Reply("installed_software_querier",
        "[" + Software("Zel Curavel", "3.2.1") + "," + Software("Archive Tool", "10.0") + "," +
            Software("Media Player", "9.0") + "]");
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/advanced_page_installed_software.png"));
  OpenSub(kUpdate);
  Reply("installed_update_querier", R"([{"title":"Security update KB5001","install_time":1700000000000,
    "result":"Succeeded","service_id":"svc-1","update_id":"upd-1","revision_number":200,"description":"Fixes"},
    {"title":"Feature update","install_time":1690000000000,"result":"Failed","hresult":2147942405}])");
  // The first row is expanded before the picture is taken, so that its details appear in it; the
  // lists below do the same.
  ASSERT_TRUE(driver->Click(Row(kUpdate, 0)->FindSubControl("btn_expand")));
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/advanced_page_installed_update.png"));
  OpenSub(kBlueScreen);
  Reply("kernel_dump_querier", R"([{"crash_time":1700000000000,"system_up_time":7200000,"bug_check_code":126,
    "bug_check_string":"SYSTEM_THREAD_EXCEPTION_NOT_HANDLED","dump_file_name":"112323-01.dmp",
    "dump_file_path":"C:\\Windows\\MiniDump\\112323-01.dmp","parameter":["0xffffffffc0000005","0x1","0x2","0x3"],
    "crash_stack":{"symbol_name":"C:\\Windows\\System32\\drivers\\x.sys"},
    "stack_info":[{"rsp":4096,"stack_data_item":8192,"mod_offset":26,"symbol_name":"C:\\Windows\\System32\\drivers\\x.sys"}]}])");
  ASSERT_TRUE(driver->Click(Row(kBlueScreen, 0)->FindSubControl("btn_expand")));
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/advanced_page_blue_screen.png"));
  OpenSub(kRun);
  Reply("recently_run_querier", R"([{"file_name":"APP.EXE-1A2B3C4D.pf","process_name":"APP.EXE",
    "process_path":"D:\\APP\\APP.EXE","run_counter":12,"last_run_time":[1700000000000,1699990000000],
    "file_ref":["C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL","D:\\APP\\APP.EXE","D:\\APP\\LIB.DLL"]}])");
  ASSERT_TRUE(driver->Click(Row(kRun, 0)->FindSubControl("btn_expand")));
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/advanced_page_recently_run.png"));
  OpenSub(kCrash);
  Reply("recently_crash_querier", R"([{"process_name":"app.exe","process_path":"D:\\APP\\app.exe",
    "event_name":"Stopped working","event_time":1700000000000,"kv":[["EventType","APPCRASH"],["AppPath","D:\\APP\\app.exe"]]}])");
  ASSERT_TRUE(driver->Click(Row(kCrash, 0)->FindSubControl("btn_expand")));
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/advanced_page_recently_crash.png"));
}

// The real engine and query plug-ins, as the program makes them, over a fixture
// machine; replies come back through the kit's loop as on the UI thread.
class AdvancedPageEngineTest : public AdvancedPageTest {
 protected:
  // The fixture machine and the engine with its five querier types must exist before the base
  // SetUp runs, because that call opens the page and starts the software query.
  void SetUp() override {
    WriteFixtureMachine(root.path());
    real = zel::EngineImplement::Create(replies);
    // One factory serves all five types.
    auto factory = std::make_shared<ObjectFactory>();
    for (const char* type : {"recently_crash_querier", "kernel_dump_querier", "installed_software_querier",
                             "installed_update_querier", "recently_run_querier"}) {
      ASSERT_TRUE(real->RegisterPluginObjectFactory(type, factory));
    }
    shell.real_engine = real;
    AdvancedPageTest::SetUp();
  }
  // The window is taken down while the engine still exists. Then the shell's reference and the
  // test's own are released.
  void TearDown() override {
    AdvancedPageTest::TearDown();
    shell.real_engine.reset();
    real.reset();
  }
  // Pumps the kit's loop until the list has rows.
  bool WaitForRows(Sub sub) {
    return zc::testing::WaitFor(
        [&] {
          replies->RunPending();
          driver->RunPending();
          return List(sub) && List(sub)->GetCount() > 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
  }
  std::string Text(ui::Box* row, const char* name) {
    auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(name));
    return label ? label->GetText() : "<missing>";
  }

  // Declared before the engine and therefore destroyed after it, since members are destroyed in
  // reverse order.
  win::testing::MachineRootForTest root;
  // The engine posts its replies here, and they run when WaitForRows pumps the loop, on the test's
  // own thread.
  std::shared_ptr<EngineReplyRunner> replies = std::make_shared<EngineReplyRunner>();
  std::shared_ptr<zel::EngineImplement> real;
};

TEST_F(AdvancedPageEngineTest, EachListShowsTheFixtureMachine) {
  // The query was sent when SetUp opened the page; it needs no click here.
  ASSERT_TRUE(WaitForRows(kSoftware));
  // The system component and the entry without a name wait for their boxes.
  EXPECT_EQ(Column(kSoftware, "display_name_label"), std::vector<std::string>{"Kalvo Player"});
  EXPECT_EQ(Column(kSoftware, "registry_time_label"), std::vector<std::string>{"2019-04-17 18:40:00"});
  Click(kSoftware, "show_item_without_display_name_checkbox");
  Click(kSoftware, "show_system_component_checkbox");
  // By display name, descending.
  EXPECT_EQ(Column(kSoftware, "registry_name_label"),
            (std::vector<std::string>{"{1234-SYSTEM}", "Kalvo", "NoName"}));
  EXPECT_EQ(Column(kSoftware, "display_name_label")[2], "N/A");

  OpenSub(kBlueScreen);
  ASSERT_TRUE(WaitForRows(kBlueScreen));
  ui::Box* dump = Row(kBlueScreen, 0);
  EXPECT_EQ(Text(dump, "bug_check_code_label"), "0x0000007e");
  EXPECT_EQ(Text(dump, "dump_file_label"), "041719-01.dmp");
  // Boot time plus the 3600 seconds of running gives a crash at 18:40:00.
  EXPECT_EQ(Text(dump, "bool_time_label"), "2019-04-17 17:40:00 (· running 3600s)");
  EXPECT_EQ(Text(dump, "crash_module_path_label"), "\\SystemRoot\\System32\\drivers\\kalvo.sys");
  std::vector<std::string> stack = ListTexts(dump, "stack_list");
  ASSERT_FALSE(stack.empty());
  // The offset after the module name is hex, and the search ignores the stack addresses before it.
  EXPECT_NE(stack[0].find("symbol[kalvo.sys+0x40]"), std::string::npos) << stack[0];

  OpenSub(kCrash);
  ASSERT_TRUE(WaitForRows(kCrash));
  std::vector<std::string> names = Column(kCrash, "process_exe_label");
  // Sorting the names makes the check independent of the order in which the two reports are
  // listed.
  std::sort(names.begin(), names.end());
  // The name comes from the report's application path, which the hang report lacks.
  EXPECT_EQ(names, (std::vector<std::string>{"N/A", "kalvo.exe"}));
  for (size_t i = 0; i < List(kCrash)->GetCount(); ++i) {
    std::vector<std::string> details = ListTexts(Row(kCrash, i), "detail_list");
    EXPECT_NE(std::find(details.begin(), details.end(), "Version=1"), details.end());
  }

  OpenSub(kRun);
  ASSERT_TRUE(WaitForRows(kRun));
  ui::Box* run = Row(kRun, 0);
  EXPECT_EQ(Text(run, "process_path_label"), "C:\\PROGRAM FILES\\KALVO\\KALVO.EXE");
  EXPECT_EQ(Text(run, "recent_run_label"), "2019-04-17 18:40:00\r\n2019-04-16 14:53:20");
  // Files under the Windows folder are hidden by default.
  EXPECT_EQ(ListTexts(run, "load_file_list"), std::vector<std::string>{"C:\\PROGRAM FILES\\KALVO\\KALVO.EXE"});

  OpenSub(kUpdate);
  ASSERT_TRUE(WaitForRows(kUpdate));
  EXPECT_EQ(Column(kUpdate, "title_label"), (std::vector<std::string>{"Security update KB5001", "Feature update"}));
  EXPECT_EQ(Column(kUpdate, "operation_result_label"), (std::vector<std::string>{"Failed", "Succeeded"}));
  EXPECT_EQ(Column(kUpdate, "hresult_label"), (std::vector<std::string>{"0x80070002", "0x00000000"}));
}

// The argument is in milliseconds since 1970. The earliest time accepted is the start of 1601,
// where Windows file times begin, and one millisecond before it gives an empty text. INT64_MAX /
// 1000 is refused too: at 10000 ticks of 100 ns per millisecond it would overflow a signed 64-bit
// count.
TEST(AdvancedPageFormatTest, LocalTimeOfZeroAndBeyondTheRange) {
  EXPECT_EQ(FormatLocalTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatLocalTime(-11644473600000), "1601-01-01 00:00:00");
  EXPECT_EQ(FormatLocalTime(-11644473600001), "");
  EXPECT_EQ(FormatLocalTime(INT64_MAX), "");
  EXPECT_EQ(FormatLocalTime(INT64_MAX / 1000), "");
  EXPECT_EQ(FormatLocalTime(INT64_MIN), "");
}

TEST(AdvancedPageFormatTest, WindowsPathFileNames) {
  // Both kinds of slash and a bare drive prefix end the directory part. Trailing separators are
  // ignored, so a folder path gives the folder's name, while a path made of one separator gives
  // that separator and an empty path stays empty.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"E:\\drivers\\x.sys", "x.sys"}, {"x.sys", "x.sys"}, {"C:x.sys", "x.sys"}, {"C:\\dir\\\\", "dir"},
               {"\\", "\\"}, {"", ""}, {"a/b", "b"}};
  for (const Case& c : cases) EXPECT_EQ(WindowsPathFileName(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
