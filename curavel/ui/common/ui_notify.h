// The process-wide way for pages, dialogs and controllers to reach the main
// window without holding it: toasts in its toast layer, dialogs in its dialog
// layer, asking the pages for their data, closing and restarting.
#ifndef CURAVEL_UI_COMMON_UI_NOTIFY_H_
#define CURAVEL_UI_COMMON_UI_NOTIFY_H_

#include <cstdint>
#include <functional>
#include <string>

#include "ui/box.h"
#include "ui/window.h"

namespace curavel {

enum BtnType { kBtnTypeNone = 0, kBtnTypeLeft = 1, kBtnTypeToast = 2, kBtnTypeClose = 3 };

enum ToastType {
  kToastWarning = 0,
  kToastNormal = 1,
  kToastBlue = 2,
  kToastOpenFile = 3,
  kToastError = 4,
  kToastLoading = 5,
  kToastRestart = 6,
};

using ToastCallback = std::function<void(BtnType)>;

struct ToastParams {
  int32_t time_ms = 0;
  std::string text_color;
  std::string bk_color;
  std::string border_color;
  std::string icon;
  std::string layout;
  std::string text;
  std::string btn_icon;
  std::string btn_text;
  bool show_button = false;
  bool show_close = false;
  ToastCallback callback;
  uint64_t id = 0;
};

// One toast row.
class ItemToast : public ui::Box {
 public:
  explicit ItemToast(ToastParams params);
  std::string GetType() const override { return "ItemToast"; }
  void Init() override;
  ToastParams& params() { return params_; }

 private:
  void FillContent(ui::Box* content);
  ToastParams params_;
};

// Callers of the main window's side of the service.
class UINotifyWindow {
 public:
  virtual ~UINotifyWindow() = default;
  virtual void CollectPagesUserData() = 0;
  virtual ui::Window* GetNotifyWindow() = 0;
};

class UINotify {
 public:
  static UINotify* GetInstance();

  void Init(ui::VBox* toast_layer, ui::Box* dialog_layer, UINotifyWindow* main_window,
            base::WeakPtr<ui::Window> main_window_alive);
  void Reset();

  uint64_t ShowToast(const std::string& text, int type, ToastCallback callback, int time_ms);
  void RemoveToast(uint64_t id);
  bool ShowMsgBox(const std::string& layout, ui::Box* box);
  // Escape in the main window: the topmost dialog's close button, or its
  // Cancel, as if clicked; false without a dialog that has one.
  bool HandleEscape();
  void CollectPagesUserData();
  void RestartAsAdmin();
  void CloseMainWindow();

  bool IsTimerRunning() const { return timer_id_ != 0; }

 private:
  UINotify() = default;
  void OnTimer(int timer_id);
  // While a dialog is open the toasts keep to the room below its card.
  void FitToastsToDialog();
  UINotifyWindow* Window() const;

  int timer_id_ = 0;
  bool restart_pending_ = false;
  base::WeakPtr<ui::PlaceHolder> toast_layer_;
  base::WeakPtr<ui::PlaceHolder> dialog_layer_;
  UINotifyWindow* main_window_ = nullptr;
  base::WeakPtr<ui::Window> main_window_alive_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_COMMON_UI_NOTIFY_H_
