/*
 * Joins a native window to a tree of controls. Input arrives at the On... handlers, which hit-test
 * the tree, keep hover, focus and the pressed control as weak pointers, and send events through
 * DispatchEvent. Handlers may remove controls or close the window, so deletion waits until the
 * outermost DispatchScope ends. Layout and painting are lazy: changes set a flag or grow one dirty
 * rectangle, settled at the next paint or hit test. Messages go to HandleMessage first and get
 * default treatment only if unhandled; destruction ends in OnFinalMessage, after which the object
 * may be gone.
 */
#include "ui/window.h"

#include <algorithm>

#include "base/logging.h"
#include "ui/builder.h"
#include "ui/controls.h"

namespace ui {

// Null means that there is no backend; CreateWnd then fails before the window is registered.
std::unique_ptr<NativeWindow> CreateX11Window(Window* owner);

namespace {

constexpr int kToolTipDelayMs = 600;

// Stands in for a native window when there is no display.
class HeadlessWindow : public NativeWindow {
 public:
  bool Create(const std::string&, const std::string&, UiSize) override { return true; }
  void Show(bool, bool) override {}
  void Activate() override {}
  void SetTitle(const std::string&) override {}
  void SetIcon(const SharedBitmap&) override {}
  void MoveTo(UiPoint) override {}
  UiSize GetScreenSize() override { return {1920, 1080}; }
  bool IsMinimized() override { return false; }
  void Restore() override {}
  void Invalidate() override {}
  void Destroy() override {}
};

}  // namespace

// Scopes nest when a handler raises further events. Each holds a plain pointer to the window,
// which therefore must not be deleted inside one; DestroyWindow posts itself for that reason.
Window::DispatchScope::DispatchScope(Window* w) : window(w) { ++window->dispatch_depth_; }

Window::DispatchScope::~DispatchScope() {
  // Only the outermost scope flushes, so a control removed by an inner handler stays valid for the
  // outer handlers still using it.
  if (--window->dispatch_depth_ == 0) window->FlushDeferred();
}

Window::Window() = default;

// Also runs after DefaultDestroy, which has already cleared the timer, root_ and native_. Those
// steps do work only for a window deleted without being destroyed.
Window::~Window() {
  if (tooltip_timer_) GlobalManager::Timers().RemoveTimer(tooltip_timer_);
  if (root_) {
    Box* root = root_;
    // Cleared before the tree goes, so that code called back from a dying control finds no root.
    root_ = nullptr;
    root->SetWindow(nullptr, nullptr);
    delete root;
  }
  FlushDeferred();
  if (native_) native_->Destroy();
  GlobalManager::RemoveWindow(this);
}

// Only the size of rc is used, not its position: {100, 100, 500, 400} asks for 400 by 300.
bool Window::CreateWnd(Window* parent, const std::string& title, uint32_t style, UiRect rc) {
  (void)parent;
  (void)style;
  if (created_) return false;
  title_ = title;
  if (GlobalManager::IsHeadless()) {
    native_ = std::make_unique<HeadlessWindow>();
  } else {
    native_ = CreateX11Window(this);
    if (!native_) return false;
  }
  if (resource_path_.empty()) resource_path_ = GlobalManager::GetThemePath();
  GlobalManager::AddWindow(this);
  // A failure here is logged but not fatal; the window is then created without its content.
  if (!OnCreateContent()) {
    LOG(ERROR) << "failed to build window content";
  }
  // Read after the content is built, so an init_size_ set meanwhile counts. An explicit rectangle
  // wins over it, and 800 by 600 is the last resort.
  UiSize size = rc.IsEmpty() ? init_size_ : UiSize{rc.Width(), rc.Height()};
  if (size.cx <= 0 || size.cy <= 0) size = {800, 600};
  size_ = size;
  if (!native_->Create(GetWindowClassName(), title_, size_)) {
    // Undoes the registration. A root already built stays with the window and is deleted by the
    // destructor.
    GlobalManager::RemoveWindow(this);
    native_.reset();
    return false;
  }
  created_ = true;
  // Laid out before OnAfterCreate, so that the set-up code there sees controls with real
  // positions.
  ArrangeNow();
  OnAfterCreate();
  return true;
}

void Window::CenterWindow() {
  if (!native_) return;
  UiSize screen = native_->GetScreenSize();
  // An 800 by 600 window on a 1920 by 1080 screen goes to (560, 240). One larger than the screen
  // is held at 0, so its top left corner stays visible.
  native_->MoveTo({std::max(0, (screen.cx - size_.cx) / 2), std::max(0, (screen.cy - size_.cy) / 2)});
}

void Window::ShowWindow(bool show, bool activate) {
  shown_ = show;
  if (native_) native_->Show(show, activate);
  Invalidate();
}

void Window::ActivateWindow() {
  if (native_) native_->Activate();
}

bool Window::IsMinimized() { return native_ && native_->IsMinimized(); }

void Window::Restore() {
  if (native_) native_->Restore();
}

void Window::SetIcon(const std::string& path) {
  auto image = GlobalManager::GetImage(GlobalManager::ResolvePath(resource_path_, path));
  if (!image || !native_) return;
  native_->SetIcon(image->FrameBitmap(0, 64, 64));
}

void Window::SetWindowTitle(const std::string& title) {
  title_ = title;
  if (native_) native_->SetTitle(title);
}

void Window::Close(int result) {
  WeakPtr<Window> weak = GetWeakPtr();
  // Posted, so that a close asked for inside an event handler does not pull
  // the window away under it.
  GlobalManager::PostTask([weak, result] {
    // The window may be gone by the time the task runs. Sending the message, rather than
    // destroying directly, lets a handler refuse the close.
    if (Window* w = weak.get()) w->SendWindowMessage(kWmClose, static_cast<uint64_t>(result), 0);
  });
}

void Window::DestroyWindow() {
  if (destroyed_) return;
  if (dispatch_depth_ > 0) {
    // Not under the feet of the event being handled.
    WeakPtr<Window> weak = GetWeakPtr();
    // The task calls DestroyWindow again, so both conditions are tested afresh, and a window
    // destroyed in the meantime is left alone.
    GlobalManager::PostTask([weak] {
      if (Window* w = weak.get()) w->DestroyWindow();
    });
    return;
  }
  SendWindowMessage(kWmDestroy, 0, 0);
}

int64_t Window::SendWindowMessage(uint32_t msg, uint64_t wparam, int64_t lparam) {
  if (destroyed_) return 0;
  bool handled = false;
  WeakPtr<Window> alive = GetWeakPtr();
  int64_t result = HandleMessage(msg, wparam, lparam, handled);
  // The handler may have deleted the window, so the weak pointer is tested before any member is
  // touched.
  if (!alive || handled) return result;
  switch (msg) {
    case kWmClose:
      // A negative result survives the trip through uint64_t: -1 comes back as -1.
      close_result_ = static_cast<int>(wparam);
      DefaultClose();
      break;
    case kWmDestroy:
      DefaultDestroy();
      break;
    default:
      break;
  }
  return result;
}

int64_t Window::HandleMessage(uint32_t, uint64_t, int64_t, bool& handled) {
  handled = false;
  return 0;
}

void Window::DefaultClose() { DestroyWindow(); }

void Window::DefaultDestroy() {
  // Set first, so that DestroyWindow or a message sent by anything below returns at once instead
  // of starting over.
  destroyed_ = true;
  if (tooltip_timer_) {
    GlobalManager::Timers().RemoveTimer(tooltip_timer_);
    tooltip_timer_ = 0;
  }
  // Must come before the tree is deleted, because closing a drop list needs the combo that owns
  // it.
  ClosePopup();
  if (root_) {
    Box* root = root_;
    root_ = nullptr;
    root->SetWindow(nullptr, nullptr);
    delete root;
  }
  // Deletes controls deferred earlier and those deferred while the tree was being torn down.
  FlushDeferred();
  if (native_) {
    native_->Destroy();
    native_.reset();
  }
  GlobalManager::RemoveWindow(this);
  created_ = false;
  shown_ = false;
  // Last: the window object may delete itself here.
  OnFinalMessage();
}

// Takes ownership of root and deletes the previous tree at once, not deferred. Passing the current
// root does nothing, as it would otherwise be deleted and then used.
void Window::SetRoot(Box* root) {
  if (root_ == root) return;
  if (root_) {
    Box* old = root_;
    root_ = nullptr;
    old->SetWindow(nullptr, nullptr);
    delete old;
  }
  root_ = root;
  if (root_) root_->SetWindow(this, nullptr);
  ArrangeLater();
  Invalidate();
}

Control* Window::FindControl(const std::string& name) const {
  if (!root_) return nullptr;
  if (root_->GetName() == name) return root_;
  return root_->FindSubControl(name);
}

Control* Window::FindControl(UiPoint point, bool all) {
  // Hit testing reads control positions, so overdue layout is done first.
  ArrangeNow();
  // The popup is painted above the tree, so it is asked first. A point outside it falls through to
  // the root.
  if (Control* popup = GetPopup(); popup && popup->IsVisible() && popup->GetPos().Contains(point)) {
    if (auto* box = dynamic_cast<Box*>(popup)) return box->FindControlAt(point, all);
    return popup;
  }
  return root_ ? root_->FindControlAt(point, all) : nullptr;
}

void Window::SetResourcePath(const std::string& path) {
  resource_path_ = path;
  // A trailing slash lets file names be appended directly. An empty path stays empty, which
  // CreateWnd takes as "use the theme path".
  if (!resource_path_.empty() && resource_path_.back() != '/') resource_path_ += '/';
}

void Window::Resize(int width, int height) {
  // A size with no area is ignored and the last usable one kept.
  if (width <= 0 || height <= 0) return;
  if (size_.cx == width && size_.cy == height) return;
  size_ = {width, height};
  // The popup was placed for the old size.
  ClosePopup();
  ArrangeLater();
  ArrangeNow();
  Invalidate();
}

void Window::SetFocusControl(Control* control) {
  Control* old = GetFocusControl();
  if (old == control) return;
  // Switched before either event, so handlers already see the new focus.
  focus_ = control ? control->GetWeakPtr() : WeakPtr<PlaceHolder>();
  if (old) old->SendEvent(kEventKillFocus);
  // The kill-focus handler may have moved the focus again or deleted the control. In both cases
  // the comparison fails and no event is sent.
  if (control && GetFocusControl() == control) control->SendEvent(kEventSetFocus);
  Invalidate();
}

void Window::DispatchEvent(Control* target, EventArgs& args) {
  if (!target) return;
  DispatchScope scope(this);
  target->HandleEvent(args);
}

void Window::SendNotify(Control* sender, int type, int64_t wparam, int64_t lparam) {
  if (!sender) return;
  EventArgs args;
  args.Type = type;
  args.pSender = sender;
  args.wParam = wparam;
  args.lParam = lparam;
  args.ptMouse = mouse_;
  DispatchEvent(sender, args);
}

// Takes ownership of the control. Asking twice before the flush is harmless, since the set lets a
// pointer into the list only once.
void Window::DeferDelete(Control* control) {
  if (!control) return;
  // A set beside the list: a click that removes thousands of rows defers
  // each once without searching the list every time.
  if (deferred_set_.insert(control).second) deferred_.push_back(control);
  // Outside a dispatch no scope will end and flush, so a task does it. The flag keeps it to one
  // task: removing 1000 rows posts once, not 1000 times.
  if (dispatch_depth_ == 0 && !flush_posted_) {
    flush_posted_ = true;
    WeakPtr<Window> weak = GetWeakPtr();
    GlobalManager::PostTask([weak] {
      if (Window* w = weak.get()) w->FlushDeferred();
    });
  }
}

void Window::FlushDeferred() {
  flush_posted_ = false;
  // Destructors may defer more controls. Swapping the list out first keeps the loop over the batch
  // valid, and the outer loop goes on until nothing new was added.
  while (!deferred_.empty()) {
    std::vector<Control*> batch;
    batch.swap(deferred_);
    deferred_set_.clear();
    for (Control* c : batch) delete c;
  }
}

void Window::SetHover(Control* control) {
  Control* old = GetHoverControl();
  if (old == control) return;
  // Changed before the events go out, so handlers asking for the hovered control get the new one.
  hover_ = control ? control->GetWeakPtr() : WeakPtr<PlaceHolder>();
  tooltip_shown_ = false;
  if (tooltip_timer_) {
    GlobalManager::Timers().RemoveTimer(tooltip_timer_);
    tooltip_timer_ = 0;
  }
  if (old) {
    EventArgs args;
    args.Type = kEventMouseLeave;
    args.pSender = old;
    args.ptMouse = mouse_;
    DispatchEvent(old, args);
  }
  // Read again, because the leave handler may have moved the hover or deleted the control.
  Control* now = GetHoverControl();
  if (now) {
    EventArgs args;
    args.Type = kEventMouseEnter;
    args.pSender = now;
    args.ptMouse = mouse_;
    DispatchEvent(now, args);
    // The tip is timed only if the enter handler left the hover here, which also shows that the
    // control still exists.
    if (now == GetHoverControl() && !now->GetToolTipText().empty()) {
      WeakPtr<Window> weak = GetWeakPtr();
      tooltip_timer_ = GlobalManager::Timers().AddTimer(
          [weak] {
            if (Window* w = weak.get()) {
              // The timer has fired, so its id is dropped and a later hover change does not try to
              // remove it.
              w->tooltip_timer_ = 0;
              w->tooltip_shown_ = true;
              w->Invalidate();
            }
          },
          kToolTipDelayMs, 1, GetAliveToken());
    }
  }
  Invalidate();
}

void Window::OnMouseMove(UiPoint point) {
  DispatchScope scope(this);
  mouse_ = point;
  Control* hit = FindControl(point);
  SetHover(hit);
  // A pressed control receives the moves even when the pointer has left it, as in dragging a
  // scroll bar; hover is still updated underneath.
  Control* target = GetPushedControl() ? GetPushedControl() : GetHoverControl();
  if (target) {
    EventArgs args;
    args.Type = kEventMouseMove;
    args.pSender = target;
    args.ptMouse = point;
    DispatchEvent(target, args);
  }
}

void Window::OnMouseDown(UiPoint point) {
  DispatchScope scope(this);
  // Brings hover up to date at the press point, so the target below is right even if no move came
  // before.
  OnMouseMove(point);
  Control* popup = GetPopup();
  Control* hit = GetHoverControl();
  // A press inside the popup goes on as usual; one anywhere else closes it first.
  if (popup && !(hit && popup->IsAncestorOf(hit))) {
    // Fetched before ClosePopup, which clears popup_owner_.
    Control* owner = popup_owner_.get() ? static_cast<Control*>(popup_owner_.get()) : nullptr;
    ClosePopup();
    // A click on the owner only closes its list.
    if (owner && hit && owner->IsAncestorOf(hit)) return;
  }
  if (!hit || !hit->IsEnabled()) return;
  pushed_ = hit->GetWeakPtr();
  if (hit->IsKeyboardEnabled()) {
    SetFocusControl(hit);
  }
  // Focus handlers may have deleted hit or cancelled the press. Comparing the pointers does not
  // touch hit, so this holds even if it is gone.
  if (GetPushedControl() != hit) return;
  EventArgs args;
  args.Type = kEventMouseButtonDown;
  args.pSender = hit;
  args.ptMouse = point;
  DispatchEvent(hit, args);
}

void Window::OnMouseUp(UiPoint point) {
  DispatchScope scope(this);
  mouse_ = point;
  Control* pushed = GetPushedControl();
  // Cleared before the event, so the press is over whatever the handler does.
  pushed_.reset();
  if (!pushed) return;
  WeakPtr<PlaceHolder> alive = pushed->GetWeakPtr();
  EventArgs args;
  args.Type = kEventMouseButtonUp;
  args.pSender = pushed;
  args.ptMouse = point;
  DispatchEvent(pushed, args);
  // The button-up handler may have deleted the control.
  if (!alive) return;
  // A click needs the release inside the control, so dragging off before letting go cancels it.
  // The right and bottom edges are outside: a control from x 10 to 20 is not activated at x 20.
  if (pushed->GetWindow() == this && pushed->GetPos().Contains(point) && pushed->IsEnabled() &&
      pushed->IsEffectivelyVisible()) {
    pushed->Activate();
  }
  Invalidate();
}

void Window::OnMouseLeave() {
  DispatchScope scope(this);
  // A point outside the window, where no control is expected.
  mouse_ = {-1, -1};
  SetHover(nullptr);
}

void Window::OnMouseWheel(UiPoint point, int delta) {
  DispatchScope scope(this);
  mouse_ = point;
  // Climbs from the innermost control to the nearest box that can scroll vertically. A short list
  // with nothing to scroll thus passes the wheel to the page around it.
  for (Control* c = FindControl(point, true); c; c = c->GetParent()) {
    auto* scroll = dynamic_cast<ScrollableBox*>(c);
    if (scroll && scroll->IsVScrollBarValid() && scroll->GetScrollRange().cy > 0) {
      EventArgs args;
      args.Type = kEventMouseWheel;
      args.pSender = scroll;
      args.wParam = delta;
      args.ptMouse = point;
      DispatchEvent(scroll, args);
      return;
    }
  }
}

void Window::OnKeyDown(uint32_t key, int64_t modifiers) {
  DispatchScope scope(this);
  if (key == kKeyEscape && GetPopup()) {
    ClosePopup();
    return;
  }
  // Escape is offered to an open popup, then to this handler, then to the focused control. A
  // handler answering false lets the key go on.
  if (key == kKeyEscape && escape_handler_ && escape_handler_()) return;
  Control* focus = GetFocusControl();
  if (!focus || !focus->IsEnabled()) return;
  EventArgs args;
  args.Type = kEventKeyDown;
  args.pSender = focus;
  args.chKey = key;
  args.wParam = modifiers;
  DispatchEvent(focus, args);
}

void Window::OnChar(const std::string& text) {
  DispatchScope scope(this);
  Control* focus = GetFocusControl();
  if (!focus || !focus->IsEnabled() || text.empty()) return;
  EventArgs args;
  args.Type = kEventChar;
  args.pSender = focus;
  args.text = text;
  DispatchEvent(focus, args);
}

void Window::OnDropFiles(const std::vector<std::string>& files, UiPoint point) {
  DispatchScope scope(this);
  DropFiles drop{files, point};
  // The address of a local travels as an integer. That works because the message is handled before
  // this call returns; handlers must copy what they want to keep.
  SendWindowMessage(kWmDropFiles, 0, reinterpret_cast<int64_t>(&drop));
}

void Window::ArrangeNow() {
  if (!need_arrange_ || !root_) return;
  // Cleared before layout, so that a request made while controls are being placed is kept for the
  // next pass.
  need_arrange_ = false;
  root_->SetPos({0, 0, size_.cx, size_.cy});
  if (Control* popup = GetPopup()) {
    // A combo's list follows its owner, which has just been placed. Other popups keep the
    // rectangle given to ShowPopup.
    if (auto* owner = dynamic_cast<Combo*>(popup_owner_.get() ? static_cast<Control*>(popup_owner_.get()) : nullptr)) {
      popup->SetPos(owner->GetDropListPos());
    }
  }
  // Anything may have moved.
  Invalidate();
}

void Window::Invalidate() { Invalidate({0, 0, size_.cx, size_.cy}); }

void Window::Invalidate(const UiRect& rc) {
  UiRect area{std::max(rc.left, 0), std::max(rc.top, 0), std::min(rc.right, size_.cx),
              std::min(rc.bottom, size_.cy)};
  if (area.IsEmpty()) return;
  if (dirty_.IsEmpty()) {
    dirty_ = area;
  } else {
    // Damage is kept as one bounding rectangle: {0, 0, 10, 10} and {90, 90, 100, 100} become {0,
    // 0, 100, 100}.
    dirty_ = {std::min(dirty_.left, area.left), std::min(dirty_.top, area.top), std::max(dirty_.right, area.right),
              std::max(dirty_.bottom, area.bottom)};
  }
  if (native_) native_->Invalidate();
}

// Leaves dirty_ as it is, so that a snapshot does not swallow damage that PaintDirty has yet to
// draw.
void Window::Paint(cairo_t* cr) {
  ArrangeNow();
  PaintArea(cr, {0, 0, size_.cx, size_.cy});
}

// Returns the area that was repainted; an empty one means that nothing was drawn.
UiRect Window::PaintDirty(cairo_t* cr) {
  ArrangeNow();
  // Marked before the window took its size, perhaps.
  UiRect area{dirty_.left, dirty_.top, std::min(dirty_.right, size_.cx), std::min(dirty_.bottom, size_.cy)};
  // Cleared before painting, so damage reported by a control while it paints is kept for the next
  // round.
  dirty_ = {};
  if (!area.IsEmpty()) PaintArea(cr, area);
  return area;
}

void Window::PaintArea(cairo_t* cr, const UiRect& area) {
  IRenderContext render(cr);
  render.PushClip(area);
  // Save and restore keep the white source colour from leaking into the controls' drawing. The
  // order after this is tree, popup, tip, each above the last.
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_restore(cr);
  if (root_) root_->Paint(&render, area);
  if (Control* popup = GetPopup()) popup->Paint(&render, area);
  std::string tip = GetShownToolTip();
  if (!tip.empty()) {
    FontSpec font = GlobalManager::GetFont("");
    UiSize size = IRenderContext::MeasureText(tip, font, kTextSingleLine, 0);
    int pad = GlobalManager::Scale(6);
    // The tip sits right of and below the pointer, slides left to fit and flips above when too
    // low. With a pad of 6, a 100 by 16 text and the pointer at (780, 590) in an 800 by 600
    // window, x is min(792, 688) = 688, and y is 610, which overflows and becomes 558.
    int x = std::min(mouse_.x + 12, size_.cx - size.cx - 2 * pad);
    int y = mouse_.y + 20;
    if (y + size.cy + 2 * pad > size_.cy) y = mouse_.y - size.cy - 2 * pad - 4;
    // A tip larger than the window is held at 0, so that its beginning shows.
    UiRect rc{std::max(0, x), std::max(0, y), std::max(0, x) + size.cx + 2 * pad,
              std::max(0, y) + size.cy + 2 * pad};
    render.FillRect(rc, 0xFFFFFFE1);
    render.DrawRect(rc, 0xFF767676, 1);
    render.DrawText({rc.left + pad, rc.top + pad, rc.right - pad, rc.bottom - pad}, tip, 0xFF000000, font,
                    kTextSingleLine);
  }
  render.PopClip();
}

SharedBitmap Window::Render() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size_.cx, size_.cy);
  // Cairo reports failure through an error surface rather than null, hence the status test.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  Paint(cr);
  cairo_destroy(cr);
  // Finishes pending drawing before others read the pixels.
  cairo_surface_flush(surface);
  return MakeSharedBitmap(surface);
}

bool Window::SnapshotPng(const std::string& path) {
  SharedBitmap bitmap = Render();
  if (!bitmap) return false;
  return cairo_surface_write_to_png(bitmap.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// An open popup is closed even when the new one is null. Popup and owner are held weakly, so
// whoever made them keeps ownership.
void Window::ShowPopup(Control* owner, Control* popup, UiRect rc) {
  ClosePopup();
  if (!popup) return;
  popup_ = popup->GetWeakPtr();
  popup_owner_ = owner ? owner->GetWeakPtr() : WeakPtr<PlaceHolder>();
  popup->SetVisible(true);
  popup->SetPos(rc);
  Invalidate();
}

void Window::ClosePopup() {
  Control* popup = GetPopup();
  Control* owner = popup_owner_.get() ? static_cast<Control*>(popup_owner_.get()) : nullptr;
  // Both references are cleared before the combo is told, so a ClosePopup called from
  // CloseDropList finds nothing left to close.
  popup_.reset();
  popup_owner_.reset();
  if (!popup) return;
  if (auto* combo = dynamic_cast<Combo*>(owner)) {
    if (combo->IsDropped()) combo->CloseDropList();
  }
  Invalidate();
}

std::string Window::GetShownToolTip() const {
  if (!tooltip_shown_) return {};
  Control* hover = GetHoverControl();
  return hover ? hover->GetToolTipText() : std::string();
}

void Window::ParkAnimation(Control* control) {
  if (control) parked_animations_.push_back(control->GetWeakPtr());
}

void Window::ResumeParkedAnimations() {
  if (parked_animations_.empty()) return;
  std::vector<WeakPtr<PlaceHolder>> parked;
  // Swapped out first, so a control that parks itself again while resuming joins the new list and
  // not the one being walked.
  parked.swap(parked_animations_);
  for (auto& weak : parked) {
    auto* control = static_cast<Control*>(weak.get());
    // Controls that are gone or have moved to another window are dropped; hidden ones are parked
    // again below.
    if (!control || control->GetWindow() != this) continue;
    if (control->IsEffectivelyVisible()) {
      control->ResumeParkedAnimations();
    } else {
      parked_animations_.push_back(std::move(weak));
    }
  }
}

void Window::OnControlDetached(Control* control) {
  // Weak pointers clear themselves when the control goes; a control that
  // only leaves the tree must not stay hot, focused or pushed.
  auto clear = [control](WeakPtr<PlaceHolder>& ref) {
    auto* c = static_cast<Control*>(ref.get());
    // Covers the subtree as well: detaching a panel also takes the focus from a field inside it.
    if (c && control->IsAncestorOf(c)) ref.reset();
  };
  clear(hover_);
  clear(focus_);
  clear(pushed_);
}

// ---------------------------------------------------------------------------
// WindowImplBase

WindowImplBase::WindowImplBase() = default;
WindowImplBase::~WindowImplBase() = default;

int64_t WindowImplBase::HandleMessage(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled) {
  handled = false;
  switch (msg) {
    case kWmClose:
      return OnClose(msg, wparam, lparam, handled);
    case kWmDestroy:
      return OnDestroy(msg, wparam, lparam, handled);
    case kWmDropFiles:
      // Drops count as handled whatever the override returns; close and destroy leave that to
      // their own handlers.
      handled = true;
      return OnDropFilesMessage(reinterpret_cast<const DropFiles*>(lparam));
    default:
      return MessageHandler(msg, wparam, lparam, handled);
  }
}

int64_t WindowImplBase::OnClose(uint32_t, uint64_t, int64_t, bool& handled) {
  // Unhandled, so SendWindowMessage goes on to the default close. An override keeps the window
  // open by setting this to true.
  handled = false;
  return 0;
}

int64_t WindowImplBase::OnDestroy(uint32_t, uint64_t, int64_t, bool& handled) {
  handled = false;
  return 0;
}

int64_t WindowImplBase::OnDropFilesMessage(const DropFiles*) { return 0; }

Control* WindowImplBase::CreateControl(const std::string&) { return nullptr; }

bool WindowImplBase::OnCreateContent() {
  std::string folder = GetSkinFolder();
  // Set before the build, so the skin's own folder is already in place. Folder "fixture" with
  // "main.xml" builds "fixture/main.xml".
  SetResourcePath(GlobalManager::GetThemePath() + folder);
  std::string file = folder.empty() ? GetSkinFile() : folder + "/" + GetSkinFile();
  Box* root = WindowBuilder::Create(file, nullptr, nullptr, this);
  if (!root) return false;
  SetRoot(root);
  return true;
}

void WindowImplBase::OnAfterCreate() { InitWindow(); }

// The window must therefore be created with new, and no member may be used after this call.
// DefaultDestroy makes it last, and SendWindowMessage then returns only a local.
void WindowImplBase::OnFinalMessage() { delete this; }

}  // namespace ui
