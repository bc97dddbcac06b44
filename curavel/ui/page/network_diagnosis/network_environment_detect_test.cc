/*
 * Drives the network environment panel from its buttons and page notifications, and plays the
 * detector's side by hand. A fake engine hands out recording objects, so a test clicks, finds the
 * invocation the panel made, answers it, and then reads the rows, icons and texts that follow. One
 * invocation can be answered more than once: first with the request id, later with the result.
 * Speed progress arrives separately, as an event the detector object fires. Queued work runs only
 * when the driver is told to run it, so the helpers do that after each step, before anything is
 * checked.
 */
#include "curavel/ui/page/network_diagnosis/network_environment_detect.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_text.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"
#include "curavel/ui/page/network_diagnosis/custom_url_detect.h"
#include "curavel/ui/page/network_diagnosis/tab_network_diagnosis.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "curavel/ui/page/network_diagnosis/test/network_page_fixture.h"
#include "testing/log_capture.h"

namespace curavel {
namespace curavel_test {
namespace {

using nlohmann::json;

// Compared as exact text with a status control's background image. The warning icon covers several
// outcomes alike: a refused or unreadable reply, a slow or failed domain, a missing public address
// and a failed download.
constexpr char kInit[] = "ui_exception_diagnosis\\icon_init.svg";
constexpr char kRunning[] = "..\\public\\animation\\ani_loading_ex.gif";
constexpr char kNormal[] = "ui_exception_diagnosis\\diagnose_normal.svg";
constexpr char kWarning[] = "ui_exception_diagnosis\\icon_warning.svg";

// Holds the detector's hand-over back until the test releases it.
class DeferringEngine : public FakeEngine {
 public:
  // Only the detector's name is held back; other requests, such as the one for tools_kit, still go
  // straight through to the fake engine.
  void GetGlobalObject(std::string name, zel::ObjectCallback callback) override {
    if (defer && name == "global.vespin_detector") {
      pending.push_back(std::move(callback));
      return;
    }
    FakeEngine::GetGlobalObject(std::move(name), std::move(callback));
  }
  void Release() {
    // The callbacks are moved out before they run, so a callback that asks for the detector again
    // adds to the fresh list and not to the one being iterated. The detector is looked up at
    // release time, not when it was asked for.
    auto callbacks = std::move(pending);
    pending.clear();
    for (auto& callback : callbacks) callback(objects["global.vespin_detector"]);
  }
  bool defer = false;
  std::vector<zel::ObjectCallback> pending;
};

// A config left at its defaults gives 10485760 bytes (10 * 1024 * 1024) and a timeout of 10000,
// with an empty URL. The whole JSON text is compared, so a renamed or additional key fails too.
TEST(SpeedTestRecordsTest, ParamsTakeTheBrandSettingsOrTheirDefaults) {
  zel::plugin::brand_info::GeoConfig geo;
  EXPECT_EQ(base::WriteJsonText(SpeedTestParamsToJson(BuildSpeedTestParams(geo))),
            R"({"download_test":{"speed_test_limit_bytes":10485760,"speed_test_timeout":10000,"speed_test_url":""}})");
  // The braces fill the URL, the byte limit and the timeout in that order, as the expected text
  // shows: 2048 becomes the limit and 500 the timeout.
  geo.download_test = {"https://dl.example/file.bin", 2048, 500};
  EXPECT_EQ(base::WriteJsonText(SpeedTestParamsToJson(BuildSpeedTestParams(geo))),
            R"({"download_test":{"speed_test_limit_bytes":2048,"speed_test_timeout":500,)"
            R"("speed_test_url":"https://dl.example/file.bin"}})");
}

// 1.239 stays at 1.23 and -1.999 goes to -1.99, so the cut is toward zero. 0.1 + 0.2 has a long
// tail of digits that is dropped, negative zero loses its sign, and an exponent is kept behind the
// padded decimals: 1e21 becomes 1.00e+21.
TEST(SpeedTestRecordsTest, FormatTwoDecimalsCutsWithoutRounding) {
  const std::pair<double, const char*> cases[] = {
      {1.239, "1.23"}, {2.5, "2.50"},  {3, "3.00"},          {0, "0.00"},         {-0.0, "0.00"},
      {-1.999, "-1.99"}, {0.1 + 0.2, "0.30"}, {1e21, "1.00e+21"}, {1.5e-7, "1.50e-7"}, {123456.789, "123456.78"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatTwoDecimals(value), text) << value;
}

TEST(SpeedTestRecordsTest, UserDataReadsBackWhatItWrites) {
  SpeedTestResult read;
  read.Receive = 10;
  read.finished = true;
  NetworkEnvUserData data;
  data.speed_test_result = {read};
  data.network_env_result.host = "127.0.0.1 localhost";
  data.domain_detect_results.push_back({});
  data.domain_detect_results[0].domain = "a.example";
  EXPECT_EQ(NetworkEnvUserDataFromJson(NetworkEnvUserDataToJson(data)), data);
  // Members of the wrong type, a number for the list and a string for the environment, read as
  // defaults instead of throwing, so a damaged file still gives usable data.
  EXPECT_EQ(NetworkEnvUserDataFromJson(json{{"speed_test_result", 5}, {"network_env_result", "x"}}),
            NetworkEnvUserData());
}

class EnvironmentPanelTest : public UiTest {
 protected:
  // The engine has to be in the shell before the page opens, because opening is what creates the
  // panel that looks for its objects there.
  void SetUp() override {
    UiTest::SetUp();
    engine = std::make_shared<DeferringEngine>();
    shell.engine = engine;
    tools = engine->Add("tools_kit");
    // The object leaves the engine but the fixture keeps its pointer, so a test can still fire
    // events on it and check that it was never called.
    if (!with_tools_kit) engine->objects.erase("tools_kit");
    detector = engine->Add("global.vespin_detector");
    shell.geo_config.domain_list = {"a.example", "b.example"};
    page = OpenNetworkPage(window, driver);
    ASSERT_NE(page, nullptr);
    // The environment panel is expected as the first sub page; the cast turns a changed order into
    // a failed assertion instead of a wrong pointer.
    panel = dynamic_cast<NetworkEnvironmentDetect*>(page->sub_pages()[0].content);
    ASSERT_NE(panel, nullptr);
  }
  // The page factories are shared by the whole process, so they are emptied here to keep one
  // test's registrations out of the next.
  void TearDown() override {
    UiTest::TearDown();
    GetTopPageFactories() = {};
  }
  // Gives null both when no control has the name and when the control is of another type than the
  // one asked for.
  template <typename T = ui::Control>
  T* In(const char* name) {
    return dynamic_cast<T*>(panel->FindSubControl(name));
  }
  // A failed assertion in a helper leaves only the helper, not the calling test, so later failures
  // may merely follow from the first one.
  void Click(const char* button) {
    ASSERT_TRUE(driver->Click(In(button)));
    driver->RunPending();
  }
  // The calls of all runs in a test stay in one list, oldest first: after a second start, index 0
  // is still the first run's call. Tests use that to send late replies on purpose.
  std::vector<Invocation*> Calls(const std::string& action) { return detector->Calls(action); }
  // Gives 0 when there is no call yet, which avoids an unsigned wrap from 0 - 1; Answer then fails
  // on its bounds check and names the action.
  size_t Last(const std::string& action) { return Calls(action).empty() ? 0 : Calls(action).size() - 1; }
  // A JSON string is sent as its bare text and anything else is serialized. That is how json("not
  // json") reaches the panel as unparsable text and not as a valid quoted string.
  void Answer(const std::string& action, size_t call, bool ok, const json& value) {
    auto calls = Calls(action);
    ASSERT_LT(call, calls.size()) << action;
    calls[call]->reply(ok, value.is_string() ? value.get<std::string>() : base::WriteJsonText(value));
    driver->RunPending();
  }
  // Wraps the record as the detector's event does, under DownloadTest beside a task id. The event
  // is not tied to an invocation, so it can be fired before, during or after a run.
  void Progress(const json& record) {
    detector->Fire("speed_test_detect_data", base::WriteJsonText(json{{"DownloadTest", record}, {"taskid", 9}}));
    driver->RunPending();
  }
  void Notify(int64_t code, int64_t arg) {
    window->SendNotify(page, PageNotifyEvent, code, arg);
    driver->RunPending();
  }
  void Restore(const json& file) {
    OpenUserDataFile(*tools, file);
    driver->RunPending();
  }
  // Collecting is triggered by the page notification, as in a real save; the result is what the
  // panel then handed to the tools object under its own item name.
  json Saved() {
    Notify(kPageNotifyCollectUserData, 0);
    return SavedUserData(*tools, "network_env_detect");
  }
  ui::ListBox* List(const char* name) { return In<ui::ListBox>(name); }
  std::vector<std::string> Column(const char* list, const char* cell) { return ListColumn(List(list), cell); }
  std::string Icon(const char* status) { return In(status)->GetBkImage(); }
  std::string Summary() { return In<ui::Label>("download_speed_detail_info")->GetText(); }
  // Looks at visibility alone. Recover mode disables the detect button without this helper
  // noticing, so tests of that mode check IsEnabled themselves.
  bool Idle() { return In("detect_button")->IsVisible() && !In("cancel_button")->IsVisible(); }

  static json Env() {
    return {{"clientip",
             {{"private", {{{"ip", "192.168.1.5"}}, {{"ip", "10.0.0.2"}}}},
              {"public", {{{"ip", "203.0.113.7"}, {"ipinfo", {{"country", "NL"}, {"city", "Delft"}}}}}}}},
            {"dns", {{"dns_server", {"192.168.1.1", "9.9.9.9"}}}},
            {"host", "127.0.0.1 localhost"}};
  }
  // Builds a domain that passes in every respect but the two arguments. The request time is text,
  // not a number, which lets a test pass forms such as "1500.7".
  static json Domain(const std::string& name, int neterror, const std::string& requestime) {
    return {{"domain", name},
            {"dnsdetect", {{"dnscode", 0}, {"dnsdurtime", "3"}, {"dnslookupip", json::array({{{"ip", "1.2.3.4"}}})}}},
            {"connectdetect", json::array({{{"connectip", "1.2.3.4:443"},
                                            {"connectinfo", json::array({{{"code", 0}, {"connecttime", "5"}}})}}})},
            {"domaindetect",
             {{"requestip", "1.2.3.4"}, {"ipinfo", {{"country", "NL"}, {"isp", "Acme"}}}, {"neterror", neterror},
              {"requestime", requestime}, {"connecttime", "5"}, {"protocol", "HTTP/1.1"},
              {"error_type", neterror != 0 ? 2 : 0}, {"dnstime", "3"}, {"responsecode", 200}}}};
  }
  // One domain at 120 ms and one at 1001 ms, just past the limit of 1000, so showing this reply
  // gives one success row, one warning row and a warning icon for the list.
  static json Domains() {
    return {{"result", {Domain("a.example", 0, "120"), Domain("b.example", 0, "1001")}}};
  }
  // The values 1.239 and 7.9 are chosen to tell rounding from cutting: the summary shows the speed
  // as 1.24 and the time as 7 s.
  static json Final(int net_error, int status) {
    return {{"DownloadTest",
             {{"DownloadUrl", "https://dl.example/f"}, {"AveSpeed", 1.239}, {"TimeDelta", 7.9}, {"Ip", "198.51.100.4"},
              {"Receive", 10}, {"finished", true}, {"net_error", net_error}, {"http_status_code", status}}}};
  }
  // A run up to a running speed test: every first reply with its id, the
  // environment and domain results shown.
  void RunToSpeedTest() {
    Click("detect_button");
    Answer("get_network_enviroment", Last("get_network_enviroment"), true, json{{"action_request_id", 11}});
    Answer("domain_detect", Last("domain_detect"), true, json{{"action_request_id", 12}});
    Answer("get_network_enviroment", Last("get_network_enviroment"), true, Env());
    // The domain result is what makes the panel invoke net_speed_test, so it has to be answered
    // before the next line looks for that call.
    Answer("domain_detect", Last("domain_detect"), true, Domains());
    Answer("net_speed_test", Last("net_speed_test"), true, json{{"action_request_id", 13}});
  }

  // Read in SetUp, so a derived fixture has to change it in its constructor; a change in the test
  // body comes too late.
  bool with_tools_kit = true;
  std::shared_ptr<DeferringEngine> engine;
  std::shared_ptr<FakeObject> tools;
  std::shared_ptr<FakeObject> detector;
  CuravelMainUI* window = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
  TabNetworkDiagnosisUI* page = nullptr;
  NetworkEnvironmentDetect* panel = nullptr;
};

TEST_F(EnvironmentPanelTest, StartsIdleWithTheInitialIcons) {
  EXPECT_TRUE(Idle());
  for (const char* status : {"basic_info_status", "common_domain_detect_status", "download_speed_test_status"}) {
    EXPECT_EQ(Icon(status), kInit) << status;
  }
  // Both are hidden while there is nothing to show; the full run below finds them visible after
  // its first progress record.
  EXPECT_FALSE(In("split_line")->IsVisible());
  EXPECT_FALSE(In("download_speed_desc_div")->IsVisible());
}

TEST_F(EnvironmentPanelTest, ARunShowsTheEnvironmentDomainsAndSpeed) {
  shell.tick = 5000;
  Click("detect_button");
  EXPECT_EQ(Reports("click:start_detect"), (std::vector<std::string>{"click:start_detect:5000"}));
  EXPECT_FALSE(Idle());
  ASSERT_EQ(Calls("get_network_enviroment").size(), 1u);
  EXPECT_EQ(Calls("get_network_enviroment")[0]->payload, "");
  ASSERT_EQ(Calls("domain_detect").size(), 1u);
  EXPECT_EQ(Calls("domain_detect")[0]->payload, R"([{"domain":"a.example"},{"domain":"b.example"}])");
  EXPECT_EQ(Icon("basic_info_status"), kRunning);
  EXPECT_EQ(Icon("common_domain_detect_status"), kRunning);

  Answer("domain_detect", 0, true, json{{"action_request_id", 12}});
  EXPECT_TRUE(Calls("net_speed_test").empty()) << "the first reply starts nothing";
  // The result comes here without an id reply before it: the id is needed for cancelling, not for
  // accepting a result. The two private addresses share one row, separated by a line break.
  Answer("get_network_enviroment", 0, true, Env());
  EXPECT_EQ(Column("basic_info_list", "key"),
            (std::vector<std::string>{"Local address", "DNS servers", "Public address", "Hosts file"}));
  EXPECT_EQ(Column("basic_info_list", "value"),
            (std::vector<std::string>{"192.168.1.5\n10.0.0.2", "192.168.1.1\n9.9.9.9",
                                      "203.0.113.7" + FormatIpInfoSuffix({"Delft", 0, "NL", "", ""}),
                                      "127.0.0.1 localhost"}));
  EXPECT_EQ(Icon("basic_info_status"), kNormal);

  // This is the second answer to the same invocation. The first held only the id and left the list
  // alone; this one fills the list and starts the speed test.
  Answer("domain_detect", 0, true, Domains());
  EXPECT_EQ(Column("common_domain_detect_list", "url"),
            (std::vector<std::string>{"Domain", "a.example", "b.example"}));
  EXPECT_EQ(Column("common_domain_detect_list", "status"), (std::vector<std::string>{"Status", "success", "warning"}));
  EXPECT_EQ(Icon("common_domain_detect_status"), kWarning) << "1001 ms is slow";
  ASSERT_EQ(Calls("net_speed_test").size(), 1u);
  EXPECT_EQ(Calls("net_speed_test")[0]->payload,
            R"({"download_test":{"speed_test_limit_bytes":10485760,"speed_test_timeout":10000,"speed_test_url":""}})");
  EXPECT_EQ(Icon("download_speed_test_status"), kRunning);

  // The first record brings the header row, the URL line and a summary of placeholders, but no
  // data row; the next record adds one.
  Progress({{"DownloadUrl", "https://dl.example/f"}});
  EXPECT_EQ(Column("download_speed_test_list", "speed_test_cost"), (std::vector<std::string>{"Time"}));
  EXPECT_TRUE(In("download_speed_desc_div")->IsVisible());
  EXPECT_EQ(In<ui::RichEdit>("download_speed_desc")->GetText(), "https://dl.example/f");
  EXPECT_EQ(Summary(), "Average speed -- MB/s, -- s, -- MB received from --");
  EXPECT_TRUE(In("split_line")->IsVisible());

  // Rows cut their values, so 7.9 shows as 7 s and 1.239 as 1.23 MB/s. An average of 0 is still
  // shown as 0.00 and not left blank.
  Progress({{"DownloadUrl", "https://dl.example/f"}, {"TimeDelta", 7.9}, {"RealtimeSpeed", 1.239}, {"AveSpeed", 0}});
  EXPECT_EQ(Column("download_speed_test_list", "speed_test_cost"), (std::vector<std::string>{"Time", "7 s"}));
  EXPECT_EQ(Column("download_speed_test_list", "realtime_speed"),
            (std::vector<std::string>{"Current speed", "1.23 MB/s"}));
  EXPECT_EQ(Column("download_speed_test_list", "avg_speed"), (std::vector<std::string>{"Average speed", "0.00 MB/s"}));
  auto* cell = dynamic_cast<ui::Label*>(
      dynamic_cast<ui::Box*>(List("download_speed_test_list")->GetItemAt(1))->FindSubControl("realtime_speed"));
  EXPECT_EQ(cell->GetToolTipText(), "1.23 MB/s");

  // The end report holds the start tick and the elapsed time: started at 5000 and ended at 8000,
  // it reads 5000:3000.
  shell.tick = 8000;
  Answer("net_speed_test", 0, true, Final(0, 200));
  // The summary rounds 1.239 to 1.24 where the row above cut it to 1.23, so the two texts need
  // separate formatting.
  EXPECT_EQ(Summary(), "Average speed 1.24 MB/s, 7 s, 10 MB received from 198.51.100.4");
  EXPECT_EQ(Icon("download_speed_test_status"), kNormal);
  EXPECT_EQ(Reports("basic_end:"), (std::vector<std::string>{"basic_end:5000:3000"}));
  EXPECT_TRUE(Idle());
  EXPECT_EQ(List("download_speed_test_list")->GetCount(), 2u) << "the final result adds no row";

  Progress({{"TimeDelta", 9}});
  EXPECT_EQ(List("download_speed_test_list")->GetCount(), 2u) << "nothing after the final result";
}

// The domain rows are the same item class as the custom URL panel's, so a change to that class
// shows up here too.
TEST_F(EnvironmentPanelTest, DomainsAreListedInTheDomainResultRows) {
  RunToSpeedTest();
  ui::ListBox* list = List("common_domain_detect_list");
  ASSERT_EQ(list->GetCount(), 3u);
  for (size_t i = 0; i < list->GetCount(); ++i) {
    EXPECT_NE(dynamic_cast<UrlDetectItem*>(list->GetItemAt(i)), nullptr) << i;
  }
  EXPECT_EQ(Column("common_domain_detect_list", "ip_info"),
            (std::vector<std::string>{"Server address", "1.2.3.4 (NL Acme)", "1.2.3.4 (NL Acme)"}));
  EXPECT_EQ(Column("common_domain_detect_list", "request_cost"),
            (std::vector<std::string>{"Request time", "120ms", "1001ms"}));
  EXPECT_EQ(Column("common_domain_detect_list", "protocol"),
            (std::vector<std::string>{"Protocol", "HTTP/1.1", "HTTP/1.1"}));
  auto* header = dynamic_cast<ui::Box*>(list->GetItemAt(0));
  EXPECT_FALSE(header->FindSubControl("btn_expand")->IsVisible());

  // A domain row opens its detail area: the HTTP summary and one row per address.
  auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(1));
  EXPECT_FALSE(row->FindSubControl("detail_box")->IsVisible());
  // Opening the details also hides the button that opened them.
  ASSERT_TRUE(driver->Click(row->FindSubControl("btn_expand")));
  driver->RunPending();
  EXPECT_TRUE(row->FindSubControl("detail_box")->IsVisible());
  EXPECT_FALSE(row->FindSubControl("btn_expand")->IsVisible());
  auto* details = dynamic_cast<ui::ListBox*>(row->FindSubControl("detail_detect_list"));
  ASSERT_NE(details, nullptr);
  ASSERT_EQ(details->GetCount(), 2u) << "the DNS row and one address";
  auto* address = dynamic_cast<ui::Box*>(details->GetItemAt(1));
  EXPECT_EQ(dynamic_cast<ui::Label*>(address->FindSubControl("connect_detect"))->GetText(), "1.2.3.4:443 5ms\n");
  EXPECT_NE(dynamic_cast<ui::Label*>(row->FindSubControl("detail_label"))->GetText().find("Request time: 120ms\n"),
            std::string::npos);
}

// The list's icon and the rows' status words judge a domain alike.
TEST_F(EnvironmentPanelTest, DomainIconAgreesWithTheRows) {
  // 1000 still passes and 1001 is slow. "1500.7" and " 1500" are above the limit as numbers but
  // count as success, since they are not plain whole numbers. The words tell failed from slow,
  // while the icon is the same for both.
  struct Case {
    int neterror;
    const char* requestime;
    const char* word;
    const char* icon;
  } cases[] = {
      {-105, "5", "failed", kWarning},   {0, "1000", "success", kNormal}, {0, "1001", "warning", kWarning},
      {0, "1500.7", "success", kNormal}, {0, " 1500", "success", kNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requestime);
    Click("detect_button");
    Answer("domain_detect", Last("domain_detect"), true,
           json{{"result", json::array({Domain("a.example", c.neterror, c.requestime)})}});
    EXPECT_EQ(Column("common_domain_detect_list", "status"), (std::vector<std::string>{"Status", c.word}));
    EXPECT_EQ(Icon("common_domain_detect_status"), c.icon);
    // The speed test started by the domain reply is never answered here, so the run has to be
    // cancelled to bring the detect button back for the next case.
    Click("cancel_button");
  }
  // An empty result is a valid one: the header alone is listed and the icon is the normal one.
  Click("detect_button");
  Answer("domain_detect", Last("domain_detect"), true, json{{"result", json::array()}});
  EXPECT_EQ(Column("common_domain_detect_list", "url"), (std::vector<std::string>{"Domain"}));
  EXPECT_EQ(Icon("common_domain_detect_status"), kNormal);
}

TEST_F(EnvironmentPanelTest, FinalResultsJudgeErrorAndStatus) {
  // Status 204 passes as 200 does, but 205 fails. A network error decides first: -7 with status
  // 200 is a failure, and the text then gives the error code and not the status. The case without
  // progress shows that the final result alone fills the summary but adds no header row.
  struct Case {
    int net_error;
    int status;
    bool progress;
    const char* icon;
    const char* summary;
  } cases[] = {
      {0, 204, true, kNormal, "Average speed 1.24 MB/s, 7 s, 10 MB received from 198.51.100.4"},
      {0, 205, true, kWarning, "The download failed (code 205)."},
      {-7, 200, true, kWarning, "The download failed: The operation timed out (code -7)."},
      {-324, 200, true, kWarning, "The download failed: The server sent no data (code -324)."},
      {0, 200, false, kNormal, "Average speed 1.24 MB/s, 7 s, 10 MB received from 198.51.100.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.net_error) + "/" + std::to_string(c.status));
    RunToSpeedTest();
    if (c.progress) Progress({{"DownloadUrl", "https://dl.example/f"}});
    Answer("net_speed_test", Last("net_speed_test"), true, Final(c.net_error, c.status));
    EXPECT_EQ(Icon("download_speed_test_status"), c.icon);
    EXPECT_EQ(Summary(), c.summary);
    EXPECT_EQ(List("download_speed_test_list")->GetCount(), c.progress ? 1u : 0u);
    EXPECT_TRUE(Idle());
  }
}

// The reply itself succeeds; only the missing public address turns the icon to a warning. The
// other rows still show what was found.
TEST_F(EnvironmentPanelTest, NoPublicAddressIsNoSuccess) {
  Click("detect_button");
  json env = Env();
  env["clientip"].erase("public");
  Answer("get_network_enviroment", Last("get_network_enviroment"), true, env);
  EXPECT_EQ(Column("basic_info_list", "value")[2], "Could not be found out");
  EXPECT_EQ(Icon("basic_info_status"), kWarning);
}

// A refusal and an unreadable result are logged with different texts but give the same icon.
// Neither stops the rest of the run, because the speed test still has to start once the domain
// request is over.
TEST_F(EnvironmentPanelTest, RefusalsAndBrokenReplies) {
  zc::testing::ScopedLogCapture logs;
  Click("detect_button");
  Answer("get_network_enviroment", 0, false, json("busy"));
  EXPECT_EQ(Icon("basic_info_status"), kWarning);
  Answer("domain_detect", 0, true, json("not json"));
  EXPECT_EQ(Icon("common_domain_detect_status"), kWarning);
  EXPECT_TRUE(logs.Contains("Invoke failed result: busy"));
  EXPECT_TRUE(logs.Contains("parse result failed, result: not json"));
  ASSERT_EQ(Calls("net_speed_test").size(), 1u) << "a broken domain reply still starts the speed test";
  // Further answers to the same domain call, a refusal and then a good result, must not start a
  // second speed test.
  Answer("domain_detect", 0, false, json("late refusal"));
  Answer("domain_detect", 0, true, Domains());
  EXPECT_EQ(Calls("net_speed_test").size(), 1u) << "one speed test per run";

  Progress(json("x"));
  EXPECT_EQ(List("download_speed_test_list")->GetCount(), 1u) << "a record of defaults: the header";
  EXPECT_FALSE(In("download_speed_desc_div")->IsVisible()) << "no URL, no URL line";
  // Unreadable progress text marks the speed test with a warning but does not end the run.
  detector->Fire("speed_test_detect_data", "{broken");
  driver->RunPending();
  EXPECT_EQ(Icon("download_speed_test_status"), kWarning);
  Answer("net_speed_test", 0, true, json("not json"));
  EXPECT_EQ(Icon("download_speed_test_status"), kWarning);
  EXPECT_FALSE(Idle()) << "a broken speed reply waits for a cancel";
  // Unlike the unreadable reply before it, a refusal ends the run and gives the input back.
  Answer("net_speed_test", 0, false, json("refused"));
  EXPECT_TRUE(Idle());
}

TEST_F(EnvironmentPanelTest, NoDetectorGivesTheWarningAndTheInputBack) {
  // Taken away after the page has opened, which works because the panel asks the engine for the
  // detector when a run starts.
  engine->objects.erase("global.vespin_detector");
  Click("detect_button");
  EXPECT_TRUE(Idle());
  for (const char* status : {"basic_info_status", "common_domain_detect_status", "download_speed_test_status"}) {
    EXPECT_EQ(Icon(status), kWarning) << status;
  }
}

TEST_F(EnvironmentPanelTest, CancelSendsEveryKnownIdAndDropsLateReplies) {
  RunToSpeedTest();
  // The run started at tick 1000, so the cancel report carries 1000 and the elapsed 500.
  shell.tick = 1500;
  Click("cancel_button");
  EXPECT_EQ(Reports("click:cancel_detect"), (std::vector<std::string>{"click:cancel_detect:1000:500"}));
  auto cancels = Calls("vespin_cancel_task");
  ASSERT_EQ(cancels.size(), 3u);
  EXPECT_EQ(cancels[0]->payload, R"({"request_id":11})");
  EXPECT_EQ(cancels[1]->payload, R"({"request_id":12})");
  EXPECT_EQ(cancels[2]->payload, R"({"request_id":13})");
  EXPECT_TRUE(Idle());
  EXPECT_EQ(List("basic_info_list")->GetCount(), 0u);
  EXPECT_EQ(List("common_domain_detect_list")->GetCount(), 0u);

  zc::testing::ScopedLogCapture logs;
  // Index 1 is the cancel of the domain request. Its refusal is only logged: the panel has already
  // been reset, and the icon must not change to a warning.
  Answer("vespin_cancel_task", 1, false, json("gone"));
  EXPECT_EQ(Icon("common_domain_detect_status"), kInit);
  EXPECT_TRUE(logs.Contains("cancel domain detect success: 0 result: gone"));
  // Each kind of late message is tried: a domain result, a progress record and a final result.
  // None may add a row, start a speed test, send an end report or leave a record in the saved
  // data.
  Answer("domain_detect", 0, true, Domains());
  Progress({{"DownloadUrl", "https://dl.example/f"}});
  Answer("net_speed_test", 0, true, Final(0, 200));
  EXPECT_EQ(List("common_domain_detect_list")->GetCount(), 0u);
  EXPECT_EQ(List("download_speed_test_list")->GetCount(), 0u);
  EXPECT_EQ(Calls("net_speed_test").size(), 1u);
  EXPECT_EQ(Summary(), "");
  EXPECT_TRUE(Reports("basic_end:").empty());
  EXPECT_EQ(Saved()["speed_test_result"], json::array());
}

// With the detector still on its way, no request has been made and there is nothing to cancel.
// When it arrives after all, the ended run must not use it, so it receives no call.
TEST_F(EnvironmentPanelTest, CancelBeforeTheDetectorArrivesEndsTheRun) {
  engine->defer = true;
  Click("detect_button");
  Click("cancel_button");
  EXPECT_TRUE(Idle());
  engine->Release();
  driver->RunPending();
  EXPECT_TRUE(detector->calls.empty());
  EXPECT_EQ(Icon("basic_info_status"), kInit);
}

TEST_F(EnvironmentPanelTest, ASecondRunAndRecoverModeDropTheOldRun) {
  Click("detect_button");
  // No id has arrived yet, so this cancel sends nothing to the detector; the count of one cancel
  // further down relies on that.
  Click("cancel_button");
  Click("detect_button");
  Answer("get_network_enviroment", 0, true, Env());
  EXPECT_EQ(List("basic_info_list")->GetCount(), 0u) << "the first run's reply";
  Answer("get_network_enviroment", 1, true, Env());
  EXPECT_EQ(List("basic_info_list")->GetCount(), 4u);

  // Only the domain request of the second run has a known id, so entering recover mode cancels 22
  // and nothing else.
  Answer("domain_detect", 1, true, json{{"action_request_id", 22}});
  Notify(kPageNotifyRecoverState, 1);
  ASSERT_EQ(Calls("vespin_cancel_task").size(), 1u);
  EXPECT_EQ(Calls("vespin_cancel_task")[0]->payload, R"({"request_id":22})");
  EXPECT_FALSE(In("detect_button")->IsEnabled());
  EXPECT_EQ(List("basic_info_list")->GetCount(), 0u);
  Answer("domain_detect", 1, true, Domains());
  EXPECT_EQ(List("common_domain_detect_list")->GetCount(), 0u);
  EXPECT_TRUE(Calls("net_speed_test").empty());
  Notify(kPageNotifyRecoverState, 0);
  EXPECT_TRUE(In("detect_button")->IsEnabled());

  RunToSpeedTest();
  Answer("net_speed_test", Last("net_speed_test"), true, Final(0, 200));
  Notify(kPageNotifyRecoverState, 1);
  // The count stays at the one cancel from before, though this run's ids were known: after the
  // final result there is nothing left to stop.
  EXPECT_EQ(Calls("vespin_cancel_task").size(), 1u) << "a finished run is not cancelled";
}

TEST_F(EnvironmentPanelTest, SaveAndRestore) {
  // A save before any run still writes the whole structure. The domain list is wrapped in a
  // "result" member, the form in which the detector replies.
  json empty = Saved();
  EXPECT_EQ(empty, (json{{"domain_detect_results", {{"result", json::array()}}},
                         {"network_env_result", NetworkEnvUserDataToJson({})["network_env_result"]},
                         {"speed_test_result", json::array()}}));

  RunToSpeedTest();
  Progress({{"DownloadUrl", "https://dl.example/1"}});
  Answer("net_speed_test", 0, true, Final(0, 200));
  RunToSpeedTest();
  Progress({{"DownloadUrl", "https://dl.example/2"}});
  Progress({{"DownloadUrl", "https://dl.example/2"}, {"TimeDelta", 1.2}, {"RealtimeSpeed", 2.5}, {"AveSpeed", 2.5}});
  Answer("net_speed_test", 1, true, Final(0, 200));
  json saved = Saved();
  // A new run replaces the records of the one before: the three are the second run's two progress
  // records and its final result.
  ASSERT_EQ(saved["speed_test_result"].size(), 3u);
  EXPECT_EQ(saved["speed_test_result"][0]["DownloadTest"]["DownloadUrl"], "https://dl.example/2");
  EXPECT_EQ(saved["domain_detect_results"]["result"].size(), 2u);

  // Recover mode is entered first, as when a file is opened, and the panel still has to fill its
  // lists while its input is disabled.
  Notify(kPageNotifyRecoverState, 1);
  Restore(json{{"network_env_detect", saved}});
  EXPECT_EQ(Column("download_speed_test_list", "realtime_speed"),
            (std::vector<std::string>{"Current speed", "2.50 MB/s"}));
  EXPECT_EQ(List("basic_info_list")->GetCount(), 4u);
  EXPECT_EQ(List("common_domain_detect_list")->GetCount(), 3u);
  EXPECT_EQ(Summary(), "Average speed 1.24 MB/s, 7 s, 10 MB received from 198.51.100.4");
  // Saving again after a restore gives the same records, so the restored data also replaces what
  // the panel keeps and not just what it shows.
  EXPECT_EQ(Saved()["speed_test_result"], saved["speed_test_result"]);

  // A file without the panel's item is shown as an empty record, not ignored: the previous results
  // must not stay on screen as if they came from that file.
  Restore(json{{"other", 1}});
  // An empty record has no public address: no tick for it.
  EXPECT_EQ(Column("basic_info_list", "value"), (std::vector<std::string>{"", "", "Could not be found out", ""}));
  EXPECT_EQ(Column("common_domain_detect_list", "url"), (std::vector<std::string>{"Domain"}));
  EXPECT_EQ(Icon("basic_info_status"), kWarning);
  EXPECT_EQ(Icon("common_domain_detect_status"), kNormal);
  EXPECT_EQ(List("download_speed_test_list")->GetCount(), 0u);

  // Text that does not parse, and a json_value whose text is an array and not an object, must
  // leave the rows in place. The file content is JSON text inside a JSON string, so it is parsed
  // in two steps.
  size_t shown = List("basic_info_list")->GetCount();
  tools->Fire("event.parse.userdata", "not json");
  tools->Fire("event.parse.userdata", base::WriteJsonText(json{{"json_value", "[1]"}}));
  driver->RunPending();
  EXPECT_EQ(List("basic_info_list")->GetCount(), shown);
}

class EnvironmentPanelWithoutToolsTest : public EnvironmentPanelTest {
 protected:
  // The constructor runs before SetUp, which is in time for the tools object to be removed before
  // the page opens.
  EnvironmentPanelWithoutToolsTest() { with_tools_kit = false; }
};

TEST_F(EnvironmentPanelWithoutToolsTest, SaveWithoutTheToolsObjectDoesNothing) {
  RunToSpeedTest();
  Notify(kPageNotifyCollectUserData, 0);
  EXPECT_TRUE(tools->calls.empty());
  tools->Fire("event.parse.userdata", base::WriteJsonText(json{{"json_value", "{}"}}));
  driver->RunPending();
  EXPECT_EQ(List("basic_info_list")->GetCount(), 4u) << "nothing subscribed to the restore";
}

// A restore cancels the running request first. The late environment reply must then not overwrite
// the restored record, so the values stay empty and show none of the addresses from the reply.
TEST_F(EnvironmentPanelTest, ARestoreEndsARunningRun) {
  Click("detect_button");
  Answer("get_network_enviroment", 0, true, json{{"action_request_id", 11}});
  Restore(json{{"other", 1}});
  ASSERT_EQ(Calls("vespin_cancel_task").size(), 1u);
  Answer("get_network_enviroment", 0, true, Env());
  EXPECT_EQ(Column("basic_info_list", "value"), (std::vector<std::string>{"", "", "Could not be found out", ""}));
}

TEST_F(EnvironmentPanelTest, Snapshot) {
  shell.geo_config.download_test.download_test_url = "https://dl.example/10MB.bin";
  RunToSpeedTest();
  Progress({{"DownloadUrl", "https://dl.example/10MB.bin"}});
  // The speeds come to 1.1, 2.2 and 3.3, and the times of 1.01, 2.01 and 3.01 are shown as 1 s, 2
  // s and 3 s.
  for (int second = 1; second <= 3; ++second) {
    Progress({{"DownloadUrl", "https://dl.example/10MB.bin"},
              {"TimeDelta", second + 0.01},
              {"RealtimeSpeed", 1.1 * second},
              {"AveSpeed", 1.05 * second}});
  }
  Answer("net_speed_test", 0, true, Final(0, 200));
  std::filesystem::create_directories(Artefacts());
  // Checks only that the image could be written; its content is for a person to look at.
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/network_diagnosis_environment.png"));
}

}  // namespace
}  // namespace curavel_test
}  // namespace curavel
