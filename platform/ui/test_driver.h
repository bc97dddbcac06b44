#ifndef UI_TEST_DRIVER_H_
#define UI_TEST_DRIVER_H_

// Drives a window the way a user would, for tests in headless mode: finds
// controls by name, reads what they show and acts on them.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/window.h"

namespace ui {

class TestDriver {
 public:
  explicit TestDriver(Window* window) : window_(window) {}

  Window* window() const { return window_; }
  Control* Find(const std::string& name) const;
  template <typename T>
  T* FindAs(const std::string& name) const {
    return dynamic_cast<T*>(Find(name));
  }

  // Reads; a missing control reads as empty / false / 0.
  bool Exists(const std::string& name) const { return Find(name) != nullptr; }
  std::string Text(const std::string& name) const;
  std::string TextId(const std::string& name) const;
  std::string Image(const std::string& name) const;  // background image path
  std::string BkColor(const std::string& name) const;
  uint32_t BkColorValue(const std::string& name) const;
  std::string TextColor(const std::string& name) const;
  bool IsVisible(const std::string& name) const;  // its own flag
  bool IsShown(const std::string& name) const;    // it and all ancestors
  bool IsEnabled(const std::string& name) const;
  bool IsReadOnly(const std::string& name) const;
  bool IsSelected(const std::string& name) const;
  size_t ChildCount(const std::string& name) const;
  std::string ToolTip(const std::string& name) const;

  // Acts. Pointer actions go through hit testing at the control's centre, so
  // hot state and capture behave as for a user; a control that cannot be hit
  // (no size, covered) is activated directly with the pointer put over it.
  bool Click(const std::string& name);
  bool Click(Control* control);
  bool Hover(const std::string& name);
  bool Hover(Control* control);
  void Leave();
  // Selects row `index` of a list box or combo by clicking it.
  bool ClickItem(const std::string& list_name, size_t index);
  // Selects by program (no pointer over the list).
  bool Select(const std::string& list_name, int index);
  bool Type(const std::string& name, const std::string& text);
  bool Key(const std::string& name, uint32_t key, int64_t modifiers = 0);
  void DropFiles(const std::vector<std::string>& files);
  void AdvanceTime(int64_t ms);
  size_t RunPending();
  bool Snapshot(const std::string& png_path);

 private:
  UiPoint Center(Control* control) const;
  Window* window_;
};

}  // namespace ui

#endif  // UI_TEST_DRIVER_H_
