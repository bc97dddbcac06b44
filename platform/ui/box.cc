/*
 * Arranges child controls inside boxes and builds scrolling and single-selection lists on top.
 * Sizes travel up through EstimateSize, where the layout measures the children; positions travel
 * down through SetPos, where the layout divides the box's rectangle and calls SetPos on the
 * children. Adding or removing an item asks for a new arrangement and a repaint. A box deletes its
 * items while auto-destroy is on, handing the deletion to the window when an event may still be
 * using them. List rows route selection through their list, which keeps one selected index in step
 * with inserts and removals.
 */
#include "ui/box.h"

#include <algorithm>
#include <string_view>

#include "ui/global_manager.h"
#include "ui/window.h"

namespace ui {

// ---------------------------------------------------------------------------
// Layouts

void Layout::SetPadding(UiPadding p, bool dpi_scale) {
  // Scaling happens once, here; padding_ holds scaled values that the layout code uses as they
  // are.
  if (dpi_scale) {
    p = {GlobalManager::Scale(p.left), GlobalManager::Scale(p.top), GlobalManager::Scale(p.right),
         GlobalManager::Scale(p.bottom)};
  }
  padding_ = p;
}

void Layout::SetChildMargin(int margin, bool dpi_scale) {
  child_margin_ = dpi_scale ? GlobalManager::Scale(margin) : margin;
}

// False tells Box::SetAttribute that the name is not a layout setting and should be tried on the
// box itself.
bool Layout::SetAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  if (key == "padding") {
    IntList v = ParseIntList(value);
    SetPadding({v[0], v[1], v[2], v[3]});
    return true;
  }
  if (key == "childmargin") {
    SetChildMargin(std::atoi(value.c_str()));
    return true;
  }
  return false;
}

// The room includes the child's margins, the result does not. On each axis a fixed size wins,
// kAuto takes the estimate, and anything else fills the room. The minimum is applied last and may
// exceed the room: with 100 available and margins of 10 on both sides a stretch child gets 80, or
// 90 if that is its minimum.
UiSize Layout::ChildSize(Control* child, UiSize room) {
  const UiMargin& m = child->GetMargin();
  UiSize inner{std::max(0, room.cx - m.left - m.right), std::max(0, room.cy - m.top - m.bottom)};
  UiSize estimate{0, 0};
  // Estimating can walk a whole subtree, so it is skipped when neither axis needs it.
  if (child->GetFixedWidth() == kAuto || child->GetFixedHeight() == kAuto) {
    estimate = child->EstimateSize(inner);
  }
  int w = child->GetFixedWidth() >= 0 ? child->GetFixedWidth()
          : child->GetFixedWidth() == kAuto ? estimate.cx
                                            : inner.cx;
  int h = child->GetFixedHeight() >= 0 ? child->GetFixedHeight()
          : child->GetFixedHeight() == kAuto ? estimate.cy
                                             : inner.cy;
  return {std::max(w, child->GetMinWidth()), std::max(h, child->GetMinHeight())};
}

void Layout::PlaceFloat(Control* child, const UiRect& rc) {
  // A stored float position is an offset from the corner of rc and sets the size as well; margins,
  // alignment and minimum size play no part.
  if (child->IsFloat() && child->HasFloatPos()) {
    const UiRect& p = child->GetFloatPos();
    child->SetPos({rc.left + p.left, rc.top + p.top, rc.left + p.right, rc.top + p.bottom});
    return;
  }
  UiSize size = ChildSize(child, {rc.Width(), rc.Height()});
  const UiMargin& m = child->GetMargin();
  int x = rc.left + m.left;
  int y = rc.top + m.top;
  // Centring ignores the margins, while right and bottom alignment keep theirs. A child 50 wide in
  // an rc 200 wide starts at rc.left + 75.
  if (child->GetHorAlignType() == kHorAlignCenter) x = rc.left + (rc.Width() - size.cx) / 2;
  if (child->GetHorAlignType() == kHorAlignRight) x = rc.right - m.right - size.cx;
  if (child->GetVerAlignType() == kVerAlignCenter) y = rc.top + (rc.Height() - size.cy) / 2;
  if (child->GetVerAlignType() == kVerAlignBottom) y = rc.bottom - m.bottom - size.cy;
  child->SetPos({x, y, x + size.cx, y + size.cy});
}

// The plain layout stacks nothing: each visible child is placed against the same padded rectangle,
// so children may overlap. The result is the farthest right and bottom extent, margins and padding
// included.
UiSize Layout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  UiRect inner{rc.left + padding_.left, rc.top + padding_.top, rc.right - padding_.right,
               rc.bottom - padding_.bottom};
  UiSize used{0, 0};
  for (Control* child : items) {
    if (!child->IsVisible()) continue;
    PlaceFloat(child, inner);
    const UiRect& p = child->GetPos();
    used.cx = std::max(used.cx, p.right - inner.left + child->GetMargin().right);
    used.cy = std::max(used.cy, p.bottom - inner.top + child->GetMargin().bottom);
  }
  used.cx += padding_.left + padding_.right;
  used.cy += padding_.top + padding_.bottom;
  return used;
}

UiSize Layout::EstimateLayout(const std::vector<Control*>& items, UiSize available) {
  UiSize room{available.cx - padding_.left - padding_.right, available.cy - padding_.top - padding_.bottom};
  UiSize size{0, 0};
  for (Control* child : items) {
    if (!child->IsVisible()) continue;
    UiSize s = ChildSize(child, room);
    const UiMargin& m = child->GetMargin();
    // The largest child decides, not the sum, because the children share one area.
    size.cx = std::max(size.cx, s.cx + m.left + m.right);
    size.cy = std::max(size.cy, s.cy + m.top + m.bottom);
  }
  return {size.cx + padding_.left + padding_.right, size.cy + padding_.top + padding_.bottom};
}

namespace {

// Shared by both stacking layouts: `main` picks the stacking direction.
bool Overlaps(const UiRect& a, const UiRect& b) {
  // The strict comparisons mean that rectangles which merely touch along an edge do not overlap.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Lays out a child, or only moves it when it lies outside `view`.
void Place(Control* c, const UiRect& rc, const UiRect* view) {
  if (view && !Overlaps(rc, *view)) {
    // The qualified call bypasses the override, so a box outside the view gets its rectangle while
    // its own children stay where they were. A later arrangement that finds it in view lays them
    // out.
    c->Control::SetPos(rc);
  } else {
    c->SetPos(rc);
  }
}

// Measures or places children in a row or column. The first pass sums fixed sizes, margins and
// gaps; the second divides the rest among stretch children and places them. With an inner height
// of 301, a gap of 10 and children of 50, stretch and stretch, without margins, fixed_total is 70
// and rest 231, so the stretch children get 115 and 116. With place false nothing moves and just
// the used size, padding included, is returned.
template <bool kVertical>
UiSize Stack(const std::vector<Control*>& items, UiRect rc, const UiPadding& padding, int gap,
             bool place, const UiRect* view = nullptr) {
  UiRect inner{rc.left + padding.left, rc.top + padding.top, rc.right - padding.right,
               rc.bottom - padding.bottom};
  int room_main = kVertical ? inner.Height() : inner.Width();
  int room_cross = kVertical ? inner.Width() : inner.Height();
  std::vector<Control*> shown;
  for (Control* c : items) {
    // Hidden and floating children take no room and no gap; floats are placed at the end.
    if (c->IsVisible() && !c->IsFloat()) shown.push_back(c);
  }
  // First pass: fixed and automatic sizes; stretch children share the rest.
  std::vector<int> main_size(shown.size(), 0);
  int fixed_total = 0;
  int stretch_count = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    Control* c = shown[i];
    const UiMargin& m = c->GetMargin();
    int fixed = kVertical ? c->GetFixedHeight() : c->GetFixedWidth();
    int margins = kVertical ? m.top + m.bottom : m.left + m.right;
    fixed_total += margins;
    if (fixed == kStretch) {
      ++stretch_count;
      // Marks a stretch child for the second pass, when its share is known. Its margins are
      // already counted above.
      main_size[i] = -1;
      continue;
    }
    // An automatic height is measured as the estimate measures it, without
    // the room left: else children that fill it would swell the box to all
    // of it (a row of labels above its own detail area).
    const int main_room = kVertical && fixed == kAuto ? 0 : room_main;
    UiSize room = kVertical ? UiSize{room_cross, main_room} : UiSize{main_room, room_cross};
    UiSize s = Layout::ChildSizeFor(c, room);
    main_size[i] = kVertical ? s.cy : s.cx;
    fixed_total += main_size[i];
  }
  if (shown.size() > 1) fixed_total += gap * static_cast<int>(shown.size() - 1);
  // Clamped so that content too large for the room gives stretch children zero instead of a
  // negative share.
  int rest = std::max(0, room_main - fixed_total);
  int share = stretch_count ? rest / stretch_count : 0;
  int leftover = stretch_count ? rest - share * stretch_count : 0;
  int pos = kVertical ? inner.top : inner.left;
  int cross_used = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    Control* c = shown[i];
    const UiMargin& m = c->GetMargin();
    int size = main_size[i];
    if (size < 0) {
      size = share;
      // The last stretch child also takes the remainder of the division, so the shares fill the
      // room exactly.
      if (--stretch_count == 0) size += leftover;
      int min = kVertical ? c->GetMinHeight() : c->GetMinWidth();
      // A minimum above the share is not taken back from the other children, so the total can then
      // exceed the room.
      size = std::max(size, min);
    }
    // The margins are added back because ChildSize subtracts them again.
    UiSize room = kVertical ? UiSize{room_cross, size + m.top + m.bottom}
                            : UiSize{size + m.left + m.right, room_cross};
    // Measured again now that the main size is final, since the cross size can depend on it:
    // wrapped text in a row gets its height from the width given here.
    UiSize s = Layout::ChildSizeFor(c, room);
    int cross = kVertical ? s.cx : s.cy;
    cross_used = std::max(cross_used, cross + (kVertical ? m.left + m.right : m.top + m.bottom));
    if (place) {
      if (kVertical) {
        int x = inner.left + m.left;
        if (c->GetHorAlignType() == kHorAlignCenter) x = inner.left + (inner.Width() - cross) / 2;
        if (c->GetHorAlignType() == kHorAlignRight) x = inner.right - m.right - cross;
        int y = pos + m.top;
        Place(c, {x, y, x + cross, y + size}, view);
      } else {
        int y = inner.top + m.top;
        if (c->GetVerAlignType() == kVerAlignCenter) y = inner.top + (inner.Height() - cross) / 2;
        if (c->GetVerAlignType() == kVerAlignBottom) y = inner.bottom - m.bottom - cross;
        int x = pos + m.left;
        Place(c, {x, y, x + size, y + cross}, view);
      }
    }
    pos += size + (kVertical ? m.top + m.bottom : m.left + m.right) + gap;
  }
  // The loop adds a gap after every child, including the last, which has none.
  if (!shown.empty()) pos -= gap;
  int main_used = pos - (kVertical ? inner.top : inner.left);
  if (place) {
    for (Control* c : items) {
      // Floats are placed against the padded area and add nothing to the used size.
      if (c->IsVisible() && c->IsFloat()) Layout::PlaceFloatFor(c, inner);
    }
  }
  UiSize used = kVertical ? UiSize{cross_used, main_used} : UiSize{main_used, cross_used};
  used.cx += padding.left + padding.right;
  used.cy += padding.top + padding.bottom;
  return used;
}

}  // namespace

// These forwarders let Stack, a free function without a Layout object, use the same sizing and
// float rules as the plain layout.
UiSize Layout::ChildSizeFor(Control* child, UiSize room) { return ChildSize(child, room); }
void Layout::PlaceFloatFor(Control* child, const UiRect& rc) { PlaceFloat(child, rc); }

UiSize VLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  return Stack<true>(items, rc, padding_, child_margin_, true, view_);
}

UiSize VLayout::EstimateLayout(const std::vector<Control*>& items, UiSize available) {
  // Auto height: stretch children count as nothing.
  return Stack<true>(items, {0, 0, available.cx, 0}, padding_, child_margin_, false);
}

UiSize HLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  return Stack<false>(items, rc, padding_, child_margin_, true, view_);
}

UiSize HLayout::EstimateLayout(const std::vector<Control*>& items, UiSize available) {
  // Auto width: stretch children count as nothing. Auto height: they take
  // their share of the width at hand, so text that wraps there gives its
  // real height.
  UiSize narrow = Stack<false>(items, {0, 0, 0, available.cy}, padding_, child_margin_, false);
  if (available.cx <= 0) return narrow;
  UiSize wide = Stack<false>(items, {0, 0, available.cx, available.cy}, padding_, child_margin_, false);
  return {narrow.cx, wide.cy};
}

// ---------------------------------------------------------------------------
// Box

Box::Box(Layout* layout) : layout_(layout ? layout : new Layout()) { layout_->SetOwner(this); }

Box::~Box() {
  std::vector<Control*> items;
  // Emptied first, so that code reached from SetWindow or a child's destructor finds no
  // half-destroyed items in this box.
  items.swap(items_);
  for (Control* c : items) {
    // A subtree already out of the window needs no second walk before it
    // goes; walking it at every level made deep trees quadratic.
    if (!auto_destroy_ || c->GetWindow()) c->SetWindow(nullptr, nullptr);
    if (auto_destroy_) delete c;
  }
}

void Box::ReSetLayout(Layout* layout) {
  // The old layout goes together with its padding and child margin, so those must be set again on
  // the new one.
  layout_.reset(layout ? layout : new Layout());
  layout_->SetOwner(this);
  ArrangeAncestor();
}

void Box::SetWindow(Window* window, Box* parent) {
  // Children first, so that a box's Init finds its children initialised.
  for (size_t i = 0; i < items_.size(); ++i) items_[i]->SetWindow(window, this);
  Control::SetWindow(window, parent);
}

void Box::SetAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  // The layout is asked first, so a name it accepts never reaches the box or the control.
  if (layout_->SetAttribute(name, value)) return;
  if (key == "mousechild") {
    SetMouseChildEnabled(ParseBool(value));
  } else if (key == "autodestroychild") {
    SetAutoDestroyChild(ParseBool(value));
  } else if (key == "delayeddestroy") {
    SetDelayedDestroy(ParseBool(value));
  } else {
    Control::SetAttribute(name, value);
  }
}

void Box::SetEnabled(bool enabled) {
  Control::SetEnabled(enabled);
  // Overwrites the state of each child: one that was disabled on its own is enabled again along
  // with the box.
  for (Control* c : items_) c->SetEnabled(enabled);
}

bool Box::Add(Control* control) { return AddAt(control, items_.size()); }

bool Box::AddAt(Control* control, size_t index) {
  if (!control || control == this) return false;
  // Only a control whose parent is this box can be one of its items; a new
  // row skips the search through a long list.
  if (control->GetParent() == this && std::find(items_.begin(), items_.end(), control) != items_.end()) return false;
  // An index past the end appends.
  if (index > items_.size()) index = items_.size();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), control);
  // window_ may still be null while a tree is being built; SetWindow on this box later hands the
  // window down to the items.
  control->SetWindow(window_, this);
  ArrangeAncestor();
  Invalidate();
  return true;
}

// The window is passed in because the control is already detached. Deletion is deferred for a box
// that asks for it and during event dispatch, when a handler further up the stack may still be
// running on the control. With auto-destroy off the control stays alive and the caller is
// responsible for it.
void Box::DestroyRemoved(Control* control, Window* window) {
  if (!auto_destroy_) return;
  auto* box = dynamic_cast<Box*>(control);
  if (window && ((box && box->IsDelayedDestroy()) || window->IsDispatching())) {
    window->DeferDelete(control);
  } else {
    delete control;
  }
}

bool Box::Remove(Control* control) {
  auto it = std::find(items_.begin(), items_.end(), control);
  if (it == items_.end()) return false;
  items_.erase(it);
  Window* window = window_;
  control->SetWindow(nullptr, nullptr);
  // The control may be freed by this call, so nothing below touches it.
  DestroyRemoved(control, window);
  ArrangeAncestor();
  Invalidate();
  return true;
}

bool Box::RemoveAt(size_t index) {
  if (index >= items_.size()) return false;
  return Remove(items_[index]);
}

void Box::RemoveAll() {
  std::vector<Control*> items;
  // As in the destructor, the list is emptied before any child is detached. The arrangement and
  // repaint are then requested once for all of them.
  items.swap(items_);
  Window* window = window_;
  for (Control* c : items) {
    c->SetWindow(nullptr, nullptr);
    DestroyRemoved(c, window);
  }
  ArrangeAncestor();
  Invalidate();
}

int Box::GetItemIndex(const Control* control) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i] == control) return static_cast<int>(i);
  }
  return -1;
}

Control* Box::FindSubControl(const std::string& name) const {
  for (Control* child : items_) {
    // Depth first in item order: a child is compared before its descendants, and the first match
    // wins when names repeat. The box itself is not compared.
    if (child->GetName() == name) return child;
    if (Box* box = child->AsBox()) {
      if (Control* found = box->FindSubControl(name)) return found;
    }
  }
  return nullptr;
}

Control* Box::FindControlAt(UiPoint point, bool all) {
  if (!visible_ || !rect_.Contains(point)) return nullptr;
  if (mouse_child_ || all) {
    // Runs backwards because PaintChild draws in item order, so the last item lies on top and must
    // be hit first.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      Control* child = *it;
      if (!child->IsVisible()) continue;
      if (Box* box = child->AsBox()) {
        // A child box decides for itself, so a box that takes no mouse input can still yield a hit
        // inside it. If it returns null, the search goes on with the items beneath.
        if (Control* hit = box->FindControlAt(point, all)) return hit;
      } else if (child->GetPos().Contains(point) && (all ? child->IsMouseEnabled() : child->WantsMouse())) {
        return child;
      }
    }
  }
  // No child was hit, or mouse input to children is off, so the box itself is the candidate.
  return (all ? IsMouseEnabled() : WantsMouse()) ? this : nullptr;
}

void Box::SetPos(UiRect rc) {
  Control::SetPos(rc);
  layout_->ArrangeChild(items_, rect_);
}

UiSize Box::EstimateSize(UiSize available) {
  UiSize size = Control::EstimateSize(available);
  if (fixed_width_ == kAuto || fixed_height_ == kAuto) {
    // A fixed side limits the measurement of the other: a box with a fixed width of 200 and
    // automatic height measures its content 200 wide.
    UiSize content = layout_->EstimateLayout(items_, {fixed_width_ >= 0 ? fixed_width_ : available.cx,
                                                      fixed_height_ >= 0 ? fixed_height_ : available.cy});
    if (fixed_width_ == kAuto) size.cx = std::max(size.cx, content.cx);
    if (fixed_height_ == kAuto) size.cy = std::max(size.cy, content.cy);
  }
  return size;
}

void Box::PaintChild(IRenderContext* render, const UiRect& paint) {
  for (Control* child : items_) child->Paint(render, paint);
}

// ---------------------------------------------------------------------------
// ScrollableBox

ScrollableBox::ScrollableBox(Layout* layout) : Box(layout) {}

void ScrollableBox::SetAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  if (key == "vscrollbar") {
    EnableScrollBar(ParseBool(value), hscroll_);
  } else if (key == "hscrollbar") {
    EnableScrollBar(vscroll_, ParseBool(value));
  } else if (key == "holdend") {
    hold_end_ = ParseBool(value);
  } else {
    Box::SetAttribute(name, value);
  }
}

void ScrollableBox::EnableScrollBar(bool vertical, bool horizontal) {
  vscroll_ = vertical;
  hscroll_ = horizontal;
  ArrangeAncestor();
}

UiSize ScrollableBox::GetScrollRange() const {
  // Content 500 high in a box 200 high scrolls from 0 to 300; content that fits gives 0.
  return {std::max(0, content_size_.cx - rect_.Width()), std::max(0, content_size_.cy - rect_.Height())};
}

void ScrollableBox::SetPos(UiRect rc) {
  Control::SetPos(rc);
  // Asked before content_size_ is replaced: once new content has grown the range, a box that was
  // at its end would no longer appear to be.
  bool at_end = hold_end_ && IsAtEnd();
  // Lay out against the height the content wants, not the visible height.
  UiSize content = layout_->EstimateLayout(items_, {rc.Width(), rc.Height()});
  // At least the visible height, so that stretch children still fill a box whose content is short.
  int height = vscroll_ ? std::max(rc.Height(), content.cy) : rc.Height();
  int width = hscroll_ ? std::max(rc.Width(), content.cx) : rc.Width();
  content_size_ = {width, height};
  UiSize range = GetScrollRange();
  if (at_end) scroll_pos_.cy = range.cy;
  // Content may have shrunk since the last arrangement, leaving the old position beyond the new
  // range.
  scroll_pos_.cx = std::clamp(scroll_pos_.cx, 0, range.cx);
  scroll_pos_.cy = std::clamp(scroll_pos_.cy, 0, range.cy);
  // Scrolling shifts the whole content area: with rc.top at 100 and a scroll position of 30, the
  // children are laid out from 70.
  UiRect virt{rc.left - scroll_pos_.cx, rc.top - scroll_pos_.cy, rc.left - scroll_pos_.cx + width,
              rc.top - scroll_pos_.cy + height};
  // rect_ is the visible part in the same coordinates as virt. The view is set for this one
  // arrangement and cleared afterwards, as the layout holds only a pointer to it.
  layout_->SetView(arrange_in_view_ ? &rect_ : nullptr);
  layout_->ArrangeChild(items_, virt);
  layout_->SetView(nullptr);
}

void ScrollableBox::SetScrollPos(UiSize pos) {
  UiSize range = GetScrollRange();
  pos.cx = std::clamp(pos.cx, 0, range.cx);
  pos.cy = std::clamp(pos.cy, 0, range.cy);
  // An unchanged position ends here, so a scroll handler that sets the same position again does
  // not cause another event.
  if (pos.cx == scroll_pos_.cx && pos.cy == scroll_pos_.cy) return;
  scroll_pos_ = pos;
  // Children hold absolute rectangles, so scrolling means arranging them again at the new offset.
  SetPos(rect_);
  Invalidate();
  SendEvent(kEventScrollChange, scroll_pos_.cx, scroll_pos_.cy);
}

void ScrollableBox::EndDown() {
  // Lay out first so that content added just now counts.
  if (window_) window_->ArrangeNow();
  SetScrollPos({scroll_pos_.cx, GetScrollRange().cy});
}

void ScrollableBox::HomeUp() { SetScrollPos({scroll_pos_.cx, 0}); }

bool ScrollableBox::IsAtEnd() const { return scroll_pos_.cy >= GetScrollRange().cy; }

Control* ScrollableBox::FindControlAt(UiPoint point, bool all) {
  if (!visible_ || !rect_.Contains(point)) return nullptr;
  return Box::FindControlAt(point, all);
}

void ScrollableBox::PaintChild(IRenderContext* render, const UiRect& paint) {
  Box::PaintChild(render, paint);
  UiSize range = GetScrollRange();
  if (vscroll_ && range.cy > 0 && rect_.Height() > 0) {
    // The thumb's length is the visible share of the content, at least 20. With 200 visible of 800
    // it is 50, and at position 300 of 600 it starts 75 below the top. A positive range and height
    // rule out dividing by zero.
    int bar = std::max(20, rect_.Height() * rect_.Height() / content_size_.cy);
    int top = rect_.top + (rect_.Height() - bar) * scroll_pos_.cy / range.cy;
    int w = GlobalManager::Scale(6);
    render->FillRoundRect({rect_.right - w - 2, top, rect_.right - 2, top + bar}, 0x66000000, w / 2);
  }
}

void ScrollableBox::HandleDefault(EventArgs& msg) {
  if (msg.Type == kEventMouseWheel && vscroll_) {
    int step = GlobalManager::Scale(40);
    // A positive wParam scrolls up. SetScrollPos clamps the result, and the event counts as
    // handled even at either end.
    SetScrollPos({scroll_pos_.cx, scroll_pos_.cy + (msg.wParam > 0 ? -step : step)});
    return;
  }
  Box::HandleDefault(msg);
}

// ---------------------------------------------------------------------------
// ListContainerElement and ListBox

ListContainerElement::ListContainerElement(Layout* layout) : Box(layout) {}

void ListContainerElement::SetTextPadding(UiPadding p, bool dpi_scale) {
  if (dpi_scale) {
    p = {GlobalManager::Scale(p.left), GlobalManager::Scale(p.top), GlobalManager::Scale(p.right),
         GlobalManager::Scale(p.bottom)};
  }
  text_padding_ = p;
  if (owner_) owner_->Invalidate();
}

// Searched afresh on each call, so it stays right after inserts and removals, at a cost that grows
// with the list.
int ListContainerElement::GetIndex() const {
  if (!owner_) return -1;
  return owner_->GetItemIndex(this);
}

void ListContainerElement::SetAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  if (key == "selectedcolor") {
    selected_color_ = value;
    Invalidate();
  } else if (key == "combotext") {
    combo_text_ = value;
  } else {
    Box::SetAttribute(name, value);
  }
}

void ListContainerElement::Selected(bool select, bool trigger) {
  // A disabled row cannot be selected, but it can still be deselected.
  if (!IsEnabled() && select) return;
  if (!owner_) {
    SetSelectedState(select);
    return;
  }
  if (select) {
    // The list clears the previous row and calls SetSelectedState back on this one. Deselecting
    // ignores trigger, as OnItemDeselected sends its event either way.
    owner_->OnItemSelected(this, trigger);
  } else {
    owner_->OnItemDeselected(this);
  }
}

void ListContainerElement::SetSelectedState(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
}

void ListContainerElement::Activate() {
  if (!IsEnabled()) return;
  // A click handler may delete this row or remove it from its list, so both are checked before any
  // member is used again.
  WeakPtr<PlaceHolder> alive = GetWeakPtr();
  SendEvent(kEventClick);
  if (!alive || !owner_) return;
  int index = GetIndex();
  if (index >= 0) owner_->SelectItem(index, true, true);
}

uint32_t ListContainerElement::GetSelectedColorValue() const {
  return GlobalManager::GetColor(selected_color_);
}

void ListContainerElement::PaintBkColor(IRenderContext* render) {
  // The selection colour replaces the normal background; without one, a selected row is painted
  // like the others.
  if (selected_ && !selected_color_.empty()) {
    render->FillRect(rect_, GetSelectedColorValue());
    return;
  }
  Box::PaintBkColor(render);
}

ListBox::ListBox(Layout* layout) : ScrollableBox(layout) {
  vscroll_ = true;
  // Rows outside the visible area are then just moved, not laid out, which keeps long lists cheap
  // to scroll.
  arrange_in_view_ = true;
}

ListBox::~ListBox() {
  for (Control* c : items_) {
    // Rows that outlive the list, as they can with auto-destroy off, must not keep a pointer to
    // it.
    if (auto* e = dynamic_cast<ListContainerElement*>(c)) e->SetOwner(nullptr);
  }
}

bool ListBox::Add(Control* control) { return AddAt(control, items_.size()); }

bool ListBox::AddAt(Control* control, size_t index) {
  // Set before the base class attaches the row, so the row already knows its list while SetWindow
  // runs on it.
  if (auto* e = dynamic_cast<ListContainerElement*>(control)) e->SetOwner(this);
  int selected_before = cur_sel_;
  bool added = ScrollableBox::AddAt(control, index);
  // Keeps the same row selected: with row 3 selected, inserting at 1 or 3 moves the selection to
  // 4, and inserting at 4 leaves it.
  if (added && selected_before >= 0 && index <= static_cast<size_t>(selected_before)) ++cur_sel_;
  return added;
}

bool ListBox::Remove(Control* control) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  if (auto* e = dynamic_cast<ListContainerElement*>(control)) e->SetOwner(nullptr);
  // Settled before the base class removes the row, which may delete it. Removing row 1 while 3 is
  // selected gives 2; removing the selected row leaves -1 and sends no unselect event.
  if (index == cur_sel_) {
    cur_sel_ = -1;
  } else if (index < cur_sel_) {
    --cur_sel_;
  }
  return ScrollableBox::Remove(control);
}

bool ListBox::RemoveAt(size_t index) {
  if (index >= items_.size()) return false;
  return Remove(items_[index]);
}

void ListBox::RemoveAll() {
  for (Control* c : items_) {
    // Done while the rows still exist; the base class may delete them below.
    if (auto* e = dynamic_cast<ListContainerElement*>(c)) e->SetOwner(nullptr);
  }
  cur_sel_ = -1;
  ScrollableBox::RemoveAll();
}

ListContainerElement* ListBox::GetSelectedItem() const {
  return cur_sel_ >= 0 ? dynamic_cast<ListContainerElement*>(GetItemAt(cur_sel_)) : nullptr;
}

bool ListBox::SelectItem(int index, bool take_focus, bool trigger) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return false;
  auto* item = dynamic_cast<ListContainerElement*>(items_[index]);
  if (!item) return false;
  // Selecting the current row again succeeds without moving the focus or sending an event.
  if (index == cur_sel_ && item->IsSelected()) return true;
  if (take_focus && window_) window_->SetFocusControl(item);
  WeakPtr<PlaceHolder> alive = item->GetWeakPtr();
  item->Selected(true, trigger);
  // Reports the state after any handlers have run: false if the row was destroyed, is disabled or
  // was deselected meanwhile.
  return alive && item->IsSelected();
}

void ListBox::OnItemSelected(ListContainerElement* item, bool trigger) {
  int index = GetItemIndex(item);
  if (index < 0) return;
  int old = cur_sel_;
  if (old == index && item->IsSelected()) return;
  // The previous row is cleared silently; only an explicit deselection sends kEventUnSelect.
  if (auto* previous = GetSelectedItem(); previous && previous != item) previous->SetSelectedState(false);
  cur_sel_ = index;
  item->SetSelectedState(true);
  // Sent last, so that a handler sees the new selection in place. It carries the new index and the
  // old one, which is -1 if nothing was selected.
  if (trigger) SendEvent(kEventSelect, index, old);
}

void ListBox::OnItemDeselected(ListContainerElement* item) {
  int index = GetItemIndex(item);
  if (index < 0 || !item->IsSelected()) return;
  item->SetSelectedState(false);
  // Cleared before the event, so a handler that asks for the selected item gets null.
  if (index == cur_sel_) cur_sel_ = -1;
  SendEvent(kEventUnSelect, index, -1);
}

}  // namespace ui
