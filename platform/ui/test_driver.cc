/*
 * Acts as a user of one window. Each named call looks its control up again through Find, so
 * nothing is cached and a rebuilt tree is seen at once. Reads probe the concrete classes with
 * dynamic_cast and fall back to empty, false or 0. Input actions feed the window's own handlers,
 * then run the pending tasks, so that posted closes, deletions and the like have happened before
 * the caller checks the outcome.
 */
#include "ui/test_driver.h"

namespace ui {
Control* TestDriver::Find(const std::string& name) const { return window_ ? window_->FindControl(name) : nullptr; }

// Label and LabelBox are separate casts because text is read through either class. A dynamic_cast
// of null gives null, so a missing control needs no test of its own.
std::string TestDriver::Text(const std::string& name) const {
  Control* c = Find(name);
  if (auto* l = dynamic_cast<Label*>(c)) return l->GetText();
  if (auto* l = dynamic_cast<LabelBox*>(c)) return l->GetText();
  return {};
}

std::string TestDriver::TextId(const std::string& name) const {
  Control* c = Find(name);
  if (auto* l = dynamic_cast<Label*>(c)) return l->GetTextId();
  if (auto* l = dynamic_cast<LabelBox*>(c)) return l->GetTextId();
  return {};
}

std::string TestDriver::Image(const std::string& name) const {
  Control* c = Find(name);
  // The control's own image wins; a LabelImage with an empty path falls through to the background
  // image, like any other control.
  if (auto* li = dynamic_cast<LabelImage*>(c); li && !li->GetImagePath().empty()) return li->GetImagePath();
  return c ? c->GetBkImage() : std::string();
}

std::string TestDriver::BkColor(const std::string& name) const {
  Control* c = Find(name);
  return c ? c->GetBkColor() : std::string();
}

uint32_t TestDriver::BkColorValue(const std::string& name) const {
  Control* c = Find(name);
  return c ? c->GetBkColorValue() : 0;
}

std::string TestDriver::TextColor(const std::string& name) const {
  Control* c = Find(name);
  if (auto* l = dynamic_cast<Label*>(c)) return l->GetStateTextColor(kControlStateNormal);
  if (auto* l = dynamic_cast<LabelBox*>(c)) return l->GetStateTextColor(kControlStateNormal);
  return {};
}

bool TestDriver::IsVisible(const std::string& name) const {
  Control* c = Find(name);
  return c && c->IsVisible();
}

bool TestDriver::IsShown(const std::string& name) const {
  Control* c = Find(name);
  return c && c->IsEffectivelyVisible();
}

bool TestDriver::IsEnabled(const std::string& name) const {
  Control* c = Find(name);
  return c && c->IsEnabled();
}

bool TestDriver::IsReadOnly(const std::string& name) const {
  auto* edit = FindAs<RichEdit>(name);
  return edit && edit->IsReadOnly();
}

bool TestDriver::IsSelected(const std::string& name) const {
  Control* c = Find(name);
  if (auto* e = dynamic_cast<ListContainerElement*>(c)) return e->IsSelected();
  if (auto* b = dynamic_cast<CheckBox*>(c)) return b->IsSelected();
  if (auto* b = dynamic_cast<CheckBoxBox*>(c)) return b->IsSelected();
  return false;
}

size_t TestDriver::ChildCount(const std::string& name) const {
  Control* c = Find(name);
  // Combo is asked before Box, so its own count is used even if it would also pass as a Box.
  if (auto* combo = dynamic_cast<Combo*>(c)) return combo->GetCount();
  if (auto* box = dynamic_cast<Box*>(c)) return box->GetCount();
  return 0;
}

std::string TestDriver::ToolTip(const std::string& name) const {
  Control* c = Find(name);
  return c ? c->GetToolTipText() : std::string();
}

// Halves round down: left 10 and right 21 give 10 + 11 / 2 = 15.
UiPoint TestDriver::Center(Control* control) const {
  const UiRect& r = control->GetPos();
  return {r.left + r.Width() / 2, r.top + r.Height() / 2};
}

bool TestDriver::Click(const std::string& name) { return Click(Find(name)); }

// True means that the input was delivered, not that the control reacted: on the pointer path
// OnMouseDown ignores a disabled hit.
bool TestDriver::Click(Control* control) {
  if (!control || !window_) return false;
  window_->ArrangeNow();
  WeakPtr<PlaceHolder> alive = control->GetWeakPtr();
  UiPoint p = Center(control);
  Control* hit = control->GetPos().IsEmpty() ? nullptr : window_->FindControl(p);
  // A hit on a child or an ancestor counts too, since the pointer may land on a label inside the
  // button. OnMouseDown moves the pointer itself, so no Hover is needed here.
  if (hit && (control->IsAncestorOf(hit) || hit->IsAncestorOf(control))) {
    window_->OnMouseDown(p);
    window_->OnMouseUp(p);
  } else {
    // Activate bypasses the enabled test of the mouse handlers, so it is made here.
    if (!control->IsEnabled()) return false;
    Hover(control);
    // Hover runs pending tasks, which may delete the control.
    if (alive) control->Activate();
    // Activate ran outside any dispatch scope, so deletions it deferred are carried out by hand.
    window_->FlushDeferred();
  }
  RunPending();
  return true;
}

bool TestDriver::Hover(const std::string& name) { return Hover(Find(name)); }

bool TestDriver::Hover(Control* control) {
  if (!control || !window_) return false;
  window_->ArrangeNow();
  UiPoint p = Center(control);
  Control* hit = control->GetPos().IsEmpty() ? nullptr : window_->FindControl(p);
  window_->OnMouseMove(p);
  // The event goes straight to the control; the window's hover record stays with whatever
  // OnMouseMove found at that point.
  if (!(hit && (control->IsAncestorOf(hit) || hit->IsAncestorOf(control)))) {
    // Not reachable by the pointer: put it under the pointer anyway.
    EventArgs args;
    args.Type = kEventMouseEnter;
    args.pSender = control;
    args.ptMouse = p;
    window_->DispatchEvent(control, args);
  }
  RunPending();
  return true;
}

void TestDriver::Leave() {
  if (window_) window_->OnMouseLeave();
  RunPending();
}

bool TestDriver::ClickItem(const std::string& list_name, size_t index) {
  Control* c = Find(list_name);
  if (auto* combo = dynamic_cast<Combo*>(c)) {
    // A list that is already open is left alone, because pressing the owner of an open popup only
    // closes it.
    if (!combo->IsDropped()) Click(combo);
    Control* item = combo->GetItemAt(index);
    if (!item) return false;
    return Click(item);
  }
  if (auto* list = dynamic_cast<ListBox*>(c)) {
    Control* item = list->GetItemAt(index);
    return item && Click(item);
  }
  return false;
}

bool TestDriver::Select(const std::string& list_name, int index) {
  Control* c = Find(list_name);
  bool ok = false;
  if (auto* combo = dynamic_cast<Combo*>(c)) {
    ok = combo->SelectItem(index, true);
  } else if (auto* list = dynamic_cast<ListBox*>(c)) {
    ok = list->SelectItem(index, false, true);
  }
  // Runs even when nothing was selected; ok stays false for other kinds of control.
  RunPending();
  return ok;
}

bool TestDriver::Type(const std::string& name, const std::string& text) {
  Control* c = Find(name);
  if (!c || !window_) return false;
  // OnChar and OnKeyDown deliver to the focused control, so focus must move first. The text
  // arrives as one event, and a disabled control gets none although the result is true.
  window_->SetFocusControl(c);
  window_->OnChar(text);
  RunPending();
  return true;
}

bool TestDriver::Key(const std::string& name, uint32_t key, int64_t modifiers) {
  Control* c = Find(name);
  if (!c || !window_) return false;
  window_->SetFocusControl(c);
  window_->OnKeyDown(key, modifiers);
  RunPending();
  return true;
}

void TestDriver::DropFiles(const std::vector<std::string>& files) {
  if (!window_) return;
  // The drop lands where the pointer last was; hover over a control first to aim it.
  window_->OnDropFiles(files, window_->GetMousePos());
  RunPending();
}

void TestDriver::AdvanceTime(int64_t ms) {
  GlobalManager::Timers().AdvanceTime(ms);
  // Timer callbacks may post tasks, which are run before returning.
  RunPending();
}

size_t TestDriver::RunPending() { return GlobalManager::RunPendingTasks(); }

// Pending tasks are not run here, but painting brings the layout up to date.
bool TestDriver::Snapshot(const std::string& png_path) {
  return window_ && window_->SnapshotPng(png_path);
}

}  // namespace ui
