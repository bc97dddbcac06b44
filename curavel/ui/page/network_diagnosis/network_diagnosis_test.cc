/*
 * Drives the connectivity panel of the network page through simulated clicks, with a fake detector
 * whose side each test plays by hand. Answer replies to a recorded call and Fire sends a progress
 * record; both run the pending work before they return, so the checks that follow see its effect.
 * One call can be answered more than once: usually a task id first, then a final record that ends
 * the run. Recorded calls pile up over a test, so the second run's start is call 1. Several tests
 * depend on replies arriving late or out of order.
 */
#include "curavel/ui/page/network_diagnosis/tab_network_diagnosis.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_text.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/page/network_diagnosis/ip_layer_detect.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "curavel/ui/page/network_diagnosis/test/network_page_fixture.h"
#include "win/process.h"

namespace curavel {
namespace curavel_test {
namespace {

using nlohmann::json;

class NetworkPageTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    win::SetElevatedForTesting(false);
    // The fakes are registered before the page opens, so they are already there for anything it
    // looks up while it is built.
    tools = shell.engine->Add("tools_kit");
    detector = shell.engine->Add("global.vespin_detector");
    page = OpenNetworkPage(window, driver);
    ASSERT_NE(page, nullptr);
    panel = dynamic_cast<IpLayerDetect*>(page->sub_pages()[1].content);
    // A fatal failure here keeps the test body from running, so no test goes through a null page
    // or panel.
    ASSERT_NE(panel, nullptr);
  }
  void TearDown() override {
    UiTest::TearDown();
    // The page factories and the elevation override outlive the fixture; without these resets they
    // would leak into the next test.
    GetTopPageFactories() = {};
    win::SetElevatedForTesting(std::nullopt);
  }
  template <typename T = ui::Control>
  T* In(const char* name) {
    // Gives null when no control has the name or when it is of another type. The helpers below use
    // the result unchecked, so a name has to match the layout.
    return dynamic_cast<T*>(panel->FindSubControl(name));
  }
  void OpenPanel() {
    ASSERT_NE(ShowNetworkSubPage(*driver, page, 1), nullptr);
  }
  void Type(const char* edit, const std::string& text) { In<ui::RichEdit>(edit)->SetText(text); }
  void Select(const char* option) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
    // checks.
    ASSERT_TRUE(driver->Click(In(option)));
    driver->RunPending();
  }
  // Covers typing the target and clicking; the detector's answer is left to the test. The other
  // edits and options keep their state, so they are set before this call.
  void Detect(const std::string& target = "127.0.0.1") {
    Type("target_ip_edit", target);
    ASSERT_TRUE(driver->Click(In("detect_button")));
    driver->RunPending();
  }
  std::vector<Invocation*> Calls(const std::string& action) { return detector->Calls(action); }
  void Answer(size_t call, bool ok, const json& value) {
    // A JSON string goes out as its bare text, so json("error_code: -1001") arrives without
    // quotes; any other value is written as JSON. The call index counts from the start of the
    // test, not of the run.
    Calls("netlink_detect")[call]->reply(ok, value.is_string() ? value.get<std::string>() : base::WriteJsonText(value));
    driver->RunPending();
  }
  void Fire(const json& record) {
    detector->Fire("netlink_detect_data", base::WriteJsonText(record));
    driver->RunPending();
  }
  ui::ListBox* List() { return In<ui::ListBox>("detect_list"); }
  std::string CellText(size_t row, const char* cell) { return curavel_test::CellText(List(), row, cell); }
  std::vector<std::string> Column(const char* cell) { return ListColumn(List(), cell); }
  std::string Desc() { return In<ui::Label>("detect_desc")->GetText(); }
  std::string Status() { return In("detect_status")->GetBkImage(); }
  void Notify(int64_t code, int64_t arg) {
    window->SendNotify(page, PageNotifyEvent, code, arg);
    driver->RunPending();
  }
  json SavedRecords() {
    // The records reach the fake tools object only when the page is told to collect, so the
    // notification comes before the reading.
    Notify(kPageNotifyCollectUserData, 0);
    return SavedUserData(*tools, "network_netlink_detect");
  }
  static json Probe(int key, bool ok, int rtt = 3) {
    // A failed probe has an empty address and an error text but no "error_code"; tests that need a
    // code add it themselves.
    json data = {{"is_success", ok}, {"ip", ok ? "127.0.0.1" : ""}, {"rtt", rtt}, {"ttl", 64}, {"key", key}};
    if (!ok) data["errmsg"] = "Request timed out.";
    return {{"desc", "ping"}, {"type", 0}, {"taskid", 7}, {"finished", false}, {"data", data}};
  }
  static json PingFinal(int sent, int received, double min_rtt) {
    // The maximum of 9.0 and the average of 4.6 are fixed, which is why the expected summaries
    // read "max 9 ms, average 4 ms": the fraction is cut, not rounded.
    return {{"desc", "ping"}, {"type", 0}, {"taskid", 7}, {"finished", true}, {"msg", ""},
            {"info", {{"send_packet", sent}, {"recv_packet", received}, {"min_rtt", min_rtt}, {"max_rtt", 9.0},
                      {"avg_rtt", 4.6}}}};
  }
  std::vector<ItemToast*> Toasts() { return ShownToasts(*driver); }

  std::shared_ptr<FakeObject> tools, detector;
  CuravelMainUI* window = nullptr;
  TabNetworkDiagnosisUI* page = nullptr;
  IpLayerDetect* panel = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

TEST_F(NetworkPageTest, SubPagesAreReportedAsTheUserMovesBetweenThem) {
  EXPECT_EQ(Reports("popup"), std::vector<std::string>{"popup:network_diagnosis_basic"});
  // Drops the report made when the page opened, so the next check sees only what the move caused:
  // the click, the end of the old sub page, then the start of the new one.
  shell.reports.clear();
  OpenPanel();
  EXPECT_EQ(shell.reports, (std::vector<std::string>{
                               "click:network_diagnosis_connectivity:network_diagnosis_connectivity",
                               "popup_end:network_diagnosis_basic", "popup:network_diagnosis_connectivity"}));
}

TEST_F(NetworkPageTest, PingShowsAHeaderAndOneRowPerProbeThenTheSummary) {
  OpenPanel();
  // Neither input goes out as typed: the port falls back to 443, which also appears in the edit,
  // and a ttl of 300 is sent as 44 for both "ttl" and "maxttl". The report still ends in 300.
  Type("target_port_edit", "abc");
  Type("ttl_edit", "300");
  Detect("example.test");
  ASSERT_EQ(Calls("netlink_detect").size(), 1u);
  EXPECT_EQ(base::ParseJsonText(Calls("netlink_detect")[0]->payload),
            json::parse(R"({"type":0,"params":{"ip":"example.test","port":443,"type":0,"ttl":44,"nums":5,"maxttl":44}})"));
  EXPECT_EQ(In<ui::RichEdit>("target_port_edit")->GetText(), "443");
  EXPECT_EQ(Status(), "..\\public\\animation\\ani_loading_ex.gif");
  EXPECT_TRUE(In<ui::RichEdit>("target_ip_edit")->IsReadOnly());
  EXPECT_TRUE(In("cancel_button")->IsVisible());
  EXPECT_EQ(Reports("detect:"), std::vector<std::string>{"detect:1000:ping:icmp:example.test:0:300"});

  Answer(0, true, json{{"action_request_id", 7}});
  // Each rtt is its key plus one, so row 2 shows 3. Row 0 is the header, which makes six rows for
  // five probes.
  for (int key = 1; key <= 5; ++key) Fire(Probe(key, true, key + 1));
  EXPECT_EQ(Column("index_label"), (std::vector<std::string>{"No.", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(CellText(2, "rtt_label"), "3");
  EXPECT_EQ(CellText(1, "ip_info_label"), "127.0.0.1");
  EXPECT_FALSE(In("detect_desc_div")->IsVisible());

  // The same call is answered a second time, now with the final record: it fills the summary, ends
  // the run and gives the input back.
  Answer(0, true, PingFinal(5, 5, 2.0));
  EXPECT_EQ(Desc(), "Ping statistics: 5 sent, 5 received, 0 lost (0.0% loss). Time min 2 ms, max 9 ms, average 4 ms. ");
  EXPECT_TRUE(In("detect_desc_div")->IsVisible());
  EXPECT_EQ(Status(), "ui_exception_diagnosis\\diagnose_normal.svg");
  EXPECT_FALSE(In<ui::RichEdit>("target_ip_edit")->IsReadOnly());
  EXPECT_EQ(Reports("connectivity_end:"), std::vector<std::string>{"connectivity_end:1000:0"});
  EXPECT_EQ(List()->GetCount(), 6u) << "the final record adds no row";
}

TEST_F(NetworkPageTest, UnansweredAndFailedProbesShowTheirTextsOnTheWarningColour) {
  OpenPanel();
  // An empty ttl falls back to 30, in the edit as well as in the request.
  Type("ttl_edit", "");
  Detect();
  EXPECT_EQ(In<ui::RichEdit>("ttl_edit")->GetText(), "30");
  EXPECT_EQ(base::ParseJsonText(Calls("netlink_detect")[0]->payload)["params"]["ttl"], 30);
  Answer(0, true, json{{"action_request_id", 7}});
  Fire(Probe(1, false));
  // A probe marked as a success still counts as failed once it has an error code. Its text is then
  // put together from the reason and the code, where the first probe shows its "errmsg" as it
  // came.
  json failed = Probe(2, true);
  failed["data"]["error_code"] = 11010;
  failed["data"]["failed_reason"] = "Request timed out";
  Fire(failed);
  EXPECT_EQ(CellText(1, "error_label"), "Request timed out.");
  EXPECT_EQ(CellText(2, "error_label"), "Request timed out, code: 11010");
  for (size_t row : {1u, 2u}) EXPECT_EQ(List()->GetItemAt(row)->GetBkColor(), "status_warning_color");
  // With nothing received, the minimum arrives as the largest 32-bit signed integer, and the
  // summary shows 0 ms in its place.
  Answer(0, true, PingFinal(2, 0, 2147483647.0));
  EXPECT_EQ(Desc(), "Ping statistics: 2 sent, 0 received, 2 lost (100.0% loss). Time min 0 ms, max 9 ms, average 4 ms. ");
}

TEST_F(NetworkPageTest, TracerouteRowsAreOnePerAddressInByteOrder) {
  OpenPanel();
  Select("option_traceroute");
  Detect();
  EXPECT_EQ(base::ParseJsonText(Calls("netlink_detect")[0]->payload)["type"], 1);
  Answer(0, true, json{{"action_request_id", 9}});
  Fire({{"type", 1}, {"finished", false},
        {"data", {{"ttl", 1}, {"route", json::array({{{"ip", "10.0.0.1"}, {"rtt", "10"}}, {{"rtt", "*"}},
                                                     {{"ip", "10.0.0.1"}, {"rtt", "12"}}})}}}});
  Fire({{"type", 1}, {"finished", false},
        {"data", {{"ttl", 2},
                  {"route", json::array({{{"ip", "10.0.1.1"}, {"rtt", "1"}, {"ipinfo", {{"country", "NL"}, {"isp", "Acme"}}}},
                                         {{"ip", "10.0.1.1"}, {"rtt", "2"}, {"ipinfo", {{"country", "NL"}, {"isp", "Acme"}}}},
                                         {{"ip", "10.0.1.1"}, {"rtt", "3"}, {"ipinfo", {{"country", "NL"}, {"isp", "Acme"}}}},
                                         {{"ip", "10.0.1.1"}, {"rtt", "4"}, {"ipinfo", {{"country", "NL"}, {"isp", "Acme"}}}}})}}}});
  // Both rows of the first hop carry index 1. The second hop has four replies from one address,
  // and the three time cells hold the first three.
  EXPECT_EQ(Column("label_index"), (std::vector<std::string>{"No.", "1", "1", "2"}));
  EXPECT_EQ(Column("ip_info"), (std::vector<std::string>{"Address", "", "10.0.0.1", "10.0.1.1 (NL Acme)"}));
  EXPECT_EQ(Column("rtt_cost1"), (std::vector<std::string>{"", "*", "10", "1"}));
  EXPECT_EQ(Column("rtt_cost2"), (std::vector<std::string>{"Time (ms)", "", "12", "2"}));
  EXPECT_EQ(Column("rtt_cost3"), (std::vector<std::string>{"", "", "", "3"}));
  Answer(0, true, json{{"type", 1}, {"finished", true}, {"info", json::object()}});
  EXPECT_EQ(Desc(), "Traceroute finished.");
  // The snapshot needs its directory; creating one that already exists is no error.
  std::filesystem::create_directories(Artefacts());
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/network_diagnosis_traceroute.png"));
}

TEST_F(NetworkPageTest, TcpWithoutElevationOffersARestartAndStartsNothing) {
  OpenPanel();
  Select("option_tcp");
  Detect();
  EXPECT_TRUE(Calls("netlink_detect").empty());
  ASSERT_EQ(Toasts().size(), 1u);
  EXPECT_EQ(Toasts()[0]->params().time_ms, -1);
  // Runs the toast's callback directly, as its button would, and expects a request for an elevated
  // restart.
  Toasts()[0]->params().callback(kBtnTypeToast);
  EXPECT_TRUE(shell.restart_requested);
  EXPECT_TRUE(shell.restart_elevated);
  EXPECT_FALSE(In<ui::RichEdit>("target_ip_edit")->IsReadOnly());

  // Nothing has to be selected again: the refused start left the TCP option chosen and the input
  // free, so the same click now reaches the detector.
  win::SetElevatedForTesting(true);
  Detect();
  ASSERT_EQ(Calls("netlink_detect").size(), 1u);
  EXPECT_EQ(base::ParseJsonText(Calls("netlink_detect")[0]->payload)["params"]["type"], 1);
}

TEST_F(NetworkPageTest, CancelBeforeTheTaskIdEndsTheRunHereAndLateRepliesAreDropped) {
  OpenPanel();
  Detect();
  ASSERT_TRUE(driver->Click(In("cancel_button")));
  driver->RunPending();
  EXPECT_TRUE(Calls("vespin_cancel_task").empty()) << "no task id yet";
  EXPECT_EQ(Status(), "ui_exception_diagnosis\\icon_init.svg");
  EXPECT_TRUE(In("detect_button")->IsVisible());
  // The old run's replies change nothing any more.
  Answer(0, true, json{{"action_request_id", 7}});
  // The task id and this probe belong to a run that is already over. Taking them in would bring
  // back rows and saved records.
  Fire(Probe(1, true));
  EXPECT_EQ(List()->GetCount(), 0u);
  EXPECT_EQ(SavedRecords(), json::array());
}

TEST_F(NetworkPageTest, CancelWithATaskIdAsksTheDetectorAndAReplyEndsTheRun) {
  OpenPanel();
  Detect();
  // The task id is what makes this differ from the test above: with it, the cancel goes to the
  // detector, and the panel waits for the answer.
  Answer(0, true, json{{"action_request_id", 7}});
  Fire(Probe(1, true));
  ASSERT_TRUE(driver->Click(In("cancel_button")));
  driver->RunPending();
  auto cancels = Calls("vespin_cancel_task");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]->payload, R"({"request_id":7})");
  EXPECT_EQ(List()->GetCount(), 2u) << "the run goes on until the detector agrees";
  cancels[0]->reply(true, "");
  driver->RunPending();
  EXPECT_EQ(List()->GetCount(), 0u);
  EXPECT_EQ(SavedRecords(), json::array());
  // A second run: the first run's final reply no longer reaches the panel.
  Detect();
  // Call 0 is the first run's start and call 1 the second's, so this final result must not show in
  // the run now going.
  Answer(0, true, PingFinal(5, 5, 1));
  EXPECT_EQ(Desc(), "");
  Answer(1, true, json{{"action_request_id", 8}});
  Fire(Probe(1, true));
  // The header and one probe, as the new run takes its own records.
  EXPECT_EQ(List()->GetCount(), 2u);
}

// A cancel the detector answers only after the run ended belongs to that
// run: the next run goes on, and a refused cancel leaves a run going.
TEST_F(NetworkPageTest, ALateCancelReplyLeavesTheNextRunAlone) {
  OpenPanel();
  Detect();
  Answer(0, true, json{{"action_request_id", 7}});
  ASSERT_TRUE(driver->Click(In("cancel_button")));
  driver->RunPending();
  // The run ends by its own result while the cancel is still unanswered. That leaves a reply that
  // will arrive during the next run.
  Answer(0, true, PingFinal(1, 1, 2.0));
  EXPECT_TRUE(In("detect_button")->IsVisible()) << "the run ended with its result";

  Detect();
  Answer(1, true, json{{"action_request_id", 8}});
  Fire(Probe(1, true));
  // Cancel 0 was sent for the first run, task 7. Its success must not clear the rows or stop the
  // animation of the second, task 8.
  Calls("vespin_cancel_task")[0]->reply(true, "");
  driver->RunPending();
  EXPECT_EQ(List()->GetCount(), 2u);
  EXPECT_EQ(Status(), "..\\public\\animation\\ani_loading_ex.gif");
  EXPECT_TRUE(In("cancel_button")->IsVisible());

  ASSERT_TRUE(driver->Click(In("cancel_button")));
  driver->RunPending();
  auto cancels = Calls("vespin_cancel_task");
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[1]->payload, R"({"request_id":8})");
  cancels[1]->reply(false, "error_code: -1");
  driver->RunPending();
  EXPECT_EQ(List()->GetCount(), 2u);
  EXPECT_TRUE(In("cancel_button")->IsVisible()) << "a refused cancel leaves the run going";
  // A further probe shows that the run still takes in data after the refusal: header, first and
  // second make three rows.
  Fire(Probe(2, true));
  EXPECT_EQ(List()->GetCount(), 3u);
}

TEST_F(NetworkPageTest, RefusedStartsAndAMissingDetectorGiveTheInputBack) {
  OpenPanel();
  Detect();
  Answer(0, false, json("error_code: -1001"));
  EXPECT_EQ(Desc(), "The check could not start: the address or host name cannot be checked (a host name must resolve)");
  EXPECT_EQ(Status(), "ui_exception_diagnosis\\icon_warning.svg");
  EXPECT_TRUE(In("detect_button")->IsVisible());

  // Call 0 was already refused, so this second, unreadable answer comes after its run ended.
  Answer(0, true, json("not json"));
  // Taking the fake out of the engine makes the next start find no detector. The input must come
  // free again, as no reply will ever do it.
  shell.engine->objects.erase("global.vespin_detector");
  Detect();
  EXPECT_EQ(Status(), "ui_exception_diagnosis\\icon_warning.svg");
  EXPECT_FALSE(In<ui::RichEdit>("target_ip_edit")->IsReadOnly());
  Detect("");
  // The two reports are from the refused start and the one without a detector.
  EXPECT_EQ(Reports("detect:").size(), 2u) << "an empty target does nothing";
}

// The detector's refusal codes read as sentences.
TEST_F(NetworkPageTest, RefusalCodesReadAsSentences) {
  OpenPanel();
  const std::pair<const char*, const char*> refusals[] = {
      {"error_code: -1002", "The check could not start: a check with the same number is already running"},
      {"error_code: -1004", "The check could not start: the network check library is not ready"},
      {"error_code: -1009", "The check could not start: the network check library refused it (code -1009)"},
      {"no code", "The check could not start: no code"},
  };
  for (const auto& [reply, desc] : refusals) {
    Detect();
    // Every round adds a call, so the newest is the last one. The refusal ends the run, which lets
    // the next round click again.
    Answer(Calls("netlink_detect").size() - 1, false, json(reply));
    EXPECT_EQ(Desc(), desc) << reply;
  }
}

// The detector's answer to a run without a socket: a final reply with only
// its reason, for ping and traceroute alike.
TEST_F(NetworkPageTest, AFinalReplyWithOnlyAReasonIsShownAsAFailedStart) {
  OpenPanel();
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    Select(type == 0 ? "option_ping" : "option_traceroute");
    Detect();
    size_t call = Calls("netlink_detect").size() - 1;
    // The task id comes first here too, so the failure arrives in a run that already counts as
    // started.
    Answer(call, true, json{{"action_request_id", 7}});
    Answer(call, true, json{{"taskid", 7}, {"type", type}, {"finished", true},
                            {"msg", "socket create failed. Maybe permission denied"}});
    EXPECT_EQ(Desc(), "The check could not start: socket create failed. Maybe permission denied");
    EXPECT_EQ(Status(), "ui_exception_diagnosis\\icon_warning.svg");
    EXPECT_TRUE(In("detect_button")->IsVisible());
    EXPECT_FALSE(In<ui::RichEdit>("target_ip_edit")->IsReadOnly());
    // Not even a header stays, and nothing is saved: a run that failed this way leaves no trace
    // except its message.
    EXPECT_EQ(List()->GetCount(), 0u);
    EXPECT_EQ(SavedRecords(), json::array());
  }
  // An ordinary final reply carries an empty "msg" and its summary.
  Select("option_ping");
  Detect();
  size_t call = Calls("netlink_detect").size() - 1;
  json final_reply = PingFinal(1, 1, 2.0);
  final_reply["msg"] = "";
  Answer(call, true, final_reply);
  EXPECT_EQ(Status(), "ui_exception_diagnosis\\diagnose_normal.svg");
  // Only the start of the text is compared, since the times are covered by an earlier test.
  EXPECT_EQ(Desc().rfind("Ping statistics: 1 sent, 1 received", 0), 0u) << Desc();
}

// ICMP that only administrators may send here: said in a sentence, with the
// restart the TCP mode offers.
TEST_F(NetworkPageTest, IcmpForAdministratorsOnlySaysSoAndOffersARestart) {
  OpenPanel();
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    Select(type == 0 ? "option_ping" : "option_traceroute");
    Detect();
    size_t call = Calls("netlink_detect").size() - 1;
    Answer(call, true, json{{"action_request_id", 7}});
    // Toasts of the first round are still listed in the second, so the count is compared with the
    // one taken just before the reply.
    const size_t toasts = Toasts().size();
    Answer(call, true, json{{"taskid", 7}, {"type", type}, {"finished", true}, {"needs_admin", true},
                            {"msg", "This machine lets only administrators send ICMP."}});
    EXPECT_EQ(Desc(), "The check could not start: This machine lets only administrators send ICMP.");
    EXPECT_TRUE(In("detect_button")->IsVisible());
    ASSERT_EQ(Toasts().size(), toasts + 1);
    EXPECT_EQ(Toasts().back()->params().time_ms, -1);
  }
  Toasts().back()->params().callback(kBtnTypeToast);
  EXPECT_TRUE(shell.restart_requested);
  EXPECT_TRUE(shell.restart_elevated);
}

TEST_F(NetworkPageTest, SavedRecordsComeBackFromAnOpenedFile) {
  OpenPanel();
  Detect();
  Answer(0, true, json{{"action_request_id", 7}});
  for (int key = 1; key <= 2; ++key) Fire(Probe(key, true));
  Answer(0, true, PingFinal(2, 2, 3));
  json saved = SavedRecords();
  // Two probes and the final record, kept in the order they came. The final one has to be saved as
  // well, since the summary is rebuilt from it.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0]["data"]["key"], 1);
  EXPECT_EQ(saved[2]["finished"], true);
  std::string summary = Desc();

  // Entering recover mode clears the finished run and locks the button, so what shows next can
  // come only from the file.
  Notify(kPageNotifyRecoverState, 1);
  EXPECT_EQ(List()->GetCount(), 0u);
  EXPECT_FALSE(In("detect_button")->IsEnabled());
  // The member has the same name SavedRecords reads, so what was collected is fed back unchanged.
  json file = {{"network_netlink_detect", saved}};
  OpenUserDataFile(*tools, file);
  driver->RunPending();
  EXPECT_EQ(Column("index_label"), (std::vector<std::string>{"No.", "1", "2"}));
  EXPECT_EQ(Desc(), summary);

  Notify(kPageNotifyRecoverState, 0);
  EXPECT_TRUE(In("detect_button")->IsEnabled());
  // "json_value" holds the file's content as text, JSON inside JSON; here it is an empty object.
  tools->Fire("event.parse.userdata", base::WriteJsonText(json{{"json_value", "{}"}}));
  driver->RunPending();
  EXPECT_EQ(List()->GetCount(), 0u) << "a file without the member shows nothing";
}

TEST_F(NetworkPageTest, EnteringRecoverModeCancelsARunningTask) {
  OpenPanel();
  Detect();
  // Without a task id there would be nothing to cancel at the detector, and the check below would
  // find no call.
  Answer(0, true, json{{"action_request_id", 7}});
  Notify(kPageNotifyRecoverState, 1);
  ASSERT_EQ(Calls("vespin_cancel_task").size(), 1u);
  // A probe that was already on its way must not appear in the cleared view.
  Fire(Probe(1, true));
  EXPECT_EQ(List()->GetCount(), 0u);
}

}  // namespace
}  // namespace curavel_test
}  // namespace curavel
