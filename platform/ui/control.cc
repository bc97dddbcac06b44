/*
 * Holds the behaviour common to controls: attributes from layouts, size and position, visibility
 * and fading, state colours and images, events and painting. Setters store a value and then ask
 * the window for a new layout, a repaint or both; a control without a window just keeps the value.
 * The window also owns the hover, pushed and focus state from which the look is derived, and it
 * dispatches events. Images load on demand, and their animation runs on one-shot timers that point
 * into the control, so the timers are stopped before an image slot is reset or destroyed.
 */
#include "ui/control.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/window.h"

namespace ui {
namespace {

// Image attributes may be a bare path or "file='path' ...".
std::string ImagePathFromAttribute(const std::string& value) {
  // The opening mark is six characters long, so "file='a.png' x" gives "a.png". Without a closing
  // quote the rest of the text is taken.
  size_t pos = value.find("file='");
  if (pos == std::string::npos) return value;
  size_t start = pos + 6;
  size_t end = value.find('\'', start);
  return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Splits a name such as "hotcolor" into the state "hot" and the suffix "color". The result is
// meaningful only when ok is set, because kControlStateNormal is also what a failure returns. A
// bare suffix with nothing before it is refused.
ControlStateType StateFromPrefix(std::string_view name, std::string_view suffix, bool* ok) {
  *ok = false;
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return kControlStateNormal;
  name.remove_suffix(suffix.size());
  *ok = true;
  if (name == "normal") return kControlStateNormal;
  if (name == "hot") return kControlStateHot;
  if (name == "pushed") return kControlStatePushed;
  if (name == "disabled") return kControlStateDisabled;
  *ok = false;
  return kControlStateNormal;
}

// At 32 per step, a fade from 0 to 255 takes eight steps, about 128 ms.
constexpr int kFadeStepMs = 16;
constexpr int kFadeStep = 32;

}  // namespace

// Collects the integers in a text with any separators: "10,20,-5" gives 10, 20 and -5. The count
// covers each number found, but only the first four values are stored, so the count may exceed
// what can be read back.
IntList ParseIntList(const std::string& text) {
  IntList out;
  const char* p = text.c_str();
  while (*p) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || std::isspace(static_cast<unsigned char>(c)))) {
      ++p;  // a separator: no number starts here
      continue;
    }
    long v = 0;
    const char* digits = c == '-' ? p + 1 : p;
    const char* end = digits;
    // Short plain numbers by hand; anything else (spaces, '+', very long
    // numbers) as strtol reads it.
    while (*end >= '0' && *end <= '9' && end - digits < 9) v = v * 10 + (*end++ - '0');
    // No digit directly after the sign, or a tenth digit waiting: strtol takes over from the start
    // of the number. Nine digits fit an int, so the loop above cannot overflow.
    if (end == digits || (*end >= '0' && *end <= '9')) {
      char* parsed = nullptr;
      v = std::strtol(p, &parsed, 10);
      // Nothing was parsed, as with a lone "-". Stepping over the character keeps the loop from
      // standing still.
      if (parsed == p) {
        ++p;
        continue;
      }
      end = parsed;
    } else if (c == '-') {
      v = -v;
    }
    if (out.count < 4) out.values[out.count] = static_cast<int>(v);
    ++out.count;
    p = end;
  }
  return out;
}

// The comparison is exact, so "TRUE" or "yes" counts as false.
bool ParseBool(const std::string& text) { return text == "true" || text == "1"; }

Control::Control() = default;

// The timers hold raw pointers to this control and its image slots, so they are removed while
// those members still exist. The window is told last, so that it can drop its references.
Control::~Control() {
  StopAnimation(bk_image_);
  if (state_look_) {
    for (auto& slot : state_look_->images) StopAnimation(slot);
  }
  if (fade_timer_) GlobalManager::Timers().RemoveTimer(fade_timer_);
  ReleaseWindowReferences();
}

void Control::ReleaseWindowReferences() {
  if (window_) window_->OnControlDetached(this);
}

// Attaches the control to a window, or detaches it when the window is null. The old window is told
// before the members change.
void Control::SetWindow(Window* window, Box* parent) {
  if (window_ && window_ != window) {
    // A child leaving along with its parent is covered by the one check the
    // subtree's root makes; a check per control walked the window's hot and
    // focused controls' ancestry once for every control of a removed list.
    const bool leaves_with_parent = parent && parent == parent_ && parent->GetWindow() == window_;
    if (!leaves_with_parent) window_->OnControlDetached(this);
  }
  parent_ = parent;
  window_ = window;
  if (window_) {
    if (bk_image_.loaded && bk_image_.image && bk_image_.image->frames.size() >= 2) {
      StartAnimation(bk_image_);
    }
    // Init runs once in a control's life, at the first attachment, with parent and window already
    // set. Moving to another window does not repeat it.
    if (!inited_) {
      inited_ = true;
      Init();
    }
  } else {
    StopAnimation(bk_image_);
  }
}

// A control counts as its own ancestor; IsHot relies on this when the mouse is directly over the
// control.
bool Control::IsAncestorOf(const Control* other) const {
  for (const Control* c = other; c; c = static_cast<const Control*>(c->GetParent())) {
    if (c == this) return true;
  }
  return false;
}

// Maps layout text to the typed setters. A name that matches no branch is ignored without a
// message.
void Control::SetAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  bool ok = false;
  if (key == "name") {
    SetName(value);
  } else if (key == "class") {
    SetClass(value);
  } else if (key == "width") {
    SetFixedWidth(value == "stretch" ? kStretch : value == "auto" ? kAuto : std::atoi(value.c_str()));
  } else if (key == "height") {
    SetFixedHeight(value == "stretch" ? kStretch : value == "auto" ? kAuto : std::atoi(value.c_str()));
  } else if (key == "minwidth") {
    SetMinWidth(std::atoi(value.c_str()));
  } else if (key == "minheight") {
    SetMinHeight(std::atoi(value.c_str()));
  } else if (key == "margin") {
    IntList v = ParseIntList(value);
    SetMargin({v[0], v[1], v[2], v[3]});
  } else if (key == "halign") {
    SetHorAlignType(value == "center" ? kHorAlignCenter : value == "right" ? kHorAlignRight : kHorAlignLeft);
  } else if (key == "valign") {
    SetVerAlignType(value == "center" ? kVerAlignCenter : value == "bottom" ? kVerAlignBottom : kVerAlignTop);
  } else if (key == "float") {
    SetFloat(ParseBool(value));
  } else if (key == "pos") {
    IntList v = ParseIntList(value);
    // These fields are written directly, so the scaling and the layout request happen here. Giving
    // a position also makes the control float.
    float_pos_ = {GlobalManager::Scale(v[0]), GlobalManager::Scale(v[1]), GlobalManager::Scale(v[2]),
                  GlobalManager::Scale(v[3])};
    float_ = true;
    has_float_pos_ = true;
    ArrangeAncestor();
  } else if (key == "visible") {
    SetVisible(ParseBool(value));
  } else if (key == "fadevisible") {
    SetAnimatedVisible(ParseBool(value));
  } else if (key == "enabled") {
    SetEnabled(ParseBool(value));
  } else if (key == "mouse") {
    SetMouseEnabled(ParseBool(value));
  } else if (key == "keyboard") {
    SetKeyboardEnabled(ParseBool(value));
  } else if (key == "bkcolor") {
    SetBkColor(value);
  } else if (key == "bordercolor") {
    SetBorderColor(value);
  } else if (key == "bordersize") {
    IntList v = ParseIntList(value);
    // Four or more numbers set the sides separately; otherwise the first number applies to the
    // whole border, and an empty list means no border.
    if (v.size() >= 4) {
      SetBorderSizes({v[0], v[1], v[2], v[3]});
    } else {
      SetBorderSize(v.empty() ? 0 : v[0]);
    }
  } else if (key == "borderround") {
    SetBorderRound(std::atoi(value.c_str()));
  } else if (key == "bkimage") {
    SetBkImage(ImagePathFromAttribute(value));
  } else if (key == "tooltiptext") {
    SetToolTipText(value);
  } else if (key == "tooltiptextid") {
    SetToolTipTextId(value);
  } else if (key == "dataid") {
    SetDataID(value);
  } else if (key == "alpha") {
    // Clamping comes before the narrowing cast: 300 becomes 255, where the cast alone would wrap
    // it to 44.
    SetAlpha(static_cast<uint8_t>(std::clamp(std::atoi(value.c_str()), 0, 255)));
  } else if (ControlStateType state = StateFromPrefix(name, "color", &ok); ok) {
    // The returned state cannot show failure, so the branch is chosen by ok, which each call sets
    // afresh.
    SetStateColor(state, value);
  } else if (ControlStateType state2 = StateFromPrefix(name, "image", &ok); ok) {
    SetStateImage(state2, ImagePathFromAttribute(value));
  }
}

// Applies the space-separated classes from left to right, so in "a b" the attributes of b override
// those of a.
void Control::SetClass(const std::string& classes) {
  std::string_view rest = classes;
  while (!rest.empty()) {
    size_t end = rest.find(' ');
    std::string_view one = rest.substr(0, end);
    for (const auto& [name, value] : GlobalManager::GetClassAttributeList(one)) SetAttribute(name, value);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

void Control::ApplyAttributeList(const std::string& list) {
  for (const auto& [name, value] : ParseAttributeList(list)) SetAttribute(name, value);
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Hiding in the middle of a fade ends it and restores full opacity; otherwise the next plain
  // show would appear half transparent.
  if (!visible && fade_timer_) {
    GlobalManager::Timers().RemoveTimer(fade_timer_);
    fade_timer_ = 0;
    fade_alpha_ = 255;
  }
  // The window is invalidated directly because the control's own Invalidate does nothing once it
  // is hidden, and the area it leaves must be repainted.
  if (window_) {
    window_->ArrangeLater();
    window_->Invalidate();
    if (visible) window_->ResumeParkedAnimations();
  }
}

bool Control::IsEffectivelyVisible() const {
  for (const Control* c = this; c; c = static_cast<const Control*>(c->GetParent())) {
    if (!c->IsVisible()) return false;
  }
  return true;
}

// Only showing is animated; hiding takes effect at once. A control that was already visible does
// not fade again.
void Control::SetAnimatedVisible(bool visible) {
  bool was = visible_;
  SetVisible(visible);
  // The fade runs only with a real UI loop; the state above is already final.
  if (!visible || was || !window_ || !GlobalManager::GetLoop()) return;
  if (fade_timer_) GlobalManager::Timers().RemoveTimer(fade_timer_);
  fade_alpha_ = 0;
  fade_timer_ = GlobalManager::Timers().AddTimer(
      [this] {
        // Computed as int because the eighth step reaches 256, which would wrap to 0 in a uint8_t
        // and never end the fade. It is capped to 255, and the timer then removes itself.
        int next = fade_alpha_ + kFadeStep;
        fade_alpha_ = static_cast<uint8_t>(std::min(255, next));
        Invalidate();
        if (fade_alpha_ == 255) {
          GlobalManager::Timers().RemoveTimer(fade_timer_);
          fade_timer_ = 0;
        }
      },
      kFadeStepMs, -1, GetAliveToken());
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

// Handlers or a tooltip make even a passive control a mouse target, but switching the mouse off
// overrides all of these.
bool Control::WantsMouse() const {
  return mouse_enabled_ && (IsInteractive() || !events_.empty() || !tooltip_text_.empty() ||
                            !tooltip_text_id_.empty());
}

// The mouse over a descendant counts too, so a row stays hot while the pointer is on a label
// inside it.
bool Control::IsHot() const {
  if (!window_) return false;
  Control* hover = window_->GetHoverControl();
  return hover && IsAncestorOf(hover);
}

bool Control::IsFocused() const { return window_ && window_->GetFocusControl() == this; }

// The order sets the priority: disabled hides pushed, and pushed hides hot. Pushed needs this
// exact control, whereas hot also covers its descendants.
ControlStateType Control::GetState() const {
  if (!enabled_) return kControlStateDisabled;
  if (window_ && window_->GetPushedControl() == this) return kControlStatePushed;
  if (IsHot()) return kControlStateHot;
  return kControlStateNormal;
}

// An inverted rectangle collapses to zero size at its left or top edge: left 10 and right 4 become
// 10 and 10. Widths and heights are therefore never negative.
void Control::SetPos(UiRect rc) {
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  rect_ = rc;
}

// A fixed size of zero or more is used as it is, and a negative one starts from the available
// room. Auto then replaces that with the background image's size, or 0 without an image.
UiSize Control::EstimateSize(UiSize available) {
  UiSize size{fixed_width_ >= 0 ? fixed_width_ : available.cx,
              fixed_height_ >= 0 ? fixed_height_ : available.cy};
  if (fixed_width_ == kAuto || fixed_height_ == kAuto) {
    int iw = 0, ih = 0;
    if (auto image = GetBkImageData()) {
      // The cap is applied in 64 bits before the cast, so a huge image size cannot overflow int.
      iw = static_cast<int>(std::min<uint64_t>(image->width, 16384));
      ih = static_cast<int>(std::min<uint64_t>(image->height, 16384));
    }
    if (fixed_width_ == kAuto) size.cx = iw;
    if (fixed_height_ == kAuto) size.cy = ih;
  }
  // Minimums come last and beat a fixed size: fixed 50 with minimum 80 gives 80.
  size.cx = std::max(size.cx, min_width_);
  size.cy = std::max(size.cy, min_height_);
  return size;
}

void Control::SetFixedWidth(int width, bool dpi_scale) {
  fixed_width_ = dpi_scale ? GlobalManager::Scale(width) : width;
  ArrangeAncestor();
}

void Control::SetFixedHeight(int height, bool dpi_scale) {
  fixed_height_ = dpi_scale ? GlobalManager::Scale(height) : height;
  ArrangeAncestor();
}

void Control::SetMinWidth(int w, bool dpi_scale) {
  min_width_ = dpi_scale ? GlobalManager::Scale(w) : w;
  ArrangeAncestor();
}

void Control::SetMinHeight(int h, bool dpi_scale) {
  min_height_ = dpi_scale ? GlobalManager::Scale(h) : h;
  ArrangeAncestor();
}

void Control::SetMargin(UiMargin m, bool dpi_scale) {
  if (dpi_scale) {
    m = {GlobalManager::Scale(m.left), GlobalManager::Scale(m.top), GlobalManager::Scale(m.right),
         GlobalManager::Scale(m.bottom)};
  }
  margin_ = m;
  ArrangeAncestor();
}

void Control::ArrangeAncestor() {
  // A hidden control takes no room; showing it lays the window out anyway.
  if (window_ && IsEffectivelyVisible()) window_->ArrangeLater();
}

void Control::SetBkColor(const std::string& color) {
  bk_color_ = color;
  Invalidate();
}

void Control::SetStateColor(ControlStateType state, const std::string& color) {
  MutableStateLook().colors[state] = color;
  Invalidate();
}

std::string Control::GetStateColor(ControlStateType state) const {
  return state_look_ ? state_look_->colors[state] : std::string();
}

// Creates the per-state colours and images on first use, so a control without them carries only a
// null pointer; readers must check for it. Animations keep raw pointers to the slots, so the
// object must stay in place once made.
Control::StateLook& Control::MutableStateLook() {
  if (!state_look_) state_look_ = std::make_unique<StateLook>();
  return *state_look_;
}

void Control::SetBorderColor(const std::string& color) {
  border_color_ = color;
  Invalidate();
}

// A uniform border and per-side borders exclude each other; whichever setter ran last decides
// which one PaintBorder draws.
void Control::SetBorderSize(int size, bool dpi_scale) {
  border_size_ = dpi_scale ? GlobalManager::Scale(size) : size;
  per_side_border_ = false;
  Invalidate();
}

void Control::SetBorderSizes(UiPadding s, bool dpi_scale) {
  if (dpi_scale) {
    s = {GlobalManager::Scale(s.left), GlobalManager::Scale(s.top), GlobalManager::Scale(s.right),
         GlobalManager::Scale(s.bottom)};
  }
  border_sides_ = s;
  per_side_border_ = true;
  border_size_ = 0;
  Invalidate();
}

void Control::SetBorderRound(int round, bool dpi_scale) {
  border_round_ = dpi_scale ? GlobalManager::Scale(round) : round;
  Invalidate();
}

void Control::SetBkImage(const std::string& path) {
  // Setting the image that is already loaded keeps its current frame and running animation.
  if (path == bk_image_.path && bk_image_.loaded) return;
  // The timer id is stored in the slot, so the timer must be stopped before the slot is reset or
  // the id is lost.
  StopAnimation(bk_image_);
  bk_image_ = ImageSlot();
  bk_image_.path = path;
  // Loads at once when attached, so that the image size is known to the layout requested below.
  // Without a window the load waits until the image is needed.
  if (window_) LoadImageSlot(bk_image_);
  ArrangeAncestor();
  Invalidate();
}

// The new image is not loaded here; the first paint that needs this state does that.
void Control::SetStateImage(ControlStateType state, const std::string& path) {
  ImageSlot& slot = MutableStateLook().images[state];
  StopAnimation(slot);
  slot = ImageSlot();
  slot.path = path;
  Invalidate();
}

std::string Control::GetStateImage(ControlStateType state) const {
  return state_look_ ? state_look_->images[state].path : std::string();
}

// Loads the image if needed. The result is null without a path, after a failed load, or for a
// relative path while no window is attached.
std::shared_ptr<Image> Control::GetBkImageData() {
  LoadImageSlot(bk_image_);
  return bk_image_.image;
}

// A state without its own colour falls back to the plain background colour, not to the colour of
// the normal state. PaintStatusImage differs: it falls back to the normal image.
uint32_t Control::GetBkColorValue() const {
  ControlStateType state = GetState();
  if (state_look_ && !state_look_->colors[state].empty()) return GlobalManager::GetColor(state_look_->colors[state]);
  return GlobalManager::GetColor(bk_color_);
}

void Control::SetAlpha(uint8_t alpha) {
  alpha_ = alpha;
  Invalidate();
}

// Plain text clears the id because GetToolTipText prefers the id. Setting an id leaves the text
// stored but unused until the id is emptied.
void Control::SetToolTipText(const std::string& text) {
  tooltip_text_ = text;
  tooltip_text_id_.clear();
}

void Control::SetToolTipTextId(const std::string& id) { tooltip_text_id_ = id; }

std::string Control::GetToolTipText() const {
  if (!tooltip_text_id_.empty()) return GlobalManager::GetText(tooltip_text_id_);
  return tooltip_text_;
}

std::string Control::GetResourcePath() const {
  if (window_) return window_->GetResourcePath();
  return GlobalManager::GetThemePath();
}

bool Control::LoadImageSlot(ImageSlot& slot) {
  if (slot.loaded) return slot.image != nullptr;
  if (slot.path.empty()) return false;
  // Relative paths need the window's folder; wait until attached.
  bool relative = slot.path[0] != '/';
  if (relative && !window_) return false;
  // Marked before the result is known, so a file that fails to load is not tried again at each
  // paint. Setting the path through a setter resets the mark.
  slot.loaded = true;
  slot.image = GlobalManager::GetImage(GlobalManager::ResolvePath(GetResourcePath(), slot.path));
  slot.frame = 0;
  if (slot.image && slot.image->frames.size() >= 2 && window_) StartAnimation(slot);
  return slot.image != nullptr;
}

void Control::StartAnimation(ImageSlot& slot) {
  // A slot has at most one timer; a second one would advance the frames twice as fast.
  if (slot.timer_id || !slot.image || slot.image->frames.size() < 2) return;
  slot.parked = false;
  ImageSlot* target = &slot;
  // Each frame stays for its own delay; a one-shot timer per step. A hidden
  // control's frames are not seen: its animation parks until it shows again,
  // so a hidden spinner costs no wake-ups.
  auto step = std::make_shared<std::function<void()>>();
  // The function captures itself only weakly, as a strong pointer would form a cycle and never be
  // freed. The pending timer's callback holds the strong reference that keeps it alive.
  std::weak_ptr<std::function<void()>> weak_step = step;
  *step = [this, target, weak_step] {
    // The one-shot timer has just fired, so its id is stale. Clearing it first lets StartAnimation
    // work again whichever return follows.
    target->timer_id = 0;
    if (!target->image || target->image->frames.size() < 2) return;
    if (!window_) return;
    if (!IsEffectivelyVisible()) {
      // No new timer is set from here on. The flag marks which slot to restart, and the window
      // remembers the control for ResumeParkedAnimations.
      target->parked = true;
      window_->ParkAnimation(this);
      return;
    }
    // Wraps after the last frame: with three frames the order is 0, 1, 2, 0.
    target->frame = (target->frame + 1) % target->image->frames.size();
    Invalidate();
    auto next = weak_step.lock();
    if (!next) return;
    // The floor of 10 ms keeps an image with zero delays from firing its timer without pause.
    int delay = std::max(10, target->image->frames[target->frame].delay_ms);
    target->timer_id = GlobalManager::Timers().AddTimer([next] { (*next)(); }, delay, 1, GetAliveToken());
  };
  int delay = std::max(10, slot.image->frames[slot.frame].delay_ms);
  slot.timer_id = GlobalManager::Timers().AddTimer([step] { (*step)(); }, delay, 1, GetAliveToken());
}

// Clearing the parked flag matters as much as removing the timer, or a later resume would restart
// a stopped slot.
void Control::StopAnimation(ImageSlot& slot) {
  slot.parked = false;
  if (slot.timer_id) {
    GlobalManager::Timers().RemoveTimer(slot.timer_id);
    slot.timer_id = 0;
  }
}

// Touches only slots that were parked. A control that is still hidden parks again at its next
// step.
void Control::ResumeParkedAnimations() {
  if (!window_) return;
  if (bk_image_.parked) StartAnimation(bk_image_);
  if (state_look_) {
    for (auto& slot : state_look_->images) {
      if (slot.parked) StartAnimation(slot);
    }
  }
}

void Control::AttachEvent(int type, EventCallback callback) {
  if (callback) events_[type].push_back(std::move(callback));
}

// Removes every callback of that type, not just the latest one.
void Control::DetachEvent(int type) { events_.erase(type); }

void Control::SendEvent(int type, int64_t wparam, int64_t lparam, uint32_t key, UiPoint mouse) {
  EventArgs args;
  args.Type = type;
  args.pSender = this;
  args.wParam = wparam;
  args.lParam = lparam;
  args.chKey = key;
  args.ptMouse = mouse;
  SendEvent(args);
}

// A sender already set is kept. With a window the event goes through its dispatcher; without one
// the control handles it directly.
void Control::SendEvent(EventArgs& args) {
  if (!args.pSender) args.pSender = this;
  if (window_) {
    window_->DispatchEvent(this, args);
  } else {
    HandleEvent(args);
  }
}

void Control::HandleEvent(EventArgs& msg) { HandleMessageTemplate(msg); }

// Runs the callbacks for kEventAll first, then those for the event's own type, and the built-in
// handling last. A callback that returns false stops everything after it, including the default.
void Control::HandleMessageTemplate(EventArgs& msg) {
  WeakPtr<PlaceHolder> alive = GetWeakPtr();
  for (int type : {static_cast<int>(kEventAll), msg.Type}) {
    auto it = events_.find(type);
    if (it == events_.end()) continue;
    // A callback may attach or detach handlers, or destroy the control, so the loop runs over a
    // copy.
    std::vector<EventCallback> callbacks = it->second;
    for (auto& callback : callbacks) {
      if (!callback(&msg)) return;
      // After a callback has destroyed the control no member may be touched; the weak pointer is a
      // local and can still be asked.
      if (!alive) return;
    }
  }
  if (alive) HandleDefault(msg);
}

void Control::HandleDefault(EventArgs& msg) {
  switch (msg.Type) {
    // These events can change the state that GetState reports, and with it the colours and images.
    case kEventMouseEnter:
    case kEventMouseLeave:
    case kEventMouseButtonDown:
    case kEventMouseButtonUp:
      Invalidate();
      break;
    default:
      break;
  }
}

void Control::Activate() {
  if (!IsEnabled()) return;
  SendEvent(kEventClick);
}

void Control::Invalidate() {
  // What a hidden control changes is not seen; showing it repaints anyway.
  if (window_ && IsEffectivelyVisible()) window_->Invalidate(rect_);
}

// Draws the control and its subtree inside the overlap of its rectangle and the area to paint;
// when they do not meet, nothing is drawn and the children are skipped too.
void Control::Paint(IRenderContext* render, const UiRect& paint) {
  if (!visible_ || rect_.IsEmpty()) return;
  UiRect clip{std::max(rect_.left, paint.left), std::max(rect_.top, paint.top),
              std::min(rect_.right, paint.right), std::min(rect_.bottom, paint.bottom)};
  if (clip.IsEmpty()) return;
  cairo_t* cr = render->GetCairo();
  // Both opacities multiply: 128 and 128 give 64.
  int alpha = alpha_ * fade_alpha_ / 255;
  bool group = alpha < 255;
  render->PushClip(clip);
  // A translucent control is first drawn whole into a group and then blended once. Blending each
  // part separately would let the background show through where parts overlap.
  if (group) cairo_push_group(cr);
  PaintBkColor(render);
  PaintBkImage(render);
  PaintStatusImage(render);
  PaintText(render);
  PaintChild(render, clip);
  // The border comes after the children, so it stays visible over content that reaches the edge.
  PaintBorder(render);
  // The group is closed before the clip is popped, the reverse of the order in which they were
  // opened.
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha / 255.0);
  }
  render->PopClip();
}

void Control::PaintBkColor(IRenderContext* render) {
  uint32_t color = GetBkColorValue();
  // The top byte is the opacity; at zero there is nothing to draw.
  if ((color >> 24) == 0) return;
  if (border_round_ > 0) {
    render->FillRoundRect(rect_, color, border_round_);
  } else {
    render->FillRect(rect_, color);
  }
}

void Control::DrawImageSlot(IRenderContext* render, ImageSlot& slot, const UiRect& dest) {
  if (!LoadImageSlot(slot) || dest.IsEmpty()) return;
  // The bitmap is requested at the size of the target, so the image is stretched to fill it
  // without keeping its proportions.
  auto bitmap = slot.image->FrameBitmap(slot.frame, dest.Width(), dest.Height());
  render->DrawImage(bitmap, dest);
}

void Control::PaintBkImage(IRenderContext* render) { DrawImageSlot(render, bk_image_, rect_); }

void Control::PaintStatusImage(IRenderContext* render) {
  if (!state_look_) return;
  ControlStateType state = GetState();
  ImageSlot* slot = &state_look_->images[state];
  // A state without an image shows the normal one, so a layout may give only the images that
  // differ.
  if (slot->path.empty()) slot = &state_look_->images[kControlStateNormal];
  if (!slot->path.empty()) DrawImageSlot(render, *slot, rect_);
}

void Control::PaintText(IRenderContext*) {}

void Control::PaintBorder(IRenderContext* render) {
  uint32_t color = GlobalManager::GetColor(border_color_);
  // Each side is a strip inside the rectangle: with right edge 100 and a right border of 2, it
  // covers 98 to 100. A side of 0 gives an empty strip.
  if (per_side_border_) {
    const UiPadding& s = border_sides_;
    const UiRect& r = rect_;
    render->FillRect({r.left, r.top, r.left + s.left, r.bottom}, color);
    render->FillRect({r.left, r.top, r.right, r.top + s.top}, color);
    render->FillRect({r.right - s.right, r.top, r.right, r.bottom}, color);
    render->FillRect({r.left, r.bottom - s.bottom, r.right, r.bottom}, color);
    return;
  }
  if (border_size_ <= 0) return;
  render->DrawRect(rect_, color, border_size_, border_round_);
}

}  // namespace ui
