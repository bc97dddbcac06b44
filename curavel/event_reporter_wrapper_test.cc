/*
 * Drives the reporter wrapper against a fake plug-in host and compares the exact event names and
 * JSON texts that reach it. Calls are made on the test's UI thread, which then runs until the host
 * has seen enough events or an expected log line appears. The wrapper is a process-wide singleton,
 * so it is reset around each test. Most tests use a reporter that accepts one init and refuses the
 * next, which shows how early events behave before the object is held.
 */
#include "curavel/event_reporter_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/logging.h"
#include "curavel/test/shell_test_support.h"
#include "testing/log_capture.h"

namespace curavel {

namespace {

using nlohmann::json;
using shell_test::FakePluginHost;
using shell_test::ScopedAppPaths;
using shell_test::ScopedCommandLine;
using shell_test::ScopedUIThread;

// TearDown runs before the members are destroyed, so the wrapper lets go of the plug-in object
// while the host and the UI thread still exist.
class EventReporterWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { wrapper()->ResetForTesting(); }
  void TearDown() override { wrapper()->ResetForTesting(); }

  EventReporterWrapper* wrapper() { return EventReporterWrapper::GetInstance(); }

  // A reporter that takes the first init and answers {"did": did}.
  void StartReporter(std::string reply = R"({"did":7301})") {
    // Held by shared pointer so that copies of the handler see the same flag; an atomic itself
    // can't be copied.
    auto inited = std::make_shared<std::atomic<bool>>(false);
    host_.AddGlobal("global.event_reporter",
                    {{"init_report_param",
                      [inited, reply](zel::PluginObject*, const std::string&, zel::ActionReplyCallback r) {
                        // exchange returns the old value: false for the first init, which goes on
                        // to the reply, and true for later ones, which are refused.
                        if (inited->exchange(true)) return r(false, "has inited");
                        r(true, reply);
                      }},
                     {"report_event",
                      [](zel::PluginObject*, const std::string&, zel::ActionReplyCallback r) {
                        // The wrapper reports events with an empty callback, so the handler must
                        // check before it replies.
                        if (r) r(true, "");
                      }}});
    host_.Start(ui_);
  }

  // The events the plug-in received, as (event, param).
  std::vector<std::pair<std::string, std::string>> Events() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& i : host_.InvocationsOf("report_event")) {
      // Undoes the outer layer only. "param" stays a string, which lets the tests compare its text
      // character by character.
      json j = json::parse(i.payload);
      out.emplace_back(j["event"].get<std::string>(), j["param"].get<std::string>());
    }
    return out;
  }

  void WaitForEvents(size_t n) {
    // Waits for at least n events. The full comparison with the expected list afterwards is what
    // catches wrong or surplus ones received by then.
    ui_.RunUntil([&] { return host_.InvocationsOf("report_event").size() >= n; });
  }

  ScopedAppPaths paths_;
  // Members are destroyed in reverse order, so the host goes before the UI thread it was started
  // with.
  ScopedUIThread ui_;
  FakePluginHost host_;
};

TEST_F(EventReporterWrapperTest, TwoEarlyEventsBothArriveAndTheDeviceIdIsStoredOnce) {
  ScopedCommandLine cl({});
  StartReporter();
  zc::testing::ScopedLogCapture logs;
  // The UI loop doesn't run between these two calls, so neither finds a held object. Each makes
  // its own request and brings its own init.
  EXPECT_TRUE(wrapper()->ReportStartup());
  EXPECT_TRUE(wrapper()->ReportPageView("home"));
  WaitForEvents(2);
  // Init replies arrive apart from the events, so the refusal of the second init needs a wait of
  // its own before the id is checked.
  ui_.RunUntil([&] { return logs.Contains("has inited"); });
  EXPECT_EQ(host_.InvocationsOf("init_report_param").size(), 2u);
  EXPECT_EQ(wrapper()->device_id(), 7301u);
  EXPECT_EQ(EventReporterDeviceId(), 7301u);
  int device_lines = 0;
  // Adds 1 for each message equal to the whole text, so a second store of the id would make the
  // count 2.
  for (const std::string& m : logs.messages()) device_lines += m == "get device id 7301";
  EXPECT_EQ(device_lines, 1);

  std::vector<std::pair<std::string, std::string>> expected = {{"zel_curavel_startup", "{}"},
                                                               {"home_view", "{}"}};
  EXPECT_EQ(Events(), expected);

  // Held now: further events go straight out, without another init.
  wrapper()->ReportClick("btn", 5);
  WaitForEvents(3);
  // Still the two from the start: an event sent through the held object adds no init.
  EXPECT_EQ(host_.InvocationsOf("init_report_param").size(), 2u);
  EXPECT_EQ(Events()[2].second, R"({"action_id":5,"click":"btn","target":""})");
}

TEST_F(EventReporterWrapperTest, InitParametersCarryTheChannel) {
  struct Case {
    std::vector<std::string> args;
    const char* channel;
  } cases[] = {{{}, "zel_curavel"}, {{"--brand="}, "zel_curavel"}, {{"--brand=B"}, "B"}};
  // Each case has its own host, because the channel is sent only with an init and a held object
  // would not send another.
  for (const Case& c : cases) {
    FakePluginHost host;
    host.AddGlobal("global.event_reporter",
                   {{"init_report_param",
                     [](zel::PluginObject*, const std::string&, zel::ActionReplyCallback r) {
                       r(true, R"({"did":1})");
                     }},
                    {"report_event", [](zel::PluginObject*, const std::string&,
                                        zel::ActionReplyCallback) {}}});
    host.Start(ui_);
    wrapper()->ResetForTesting();
    // Must be in place before the event is reported, since the switch is read when the object
    // arrives.
    ScopedCommandLine cl(c.args);
    wrapper()->ReportStartup();
    ui_.RunUntil([&] { return !host.InvocationsOf("init_report_param").empty(); });
    json init = json::parse(host.InvocationsOf("init_report_param")[0].payload);
    EXPECT_EQ(init["app_channel"], c.channel);
    // Tied to the program's version constant, so this text has to change together with it.
    EXPECT_EQ(init["curavel_version"], "1.10.0.12");
    EXPECT_TRUE(init["log_db_dir"].get<std::string>().ends_with("/event"));
    // The host of this case ends with the loop body, so the wrapper must drop its object first.
    wrapper()->ResetForTesting();
  }
}

TEST_F(EventReporterWrapperTest, ReplyWithoutDidStoresZeroAndALaterReplyCountsAgain) {
  ScopedCommandLine cl({});
  host_.AddGlobal("global.event_reporter",
                  {{"init_report_param",
                    [n = std::make_shared<int>(0)](zel::PluginObject*, const std::string&,
                                                   zel::ActionReplyCallback r) {
                      // The counter is read before it is raised: the first init gets {} and the
                      // later ones get the id 9.
                      r(true, (*n)++ == 0 ? "{}" : R"({"did":9})");
                    }},
                   {"report_event",
                    [](zel::PluginObject*, const std::string&, zel::ActionReplyCallback) {}}});
  host_.Start(ui_);
  zc::testing::ScopedLogCapture logs;
  // Both events go out before an object is held, which gives the two inits this test needs. The
  // first reply stores 0, and as 0 still counts as unset, the second may store 9.
  wrapper()->ReportStartup();
  wrapper()->ReportStartup();
  ui_.RunUntil([&] { return logs.Contains("get device id 9"); });
  EXPECT_TRUE(logs.Contains("get device id 0"));
  EXPECT_EQ(wrapper()->device_id(), 9u);
}

TEST_F(EventReporterWrapperTest, NoReporterDropsTheEvent) {
  host_.AddGlobal("something_else", {});
  host_.Start(ui_);
  // True although nothing can be delivered: the result only says that the request was made.
  EXPECT_TRUE(wrapper()->ReportStartup());
  // An event that never comes can't be waited for, so the loop runs for a short while and the list
  // must still be empty.
  ui_.RunFor(20);
  EXPECT_TRUE(host_.InvocationsOf("report_event").empty());
}

TEST_F(EventReporterWrapperTest, PagePopupAndClickRules) {
  ScopedCommandLine cl({});
  StartReporter();
  EventReporterWrapper* w = wrapper();
  // Of the twelve calls that follow, five are refused, which leaves the seven events listed below.
  // The state moves from page "home" to popup "dlg" and back to "home".
  EXPECT_TRUE(w->ReportPageView("home"));
  EXPECT_FALSE(w->ReportPageView("home"));
  // An empty target passes because it differs from the page "home" and is left out of the popup
  // comparison.
  EXPECT_TRUE(w->ReportNavigateClick("tab", ""));
  EXPECT_FALSE(w->ReportNavigateClick("tab", "home"));  // already shown
  EXPECT_TRUE(w->ReportPopupView("dlg"));
  EXPECT_FALSE(w->ReportPopupView("dlg2"));  // a dialog over the first is not recorded
  EXPECT_FALSE(w->ReportNavigateClick("x", "dlg"));
  EXPECT_TRUE(w->ReportClick("ok", 1));
  // "dlg2" was never recorded as open, so closing it must neither send an event nor clear "dlg".
  EXPECT_FALSE(w->ReportPopupDestroy("dlg2"));
  EXPECT_TRUE(w->ReportPopupDestroy("dlg"));
  // With the popup gone, clicks belong to the page again.
  EXPECT_TRUE(w->ReportClick("after", 2));
  EXPECT_TRUE(w->ReportStartDumpClick(3, "acme", 2, false));
  WaitForEvents(7);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"home_view", "{}"},
      {"home_click", R"({"click":"tab","target":""})"},
      {"dlg_view", "{}"},
      {"dlg_click", R"({"action_id":1,"click":"ok","target":""})"},
      {"dlg_destory", "{}"},
      {"home_click", R"({"action_id":2,"click":"after","target":""})"},
      {"home_click",
       R"({"action_id":3,"brand":"acme","click":"start_dump","dump_count":2,"target":"","type":"full"})"},
  };
  EXPECT_EQ(Events(), expected);
}

TEST_F(EventReporterWrapperTest, CatalogueParameters) {
  ScopedCommandLine cl({});
  StartReporter();
  EventReporterWrapper* w = wrapper();
  // The page stays "p" and no popup opens, so each click below is sent as "p_click".
  w->ReportPageView("p");
  w->ReportNavigateClick("go", "tools");
  w->ReportClickWithRestart("lang", 1, true);
  w->ReportClickWithDuration("d", 2, 30);
  w->ReportSwitchBrandClick("acme");
  w->ReportBlockModuleClick(4, true);
  w->ReportEndTraceClick(5, 60);
  w->ReportStartPackageClick(6, "acme");
  w->ReportStartDetectClick(7, "tcp", "http", "a.example", 443, 64);
  w->ReportStartCustomDomainDetectClick(8, "c.example");
  // From here on the events have fixed names, and "p" no longer appears in them. The count of -1
  // checks that the sign survives.
  w->ReportBlockModuleFlushEnd(9, -1, 10);
  w->ReportCreateDumpEnd(11, 12);
  w->ReportNetworkDiagnosisBasicEnd(13, 14);
  w->ReportNetworkDiagnosisConnectivityEnd(15, 16);
  w->ReportNetworkDiagnosisCustomDomainEnd(17, 18);
  w->ReportLogsPackageEnd(19, 20);
  w->ReportDataCacheInfo(1, 2, 3, 4);
  WaitForEvents(17);
  // One entry for each of the 17 calls, in call order. The keys inside each text are alphabetical,
  // not in the order of the arguments.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"p_view", "{}"},
      {"p_click", R"({"click":"go","target":"tools_view"})"},
      {"p_click", R"({"action_id":1,"click":"lang","restart":true,"target":""})"},
      {"p_click", R"({"action_id":2,"click":"d","target":"","time_ms":30})"},
      {"p_click", R"({"brand":"acme","click":"switch_brand","target":""})"},
      {"p_click", R"({"block_all":true,"click":"block_module","module_count":4,"target":""})"},
      {"p_click", R"({"action_id":5,"click":"end_trace","target":"","time_ms":60})"},
      {"p_click", R"({"action_id":6,"brand":"acme","click":"start_package","target":""})"},
      {"p_click",
       R"({"action_id":7,"click":"start_detect","ip_domain":"a.example","port":443,"protocol":"http","target":"","ttl":64,"type":"tcp"})"},
      {"p_click", R"({"action_id":8,"click":"start_detect","custom_domain":"c.example","target":""})"},
      {"block_module_flush_end", R"({"action_id":9,"module_count":-1,"time_ms":10})"},
      {"create_dump_end", R"({"action_id":11,"time_ms":12})"},
      {"network_diagnosis_basic_end", R"({"action_id":13,"time_ms":14})"},
      {"network_diagnosis_connectivity_end", R"({"action_id":15,"time_ms":16})"},
      {"network_diagnosis_custom_domain_end", R"({"action_id":17,"time_ms":18})"},
      {"logs_package_end", R"({"action_id":19,"time_ms":20})"},
      {"data_cache_info",
       R"({"after_files_counts":3,"after_files_size_bytes":4,"before_files_counts":1,"before_files_size_bytes":2})"},
  };
  EXPECT_EQ(Events(), expected);
}

TEST_F(EventReporterWrapperTest, DiagnosisEndAveragesAndNulls) {
  ScopedCommandLine cl({});
  StartReporter();
  ExceptionDiagnosisSummary s;
  // The total is deliberately not the sum of the six counts below, which is 21, so the test would
  // notice if the wrapper added them up.
  s.total_warnings = 6;
  s.block_module_warnings = 1;
  s.secure_software_warnings = 2;
  s.firewall_warnings = 3;
  s.vdi_warnings = 4;
  s.net_warnings = 5;
  s.system_usage_warnings = 6;
  s.cpu_usage = 0.5f;
  // The 5 extra bytes must vanish in the shift to mebibytes and leave 3.
  s.physical_memory_available = (3ull << 20) + 5;
  s.physical_memory_total = 8ull << 20;
  s.page_file_available = 1ull << 20;
  s.page_file_total = 2ull << 20;
  // The peaks are 0.75 and 0.25, so the mean is 0.5. The first peak sits in the second slot, which
  // shows that all slots are looked at and not just the first. disk_usages stays empty to get the
  // null.
  s.gpu_usages = {{0.25f, 0.75f, 0.5f, 0.0f}, {0.25f, 0.0f, 0.0f, 0.0f}};
  wrapper()->ReportExceptionDiagnosisEnd(s, 42, 1000);
  WaitForEvents(1);
  EXPECT_EQ(Events()[0].first, "exception_diagnosis_end");
  // The fractions used are exact in binary, so they print without the extra digits a value like
  // 0.1f would gain when widened.
  EXPECT_EQ(Events()[0].second,
            R"({"action_id":42,"block_module":{"warnings":1},"firewall":{"warnings":3},"net":{"warnings":5},)"
            R"("secure_software":{"warnings":2},"system_usage":{"cpu_usage":0.5,"disk_usage":null,)"
            R"("gpu_usage":0.5,"memory_usage":{"page_file_available_mb":1,"page_file_total_mb":2,)"
            R"("physical_memory_available_mb":3,"physical_memory_total_mb":8},"warnings":6},)"
            R"("time_ms":1000,"total_warnings":6,"vdi":{"warnings":4}})");
}

}  // namespace

}  // namespace curavel
