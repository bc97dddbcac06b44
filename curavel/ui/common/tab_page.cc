/*
 * Collects sub pages, then turns them in Init into tab items and contents added in the same order,
 * so a tab's index is also its index in sub_pages_. Selecting a tab shows its content and hides
 * the others. Two virtual hooks tell a subclass of user clicks and of the current sub page coming
 * or going with the whole page.
 */
#include "curavel/ui/common/tab_page.h"

#include "base/logging.h"
#include "curavel/ui/common/page_events.h"
#include "ui/builder.h"

namespace curavel {

TabPage::TabPage() { ui::WindowBuilder::Create("curavel/ui_common/tab_page.xml", nullptr, this); }

TabPage::~TabPage() = default;

void TabPage::AddSubPage(std::string name, std::string title_id, std::string extra, ui::Control* content) {
  CHECK(content) << "content";
  sub_pages_.push_back(SubPage{std::move(name), std::move(title_id), std::move(extra), content});
}

void TabPage::Init() {
  tab_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("tab_list"));
  tab_content_ = dynamic_cast<ui::Box*>(FindSubControl("tab_content"));
  if (!tab_list_ || !tab_content_) return;
  for (const SubPage& page : sub_pages_) {
    auto* item = new ui::ListContainerElement();
    ui::WindowBuilder::Create("curavel/ui_common/top_tab_item.xml", nullptr, item);
    if (auto* title = dynamic_cast<ui::Label*>(item->FindSubControl("item_title"))) {
      title->SetTextId(page.title_id);
    }
    tab_list_->Add(item);
    tab_content_->Add(page.content);
  }
  // Attached before the first selection, so that OnTabSelected runs for tab 0 and hides the other
  // contents.
  tab_list_->AttachSelect(ui::BindForSupportsWeakPtr(&TabPage::OnTabSelected, this));
  tab_list_->SelectItem(0, false, true);
}

bool TabPage::OnTabSelected(ui::EventArgs* args) {
  if (!args) return true;
  size_t index = static_cast<size_t>(args->wParam);
  if (args->wParam < 0 || index >= sub_pages_.size()) return true;
  for (size_t i = 0; i < sub_pages_.size(); ++i) sub_pages_[i].content->SetAnimatedVisible(i == index);
  ui::Control* sender = args->pSender ? args->pSender : tab_list_;
  // A selection made by code, without the pointer over the sender, switches the contents but calls
  // no hook.
  if (sender && sender->IsHot()) {
    // A copy, because an OnSubPageClick override that adds a sub page would leave a reference into
    // the vector dangling.
    SubPage now = sub_pages_[index];
    OnSubPageClick(now.name, now.content);
    if (args->lParam >= 0 && static_cast<size_t>(args->lParam) < sub_pages_.size()) {
      const SubPage& before = sub_pages_[static_cast<size_t>(args->lParam)];
      OnSubPageShow(before.name, false, before.content);
    }
    OnSubPageShow(now.name, true, now.content);
  }
  return true;
}

void TabPage::SetAnimatedVisible(bool visible) {
  ui::Box::SetAnimatedVisible(visible);
  // visible_ starts false, so an initial hide and repeated calls report nothing.
  if (visible == visible_) return;
  visible_ = visible;
  if (!tab_list_) return;
  int sel = tab_list_->GetCurSel();
  if (sel >= 0 && static_cast<size_t>(sel) < sub_pages_.size()) {
    const SubPage& page = sub_pages_[static_cast<size_t>(sel)];
    OnSubPageShow(page.name, visible, page.content);
  }
}

void TabPage::HandleEvent(ui::EventArgs& msg) {
  if (msg.Type != PageNotifyEvent) {
    ui::Box::HandleEvent(msg);
    return;
  }
  // A sub page that sends the notification back here would otherwise recurse without end.
  if (forwarding_) return;
  forwarding_ = true;
  for (const SubPage& page : sub_pages_) page.content->HandleEvent(msg);
  forwarding_ = false;
}

void TabPage::OnSubPageShow(std::string, bool, ui::Control*) {}
void TabPage::OnSubPageClick(std::string, ui::Control*) {}

}  // namespace curavel
