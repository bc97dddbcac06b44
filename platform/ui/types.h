#ifndef UI_TYPES_H_
#define UI_TYPES_H_

// Geometry, weak pointers and events of the window kit.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/weak_ptr.h"

namespace ui {

struct UiPoint {
  int x = 0;
  int y = 0;
};

struct UiSize {
  int cx = 0;
  int cy = 0;
};

struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(UiPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool operator==(const UiRect&) const = default;
};

// Insets: text padding, box padding, margins.
struct UiPadding {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const UiPadding&) const = default;
};
using UiMargin = UiPadding;

// Sizes: a fixed size, or one of these.
inline constexpr int kStretch = -1;  // takes the room the parent gives
inline constexpr int kAuto = -2;     // as large as the content

// ---------------------------------------------------------------------------
// Weak pointers: base's, so that base's binding cancels callbacks bound to a
// control that is gone, as the kit's own binding does.

template <typename T>
using WeakPtr = base::WeakPtr<T>;

// Answers whether the object it was made for still exists.
using AliveCheck = std::function<bool()>;

template <typename T>
class SupportsWeakPtr : public base::SupportsWeakPtr<T> {
 public:
  WeakPtr<T> GetWeakPtr() { return this->AsWeakPtr(); }
  // For timers and tasks owned by the object.
  AliveCheck GetAliveToken() {
    WeakPtr<T> weak = GetWeakPtr();
    return [weak] { return weak.get() != nullptr; };
  }

 protected:
  SupportsWeakPtr() = default;
  ~SupportsWeakPtr() = default;
};

// ---------------------------------------------------------------------------
// Events. The numbers are part of the contract with the pages.

enum EventType : int {
  kEventNone = 0,
  kEventAll = 1,
  kEventKeyDown = 10,
  kEventKeyUp = 11,
  kEventChar = 12,
  kEventMouseEnter = 20,
  kEventMouseLeave = 21,
  kEventMouseMove = 22,
  kEventMouseHover = 23,
  kEventMouseButtonDown = 24,
  kEventMouseButtonUp = 25,
  kEventMouseDoubleClick = 26,
  kEventMouseRButtonDown = 27,
  kEventMouseWheel = 28,
  kEventSetFocus = 30,
  kEventKillFocus = 31,
  kEventResize = 32,
  kEventVisibleChange = 33,
  kEventWindowInit = 34,
  kEventWindowClose = 35,
  kEventClick = 41,
  kEventSelect = 42,
  kEventUnSelect = 43,
  kEventTextChange = 44,
  kEventReturn = 45,
  kEventValueChange = 46,
  kEventScrollChange = 47,
  kEventDropFiles = 48,
  kEventLast = 53,
  // First number free for the program's own events.
  kEventCustomFirst = 54,
};

class Control;

struct EventArgs {
  int Type = kEventNone;
  Control* pSender = nullptr;
  int64_t wParam = 0;
  int64_t lParam = 0;
  UiPoint ptMouse;
  uint32_t chKey = 0;      // key symbol or character of keyboard events
  std::string text;        // typed text of kEventChar
};

// An event callback answers whether the event may go on to further handlers.
using EventCallback = std::function<bool(EventArgs*)>;

// Binds a member of an object that hands out weak pointers; the callback does
// nothing and answers false once the object is gone.
template <typename T, typename Obj>
EventCallback BindForSupportsWeakPtr(bool (T::*method)(EventArgs*), Obj* object) {
  auto weak = [object] {
    if constexpr (requires { object->GetWeakPtr(); }) {
      return object->GetWeakPtr();
    } else {
      return object->AsWeakPtr();
    }
  }();
  return [weak, method](EventArgs* args) -> bool {
    auto* raw = weak.get();
    if (!raw) return false;
    T* self = static_cast<T*>(raw);
    return (self->*method)(args);
  };
}

}  // namespace ui

#endif  // UI_TYPES_H_
