/*
 * Checks the diagnosis cards inside a real main window by reading back what the controls show:
 * texts, images, colours, visibility and progress. The fixture installs the page, creates the
 * window, finds the page in its control tree and announces a brand before a test body starts. The
 * tests then hand records to the page's show methods and read the rows again afterwards, because a
 * new result refills the lists. Warning flags are passed in ready-made, so the tests pin how a
 * verdict is displayed, not how it is reached. Expected texts mostly come from the language table,
 * while numbers and separators are written out.
 */
#include "curavel/ui/page/exception_diagnosis/diagnosis_cards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/utf_string_conversions.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/exception_diagnosis/ui_tab_exception_diagnosis.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "testing/task_environment.h"

namespace curavel {
namespace curavel_test {
namespace {

namespace sysinfo = zel::sysinfo;
namespace vd = zel::plugin::vespin_detector;
// Sizes on the cards go up in steps of 1024, so 16 * kGiB reads as 16.00GB with no rounding
// remainder.
constexpr uint64_t kGiB = 1ull << 30;
// Both marks are compared as whole strings with the row icon's image name, so the spelling has to
// match it to the letter.
constexpr char kMarkClear[] = "ui_exception_diagnosis\\icon_result_noraml.svg";
constexpr char kMarkWarning[] = "ui_exception_diagnosis\\icon_result_warning.svg";

// Expected texts use the language lookup, so rewording a string does not break the tests that
// quote it by id.
std::string L(const char* id) { return GetLanguageText(id); }

// What one drawn row shows, read back from its controls. A progress of -1 means the bar was not
// read, which keeps it apart from the 0 that an unfilled bar gives.
struct Row {
  std::string icon, key, value, value_color, words;
  double progress = -1;
};

// The cards inside the real page, so they are laid out and drawn as shipped.
class DiagnosisCardsTest : public UiTest {
 protected:
  // The order matters: the page must be installed before the window is created, because the page
  // is then looked up in the window's tree. A failed ASSERT here makes gtest skip the test body
  // but still run TearDown.
  void SetUp() override {
    UiTest::SetUp();
    std::filesystem::create_directories(Artefacts());
    // Started before the window exists and ended last in TearDown, so work posted by the page has
    // an environment for the window's whole life.
    tasks.emplace();
    shell.current.display_name = "Brandy";
    // This is a static call, so the state it clears outlives a single page; without it an earlier
    // test's brand notification could change how this one starts.
    ExceptionDiagnosisController::ResetFirstBrandNotificationForTesting();
    // The factory list is shared by the whole process. Emptying it first leaves the diagnosis page
    // as the one entry this fixture adds, and TearDown empties it again for the tests that follow.
    GetTopPageFactories() = {};
    InstallExceptionDiagnosisPage();
    window = new CuravelMainUI();
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    page = dynamic_cast<TabExceptionDiagnosisUI*>(Find(window->GetRoot()));
    ASSERT_NE(page, nullptr);
    // Sends the brand named above to the page; RunPending then works off what that queued, so a
    // test body does not start in the middle of it.
    shell.NotifyCurrentBrand(shell.current, true);
    driver->RunPending();
  }
  // Takes things down in dependency order: the driver, which was built on the window, goes before
  // the base teardown, and the task environment goes last. Resetting an empty driver is harmless,
  // so this also works after SetUp stopped early.
  void TearDown() override {
    driver.reset();
    UiTest::TearDown();
    GetTopPageFactories() = {};
    tasks.reset();
  }
  // Depth-first search that tests a control before its children and returns the first diagnosis
  // page. Controls that are not boxes count as leaves, and a tree without the page gives null,
  // which SetUp asserts on.
  static ui::Control* Find(ui::Control* control) {
    if (dynamic_cast<TabExceptionDiagnosisUI*>(control)) return control;
    if (auto* box = dynamic_cast<ui::Box*>(control)) {
      for (ui::Control* child : box->items()) {
        if (ui::Control* found = Find(child)) return found;
      }
    }
    return nullptr;
  }
  // Returns a marker instead of an empty string when the name is absent or is not a label. A check
  // against "" therefore also proves that the label exists.
  static std::string LabelText(ui::Box* row, const char* name) {
    auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(name));
    return label ? label->GetText() : "<missing>";
  }
  // Reads the rows in display order. Each child must be a box with an `icon` and a `value_label`,
  // as both are used without a null check. Pass with_progress just for hardware rows: it also
  // reads `warning_words` and `item_progress`, while network rows keep "" and -1.
  static std::vector<Row> Rows(ui::Box* list, bool with_progress) {
    std::vector<Row> rows;
    for (ui::Control* item : list->items()) {
      auto* row = dynamic_cast<ui::Box*>(item);
      Row r{row->FindSubControl("icon")->GetBkImage(), LabelText(row, "key_label"), LabelText(row, "value_label"),
            dynamic_cast<ui::Label*>(row->FindSubControl("value_label"))->GetStateTextColor(ui::kControlStateNormal),
            with_progress ? LabelText(row, "warning_words") : ""};
      if (with_progress) r.progress = dynamic_cast<ui::Progress*>(row->FindSubControl("item_progress"))->GetValue();
      rows.push_back(r);
    }
    return rows;
  }
  ui::Box* HardwareList() {
    return dynamic_cast<ui::Box*>(page->hardware_card()->FindSubControl("result_content_div_list"));
  }
  ui::Box* Section(const char* name) { return dynamic_cast<ui::Box*>(page->net_card()->FindSubControl(name)); }
  // The sections name their inner list alike, so the search has to start from the section; started
  // from the card it could not tell them apart.
  std::vector<Row> SectionRows(const char* name) {
    return Rows(dynamic_cast<ui::Box*>(Section(name)->FindSubControl("result_content_div_list")), false);
  }
  // The title icon is how the tests observe a card's state, since they read no state value from
  // the card itself.
  static std::string Image(ui::Box* card) { return card->FindSubControl("ico_title")->GetBkImage(); }
  // The content box's name is a parameter because the cards differ: `result_content` on the
  // hardware and network cards, `content_div` on the system-environment card.
  static std::string Color(ui::Box* card, const char* content) { return card->FindSubControl(content)->GetBkColor(); }

  // The memory values are available and total physical, then available and total page file. Both
  // come to 25% available, or 75% used, which lies under the progress limit of 80, while the CPU's
  // 85.5 lies over it. Without disks or GPUs this makes three rows.
  static sysinfo::SystemUsage Usage() {
    sysinfo::SystemUsage u;
    u.cpu.cpu_usage_percent = 85.5f;
    u.memory = {4 * kGiB, 16 * kGiB, 2 * kGiB, 8 * kGiB};
    return u;
  }
  // Three different numbers, so a warning text that took the wrong threshold would show. The
  // memory limits keep their defaults, as the memory warning prints no number.
  static HardwareThreshold Threshold() {
    HardwareThreshold t;
    t.cpu_usage_percent = 90;
    t.disk_usage_percent = 95;
    t.gpu_usage_percent = 99;
    return t;
  }

  // Optional so that SetUp and TearDown decide when the environment starts and ends, rather than
  // the fixture's construction and destruction.
  std::optional<base::test::TaskEnvironment> tasks;
  CuravelMainUI* window = nullptr;
  TabExceptionDiagnosisUI* page = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

// Follows the hardware card through four results in a row: unflagged, CPU flagged, memory flagged
// and all zero. Each call must replace the rows and the look left by the one before.
TEST_F(DiagnosisCardsTest, HardwareRowsOfCpuMemoryAndPageFile) {
  page->ShowHardwareResult(Usage(), Threshold(), HardwareWarningFlags());
  std::vector<Row> rows = Rows(HardwareList(), true);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key, "CPU " + L("STRING_TAB_SYSTEM_INFO_USAGE"));
  EXPECT_EQ(rows[0].value, "85.50%");
  EXPECT_EQ(rows[0].icon, kMarkClear);
  EXPECT_EQ(rows[0].value_color, "black");
  EXPECT_EQ(rows[0].words, "");  // only a flagged row shows its words
  // The bar fills because 85.5 exceeds 80, although the row carries no warning: the bar and the
  // flag are independent.
  EXPECT_DOUBLE_EQ(rows[0].progress, 85.5);
  EXPECT_EQ(rows[1].key, L("STRING_TAB_SYSTEM_INFO_PHYSICAL_MEMORY"));
  // The total comes first, then what is available: 4 of 16 GB gives 25.00%.
  EXPECT_EQ(rows[1].value, "16.00GB " + L("STRING_TAB_SYSTEM_INFO_AVAILABLE") + ": 4.00GB 25.00%");
  EXPECT_DOUBLE_EQ(rows[1].progress, 0);  // 75 does not exceed 80
  EXPECT_EQ(rows[2].value, "8.00GB " + L("STRING_TAB_SYSTEM_INFO_AVAILABLE") + ": 2.00GB 25.00%");
  EXPECT_EQ(Image(page->hardware_card()), "ui_exception_diagnosis\\diagnose_normal.svg");
  EXPECT_EQ(Color(page->hardware_card(), "result_content"), "bg_diagnosis_result_normal");
  // A result opens the card by itself, so the content and the collapse button show and the expand
  // button is hidden.
  EXPECT_TRUE(page->hardware_card()->FindSubControl("result_content")->IsVisible());
  EXPECT_TRUE(page->hardware_card()->FindSubControl("btn_contract")->IsVisible());
  EXPECT_FALSE(page->hardware_card()->FindSubControl("btn_expand")->IsVisible());

  // Flagged: the words with the threshold, and state 3 for a memory warning.
  HardwareWarningFlags w;
  // The CPU stays at 85.5, below the threshold of 90, and still has to be marked: the card trusts
  // the flag and takes the threshold merely as the number for the words.
  w.cpu = true;
  page->ShowHardwareResult(Usage(), Threshold(), w);
  rows = Rows(HardwareList(), true);
  ASSERT_EQ(rows.size(), 3u);  // the old rows are gone
  EXPECT_EQ(rows[0].words, L("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_CPU") + " 90%");
  EXPECT_EQ(rows[0].icon, kMarkWarning);
  EXPECT_EQ(rows[0].value_color, "color_warning");
  EXPECT_EQ(Image(page->hardware_card()), "ui_exception_diagnosis\\icon_warning.svg");
  // Clearing the CPU flag first proves that the memory flag is enough on its own to turn the card
  // to the warning look.
  w = HardwareWarningFlags();
  w.memory = true;
  page->ShowHardwareResult(Usage(), Threshold(), w);
  EXPECT_EQ(Rows(HardwareList(), true)[1].words, L("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_MEMORY"));
  EXPECT_EQ(Color(page->hardware_card(), "result_content"), "bg_diagnosis_result_warning");

  // A zero total shows 0.00% available, not a division by zero.
  sysinfo::SystemUsage empty;
  page->ShowHardwareResult(empty, Threshold(), HardwareWarningFlags());
  EXPECT_EQ(Rows(HardwareList(), true)[2].value, "0.00B " + L("STRING_TAB_SYSTEM_INFO_AVAILABLE") + ": 0.00B 0.00%");
}

// Rows come disk by disk, each followed by its volumes, and the GPUs last. Volume flags are
// indexed by a count that runs on across disks: "/" is 0, "/home" is 1 and "/data" on the second
// disk is 2, so disk_type[2] marks "/data".
TEST_F(DiagnosisCardsTest, DisksVolumesAndGpusByTheRunningVolumeIndex) {
  sysinfo::SystemUsage u = Usage();
  u.disks.resize(2);
  u.disks[0].disk_index = 0;
  u.disks[0].active_time_usage_percent = 97.5f;
  // The volume's last two numbers are capacity and available bytes. "/home" has a capacity of 0 to
  // reach the percentage without a divisor.
  u.disks[0].volumes = {{"a", "/", 100 * kGiB, 5 * kGiB}, {"b", "/home", 0, 0}};
  u.disks[1].disk_index = 1;
  u.disks[1].volumes = {{"c", "/data", 10 * kGiB, 5 * kGiB}};
  u.gpus.resize(1);
  // The two engine loads not set here stay at their defaults and are expected to print as 0.0%.
  u.gpus[0].gpu_usage_3d_percent = 12.25f;
  u.gpus[0].gpu_usage_decode_percent = 91.0f;
  HardwareWarningFlags w;
  w.disk_time = {true, false};
  w.volume_capacity = {true, false, false};
  w.disk_type = {false, false, true};  // a hint alone
  w.gpu = {false};
  page->ShowHardwareResult(u, Threshold(), w);
  std::vector<Row> rows = Rows(HardwareList(), true);
  // Three fixed rows for CPU, memory and page file, then two disks, three volumes and one GPU.
  ASSERT_EQ(rows.size(), 3u + 2 + 3 + 1);
  const std::string disk = L("STRING_TAB_SYSTEM_INFO_DISK"), active = L("STRING_TAB_SYSTEM_INFO_ACTIVE_TIME");
  const std::string volume = L("STRING_TAB_SYSTEM_INFO_DISK_VOLUME"), avail = L("STRING_TAB_SYSTEM_INFO_AVAILABLE");
  std::vector<std::string> keys;
  for (const Row& r : rows) keys.push_back(r.key);
  // Skips the three fixed rows, whose keys the previous test covers, and pins the order of the
  // rest.
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 3, keys.end()),
            (std::vector<std::string>{disk + " 0 " + active, volume + " (/)", volume + " (/home)", disk + " 1 " + active,
                                      volume + " (/data)", "GPU0 " + L("STRING_TAB_SYSTEM_INFO_USAGE")}));
  EXPECT_EQ(rows[3].value, "97.50%");
  EXPECT_EQ(rows[3].words, L("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_DISK_TIME") + " 95%");
  EXPECT_DOUBLE_EQ(rows[3].progress, 97.5);
  EXPECT_EQ(rows[4].value, "100.00GB " + avail + ": 5.00GB 5.00%");
  EXPECT_EQ(rows[4].words, L("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_DISK_CAPACITY"));
  // A volume's bar shows the used share: 5 of 100 GB available leaves 95, which exceeds 80.
  EXPECT_DOUBLE_EQ(rows[4].progress, 95);
  EXPECT_EQ(rows[5].value, "0.00B " + avail + ": 0.00B 0.00%");  // capacity 0
  EXPECT_EQ(rows[5].icon, kMarkClear);
  EXPECT_EQ(rows[7].icon, kMarkWarning);
  EXPECT_EQ(rows[7].words, L("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_DISK_TYPE"));
  // 12.25 is exact in binary and lies halfway, so formatting to one decimal rounds to the even
  // digit and gives 12.2, not 12.3.
  EXPECT_EQ(rows[8].value, "12.2%(3d) 0.0%(cp) 0.0%(en) 91.0%(de)");
  // One bar stands for four loads and follows the highest, here decoding at 91.
  EXPECT_DOUBLE_EQ(rows[8].progress, 91);
  EXPECT_EQ(Image(page->hardware_card()), "ui_exception_diagnosis\\icon_warning.svg");

  // The disk-type hint alone keeps state 2 while its row is marked.
  w.disk_time = {false, false};
  // disk_type still holds the hint from above, so it is now the sole flag set.
  w.volume_capacity = {false, false, false};
  page->ShowHardwareResult(u, Threshold(), w);
  rows = Rows(HardwareList(), true);
  EXPECT_EQ(rows[7].icon, kMarkWarning);
  EXPECT_EQ(Image(page->hardware_card()), "ui_exception_diagnosis\\diagnose_normal.svg");

  // Shorter flag lists cut the rows: volumes stop where either list ends.
  w.disk_time = {false};
  // One disk_time entry shows one of the two disks. The volume lists have one and two entries, so
  // a single volume is left, and the empty GPU list drops the GPU row: 3 + 1 + 1 = 5.
  w.disk_type = {false};
  w.volume_capacity = {false, false};
  w.gpu.clear();
  page->ShowHardwareResult(u, Threshold(), w);
  EXPECT_EQ(Rows(HardwareList(), true).size(), 3u + 1 + 1);
}

// Leaves the province unset, so country and city stand side by side in the expected text. With the
// other arguments empty, the address is shown bare.
vd::IpWithInfo Ip(const char* ip, const char* country, const char* city, const char* isp) {
  vd::IpWithInfo entry;
  entry.ip = ip;
  entry.ipinfo.country = country;
  entry.ipinfo.city = city;
  entry.ipinfo.isp = isp;
  return entry;
}

// Runs the hardware section through three driver states. With -2 there is no driver row and the
// missing adapter is marked; 45 is an unknown code, marked and printed in the text; 0 gives an
// unmarked driver row.
TEST_F(DiagnosisCardsTest, NetworkAdapterAndConnectivityRows) {
  // `rows` and `flags` run in parallel: flags[i] says whether rows[i] is marked, so the two need
  // the same length.
  struct Case {
    int32_t driver;
    bool adapter;
    std::vector<std::pair<std::string, std::string>> rows;  // key, value
    std::vector<bool> flags;
  };
  const std::string driver_key = L("STRING_NETWORK_DRIVER_DETECT");
  const std::string adapter_key = L("STRING_NETWORK_ADAPTER_INFO");
  // IPv4 answers and IPv6 does not. The row names both outcomes yet stays unmarked in the cases
  // below, so one working protocol is enough here.
  const std::string connectivity = FormatLanguageText("STRING_IP_DETECT_SUCCESS", {"Ipv4"}) + ", " +
                                   FormatLanguageText("STRING_IP_DETECT_FAILED", {"Ipv6"});
  // DNS works but HTTPS fails, and this row is marked in each case: one success does not clear it.
  const std::string internet = L("STRING_DNS_DIAGNOSIS_SUCCESS") + ", " + L("STRING_HTTPS_DIAGNOSIS_FAILED");
  const std::string not_found = L("STRING_NETWORK_ADAPTER_ADDRESS_NOT_DETECTED");
  // The three addresses share one value, one per line. The adapter below has no IPv4 address, so
  // that line carries the not-detected text, and its two gateways are joined with a semicolon.
  const std::string address = FormatLanguageText("STRING_NETWORK_ADAPTER_IPV4_ADDRESS", {not_found}) + "\n" +
                              FormatLanguageText("STRING_NETWORK_ADAPTER_IPV6_ADDRESS", {"fe80::1"}) + "\n" +
                              FormatLanguageText("STRING_NETWORK_ADAPTER_GATEWAY_ADDRESS", {"10.0.0.1;10.0.0.2"});
  const Case cases[] = {
      {-2, false,
       {{adapter_key, L("STRING_NETWORK_ADAPTER_NOT_DETECTED")},
        {L("STRING_NETWORK_CONNECTIVITY_TEST"), connectivity},
        {L("STRING_NETWORK_INTERNET_TEST"), internet}},
       {true, false, true}},
      {45, true,
       {{driver_key, FormatLanguageText("STRING_NETWORK_DRIVER_CODE_UNKNOWN", {"45"})},
        {adapter_key, address},
        {L("STRING_ADAPTER_INFO"), "veth0(Ethernet)"},
        {L("STRING_WIFI_SIGNAL_STRENGTH"), "70%"},
        {L("STRING_NETWORK_CONNECTIVITY_TEST"), connectivity},
        {L("STRING_NETWORK_INTERNET_TEST"), internet}},
       {true, false, false, false, false, true}},
      {0, true,
       {{driver_key, L("STRING_NETWORK_DRIVER_CODE_0")}, {adapter_key, address}, {L("STRING_ADAPTER_INFO"), "veth0(Ethernet)"},
        {L("STRING_WIFI_SIGNAL_STRENGTH"), "70%"}, {L("STRING_NETWORK_CONNECTIVITY_TEST"), connectivity},
        {L("STRING_NETWORK_INTERNET_TEST"), internet}},
       {false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    // Adds the driver state to failure messages, which would otherwise not tell which case of the
    // loop failed.
    SCOPED_TRACE(c.driver);
    NetDiagnosisCardData d;
    // IPv6 and HTTPS are left at their defaults, which the expected texts read as failed.
    d.hardware_status.network_driver_state = c.driver;
    d.hardware_status.ipv4_available = true;
    d.hardware_status.dns_available = true;
    if (c.adapter) {
      zel::plugin::network_hardware::NetworkAdapterInfo adapter;
      adapter.description = "veth0";
      adapter.type = "Ethernet";
      adapter.ipv6_address = {"fe80::1"};
      adapter.gateways = {"10.0.0.1", "10.0.0.2"};
      adapter.wifi_signal_strength = 70;
      d.hardware_status.default_adapter_info = {adapter};
    }
    page->ShowNetworkResult(d);
    std::vector<Row> rows = SectionRows("result_content_div_hardware");
    // Must be fatal, as the loop below indexes the expected rows and flags by the number of rows
    // drawn.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].key, c.rows[i].first) << i;
      EXPECT_EQ(rows[i].value, c.rows[i].second) << i;
      EXPECT_EQ(rows[i].icon, c.flags[i] ? kMarkWarning : kMarkClear) << i;
      EXPECT_EQ(rows[i].value_color, c.flags[i] ? "color_warning" : "black") << i;
    }
    // Marked rows alone leave the card at state 2, the connection section hidden.
    EXPECT_EQ(Image(page->net_card()), "ui_exception_diagnosis\\diagnose_normal.svg");
    // No connection results were passed, so that section has nothing to list.
    EXPECT_FALSE(Section("result_content_div_connect")->IsVisible());
    EXPECT_TRUE(Section("result_content_div_hardware")->IsVisible());
  }
}

// An echo only administrators may send here: the connectivity row says so
// under the flags, marked.
TEST_F(DiagnosisCardsTest, ConnectivityRowSaysOnlyAdministratorsMaySendIcmp) {
  NetDiagnosisCardData d;
  d.hardware_status.ipv4_available = true;
  d.hardware_status.icmp_needs_admin = true;
  page->ShowNetworkResult(d);
  std::vector<Row> rows = SectionRows("result_content_div_hardware");
  // Looked up by key, since the row's position depends on the driver and adapter rows ahead of it.
  auto row = std::find_if(rows.begin(), rows.end(),
                          [](const Row& r) { return r.key == L("STRING_NETWORK_CONNECTIVITY_TEST"); });
  // Has to stop the test here, because the end iterator must not be dereferenced below.
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->value, FormatLanguageText("STRING_IP_DETECT_SUCCESS", {"Ipv4"}) + ", " +
                            FormatLanguageText("STRING_IP_DETECT_FAILED", {"Ipv6"}) +
                            "\nThis machine lets only administrators send ICMP.");
  EXPECT_EQ(row->icon, kMarkWarning);
}

// Covers the configuration section and the list of connection results, first with data in every
// row and then with an empty record on the same card.
TEST_F(DiagnosisCardsTest, NetworkConfigurationAndConnectionRows) {
  // Decides which hosts lines are reported. It is set after the page was built, so the list has to
  // be read when the result is shown. api.brand.example matches the pattern; localhost does not
  // and is left out of the hosts row.
  shell.geo_config.domain_white_list = {"*.brand.example"};
  NetDiagnosisCardData d;
  d.basic_net.clientip.private_ips = {Ip("10.0.0.5", "", "", ""), Ip("192.168.1.2", "", "", "")};
  d.basic_net.dns.dns_server = {"10.0.0.1", "1.1.1.1"};
  d.basic_net.clientip.public_ips = {Ip("203.0.113.7", "CN", "Hangzhou", "ISP A"), Ip("198.51.100.9", "", "", "")};
  d.basic_net.host = "127.0.0.1 localhost\n10.9.9.9 api.brand.example\n";
  // The values are, in order, link, delay, address, city, provider, analysis, result and detail.
  // An empty detail must leave the description line empty.
  NetConnectResult slow{"https://api.brand.example", "1500ms", "10.9.9.9", "CN", "ISP A", "cross", "slow", ""};
  NetConnectResult failed{"https://cdn.brand.example", "-", "", "", "", "-", "ERR_NAME_NOT_RESOLVED", "no answer"};
  // The failed connection goes in first and is expected first, so the list keeps the order it was
  // given.
  d.connect_results = {failed, slow};
  page->ShowNetworkResult(d);
  std::vector<Row> rows = SectionRows("result_content_div_netconfig");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].value, "10.0.0.5, 192.168.1.2");
  EXPECT_EQ(rows[1].value, "10.0.0.1, 1.1.1.1");
  EXPECT_EQ(rows[2].key, L("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_PUBLIC_IP_TITLE"));
  // The first address has a place and a provider in brackets, the second has neither and gets no
  // brackets. Public addresses are separated by a space, private ones by a comma.
  EXPECT_EQ(rows[2].value, "203.0.113.7 (CNHangzhou ISP A) 198.51.100.9");
  EXPECT_EQ(rows[2].icon, kMarkClear);
  EXPECT_EQ(rows[3].key, L("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_HOSTS_WARNNING_TITLE"));
  EXPECT_EQ(rows[3].value, "10.9.9.9 api.brand.example");
  EXPECT_EQ(rows[3].icon, kMarkWarning);

  ui::Box* connect = Section("result_content_div_connect");
  EXPECT_TRUE(connect->IsVisible());
  auto* body = dynamic_cast<ui::Box*>(connect->FindSubControl("result_content_div_list_body"));
  ASSERT_EQ(body->GetCount(), 2u);
  auto* first = dynamic_cast<ui::Box*>(body->GetItemAt(0));
  EXPECT_EQ(LabelText(first, "link"), "https://cdn.brand.example");
  EXPECT_EQ(LabelText(first, "result"), "ERR_NAME_NOT_RESOLVED");
  EXPECT_EQ(LabelText(first, "detail_desc"),
            L("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_CONNECT_RESULT_ERROR_DESC") + ": no answer");
  EXPECT_EQ(first->FindSubControl("icon")->GetBkImage(), kMarkWarning);
  auto* second = dynamic_cast<ui::Box*>(body->GetItemAt(1));
  EXPECT_EQ(LabelText(second, "delay"), "1500ms");
  EXPECT_EQ(LabelText(second, "city"), "CN");
  EXPECT_EQ(LabelText(second, "lsp"), "ISP A");
  EXPECT_EQ(LabelText(second, "analyze"), "cross");
  EXPECT_EQ(LabelText(second, "detail_desc"), "");
  // Unlike marked rows in the other sections, connection results do turn the whole card to the
  // warning look.
  EXPECT_EQ(Image(page->net_card()), "ui_exception_diagnosis\\icon_warning.svg");

  // Without a public address the row says so, with the warning, as the
  // network page does; and no hosts row without a redirected domain.
  d = NetDiagnosisCardData();
  page->ShowNetworkResult(d);
  rows = SectionRows("result_content_div_netconfig");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].value, "Could not be found out");
  // Checked both as literal English and through the table, so this also pins the wording behind
  // the id.
  EXPECT_EQ(rows[2].value, L("STRING_TAB_NETWORK_DIAGNOSIS_PUBLIC_IP_UNKNOWN"));
  EXPECT_EQ(rows[2].icon, kMarkWarning);
  EXPECT_EQ(rows[2].value_color, "color_warning");
  // `connect` and `body` were fetched before the second result, so this shows that the same
  // controls are hidden and emptied.
  EXPECT_FALSE(connect->IsVisible());
  EXPECT_EQ(body->GetCount(), 0u);
}

// Clicks through the card's own buttons, then those of one section, and ends with the reset to the
// idle state.
TEST_F(DiagnosisCardsTest, ExpandAndCollapseWithTheCardsOwnButtonsFirst) {
  UINetDiagnosis* card = page->net_card();
  ui::Control* content = card->FindSubControl("result_content");
  EXPECT_FALSE(content->IsVisible());
  page->ShowNetworkResult(NetDiagnosisCardData());
  // Works off pending tasks before the first click, so that the buttons just made visible are
  // ready for it.
  driver->RunPending();
  // The card's own buttons stand ahead of the sections' buttons.
  ui::Control* contract = card->FindSubControl("btn_contract");
  // The sections inside the content box have buttons of the same name. This proves the lookup
  // returned the card's own button; otherwise the click would fold a section and the checks after
  // it would mislead.
  ASSERT_FALSE(content->IsAncestorOf(contract));
  ASSERT_TRUE(driver->Click(contract));
  EXPECT_FALSE(content->IsVisible());
  EXPECT_FALSE(contract->IsVisible());
  ui::Control* expand = card->FindSubControl("btn_expand");
  ASSERT_FALSE(content->IsAncestorOf(expand));
  EXPECT_TRUE(expand->IsVisible());
  ASSERT_TRUE(driver->Click(expand));
  EXPECT_TRUE(content->IsVisible());

  // A section toggles its own list only.
  ui::Box* section = Section("result_content_div_hardware");
  // Searched from the section, so it is this section's list and not one of its neighbours'.
  ui::Control* list = section->FindSubControl("result_content_div_list");
  ASSERT_TRUE(driver->Click(section->FindSubControl("btn_contract")));
  EXPECT_FALSE(list->IsVisible());
  EXPECT_TRUE(section->FindSubControl("btn_expand")->IsVisible());
  EXPECT_TRUE(content->IsVisible());
  ASSERT_TRUE(driver->Click(section->FindSubControl("btn_expand")));
  EXPECT_TRUE(list->IsVisible());
  EXPECT_FALSE(section->FindSubControl("btn_expand")->IsVisible());

  // State 0 collapses and hides both buttons but keeps the rows.
  size_t kept = dynamic_cast<ui::Box*>(list)->GetCount();
  card->SetState(CardState::kInit);
  EXPECT_FALSE(content->IsVisible());
  EXPECT_FALSE(card->FindSubControl("btn_expand")->IsVisible());
  EXPECT_FALSE(card->FindSubControl("btn_contract")->IsVisible());
  EXPECT_EQ(dynamic_cast<ui::Box*>(list)->GetCount(), kept);
  EXPECT_EQ(Image(card), "ui_exception_diagnosis\\icon_init.svg");
  EXPECT_EQ(Color(card, "result_content"), "bg_diagnosis_result_init");
  card->SetState(CardState::kNormal);  // only the results set kNormal and kWarning
  EXPECT_EQ(Image(card), "ui_exception_diagnosis\\icon_init.svg");
}

// Shows an empty result first and then two findings on the same card, so the placeholder row also
// has to disappear.
TEST_F(DiagnosisCardsTest, SystemEnvironmentRows) {
  UISystemEnvironmentDiagnosis* card = page->system_environment_card();
  auto* list = dynamic_cast<ui::Box*>(card->FindSubControl("result_content_div_list"));
  // No findings still give one row, unmarked, with a fixed text in the first column and an empty
  // second one, so the open card is not blank.
  page->ShowSystemEnvironmentResult({});
  ASSERT_EQ(list->GetCount(), 1u);
  auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(0));
  EXPECT_EQ(LabelText(row, "item_1"), L("STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_NULL"));
  EXPECT_EQ(LabelText(row, "item_2"), "");
  EXPECT_EQ(row->FindSubControl("icon")->GetBkImage(), kMarkClear);
  EXPECT_EQ(Image(card), "ui_exception_diagnosis\\diagnose_normal.svg");
  EXPECT_TRUE(card->FindSubControl("content_div")->IsVisible());

  // The findings hold UTF-16 text, while the labels are compared as narrow strings, so the card
  // has to convert them.
  SysEnvItemInfo debugger{1, u"A debugger is set for brand_app", u"dbg.exe -x"};
  SysEnvItemInfo flags{1, u"Global flags", u"0x02"};
  page->ShowSystemEnvironmentResult({debugger, flags});
  ASSERT_EQ(list->GetCount(), 2u);
  // Fetched again because the list was refilled; the earlier pointer belongs to the placeholder
  // row.
  row = dynamic_cast<ui::Box*>(list->GetItemAt(0));
  EXPECT_EQ(LabelText(row, "item_1"), "A debugger is set for brand_app");
  EXPECT_EQ(LabelText(row, "item_2"), "dbg.exe -x");
  EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl("item_2"))->GetStateTextColor(ui::kControlStateNormal),
            "color_warning");
  EXPECT_EQ(row->FindSubControl("icon")->GetBkImage(), kMarkWarning);
  EXPECT_EQ(Image(card), "ui_exception_diagnosis\\icon_warning.svg");
  EXPECT_EQ(Color(card, "content_div"), "bg_diagnosis_result_warning");
}

}  // namespace
}  // namespace curavel_test
}  // namespace curavel
