/*
 * Checks the toast and restart service against a real main window, with the clock moved by the
 * test driver and the shell replaced by a recording one. Toasts are read straight from the
 * window's "notify_layer", where the newest is last. Time passes in steps of 300 ms, the service's
 * own tick, so the expected moments of removal can be counted exactly.
 */
#include "curavel/ui/common/ui_notify.h"

#include <gtest/gtest.h>

#include "curavel/ui/ui_test_support.h"
#include "curavel/ui/ui_main.h"

namespace curavel {

namespace curavel_test {
namespace {

class UINotifyTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window = new CuravelMainUI();
    // Toasts need the window's layers, so the window has to exist before a test shows one.
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    layer = driver->FindAs<ui::Box>("notify_layer");
    ASSERT_NE(layer, nullptr);
  }
  // The ids in layer order, oldest first, which lets a test check both which toasts are left and
  // their order.
  std::vector<uint64_t> Ids() {
    std::vector<uint64_t> ids;
    for (ui::Control* child : layer->items()) {
      if (auto* toast = dynamic_cast<ItemToast*>(child)) ids.push_back(toast->params().id);
    }
    return ids;
  }
  ItemToast* Toast(size_t i) { return dynamic_cast<ItemToast*>(layer->GetItemAt(i)); }
  // One step is one timer tick as long as the steps start together with the timer.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) driver->AdvanceTime(300);
  }

  UINotify* notify = UINotify::GetInstance();
  CuravelMainUI* window = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
  ui::Box* layer = nullptr;
};

TEST_F(UINotifyTest, A2000msToastLeavesOnTheSeventhTick) {
  uint64_t id = notify->ShowToast("hello", kToastNormal, nullptr, 2000);
  EXPECT_EQ(Ids(), std::vector<uint64_t>{id});
  // 2000 - 6 * 300 leaves 200 ms, so the toast is still there; one more tick takes it to -100.
  Tick(6);
  EXPECT_EQ(Ids().size(), 1u);
  Tick();
  EXPECT_TRUE(Ids().empty());
  EXPECT_FALSE(notify->IsTimerRunning());
}

TEST_F(UINotifyTest, ToastsLeaveInTheOrderTheyCameAndTheTimerStopsAfterTheLast) {
  uint64_t first = notify->ShowToast("one", kToastWarning, nullptr, 2000);
  // Ticks at 300, 600 and 900 ms leave the first toast 1100 ms. The second starts with 2000 ms
  // between two ticks.
  driver->AdvanceTime(1000);
  uint64_t second = notify->ShowToast("two", kToastError, nullptr, 2000);
  EXPECT_GT(second, first);
  EXPECT_EQ(Ids(), (std::vector<uint64_t>{first, second}));
  // Ticks at 1200, 1500, 1800 and 2100 ms bring the first toast to -100 and the second to 800.
  Tick(4);  // 2200 ms after the first
  EXPECT_EQ(Ids(), std::vector<uint64_t>{second});
  EXPECT_TRUE(notify->IsTimerRunning());
  // Three more ticks take the second from 800 to -100, and the empty layer stops the timer.
  Tick(3);
  EXPECT_TRUE(Ids().empty());
  EXPECT_FALSE(notify->IsTimerRunning());
}

TEST_F(UINotifyTest, ToastsWithoutTimeStayUntilRemovedOrClosed) {
  uint64_t loading = notify->ShowToast("packing", kToastLoading, nullptr, -1);
  ASSERT_NE(Toast(0), nullptr);
  EXPECT_TRUE(Toast(0)->params().show_close);
  // Six seconds pass without counting down a toast whose time is -1.
  Tick(20);
  EXPECT_EQ(Ids(), std::vector<uint64_t>{loading});
  // Zero, an id that was not given out and, further down, an id already removed must all leave the
  // layer as it is.
  notify->RemoveToast(0);
  notify->RemoveToast(loading + 100);
  EXPECT_EQ(Ids(), std::vector<uint64_t>{loading});
  notify->RemoveToast(loading);
  EXPECT_TRUE(Ids().empty());
  notify->RemoveToast(loading);

  // The close button of a timed toast removes it on the next tick.
  uint64_t timed = notify->ShowToast("timed", kToastBlue, nullptr, 2000);
  auto* close = dynamic_cast<ui::Control*>(Toast(0)->FindSubControl("toast_cls_btn"));
  ASSERT_NE(close, nullptr);
  EXPECT_FALSE(close->IsVisible());
  // A timed toast hides its close box, so the test shows it to have something to click.
  close->SetVisible(true);
  ASSERT_TRUE(driver->Click(close));
  // The click hides the toast and sets its time to -2, but the removal waits for the tick.
  EXPECT_EQ(Ids(), std::vector<uint64_t>{timed});
  Tick();
  EXPECT_TRUE(Ids().empty());
}

TEST_F(UINotifyTest, ActionButtonCallsBackWithTheToastButton) {
  std::vector<BtnType> calls;
  notify->ShowToast("restart needed", kToastRestart, [&calls](BtnType type) { calls.push_back(type); }, -1);
  ItemToast* toast = Toast(0);
  ASSERT_NE(toast, nullptr);
  auto* content = dynamic_cast<ui::Box*>(toast->FindSubControl("toast_layout_2"));
  ASSERT_NE(content, nullptr);
  EXPECT_TRUE(content->IsVisible());
  // Both layouts exist in the item, so the unused one must be seen to stay hidden.
  EXPECT_FALSE(dynamic_cast<ui::Box*>(toast->FindSubControl("toast_layout_1"))->IsVisible());
  auto* button = content->FindSubControl("btn_toast");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->IsVisible());
  EXPECT_EQ(dynamic_cast<ui::Label*>(content->FindSubControl("btn_toast_text"))->GetText(), "Restart");
  ASSERT_TRUE(driver->Click(button));
  EXPECT_EQ(calls, std::vector<BtnType>{kBtnTypeToast});
}

TEST_F(UINotifyTest, TypesChooseIconColoursLayoutAndButton) {
  struct Case {
    int type;
    const char* icon;
    const char* colours;
    const char* layout;
    bool button;
  };
  const Case cases[] = {
      {kToastWarning, "..\\public\\toast\\warning.svg", "warning", "toast_layout_1", false},
      {kToastNormal, "..\\public\\toast\\checkmark.svg", "normal", "toast_layout_1", false},
      {kToastBlue, "..\\public\\toast\\blue.svg", "blue", "toast_layout_1", false},
      {kToastOpenFile, "..\\public\\toast\\checkmark.svg", "normal", "toast_layout_1", true},
      {kToastError, "..\\public\\toast\\error.svg", "error", "toast_layout_1", false},
      {kToastLoading, "..\\public\\animation\\ani_loading.gif", "blue", "toast_layout_1", false},
      {kToastRestart, "..\\public\\toast\\warning.svg", "warning", "toast_layout_2", true},
      {9, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    notify->ShowToast("text", c.type, nullptr, 2000);
    // The clock stands still in this loop, so earlier toasts remain and the new one is the last
    // child.
    ItemToast* toast = Toast(layer->GetCount() - 1);
    const ToastParams& p = toast->params();
    EXPECT_EQ(p.icon, c.icon);
    EXPECT_EQ(p.layout, c.layout);
    EXPECT_EQ(p.show_button, c.button);
    std::string colours = c.colours;
    EXPECT_EQ(p.bk_color, colours.empty() ? "" : "color_toast_" + colours + "_bkg");
    EXPECT_EQ(p.text_color, colours.empty() ? "" : "color_toast_" + colours + "_text");
    if (!colours.empty()) {
      EXPECT_EQ(toast->GetBkColor(), p.bk_color);
      // The name must also resolve to a colour of the theme; a mistyped one would pass the
      // comparison of strings alone.
      EXPECT_NE(ui::GlobalManager::GetColor(p.bk_color), 0u);
      auto* text = dynamic_cast<ui::Label*>(toast->FindSubControl(p.layout)->GetParent()->FindSubControl("window_content"));
      ASSERT_NE(text, nullptr);
    }
  }
}

TEST_F(UINotifyTest, AfterTheWindowIsGoneNothingIsShown) {
  window->Close(0);
  // Runs the work the close has queued, after which the service's weak pointers are empty.
  driver->RunPending();
  uint64_t a = notify->ShowToast("late", kToastNormal, nullptr, 2000);
  uint64_t b = notify->ShowToast("later", kToastNormal, nullptr, 2000);
  // Ids keep counting although no toast is created.
  EXPECT_EQ(b, a + 1);
  EXPECT_FALSE(notify->IsTimerRunning());
  // The service deletes the new box itself when it has no dialog layer, so the test does not free
  // it.
  EXPECT_FALSE(notify->ShowMsgBox("curavel/ui_bottom_item/msgbox_log.xml", new ui::Box()));
  notify->CloseMainWindow();
  notify->RestartAsAdmin();
  // RestartAsAdmin returns before it stores a command line, as there is no window left.
  EXPECT_FALSE(shell.restart_requested);
}

TEST_F(UINotifyTest, RestartAsAdminStoresAnElevatedRestartAndCloses) {
  // A weak pointer, because the window is destroyed by a restart that succeeds and the plain one
  // would dangle.
  base::WeakPtr<ui::Window> alive = window->GetWeakPtr();
  notify->RestartAsAdmin();
  driver->RunPending();
  EXPECT_TRUE(shell.restart_requested);
  EXPECT_TRUE(shell.restart_elevated);
  EXPECT_EQ(shell.restart_starts, 1);
  EXPECT_FALSE(alive);
}

// A toast's whole sentence is shown: a long path wraps onto more lines and
// the toast grows to hold them, instead of being cut.
TEST_F(UINotifyTest, ALongToastShowsItsWholeText) {
  const std::string text =
      "The dumps were saved in /root/Downloads/zel_curavel/dumps/Kalvo_2026-12-27_18-04-11/"
      "Kv12345.exe_4242_2026-12-27_18-04-11.dmp and /root/Downloads/zel_curavel/dumps/second.dmp";
  // These types cover both layouts, with and without the action button, which takes width from the
  // text.
  for (int type : {kToastNormal, kToastOpenFile, kToastError, kToastRestart}) {
    notify->ShowToast(text, type, nullptr, 2000);
    // Positions are read below, so the layout has to be brought up to date first.
    window->ArrangeNow();
    ItemToast* toast = Toast(Ids().size() - 1);
    ASSERT_NE(toast, nullptr);
    ui::Label* content = nullptr;
    // Both layouts have a "window_content"; the label wanted is the one in the visible layout.
    for (const char* layout : {"toast_layout_1", "toast_layout_2"}) {
      auto* box = dynamic_cast<ui::Box*>(toast->FindSubControl(layout));
      if (box && box->IsVisible()) content = dynamic_cast<ui::Label*>(box->FindSubControl("window_content"));
    }
    ASSERT_NE(content, nullptr) << type;
    const ui::UiRect& at = content->GetPos();
    // Measures the text wrapped at the label's real width; the height needed must fit the label,
    // and the label must end inside the toast.
    ui::UiSize needed = ui::IRenderContext::MeasureText(text, ui::GlobalManager::GetFont(content->GetFont()),
                                                       content->GetTextStyle(), at.Width());
    EXPECT_FALSE(content->GetTextStyle() & ui::kTextSingleLine) << type;
    EXPECT_LE(needed.cx, at.Width()) << type;
    EXPECT_LE(needed.cy, at.Height()) << type;
    EXPECT_LE(at.bottom, toast->GetPos().bottom) << type;
  }
}

// The elevated instance did not come up: this one runs on and says why.
TEST_F(UINotifyTest, ARefusedRestartKeepsTheWindowAndShowsTheReason) {
  struct Case {
    win::DWORD error;
    const char* text;
  };
  const Case cases[] = {
      {win::ERROR_ACCESS_DENIED, "Not restarted as administrator: no authentication agent is running."},
      {win::ERROR_CANCELLED, "Not restarted as administrator: the request was refused."},
      {win::ERROR_FILE_NOT_FOUND, "Not restarted as administrator: pkexec could not be started."},
      {win::ERROR_TIMEOUT, "Not restarted as administrator: the new instance did not start."},
  };
  base::WeakPtr<ui::Window> alive = window->GetWeakPtr();
  for (const Case& c : cases) {
    // The recording shell answers the next restart with this error.
    shell.restart_error = c.error;
    notify->RestartAsAdmin();
    driver->RunPending();
    // A refusal must not close the window, and the next round needs it again.
    ASSERT_TRUE(alive);
    ASSERT_FALSE(Ids().empty());
    ItemToast* toast = Toast(Ids().size() - 1);
    EXPECT_EQ(toast->params().text, c.text);
    EXPECT_EQ(toast->params().time_ms, 2000);
  }
  // Four starts for four requests: the pending flag was cleared after each refusal, otherwise the
  // later requests would have been ignored.
  EXPECT_EQ(shell.restart_starts, 4);
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
