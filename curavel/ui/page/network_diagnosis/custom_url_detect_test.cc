/*
 * Checks the row helpers on literal values, then drives the whole panel through an opened page
 * with fake engine objects in place of the detector and the user data store. A test types domains
 * and clicks, the fake detector records the request, and the test answers it by its index before
 * reading the controls back. One recorded callback serves a whole run: the first reply carries the
 * task id, a later one the result list. Clicks, replies and notifications need the driver's
 * pending work run before the controls are read, which the fixture helpers do themselves. Cancel,
 * restore and late-reply tests reorder these steps to show which run may still write to the
 * screen.
 */
#include "curavel/ui/page/network_diagnosis/custom_url_detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/json_text.h"
#include "base/string_split.h"
#include "curavel/ui/page/advanced_diagnostics/list_tab_frame.h"
#include "curavel/network_result_texts.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/network_diagnosis/tab_network_diagnosis.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "curavel/ui/page/network_diagnosis/test/network_page_fixture.h"
#include "testing/log_capture.h"
#include "ui/global_manager.h"

namespace curavel {
namespace curavel_test {
namespace {

using nlohmann::json;
using zel::plugin::vespin_detector::HttpDetectInfo;

// The images the status control moves between: this one before a run and after a cancel, the
// animation while one runs, then normal or warning by the outcome. They are compared as whole
// strings, so the path must match to the letter.
constexpr char kInit[] = "ui_exception_diagnosis\\icon_init.svg";
constexpr char kRunning[] = "..\\public\\animation\\ani_loading_ex.gif";
constexpr char kNormal[] = "ui_exception_diagnosis\\diagnose_normal.svg";
constexpr char kWarning[] = "ui_exception_diagnosis\\icon_warning.svg";

// The limit is exclusive: 1000 is still fast and 1001 is slow. A blank, a unit or a fraction
// spoils the whole text, which then counts as not slow. The last pair is the edge of a 32-bit int:
// 2147483647 still parses, 2147483648 does not and so reads as not slow.
TEST(CustomUrlRowsTest, OnlyAPlainIntegerAbove1000IsSlow) {
  struct Case {
    const char* requestime;
    bool slow;
  } cases[] = {{"1000", false}, {"1001", true},       {"0", false},     {"", false},
               {" 1001", false}, {"1001ms", false},   {"1001.5", false}, {"-2000", false},
               {"2147483647", true}, {"2147483648", false}};
  for (const Case& c : cases) {
    HttpDetectInfo http;
    http.requestime = c.requestime;
    EXPECT_EQ(IsSlowRequest(http), c.slow) << c.requestime;
  }
}

// Milliseconds are cut, not rounded: 1700000000999 shows second 1700000000, which is 22:13:20.
// Negative numbers and those past 64 bits come back unchanged. The last case is the largest int64;
// its date lies that many microseconds after 1970, not milliseconds, so the conversion must stop
// at the largest time instead of wrapping round.
TEST(CustomUrlRowsTest, CertTimesAreUtcMillisecondsOrShownAsTheyAre) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {{"0", "1970-01-01 00:00:00"},
               {"1700000000999", "2023-11-14 22:13:20"},
               {"17000000009x9", "17000000009x9"},
               {"", ""},
               {"-1000", "-1000"},
               {"99999999999999999999", "99999999999999999999"},
               {"9223372036854775807", "294247-01-10 04:00:54"}};
  for (const Case& c : cases) EXPECT_EQ(FormatCertTime(c.text), c.shown) << c.text;
}

// A single colon splits off a port, while a bare IPv6 address has several and must stay whole:
// cutting "2001:db8::1" at its last colon would lose the final group. Brackets are removed
// together with the port after them. The host need not be numeric.
TEST(CustomUrlRowsTest, ConnectIpHostIsTheWholeAddress) {
  struct Case {
    const char* connect_ip;
    const char* host;
  } cases[] = {{"1.2.3.4:443", "1.2.3.4"},         {"1.2.3.4", "1.2.3.4"},
               {"[2001:db8::1]:443", "2001:db8::1"}, {"2001:db8::1", "2001:db8::1"},
               {"", ""},                             {"host.example:80", "host.example"}};
  for (const Case& c : cases) EXPECT_EQ(ConnectIpHost(c.connect_ip), c.host) << c.connect_ip;
}

// Opens the page on the custom domain panel and gives the tests short ways to click, answer and
// read. The window, page and panel are plain pointers into the user interface, so a test that
// removes the panel must clear its pointer.
class CustomUrlPanelTest : public UiTest {
 protected:
  // The fake objects are registered before the page opens, so they are there whenever the page
  // asks for them. Index 2 is used twice and must name the same sub page: once to fetch the panel,
  // once to show it. The reports are cleared last, so tests see just what their own actions
  // report.
  void SetUp() override {
    UiTest::SetUp();
    tools = shell.engine->Add("tools_kit");
    detector = shell.engine->Add("global.vespin_detector");
    page = OpenNetworkPage(window, driver);
    ASSERT_NE(page, nullptr);
    panel = dynamic_cast<CustomUrlDetect*>(page->sub_pages()[2].content);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(ShowNetworkSubPage(*driver, page, 2), nullptr);
    shell.reports.clear();
  }
  // The page factories outlive a single test, so they are emptied once the base teardown is done;
  // otherwise the next test would start with the ones left here.
  void TearDown() override {
    UiTest::TearDown();
    GetTopPageFactories() = {};
  }
  // Looks below the panel, not the whole page, so equal names in other panels do not match. A
  // missing name and a control of another type both give null.
  template <typename T = ui::Control>
  T* In(const char* name) {
    return dynamic_cast<T*>(panel->FindSubControl(name));
  }
  // Sets the raw text in place of the old one, then clicks as a user would. A run in progress
  // hides the button, so it must be finished or cancelled first. A failed assertion here leaves
  // this helper, not the test that called it.
  void Detect(const std::string& text) {
    In<ui::RichEdit>("detect_url_edit")->SetText(text);
    ASSERT_TRUE(In("detect_button")->IsVisible()) << "the user can only click a shown button";
    ASSERT_TRUE(driver->Click(In("detect_button")));
    driver->RunPending();
  }
  // Needs a run in progress, since the button is hidden otherwise. Whether the run ends at once
  // depends on the task id: with one, the panel waits for the answer to its cancel request.
  void Cancel() {
    ASSERT_TRUE(In("cancel_button")->IsVisible()) << "the user can only click a shown button";
    ASSERT_TRUE(driver->Click(In("cancel_button")));
    driver->RunPending();
  }
  std::vector<Invocation*> Calls(const std::string& action) { return detector->Calls(action); }
  // A JSON string is sent as its bare text and any other value as JSON, so json("not json")
  // arrives without quotes and cannot be parsed. The index counts the detection requests since the
  // test began, not the runs still open, and the same index may be answered repeatedly.
  void Answer(size_t call, bool ok, const json& value) {
    Calls("domain_detect")[call]->reply(ok, value.is_string() ? value.get<std::string>() : base::WriteJsonText(value));
    driver->RunPending();
  }
  // Wraps the list as the reply that ends a run. Several tests send it without a task id before
  // it, which the panel accepts too.
  void Result(size_t call, const json& domains) { Answer(call, true, json{{"result", domains}}); }
  ui::ListBox* List() { return In<ui::ListBox>("detect_list"); }
  // Row 0 is the header, so the first domain is row 1.
  ui::Box* Row(size_t row) { return dynamic_cast<ui::Box*>(List()->GetItemAt(row)); }
  static ui::Label* LabelOf(ui::Box* box, const char* name) {
    return box ? dynamic_cast<ui::Label*>(box->FindSubControl(name)) : nullptr;
  }
  std::string CellText(size_t row, const char* cell) { return curavel_test::CellText(List(), row, cell); }
  std::vector<std::string> Column(const char* cell) { return ListColumn(List(), cell); }
  // The detail rows of a domain row, as "dns_detect|connect_detect".
  std::vector<std::string> DetailRows(size_t row) {
    // Gives an empty vector both when the list is not found and when it has no rows. The row
    // itself must exist. Texts are joined unchanged, so their line ends show up before and after
    // the bar.
    std::vector<std::string> out;
    auto* list = dynamic_cast<ui::ListBox*>(Row(row)->FindSubControl("detail_detect_list"));
    for (size_t i = 0; list && i < list->GetCount(); ++i) {
      auto* item = dynamic_cast<ui::Box*>(list->GetItemAt(i));
      out.push_back(LabelOf(item, "dns_detect")->GetText() + "|" + LabelOf(item, "connect_detect")->GetText());
    }
    return out;
  }
  std::string Status() { return In("detect_status")->GetBkImage(); }
  // Sent from the page rather than the panel, so the other panels of the page react to it as well.
  void Notify(int64_t code, int64_t arg) {
    window->SendNotify(page, PageNotifyEvent, code, arg);
    driver->RunPending();
  }
  // Each call makes the panel store its data anew, then reads what arrived under this panel's key.
  // It therefore shows the kept results, which can differ from the rows on screen.
  json Saved() {
    Notify(kPageNotifyCollectUserData, 0);
    return SavedUserData(*tools, "network_url_detect");
  }
  // Delivers a file as the user data object does when one is opened. Tests enter recover mode
  // first, as a separate step.
  void Restore(const json& file) {
    OpenUserDataFile(*tools, file);
    driver->RunPending();
  }
  // Both buttons are checked, so a state showing the two together, or neither, does not count as
  // running.
  bool Running() { return In("cancel_button")->IsVisible() && !In("detect_button")->IsVisible(); }
  // One complete detector record with a single address and one 5 ms connect to it. A non-zero
  // neterror also sets error_type 2, the type whose text comes from the code: Domain("b.example",
  // -105) is a failed domain, yet its request time stays at a fast 20 ms, so a warning comes from
  // the error alone.
  static json Domain(const std::string& name, int neterror = 0, const std::string& requestime = "20") {
    return {{"domain", name},
            {"dnsdetect", {{"dnscode", 0}, {"dnsdurtime", "3"}, {"dnslookupip", json::array({{{"ip", "1.2.3.4"}}})}}},
            {"connectdetect", json::array({{{"connectip", "1.2.3.4:443"},
                                            {"connectinfo", json::array({{{"code", 0}, {"connecttime", "5"}}})}}})},
            {"domaindetect",
             {{"requestip", "1.2.3.4"}, {"neterror", neterror}, {"requestime", requestime}, {"connecttime", "5"},
              {"protocol", "HTTP/1.1"}, {"error_type", neterror != 0 ? 2 : 0}, {"dnstime", "3"}, {"ssltime", "12"},
              {"responsecode", 200}, {"cert", "CN=" + name}, {"certvalidstart", "1700000000000"},
              {"certvalidEnd", "1731536000000"}, {"sendbytes", "78"}, {"recvbytes", "1024"},
              {"header", "HTTP/1.1 200 OK"}}}};
  }

  // Shared ownership keeps the fakes usable by the test even after it has erased them from the
  // engine.
  std::shared_ptr<FakeObject> tools, detector;
  CuravelMainUI* window = nullptr;
  TabNetworkDiagnosisUI* page = nullptr;
  CustomUrlDetect* panel = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

// Pieces are cut at commas, trimmed, and dropped when nothing is left, so the first text gives two
// domains out of five pieces. Duplicates stay as separate entries and host names are not
// validated. The report carries the text as typed, blanks and commas included.
TEST_F(CustomUrlPanelTest, TypedDomainsAreSplitAtCommasAndTrimmed) {
  struct Case {
    const char* text;
    json request;
  } cases[] = {
      {" a.example ,, b.example,", json::array({{{"domain", "a.example"}}, {{"domain", "b.example"}}})},
      {"x.example,x.example", json::array({{{"domain", "x.example"}}, {{"domain", "x.example"}}})},
      {"\tone.example\t", json::array({{{"domain", "one.example"}}})},
      {"not a host!", json::array({{{"domain", "not a host!"}}})},
  };
  size_t call = 0;
  for (const Case& c : cases) {
    // The previous run was never answered, so it has to be cancelled to bring the detect button
    // back. It has no task id, so the cancel takes effect at once.
    if (call != 0) Cancel();
    Detect(c.text);
    ASSERT_EQ(Calls("domain_detect").size(), call + 1) << c.text;
    EXPECT_EQ(base::ParseJsonText(Calls("domain_detect")[call]->payload), c.request) << c.text;
    EXPECT_EQ(Reports("domain_detect:").back(), std::string("domain_detect:1000:") + c.text);
    ++call;
  }
  EXPECT_EQ(Status(), kRunning);
  EXPECT_TRUE(Running());
  EXPECT_TRUE(In<ui::RichEdit>("detect_url_edit")->IsReadOnly());
}

// A text with no domain in it must not count as a new run: it is reported, but the earlier rows,
// status image and request count stay as they were. Blanks and commas alone are treated like an
// empty text.
TEST_F(CustomUrlPanelTest, AnEmptyTextIsOnlyReported) {
  Detect("a.example");
  Answer(0, true, json{{"action_request_id", 3}});
  Result(0, json::array({Domain("a.example")}));
  ASSERT_EQ(List()->GetCount(), 2u);
  for (const char* text : {"", " , ,, "}) {
    Detect(text);
    EXPECT_EQ(shell.reports.back(), std::string("domain_detect:1000:") + text);
    EXPECT_EQ(Calls("domain_detect").size(), 1u);
    EXPECT_EQ(List()->GetCount(), 2u) << "the shown list stays";
    EXPECT_EQ(Status(), kNormal);
    EXPECT_FALSE(Running());
  }
}

TEST_F(CustomUrlPanelTest, ACheckShowsAHeaderAndOneRowPerDomain) {
  // The end report holds the start tick and the time elapsed: 5000 at the click and 5250 at the
  // result give "5000:250".
  shell.tick = 5000;
  Detect("a.example,b.example,a.example");
  Answer(0, true, json{{"action_request_id", 7}});
  EXPECT_TRUE(Running()) << "the first reply only gives the task id";
  // The header comes with the result too, so the list is still empty after the task id.
  EXPECT_EQ(List()->GetCount(), 0u);
  shell.tick = 5250;
  // Just the middle domain gets an error and location data, so the checks below can tell that
  // neither spills over to its neighbours. The two rows for a.example show that duplicates are not
  // merged.
  json failed = Domain("b.example", -105);
  failed["domaindetect"]["ipinfo"] = {{"country", "NL"}, {"isp", "Acme"}};
  Result(0, json::array({Domain("a.example"), failed, Domain("a.example")}));
  EXPECT_EQ(Column("url"), (std::vector<std::string>{"Domain", "a.example", "b.example", "a.example"}));
  EXPECT_EQ(Column("ip_info"), (std::vector<std::string>{"Server address", "1.2.3.4", "1.2.3.4 (NL Acme)", "1.2.3.4"}));
  EXPECT_EQ(Column("network_error"), (std::vector<std::string>{"Network error", "0", "-105", "0"}));
  EXPECT_EQ(Column("connect_cost"), (std::vector<std::string>{"Connect time", "5ms", "5ms", "5ms"}));
  EXPECT_EQ(Column("request_cost"), (std::vector<std::string>{"Request time", "20ms", "20ms", "20ms"}));
  EXPECT_EQ(Column("protocol")[1], "HTTP/1.1");
  EXPECT_EQ(LabelOf(Row(2), "error_label")->GetToolTipText(), "ERR_NAME_NOT_RESOLVED : The host name could not be resolved");
  EXPECT_EQ(LabelOf(Row(2), "ip_info")->GetToolTipText(), "1.2.3.4 (NL Acme)");
  EXPECT_EQ(Status(), kWarning) << "one failed domain marks the whole list";
  EXPECT_FALSE(Running());
  EXPECT_FALSE(In<ui::RichEdit>("detect_url_edit")->IsReadOnly());
  EXPECT_EQ(Reports("custom_domain_end:"), std::vector<std::string>{"custom_domain_end:5000:250"});

  // The header has no tooltips and cannot be expanded.
  for (const char* cell : {"url", "status", "ip_info", "error_label"}) {
    EXPECT_EQ(LabelOf(Row(0), cell)->GetToolTipText(), "") << cell;
  }
  for (const char* name : {"detail_box", "btn_expand", "btn_contract"}) {
    EXPECT_FALSE(Row(0)->FindSubControl(name)->IsVisible()) << name;
  }
  // A domain row starts collapsed and its buttons swap the detail area.
  ui::Box* row = Row(1);
  EXPECT_FALSE(row->FindSubControl("detail_box")->IsVisible());
  ASSERT_TRUE(row->FindSubControl("btn_expand")->IsVisible());
  ASSERT_TRUE(driver->Click(row->FindSubControl("btn_expand")));
  driver->RunPending();
  EXPECT_TRUE(row->FindSubControl("detail_box")->IsVisible());
  EXPECT_TRUE(row->FindSubControl("btn_contract")->IsVisible());
  EXPECT_FALSE(row->FindSubControl("btn_expand")->IsVisible());
  // Detail row 0 holds the DNS time and the connect title; the addresses follow, each with its
  // connects beside it.
  EXPECT_EQ(DetailRows(1), (std::vector<std::string>{"DNS lookup: 3 ms|TCP connects", "1.2.3.4\n|1.2.3.4:443 5ms\n"}));
  std::filesystem::create_directories(Artefacts());
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/network_diagnosis_domains.png"));
  ASSERT_TRUE(driver->Click(row->FindSubControl("btn_contract")));
  driver->RunPending();
  EXPECT_FALSE(row->FindSubControl("detail_box")->IsVisible());
}

// An error is judged before the time: -7 with 5000 ms reads as failed, not as a warning. Without
// an error, 1000 is a success and 1001 a warning, while "1001 ms" is no plain number and so counts
// as a success. Either bad outcome gives the whole list the warning image.
TEST_F(CustomUrlPanelTest, StatusWordsAndColoursFollowTheErrorAndTheRequestTime) {
  struct Case {
    int neterror;
    const char* requestime;
    const char* word;
    const char* background;
    const char* text_color;
    const char* list_image;
  } cases[] = {
      {-105, "5", "failed", "status_failed_color", "status_failed_text_color", kWarning},
      {-7, "5000", "failed", "status_failed_color", "status_failed_text_color", kWarning},
      {0, "1000", "success", "status_success_color", "status_success_text_color", kNormal},
      {0, "1001", "warning", "status_warning_color", "status_warning_text_color", kWarning},
      {0, "1001 ms", "success", "status_success_color", "status_success_text_color", kNormal},
  };
  size_t call = 0;
  for (const Case& c : cases) {
    Detect("a.example");
    // The result ends the run, so the next case can click again without a cancel.
    Result(call++, json::array({Domain("a.example", c.neterror, c.requestime)}));
    ui::Label* status = LabelOf(Row(1), "status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetText(), c.word) << c.requestime;
    EXPECT_EQ(status->GetBkColor(), c.background) << c.requestime;
    EXPECT_EQ(status->GetStateTextColor(ui::kControlStateNormal), c.text_color) << c.requestime;
    EXPECT_EQ(status->GetToolTipText(), "");
    EXPECT_EQ(Status(), c.list_image) << c.requestime;
  }
}

// The error type chooses the text and the net error matters for type 2 alone: types 0 and 9 stay
// empty despite -105, and type 1 gives its text although the code is 0. Type 2 with code 0 has
// nothing to report and is empty as well.
TEST_F(CustomUrlPanelTest, ErrorColumnTexts) {
  struct Case {
    int error_type;
    int neterror;
    std::string text;
  } cases[] = {
      {0, -105, ""},
      {1, 0, "Slow connection"},
      {2, 0, ""},
      {2, -105, "ERR_NAME_NOT_RESOLVED : The host name could not be resolved"},
      {2, -102, "ERR_CONNECTION_REFUSED : The server refused the connection"},
      {2, -202, "ERR_CERT_AUTHORITY_INVALID : The certificate is not from a trusted authority"},
      // A code without a description: the name alone, no dangling colon.
      {2, -9999, "ERR_<unknown>"},
      {3, 0, GetLanguageText(std::string("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_FACTOR_RESULT_CROSS_ISP"))},
      {9, -105, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetLinkErrorText(static_cast<uint8_t>(c.error_type), c.neterror), c.text) << c.error_type;
  }
  // Types 3 and 4 must both have a text, and not the same one, so that the user can tell them
  // apart.
  EXPECT_NE(GetLinkErrorText(4, 0), "");
  EXPECT_NE(GetLinkErrorText(3, 0), GetLinkErrorText(4, 0));
}

// At the window's default size an error's code reads in at most two lines of
// its column, broken only after an underscore, and its sentence in one line
// of the details; a row without an error keeps its single-line height.
TEST_F(CustomUrlPanelTest, ErrorsReadInTwoLinesBrokenBetweenWords) {
  // These mix long and short names, and -9999 has no known name at all. Their order fixes the
  // rows: the code at index i is shown in row i + 1.
  const int codes[] = {-102, -105, -118, -7, -200, -202, -113, -9999};
  std::string names;
  json domains = json::array();
  for (int code : codes) {
    // Each name ends with a comma, so the error-free domain can simply be appended as the last
    // one.
    names += "e" + std::to_string(-code) + ".example,";
    domains.push_back(Domain("e" + std::to_string(-code) + ".example", code));
  }
  domains.push_back(Domain("ok.example"));
  Detect(names + "ok.example");
  Answer(0, true, json{{"action_request_id", 7}});
  Result(0, domains);
  // Positions and sizes hold no usable values for the new rows until the window has been arranged.
  window->ArrangeNow();
  for (size_t row = 1; row <= std::size(codes); ++row) {
    ui::Label* label = LabelOf(Row(row), "error_label");
    ASSERT_NE(label, nullptr);
    const int code = codes[row - 1];
    SCOPED_TRACE(code);
    const std::string sentence = GetLinkErrorText(2, code);
    EXPECT_EQ(label->GetToolTipText(), sentence);
    std::string shown = label->GetText();
    // Zero-width spaces let the label break a line after an underscore. Each takes three bytes in
    // UTF-8, hence the 3, and they are removed here because the plain name does not contain them.
    for (size_t at; (at = shown.find("\u200b")) != std::string::npos;) shown.erase(at, 3);
    EXPECT_EQ(shown, NetErrorToShortString(code));
    const ui::UiRect pos = label->GetPos();
    const ui::UiPadding padding = label->GetTextPadding();
    // The text has the label's width less its padding; measuring against the full width would let
    // a line pass that wraps on screen.
    const int width = pos.Width() - padding.left - padding.right;
    const ui::FontSpec font = ui::GlobalManager::GetFont(label->GetFont());
    // The height of one line in the label's own font and style, so the two-line limit follows the
    // theme instead of a fixed number of pixels.
    const int line = ui::IRenderContext::MeasureText("E", font, label->GetTextStyle(), width).cy;
    const ui::UiSize measured = ui::IRenderContext::MeasureText(label->GetText(), font, label->GetTextStyle(), width);
    EXPECT_LE(measured.cy, 2 * line) << label->GetText();
    EXPECT_LE(measured.cy, pos.Height() - padding.top - padding.bottom);
    EXPECT_LE(pos.bottom, Row(row)->GetPos().bottom);
    // Every part between underscores fits the column, so none is cut.
    for (const std::string& part : base::SplitString(shown, "_", base::KEEP_WHITESPACE, base::SPLIT_WANT_NONEMPTY)) {
      EXPECT_LE(ui::IRenderContext::MeasureText(part + "_", font, label->GetTextStyle(), -1).cx, width) << part;
    }
    // The details start with the whole sentence, in one line of their width.
    ui::Label* detail = LabelOf(Row(row), "detail_label");
    const std::string first = detail->GetText().substr(0, detail->GetText().find('\n'));
    EXPECT_EQ(first, "Error: " + sentence);
    // Expanded and arranged before measuring, because the width used below is that of the detail
    // label as laid out. It is collapsed again so the next row starts from the same state.
    SetDetailExpanded(Row(row), true);
    window->ArrangeNow();
    EXPECT_EQ(ui::IRenderContext::MeasureText(first, ui::GlobalManager::GetFont(detail->GetFont()),
                                              detail->GetTextStyle(), detail->GetPos().Width())
                  .cy,
              ui::IRenderContext::MeasureText("E", ui::GlobalManager::GetFont(detail->GetFont()),
                                              detail->GetTextStyle(), detail->GetPos().Width())
                  .cy);
    SetDetailExpanded(Row(row), false);
  }
  window->ArrangeNow();
  // The eight codes fill rows 1 to 8, so the error-free domain is row 9. Taller error rows must
  // not stretch it: it keeps the height of the header.
  EXPECT_EQ(Row(std::size(codes) + 1)->GetPos().Height(), Row(0)->GetPos().Height());
  EXPECT_EQ(CellText(std::size(codes) + 1, "error_label"), "");
  std::filesystem::create_directories(Artefacts());
  EXPECT_TRUE(driver->Snapshot(Artefacts() + "/network_diagnosis_long_errors.png"));
}

// An expanded row shows its details under its cells, inside the row: the
// cells keep their height.
TEST_F(CustomUrlPanelTest, AnExpandedRowShowsItsDetailsBelowItsCells) {
  Detect("a.example,b.example");
  Answer(0, true, json{{"action_request_id", 7}});
  Result(0, json::array({Domain("a.example"), Domain("b.example", -102)}));
  window->ArrangeNow();
  // Row 2 is tested while row 1 is still open, so a neighbour's expanded details may not disturb
  // it either.
  for (size_t row : {1u, 2u}) {
    SCOPED_TRACE(row);
    // The collapsed height and the cell's position are copied before the click, because the layout
    // afterwards moves the row's bottom edge.
    const int collapsed = Row(row)->GetPos().Height();
    const ui::UiRect cell = LabelOf(Row(row), "url")->GetPos();
    ASSERT_TRUE(driver->Click(Row(row)->FindSubControl("btn_expand")));
    driver->RunPending();
    window->ArrangeNow();
    EXPECT_EQ(LabelOf(Row(row), "url")->GetPos().Height(), cell.Height());
    const ui::UiRect box = Row(row)->FindSubControl("detail_box")->GetPos();
    EXPECT_GE(box.top, cell.bottom);
    EXPECT_LE(box.bottom, Row(row)->GetPos().bottom);
    for (const char* name : {"detail_label_title", "detail_label", "detail_detect_list"}) {
      const ui::UiRect part = Row(row)->FindSubControl(name)->GetPos();
      EXPECT_GT(part.Height(), 0) << name;
      EXPECT_GE(part.top, box.top) << name;
      EXPECT_LE(part.bottom, box.bottom) << name;
    }
    EXPECT_GT(Row(row)->GetPos().Height(), collapsed);
  }
}

// Fixes the order, labels and units of the lines. The start time "0" becomes a date, while "20x6"
// is not a number and is printed as it stands.
TEST_F(CustomUrlPanelTest, TheHttpSummaryHasElevenLines) {
  HttpDetectInfo h;
  h.dnstime = "1";
  h.connecttime = "2";
  h.ssltime = "3";
  h.requestime = "4";
  h.responsecode = 204;
  h.cert = "CN=a.example";
  h.certvalidstart = "0";
  h.certvalidEnd = "20x6";
  h.sendbytes = "80";
  h.recvbytes = "1200";
  h.header = "HTTP/1.1 204 No Content";
  EXPECT_EQ(FormatHttpSummary(h),
            "Name lookup time: 1ms\n"
            "Connect time: 2ms\n"
            "TLS handshake time: 3ms\n"
            "Request time: 4ms\n"
            "HTTP status: 204\n"
            "Certificate: CN=a.example\n"
            "Certificate valid from: 1970-01-01 00:00:00\n"
            "Certificate valid until: 20x6\n"
            "Sent: 80 bytes\n"
            "Received: 1200 bytes\n"
            "Response headers: HTTP/1.1 204 No Content\n");
  // The same text must also reach the row: the panel fills its detail label from the detector's
  // JSON, here with the start time changed to 0.
  Detect("a.example");
  json domain = Domain("a.example");
  domain["domaindetect"]["certvalidstart"] = "0";
  Result(0, json::array({domain}));
  EXPECT_NE(CellText(1, "detail_label").find("Certificate valid from: 1970-01-01 00:00:00\n"), std::string::npos);
  EXPECT_EQ(CellText(1, "detail_label_title"), "HTTPS request");
}

// A certificate text with its labels but no names counts as no certificate, and the two dates
// vanish with it instead of showing 1970. An issuer brings the lines back although the text itself
// has not changed. The HTTP status line stays even when it is 0.
TEST_F(CustomUrlPanelTest, NoCertificateLinesWithoutACertificate) {
  HttpDetectInfo h;
  h.neterror = -102;
  h.cert = "issuer: , subject ";
  h.certvalidstart = "0";
  h.certvalidEnd = "0";
  const std::string summary = FormatHttpSummary(h);
  EXPECT_EQ(summary.find("Certificate"), std::string::npos) << summary;
  EXPECT_NE(summary.find("HTTP status: 0\n"), std::string::npos) << summary;
  h.cert_issuer = "Test CA";
  EXPECT_NE(FormatHttpSummary(h).find("Certificate: issuer: , subject \n"), std::string::npos);
}

TEST_F(CustomUrlPanelTest, EveryNetErrorHasADescriptionInEveryLanguage) {
  for (const char* language : {"en_US", "ja_JP", "zh_CN"}) {
    std::ifstream file(Resources() + "/lang/" + language + "/gdstrings.ini");
    ASSERT_TRUE(file) << language;
    std::set<std::string> ids;
    // An id counts when something follows its equals sign, so an empty translation is reported as
    // missing.
    for (std::string line; std::getline(file, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && eq + 1 < line.size()) ids.insert(line.substr(0, eq));
    }
// The list header calls this macro once for each net error, so including it inside the loop checks
// them in the current language. A value of -105 looks for "IDS_NETWORK_NET_ERROR_-105". The value
// -1 is left out, and the macro is undefined afterwards so that it does not reach other code.
#define NET_ERROR(name, value)                                                             \
  if ((value) != -1) {                                                                     \
    EXPECT_TRUE(ids.count("IDS_NETWORK_NET_ERROR_" + std::to_string(value))) << language \
                                                                             << " " #name; \
  }
#include "net/net_error_list.h"
#undef NET_ERROR
  }
}

TEST_F(CustomUrlPanelTest, AddressRowsTakeTheConnectsOfTheirOwnAddress) {
  json domain = Domain("a.example");
  domain["dnsdetect"]["dnslookupip"] = json::array({
      {{"ip", "9.0.0.1"}},
      {{"ip", "1.2.3.4"}, {"ipinfo", {{"country", "DE"}}}},
      {{"ip", "2001:db8::1"}},
      {{"ip", "10.0.0.1"}},
      {{"ip", "1.2.3.4"}, {"ipinfo", {{"country", "NL"}}}},
  });
  auto connect = [](const char* ip, json info) { return json{{"connectip", ip}, {"connectinfo", info}}; };
  domain["connectdetect"] = json::array({
      connect("1.2.3.4:443", json::array({{{"code", 0}, {"connecttime", "9"}}})),
      connect("11.2.3.45:443", json::array({{{"code", 0}, {"connecttime", "1"}}})),
      connect("[2001:db8::1]:443", json::array({{{"code", -111}}, {{"code", 0}, {"connecttime", "7"}}})),
      connect("9.0.0.1", json::array({{{"code", 0}, {"connecttime", "4"}}})),
      connect("1.2.3.4:443", json::array({{{"code", 0}, {"connecttime", "6"}}})),
      connect("1.2.3.4:80", json::array({{{"code", -118}}})),
  });
  Detect("a.example");
  Result(0, json::array({domain}));
  EXPECT_EQ(DetailRows(1), (std::vector<std::string>{
                               "DNS lookup: 3 ms|TCP connects",
                               "1.2.3.4\n (NL)|1.2.3.4:443 6ms\n1.2.3.4:80 -118\n",
                               "10.0.0.1\n|",
                               "2001:db8::1\n|[2001:db8::1]:443 -111 7ms\n",
                               "9.0.0.1\n|9.0.0.1 4ms\n",
                           }));

  // The addresses are still in the record, so it is the failed DNS code that suppresses the
  // details.
  domain["dnsdetect"]["dnscode"] = 3;
  Detect("a.example");
  Result(1, json::array({domain}));
  EXPECT_TRUE(DetailRows(1).empty()) << "a failed lookup shows no details";
}

// A refused start ends the run, whereas a reply that cannot be parsed just shows the warning and
// keeps waiting. The same callback can therefore still bring the task id and the result, which
// replaces the warning with the normal image.
TEST_F(CustomUrlPanelTest, StartFailuresAndUnreadableRepliesShowTheWarning) {
  Detect("a.example");
  Answer(0, false, json("error_code: -1001"));
  EXPECT_EQ(Status(), kWarning);
  EXPECT_FALSE(Running());

  Detect("a.example");
  Answer(1, true, json("not json"));
  EXPECT_EQ(Status(), kWarning);
  EXPECT_TRUE(Running()) << "an unreadable reply leaves the check running";
  Answer(1, true, json{{"action_request_id", 4}});
  Answer(1, true, json::object());
  EXPECT_EQ(List()->GetCount(), 1u) << "a result without a list shows the header alone";
  EXPECT_EQ(Status(), kNormal);

  // The next run looks the detector up in the engine and finds none. The panel has to end it
  // itself, since no reply will ever come to do so.
  shell.engine->objects.erase("global.vespin_detector");
  Detect("a.example");
  EXPECT_EQ(Status(), kWarning);
  EXPECT_FALSE(Running()) << "no detector gives the input back";
  EXPECT_FALSE(In<ui::RichEdit>("detect_url_edit")->IsReadOnly());
}

// Without a task id there is nothing to send to the detector, so the panel ends the run at once.
// The replies that follow belong to a finished run: they may neither add rows nor change what is
// saved.
TEST_F(CustomUrlPanelTest, CancelBeforeTheTaskIdEndsTheRunHere) {
  Detect("a.example");
  Cancel();
  EXPECT_TRUE(Calls("vespin_cancel_task").empty()) << "no task id yet";
  EXPECT_EQ(Status(), kInit);
  EXPECT_FALSE(Running());
  EXPECT_EQ(Reports("click:cancel_detect"), std::vector<std::string>{"click:cancel_detect:1000:0"});
  Answer(0, true, json{{"action_request_id", 7}});
  Result(0, json::array({Domain("a.example")}));
  EXPECT_EQ(List()->GetCount(), 0u) << "the old run's replies are dropped";
  EXPECT_EQ(Saved(), json::parse(R"({"result":[]})"));
}

TEST_F(CustomUrlPanelTest, ACancelledCheckKeepsThePreviousResultsForSaving) {
  Detect("a.example");
  Answer(0, true, json{{"action_request_id", 7}});
  Result(0, json::array({Domain("a.example")}));
  // Kept for comparison: the saved data must stay equal to this through the second, cancelled run.
  json first = Saved();
  ASSERT_EQ(first["result"].size(), 1u);
  EXPECT_EQ(first["result"][0]["domain"], "a.example");

  Detect("b.example");
  Answer(1, true, json{{"action_request_id", 8}});
  Cancel();
  auto cancels = Calls("vespin_cancel_task");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]->payload, R"({"request_id":8})");
  // A refused cancel must leave the cancel button usable, as the detector is still working; the
  // second attempt relies on that.
  cancels[0]->reply(false, "error_code: -1");
  driver->RunPending();
  EXPECT_TRUE(Running()) << "a refused cancel leaves the check running";
  Cancel();
  Calls("vespin_cancel_task")[1]->reply(true, "error_code: 0");
  driver->RunPending();
  EXPECT_FALSE(Running());
  EXPECT_EQ(Status(), kInit);
  EXPECT_EQ(List()->GetCount(), 0u);
  // The cancel clears the rows but not the stored results, so the list is empty while the last
  // finished check can still be saved.
  EXPECT_EQ(Saved(), first);
  // The cancelled run's result no longer arrives on screen.
  Result(1, json::array({Domain("b.example")}));
  EXPECT_EQ(List()->GetCount(), 0u);
  EXPECT_EQ(Saved(), first);
}

TEST_F(CustomUrlPanelTest, ANewCheckDropsTheOlderRunsReplies) {
  Detect("a.example");
  Answer(0, true, json{{"action_request_id", 7}});
  Cancel();
  Calls("vespin_cancel_task")[0]->reply(true, "");
  driver->RunPending();
  Detect("b.example");
  // The old result arrives while the new run has no task id yet, so it has to be recognised by the
  // callback it came through. Taking it as the new run's would show the wrong domain and end the
  // check early.
  Result(0, json::array({Domain("a.example")}));
  EXPECT_EQ(List()->GetCount(), 0u);
  EXPECT_TRUE(Running());
  Answer(1, true, json{{"action_request_id", 8}});
  Result(1, json::array({Domain("b.example")}));
  EXPECT_EQ(Column("url"), (std::vector<std::string>{"Domain", "b.example"}));
}

// Walks through one round trip: check, save, enter recover mode, open the file, leave the mode.
// The 1500 ms request shows that the warning is worked out again from the restored data.
TEST_F(CustomUrlPanelTest, SavedResultsComeBackFromAnOpenedFile) {
  Detect("a.example,b.example");
  Answer(0, true, json{{"action_request_id", 7}});
  Result(0, json::array({Domain("a.example"), Domain("b.example", 0, "1500")}));
  json saved = Saved();

  // Argument 1 enters recover mode and 0 leaves it. Entering clears the view and locks both the
  // input and the button, so no check can start over an opened file.
  Notify(kPageNotifyRecoverState, 1);
  EXPECT_EQ(List()->GetCount(), 0u);
  EXPECT_EQ(Status(), kInit);
  EXPECT_FALSE(In("detect_button")->IsEnabled());
  EXPECT_FALSE(In("detect_url_edit")->IsEnabled());
  EXPECT_TRUE(In<ui::RichEdit>("detect_url_edit")->IsReadOnly());
  Restore({{"network_url_detect", saved}});
  EXPECT_EQ(Column("url"), (std::vector<std::string>{"Domain", "a.example", "b.example"}));
  EXPECT_EQ(CellText(2, "status"), "warning");
  EXPECT_EQ(Status(), kWarning);
  // Saving the restored view must give the same data back, so opening and saving a file loses
  // nothing.
  EXPECT_EQ(Saved(), saved);

  // A file without this panel's member replaces the earlier results with an empty list; keeping
  // them would show data that is not from the file.
  Notify(kPageNotifyRecoverState, 1);
  Restore({{"diagnosis", json::object()}});
  EXPECT_EQ(List()->GetCount(), 1u) << "a file without the member shows the header alone";
  EXPECT_EQ(Status(), kNormal);
  EXPECT_EQ(Saved(), json::parse(R"({"result":[]})"));

  // Not JSON, or not an object: ignored.
  tools->Fire("event.parse.userdata", "{oops");
  tools->Fire("event.parse.userdata", base::WriteJsonText(json{{"json_value", "[1]"}}));
  driver->RunPending();
  EXPECT_EQ(List()->GetCount(), 1u);

  Notify(kPageNotifyRecoverState, 0);
  EXPECT_TRUE(In("detect_button")->IsEnabled());
  EXPECT_TRUE(In("detect_url_edit")->IsEnabled());
  EXPECT_FALSE(In<ui::RichEdit>("detect_url_edit")->IsReadOnly());
  EXPECT_EQ(List()->GetCount(), 0u);
  EXPECT_EQ(Status(), kInit);
}

// Entering the mode asks the detector to cancel, but that request is never answered here. The
// panel may not wait for it: the restored rows are shown at once and the run's late result is
// dropped.
TEST_F(CustomUrlPanelTest, EnteringRecoverModeCancelsARunningCheck) {
  Detect("a.example");
  Answer(0, true, json{{"action_request_id", 7}});
  Notify(kPageNotifyRecoverState, 1);
  ASSERT_EQ(Calls("vespin_cancel_task").size(), 1u);
  EXPECT_EQ(Calls("vespin_cancel_task")[0]->payload, R"({"request_id":7})");
  Restore({{"network_url_detect", {{"result", json::array({Domain("saved.example")})}}}});
  Result(0, json::array({Domain("late.example")}));
  EXPECT_EQ(Column("url"), (std::vector<std::string>{"Domain", "saved.example"}))
      << "a late reply does not write into the restored view";
  EXPECT_EQ(Saved()["result"][0]["domain"], "saved.example");
}


TEST_F(CustomUrlPanelTest, RepliesAndCancelsAreLogged) {
  zc::testing::ScopedLogCapture logs;
  Detect("a.example");
  EXPECT_TRUE(logs.Contains("On Button Click button: detect_button"));
  // The logged size is the length of the reply text: "{broken" has 7 characters.
  Answer(0, true, json("{broken"));
  EXPECT_TRUE(logs.Contains("Invoke success: 1 result size: 7"));
  // The entries are searched by hand because the severity has to be checked along with the
  // message: an unreadable reply is logged as an error.
  bool parse_error = false;
  for (const auto& entry : logs.entries()) {
    parse_error = parse_error || (entry.message == "parse result failed, result: {broken" &&
                                  entry.severity == logging::LOGGING_ERROR);
  }
  EXPECT_TRUE(parse_error);
  Answer(0, true, json{{"action_request_id", 2}});
  Cancel();
  Calls("vespin_cancel_task")[0]->reply(true, "error_code: 0");
  driver->RunPending();
  EXPECT_TRUE(logs.Contains("cancel ip detect success: 1 result: error_code: 0"));
  Detect("a.example");
  Answer(1, false, json("error_code: -1004"));
  EXPECT_TRUE(logs.Contains("Invoke failed result: error_code: -1004"));
}

// The real check is that the late calls return at all: a callback that still used the destroyed
// panel would fail here. Three ways in are tried: the detection reply, the cancel reply and the
// opened-file event.
TEST_F(CustomUrlPanelTest, RepliesAfterThePanelIsGoneChangeNothing) {
  Detect("a.example");
  // Copied out so that it can be called by the test itself once the panel is gone.
  zel::ActionReplyCallback reply = Calls("domain_detect")[0]->reply;
  Answer(0, true, json{{"action_request_id", 2}});
  Cancel();
  zel::ActionReplyCallback cancel_reply = Calls("vespin_cancel_task")[0]->reply;
  auto* box = dynamic_cast<ui::Box*>(panel->GetParent());
  ASSERT_NE(box, nullptr);
  auto weak = panel->GetWeakPtr();
  box->Remove(panel);
  // Cleared at once, as the fixture's helpers go through this pointer. The pending work runs
  // before the weak pointer is checked, so a destruction that was put off is finished by then.
  panel = nullptr;
  driver->RunPending();
  ASSERT_FALSE(weak) << "the panel is destroyed";
  reply(true, base::WriteJsonText(json{{"result", json::array({Domain("a.example")})}}));
  cancel_reply(true, "");
  tools->Fire("event.parse.userdata", base::WriteJsonText(json{{"json_value", "{}"}}));
  driver->RunPending();
  EXPECT_EQ(Calls("domain_detect").size(), 1u);
}

// The duration is passed as text, which "{:d}" does not accept, and the last brace is never
// closed. A translation like this must not break the row: the pattern itself is shown, without the
// time.
TEST_F(CustomUrlPanelTest, ADnsPatternThatDoesNotFitIsShownAsItIs) {
  ui::GlobalManager::LoadLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_DOMAIN_DETAIL_DNS=DNS {:d} ms {\n");
  Detect("a.example");
  Result(0, json::array({Domain("a.example")}));
  ASSERT_FALSE(DetailRows(1).empty());
  EXPECT_EQ(DetailRows(1)[0], "DNS {:d} ms {|TCP connects");
}

// One notification makes each of the three panels store its own item. The list is compared whole,
// so a panel that stored twice would fail the test as well.
TEST_F(CustomUrlPanelTest, OneDataCollectionStoresThisPanelsAndThePingPanelsItems) {
  Notify(kPageNotifyCollectUserData, 0);
  std::vector<std::string> keys;
  for (Invocation* call : tools->Calls("action.add.userdata")) {
    keys.push_back(base::ParseJsonText(call->payload)["key"].get<std::string>());
  }
  // Sorted because the order in which the panels answer does not matter.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"network_env_detect", "network_netlink_detect", "network_url_detect"}));
}

// Holds the detector's hand-over until the test lets it go.
class LateDetectorEngine : public FakeEngine {
 public:
  // Withholds the detector alone; requests for other objects go to the base class and are served
  // as usual.
  void GetGlobalObject(std::string name, zel::ObjectCallback callback) override {
    if (name == "global.vespin_detector") held.push_back(std::move(callback));
    else FakeEngine::GetGlobalObject(std::move(name), std::move(callback));
  }
  // In the order of the requests, so index 0 belongs to the first run started after the engine was
  // swapped.
  std::vector<zel::ObjectCallback> held;
};

TEST_F(CustomUrlPanelTest, ACancelBeforeTheDetectorArrivesStopsTheRun) {
  auto late = std::make_shared<LateDetectorEngine>();
  // The objects are copied over so that lookups of anything but the detector still succeed. The
  // panel is already open at this point, so the test relies on it asking the engine for the
  // detector at each run.
  late->objects = shell.engine->objects;
  shell.real_engine = late;
  Detect("a.example");
  ASSERT_EQ(late->held.size(), 1u);
  Cancel();
  EXPECT_FALSE(Running());
  EXPECT_EQ(Status(), kInit);
  // The detector arrives after the cancel, so the panel must check that the run is still wanted
  // before it sends the request.
  late->held[0](detector);
  driver->RunPending();
  EXPECT_TRUE(Calls("domain_detect").empty()) << "the cancelled run sends nothing";

  Detect("b.example");
  Cancel();
  Detect("c.example");
  ASSERT_EQ(late->held.size(), 3u);
  // Index 1 belongs to the cancelled b.example and is released while c.example is waiting. A check
  // that merely asked whether some run is active would let it through and send the wrong request.
  late->held[1](detector);
  late->held[2](detector);
  driver->RunPending();
  ASSERT_EQ(Calls("domain_detect").size(), 1u) << "only the newest run asks";
  EXPECT_EQ(base::ParseJsonText(Calls("domain_detect")[0]->payload), json::parse(R"([{"domain":"c.example"}])"));
}

}  // namespace
}  // namespace curavel_test
}  // namespace curavel
