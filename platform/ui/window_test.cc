/*
 * Tests windows and their controls from the outside: each test starts from a newly made fixture
 * window, acts on it through a driver or by direct calls, and checks events, selection, geometry,
 * pixels or lifetime. Clicks and notifications take effect before the call returns, whereas a
 * requested close and a destruction outside an event wait until pending work is run. Timed
 * behaviour such as animation and tooltips moves only as a test advances the clock. The fixture's
 * destroyed flag lives outside the window, so it can still be read once the window is gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include <filesystem>

#include "ui/test_images.h"
#include "ui/test_support.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using testing_support::Artefacts;
using testing_support::FixtureWindow;
using testing_support::KitTest;

// The window is held by a plain pointer and is not deleted here. A test that destroys it must not
// touch `window_` afterwards, only `destroyed_`.
class WindowTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    window_ = MakeWindow(&destroyed_);
    driver_ = std::make_unique<TestDriver>(window_);
  }
  void TearDown() override {
    // The driver was built on the window, so it goes before the base class tears the kit down.
    driver_.reset();
    KitTest::TearDown();
    // The path stays empty unless a test called Temp(), so tests that wrote no files remove
    // nothing.
    if (!temp_.empty()) fs::remove_all(temp_);
  }
  // Creates the folder on the first call and gives the same one afterwards. The process id in its
  // name keeps test processes running side by side out of each other's files.
  const fs::path& Temp() {
    if (temp_.empty()) {
      temp_ = fs::temp_directory_path() / ("zc_ui_test_" + std::to_string(::getpid()));
      fs::create_directories(temp_);
    }
    return temp_;
  }
  // Gives null both when no control has the name and when the control is not a Box; callers here
  // use the result without checking it.
  Box* Layer(const char* name) { return dynamic_cast<Box*>(window_->FindControl(name)); }

  FixtureWindow* window_ = nullptr;
  // MakeWindow gets the address of this flag, so the flag has to outlive the window.
  bool destroyed_ = false;
  std::unique_ptr<TestDriver> driver_;
  fs::path temp_;
};

TEST_F(WindowTest, CreationBuildsTheLayoutBeforeInitWindow) {
  EXPECT_EQ(window_->init_window_calls, 1);
  EXPECT_TRUE(window_->title_found_in_init);
  EXPECT_EQ(window_->GetClientSize().cx, 640);
  EXPECT_EQ(window_->GetClientSize().cy, 420);
  EXPECT_EQ(window_->GetWindowClassName(), "ZcFixtureWindow");
  EXPECT_EQ(driver_->ChildCount("main_tab"), 2u);
  EXPECT_EQ(driver_->BkColor("root"), "color_bkg");
  // The colour name is resolved to a full ARGB value here: opaque alpha FF, then F4F6FA. The
  // snapshot test at the end expects the same colour in the painted image.
  EXPECT_EQ(driver_->BkColorValue("root"), 0xFFF4F6FAu);
  EXPECT_EQ(driver_->TextColor("sub_title"), "color_accent");
  EXPECT_FALSE(driver_->Exists("nothing"));
  // A missing control reads as empty text instead of failing, so a text check alone cannot tell a
  // missing control from an empty one; Exists can.
  EXPECT_EQ(driver_->Text("nothing"), "");
}

TEST_F(WindowTest, ClickAndSelectEvents) {
  std::vector<std::string> events;
  // Builds a handler that logs label, event type, sender name, wParam and lParam, for example
  // "ok:41:ok:0:0". The label is captured by value because the handler outlives the call that made
  // it.
  auto record = [&](const std::string& what) {
    return [&events, what](EventArgs* a) {
      events.push_back(what + ":" + std::to_string(a->Type) + ":" + a->pSender->GetName() + ":" +
                       std::to_string(a->wParam) + ":" + std::to_string(a->lParam));
      return true;
    };
  };
  window_->FindControl("ok")->AttachClick(record("ok"));
  window_->FindControl("box_button")->AttachClick(record("box"));
  window_->FindControl("check")->AttachSelect(record("check"));
  window_->FindControl("check")->AttachUnSelect(record("check"));

  EXPECT_TRUE(driver_->Click("ok"));
  // A click on the label inside a button box is the box's click.
  EXPECT_TRUE(driver_->Click("box_button_text"));
  EXPECT_TRUE(driver_->Click("check"));
  EXPECT_TRUE(driver_->IsSelected("check"));
  EXPECT_TRUE(driver_->Click("check"));
  EXPECT_FALSE(driver_->IsSelected("check"));
  // The literal numbers pin the event types: 41 for a click, 42 for select, 43 for unselect. The
  // second entry names box_button as sender although the click landed on box_button_text.
  EXPECT_EQ(events, (std::vector<std::string>{"ok:41:ok:0:0", "box:41:box_button:0:0", "check:42:check:0:0",
                                              "check:43:check:0:0"}));

  // A disabled button raises nothing.
  events.clear();
  window_->FindControl("ok")->SetEnabled(false);
  EXPECT_FALSE(driver_->IsEnabled("ok"));
  // What Click answers for a disabled control is not checked; only the absence of events matters.
  driver_->Click("ok");
  EXPECT_TRUE(events.empty());
}

TEST_F(WindowTest, OptionsInAGroup) {
  EXPECT_TRUE(driver_->IsSelected("opt_a"));
  driver_->Click("opt_b");
  EXPECT_TRUE(driver_->IsSelected("opt_b"));
  EXPECT_FALSE(driver_->IsSelected("opt_a"));
  // Clicking the selected option keeps it.
  driver_->Click("opt_b");
  EXPECT_TRUE(driver_->IsSelected("opt_b"));
}

// A select event carries the new index in wParam and the previous one in lParam, with -1 when
// nothing was selected before.
TEST_F(WindowTest, ListSelectionCarriesIndicesAndHotState) {
  auto* list = dynamic_cast<ListBox*>(window_->FindControl("main_tab"));
  ASSERT_NE(list, nullptr);
  // Values are copied during the callback, since the sender's hot state has to be read at the
  // moment the event is raised.
  struct Seen {
    int64_t now, before;
    bool hot;
  };
  std::vector<Seen> seen;
  list->AttachSelect([&](EventArgs* a) {
    seen.push_back({a->wParam, a->lParam, a->pSender->IsHot()});
    return true;
  });
  // By program, with the pointer elsewhere: not hot.
  driver_->Leave();
  EXPECT_TRUE(driver_->Select("main_tab", 0));
  // By the user: the list is under the pointer.
  EXPECT_TRUE(driver_->ClickItem("main_tab", 1));
  // Selecting the selected row again raises nothing.
  EXPECT_TRUE(driver_->Select("main_tab", 1));
  // Three successful selections but two events: going to 0 and then to 1 changes something, asking
  // for 1 again does not.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].now, 0);
  EXPECT_EQ(seen[0].before, -1);
  EXPECT_FALSE(seen[0].hot);
  EXPECT_EQ(seen[1].now, 1);
  EXPECT_EQ(seen[1].before, 0);
  EXPECT_TRUE(seen[1].hot);
  EXPECT_EQ(list->GetCurSel(), 1);
  EXPECT_TRUE(driver_->IsSelected("tab1"));
  EXPECT_FALSE(driver_->IsSelected("tab0"));
  // The list has two rows, so index 7 is out of range and is refused.
  EXPECT_FALSE(driver_->Select("main_tab", 7));
}

// Starting from two rows with row 1 selected, the steps give: insert at 0 moves the selection to
// 2; insert at 3 appends and leaves it; remove 0 brings it back to 1; remove 2 takes the row after
// it and leaves it; remove 1 takes the selected row itself, giving -1.
TEST_F(WindowTest, SelectionFollowsRowsAddedAndRemoved) {
  auto* list = dynamic_cast<ListBox*>(window_->FindControl("main_tab"));
  ASSERT_TRUE(list->SelectItem(1, false, false));
  auto* selected = list->GetSelectedItem();
  struct Step {
    const char* what;
    int index;
    int want_sel;
  };
  // Inserting before the selection or removing before it moves the index;
  // removing the selected row clears it.
  for (const Step& step : std::vector<Step>{{"insert", 0, 2}, {"insert", 3, 2}, {"remove", 0, 1},
                                            {"remove", 2, 1}, {"remove", 1, -1}}) {
    if (std::string(step.what) == "insert") {
      auto* row = new ListContainerElement();
      row->SetFixedWidth(30);
      list->AddAt(row, step.index);
    } else {
      list->RemoveAt(step.index);
    }
    // Lets work put off by the removal finish, so the checks see the settled list.
    driver_->RunPending();
    EXPECT_EQ(list->GetCurSel(), step.want_sel) << step.what << " " << step.index;
    if (step.want_sel >= 0) {
      // The index may shift, but it must still mean the same row object. The pointer is not
      // compared after the last step, when that row has been removed.
      EXPECT_EQ(list->GetSelectedItem(), selected);
    }
  }
  EXPECT_EQ(list->GetSelectedItem(), nullptr);
}

// Refuses by returning before the base class records anything, so the row's own state stays
// unselected. The counter shows how often it was asked.
class GuardedElement : public ListContainerElement {
 public:
  void Selected(bool select, bool trigger) override {
    if (refuse) {
      ++refused;
      return;
    }
    ListContainerElement::Selected(select, trigger);
  }
  bool refuse = true;
  int refused = 0;
};

// The layout supplies two rows, so the guarded one gets index 2. SelectItem must report the
// refusal and leave row 0 selected, having asked the row just once.
TEST_F(WindowTest, ARowCanRefuseItsSelection) {
  auto* list = dynamic_cast<ListBox*>(window_->FindControl("main_tab"));
  auto* guarded = new GuardedElement();
  guarded->SetFixedWidth(50);
  list->Add(guarded);
  EXPECT_TRUE(list->SelectItem(0));
  EXPECT_FALSE(list->SelectItem(2));
  EXPECT_EQ(guarded->refused, 1);
  EXPECT_EQ(list->GetCurSel(), 0);
}

TEST_F(WindowTest, ComboShowsTheSelectedRow) {
  auto* combo = dynamic_cast<Combo*>(window_->FindControl("combo"));
  ASSERT_NE(combo, nullptr);
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    auto* item = new ListContainerElement();
    item->SetFixedHeight(24);
    item->SetComboText(name);
    auto* label = new Label();
    label->SetText(name);
    item->Add(label);
    combo->Add(item);
  }
  int selects = 0;
  combo->GetListBox()->AttachSelect([&](EventArgs*) {
    ++selects;
    return true;
  });
  EXPECT_TRUE(combo->SelectItem(0));
  EXPECT_EQ(driver_->Text("combo"), "Alpha");
  // Selecting through the combo itself raises no select event on its list, while picking a row by
  // click below raises one and closes the drop list.
  EXPECT_EQ(selects, 0);
  EXPECT_TRUE(driver_->ClickItem("combo", 2));
  EXPECT_EQ(selects, 1);
  EXPECT_EQ(combo->GetCurSel(), 2);
  EXPECT_EQ(driver_->Text("combo"), "Gamma");
  EXPECT_FALSE(combo->IsDropped());
  combo->RemoveAll();
  // Emptying the combo resets the selection too; otherwise index 2 would point at a row that no
  // longer exists.
  EXPECT_EQ(combo->GetCurSel(), -1);
  EXPECT_EQ(driver_->ChildCount("combo"), 0u);
}

TEST_F(WindowTest, EditsTypeReadOnlyAndPassword) {
  auto* edit = driver_->FindAs<RichEdit>("edit");
  ASSERT_NE(edit, nullptr);
  int changes = 0;
  edit->AttachTextChange([&](EventArgs*) {
    ++changes;
    return true;
  });
  driver_->Type("edit", "exa");
  driver_->Type("edit", "mple.com");
  driver_->Key("edit", kKeyBackspace);
  EXPECT_EQ(driver_->Text("edit"), "example.co");
  // Each Type call counts as one change however many characters it brings: two calls and one
  // backspace make three. The text grows to "example.com" and loses its last letter.
  EXPECT_EQ(changes, 3);

  edit->SetReadOnly(true);
  EXPECT_TRUE(driver_->IsReadOnly("edit"));
  driver_->Type("edit", "x");
  driver_->Key("edit", kKeyBackspace);
  EXPECT_EQ(driver_->Text("edit"), "example.co");

  auto* password = driver_->FindAs<RichEdit>("password");
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(password->IsPassword());
  // The text read back is the real one, not a masked form.
  EXPECT_EQ(password->GetText(), "secret");
  // This letter takes two bytes in UTF-8 and has to be appended whole.
  driver_->Type("password", "ü");
  EXPECT_EQ(password->GetText(), "secretü");

  int returns = 0;
  edit->AttachEvent(kEventReturn, [&](EventArgs*) {
    ++returns;
    return true;
  });
  // The edit is still read-only at this point, so Return is reported even where typing is ignored.
  driver_->Key("edit", kKeyReturn);
  EXPECT_EQ(returns, 1);
}

// Select-all shows its effect only on the next key, so each case presses the key, checks the
// selected state, and then runs its follow-up.
TEST_F(WindowTest, CtrlASelectsAllForTheNextKey) {
  auto* edit = driver_->FindAs<RichEdit>("edit");
  ASSERT_NE(edit, nullptr);
  const struct {
    const char* what;
    int64_t modifiers;
    bool read_only;
    std::function<void()> then;
    const char* text;
  } cases[] = {
      {"typing replaces it", kModifierControl, false, [&] { driver_->Type("edit", "new.test"); }, "new.test"},
      {"backspace deletes it", kModifierControl, false, [&] { driver_->Key("edit", kKeyBackspace); }, ""},
      {"read-only keeps it", kModifierControl, true, [&] { driver_->Type("edit", "x"); }, "old.test"},
      {"without Ctrl, typing appends", 0, false, [&] { driver_->Type("edit", "a"); }, "old.testa"},
  };
  for (const auto& c : cases) {
    // An earlier case may have left the edit read-only, so it is made writable before its text is
    // reset. The read-only case also leaves everything selected, and the last case passes only if
    // that selection is gone by then.
    edit->SetReadOnly(false);
    edit->SetText("old.test");
    edit->SetReadOnly(c.read_only);
    driver_->Key("edit", 'a', c.modifiers);
    EXPECT_EQ(edit->IsAllSelected(), c.modifiers != 0) << c.what;
    c.then();
    EXPECT_EQ(driver_->Text("edit"), c.text) << c.what;
  }
  // After a replacement, typing appends again.
  edit->SetReadOnly(false);
  // The capital letter works as a shortcut as well. The text "old.testa" is replaced by "b", which
  // also ends the selection, so "c" is appended.
  driver_->Key("edit", 'A', kModifierControl);
  driver_->Type("edit", "b");
  driver_->Type("edit", "c");
  EXPECT_EQ(driver_->Text("edit"), "bc");
  EXPECT_FALSE(edit->IsAllSelected());
}

// A box that removes itself from its parent inside the click of its own button. Delayed
// destruction is what keeps `this` valid for the rest of that handler; the flag it sets on the way
// out belongs to the test and must outlive it.
class Dialog : public Box {
 public:
  explicit Dialog(bool* gone) : gone_(gone) {
    SetAutoDestroyChild(true);
    SetDelayedDestroy(true);
  }
  ~Dialog() override { *gone_ = true; }
  // The button is looked up among the dialog's own children, so a dialog built without a layout
  // has nothing to attach.
  void Init() override {
    if (Control* close = FindSubControl("btn_close")) close->AttachClick(BindForSupportsWeakPtr(&Dialog::OnClose, this));
  }
  bool OnClose(EventArgs*) {
    GetParent()->Remove(this);
    // Still here until the event is over.
    alive_after_remove = !*gone_;
    return true;
  }
  bool alive_after_remove = false;

 private:
  bool* gone_;
};

TEST_F(WindowTest, ADialogIsDestroyedAfterTheEventThatClosesIt) {
  bool gone = false;
  auto* dialog = new Dialog(&gone);
  ASSERT_EQ(WindowBuilder::Create("fixture/dialog.xml", nullptr, dialog), dialog);
  ASSERT_TRUE(Layer("window_layer")->Add(dialog));
  EXPECT_EQ(driver_->ChildCount("window_layer"), 1u);
  EXPECT_EQ(driver_->Text("msg_title"), "OK");

  // Remember what the handler saw before the dialog went.
  bool alive_in_handler = false;
  // Added after the dialog's own handler and dependent on running after it, because it copies the
  // flag which that handler sets. Reading the flag after the click would touch a deleted dialog.
  window_->FindControl("btn_close")->AttachClick([&](EventArgs*) {
    alive_in_handler = dialog->alive_after_remove;
    return true;
  });
  EXPECT_TRUE(driver_->Click("btn_close"));
  EXPECT_TRUE(alive_in_handler);
  // Click returns once the outermost event is over, so the waiting destruction has already
  // happened without another turn of the loop.
  EXPECT_TRUE(gone);
  EXPECT_EQ(driver_->ChildCount("window_layer"), 0u);
  EXPECT_FALSE(driver_->Exists("btn_close"));

  // Removed outside any event: destroyed by the next turn of the loop.
  bool gone2 = false;
  auto* later = new Dialog(&gone2);
  Layer("window_layer")->Add(later);
  Layer("window_layer")->Remove(later);
  EXPECT_FALSE(gone2);
  driver_->RunPending();
  EXPECT_TRUE(gone2);
}

// Destroying the window outside an event takes effect at once, and takes along a dialog that was
// only ever handed to a layer.
TEST_F(WindowTest, LayersOwnWhatIsAddedToThem) {
  bool gone = false;
  Layer("notify_layer")->Add(new Dialog(&gone));
  window_->DestroyWindow();
  EXPECT_TRUE(gone);
  EXPECT_TRUE(destroyed_);
  // The window object is gone, so the pointer is cleared.
  window_ = nullptr;
}

// Close only posts a request, so the counter stays at 0 until pending work runs. A refusal leaves
// the window usable, and a later Close can still succeed.
TEST_F(WindowTest, CloseCanBeRefused) {
  window_->refuse_close = true;
  window_->Close(1);
  EXPECT_EQ(window_->close_requests, 0);  // posted
  driver_->RunPending();
  EXPECT_EQ(window_->close_requests, 1);
  EXPECT_FALSE(destroyed_);
  EXPECT_EQ(window_->destroy_calls, 0);

  window_->refuse_close = false;
  window_->Close(1);
  driver_->RunPending();
  // After a successful close only the outside flag may be read; the window's own counters went
  // with it.
  EXPECT_TRUE(destroyed_);
}

// The running handler belongs to a control of the very window it destroys. Destroying at once
// would free the handler while it runs, so the window has to last until the click ends.
TEST_F(WindowTest, DestroyingFromAClickWaitsForTheClickToEnd) {
  window_->FindControl("ok")->AttachClick([this](EventArgs*) {
    window_->DestroyWindow();
    return true;
  });
  driver_->Click("ok");
  EXPECT_TRUE(destroyed_);
}

TEST_F(WindowTest, DroppedFilesReachTheWindow) {
  driver_->DropFiles({"/tmp/a.json", "/tmp/b.txt"});
  EXPECT_EQ(window_->dropped, (std::vector<std::string>{"/tmp/a.json", "/tmp/b.txt"}));
}

// Keeps event types 54 and 55 for itself by returning before the base class sees them; other types
// take the usual route. Each entry holds type, wParam and lParam in that order.
class Page : public VBox {
 public:
  void HandleMessageTemplate(EventArgs& msg) override {
    if (msg.Type == 54 || msg.Type == 55) {
      got.push_back({msg.Type, msg.wParam, msg.lParam});
      return;
    }
    VBox::HandleMessageTemplate(msg);
  }
  std::vector<std::array<int64_t, 3>> got;
};

TEST_F(WindowTest, CustomEventsThroughTheWindow) {
  auto* page = new Page();
  Layer("window_layer")->Add(page);
  window_->SendNotify(page, 54, 2, 1);
  window_->SendNotify(page, 55);
  // Both notifications have arrived without running pending work, so SendNotify delivers directly.
  // Parameters left out arrive as 0.
  ASSERT_EQ(page->got.size(), 2u);
  EXPECT_EQ(page->got[0], (std::array<int64_t, 3>{54, 2, 1}));
  EXPECT_EQ(page->got[1], (std::array<int64_t, 3>{55, 0, 0}));
}

TEST_F(WindowTest, ImagesResolveAgainstTheSkinFolder) {
  EXPECT_EQ(driver_->Image("icon"), "..\\public\\toast\\warning.svg");
  std::vector<std::string> asked;
  // This loader records each requested path in a local vector, so it must be replaced before the
  // test ends.
  GlobalManager::SetImageLoader([&asked](const std::string& path) {
    asked.push_back(path);
    return testing_support::DecodeImageFile(path);
  });
  auto image = window_->FindControl("icon")->GetBkImageData();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 24u);
  ASSERT_FALSE(asked.empty());
  // The layout's path is relative and uses backslashes; the loader has to receive it resolved
  // against the skin folder and normalised.
  EXPECT_EQ(asked.back(), NormalizePath(testing_support::Resources() + "/themes/public/toast/warning.svg"));

  // "/" and "\" spellings give one path; letter case is kept.
  std::string dir = Temp().string();
  // The test does not create a `sub` folder, yet the `sub/..` pair still folds away.
  EXPECT_EQ(GlobalManager::ResolvePath(dir, "sub/../icon.svg"), dir + "/icon.svg");
  EXPECT_EQ(GlobalManager::ResolvePath(dir, "sub\\..\\icon.svg"), dir + "/icon.svg");
  EXPECT_EQ(GlobalManager::ResolvePath(dir, "Icon.svg"), dir + "/Icon.svg");

  // Without a loader there are no images.
  GlobalManager::SetImageLoader(nullptr);
  EXPECT_EQ(GlobalManager::GetImage(dir + "/icon.svg"), nullptr);
}

// GIF delays count hundredths of a second, so 10 and 30 mean 100 ms and 300 ms. The clock stops 1
// ms short of each step and then reaches it, which catches both early and late steps; after the
// second frame the image wraps to the first.
TEST_F(WindowTest, AnimatedImagesStepWithTheirDelays) {
  std::string gif = (Temp() / "spin.gif").string();
  test_images::WriteFile(gif, test_images::Gif({10, 30}));
  Control* icon = window_->FindControl("icon");
  icon->SetBkImage(gif);
  ASSERT_NE(icon->GetBkImageData(), nullptr);
  EXPECT_EQ(icon->GetBkImageFrame(), 0u);
  driver_->AdvanceTime(99);
  EXPECT_EQ(icon->GetBkImageFrame(), 0u);
  driver_->AdvanceTime(1);
  EXPECT_EQ(icon->GetBkImageFrame(), 1u);
  driver_->AdvanceTime(299);
  EXPECT_EQ(icon->GetBkImageFrame(), 1u);
  driver_->AdvanceTime(1);
  EXPECT_EQ(icon->GetBkImageFrame(), 0u);
  // A still image stops the animation.
  icon->SetBkImage("..\\public\\toast\\warning.svg");
  // No timers at all may remain, so nothing keeps ticking for an image with a single frame.
  EXPECT_EQ(GlobalManager::Timers().Count(), 0u);
}

// A hidden control's frames are not seen: its animation stops after the
// step that finds it hidden, by itself or through an ancestor, and goes on
// from its frame once it shows again.
TEST_F(WindowTest, HiddenAnimatedImagesWaitWithoutTimers) {
  std::string gif = (Temp() / "spin.gif").string();
  test_images::WriteFile(gif, test_images::Gif({10, 30}));
  Control* icon = window_->FindControl("icon");
  Control* row = icon->GetParent();
  icon->SetBkImage(gif);
  ASSERT_NE(icon->GetBkImageData(), nullptr);
  // Moving to frame 1 first makes a restart from frame 0 visible as an error.
  driver_->AdvanceTime(100);
  ASSERT_EQ(icon->GetBkImageFrame(), 1u);

  struct Case {
    const char* what;
    Control* hidden;
  } cases[] = {{"itself", icon}, {"its row", row}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.hidden->SetVisible(false);
    driver_->AdvanceTime(300);  // the step that finds it hidden
    EXPECT_EQ(GlobalManager::Timers().Count(), 0u);
    driver_->AdvanceTime(5000);
    EXPECT_EQ(icon->GetBkImageFrame(), 1u);
    // Shown again through something else: still hidden, still parked.
    window_->FindControl("ok")->SetVisible(false);
    // Showing some control gives parked animations a chance to resume. This one must stay parked,
    // as its own control is still hidden.
    window_->FindControl("ok")->SetVisible(true);
    EXPECT_EQ(GlobalManager::Timers().Count(), 0u);
    c.hidden->SetVisible(true);
    EXPECT_EQ(GlobalManager::Timers().Count(), 1u);
    // Frame 1 gets its full 300 ms again after the pause, then frame 0 its 100 ms. That ends on
    // frame 1, where the next case expects to start.
    driver_->AdvanceTime(300);
    EXPECT_EQ(icon->GetBkImageFrame(), 0u);
    driver_->AdvanceTime(100);
    EXPECT_EQ(icon->GetBkImageFrame(), 1u);
  }
}

// Painting covers only what changed, and a hidden control changes nothing
// that is seen.
TEST_F(WindowTest, OnlyChangedShownAreasArePaintedAgain) {
  auto* progress = dynamic_cast<Progress*>(window_->FindControl("progress"));
  ASSERT_NE(progress, nullptr);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 420);
  cairo_t* cr = cairo_create(surface);
  // Fills the surface with red before each partial paint, so a pixel that is still red afterwards
  // was left alone.
  auto paint = [&] {
    cairo_set_source_rgb(cr, 1, 0, 0);  // red: what was not painted again
    cairo_paint(cr);
    UiRect area = window_->PaintDirty(cr);
    cairo_surface_flush(surface);
    return area;
  };
  // The stride is in bytes, so the row is found on the byte pointer and the column on 32-bit
  // pixels. The mask drops alpha.
  auto pixel = [&](int x, int y) {
    const auto* data = cairo_image_surface_get_data(surface);
    return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface))[x] & 0xFFFFFF;
  };
  UiRect all = paint();
  EXPECT_EQ(all, (UiRect{0, 0, 640, 420}));
  // Nothing changed since the first paint, so the second has no area to cover.
  EXPECT_TRUE(paint().IsEmpty());

  progress->SetValue(80);
  const UiRect rc = progress->GetPos();
  EXPECT_EQ(window_->GetDirtyRect(), rc);
  EXPECT_EQ(paint(), rc);
  EXPECT_NE(pixel(rc.left + 1, rc.top + 1), 0xFF0000u);
  // One row above the top and the row at `bottom` must both stay red: `bottom` is exclusive and is
  // already the first row outside.
  EXPECT_EQ(pixel(rc.left, rc.top - 1), 0xFF0000u);
  EXPECT_EQ(pixel(rc.left, rc.bottom), 0xFF0000u);

  // Hidden by an ancestor: its changes ask for no paint.
  Control* card = window_->FindControl("card");
  card->SetVisible(false);
  // Hiding the card marks an area itself. Painting here clears that mark, so the check below sees
  // only what SetValue adds.
  paint();
  progress->SetValue(20);
  EXPECT_TRUE(window_->GetDirtyRect().IsEmpty());
  card->SetVisible(true);
  EXPECT_EQ(paint(), (UiRect{0, 0, 640, 420}));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST_F(WindowTest, ListsScrollToTheirEnd) {
  auto* log = dynamic_cast<ScrollableBox*>(window_->FindControl("log_list"));
  ASSERT_NE(log, nullptr);
  auto* vbox = log;
  vbox->ReSetLayout(new VLayout());
  for (int i = 0; i < 10; ++i) {
    auto* line = new Label();
    line->SetFixedHeight(20);
    line->SetText("line " + std::to_string(i));
    log->Add(line);
  }
  log->EndDown();
  // Ten rows of 20 give 200 of content, and the furthest scroll position is that less the visible
  // height. No ArrangeNow comes between adding the rows and EndDown.
  EXPECT_EQ(log->GetScrollPos().cy, 200 - log->GetPos().Height());
  EXPECT_TRUE(log->IsAtEnd());
  log->HomeUp();
  EXPECT_EQ(log->GetScrollPos().cy, 0);
}

// Rows outside a list's view only move; their content is laid out once
// they scroll into view, and what is in view is placed, hit and painted
// where it shows.
TEST_F(WindowTest, ListsLayOutOnlyTheRowsInView) {
  auto* layer = dynamic_cast<Box*>(window_->FindControl("window_layer"));
  ASSERT_NE(layer, nullptr);
  auto* list = new ListBox();
  list->SetFixedWidth(200, false);
  list->SetFixedHeight(100, false);
  std::vector<ListContainerElement*> rows;
  std::vector<Label*> labels;
  // Fifty rows of 20 make 1000 of content in a view of 100, so rows 0 to 4 show at first.
  for (int i = 0; i < 50; ++i) {
    auto* row = new ListContainerElement(new HLayout());
    row->SetFixedHeight(20, false);
    auto* label = new Label();
    label->SetText("row " + std::to_string(i));
    label->SetBkColor("#FF00FF00");
    row->Add(label);
    list->Add(row);
    rows.push_back(row);
    labels.push_back(label);
  }
  layer->Add(list);
  window_->ArrangeNow();
  const UiRect view = list->GetPos();
  ASSERT_EQ(view.Height(), 100);
  for (int i : {0, 4}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(labels[i]->GetPos(), rows[i]->GetPos());
    EXPECT_EQ(rows[i]->GetPos().top, view.top + 20 * i);
  }
  // Row 30 already has its place at 30 × 20 = 600, but its label has no area yet because the row
  // has not been in view.
  EXPECT_EQ(rows[30]->GetPos().top, view.top + 600);
  EXPECT_TRUE(labels[30]->GetPos().IsEmpty());

  // Scrolling by 600 brings rows 30 to 34 into view, which must lay out their labels.
  list->SetScrollPos({0, 600});
  EXPECT_EQ(rows[30]->GetPos().top, view.top);
  EXPECT_EQ(labels[30]->GetPos(), rows[30]->GetPos());
  EXPECT_EQ(rows[0]->GetPos().top, view.top - 600);
  EXPECT_EQ(list->FindControlAt({view.left + 5, view.top + 5}, true), labels[30]);
  // An offset of 45 falls in the third visible row (40 to 60), which is row 32.
  EXPECT_EQ(list->FindControlAt({view.left + 5, view.top + 45}, true), labels[32]);

  // A row that stays in view follows a text change in place.
  labels[31]->SetText("changed");
  SharedBitmap bitmap = window_->Render();
  ASSERT_NE(bitmap, nullptr);
  cairo_surface_flush(bitmap.get());
  auto* data = cairo_image_surface_get_data(bitmap.get());
  int stride = cairo_image_surface_get_stride(bitmap.get());
  auto pixel = [&](int x, int y) { return *reinterpret_cast<uint32_t*>(data + y * stride + x * 4); };
  // An offset of 25 lies inside row 31 (20 to 40), and x is well to the right of the short text,
  // so the label's green background is expected.
  EXPECT_EQ(pixel(view.left + 150, view.top + 25) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(labels[31]->GetText(), "changed");
}

// The layers above the content take no mouse: a wheel over a passive row
// of a list (one that keeps the mouse, or one transparent to it) still
// scrolls the list, and over a box that cannot scroll moves nothing.
TEST_F(WindowTest, TheWheelScrollsTheListBelowThePointerThroughTheLayers) {
  auto* log = dynamic_cast<ScrollableBox*>(window_->FindControl("log_list"));
  ASSERT_NE(log, nullptr);
  log->ReSetLayout(new VLayout());
  for (int i = 0; i < 10; ++i) {
    auto* line = new Label();
    line->SetFixedHeight(20);
    // Only the first line keeps the mouse, so the two wheel turns below cover both kinds of row.
    line->SetMouseEnabled(i == 0);
    line->SetText("line " + std::to_string(i));
    log->Add(line);
  }
  window_->ArrangeNow();
  const UiRect list = log->GetPos();
  // Without something to scroll, the wheel checks would prove nothing.
  ASSERT_GT(log->GetScrollRange().cy, 0);
  UiPoint inside{list.left + 10, list.top + 10};
  window_->OnMouseWheel(inside, -120);  // over the first line
  EXPECT_GT(log->GetScrollPos().cy, 0);
  // The point is the same as before, but the list has moved, so another row now lies under it.
  window_->OnMouseWheel(inside, 120);  // over a later, transparent one
  EXPECT_EQ(log->GetScrollPos().cy, 0);
  // Over the title row, outside the list.
  const UiRect title = driver_->Find("title")->GetPos();
  // The list is back at 0, so a downward turn is the one that would show if it reached the list by
  // mistake.
  window_->OnMouseWheel({title.left + 2, title.top + 2}, -120);
  EXPECT_EQ(log->GetScrollPos().cy, 0);
}

TEST_F(WindowTest, ToolTipsShowAfterTheyRest) {
  EXPECT_EQ(driver_->ToolTip("combo"), "Choose a product");
  driver_->Hover("combo");
  // Hovering alone is not enough: the text appears only after the pointer has rested there for a
  // while.
  EXPECT_EQ(window_->GetShownToolTip(), "");
  driver_->AdvanceTime(600);
  EXPECT_EQ(window_->GetShownToolTip(), "Choose a product");
  driver_->Leave();
  EXPECT_EQ(window_->GetShownToolTip(), "");
}

TEST_F(WindowTest, ClearingTheHoverDropsTheHotLookAndTheToolTip) {
  Control* combo = driver_->Find("combo");
  std::vector<int> seen;
  combo->AttachEvent(kEventMouseLeave, [&](EventArgs* a) {
    seen.push_back(a->Type);
    return true;
  });
  driver_->Hover("combo");
  driver_->AdvanceTime(600);
  ASSERT_EQ(window_->GetHoverControl(), combo);
  EXPECT_TRUE(combo->IsHot());
  window_->ClearHover();
  EXPECT_EQ(window_->GetHoverControl(), nullptr);
  EXPECT_FALSE(combo->IsHot());
  EXPECT_EQ(window_->GetShownToolTip(), "");
  EXPECT_EQ(seen.size(), 1u);
  // The count of leave events must stay at one, so clearing twice does not notify twice.
  window_->ClearHover();  // nothing hovered: nothing happens
  EXPECT_EQ(seen.size(), 1u);
}

// Only the removed subtree's hot and focused controls are dropped, however
// deep they sit in it; the rest of the window keeps its own.
TEST_F(WindowTest, RemovingASubtreeDropsTheHoverAndFocusInsideIt) {
  Box* root = window_->GetRoot();
  ASSERT_NE(root, nullptr);
  auto* outer = new HBox();
  auto* inner = new VBox();
  auto* deep = new Button();
  deep->SetName("deep_button");
  deep->SetFixedWidth(40);
  deep->SetFixedHeight(20);
  inner->Add(deep);
  outer->Add(inner);
  // With automatic destruction off, Remove only detaches the subtree. It can then be inspected,
  // added again and finally deleted by hand.
  root->SetAutoDestroyChild(false);
  root->Add(outer);
  // The button needs a position before the pointer can be put over it.
  window_->ArrangeNow();

  Control* combo = driver_->Find("combo");
  window_->SetFocusControl(combo);
  ASSERT_TRUE(driver_->Hover(deep));
  ASSERT_EQ(window_->GetHoverControl(), deep);
  // First the hover is inside the removed subtree and the focus outside; the second half swaps
  // them, so each is shown to be dropped and kept independently.
  root->Remove(outer);
  EXPECT_EQ(window_->GetHoverControl(), nullptr);
  EXPECT_EQ(window_->GetFocusControl(), combo);
  EXPECT_EQ(deep->GetWindow(), nullptr);

  root->Add(outer);
  window_->ArrangeNow();
  window_->SetFocusControl(deep);
  ASSERT_TRUE(driver_->Hover("combo"));
  root->Remove(outer);
  EXPECT_EQ(window_->GetFocusControl(), nullptr);
  EXPECT_EQ(window_->GetHoverControl(), combo);
  // Restored so that the root again destroys its own children when the window goes; the detached
  // subtree is deleted separately.
  root->SetAutoDestroyChild(true);
  delete outer;
}

TEST_F(WindowTest, HeadlessSnapshot) {
  fs::create_directories(Artefacts());
  std::string path = Artefacts() + "/headless_fixture.png";
  GlobalManager::SwitchLanguage("zh_CN");
  driver_->Select("main_tab", 0);
  ASSERT_TRUE(driver_->Snapshot(path));
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 640);
  EXPECT_EQ(cairo_image_surface_get_height(png), 420);
  // The background colour of the root box is painted.
  auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(png));
  // This is the third pixel of the top row, compared without its alpha byte.
  EXPECT_EQ(data[2] & 0xFFFFFF, 0xF4F6FAu);
  cairo_surface_destroy(png);
}

}  // namespace
}  // namespace ui
