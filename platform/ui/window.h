#ifndef UI_WINDOW_H_
#define UI_WINDOW_H_

// A top-level window: its control tree, input dispatch, deferred destruction,
// window messages and painting, over a native backend (X11) or none
// (headless, rendering off screen).

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/types.h"

namespace ui {

// Window message numbers the kit and its windows exchange.
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmSize = 0x0005;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmCopyGlobalData = 0x0049;
inline constexpr uint32_t kWmCopyData = 0x004A;
inline constexpr uint32_t kWmDropFiles = 0x0233;

inline constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;

// Key symbols (X11 keysym values) the controls react to.
inline constexpr uint32_t kKeyBackspace = 0xFF08;
inline constexpr uint32_t kKeyTab = 0xFF09;
inline constexpr uint32_t kKeyReturn = 0xFF0D;
inline constexpr uint32_t kKeyEscape = 0xFF1B;
// Modifier bits of a key-down event (its wParam).
inline constexpr int64_t kModifierControl = 0x1;

// What a drop of files hands the window (its lParam points at one).
struct DropFiles {
  std::vector<std::string> files;
  UiPoint point;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual bool Create(const std::string& class_name, const std::string& title, UiSize size) = 0;
  virtual void Show(bool show, bool activate) = 0;
  virtual void Activate() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetIcon(const SharedBitmap& icon) = 0;
  virtual void MoveTo(UiPoint origin) = 0;
  virtual UiSize GetScreenSize() = 0;
  virtual bool IsMinimized() = 0;
  virtual void Restore() = 0;
  virtual void Invalidate() = 0;
  virtual void Destroy() = 0;
  // The window system's id of the window (an X11 window id); 0 when none.
  virtual uint64_t GetNativeId() const { return 0; }
};

class Window : public SupportsWeakPtr<Window> {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the native window (or the headless stand-in) and builds the
  // content; `rc` empty takes the size from the layout.
  bool CreateWnd(Window* parent, const std::string& title, uint32_t style, UiRect rc = {});
  bool IsCreated() const { return created_; }
  void CenterWindow();
  void ShowWindow(bool show = true, bool activate = true);
  bool IsWindowVisible() const { return shown_; }
  void ActivateWindow();
  bool IsMinimized();
  void Restore();
  void SetIcon(const std::string& path);
  void SetWindowTitle(const std::string& title);
  const std::string& GetWindowTitle() const { return title_; }
  // Asks the window to close; the close handler may refuse.
  void Close(int result = 0);
  int GetCloseResult() const { return close_result_; }
  void DestroyWindow();

  virtual std::string GetWindowClassName() const { return "ZcWindow"; }

  // Messages: the window's handler sees every message first; what it leaves
  // unhandled goes to the kit's default handling.
  int64_t SendWindowMessage(uint32_t msg, uint64_t wparam, int64_t lparam);
  virtual int64_t HandleMessage(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled);

  // Content.
  void SetRoot(Box* root);
  Box* GetRoot() const { return root_; }
  Control* FindControl(const std::string& name) const;
  Control* FindControl(UiPoint point, bool all = false);
  const std::string& GetResourcePath() const { return resource_path_; }
  void SetResourcePath(const std::string& path);
  UiSize GetClientSize() const { return size_; }
  void Resize(int width, int height);
  void SetInitSize(int width, int height) { init_size_ = {width, height}; }
  UiSize GetInitSize() const { return init_size_; }

  // Pointer and keyboard state.
  Control* GetHoverControl() const { return hover_.get() ? static_cast<Control*>(hover_.get()) : nullptr; }
  Control* GetFocusControl() const { return focus_.get() ? static_cast<Control*>(focus_.get()) : nullptr; }
  Control* GetPushedControl() const { return pushed_.get() ? static_cast<Control*>(pushed_.get()) : nullptr; }
  void SetFocusControl(Control* control);
  // The hovered control loses its hover look (and its tooltip) until the
  // pointer moves again.
  void ClearHover() { SetHover(nullptr); }
  UiPoint GetMousePos() const { return mouse_; }

  // Events: delivered to the target; destruction requested meanwhile waits
  // until the outermost event is done.
  void DispatchEvent(Control* target, EventArgs& args);
  void SendNotify(Control* sender, int type, int64_t wparam = 0, int64_t lparam = 0);
  bool IsDispatching() const { return dispatch_depth_ > 0; }
  void DeferDelete(Control* control);
  void FlushDeferred();
  size_t DeferredCount() const { return deferred_.size(); }

  // Input, from the backend or the test driver.
  void OnMouseMove(UiPoint point);
  void OnMouseDown(UiPoint point);
  void OnMouseUp(UiPoint point);
  void OnMouseLeave();
  void OnMouseWheel(UiPoint point, int delta);
  void OnKeyDown(uint32_t key, int64_t modifiers = 0);
  // Escape with no drop list open goes here first; true when it was used.
  void SetEscapeHandler(std::function<bool()> handler) { escape_handler_ = std::move(handler); }
  void OnChar(const std::string& text);
  void OnDropFiles(const std::vector<std::string>& files, UiPoint point);

  // Layout and painting.
  void ArrangeLater() { need_arrange_ = true; }
  void ArrangeNow();
  // Marks the whole window, or one area of it, to be painted again.
  void Invalidate();
  void Invalidate(const UiRect& rc);
  // What is to be painted again; empty once painted.
  const UiRect& GetDirtyRect() const { return dirty_; }
  // Paints the whole window.
  void Paint(cairo_t* cr);
  // Paints only what was marked since the last call, onto what that call
  // painted, and answers the area (empty: nothing to do).
  UiRect PaintDirty(cairo_t* cr);
  // Renders the whole window into a new ARGB32 surface.
  SharedBitmap Render();
  bool SnapshotPng(const std::string& path);

  // The drop list of a combo box, drawn above everything else.
  void ShowPopup(Control* owner, Control* popup, UiRect rc);
  void ClosePopup();
  Control* GetPopup() const { return popup_.get() ? static_cast<Control*>(popup_.get()) : nullptr; }

  // Tooltip of the control under the pointer, once it has rested there.
  std::string GetShownToolTip() const;

  void OnControlDetached(Control* control);
  NativeWindow* native() const { return native_.get(); }

  // Animations of hidden controls wait here, without timers, until a
  // control is shown.
  void ParkAnimation(Control* control);
  void ResumeParkedAnimations();

 protected:
  // Builds the content before the window is shown; WindowImplBase loads
  // its layout here.
  virtual bool OnCreateContent() { return true; }
  virtual void OnAfterCreate() {}
  // The native window is gone; WindowImplBase deletes itself here.
  virtual void OnFinalMessage() {}

 private:
  struct DispatchScope {
    explicit DispatchScope(Window* w);
    ~DispatchScope();
    Window* window;
  };
  void SetHover(Control* control);
  void PaintArea(cairo_t* cr, const UiRect& area);
  void DefaultClose();
  void DefaultDestroy();

  std::unique_ptr<NativeWindow> native_;
  Box* root_ = nullptr;
  bool created_ = false;
  bool shown_ = false;
  bool destroyed_ = false;
  bool need_arrange_ = true;
  UiRect dirty_;
  std::vector<WeakPtr<PlaceHolder>> parked_animations_;
  std::string title_;
  std::string resource_path_;
  UiSize size_{800, 600};
  UiSize init_size_{0, 0};
  UiPoint mouse_{-1, -1};
  WeakPtr<PlaceHolder> hover_;
  WeakPtr<PlaceHolder> focus_;
  WeakPtr<PlaceHolder> pushed_;
  WeakPtr<PlaceHolder> popup_;
  WeakPtr<PlaceHolder> popup_owner_;
  int dispatch_depth_ = 0;
  std::vector<Control*> deferred_;
  std::unordered_set<Control*> deferred_set_;
  bool flush_posted_ = false;
  int close_result_ = 0;
  int tooltip_timer_ = 0;
  bool tooltip_shown_ = false;
  std::function<bool()> escape_handler_;
};

class IUIMessageFilter {
 public:
  virtual ~IUIMessageFilter() = default;
  virtual int64_t MessageHandler(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled) {
    (void)msg;
    (void)wparam;
    (void)lparam;
    handled = false;
    return 0;
  }
};

// A window whose content comes from an XML layout of its skin folder.
class WindowImplBase : public Window, public IUIMessageFilter {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  std::string GetWindowClassName() const override { return "ZcWindow"; }
  int64_t HandleMessage(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled) override;
  // Runs once the native window and its layout exist.
  virtual void InitWindow() {}
  // Leaving `handled` false lets the window close.
  virtual int64_t OnClose(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled);
  virtual int64_t OnDestroy(uint32_t msg, uint64_t wparam, int64_t lparam, bool& handled);
  // Files dropped onto the window; `drop` may be null.
  virtual int64_t OnDropFilesMessage(const DropFiles* drop);
  virtual std::string GetSkinFolder() = 0;
  virtual std::string GetSkinFile() = 0;
  // Controls of the layout whose class the kit does not know.
  virtual Control* CreateControl(const std::string& class_name);

  bool Create(Window* parent, const std::string& title, uint32_t style = kWsOverlappedWindow,
              UiRect rc = {}) {
    return CreateWnd(parent, title, style, rc);
  }

 protected:
  bool OnCreateContent() override;
  void OnAfterCreate() override;
  void OnFinalMessage() override;
};

}  // namespace ui

#endif  // UI_WINDOW_H_
