/*
 * Runs a recording tab page inside a real main window and drives it with simulated clicks, direct
 * calls and window notifications. The recording page logs its hooks as "click:", "hide:" and
 * "show:" entries, and its sub pages record the events they receive. The tests compare these logs
 * and the visible contents with what each action should cause.
 */
#include "curavel/ui/common/tab_page.h"

#include <gtest/gtest.h>

#include "curavel/ui/test_pages.h"
#include "curavel/ui/ui_test_support.h"
#include "curavel/ui/ui_main.h"

namespace curavel {

namespace curavel_test {
namespace {

// The tab page is hosted as the window's network tab.
class TabPageTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Emptied first so that the other tabs get default pages. The factory has to be in place
    // before CreateMainWindow, which calls it and thereby sets page.
    GetTopPageFactories() = {};
    GetTopPageFactories().network_diagnosis = [this] {
      page = new RecordingTabPage();
      return page;
    };
    window = new CuravelMainUI();
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    UiTest::TearDown();
    // The factory captures this fixture, so it must not outlive the test.
    GetTopPageFactories() = {};
  }
  ui::ListBox* list() { return page->tab_list(); }
  std::vector<bool> Visible() {
    std::vector<bool> out;
    for (auto* sub : page->subs) out.push_back(sub->IsVisible());
    return out;
  }

  RecordingTabPage* page = nullptr;
  CuravelMainUI* window = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

TEST_F(TabPageTest, BuildsOneTabPerSubPageAndShowsTheFirst) {
  ASSERT_NE(list(), nullptr);
  ASSERT_EQ(list()->GetCount(), 3u);
  auto* title = dynamic_cast<ui::Label*>(static_cast<ui::Box*>(list()->GetItemAt(1))->FindSubControl("item_title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetTextId(), "STRING_SUB_second");
  EXPECT_EQ(page->tab_content()->GetCount(), 3u);
  EXPECT_EQ(Visible(), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(page->log.empty());
}

TEST_F(TabPageTest, UserClickNotifiesClickHideAndShowInOrder) {
  // Brings the hosted page to the front so its tabs can be clicked; what that logs is cleared
  // below.
  driver->ClickItem("main_tab", 2);
  page->log.clear();
  ASSERT_TRUE(driver->Click(list()->GetItemAt(1)));
  EXPECT_EQ(page->log, (std::vector<std::string>{"click:second", "hide:first", "show:second"}));
  EXPECT_EQ(Visible(), (std::vector<bool>{false, true, false}));

  page->log.clear();
  // With the pointer gone the list is no longer hot, so the selection by code changes the contents
  // without calling the hooks.
  driver->Leave();
  list()->SelectItem(2, false, true);
  EXPECT_EQ(Visible(), (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(page->log.empty());
}

TEST_F(TabPageTest, ShowingAndHidingThePageTellsTheCurrentSubPageOnce) {
  // Hidden at start and never shown: hiding tells nothing.
  page->SetAnimatedVisible(false);
  EXPECT_TRUE(page->log.empty());
  page->SetAnimatedVisible(true);
  page->SetAnimatedVisible(true);
  EXPECT_EQ(page->log, std::vector<std::string>{"show:first"});
  page->SetAnimatedVisible(false);
  EXPECT_EQ(page->log, (std::vector<std::string>{"show:first", "hide:first"}));
}

TEST_F(TabPageTest, PageNotificationsReachEverySubPageOnceOtherEventsStay) {
  for (auto* sub : page->subs) sub->events.clear();
  // An echoing sub page tests the forwarding_ guard: the event must still be recorded once per sub
  // page.
  page->subs[0]->echo = true;
  window->SendNotify(page, PageNotifyEvent, 1, 0);
  for (auto* sub : page->subs) EXPECT_EQ(sub->events, (std::vector<PageEvent>{{PageNotifyEvent, 1, 0}}));
  int seen_on_page = 0;
  page->AttachEvent(ProductRequestEvent, [&seen_on_page](ui::EventArgs*) {
    ++seen_on_page;
    return true;
  });
  window->SendNotify(page, ProductRequestEvent, 0, 0);
  EXPECT_EQ(seen_on_page, 1);
  // Still the one entry from before: the request ran the page's own handler and was not forwarded.
  for (auto* sub : page->subs) EXPECT_EQ(sub->events.size(), 1u);
}

TEST_F(TabPageTest, EmptyPageFromTheDefaultFactory) {
  auto* empty = dynamic_cast<TabPage*>(window->tabs()[0].content);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(empty->tab_list(), nullptr);
  EXPECT_EQ(empty->tab_list()->GetCount(), 0u);
  // Init selects index 0 even without sub pages; on an empty list the selection stays at -1.
  EXPECT_EQ(empty->tab_list()->GetCurSel(), -1);
}

TEST_F(TabPageTest, NullContentIsAProgrammingError) {
  // The CHECK ends a child process, and its message must match "content".
  EXPECT_DEATH(
      {
        TabPage bare;
        bare.AddSubPage("x", "y", "", nullptr);
      },
      "content");
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
