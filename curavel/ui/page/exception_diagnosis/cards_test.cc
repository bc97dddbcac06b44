/*
 * Shows results in the third-party and virtual machine cards and compares what their controls then
 * hold. Rows() reads a list back as plain records and Look() sums up a section in one string, so
 * most checks compare whole rows or whole looks. Clicks are sent to the controls, and their effect
 * is read from the dialogs collected by the test controller, the toasts and the reports of the
 * fake shell. Each test gets its own window, root box and controller; a card is added to the root
 * before it is used.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/utf_string_conversions.h"
#include "curavel/ui/page/exception_diagnosis/third_party_card.h"
#include "curavel/ui/page/exception_diagnosis/vdi_card.h"
#include "curavel/ui/ui_test_support.h"
#include "ui/builder.h"
#include "ui/controls.h"
#include "ui/global_manager.h"

namespace curavel {
namespace curavel_test {
namespace {

namespace mb = zel::plugin::module_block;
namespace si = zel::sysinfo;

// The expected texts and image names are written out here instead of taken from the code under
// test, so that a change there makes a test fail.
constexpr char kNull[] = "None found";
constexpr char kInit[] = "ui_exception_diagnosis\\icon_init.svg";
constexpr char kLoading[] = "..\\public\\animation\\ani_loading_ex.gif";
constexpr char kNormal[] = "ui_exception_diagnosis\\diagnose_normal.svg";
constexpr char kWarning[] = "ui_exception_diagnosis\\icon_warning.svg";
// Spelled exactly like kRowIconNormal in card_style.h, as rows are compared by image name.
constexpr char kMarkClear[] = "ui_exception_diagnosis\\icon_result_noraml.svg";
constexpr char kMarkSet[] = "ui_exception_diagnosis\\icon_result_warning.svg";

// Collects the block requests instead of opening a dialog. The factory answers true, as if the
// dialog had been shown, and no test calls on_confirm, so a request goes no further than
// `dialogs`.
class TestController : public BlockModuleControllerBase {
 public:
  TestController() {
    SetBlockDialogFactory([this](BlockDialogRequest request) {
      dialogs.push_back(std::move(request));
      return true;
    });
  }
  void OnBlockModulesResult(const mb::BlockModuleLists&) override {}
  void OnBrandInfoChanged(const zel::plugin::brand_info::BasicBrandInfo&, bool) override {}
  std::vector<BlockDialogRequest> dialogs;
};

// One list row as plain values. The defaulted comparison covers all five fields, so a single check
// of a vector pins texts, mark, colour, visibility and order together.
struct Row {
  std::string icon;
  std::string first;
  std::string second;
  std::string second_color;
  bool second_visible = false;
  bool operator==(const Row&) const = default;
};

// gtest finds this operator by argument lookup and prints rows with it when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.icon << ", '" << r.first << "', '" << r.second << "', " << r.second_color << ", "
             << r.second_visible << "}";
}

// Gives null for a null parent and for a control that is no box, so calls can be nested: a missing
// outer box yields null, not a crash.
ui::Control* In(ui::Control* parent, const std::string& name) {
  auto* box = dynamic_cast<ui::Box*>(parent);
  return box ? box->FindSubControl(name) : nullptr;
}

// Reads the rows in display order. A control missing from a row leaves its fields at their
// defaults. A null list gives no rows, the same as an empty one, so an expectation of no rows does
// not prove that the list exists.
std::vector<Row> Rows(ui::Control* list) {
  std::vector<Row> rows;
  auto* box = dynamic_cast<ui::Box*>(list);
  if (!box) return rows;
  for (ui::Control* child : box->items()) {
    Row row;
    if (ui::Control* icon = In(child, "icon")) row.icon = icon->GetBkImage();
    if (auto* l = dynamic_cast<ui::Label*>(In(child, "item_1"))) row.first = l->GetText();
    if (auto* l = dynamic_cast<ui::Label*>(In(child, "item_2"))) {
      row.second = l->GetText();
      row.second_color = l->GetStateTextColor(ui::kControlStateNormal);
      row.second_visible = l->IsVisible();
    }
    rows.push_back(row);
  }
  return rows;
}

// A bare window whose root holds the card under test.
class CardsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window = std::make_unique<ui::Window>();
    // Set before any card is made, so that layouts and images are looked up in the program's own
    // theme folder.
    window->SetResourcePath(ui::GlobalManager::GetThemePath() + "curavel");
    window->SetInitSize(760, 900);
    ASSERT_TRUE(window->CreateWnd(nullptr, "cards", ui::kWsOverlappedWindow));
    root = new ui::VBox();
    root->SetBkColor("color_bkg");
    window->SetRoot(root);
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window.get());
    std::filesystem::create_directories(Artefacts());
  }
  // The driver holds a plain pointer to the window and goes first. The controller is a member and
  // is destroyed with the fixture, after this, so unless a test resets it earlier it outlives the
  // window and its cards.
  void TearDown() override {
    driver.reset();
    window->DestroyWindow();
    window.reset();
    UiTest::TearDown();
  }
  // The card gets a weak pointer, which lets a test destroy the controller while the card lives
  // on.
  ThirdPartyCard* MakeThirdParty() {
    auto* card = ThirdPartyCard::Create(controller->AsWeakPtr());
    root->Add(card);
    return card;
  }
  // Sends the click notification straight to the control instead of going through the driver's
  // click. It therefore reaches a button inside a hidden box too, which the test without modules
  // relies on.
  void Click(ui::Control* control) {
    ASSERT_NE(control, nullptr);
    window->SendNotify(control, ui::kEventClick);
    driver->RunPending();
  }
  // The section's icon, colour, content shown and buttons shown.
  std::string Look(ui::Control* section) {
    // Builds "icon|colour|open or closed|buttons". The last part is "-C" when open, "E-" when
    // folded by its button and "--" in the idle state. The four controls are used unchecked, so
    // call this only for sections that have them all.
    ui::Control* content = In(section, "content_div");
    return In(section, "ico_title")->GetBkImage() + "|" + content->GetBkColor() + "|" +
           (content->IsVisible() ? "open" : "closed") + "|" + (In(section, "btn_expand")->IsVisible() ? "E" : "-") +
           (In(section, "btn_contract")->IsVisible() ? "C" : "-");
  }

  std::unique_ptr<ui::Window> window;
  ui::VBox* root = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
  // Made together with the fixture, so it exists before any test body asks for a card.
  std::unique_ptr<TestController> controller = std::make_unique<TestController>();
};

// Type 0 is a normal module and 1 a boost one; the tests use other numbers for types the card has
// to leave out.
mb::BlockModuleInfo Module(int type, const std::string& app, std::set<std::string> features = {}) {
  mb::BlockModuleInfo info;
  info.type = type;
  info.app_name = app;
  info.feature = std::move(features);
  return info;
}

TEST_F(CardsTest, NoModulesShowOnePlaceholderAndTheBlockButtonWarns) {
  ThirdPartyCard* card = MakeThirdParty();
  ui::Control* section = In(card, "third_module");
  // The box with the block button is hidden both before any result and after an empty one.
  EXPECT_FALSE(In(section, "dll_block_div")->IsVisible());
  card->ShowBlockModules({});
  ui::Control* list = In(section, "result_content_div_list");
  // Module texts end in a space after the file names, so with no name only the space is left. The
  // second label is hidden as well, unlike in the placeholder rows of the other lists.
  EXPECT_EQ(Rows(list), (std::vector<Row>{{kMarkClear, kNull, " ", "black", false}}));
  EXPECT_EQ(Look(section), std::string(kNormal) + "|bg_diagnosis_result_normal|open|-C");
  EXPECT_FALSE(In(section, "dll_block_div")->IsVisible());
  EXPECT_FALSE(In(list->GetParent(), "block_btn")->IsVisible());

  // The placeholder is never blocked: the controller only warns.
  Click(In(section, "dll_block"));
  EXPECT_TRUE(controller->dialogs.empty());
  ASSERT_EQ(shell.toasts.size(), 1u);
  EXPECT_EQ(shell.toasts[0].text, "Choose the modules to block first");
  EXPECT_EQ(shell.toasts[0].type, 0);
}

TEST_F(CardsTest, AnApplicationInBothMapsIsOneRowFromTheBlockMap) {
  shell.feature_names = {{"inject", "Injection"}};
  ThirdPartyCard* card = MakeThirdParty();
  mb::BlockModuleLists lists;
  // The same application name in both maps, with a feature on the second entry only, shows which
  // entry decides the row and that file names from both are joined.
  lists.block["C:\\App\\one.dll"] = Module(0, "Helper");
  lists.unblock["C:\\App\\two.dll"] = Module(0, "Helper", {"inject"});
  card->ShowBlockModules(lists);
  ui::Control* section = In(card, "third_module");
  // The row keeps what its first entry said: the block map, no features.
  EXPECT_EQ(Rows(In(section, "result_content_div_list")),
            (std::vector<Row>{{kMarkClear, "Helper", "one.dll,two.dll ", "black", true}}));
  // The section warns although its only row has the clear mark: row mark and section look are
  // decided separately.
  EXPECT_EQ(Look(section), std::string(kWarning) + "|bg_diagnosis_result_warning|open|-C");
  // No dialog opens, so two.dll, merged into a row marked as blocked, is not offered for blocking.
  Click(In(section, "dll_block"));
  EXPECT_TRUE(controller->dialogs.empty());
  EXPECT_EQ(shell.toasts.size(), 1u);
}

TEST_F(CardsTest, BoostModulesAreOneRowEachAndGoToTheBoostGroup) {
  ThirdPartyCard* card = MakeThirdParty();
  mb::BlockModuleLists lists;
  // Added as b, then a, and expected as a, then b. Sharing the name "Booster" does not merge boost
  // modules.
  lists.unblock["D:\\Boost\\b.dll"] = Module(1, "Booster");
  lists.unblock["D:\\Boost\\a.dll"] = Module(1, "Booster");
  lists.unblock["C:\\App\\n.dll"] = Module(0, "Normal");
  // Type 7 is neither normal nor boost: four modules go in and three rows come out, with the boost
  // rows first.
  lists.unblock["C:\\App\\odd.dll"] = Module(7, "Other");
  card->ShowBlockModules(lists);
  ui::Control* section = In(card, "third_module");
  const std::string boost = " may be a game booster module";
  EXPECT_EQ(Rows(In(section, "result_content_div_list")),
            (std::vector<Row>{{kMarkSet, "Booster", "a.dll" + boost, "color_warning", true},
                              {kMarkSet, "Booster", "b.dll" + boost, "color_warning", true},
                              {kMarkSet, "Normal", "n.dll ", "color_warning", true}}));
  Click(In(section, "dll_block"));
  ASSERT_EQ(controller->dialogs.size(), 1u);
  // The dialog gets bare file names, without the trailing space or the booster remark of the rows,
  // and with the two groups kept apart.
  EXPECT_EQ(controller->dialogs[0].normal_text, "n.dll");
  EXPECT_EQ(controller->dialogs[0].boost_text, "a.dll,b.dll");
  EXPECT_FALSE(controller->dialogs[0].boost_checked);
  EXPECT_TRUE(shell.toasts.empty());
}

TEST_F(CardsTest, RowsAreOrderedByUtf16CodeUnits) {
  ThirdPartyCard* card = MakeThirdParty();
  mb::BlockModuleLists lists;
  // U+FF3A sorts before U+1D49C in UTF-8 bytes, after it in UTF-16 units.
  for (const char* app : {"\xEF\xBC\xBA", "\xF0\x9D\x92\x9C", "beta", "Alpha", "alpha"}) {
    // The paths sort by their UTF-8 bytes in the map, so the expected order cannot come from the
    // map alone.
    lists.block[std::string("C:\\") + app + ".dll"] = Module(0, app);
  }
  card->ShowBlockModules(lists);
  std::vector<std::string> order;
  for (const Row& row : Rows(In(In(card, "third_module"), "result_content_div_list"))) order.push_back(row.first);
  // In UTF-16, U+1D49C starts with the surrogate D835, which is below FF3A, though its UTF-8 lead
  // byte F0 is above EF. Capitals come before small letters, as 0x41 is below 0x61.
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "alpha", "beta", "\xF0\x9D\x92\x9C", "\xEF\xBC\xBA"}));
}

TEST_F(CardsTest, Utf16OrderMatchesTheConvertedTexts) {
  // Chosen around the surrogate range: U+E000 is the first unit above it, and U+1F600 and U+1F601
  // share the high surrogate D83D and differ only in the low one. The last literal is split
  // because "a" would otherwise be read as part of the hex escape.
  const std::vector<std::string> texts = {"",          "a",          "B",          "b",        "ab",
                                          "\xC3\xA9", "\xE4\xB8\xAD", "\xEE\x80\x80", "\xEF\xBC\xBA",
                                          "\xF0\x9D\x92\x9C", "x\xF0\x9F\x98\x80", "x\xEF\xBF\xBD",
                                          "x\xF0\x9F\x98\x81", "\xE4\xB8\xAD" "a"};
  // Every ordered pair is tried, so both directions are covered, and each text against itself,
  // where "less" must be false.
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      EXPECT_EQ(Utf16Less()(a, b), base::UTF8ToUTF16(a) < base::UTF8ToUTF16(b)) << a << " vs " << b;
    }
  }
}

TEST_F(CardsTest, FeaturesFillTheInjectPattern) {
  struct Case {
    std::set<std::string> features;
    std::string detail;
  };
  shell.feature_names = {{"a", "Overlay"}, {"b", "Input"}};
  // No features leave only the file name. Known ones are joined without a separator, so a and b
  // give "OverlayInput". An unknown one adds no name, but the pattern around it still appears.
  const Case cases[] = {
      {{}, "x.dll "},
      {{"a", "b"}, "x.dll injected into the product: OverlayInput"},
      {{"unknown"}, "x.dll injected into the product: "},
  };
  // One card serves all cases: each result replaces the previous rows, which is why one row is
  // expected every time.
  ThirdPartyCard* card = MakeThirdParty();
  for (const Case& c : cases) {
    mb::BlockModuleLists lists;
    lists.unblock["C:\\x.dll"] = Module(0, "App", c.features);
    card->ShowBlockModules(lists);
    auto rows = Rows(In(In(card, "third_module"), "result_content_div_list"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second, c.detail);
  }
}

TEST_F(CardsTest, OnlyUnknownTypesLeaveTheListEmpty) {
  ThirdPartyCard* card = MakeThirdParty();
  mb::BlockModuleLists lists;
  lists.block["C:\\x.dll"] = Module(2, "App");
  card->ShowBlockModules(lists);
  ui::Control* section = In(card, "third_module");
  // Not even the placeholder appears: it stands for empty maps, not for maps whose modules were
  // all left out.
  EXPECT_TRUE(Rows(In(section, "result_content_div_list")).empty());
  EXPECT_EQ(Look(section), std::string(kNormal) + "|bg_diagnosis_result_normal|open|-C");
}

TEST_F(CardsTest, BlockAndUnblockDoNothingOnceTheControllerIsGone) {
  ThirdPartyCard* card = MakeThirdParty();
  ui::Control* section = In(card, "third_module");
  Click(In(section, "dll_unblock"));
  // With a live controller the click is reported once, with nothing after the last colon.
  EXPECT_EQ(Reports("click:unblock_module"), std::vector<std::string>{"click:unblock_module:"});
  controller.reset();
  Click(In(section, "dll_unblock"));
  Click(In(section, "dll_block"));
  // Still the one report from before the reset: the second unblock click added none, and the block
  // click did not even warn.
  EXPECT_EQ(Reports("click:unblock_module").size(), 1u);
  EXPECT_TRUE(shell.toasts.empty());
}

// The tests expect -1 to read "Unknown", 0 "On" and anything else "Off".
si::SecurityProduct Product(const std::string& name, int32_t state) {
  si::SecurityProduct p;
  p.name = name;
  p.state = state;
  return p;
}

TEST_F(CardsTest, SecurityProductsAndDrivers) {
  ThirdPartyCard* card = MakeThirdParty();
  si::ThirdSoftwareInfo info;
  info.antivirus = {Product("Guard", -1), Product("Shield", 0), Product("Wall", 1), Product("Odd", 3)};
  // The states follow the Windows service numbering, where 4 is running and 7, used further down,
  // is paused; 12 is no such state and reads "unknown".
  info.drivers = {{"gsvc", "Guard", "C:\\drv\\g.sys", 4}, {"hsvc", "Hook", "C:\\drv\\h.sys", 12}};
  // The third argument decides the look of the security section and the fourth that of the
  // firewall section; zero means normal.
  card->ShowSecuritySoftware(info, false, 2, 0);
  ui::Control* secures = In(card, "secures");
  ui::Control* products = In(secures, "result_content_div_secures");
  ui::Control* drivers = In(secures, "result_content_div_drivers");
  EXPECT_EQ(Rows(In(products, "result_content_div_list")),
            (std::vector<Row>{{kMarkSet, "Guard", "Unknown", "color_warning", true},
                              {kMarkSet, "Shield", "On", "color_warning", true},
                              {kMarkClear, "Wall", "Off", "black", true},
                              {kMarkClear, "Odd", "Off", "black", true}}));
  EXPECT_EQ(Rows(In(drivers, "result_content_div_list")),
            (std::vector<Row>{{kMarkSet, "Guard", "C:\\drv\\g.sys  [The gsvc is running]", "color_warning", true},
                              {kMarkSet, "Hook", "C:\\drv\\h.sys  [The hsvc is unknown]", "color_warning", true}}));
  EXPECT_EQ(Look(secures), std::string(kWarning) + "|bg_diagnosis_result_warning|open|-C");
  for (ui::Control* sub : {products, drivers}) {
    EXPECT_TRUE(In(sub, "result_content_div_list")->IsVisible());
    EXPECT_TRUE(In(sub, "btn_contract")->IsVisible());
    EXPECT_FALSE(In(sub, "btn_expand")->IsVisible());
  }

  // A list's own buttons hide and show that list only.
  Click(In(products, "btn_contract"));
  EXPECT_FALSE(In(products, "result_content_div_list")->IsVisible());
  EXPECT_TRUE(In(products, "btn_expand")->IsVisible());
  // The drivers list and the section itself stay open: products, drivers and section have buttons
  // of the same names but fold separately.
  EXPECT_TRUE(In(drivers, "result_content_div_list")->IsVisible());
  EXPECT_TRUE(In(secures, "content_div")->IsVisible());
  Click(In(products, "btn_expand"));
  EXPECT_TRUE(In(products, "result_content_div_list")->IsVisible());

  // The section's own buttons come first in its tree and fold the section.
  EXPECT_FALSE(products->IsAncestorOf(In(secures, "btn_contract")));
  // The section's own button has to be the first of its name in the tree, or this lookup would
  // find a list's button instead.
  Click(In(secures, "btn_contract"));
  EXPECT_EQ(Look(secures), std::string(kWarning) + "|bg_diagnosis_result_warning|closed|E-");
  Click(In(secures, "btn_expand"));
  EXPECT_EQ(Look(secures), std::string(kWarning) + "|bg_diagnosis_result_warning|open|-C");

  // Text from outside that looks like a pattern stays as it is.
  info.antivirus.clear();
  // The name and path hold both printf and brace patterns. They would be damaged if the finished
  // text were used as a format again.
  info.drivers = {{"%s{}", "P", "C:\\%n{0}", 7}};
  card->ShowSecuritySoftware(info, false, 0, 0);
  // With no products the placeholder has an empty, visible second text.
  EXPECT_EQ(Rows(In(products, "result_content_div_list")), (std::vector<Row>{{kMarkClear, kNull, "", "black", true}}));
  EXPECT_EQ(Rows(In(drivers, "result_content_div_list"))[0].second, "C:\\%n{0}  [The %s{} is paused]");
  // The look is normal although a driver is listed, because the third argument is 0: the look
  // follows that number, not the rows.
  EXPECT_EQ(Look(secures), std::string(kNormal) + "|bg_diagnosis_result_normal|open|-C");
}

TEST_F(CardsTest, FirewallRowsAndTheProductsProfiles) {
  struct Case {
    bool listed;
    int32_t state;
    std::optional<Row> app_row;
  };
  // The state is a mask of Windows firewall profiles: domain 1, private 2, public 4. So 5 gives
  // Domain+Public and 7 gives all three. 8 has none of these bits but is not zero, so it counts as
  // allowed with an empty list. 0 means blocked.
  const Case cases[] = {
      {true, 5, Row{kMarkClear, "Product", "Allowed:(Domain+Public)", "black", true}},
      {true, 7, Row{kMarkClear, "Product", "Allowed:(Domain+Private+Public)", "black", true}},
      {true, 8, Row{kMarkClear, "Product", "Allowed:()", "black", true}},
      {true, 0, Row{kMarkSet, "Product", "Blocked by the firewall", "color_warning", true}},
      {false, 0, std::nullopt},
  };
  ThirdPartyCard* card = MakeThirdParty();
  ui::Control* firewall = In(card, "firewall");
  for (const Case& c : cases) {
    // Two cases have state 0, so on a failure tell them apart by whether "Wall" is expected.
    SCOPED_TRACE(c.state);
    si::ThirdSoftwareInfo info;
    if (c.listed) info.firewall = {Product("Wall", 0)};
    info.current_app = {"Product", c.state};
    // The flag asks for the product's own row, and the last number is 1 when the state is 0. The
    // last case has no such row but still passes 1, so the section warns with just the placeholder
    // in it.
    card->ShowSecuritySoftware(info, c.listed, 0, c.state == 0 ? 1 : 0);
    // An active firewall gets the clear mark, while an active antivirus product gets the warning
    // one.
    std::vector<Row> expected = {c.listed ? Row{kMarkClear, "Wall", "On", "black", true}
                                          : Row{kMarkClear, kNull, "", "black", true}};
    if (c.app_row) expected.push_back(*c.app_row);
    EXPECT_EQ(Rows(In(firewall, "result_content_div_list")), expected);
    EXPECT_EQ(Look(firewall), c.state == 0 ? std::string(kWarning) + "|bg_diagnosis_result_warning|open|-C"
                                           : std::string(kNormal) + "|bg_diagnosis_result_normal|open|-C");
  }
}

TEST_F(CardsTest, ThirdPartyStatesZeroAndOneSetTheLookOnly) {
  ThirdPartyCard* card = MakeThirdParty();
  // The results come first so that the sections are open, which lets the next checks show that
  // running leaves them open.
  card->ShowBlockModules({});
  card->ShowSecuritySoftware({}, false, 1, 1);
  card->SetState(CardState::kRunning);
  for (const char* name : {"third_module", "secures", "firewall"}) {
    EXPECT_EQ(Look(In(card, name)), std::string(kLoading) + "|bg_diagnosis_result_init|open|-C") << name;
  }
  // Result states are ignored here; the look must still be the running one afterwards.
  card->SetState(CardState::kNormal);
  card->SetState(CardState::kWarning);
  EXPECT_EQ(Look(In(card, "firewall")), std::string(kLoading) + "|bg_diagnosis_result_init|open|-C");
  card->SetState(CardState::kInit);
  for (const char* name : {"third_module", "secures", "firewall"}) {
    // Idle is the state that folds the sections and hides both buttons.
    EXPECT_EQ(Look(In(card, name)), std::string(kInit) + "|bg_diagnosis_result_init|closed|--") << name;
  }
  // The rows stay until the next result.
  EXPECT_EQ(Rows(In(In(card, "third_module"), "result_content_div_list")).size(), 1u);
}

TEST_F(CardsTest, ASectionWithoutItsListStillTakesItsStateAndOpens) {
  // Built from a small layout instead of Create: the module section has no list, the firewall
  // section has neither list nor buttons, and the security section is missing altogether.
  auto* card = new ThirdPartyCard(controller->AsWeakPtr());
  ui::WindowBuilder::CreateFromString(R"(<VBox>
    <VBox name="third_module"><Label name="ico_title"/><Button name="btn_expand"/><Button name="btn_contract"/>
      <VBox name="content_div" visible="false"/></VBox>
    <VBox name="firewall"><Label name="ico_title"/><VBox name="content_div" visible="false"/></VBox>
  </VBox>)",
                                      nullptr, card);
  root->Add(card);
  mb::BlockModuleLists lists;
  lists.unblock["C:\\x.dll"] = Module(0, "App");
  card->ShowBlockModules(lists);
  // The module had no list to go into, yet the section still opens and warns.
  EXPECT_EQ(Look(In(card, "third_module")), std::string(kWarning) + "|bg_diagnosis_result_warning|open|-C");
  si::ThirdSoftwareInfo info;
  info.firewall = {Product("Wall", 0)};
  card->ShowSecuritySoftware(info, true, 1, 1);
  // Checked control by control, since Look() would use the buttons this section lacks.
  EXPECT_EQ(In(In(card, "firewall"), "ico_title")->GetBkImage(), kWarning);
  EXPECT_TRUE(In(In(card, "firewall"), "content_div")->IsVisible());
  // Without the module list the block button asks nothing.
  EXPECT_TRUE(card->OnDllBlockClick(nullptr));
  EXPECT_TRUE(shell.toasts.empty());
  EXPECT_TRUE(controller->dialogs.empty());
}

TEST_F(CardsTest, VdiCard) {
  VdiCard* card = VdiCard::Create();
  root->Add(card);
  // The card starts folded, before any state or result was set.
  EXPECT_FALSE(In(card, "content_div")->IsVisible());

  // The flag says whether the machine is virtual, and it alone picks mark, texts and look; the
  // names are not judged.
  card->ShowResult({"QEMU", "Standard PC (Q35 + ICH9, 2009)"}, true);
  EXPECT_EQ(Rows(In(card, "result_content_div_list")),
            (std::vector<Row>{{kMarkSet, "QEMU", "Standard PC (Q35 + ICH9, 2009)", "color_warning", true}}));
  EXPECT_EQ(Look(card), std::string(kWarning) + "|bg_diagnosis_result_warning|open|-C");
  ASSERT_TRUE(window->SnapshotPng(Artefacts() + "/vdi_card.png"));

  // A physical machine: the null text, no second line, a clear mark.
  card->ShowResult({"Dell Inc.", "OptiPlex 7090"}, false);
  // Only the mark and the texts differ from the virtual case. The colour stays color_warning,
  // which cannot be seen on an empty text.
  EXPECT_EQ(Rows(In(card, "result_content_div_list")),
            (std::vector<Row>{{kMarkClear, kNull, "", "color_warning", true}}));
  EXPECT_EQ(Look(card), std::string(kNormal) + "|bg_diagnosis_result_normal|open|-C");

  Click(In(card, "btn_contract"));
  EXPECT_EQ(Look(card), std::string(kNormal) + "|bg_diagnosis_result_normal|closed|E-");
  Click(In(card, "btn_expand"));
  EXPECT_EQ(Look(card), std::string(kNormal) + "|bg_diagnosis_result_normal|open|-C");
  card->SetState(CardState::kRunning);
  EXPECT_EQ(Look(card), std::string(kLoading) + "|bg_diagnosis_result_init|open|-C");
  // A result state without a result changes nothing, so the running look has to remain.
  card->SetState(CardState::kWarning);
  EXPECT_EQ(Look(card), std::string(kLoading) + "|bg_diagnosis_result_init|open|-C");
  card->SetState(CardState::kInit);
  EXPECT_EQ(Look(card), std::string(kInit) + "|bg_diagnosis_result_init|closed|--");
  // Going back to idle folds the card but keeps its row.
  EXPECT_EQ(Rows(In(card, "result_content_div_list")).size(), 1u);
}

// Fills the three sections with mixed rows and saves a picture to look at. It checks that the
// snapshot succeeds, not what the picture shows.
TEST_F(CardsTest, ThirdPartyCardRendered) {
  shell.feature_names = {{"ov", "Overlay"}};
  ThirdPartyCard* card = MakeThirdParty();
  mb::BlockModuleLists lists;
  lists.block["C:\\Tools\\capture.dll"] = Module(0, "Capture Tool");
  lists.unblock["C:\\Overlay\\overlay64.dll"] = Module(0, "Overlay App", {"ov"});
  lists.unblock["D:\\Boost\\speed.dll"] = Module(1, "Speed Booster");
  card->ShowBlockModules(lists);
  si::ThirdSoftwareInfo info;
  info.antivirus = {Product("Guard Antivirus", 0), Product("Old Scanner", 1)};
  info.drivers = {{"gflt", "Guard Antivirus", "C:\\Windows\\System32\\drivers\\gflt.sys", 4}};
  info.firewall = {Product("Guard Firewall", 0)};
  // 6 is private 2 plus public 4, so the product counts as allowed and the firewall section gets 0
  // below.
  info.current_app = {"Product", 6};
  card->ShowSecuritySoftware(info, true, 3, 0);
  ASSERT_TRUE(window->SnapshotPng(Artefacts() + "/third_party_card.png"));
}

}  // namespace
}  // namespace curavel_test
}  // namespace curavel
