#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "ui/test_support.h"

namespace ui {
namespace {

using testing_support::FixtureWindow;
using testing_support::InitLog;
using testing_support::KitTest;
using testing_support::Tracker;

class ControlTest : public KitTest {};

CreateControlCallback TrackerFactory() {
  return [](const std::string& cls) -> Control* { return cls == "Tracker" ? new Tracker() : nullptr; };
}

// Number lists read as strtol reads each number, separators skipped.
TEST(ParseIntListTest, ReadsNumbersAsStrtolDoes) {
  struct Case {
    const char* text;
    size_t count;
    std::vector<int> first;
  } cases[] = {
      {"0,0,0,1", 4, {0, 0, 0, 1}},
      {"12,-3", 2, {12, -3}},
      {" 5, +7,\t-8", 3, {5, 7, -8}},
      {"007,4px", 2, {7, 4}},
      {"1,2,3,4,5", 5, {1, 2, 3, 4}},
      {"-,x,--2", 1, {-2}},
      {"123456789,1234567890", 2, {123456789, 1234567890}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IntList v = ParseIntList(c.text);
    EXPECT_EQ(v.size(), c.count);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(v[i], i < c.first.size() ? c.first[i] : 0);
  }
}

TEST_F(ControlTest, FindSubControlIsDepthFirstPreOrder) {
  Box* box = WindowBuilder::Create("fixture/order.xml", TrackerFactory(), new VBox());
  ASSERT_NE(box, nullptr);
  auto* found = dynamic_cast<Label*>(box->FindSubControl("target"));
  ASSERT_NE(found, nullptr);
  // The match deep inside the first child wins over the shallower second one.
  EXPECT_EQ(found->GetText(), "in the first subtree");
  // The root element's attributes went to the box that was filled.
  EXPECT_EQ(box->GetName(), "outer");
  EXPECT_EQ(box->GetBkColor(), "#FF102030");
  EXPECT_EQ(box->FindSubControl("outer"), nullptr);
  EXPECT_EQ(box->FindSubControl("missing"), nullptr);
  delete box;
}

TEST_F(ControlTest, InitRunsOnceWhenTheTreeReachesAWindow) {
  FixtureWindow* window = MakeWindow();
  auto* layer = dynamic_cast<Box*>(window->FindControl("window_layer"));
  ASSERT_NE(layer, nullptr);

  // Built detached: nothing is initialised yet.
  auto* holder = new VBox();
  auto* child = new Tracker();
  child->SetName("child");
  auto* inner = new Tracker();
  inner->SetName("inner");
  inner->Add(child);
  holder->Add(inner);
  EXPECT_EQ(child->init_count, 0);
  EXPECT_EQ(inner->init_count, 0);

  // Attaching runs Init for the whole subtree, children before their parent.
  layer->Add(holder);
  EXPECT_EQ(child->init_count, 1);
  EXPECT_EQ(inner->init_count, 1);
  EXPECT_EQ(InitLog(), (std::vector<std::string>{"child", "inner"}));

  // Added to an attached box: at once. Moving it does not run Init again.
  auto* late = new Tracker();
  late->SetName("late");
  inner->Add(late);
  EXPECT_EQ(late->init_count, 1);
  layer->SetAutoDestroyChild(false);
  layer->Remove(holder);
  layer->SetAutoDestroyChild(true);
  layer->Add(holder);
  EXPECT_EQ(late->init_count, 1);
  EXPECT_EQ(inner->init_count, 1);

  // A layout filled into a box of the window: Init runs when it is added.
  Box* filled = WindowBuilder::Create("fixture/order.xml", TrackerFactory(), new VBox());
  auto* tracked = dynamic_cast<Tracker*>(filled->FindSubControl("tracked"));
  ASSERT_NE(tracked, nullptr);
  EXPECT_EQ(tracked->init_count, 0);
  layer->Add(filled);
  EXPECT_EQ(tracked->init_count, 1);
}

class Listener : public Box {
 public:
  bool OnClick(EventArgs* args) {
    ++clicks;
    last_sender = args->pSender;
    return true;
  }
  int clicks = 0;
  Control* last_sender = nullptr;
};

TEST_F(ControlTest, WeakBindingDoesNothingOnceTheObjectIsGone) {
  auto* button = new Button();
  auto* listener = new Listener();
  button->AttachClick(BindForSupportsWeakPtr(&Listener::OnClick, listener));
  int after = 0;
  button->AttachClick([&after](EventArgs*) {
    ++after;
    return true;
  });

  button->SendEvent(kEventClick);
  EXPECT_EQ(listener->clicks, 1);
  EXPECT_EQ(listener->last_sender, button);
  EXPECT_EQ(after, 1);

  EventCallback bound = BindForSupportsWeakPtr(&Listener::OnClick, listener);
  delete listener;
  EventArgs args;
  EXPECT_FALSE(bound(&args));
  // A gone target answers false, which stops the handlers after it.
  button->SendEvent(kEventClick);
  EXPECT_EQ(after, 1);
  delete button;
}

// A controller that is no control: base's weak pointers only.
class Controller : public base::SupportsWeakPtr<Controller> {
 public:
  bool OnClick(EventArgs*) {
    ++clicks;
    return true;
  }
  int clicks = 0;
};

TEST_F(ControlTest, WeakBindingTakesBaseWeakPointersToo) {
  Button button;
  auto controller = std::make_unique<Controller>();
  button.AttachClick(BindForSupportsWeakPtr(&Controller::OnClick, controller.get()));
  button.SendEvent(kEventClick);
  EXPECT_EQ(controller->clicks, 1);
  // A control's weak pointer is base's, for base's binding as well.
  base::WeakPtr<PlaceHolder> weak = button.GetWeakPtr();
  EXPECT_EQ(weak.get(), &button);
  // Gone: the click reaches nothing (the sanitizers catch a stale call).
  controller.reset();
  button.SendEvent(kEventClick);
}

TEST_F(ControlTest, EventNumbersAndArguments) {
  EXPECT_EQ(kEventClick, 41);
  EXPECT_EQ(kEventSelect, 42);
  EXPECT_EQ(kEventUnSelect, 43);
  EXPECT_EQ(kEventCustomFirst, 54);

  Control control;
  std::vector<int> seen;
  EventArgs copy;
  control.AttachAllEvents([&](EventArgs* a) {
    seen.push_back(a->Type);
    copy = *a;
    return true;
  });
  control.SendEvent(55, 7, -3, 0, {4, 5});
  EXPECT_EQ(seen, std::vector<int>{55});
  EXPECT_EQ(copy.pSender, &control);
  EXPECT_EQ(copy.wParam, 7);
  EXPECT_EQ(copy.lParam, -3);
  EXPECT_EQ(copy.ptMouse.x, 4);
  EXPECT_EQ(copy.ptMouse.y, 5);
}

class FadeCounter : public Box {
 public:
  void SetAnimatedVisible(bool visible) override {
    Box::SetAnimatedVisible(visible);
    calls.push_back(visible);
    state_after_base = IsVisible();
  }
  std::vector<bool> calls;
  bool state_after_base = false;
};

TEST_F(ControlTest, FadingVisibilityIsOverridableAndImmediate) {
  FadeCounter box;
  box.SetFadeVisible(false);
  EXPECT_FALSE(box.IsVisible());
  EXPECT_FALSE(box.state_after_base);
  box.SetAnimatedVisible(true);
  EXPECT_TRUE(box.IsVisible());
  EXPECT_TRUE(box.state_after_base);
  EXPECT_EQ(box.calls, (std::vector<bool>{false, true}));
  // Also through the layout attribute.
  box.SetAttribute("fadevisible", "false");
  EXPECT_EQ(box.calls.size(), 3u);
  EXPECT_FALSE(box.IsVisible());
}

TEST_F(ControlTest, EnablingReachesChildren) {
  VBox box;
  auto* inner = new HBox();
  auto* label = new Label();
  inner->Add(label);
  box.Add(inner);
  box.SetEnabled(false);
  EXPECT_FALSE(inner->IsEnabled());
  EXPECT_FALSE(label->IsEnabled());
  EXPECT_EQ(label->GetState(), kControlStateDisabled);
  box.SetEnabled(true);
  EXPECT_TRUE(label->IsEnabled());
}

TEST_F(ControlTest, TimersOnTheManualClock) {
  TimerManager& timers = GlobalManager::Timers();
  ASSERT_TRUE(timers.IsManualClock());
  std::vector<std::string> fired;
  int once = timers.AddTimer([&] { fired.push_back("once@" + std::to_string(timers.NowMs())); }, 500, 1);
  int tick = timers.AddTimer([&] { fired.push_back("tick@" + std::to_string(timers.NowMs())); }, 300);
  EXPECT_NE(once, 0);
  EXPECT_NE(tick, once);

  timers.AdvanceTime(299);
  EXPECT_TRUE(fired.empty());
  timers.AdvanceTime(701);  // now 1000
  EXPECT_EQ(fired, (std::vector<std::string>{"tick@300", "once@500", "tick@600", "tick@900"}));
  EXPECT_FALSE(timers.HasTimer(once));
  EXPECT_TRUE(timers.HasTimer(tick));

  timers.RemoveTimer(tick);
  timers.AdvanceTime(5000);
  EXPECT_EQ(fired.size(), 4u);

  // A timer owned by an object stops with it.
  int owned_calls = 0;
  auto* owner = new Control();
  timers.AddTimer([&] { ++owned_calls; }, 100, -1, owner->GetAliveToken());
  timers.AdvanceTime(250);
  EXPECT_EQ(owned_calls, 2);
  delete owner;
  timers.AdvanceTime(1000);
  EXPECT_EQ(owned_calls, 2);
  EXPECT_EQ(timers.Count(), 0u);

  // A timer may remove itself from its own callback.
  int self_id = 0;
  int self_calls = 0;
  self_id = timers.AddTimer(
      [&] {
        ++self_calls;
        timers.RemoveTimer(self_id);
      },
      10);
  timers.AdvanceTime(100);
  EXPECT_EQ(self_calls, 1);
}

TEST_F(ControlTest, LanguageTableAndSwitch) {
  EXPECT_EQ(GlobalManager::GetText("STRING_TITLE"), "Diagnostics");
  EXPECT_EQ(GlobalManager::GetText("STRING_WITH_EQUALS"), "a=b");
  EXPECT_EQ(GlobalManager::GetText("STRING_UNKNOWN"), "");
  EXPECT_EQ(GlobalManager::GetText("; comment line"), "");

  FixtureWindow* window = MakeWindow();
  TestDriver driver(window);
  EXPECT_EQ(driver.Text("title"), "Diagnostics");
  EXPECT_EQ(driver.TextId("title"), "STRING_TITLE");
  auto* label = new Label();
  label->SetName("dynamic");
  label->SetTextId("STRING_TAB_TWO");
  dynamic_cast<Box*>(window->FindControl("window_layer"))->Add(label);

  // A BOM and CRLF line ends are read as well.
  ASSERT_TRUE(GlobalManager::SwitchLanguage("zh_CN"));
  EXPECT_EQ(driver.Text("title"), "诊断工具");
  EXPECT_EQ(driver.Text("tab1_title"), "网络诊断");
  EXPECT_EQ(driver.Text("dynamic"), "网络诊断");
  // An id the new language lacks reads empty.
  EXPECT_EQ(driver.ToolTip("combo"), "");

  // Plain text is not touched by a switch.
  EXPECT_EQ(driver.Text("sub_title"), "Zel Curavel 1.10");
  EXPECT_FALSE(GlobalManager::SwitchLanguage("xx_XX"));
  EXPECT_EQ(driver.Text("title"), "");
  // A folder below the resources folder, as the program names it.
  ASSERT_TRUE(GlobalManager::SwitchLanguage("lang\\ja_JP"));
  EXPECT_EQ(GlobalManager::GetLanguage(), "ja_JP");
  EXPECT_EQ(driver.Text("title"), "診断ツール");
}

TEST_F(ControlTest, AttributeListsAreReadUpToTheFirstMalformedPair) {
  using Pairs = AttributeList;
  struct Case {
    const char* list;
    Pairs pairs;
  } cases[] = {
      {R"(width="10" height='20')", {{"width", "10"}, {"height", "20"}}},
      {"  name = \"a b\"\n\ttext='say \"hi\"'", {{"name", "a b"}, {"text", "say \"hi\""}}},
      {R"(width="10" height=20 name="x")", {{"width", "10"}}},
      {R"(width="10" name="unclosed)", {{"width", "10"}}},
      {R"(width="10" trailing)", {{"width", "10"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAttributeList(c.list), c.pairs) << c.list;
}

TEST_F(ControlTest, ColoursClassesAndDpi) {
  EXPECT_EQ(GlobalManager::GetColor("color_accent"), 0xFF2B6CE6u);
  EXPECT_EQ(GlobalManager::GetColor("no_such_colour"), 0u);
  EXPECT_EQ(GlobalManager::GetColor("#80112233"), 0x80112233u);
  EXPECT_EQ(GlobalManager::GetColor("#112233"), 0xFF112233u);
  EXPECT_EQ(GlobalManager::GetColor("#XYZ"), 0u);
  EXPECT_EQ(GlobalManager::GetColor(""), 0u);

  Button button;
  button.SetAttribute("class", "btn_primary");
  EXPECT_EQ(button.GetFixedWidth(), 120);
  EXPECT_EQ(button.GetFixedHeight(), 32);
  EXPECT_EQ(button.GetBkColor(), "color_accent");
  EXPECT_EQ(button.GetStateTextColor(kControlStateNormal), "#FFFFFFFF");
  // Unknown classes change nothing.
  button.SetAttribute("class", "missing_class");
  EXPECT_EQ(button.GetFixedWidth(), 120);
  // Several classes apply in order; a class added again replaces the old one.
  GlobalManager::AddClass("narrow", R"(width="40" name='n')");
  GlobalManager::AddClass("narrow", R"(width="50")");
  button.SetAttribute("class", "narrow  btn_primary missing_class narrow");
  EXPECT_EQ(button.GetFixedWidth(), 50);
  EXPECT_EQ(button.GetName(), "");

  GlobalManager::SetDpiPercent(150);
  Label label;
  label.SetAttribute("width", "100");
  label.SetAttribute("textpadding", "2,0,2,0");
  EXPECT_EQ(label.GetFixedWidth(), 150);
  EXPECT_EQ(label.GetTextPadding(), (UiPadding{3, 0, 3, 0}));
  label.SetFixedHeight(20, false);
  EXPECT_EQ(label.GetFixedHeight(), 20);
  label.SetTextPadding({2, 0, 2, 0});
  EXPECT_EQ(label.GetTextPadding(), (UiPadding{3, 0, 3, 0}));
  GlobalManager::SetDpiPercent(100);
}

// Texts drawn again come from shaped layouts kept between frames: the same
// pixels wherever and in whatever colour they land, and a narrower room gets
// its own layout.
TEST_F(ControlTest, TextDrawnAgainLandsTheSamePixels) {
  auto draw = [](const UiRect& rc, uint32_t argb) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 30);
    cairo_t* cr = cairo_create(surface);
    {
      IRenderContext render(cr);
      render.DrawText(rc, "Processes (2015)", argb, FontSpec{}, kTextSingleLine | kTextVCenter);
    }
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface) / 4;
    auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
    // Coverage only (the alpha byte), from the rectangle's corner.
    std::vector<uint8_t> alpha;
    for (int y = rc.top; y < 30; ++y)
      for (int x = rc.left; x < 120; ++x) alpha.push_back(static_cast<uint8_t>(px[y * stride + x] >> 24));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return alpha;
  };
  const std::vector<uint8_t> first = draw({0, 0, 110, 20}, 0xFF000000);
  EXPECT_NE(std::count(first.begin(), first.end(), 0), static_cast<long>(first.size())) << "nothing drawn";
  EXPECT_EQ(draw({0, 0, 110, 20}, 0xFF000000), first);
  EXPECT_EQ(draw({0, 0, 110, 20}, 0xFFFF0000), first);
  std::vector<uint8_t> moved = draw({10, 5, 120, 25}, 0xFF000000);
  std::vector<uint8_t> expected;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 110; ++x) expected.push_back(first[y * 120 + x]);
  std::vector<uint8_t> shifted;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 110; ++x) shifted.push_back(moved[y * 110 + x]);
  EXPECT_EQ(shifted, expected);
  EXPECT_NE(draw({0, 0, 40, 20}, 0xFF000000), first) << "cut with an ellipsis at 40 pixels";
}

TEST_F(ControlTest, PerSideBorderPaintsOnlyItsSides) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cairo_t* cr = cairo_create(surface);
  Control control;
  control.SetAttribute("bordersize", "1,0,0,0");
  control.SetAttribute("bordercolor", "#FFFF0000");
  control.SetPos({0, 0, 10, 10});
  {
    IRenderContext render(cr);
    control.Paint(&render, {0, 0, 10, 10});
  }
  cairo_surface_flush(surface);
  auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
  int stride = cairo_image_surface_get_stride(surface) / 4;
  EXPECT_EQ(px[5 * stride + 0], 0xFFFF0000u);
  EXPECT_EQ(px[5 * stride + 9], 0u);
  EXPECT_EQ(px[0 * stride + 5], 0u);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST_F(ControlTest, LayoutsPlaceChildren) {
  VBox box;
  box.GetLayout()->SetPadding({10, 10, 10, 10});
  box.GetLayout()->SetChildMargin(5);
  auto* fixed = new Control();
  fixed->SetFixedHeight(30);
  auto* stretch = new Control();
  auto* hidden = new Control();
  hidden->SetFixedHeight(1000);
  hidden->SetVisible(false);
  auto* right = new Control();
  right->SetFixedWidth(20);
  right->SetFixedHeight(10);
  right->SetHorAlignType(kHorAlignRight);
  box.Add(fixed);
  box.Add(stretch);
  box.Add(hidden);
  box.Add(right);
  box.SetPos({0, 0, 200, 200});
  EXPECT_EQ(fixed->GetPos(), (UiRect{10, 10, 190, 40}));
  // 180 high inside the padding: 30 + 5 + stretch + 5 + 10.
  EXPECT_EQ(stretch->GetPos(), (UiRect{10, 45, 190, 175}));
  EXPECT_EQ(right->GetPos(), (UiRect{170, 180, 190, 190}));

  HBox row;
  auto* a = new Control();
  a->SetFixedWidth(50);
  auto* b = new Control();
  auto* c = new Control();
  row.Add(a);
  row.Add(b);
  row.Add(c);
  row.SetPos({0, 0, 151, 20});
  EXPECT_EQ(a->GetPos(), (UiRect{0, 0, 50, 20}));
  EXPECT_EQ(b->GetPos(), (UiRect{50, 0, 100, 20}));
  EXPECT_EQ(c->GetPos(), (UiRect{100, 0, 151, 20}));

  // A floating child takes its "pos" inside the parent and no room in the row.
  auto* floating = new Control();
  floating->SetAttribute("pos", "10,5,30,15");
  row.Add(floating);
  row.SetPos({100, 100, 251, 120});
  EXPECT_EQ(floating->GetPos(), (UiRect{110, 105, 130, 115}));
  EXPECT_EQ(c->GetPos(), (UiRect{200, 100, 251, 120}));
}

// A row of automatic height whose cells fill it, above a detail area, in a
// taller room: the row keeps its own height and the detail follows it.
TEST_F(ControlTest, AnAutoHeightRowIsAsHighAsItsContentNotItsRoom) {
  VBox box;
  auto* row = new HBox();
  row->SetFixedHeight(kAuto);
  row->SetMinHeight(34);
  auto* cell = new Label();
  cell->SetText("cell");
  row->Add(cell);
  auto* detail = new VBox();
  detail->SetFixedHeight(kAuto);
  auto* line = new Control();
  line->SetFixedHeight(200);
  detail->Add(line);
  box.Add(row);
  box.Add(detail);
  box.SetPos({0, 0, 300, 500});
  EXPECT_EQ(row->GetPos(), (UiRect{0, 0, 300, 34}));
  EXPECT_EQ(cell->GetPos(), (UiRect{0, 0, 300, 34}));
  EXPECT_EQ(detail->GetPos(), (UiRect{0, 34, 300, 234}));
}

TEST_F(ControlTest, LayoutFilesAreBuiltFromTheirParseAndReadAgainAfterAnEdit) {
  zc::testing::ScopedTempDir dir;
  std::string part = dir.WriteFile("part.xml", R"(<Label name="part" text="included"/>)").string();
  auto write_row = [&](const std::string& text) {
    return dir.WriteFile("row.xml", "<HBox name=\"row\" childmargin=\"4\"><Label name=\"cell\" text=\"" + text +
                                        "\"/><Include source=\"" + part +
                                        "\"/><Include source=\"missing.xml\"/></HBox>")
        .string();
  };
  std::string row_path = write_row("one");
  auto cell_text = [&](const char* name) -> std::string {
    // The filled box stays the caller's, built or not.
    auto row = std::make_unique<HBox>();
    if (!WindowBuilder::Create(row_path, nullptr, row.get())) return "<not built>";
    auto* label = dynamic_cast<Label*>(row->FindSubControl(name));
    return label ? label->GetText() : "<missing>";
  };

  zc::testing::ScopedLogCapture logs;
  EXPECT_EQ(cell_text("cell"), "one");
  // Included layouts are built in place; a missing one is left out quietly.
  EXPECT_EQ(cell_text("part"), "included");
  EXPECT_TRUE(logs.messages().empty());

  // Each build gets its own controls with the layout's attributes.
  std::unique_ptr<Box> first(WindowBuilder::Create(row_path, nullptr, new HBox()));
  std::unique_ptr<Box> second(WindowBuilder::Create(row_path, nullptr, new HBox()));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->GetName(), "row");
  EXPECT_NE(first->FindSubControl("cell"), second->FindSubControl("cell"));

  // An edit shows from the next turn of the loop on: rows built in one turn
  // come from one parse.
  write_row("two, longer");
  EXPECT_EQ(cell_text("cell"), "one");
  GlobalManager::RunPendingTasks();
  EXPECT_EQ(cell_text("cell"), "two, longer");

  std::filesystem::remove(row_path);
  GlobalManager::RunPendingTasks();
  EXPECT_EQ(cell_text("cell"), "<not built>");
  EXPECT_TRUE(logs.Contains("failed to load layout"));
}

}  // namespace
}  // namespace ui
