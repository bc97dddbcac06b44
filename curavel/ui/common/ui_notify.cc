/*
 * Keeps the toasts and dialogs of the main window on behalf of callers that do not hold it.
 * ShowToast fills a ToastParams from the type table, adds an ItemToast to the toast layer and
 * starts one shared timer, whose ticks count the toasts down, remove the finished ones and stop
 * the timer when the layer is empty. Both layers and the window are held through weak pointers, so
 * calls made after the window is gone do nothing visible. Init must come before anything can be
 * shown. The state has no lock, so calls belong on one thread.
 */
#include "curavel/ui/common/ui_notify.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/command_line.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "ui/builder.h"
#include "ui/controls.h"

namespace curavel {

namespace {

constexpr int kToastTickMs = 300;

// Ids start at 1, which leaves 0 free for "no toast"; RemoveToast ignores it.
uint64_t NextToastId() {
  static uint64_t counter = 0;
  return ++counter;
}

// How each toast type looks; types with a button also show the close box.
struct ToastStyle {
  int type;
  const char* icon;
  const char* colors;  // "color_toast_<colors>_text", "_border", "_bkg"
  const char* layout;
  const char* button_icon;  // null: no button
  const char* button_text;  // language key of the button
};

constexpr ToastStyle kToastStyles[] = {
    {kToastWarning, "..\\public\\toast\\warning.svg", "warning", "toast_layout_1", nullptr, nullptr},
    {kToastNormal, "..\\public\\toast\\checkmark.svg", "normal", "toast_layout_1", nullptr, nullptr},
    {kToastBlue, "..\\public\\toast\\blue.svg", "blue", "toast_layout_1", nullptr, nullptr},
    {kToastOpenFile, "..\\public\\toast\\checkmark.svg", "normal", "toast_layout_1",
     "..\\public\\toast\\openfile.svg", "STRING_TOAST_OPENFILE_TITLE"},
    {kToastError, "..\\public\\toast\\error.svg", "error", "toast_layout_1", nullptr, nullptr},
    {kToastLoading, "..\\public\\animation\\ani_loading.gif", "blue", "toast_layout_1", nullptr, nullptr},
    {kToastRestart, "..\\public\\toast\\warning.svg", "warning", "toast_layout_2",
     "..\\public\\toast\\restart.svg", "STRING_TOAST_RESTART_TITLE"},
};

// Fills in the look of a type: kToastError, with colors "error", gets "color_toast_error_text",
// "_border" and "_bkg". An unknown type matches no row and leaves the fields at their defaults, so
// the toast has no icon, colours or layout name.
void ApplyType(ToastParams& p, int type) {
  for (const ToastStyle& style : kToastStyles) {
    if (style.type != type) continue;
    p.icon = style.icon;
    std::string kind = style.colors;
    p.text_color = "color_toast_" + kind + "_text";
    p.border_color = "color_toast_" + kind + "_border";
    p.bk_color = "color_toast_" + kind + "_bkg";
    p.layout = style.layout;
    if (style.button_icon) {
      p.btn_icon = style.button_icon;
      p.btn_text = GetLanguageText(style.button_text);
      p.show_button = true;
      p.show_close = true;
    }
    return;
  }
}

}  // namespace

ItemToast::ItemToast(ToastParams params) : ui::Box(new ui::Layout()), params_(std::move(params)) {}

void ItemToast::Init() {
  if (!params_.bk_color.empty()) {
    SetBkColor(params_.bk_color);
    SetBorderColor(params_.border_color);
  }
  if (auto* icon = dynamic_cast<ui::Label*>(FindSubControl("window_icon"))) icon->SetBkImage(params_.icon);
  // The item holds the layouts side by side; just the one named by the type is filled and made
  // visible.
  if (auto* content = dynamic_cast<ui::Box*>(FindSubControl(params_.layout))) {
    FillContent(content);
    content->SetVisible(true);
  }
  if (auto* close = dynamic_cast<ui::Button*>(FindSubControl("toast_cls_btn"))) {
    close->SetVisible(params_.show_close);
    // The handler holds a weak pointer because the toast can be removed while a click is still on
    // its way.
    base::WeakPtr<ui::PlaceHolder> self = GetWeakPtr();
    close->AttachClick([self](ui::EventArgs*) {
      if (auto* toast = static_cast<ItemToast*>(static_cast<ui::Control*>(self.get()))) {
        toast->SetVisible(false);
        // -2 marks a toast the user closed. It is hidden at once but stays in the layer until the
        // next tick, so the button is not destroyed inside its own click handler.
        // FitToastsToDialog skips the mark and so does not show the toast again.
        toast->params_.time_ms = -2;
      }
      return true;
    });
  }
}

// Searches inside the chosen layout and not the whole toast, since the layouts use the same
// control names.
void ItemToast::FillContent(ui::Box* content) {
  if (auto* text = dynamic_cast<ui::Label*>(content->FindSubControl("window_content"))) {
    text->SetText(params_.text);
    if (!params_.text_color.empty()) text->SetStateTextColor(ui::kControlStateNormal, params_.text_color);
    text->SetTextPadding({2, 0, 2, 0});
  }
  if (auto* button = dynamic_cast<ui::ButtonBox*>(content->FindSubControl("btn_toast"))) {
    button->SetVisible(params_.show_button);
    base::WeakPtr<ui::PlaceHolder> self = GetWeakPtr();
    button->AttachClick([self](ui::EventArgs*) {
      auto* toast = static_cast<ItemToast*>(static_cast<ui::Control*>(self.get()));
      if (toast && toast->params_.callback) {
        // Called through a copy: the callback may remove this toast, which would destroy the
        // stored function while it runs. The toast is not touched afterwards.
        ToastCallback callback = toast->params_.callback;
        callback(kBtnTypeToast);
      }
      return true;
    });
    if (auto* icon = dynamic_cast<ui::Label*>(button->FindSubControl("btn_toast_icon"))) {
      icon->SetBkImage(params_.btn_icon);
    }
    if (auto* text = dynamic_cast<ui::Label*>(button->FindSubControl("btn_toast_text"))) {
      text->SetText(params_.btn_text);
    }
  }
}

// The instance is never deleted, so the timer and the handlers that capture it cannot outlive it.
UINotify* UINotify::GetInstance() {
  static UINotify* instance = new UINotify();
  return instance;
}

void UINotify::Init(ui::VBox* toast_layer, ui::Box* dialog_layer, UINotifyWindow* main_window,
                    base::WeakPtr<ui::Window> main_window_alive) {
  toast_layer_ = toast_layer ? toast_layer->GetWeakPtr() : base::WeakPtr<ui::PlaceHolder>();
  dialog_layer_ = dialog_layer ? dialog_layer->GetWeakPtr() : base::WeakPtr<ui::PlaceHolder>();
  main_window_ = main_window;
  main_window_alive_ = main_window_alive;
  // Escape is handled here because the dialog layer belongs to this service.
  if (ui::Window* window = main_window_alive_.get()) window->SetEscapeHandler([this] { return HandleEscape(); });
}

void UINotify::Reset() {
  // The timer goes first, as no later tick could find the layer to count down.
  if (timer_id_) ui::GlobalManager::Timers().RemoveTimer(timer_id_);
  timer_id_ = 0;
  toast_layer_ = {};
  dialog_layer_ = {};
  main_window_ = nullptr;
  main_window_alive_ = {};
}

// main_window_ is a raw pointer and valid only as long as the weak pointer beside it; the other
// methods therefore ask here instead of reading it.
UINotifyWindow* UINotify::Window() const { return main_window_alive_ ? main_window_ : nullptr; }

uint64_t UINotify::ShowToast(const std::string& text, int type, ToastCallback callback, int time_ms) {
  ToastParams params;
  params.text = text;
  params.time_ms = time_ms;
  params.callback = std::move(callback);
  params.id = NextToastId();
  ApplyType(params, type);
  // -1 means no time limit, so the user needs a close box whatever the type.
  if (time_ms == -1) params.show_close = true;
  uint64_t id = params.id;

  auto* layer = static_cast<ui::Box*>(static_cast<ui::Control*>(toast_layer_.get()));
  // An id is returned even when nothing can be shown; passing it to RemoveToast later does no
  // harm.
  if (!layer) return id;
  auto* toast = new ItemToast(std::move(params));
  ui::WindowBuilder::Create("curavel/ui_toast_item.xml", nullptr, toast);
  const bool added = layer->Add(toast);
  FitToastsToDialog();
  // One timer serves all toasts. A toast added between two ticks loses a full 300 ms at the next
  // one, so it can leave up to one tick early.
  if (added && timer_id_ == 0) {
    // The timer's own id is known only once it is added.
    auto timer = std::make_shared<int>(0);
    *timer = ui::GlobalManager::Timers().AddTimer([this, timer] { OnTimer(*timer); }, kToastTickMs);
    timer_id_ = *timer;
  }
  return id;
}

void UINotify::OnTimer(int timer_id) {
  // A tick of a timer that has since been replaced or stopped must not count down the present
  // toasts.
  if (timer_id != timer_id_) return;
  auto* layer = static_cast<ui::Box*>(static_cast<ui::Control*>(toast_layer_.get()));
  if (!layer) return;
  // Collected first and removed after the loop, because removing a child changes the list being
  // walked.
  std::vector<ui::Control*> gone;
  for (ui::Control* child : layer->items()) {
    auto* toast = dynamic_cast<ItemToast*>(child);
    if (!toast) {
      gone.push_back(child);
      continue;
    }
    int32_t& left = toast->params().time_ms;
    if (left == -1) continue;
    // 2000 ms leaves 200 after six ticks and -100 after the seventh, which removes the toast. A
    // closed one goes from -2 to -302 and leaves on its first tick.
    left -= kToastTickMs;
    if (left <= 0) gone.push_back(child);
  }
  for (ui::Control* child : gone) layer->Remove(child);
  FitToastsToDialog();
  if (layer->GetCount() == 0) {
    ui::GlobalManager::Timers().RemoveTimer(timer_id_);
    timer_id_ = 0;
  }
}

void UINotify::FitToastsToDialog() {
  auto* layer = static_cast<ui::Box*>(static_cast<ui::Control*>(toast_layer_.get()));
  auto* dialogs = static_cast<ui::Box*>(static_cast<ui::Control*>(dialog_layer_.get()));
  if (!layer) return;
  // The card of the topmost dialog: its box is the mask over the window.
  const ui::Control* card = nullptr;
  // Goes from the last dialog, the topmost, downwards and takes the first visible child of a
  // visible dialog as its card.
  if (dialogs) {
    for (auto it = dialogs->items().rbegin(); it != dialogs->items().rend() && !card; ++it) {
      auto* dialog = dynamic_cast<ui::Box*>(*it);
      if (!dialog || !dialog->IsVisible()) continue;
      for (const ui::Control* child : dialog->items()) {
        if (child->IsVisible()) {
          card = child;
          break;
        }
      }
    }
  }
  // The largest int stands for no limit. It also applies while the card has no height, that is
  // before it has been laid out.
  int room = std::numeric_limits<int>::max();
  if (card && card->GetPos().Height() > 0 && layer->GetParent()) {
    const int bottom = layer->GetParent()->GetPos().bottom - layer->GetMargin().bottom;
    // The bottom margin counts twice, once below the toasts and once between them and the card.
    // With the parent's bottom at 600, a margin of 20 and the card's bottom at 480, the room is
    // 580 - 480 - 20 = 80.
    room = std::max(0, bottom - card->GetPos().bottom - layer->GetMargin().bottom);
  }
  // The newest that fit show; the others wait until the dialog goes. A
  // toast the user closed stays hidden.
  const int gap = layer->GetLayout()->GetChildMargin();
  int used = 0;
  for (auto it = layer->items().rbegin(); it != layer->items().rend(); ++it) {
    auto* toast = dynamic_cast<ItemToast*>(*it);
    if (!toast || toast->params().time_ms == -2) continue;
    // The gap is added from the second shown toast on. In a room of 80 with a gap of 8, toasts 36
    // high use 36, then 80; a third would need 124 and is hidden.
    const int height = toast->EstimateSize({layer->GetFixedWidth(), 0}).cy + (used > 0 ? gap : 0);
    const bool fits = room == std::numeric_limits<int>::max() || used + height <= room;
    if (fits) used += height;
    if (toast->IsVisible() != fits) toast->SetVisible(fits);
  }
}

// Neither refits the others nor stops the timer; the next tick does both. Unknown ids and ids
// already removed match nothing.
void UINotify::RemoveToast(uint64_t id) {
  auto* layer = static_cast<ui::Box*>(static_cast<ui::Control*>(toast_layer_.get()));
  if (id == 0 || !layer) return;
  std::vector<ui::Control*> gone;
  for (ui::Control* child : layer->items()) {
    auto* toast = dynamic_cast<ItemToast*>(child);
    if (toast && toast->params().id == id) gone.push_back(child);
  }
  for (ui::Control* child : gone) layer->Remove(child);
}

// Takes over the box: without a dialog layer it is deleted here, so the caller must not use it
// after false.
bool UINotify::ShowMsgBox(const std::string& layout, ui::Box* box) {
  auto* layer = static_cast<ui::Box*>(static_cast<ui::Control*>(dialog_layer_.get()));
  if (!layer || !box) {
    delete box;
    return false;
  }
  ui::WindowBuilder::Create(layout, nullptr, box);
  return layer->Add(box);
}

bool UINotify::HandleEscape() {
  auto* layer = static_cast<ui::Box*>(static_cast<ui::Control*>(dialog_layer_.get()));
  if (!layer) return false;
  const std::vector<ui::Control*>& dialogs = layer->items();
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
    auto* dialog = dynamic_cast<ui::Box*>(*it);
    if (!dialog || !dialog->IsVisible()) continue;
    // The topmost dialog only: Escape never reaches one below it.
    for (const char* name : {"msg_cls_btn", "btn_left_text"}) {
      // The close button is tried before the left one, and a hidden or disabled button is passed
      // over.
      ui::Control* button = dialog->FindSubControl(name);
      if (button && button->IsVisible() && button->IsEnabled()) {
        // The click may take the dialog out of the layer, so neither the iterator nor the dialog
        // is used after it.
        button->Activate();
        return true;
      }
    }
    return false;
  }
  return false;
}

void UINotify::CollectPagesUserData() {
  if (UINotifyWindow* window = Window()) window->CollectPagesUserData();
}

namespace {

// Why the restart with administrator rights did not happen, as a sentence.
const char* RestartFailureTextId(win::DWORD error) {
  switch (error) {
    case win::ERROR_CANCELLED: return "STRING_TOAST_RESTART_ADMIN_CANCELLED";
    case win::ERROR_ACCESS_DENIED: return "STRING_TOAST_RESTART_ADMIN_NO_AGENT";
    case win::ERROR_BROKEN_PIPE:
    // A broken pipe and a timeout share one message: the new instance did not come up.
    case win::ERROR_TIMEOUT: return "STRING_TOAST_RESTART_ADMIN_NOT_UP";
    default: return "STRING_TOAST_RESTART_ADMIN_NO_ELEVATOR";
  }
}

}  // namespace

void UINotify::RestartAsAdmin() {
  UINotifyWindow* window = Window();
  if (!window || restart_pending_) return;
  UiServices* services = GetUiServices();
  services->SetRestartCommandLine(*base::CommandLine::ForCurrentProcess(), true);
  // This instance ends only once the new one is up; a refusal leaves it
  // running, with the reason.
  restart_pending_ = true;
  services->StartRestart([this](win::DWORD error) {
    // Cleared on either outcome, so the user can try again after a refusal.
    restart_pending_ = false;
    // Looked up again, since the window may have closed while the answer was awaited.
    UINotifyWindow* window = Window();
    if (!window) return;
    if (error != win::ERROR_SUCCESS) {
      ShowToast(GetLanguageText(RestartFailureTextId(error)), kToastError, nullptr, 2000);
      return;
    }
    ui::Window* native = window->GetNotifyWindow();
    native->ShowWindow(false, false);
    native->Close(1);
  });
}

void UINotify::CloseMainWindow() {
  if (UINotifyWindow* window = Window()) window->GetNotifyWindow()->Close(1);
}

}  // namespace curavel
