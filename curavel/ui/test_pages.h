// Pages for the window's tests: they record the page events they receive.
#ifndef CURAVEL_UI_TEST_PAGES_H_
#define CURAVEL_UI_TEST_PAGES_H_

#include <string>
#include <tuple>
#include <vector>

#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/tab_page.h"

namespace curavel {

namespace curavel_test {

using PageEvent = std::tuple<int, int64_t, int64_t>;

class RecordingBox : public ui::Box {
 public:
  void HandleEvent(ui::EventArgs& msg) override {
    if (msg.Type >= PageNotifyEvent) events.emplace_back(msg.Type, msg.wParam, msg.lParam);
    if (echo && msg.Type == PageNotifyEvent && GetParent()) {
      // Hands the notice back up to the page that forwards it.
      for (ui::Box* p = GetParent(); p; p = p->GetParent()) {
        if (auto* page = dynamic_cast<TabPage*>(p)) {
          page->HandleEvent(msg);
          break;
        }
      }
    }
    ui::Box::HandleEvent(msg);
  }
  std::vector<PageEvent> events;
  bool echo = false;
};

// A tab page with three recording sub pages and a log of its notices.
class RecordingTabPage : public TabPage {
 public:
  void Init() override {
    for (const char* name : {"first", "second", "third"}) {
      auto* box = new RecordingBox();
      box->SetName(std::string("sub_") + name);
      subs.push_back(box);
      AddSubPage(name, std::string("STRING_SUB_") + name, "", box);
    }
    TabPage::Init();
  }
  void OnSubPageShow(std::string name, bool shown, ui::Control*) override {
    log.push_back((shown ? "show:" : "hide:") + name);
  }
  void OnSubPageClick(std::string name, ui::Control*) override { log.push_back("click:" + name); }
  std::vector<RecordingBox*> subs;
  std::vector<std::string> log;
};

}  // namespace curavel_test

}  // namespace curavel

#endif  // CURAVEL_UI_TEST_PAGES_H_
