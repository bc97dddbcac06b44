/*
 * Drives the hardware page inside a real main window: the tests stand in for the engine objects,
 * send JSON replies and events, and check the tab strip, facts panel, process tables and saved
 * records. Facts arrive as a reply to a request, while samples, process lists and totals arrive as
 * events. Order matters: on the live page, disk and GPU tabs appear with the first sample that
 * lists disks, and a brand list enters the history with the next sample. The replay tests feed a
 * saved record back and check that live data stays out until the recover state is left.
 */
#include "curavel/ui/page/hardware_information/ui_tab_hardware_information.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "curavel/hardware_index_converter.h"
#include "curavel/ui/page/hardware_information/item_sys_basic_info.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "testing/log_capture.h"
#include "ui/global_manager.h"

namespace curavel {

namespace curavel_test {
namespace {

using nlohmann::json;

// Two GPUs (indexes 0x1A2B3C4D and 0x5E6F), one disk with two volumes, two
// screens.
const char kBasicInfo[] = R"({
  "os": {"name": "Debian", "version": "12", "install_time_s": 0, "start_up_time_s": 1700000000},
  "cpu": {"cores": 8, "logical_processors": 16, "max_speed_mhz": 3200, "model_name": "Test CPU"},
  "memory": {"physical_memory_available_bytes": 4294967296, "physical_memory_total_bytes": 17179869184,
             "page_file_available_bytes": 0, "page_file_total_bytes": 0},
  "gpus": [{"device_id": "0x00000000-0x1A2B3C4D", "display_name": "GPU A", "dedicated_memory_bytes": 1073741824,
            "driver_version": "1.0"},
           {"device_id": "0x00000000-0x00005E6F", "display_name": "GPU B", "driver_version": "2.0"}],
  "disks": [{"device_id": "disk0", "model_name": "Disk Model", "type": "SSD", "disk_index": 67,
             "capacity_bytes": 1099511627776,
             "volumes": [{"mount_point": "/", "capacity_bytes": 549755813888, "free_bytes": 274877906944},
                         {"mount_point": "/home", "capacity_bytes": 0, "free_bytes": 0}]}],
  "screens": [{"is_primary": true, "hardware_id": "MON1", "resolution_current": {"width": 1920, "height": 1080},
               "refresh_rate_hz_current": 60, "connected_adapter_model": "GPU A"},
              {"hardware_id": "MON2", "resolution_current": {"width": 1280, "height": 720},
               "refresh_rate_hz_current": 75, "connected_adapter_model": "GPU B"}]
})";

// Builds one usage event as text. The memory figures are fixed at 4 GiB free of 16 GiB, which is
// 12 GiB or 75% in use. Both GPUs are listed even when with_disks is false, so a test can tell "no
// disks" apart from "no devices".
std::string Sample(double cpu, bool with_disks, int speed = 2400) {
  // The adapter_luid numbers must match the second half of the device_id strings in kBasicInfo; a
  // GPU tab finds its figures by that number.
  json sample = {{"cpu", {{"cpu_usage_percent", cpu}, {"current_speed_mhz", speed}}},
                 {"memory",
                  {{"physical_memory_available_bytes", 4294967296ull},
                   {"physical_memory_total_bytes", 17179869184ull},
                   {"page_file_available_bytes", 1073741824ull},
                   {"page_file_total_bytes", 2147483648ull}}},
                 {"disks", json::array()},
                 {"gpus", json::array({{{"adapter_luid", 0x1A2B3C4D}, {"gpu_usage_3d_percent", 30.0}},
                                       {{"adapter_luid", 0x5E6F}, {"gpu_usage_copy_percent", 5.0}}})}};
  // Without disks the key stays as an empty array instead of going missing.
  if (with_disks) {
    // The second disk is unknown to kBasicInfo, and disk0 has index 0 here but 67 there, so a test
    // can see which source a text came from.
    sample["disks"] = json::array({{{"device_id", "disk0"}, {"disk_index", 0}, {"active_time_usage_percent", 12.5}},
                                   {{"device_id", "disk1"}, {"disk_index", 1}, {"active_time_usage_percent", 1.0}}});
  }
  // The fakes pass payloads as text, so the page's own parser runs on it as well.
  return base::WriteJsonText(sample);
}

// Builds one process record. Apart from the arguments the figures are constant, so a sum over n
// records is n times the value: three records give 3 * 2048 = 6144 private bytes. Its GPU usage
// names the first adapter alone, which leaves the second GPU's cell without data.
json Process(uint32_t pid, const std::string& name, double cpu, uint64_t running_us = 1000000) {
  return {{"pid", pid},
          {"name", name},
          {"cpu_usage_percent", cpu},
          {"running_time_us", running_us},
          {"private_bytes", 2048},
          {"working_set", 4096},
          {"private_working_set", 1024},
          {"page_faults", 3},
          {"io_read_count_delta", 1},
          {"io_write_count_delta", 2},
          {"path", "/opt/" + name},
          {"cmd_line", "/opt/" + name + " --run"},
          {"gpu_info", json::array({{{"adapter_luid", 0x1A2B3C4D}, {"gpu_usage_3d_percent", 1.5}}})}};
}

// Each test gets a fresh window, with the page already selected in the main tab. The fakes are
// reached through the shared pointers below, and a test that wants an object to be absent fills
// `missing` and runs TearDown and SetUp again.
class HardwarePageTest : public UiTest {
 protected:
  // The base SetUp runs first because the shell's engine is used right after it. The page factory
  // must be in place before the window is created, as it is what sets `page`.
  void SetUp() override {
    UiTest::SetUp();
    // The converter and the folded flag are process-wide, so values left by an earlier test would
    // change GPU counts and brand rows here.
    HardwareIndexConverter::GetInstance()->ResetForTesting();
    SetBrandListFolded(false);
    answered = 0;
    page = nullptr;
    tools = shell.engine->Add("tools_kit");
    detector = shell.engine->Add("global.proc_detector");
    system_info = shell.engine->Add("global.system_info");
    // Takes the named objects out of the engine again. The fixture's pointers keep the fakes
    // alive, so a test can still use them although the page cannot find them.
    for (const std::string& name : missing) shell.engine->objects.erase(name);
    shell.current.name = "product";
    shell.current.exe_filename = "product.exe";
    shell.current.absolute_path = "/opt/product";
    GetTopPageFactories() = {};
    // The factory keeps hold of the page it makes, which is how tests reach tabs and headers
    // directly. The lambda captures the fixture, so it must not be called after the fixture is
    // gone; TearDown clears it.
    GetTopPageFactories().hardware_information = [this] {
      ui::Box* box = CreateTabHardwareInformationUI();
      page = static_cast<TabHardwareInformationUI*>(box);
      return box;
    };
    window = new CuravelMainUI();
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    // Stops here if the window did not call the factory, since the helpers below use `page`
    // without a check.
    ASSERT_NE(page, nullptr);
    driver->Select("main_tab", 1);
  }
  // Clears the factories and the process-wide state after the base has finished, so the next test
  // does not inherit a lambda that points at this fixture.
  void TearDown() override {
    UiTest::TearDown();
    GetTopPageFactories() = {};
    HardwareIndexConverter::GetInstance()->ResetForTesting();
    SetBrandListFolded(false);
  }

  // Answers every "action.get_system_info" not answered yet (the window's
  // start also leaves the recover state, which asks once more).
  void ReplySystemInfo(bool ok, const std::string& text, bool update_converter = true) {
    // `answered` is both the count of calls replied to and the index of the next one. Calling this
    // with nothing outstanding is a test error and fails here.
    auto calls = system_info->Calls("action.get_system_info");
    ASSERT_LT(answered, calls.size());
    // Loads the converter from the same text before the reply goes out. The parse result is used
    // without a check, so the text must be valid facts when both flags are true. Passing false
    // leaves the converter to the code under test, as the replay test does to see the GPU count
    // restored.
    if (ok && update_converter) {
      HardwareIndexConverter::GetInstance()->Update(*zel::plugin::system_info::ParseSystemBasicInfo(text));
    }
    // Gives the same answer to each open request, then drains the queue so the panel is filled on
    // return.
    for (; answered < calls.size(); ++answered) calls[answered]->reply(ok, text);
    driver->RunPending();
  }
  // Delivers an event as the engine would and runs the queued work, so the page's reaction is
  // finished before the next check.
  void Fire(FakeObject* object, const std::string& event, const std::string& payload) {
    object->Fire(event, payload);
    driver->RunPending();
  }
  // Sends the page an event as its parent would. The argument's meaning depends on the code: for
  // kPageNotifyRecoverState, 1 enters the state and 0 leaves it.
  void Notify(int64_t code, int64_t argument) {
    window->SendNotify(page, PageNotifyEvent, code, argument);
    driver->RunPending();
  }
  // Reads the strip from left to right. An item without a title label adds an empty text instead
  // of being skipped, so the size is still the number of tabs.
  std::vector<std::string> StripTitles() {
    std::vector<std::string> out;
    auto* strip = driver->FindAs<ui::ListBox>("hardware_perf_tab");
    for (ui::Control* item : strip->items()) {
      auto* title = dynamic_cast<ui::Label*>(static_cast<ui::Box*>(item)->FindSubControl("item_title"));
      out.push_back(title ? title->GetText() : "");
    }
    return out;
  }
  // Gives one flag per tab in the order of the strip. Exactly one true is expected, which shows
  // that choosing a tab also hides the one before.
  std::vector<bool> ContentVisible() {
    std::vector<bool> out;
    for (const TabItemInfo& entry : page->perf_tabs()) out.push_back(entry.content->IsVisible());
    return out;
  }
  // An unknown container, or an item of another type, gives an empty list. An empty result
  // therefore means "nothing shown" and does not say why.
  std::vector<std::string> PanelLines(const std::string& container, size_t index = 0) {
    auto* box = driver->FindAs<ui::Box>(container);
    if (!box) return {};
    auto* item = dynamic_cast<ItemSysBasicInfo*>(box->GetItemAt(index));
    return item ? item->Lines() : std::vector<std::string>{};
  }
  // The saved record of the newest "action.add.userdata".
  json SavedRecord() {
    // The record is wrapped twice: the payload is JSON, and its json_value is a text that holds
    // JSON again. With no save so far the result is a null value.
    auto calls = tools->Calls("action.add.userdata");
    if (calls.empty()) return json();
    json item = base::ParseJsonText(calls.back()->payload);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_EQ(item["key"], "system_info");
    return base::ParseJsonText(item["json_value"].get<std::string>());
  }
  // Wraps a file the way the parse event carries it, with the whole file as text in json_value.
  // Unlike a saved item, whose json_value is the record itself, the file holds the record under
  // "system_info".
  void Replay(const json& file) {
    json event = {{"file_path", "/tmp/saved.json"}, {"json_value", base::WriteJsonText(file)}};
    Fire(tools.get(), "event.parse.userdata", base::WriteJsonText(event));
  }
  // Looked up at each call, not kept, because the set of tabs changes when a replay starts or
  // ends. The CPU tab is the first one.
  TabCPUUsageUI* CpuTab() { return dynamic_cast<TabCPUUsageUI*>(page->perf_tabs()[0].content); }
  ui::ListBox* List(const std::string& name) { return driver->FindAs<ui::ListBox>(name); }
  // Lists the payloads in call order, so back() is the newest request.
  std::vector<std::string> Payloads(FakeObject* object, const std::string& action) {
    std::vector<std::string> out;
    for (Invocation* call : object->Calls(action)) out.push_back(call->payload);
    return out;
  }

  // Held as shared pointers so that a fake outlives its removal from the engine.
  std::shared_ptr<FakeObject> tools, detector, system_info;
  std::vector<std::string> missing;  // objects the engine does not know
  size_t answered = 0;
  // Set by the factory in SetUp and null before the window has made the page.
  TabHardwareInformationUI* page = nullptr;
  CuravelMainUI* window = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

// The history is limited to 120 entries. Samples 0 to 120 make 121, so sample 0 falls out and the
// kept range is 1 to 120.
TEST_F(HardwarePageTest, SavesTheNewest120SamplesWithTheirBrandListsWithoutPaths) {
  // One brand list is enough for 120 entries: each sample is stored with the list that is current
  // at that moment.
  Fire(detector.get(), "event_info_data_brand", base::WriteJsonText(json::array({Process(7, "product", 1)})));
  for (int i = 0; i < 121; ++i) Fire(system_info.get(), "event.system_total_usage", Sample(i, false));
  Notify(kPageNotifyCollectUserData, 0);

  json record = SavedRecord();
  ASSERT_EQ(record["system_usage_array"].size(), 120u);
  EXPECT_EQ(record["system_usage_array"][0]["cpu"]["cpu_usage_percent"], 1.0);
  EXPECT_EQ(record["system_usage_array"][119]["cpu"]["cpu_usage_percent"], 120.0);
  ASSERT_EQ(record["brand_info_array"].size(), 120u);
  // The pid survives while path and command line are emptied but still present, so a reader of the
  // record finds the same fields.
  for (const json& list : record["brand_info_array"]) {
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["pid"], 7);
    EXPECT_EQ(list[0]["path"], "");
    EXPECT_EQ(list[0]["cmd_line"], "");
  }
  // These keys are written even though no facts, totals or top list arrived in this test.
  for (const char* key : {"basic_info", "proc_usage", "top_n_info"}) EXPECT_TRUE(record.contains(key)) << key;
}

// The brand history grows with samples, not with brand events, which keeps both arrays aligned.
TEST_F(HardwarePageTest, ABrandListBeforeTheFirstSampleJoinsTheHistoryWithTheNextSample) {
  Fire(detector.get(), "event_info_data_brand", base::WriteJsonText(json::array({Process(7, "a", 1)})));
  Notify(kPageNotifyCollectUserData, 0);
  EXPECT_TRUE(SavedRecord()["brand_info_array"].empty());
  // Replaces the list with pid 7 before any sample came, so that one never enters the history and
  // the single entry holds pid 8.
  Fire(detector.get(), "event_info_data_brand", base::WriteJsonText(json::array({Process(8, "b", 1)})));
  Fire(system_info.get(), "event.system_total_usage", Sample(5, false));
  Notify(kPageNotifyCollectUserData, 0);
  json record = SavedRecord();
  ASSERT_EQ(record["brand_info_array"].size(), 1u);
  EXPECT_EQ(record["brand_info_array"][0][0]["pid"], 8);
}

TEST_F(HardwarePageTest, WithoutTheToolsObjectSavingOnlyLogs) {
  // `missing` is read in SetUp, which has already run once for this test, so the fixture is taken
  // down and built again.
  missing = {"tools_kit"};
  TearDown();
  SetUp();
  zc::testing::ScopedLogCapture log;
  Notify(kPageNotifyCollectUserData, 0);
  EXPECT_TRUE(log.Contains("not tools impl, not save ui data"));
}

// Follows the strip from two tabs to six, then checks labels, selection and curves on the finished
// strip.
TEST_F(HardwarePageTest, StripGrowsWithDisksThenGpusAndShowsTheSelectedTab) {
  ReplySystemInfo(true, kBasicInfo);
  // The facts alone add no tabs, although they already name a disk and two GPUs.
  EXPECT_EQ(StripTitles(), (std::vector<std::string>{"CPU", "Memory"}));
  EXPECT_EQ(ContentVisible(), (std::vector<bool>{true, false}));

  // No disk listed: neither disk nor GPU tabs, although two GPUs are known.
  Fire(system_info.get(), "event.system_total_usage", Sample(10, false));
  EXPECT_EQ(StripTitles().size(), 2u);

  Fire(system_info.get(), "event.system_total_usage", Sample(20, true));
  // The disk tabs come from the sample, which is why "Disk 1" is there although the facts list one
  // disk.
  EXPECT_EQ(StripTitles(), (std::vector<std::string>{"CPU", "Memory", "Disk 0", "Disk 1", "GPU 0", "GPU 1"}));
  ASSERT_EQ(page->disk_tabs().size(), 2u);
  EXPECT_EQ(page->disk_tabs()[1]->device_id(), "disk1");
  ASSERT_EQ(page->gpu_tabs().size(), 2u);
  // 0x5E6F is the second half of the device_id "0x00000000-0x00005E6F", the same number the
  // samples carry as adapter_luid.
  EXPECT_EQ(page->gpu_tabs()[1]->adapter_index(), 0x5E6Fu);
  // Adding tabs leaves the selection on CPU; the new contents start hidden.
  EXPECT_EQ(ContentVisible(), (std::vector<bool>{true, false, false, false, false, false}));

  // Strip labels carry each tab's value.
  auto label = [&](size_t i) { return page->perf_tabs()[i].usage_label->GetText(); };
  // Positions follow the strip: 0 is CPU, 1 memory, 2 the first disk and 4 the first GPU. The
  // memory label shows what is in use, 16 - 4 = 12 GB or 75%.
  EXPECT_EQ(label(0), "20.00%");
  EXPECT_EQ(label(1), "12.0/16.0\n (75.00%)");
  EXPECT_EQ(label(2), "12.5%");
  EXPECT_EQ(label(4), "30.0%");
  EXPECT_EQ(page->gpu_tabs()[0]->engines()[0].label->GetText(), "30.00%");

  auto* strip = List("hardware_perf_tab");
  // The two numbers are the new and the old index.
  window->SendNotify(strip, ui::kEventSelect, 3, 0);
  EXPECT_EQ(ContentVisible(), (std::vector<bool>{false, false, false, true, false, false}));
  // The tabs are 0 to 5, so 6 lies just past the end and -1 before the start. Both must leave tab
  // 3 visible instead of hiding everything.
  window->SendNotify(strip, ui::kEventSelect, 6, 3);
  window->SendNotify(strip, ui::kEventSelect, -1, 3);
  EXPECT_EQ(ContentVisible(), (std::vector<bool>{false, false, false, true, false, false}));

  // Every sample is one new value and one repaint request per curve control.
  DrawCtrl* draw = CpuTab()->draw();
  int repaints = draw->repaint_requests();
  Fire(system_info.get(), "event.system_total_usage", Sample(33, true));
  // A comparison with the count taken before the sample, since the earlier samples have asked for
  // repaints too.
  EXPECT_EQ(draw->repaint_requests(), repaints + 1);
  EXPECT_EQ(draw->lines()[0].values.back(), 33.0);
}

TEST_F(HardwarePageTest, BrandSumsFeedTheBrandCurvesAndTheRunningTime) {
  ReplySystemInfo(true, kBasicInfo);
  Fire(detector.get(), "event_info_data_brand",
       base::WriteJsonText(json::array({Process(1, "a", 150, 5000000), Process(2, "b", 2.5, 9000000)})));
  // The running time is the longest one, not the sum: 5,000,000 and 9,000,000 microseconds give
  // 9000 milliseconds, not 14000.
  EXPECT_EQ(shell.target_process_ms.back(), 9000u);
  // This sample is the first with disks, so it also creates the disk and GPU tabs.
  Fire(system_info.get(), "event.system_total_usage", Sample(40, true));
  // Making the disk tabs named the brand curves, which starts them again.
  EXPECT_EQ(CpuTab()->draw()->lines()[1].values.back(), 0.0);
  // The GPU tabs take their sums from the next brand list.
  Fire(detector.get(), "event_info_data_brand",
       base::WriteJsonText(json::array({Process(1, "a", 150, 5000000), Process(2, "b", 2.5, 9000000)})));
  Fire(system_info.get(), "event.system_total_usage", Sample(40, true));
  // 150 + 2.5 = 152.5. A process can exceed 100% across several cores, so the sum has to pass
  // through above 100.
  EXPECT_EQ(CpuTab()->draw()->lines()[1].values.back(), 152.5);  // not clipped
  // Both processes report 1.5 on the first adapter, which makes 3.0.
  EXPECT_EQ(page->gpu_tabs()[0]->engines()[0].draw->lines()[1].values.back(), 3.0);
  EXPECT_EQ(CpuTab()->draw()->lines()[1].name, "product");  // named when the tabs were made
}

// The panel's headings and words follow the language; an unknown date or
// refresh rate shows no 1970 and no "0Hz".
TEST_F(HardwarePageTest, PanelHeadingsFollowTheLanguage) {
  // Changes the second screen's rate to 0, so its line must drop the rate along with its comma
  // while the first screen keeps "60Hz".
  json info = base::ParseJsonText(kBasicInfo);
  info["screens"][1]["refresh_rate_hz_current"] = 0;
  // The start-up time 1700000000 is expected as 2023/11/14 22:13:20, its value in UTC. The install
  // time is 0 and reads as unknown.
  struct Case {
    const char* language;
    std::vector<std::string> titles;  // OS, CPU, memory, screen, disk
    std::vector<std::string> os;
    std::vector<std::string> screen;
  } cases[] = {
      {"en_US",
       {"OS", "CPU", "Memory", "Screen", "Disk"},
       {"Debian  12", "Install date: Unknown", "Start-up time: 2023/11/14 22:13:20"},
       {"Display 0: MON1  Primary", "    1920x1080 60Hz, GPU A", "Display 1: MON2  ", "    1280x720 GPU B"}},
      {"ja_JP",
       {"OS", "CPU", "メモリ", "画面", "ディスク"},
       {"Debian  12", "インストール日: 不明", "起動時刻: 2023/11/14 22:13:20"},
       {"ディスプレイ 0: MON1  プライマリ", "    1920x1080 60Hz, GPU A", "ディスプレイ 1: MON2  ",
        "    1280x720 GPU B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // The language is global, hence the switch back to English at the end: other tests compare
    // English texts.
    ASSERT_TRUE(ui::GlobalManager::SwitchLanguage(c.language));
    // Fills the panel again after the switch, because the check is about the words chosen during a
    // fill.
    page->UpdateBasicInfo(*zel::plugin::system_info::ParseSystemBasicInfo(base::WriteJsonText(info)));
    std::vector<std::string> titles;
    // The dynamic box holds the disk group as item 0, and its title stands for the whole group
    // here.
    for (const char* box : {"sys_info_os", "sys_info_cpu", "sys_info_mem", "sys_info_screen", "sys_info_dynamic_box"}) {
      auto* item = dynamic_cast<ItemSysBasicInfo*>(driver->FindAs<ui::Box>(box)->GetItemAt(0));
      titles.push_back(item ? item->Title() : "");
    }
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(PanelLines("sys_info_os"), c.os);
    EXPECT_EQ(PanelLines("sys_info_screen"), c.screen);
  }
  ui::GlobalManager::SwitchLanguage("en_US");
}

// A fact longer than the panel is wide wraps to a second line: no line of
// the panel is cut short.
TEST_F(HardwarePageTest, PanelLinesReadWholeInAtMostTwoLines) {
  ReplySystemInfo(true, kBasicInfo);
  // Labels have no usable size before a layout, and the widths below are taken from their
  // positions.
  window->ArrangeNow();
  // Makes sure the panel has lines, as the loop over an empty list would pass without checking
  // anything.
  EXPECT_GT(PanelLines("sys_info_mem").size(), 0u);
  for (const char* container : {"sys_info_os", "sys_info_cpu", "sys_info_mem", "sys_info_screen"}) {
    auto* box = driver->FindAs<ui::Box>(container);
    ASSERT_NE(box, nullptr) << container;
    auto* item = dynamic_cast<ItemSysBasicInfo*>(box->GetItemAt(0));
    ASSERT_NE(item, nullptr) << container;
    auto* list = dynamic_cast<ui::Box*>(item->FindSubControl("list_box_text"));
    ASSERT_NE(list, nullptr);
    for (ui::Control* control : list->items()) {
      ui::Label* label = static_cast<ItemSysBasicInfoText*>(control)->label();
      ASSERT_NE(label, nullptr);
      const ui::UiRect pos = label->GetPos();
      const ui::UiPadding padding = label->GetTextPadding();
      // The text has the label's width less its padding, and the wrapped height depends on that
      // narrower room.
      const int width = pos.Width() - padding.left - padding.right;
      const ui::FontSpec font = ui::GlobalManager::GetFont(label->GetFont());
      // The room the whole text needs, broken between words.
      const uint32_t wrapped = ui::kTextWordBreak;
      // The height of one line, measured with the same font and flags as the real text so that the
      // two can be compared.
      const int line = ui::IRenderContext::MeasureText("E", font, wrapped, width).cy;
      const ui::UiSize text = ui::IRenderContext::MeasureText(label->GetText(), font, wrapped, width);
      EXPECT_LE(text.cy, 2 * line) << label->GetText();
      // Two lines are allowed only if the label is tall enough for them; otherwise the second
      // would be cut.
      EXPECT_LE(text.cy, pos.Height() - padding.top - padding.bottom) << label->GetText();
    }
  }
}

// Checks the fill, the later updates from samples and a second fill, in this order, as each step
// builds on the texts of the one before.
TEST_F(HardwarePageTest, PanelShowsTheFactsAndFollowsTheSamples) {
  EXPECT_TRUE(driver->IsVisible("sys_info_loading"));
  // A sample before the first fill changes nothing.
  Fire(system_info.get(), "event.system_total_usage", Sample(1, false, 1800));
  EXPECT_TRUE(PanelLines("sys_info_mem").empty());

  // The reply hides the loading text and fills all groups at once.
  ReplySystemInfo(true, kBasicInfo);
  EXPECT_FALSE(driver->IsVisible("sys_info_loading"));
  EXPECT_EQ(PanelLines("sys_info_os"), (std::vector<std::string>{"Debian  12", "Install date: Unknown",
                                                                 "Start-up time: 2023/11/14 22:13:20"}));
  // No current clock yet: the 1800 MHz sample came before the fill and was not remembered.
  EXPECT_EQ(PanelLines("sys_info_cpu"), (std::vector<std::string>{"Test CPU", "    8C 16P, Base 3200MHz"}));
  // The percentage here is the free share, 4 / 16 = 25%, while the strip label shows the used
  // share. A total of zero gives 0.00% and no division error.
  EXPECT_EQ(PanelLines("sys_info_mem"),
            (std::vector<std::string>{"Physical memory: 16.00GB Available: 4.00GB  25.00%",
                                      "Page file: 0.00B Available: 0.00B  0.00%"}));
  EXPECT_EQ(PanelLines("sys_info_screen"),
            (std::vector<std::string>{"Display 0: MON1  Primary", "    1920x1080 60Hz, GPU A", "Display 1: MON2  ",
                                      "    1280x720 75Hz, GPU B"}));
  // The disk's free space is the sum over its volumes, 256 + 0 = 256 GB of 1024 GB, or 25%. The
  // index 67 shows as the letter with that character code, C.
  EXPECT_EQ(PanelLines("sys_info_dynamic_box", 0),
            (std::vector<std::string>{"Disk C: Disk Model", "    SSD 1024.00GB Available: 256.00GB  25.00%",
                                      "    / 512.00GB Available: 256.00GB  50.00%",
                                      "    /home 0.00B Available: 0.00B  0.00%"}));
  // Exactly 1 GiB still prints as 1024.00MB, and a GPU without a memory figure prints 0.00B.
  EXPECT_EQ(PanelLines("sys_info_dynamic_box", 1),
            (std::vector<std::string>{"GPU 0: GPU A", "    1024.00MB  1.0", "GPU 1: GPU B", "    0.00B  2.0"}));

  // Two samples in a row, because the second must replace the clock at the end of the line and not
  // add another after "2400MHz".
  Fire(system_info.get(), "event.system_total_usage", Sample(1, false, 2400));
  Fire(system_info.get(), "event.system_total_usage", Sample(1, false, 2500));
  EXPECT_EQ(PanelLines("sys_info_cpu")[1], "    8C 16P, Base 3200MHz, 2500MHz");
  // The facts had zeros for the page file; the sample brings 2 GiB with 1 GiB free, so this line
  // is rewritten as well.
  EXPECT_EQ(PanelLines("sys_info_mem")[1], "Page file: 2.00GB Available: 1024.00MB  50.00%");

  // A second fill rewrites the base line, and the clock is appended to it again.
  system_info->Calls("action.get_system_info").back()->reply(true, kBasicInfo);
  driver->RunPending();
  EXPECT_EQ(PanelLines("sys_info_cpu")[1], "    8C 16P, Base 3200MHz");
  Fire(system_info.get(), "event.system_total_usage", Sample(1, false, 2600));
  EXPECT_EQ(PanelLines("sys_info_cpu")[1], "    8C 16P, Base 3200MHz, 2600MHz");
}

// A failed request must end the loading state, or the panel would seem to wait forever. The empty
// text is not parsed by the helper, as ok is false.
TEST_F(HardwarePageTest, AFailedFirstReplySaysTheFactsCouldNotBeRead) {
  zc::testing::ScopedLogCapture log;
  ReplySystemInfo(false, "");
  EXPECT_TRUE(log.Contains("get system info failed"));
  EXPECT_FALSE(driver->IsVisible("sys_info_loading"));
  EXPECT_TRUE(driver->IsVisible("sys_info_failed"));
  EXPECT_EQ(driver->Text("sys_info_failed"), "The system information could not be read.");
}

// Covers both kinds of bad payload: text that is not JSON, and valid JSON of the wrong type, such
// as an array where an object is expected.
TEST_F(HardwarePageTest, LivePayloadsOfTheWrongShapeAreDroppedWithOneLine) {
  struct Case {
    FakeObject* object;
    const char* event;
    const char* payload;
  } cases[] = {
      {system_info.get(), "event.system_total_usage", "[1]"},
      {system_info.get(), "event.system_total_usage", "{"},
      {detector.get(), "event_info_data_brand", R"({"pid":1})"},
      {detector.get(), "event_info_data_top_n", "nope"},
      {detector.get(), "event_info_data_total_usage", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // A new capture for each case, so the count of one belongs to that payload alone.
    zc::testing::ScopedLogCapture log;
    Fire(c.object, c.event, c.payload);
    EXPECT_EQ(log.messages().size(), 1u);
  }
  // The two bad samples must not have entered the history either.
  Notify(kPageNotifyCollectUserData, 0);
  EXPECT_TRUE(SavedRecord()["system_usage_array"].empty());
}

// A click on a sortable header sends the new query and then asks for a snapshot, so that the
// tables follow without waiting for the next event.
TEST_F(HardwarePageTest, HeaderClicksSortAndQueryTheDetector) {
  ReplySystemInfo(true, kBasicInfo);
  // At start: the CPU column, and one query and one snapshot request.
  EXPECT_EQ(Payloads(detector.get(), "set_query_info"),
            std::vector<std::string>{R"({"sort_info":0,"sort_key":2,"top_n":15})"});
  EXPECT_EQ(Payloads(detector.get(), "get_proc_info"), std::vector<std::string>{R"({"pid":0,"use_pid":false})"});
  EXPECT_EQ(driver->BkColor("proc_info_title_cpu"), "color_text_item_highlight");

  // Moving the sort to pid also moves the highlight, and the former column returns to the plain
  // colour.
  ASSERT_TRUE(driver->Click("proc_info_title_pid"));
  EXPECT_EQ(Payloads(detector.get(), "set_query_info").back(), R"({"sort_info":0,"sort_key":0,"top_n":15})");
  EXPECT_EQ(Payloads(detector.get(), "get_proc_info").size(), 2u);
  EXPECT_EQ(driver->BkColor("proc_info_title_pid"), "color_text_item_highlight");
  EXPECT_EQ(driver->BkColor("proc_info_title_cpu"), "bk_wnd_darkcolor");

  // None of these sends a query: pid is the sort column already, and name and path do not start a
  // sort. The count stays at the two sent so far.
  for (const char* name : {"proc_info_title_pid", "proc_info_title_name", "proc_info_title_path"}) {
    SCOPED_TRACE(name);
    driver->Click(name);
    EXPECT_EQ(Payloads(detector.get(), "set_query_info").size(), 2u);
  }

  // The GPU columns share sort key 11, and sort_info says which GPU is meant: 24175 is 0x5E6F, the
  // second adapter.
  ASSERT_TRUE(driver->Click("proc_info_title_gpu_header_1"));
  EXPECT_EQ(Payloads(detector.get(), "set_query_info").back(), R"({"sort_info":24175,"sort_key":11,"top_n":15})");
  EXPECT_EQ(driver->BkColor("proc_info_title_gpu_header_1"), "color_text_item_highlight");
  EXPECT_EQ(driver->BkColor("proc_info_title_pid"), "bk_wnd_darkcolor");
  ASSERT_TRUE(driver->Click("proc_info_title_cpu"));
  // Going back to CPU changes the key but leaves the last sort_info in the query.
  EXPECT_EQ(Payloads(detector.get(), "set_query_info").back(), R"({"sort_info":24175,"sort_key":2,"top_n":15})");
  EXPECT_EQ(driver->BkColor("proc_info_title_gpu_header_1"), "bk_wnd_darkcolor");
  EXPECT_EQ(driver->Text("proc_info_title_gpu_header_0"), "GPU0 (3d-cp-en-de)");
}

// Slots 11 to 15 hold the first five GPU headers. A sixth header exists and can be clicked, but it
// has no slot and so gets no highlight.
TEST_F(HardwarePageTest, ASixthGpuHeaderSortsButHasNoSlot) {
  json info = base::ParseJsonText(kBasicInfo);
  info["gpus"] = json::array();
  // The ids end in 1 to 6, so the header with number 5 belongs to index 6, the value expected in
  // sort_info.
  for (int i = 0; i < 6; ++i) info["gpus"].push_back({{"device_id", "0x0-0x" + std::to_string(i + 1)}});
  ReplySystemInfo(true, base::WriteJsonText(info));
  for (size_t slot = 11; slot < 16; ++slot) EXPECT_NE(page->header(slot), nullptr);
  ASSERT_TRUE(driver->Click("proc_info_title_gpu_header_5"));
  EXPECT_EQ(page->sort_key(), 11);
  EXPECT_EQ(page->sort_info(), 6u);
  EXPECT_EQ(driver->BkColor("proc_info_title_gpu_header_5"), "");
}

// With up to five GPUs (those with a header slot) the header and the rows
// fit the window: GPU columns share the room, the path column keeps its
// minimum, and row cells line up under their headers.
TEST_F(HardwarePageTest, TheColumnsFitTheWindowWithUpToFiveGpus) {
  for (int gpus : {0, 1, 2, 4, 5}) {
    SCOPED_TRACE(gpus);
    json info = base::ParseJsonText(kBasicInfo);
    info["gpus"] = json::array();
    for (int i = 0; i < gpus; ++i) info["gpus"].push_back({{"device_id", "0x0-0x" + std::to_string(i + 1)}});
    auto facts = zel::plugin::system_info::ParseSystemBasicInfo(base::WriteJsonText(info));
    ASSERT_TRUE(facts);
    // Takes the same order as ReplySystemInfo, converter first and then the headers, but calls the
    // page directly so that one window can go through all the counts.
    HardwareIndexConverter::GetInstance()->Update(*facts);
    page->ResetGpuHeaders(*facts);
    // Sent after the headers are rebuilt, so the row gets its GPU cells for the current count.
    Fire(detector.get(), "event_info_data_top_n", base::WriteJsonText(json::array({Process(1, "one", 50)})));
    window->ArrangeNow();
    ui::UiRect header = driver->Find("proc_info_title")->GetPos();
    ui::UiRect path = driver->Find("proc_info_title_path")->GetPos();
    EXPECT_LE(header.right, window->GetClientSize().cx);
    // The path column takes what the others leave, so it must end exactly where the header ends,
    // and still be at least 80 wide.
    EXPECT_EQ(path.right, header.right);
    EXPECT_GE(path.Width(), 80);
    auto* row = static_cast<ItemProcInfo*>(List("proc_info_list_top_n")->GetItemAt(0));
    ASSERT_NE(row, nullptr);
    // ASSERT, because the loop below reads one cell for each GPU.
    ASSERT_EQ(row->gpu_list()->GetCount(), static_cast<size_t>(gpus));
    for (int i = 0; i < gpus; ++i) {
      ui::UiRect title = driver->Find("proc_info_title_gpu_header_" + std::to_string(i))->GetPos();
      ui::UiRect cell = row->gpu_list()->GetItemAt(i)->GetPos();
      EXPECT_EQ(title.left, cell.left) << i;
      EXPECT_EQ(title.right, cell.right) << i;
      EXPECT_GE(title.Width(), 40) << i;
      EXPECT_LE(title.Width(), 140) << i;
    }
    // Cell 10 is the path. If its left edge matches, the widths of the columns before it add up
    // the same in the row as in the header.
    EXPECT_EQ(row->label(10)->GetPos().left, path.left);
  }
}

// The header's machine totals show whole at the window's default size, with
// the largest figures a machine gives, in every language: a total may take a
// second line, but no word is cut or broken.
TEST_F(HardwarePageTest, HeaderTotalsShowWhole) {
  for (const char* language : {"en_US", "ja_JP", "zh_CN"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(ui::GlobalManager::SwitchLanguage(language));
    // 1,099,500,000,000 bytes is just under 1024 GiB and prints as about 1023.99 GB, a figure with
    // as many digits as the column must hold.
    Fire(detector.get(), "event_info_data_total_usage",
         R"({"proc_num":99999,"cpu_usage_percent":100.0,"private_bytes":1099500000000,"working_set":1099500000000})");
    window->ArrangeNow();
    for (const char* name : {"proc_info_title_name", "proc_info_title_cpu", "proc_info_title_private_bytes",
                             "proc_info_title_working_set", "proc_info_title_page_faults",
                             "proc_info_title_io_rwo_count", "proc_info_title_io_rwo_rate"}) {
      auto* button = driver->FindAs<ui::Button>(name);
      ASSERT_NE(button, nullptr) << name;
      const std::string text = button->GetText();
      const ui::FontSpec& font = ui::GlobalManager::GetFont(button->GetFont());
      const ui::UiPadding padding = button->GetTextPadding();
      const ui::UiRect pos = button->GetPos();
      const int limit = pos.Width() - padding.left - padding.right;
      // A button with the single-line style cannot break its text, so there the whole text counts
      // as one word.
      const bool wraps = !(button->GetTextStyle() & ui::kTextSingleLine);
      const ui::UiSize shown = ui::IRenderContext::MeasureText(text, font, button->GetTextStyle(), limit);
      EXPECT_LE(shown.cy, pos.Height() - padding.top - padding.bottom) << text;
      // Checks the words one by one: the height test above can pass while a single long word is
      // still wider than the button.
      size_t start = 0;
      while (start < text.size()) {
        size_t blank = wraps ? text.find(' ', start) : std::string::npos;
        std::string word = text.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        // Chinese and Japanese break between their characters.
        const bool cjk = std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xE0; });
        // A byte of 0xE0 or more starts a UTF-8 character of three or four bytes. Text with such
        // characters can break inside a word and is held to the height check alone.
        if (!cjk) {
          EXPECT_LE(ui::IRenderContext::MeasureText(word, font, ui::kTextSingleLine, 0).cx, limit) << word << " of " << text;
        }
        // Steps over the blank, or ends the loop after the last word.
        start = blank == std::string::npos ? text.size() : blank + 1;
      }
    }
  }
  ui::GlobalManager::SwitchLanguage("en_US");
}

// Rows out of view take their record when they scroll into view.
TEST_F(HardwarePageTest, RowsOutOfViewShowTheirRecordOnceInView) {
  // The first list creates the rows and the layout gives them positions. Only then can the second
  // list find some rows in view and others outside it.
  ReplySystemInfo(true, kBasicInfo);
  auto list_of = [](const std::string& prefix) {
    json list = json::array();
    for (uint32_t i = 0; i < 60; ++i) list.push_back(Process(100 + i, prefix + std::to_string(i), i));
    return base::WriteJsonText(list);
  };
  Fire(detector.get(), "event_info_data_top_n", list_of("old"));
  window->ArrangeNow();
  Fire(detector.get(), "event_info_data_top_n", list_of("new"));
  ui::ListBox* top = List("proc_info_list_top_n");
  auto* first = static_cast<ItemProcInfo*>(top->GetItemAt(0));
  auto* far = static_cast<ItemProcInfo*>(top->GetItemAt(50));
  EXPECT_EQ(first->label(1)->GetText(), "new0");
  // A row in view takes its record at once, while row 50 keeps it as pending. This saves the work
  // of setting texts nobody sees.
  EXPECT_FALSE(first->has_pending());
  EXPECT_TRUE(far->has_pending());
  // The distance from the top of the list to row 50 is the scroll offset that brings the row to
  // the top edge. Scrolling alone must apply the record, without another event.
  top->SetScrollPos({0, far->GetPos().top - top->GetPos().top});
  EXPECT_FALSE(far->has_pending());
  EXPECT_EQ(far->label(1)->GetText(), "new50");
  EXPECT_EQ(far->label(2)->GetText(), "50.00");
  EXPECT_EQ(far->label(10)->GetText(), "/opt/new50");
}

// A long list builds the controls of the rows that can show; the others
// wait empty, at the row height, until they are laid out in view.
TEST_F(HardwarePageTest, ALongListBuildsOnlyTheRowsThatShow) {
  // 2000 rows are far more than the window can show, so building all of them would break the limit
  // clearly.
  ReplySystemInfo(true, kBasicInfo);
  json list = json::array();
  for (uint32_t i = 0; i < 2000; ++i) list.push_back(Process(100 + i, "p" + std::to_string(i), i));
  Fire(detector.get(), "event_info_data_top_n", base::WriteJsonText(list));
  window->ArrangeNow();
  ui::ListBox* top = List("proc_info_list_top_n");
  ASSERT_EQ(top->GetCount(), 2000u);
  // IsBuilt counts as 0 or 1, so the sum is the number of rows that have their controls.
  auto built = [top] {
    size_t n = 0;
    for (size_t i = 0; i < top->GetCount(); ++i) n += static_cast<ItemProcInfo*>(top->GetItemAt(i))->IsBuilt();
    return n;
  };
  // The window height divided by a row height of 24, plus two for rows cut at the top and bottom
  // edge. The list is smaller than the window, so this is an upper limit.
  const size_t shown_rows = static_cast<size_t>(window->GetClientSize().cy / 24) + 2;
  EXPECT_LE(built(), shown_rows);
  auto* first = static_cast<ItemProcInfo*>(top->GetItemAt(0));
  auto* last = static_cast<ItemProcInfo*>(top->GetItemAt(1999));
  EXPECT_EQ(first->label(1)->GetText(), "p0");
  EXPECT_FALSE(last->IsBuilt());
  // An empty row must already have the full height, or the scroll range would change as rows are
  // built.
  EXPECT_EQ(last->GetFixedHeight(), first->GetFixedHeight());
  top->EndDown();
  EXPECT_TRUE(last->IsBuilt());
  EXPECT_EQ(last->label(1)->GetText(), "p1999");
  EXPECT_EQ(last->label(10)->GetText(), "/opt/p1999");
  // Twice the limit, since the rows built at the top may stay built while those at the end are
  // added.
  EXPECT_LE(built(), 2 * shown_rows);
}

// Follows one table through three lists of 3, 2 and 0 rows.
TEST_F(HardwarePageTest, TablesReuseRowsByPositionAndFillTheHeader) {
  ReplySystemInfo(true, kBasicInfo);
  Fire(detector.get(), "event_info_data_total_usage",
       R"({"proc_num":321,"cpu_usage_percent":12.345,"private_bytes":536870912,"working_set":3221225472})");
  EXPECT_EQ(driver->Text("proc_info_title_name"), "Processes (321)");
  // Header totals are rounded to two places, 12.345 to 12.35, and sizes stay in GB even below one:
  // 536870912 bytes is 0.50GB.
  EXPECT_EQ(driver->Text("proc_info_title_cpu"), "CPU (12.35%)");
  EXPECT_EQ(driver->Text("proc_info_title_private_bytes"), "Private Bytes (0.50GB)");
  EXPECT_EQ(driver->Text("proc_info_title_working_set"), "Working Set (3.00GB)");

  auto* top = List("proc_info_list_top_n");
  Fire(detector.get(), "event_info_data_top_n",
       base::WriteJsonText(json::array({Process(1, "one", 50), Process(2, "two", 20), Process(3, "three", 1)})));
  ASSERT_EQ(top->GetCount(), 3u);
  // Kept to compare addresses later; equal pointers prove that the row objects were reused.
  ui::Control* first = top->GetItemAt(0);
  ui::Control* second = top->GetItemAt(1);
  auto* row = static_cast<ItemProcInfo*>(first);
  EXPECT_EQ(row->label(1)->GetText(), "one");
  EXPECT_EQ(row->label(2)->GetText(), "50.00");
  EXPECT_EQ(row->label(3)->GetText(), "2.00KB");
  // Reads and writes since the last snapshot, in this order.
  EXPECT_EQ(row->label(6)->GetText(), "1/2");
  EXPECT_EQ(row->label(7)->GetText(), "0.00/0.00");
  // The cell of the sort column is marked in the rows too, here CPU, the column at start.
  EXPECT_EQ(row->label(2)->GetBkColor(), "color_text_item_highlight");
  EXPECT_EQ(row->label(0)->GetBkColor(), "");
  ASSERT_EQ(row->gpu_list()->GetCount(), 2u);
  auto cell = [&](ItemProcInfo* r, size_t i) { return static_cast<ItemProcInfoGpuBody*>(r->gpu_list()->GetItemAt(i)); };
  // The four figures follow the engine order in the GPU header, with 3d first. Engines missing
  // from the record count as 0.0.
  EXPECT_EQ(cell(row, 0)->label()->GetText(), "1.5 - 0.0 - 0.0 - 0.0");
  EXPECT_EQ(cell(row, 1)->label()->GetText(), "");  // no entry for that GPU
  // The first row has its own text colour, which belongs to the position and not to a process.
  EXPECT_EQ(row->label(1)->GetStateTextColor(ui::kControlStateNormal), "color_text_item_top1");
  EXPECT_NE(static_cast<ItemProcInfo*>(second)->label(1)->GetStateTextColor(ui::kControlStateNormal),
            "color_text_item_top1");

  // Other processes and one row fewer: rows 0 and 1 are written over and the third is removed.
  Fire(detector.get(), "event_info_data_top_n",
       base::WriteJsonText(json::array({Process(9, "nine", 70), Process(8, "eight", 60)})));
  ASSERT_EQ(top->GetCount(), 2u);
  EXPECT_EQ(top->GetItemAt(0), first);
  EXPECT_EQ(top->GetItemAt(1), second);
  EXPECT_EQ(row->label(1)->GetText(), "nine");
  EXPECT_EQ(row->label(1)->GetStateTextColor(ui::kControlStateNormal), "color_text_item_top1");
  EXPECT_EQ(row->label(10)->GetText(), "/opt/nine");

  // An empty array is a valid list and clears the table, unlike a malformed payload, which is
  // dropped.
  Fire(detector.get(), "event_info_data_top_n", "[]");
  EXPECT_EQ(top->GetCount(), 0u);
  // The save sends the cleared list and not the last one with rows; the totals are untouched by
  // it.
  Notify(kPageNotifyCollectUserData, 0);
  EXPECT_TRUE(SavedRecord()["top_n_info"].empty());
  EXPECT_EQ(SavedRecord()["proc_usage"]["proc_num"], 321);
}

// Folding changes how the next brand list is shown. The click alone sets the flag and asks for a
// snapshot.
TEST_F(HardwarePageTest, TheFoldButtonSumsTheBrandProcessesIntoOneRow) {
  ReplySystemInfo(true, kBasicInfo);
  std::string three =
      base::WriteJsonText(json::array({Process(10, "product", 1), Process(11, "  helper", 2), Process(12, "  gpu", 3)}));
  Fire(detector.get(), "event_info_data_brand", three);
  auto* brand = List("proc_info_list_brand");
  ASSERT_EQ(brand->GetCount(), 3u);
  auto* first = static_cast<ItemProcInfo*>(brand->GetItemAt(0));
  // The button that folds sits in the first row; the others show a blank of their own in its
  // place.
  EXPECT_TRUE(first->fold_button()->IsVisible());
  EXPECT_TRUE(static_cast<ItemProcInfo*>(brand->GetItemAt(1))->FindSubControl("blank_label")->IsVisible());

  // Counted before the click, because the page has already asked for a snapshot at start.
  size_t requests = detector->Calls("get_proc_info").size();
  ASSERT_TRUE(driver->Click(first->fold_button()));
  EXPECT_TRUE(IsBrandListFolded());
  EXPECT_EQ(detector->Calls("get_proc_info").size(), requests + 1);
  Fire(detector.get(), "event_info_data_brand", three);
  // One row is left, and it is the reused first one, so `first` is still valid.
  ASSERT_EQ(brand->GetCount(), 1u);
  // Pid, name and path are those of the first process. The numbers are sums: CPU 1 + 2 + 3 = 6,
  // private bytes 3 * 2048 = 6.00KB, page faults 3 * 3 = 9, and reads and writes 3/6.
  EXPECT_EQ(first->label(0)->GetText(), "10");
  EXPECT_EQ(first->label(1)->GetText(), "product");
  EXPECT_EQ(first->label(2)->GetText(), "6.00");
  EXPECT_EQ(first->label(3)->GetText(), "6.00KB");
  EXPECT_EQ(first->label(5)->GetText(), "9");
  EXPECT_EQ(first->label(6)->GetText(), "3/6");
  EXPECT_EQ(first->label(10)->GetText(), "/opt/product");

  // With no process there is nothing to sum, so the folded list is empty instead of one row of
  // zeros.
  Fire(detector.get(), "event_info_data_brand", "[]");
  EXPECT_EQ(brand->GetCount(), 0u);
}

// The band above the machine's processes is labelled as the product's, and
// says in one line when none of them runs.
TEST_F(HardwarePageTest, TheProductBandHasATitleAndAnEmptyText) {
  // No brand list has arrived yet, so this is also the state of the band right after the start.
  ReplySystemInfo(true, kBasicInfo);
  window->ArrangeNow();
  auto* title = driver->FindAs<ui::Label>("proc_info_brand_title");
  auto* empty = driver->FindAs<ui::Label>("proc_info_brand_empty");
  ASSERT_NE(title, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(title->GetText(), "Product processes");
  EXPECT_TRUE(title->IsVisible());
  EXPECT_EQ(empty->GetText(), "No process of the product is running.");
  EXPECT_TRUE(empty->IsVisible());
  // The title stands above the list, while the empty text lies within the list's area and must go
  // away once there are rows.
  const ui::UiRect band = List("proc_info_list_brand")->GetPos();
  EXPECT_LE(title->GetPos().bottom, band.top);
  EXPECT_GE(empty->GetPos().top, band.top);
  EXPECT_LE(empty->GetPos().bottom, band.bottom);
  const ui::FontSpec& font = ui::GlobalManager::GetFont(empty->GetFont());
  // Measured as one line, since the text has to fit without wrapping.
  EXPECT_LE(ui::IRenderContext::MeasureText(empty->GetText(), font, ui::kTextSingleLine, 0).cx,
            empty->GetPos().Width() - empty->GetTextPadding().left - empty->GetTextPadding().right);

  // The text has to go and come back with the list; the title stays in both cases.
  Fire(detector.get(), "event_info_data_brand", base::WriteJsonText(json::array({Process(10, "product", 1)})));
  EXPECT_FALSE(empty->IsVisible());
  EXPECT_TRUE(title->IsVisible());
  Fire(detector.get(), "event_info_data_brand", "[]");
  EXPECT_TRUE(empty->IsVisible());
}

// Adds a filled page as the start for replay tests, so they can show what a saved record replaces
// and what it leaves alone.
class HardwareReplayTest : public HardwarePageTest {
 protected:
  // A live picture: facts, one brand list, three samples with disks, totals
  // and a top list.
  void Live() {
    // The facts come first so that the GPUs are known when the samples make the tabs. The brand
    // list comes before the samples, so each of the three history entries is paired with it.
    ReplySystemInfo(true, kBasicInfo);
    Fire(detector.get(), "event_info_data_total_usage", R"({"proc_num":50,"cpu_usage_percent":9})");
    Fire(detector.get(), "event_info_data_brand", base::WriteJsonText(json::array({Process(7, "product", 4)})));
    Fire(detector.get(), "event_info_data_top_n",
         base::WriteJsonText(json::array({Process(1, "one", 50), Process(2, "two", 20)})));
    for (int i = 1; i <= 3; ++i) Fire(system_info.get(), "event.system_total_usage", Sample(10 * i, true));
  }
};

// Saves the live state, edits the copy so that it differs in GPUs, top list and totals, replays
// it, and then leaves the replay. Each edit gives a value that cannot come from the live data.
TEST_F(HardwareReplayTest, ASavedRecordReplacesTheLivePictureUntilReplayEnds) {
  Live();
  Notify(kPageNotifyCollectUserData, 0);
  json saved = SavedRecord();
  ASSERT_EQ(saved["system_usage_array"].size(), 3u);
  // Another machine: one GPU only.
  saved["basic_info"]["gpus"].erase(1);
  saved["top_n_info"].push_back(Process(3, "three", 1));
  saved["proc_usage"]["proc_num"] = 77;

  size_t brand_requests = detector->Calls("set_brand_info").size();
  // The record goes back under the key "system_info", the place where the page looks for it in a
  // file.
  Replay({{"version", 1}, {"system_info", saved}});
  EXPECT_TRUE(page->is_replaying());
  // The sixth tab is gone: the strip is made anew from the saved facts, which have one GPU left.
  EXPECT_EQ(StripTitles(), (std::vector<std::string>{"CPU", "Memory", "Disk 0", "Disk 1", "GPU 0"}));
  // The last of the saved samples is 30 and its brand list sums to 4, so history and brand lists
  // were both played to the end.
  EXPECT_EQ(CpuTab()->draw()->lines()[0].values.back(), 30.0);
  EXPECT_EQ(CpuTab()->draw()->lines()[1].values.back(), 4.0);
  EXPECT_EQ(List("proc_info_list_top_n")->GetCount(), 3u);
  EXPECT_EQ(List("proc_info_list_brand")->GetCount(), 1u);
  EXPECT_EQ(driver->Text("proc_info_title_name"), "Processes (77)");
  EXPECT_EQ(List("proc_info_title_list_gpu")->GetCount(), 1u);
  EXPECT_EQ(PanelLines("sys_info_dynamic_box", 1), (std::vector<std::string>{"GPU 0: GPU A", "    1024.00MB  1.0"}));
  // The saved paths were emptied; the replayed brand list shows that.
  EXPECT_EQ(static_cast<ItemProcInfo*>(List("proc_info_list_brand")->GetItemAt(0))->label(10)->GetText(), "");

  // Live events change nothing; a brand change sends nothing.
  size_t after_replay = detector->Calls("set_brand_info").size();
  // Starting the replay may itself send brand requests, so the number is taken again before the
  // brand change below.
  EXPECT_GE(after_replay, brand_requests);
  // Each of these would show if it got through: 99 on the curve, an empty top table and a process
  // count of 1.
  Fire(system_info.get(), "event.system_total_usage", Sample(99, true));
  Fire(detector.get(), "event_info_data_top_n", "[]");
  Fire(detector.get(), "event_info_data_total_usage", R"({"proc_num":1})");
  EXPECT_EQ(CpuTab()->draw()->lines()[0].values.back(), 30.0);
  EXPECT_EQ(List("proc_info_list_top_n")->GetCount(), 3u);
  EXPECT_EQ(driver->Text("proc_info_title_name"), "Processes (77)");
  shell.NotifyCurrentBrand(shell.current, false);
  EXPECT_EQ(detector->Calls("set_brand_info").size(), after_replay);

  // Saving still sends the live record.
  Notify(kPageNotifyCollectUserData, 0);
  // Three samples and not four: the one sent during the replay was not recorded. Two GPUs show
  // that the live facts were kept apart from the replayed ones.
  EXPECT_EQ(SavedRecord()["system_usage_array"].size(), 3u);
  EXPECT_EQ(SavedRecord()["basic_info"]["gpus"].size(), 2u);

  // Entering recover state changes nothing; leaving it rebuilds and asks again.
  size_t asks = system_info->Calls("action.get_system_info").size();
  // The argument 1 enters the recover state, and the replayed picture has to survive that.
  Notify(kPageNotifyRecoverState, 1);
  EXPECT_TRUE(page->is_replaying());
  Notify(kPageNotifyRecoverState, 0);
  EXPECT_FALSE(page->is_replaying());
  // The strip falls back to its two fixed tabs until a new sample with disks arrives.
  EXPECT_EQ(StripTitles(), (std::vector<std::string>{"CPU", "Memory"}));
  ASSERT_EQ(system_info->Calls("action.get_system_info").size(), asks + 1);
  // The converter is left alone here, so the count of 2 below shows that the page itself replaced
  // the single GPU of the replay.
  ReplySystemInfo(true, kBasicInfo, false);
  EXPECT_EQ(HardwareIndexConverter::GetInstance()->GetGpuIndexCount(), 2u);
  EXPECT_EQ(List("proc_info_title_list_gpu")->GetCount(), 2u);
  // Live samples are taken again and build the disk and GPU tabs as at the first start.
  Fire(system_info.get(), "event.system_total_usage", Sample(55, true));
  EXPECT_EQ(CpuTab()->draw()->lines()[0].values.back(), 55.0);
}

// The two arrays are lined up at their newest ends. With three samples and one brand list, the
// first two samples play without a brand value and the third is paired with the list.
TEST_F(HardwareReplayTest, SurplusOldestSamplesReplayAloneThenThePairs) {
  json samples = json::array();
  for (double cpu : {10.0, 20.0, 30.0}) samples.push_back(base::ParseJsonText(Sample(cpu, true)));
  json brands = json::array({json::array({Process(1, "a", 5)})});
  Replay({{"system_info", {{"system_usage_array", samples}, {"brand_info_array", brands}}}});
  const auto& system = CpuTab()->draw()->lines()[0].values;
  const auto& brand = CpuTab()->draw()->lines()[1].values;
  // Compares the last three values only, because the curve holds more points than were replayed.
  EXPECT_EQ(std::vector<double>(system.end() - 3, system.end()), (std::vector<double>{10, 20, 30}));
  // The unpaired samples give 0 for the brand, then the single list brings 5.
  EXPECT_EQ(std::vector<double>(brand.end() - 3, brand.end()), (std::vector<double>{0, 0, 5}));
  // Replay makes the GPU tabs even when the saved machine lists no GPU.
  EXPECT_EQ(StripTitles(), (std::vector<std::string>{"CPU", "Memory", "Disk 0", "Disk 1"}));
}

// A file of valid JSON without a record is still a replay: the page shows an empty machine and not
// an error.
TEST_F(HardwareReplayTest, AFileWithoutTheKeyReplaysAnEmptyRecord) {
  Live();
  Replay({{"version", 1}});
  EXPECT_TRUE(page->is_replaying());
  EXPECT_EQ(StripTitles(), (std::vector<std::string>{"CPU", "Memory"}));
  // An empty curve is filled with NaN, which never equals itself, hence isnan instead of a
  // comparison.
  EXPECT_TRUE(std::isnan(CpuTab()->draw()->lines()[0].values.back()));
  EXPECT_EQ(List("proc_info_list_top_n")->GetCount(), 0u);
  EXPECT_EQ(List("proc_info_list_brand")->GetCount(), 2u - 1u);  // the live rows stay: no saved brand list
  EXPECT_EQ(driver->Text("proc_info_title_name"), "Processes (0)");
  EXPECT_EQ(driver->Text("proc_info_title_cpu"), "CPU (0.00%)");
  // Name and version are joined by two blanks, and both are empty here.
  EXPECT_EQ(PanelLines("sys_info_os")[0], "  ");
  EXPECT_TRUE(PanelLines("sys_info_dynamic_box", 0).empty());
  // The item that is left has no lines, and no second group is added for GPUs.
  EXPECT_EQ(List("sys_info_dynamic_box")->GetCount(), 1u);
}

// Each part of the record is too long or has the wrong type. The page must limit the lists, take
// unreadable values as empty or zero, and still replay the rest.
TEST_F(HardwareReplayTest, AHostileFileIsReadWithinBounds) {
  json basic = base::ParseJsonText(kBasicInfo);
  basic["screens"] = json::array();
  for (int i = 0; i < 80; ++i) basic["screens"].push_back({{"hardware_id", "M"}});
  json first = {{"disks", json::array()}, {"cpu", "hot"}, {"memory", {{"physical_memory_total_bytes", "all"}}}};
  // More disks than the limit, each with a text where a number belongs, all in the oldest sample.
  for (int i = 0; i < 90; ++i) first["disks"].push_back({{"device_id", "d" + std::to_string(i)}, {"disk_index", "x"}});
  json samples = json::array({first});
  // Together with the first one this makes 201 samples, with CPU values from 0 to 199 in the later
  // ones and a text in place of the GPU list.
  for (int i = 0; i < 200; ++i) samples.push_back({{"cpu", {{"cpu_usage_percent", i}}}, {"gpus", "none"}});
  // Two entries that are no lists at all, then a list whose process has a text as pid, a number as
  // name and an object as GPU list.
  json brands = json::array({"x", 5, json::array({{{"pid", "7"}, {"name", 3}, {"gpu_info", {{"a", 1}}}}})});
  json record = {{"basic_info", basic}, {"system_usage_array", samples}, {"brand_info_array", brands},
                 {"top_n_info", {{"pid", 1}}}, {"proc_usage", "lots"}};
  Replay({{"system_info", record}});

  EXPECT_TRUE(page->is_replaying());
  // 80 screens are cut to the device limit, and each screen takes two lines.
  EXPECT_EQ(PanelLines("sys_info_screen").size(), 2 * kHardwareDeviceLimit);
  // The oldest samples (with the 90 disks) were cut: the first kept one lists
  // none, and in replay it still settles the tabs.
  EXPECT_EQ(StripTitles(), (std::vector<std::string>{"CPU", "Memory", "GPU 0", "GPU 1"}));
  // The newest sample survives the cut, so the curve ends at 199.
  EXPECT_EQ(CpuTab()->draw()->lines()[0].values.back(), 199.0);
  // An object where the top list should be gives no rows, and a text in place of the totals gives
  // zeros.
  EXPECT_EQ(List("proc_info_list_top_n")->GetCount(), 0u);
  EXPECT_EQ(driver->Text("proc_info_title_name"), "Processes (0)");

  // Texts that are not JSON leave the page as it is.
  Fire(tools.get(), "event.parse.userdata", "not json");
  Fire(tools.get(), "event.parse.userdata", R"({"json_value":"{"})");
  // In the second text the outer JSON is fine and the inner text is not; neither may disturb the
  // replay on show.
  EXPECT_EQ(StripTitles().size(), 4u);
}

// Leaving the replay normally asks for the facts again. Without the object there is nobody to ask,
// and the page must still return to its live state.
TEST_F(HardwareReplayTest, LeavingReplayWithoutTheSystemObjectStillRebuilds) {
  missing = {"global.system_info"};
  TearDown();
  SetUp();
  Replay({{"system_info", {{"system_usage_array", json::array({base::ParseJsonText(Sample(1, true))})}}}});
  // CPU, memory and two disks. The sample lists GPU usage too, but the record has no facts that
  // name a GPU.
  EXPECT_EQ(StripTitles().size(), 4u);
  Notify(kPageNotifyRecoverState, 0);
  EXPECT_FALSE(page->is_replaying());
  EXPECT_EQ(StripTitles(), (std::vector<std::string>{"CPU", "Memory"}));
}

// Writes two pictures for a person to look at. The test checks that they could be written and does
// not compare their content.
TEST_F(HardwareReplayTest, SnapshotsOfTheLiveAndTheReplayedPage) {
  Live();
  // A sine around 30 with a swing of 25, so the curve stays between about 5 and 55 and shows its
  // shape clearly.
  for (int i = 0; i < 40; ++i) {
    Fire(system_info.get(), "event.system_total_usage", Sample(30 + 25 * std::sin(i / 4.0), true));
  }
  // The pointer rests on the curve so that the first picture includes what the control draws under
  // the mouse.
  driver->Hover(CpuTab()->draw());
  // The target folder has to exist before the first picture is written.
  std::filesystem::create_directories(Artefacts());
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/hardware_page_headless.png"));
  // Index 4 is the first GPU tab after CPU, memory and two disks. The event switches the content,
  // and SelectItem puts the strip's own selection on the same entry, so both agree in the picture.
  window->SendNotify(List("hardware_perf_tab"), ui::kEventSelect, 4, 0);
  List("hardware_perf_tab")->SelectItem(4, false, true);
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/hardware_page_gpu_headless.png"));
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
