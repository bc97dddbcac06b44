#ifndef UI_CONTROLS_H_
#define UI_CONTROLS_H_

// The kit's controls beyond boxes: labels, buttons, check boxes and options,
// each over a plain control or over a box (a button box holds other
// controls), and the progress bar, image label, rich edit and combo.

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/window.h"

namespace ui {

// Calls `visit` for the control and every descendant, pre-order.
void ForEachControl(Control* root, const std::function<void(Control*)>& visit);

namespace internal {

template <typename Base>
constexpr const char* BaseSuffix() {
  return std::is_base_of_v<Box, Base> ? "Box" : "";
}

// Text colours, font, style and padding shared by every text control.
struct TextAppearance {
  std::string colors[kControlStateCount];
  std::string font;
  uint32_t style = kTextSingleLine | kTextVCenter;
  UiPadding padding;
  bool ParseAttribute(const std::string& name, const std::string& value);
};

}  // namespace internal

template <typename InheritBase = Control>
class LabelTemplate : public InheritBase {
 public:
  using InheritBase::InheritBase;

  std::string GetType() const override { return std::string("Label") + internal::BaseSuffix<InheritBase>(); }

  // The text of the text id when one is set, else the text set.
  virtual std::string GetText() const {
    if (!text_id_.empty()) return GlobalManager::GetText(text_id_);
    return text_;
  }
  virtual void SetText(const std::string& text) {
    if (text_id_.empty() && text == text_) return;
    text_ = text;
    text_id_.clear();
    // Only an automatic size follows the text; lists set thousands of texts
    // a second and must not lay out the window for each.
    if (this->GetFixedWidth() == kAuto || this->GetFixedHeight() == kAuto) this->ArrangeAncestor();
    this->Invalidate();
  }
  // Binds the text to a language id; the text follows language changes.
  void SetTextId(const std::string& id) {
    text_id_ = id;
    this->ArrangeAncestor();
    this->Invalidate();
  }
  const std::string& GetTextId() const { return text_id_; }

  void SetTextColor(const std::string& color) { SetStateTextColor(kControlStateNormal, color); }
  void SetStateTextColor(ControlStateType state, const std::string& color) {
    look_.colors[state] = color;
    this->Invalidate();
  }
  std::string GetStateTextColor(ControlStateType state) const { return look_.colors[state]; }
  virtual uint32_t GetTextColorValue() const {
    ControlStateType state = this->GetState();
    const std::string& name =
        look_.colors[state].empty() ? look_.colors[kControlStateNormal] : look_.colors[state];
    if (name.empty()) return 0xFF000000;
    return GlobalManager::GetColor(name);
  }
  void SetTextPadding(UiPadding p, bool dpi_scale = true) {
    if (dpi_scale) {
      p = {GlobalManager::Scale(p.left), GlobalManager::Scale(p.top), GlobalManager::Scale(p.right),
           GlobalManager::Scale(p.bottom)};
    }
    look_.padding = p;
    this->ArrangeAncestor();
    this->Invalidate();
  }
  UiPadding GetTextPadding() const { return look_.padding; }
  void SetFont(const std::string& font_id) {
    look_.font = font_id;
    this->Invalidate();
  }
  const std::string& GetFont() const { return look_.font; }
  void SetTextStyle(uint32_t style) {
    look_.style = style;
    this->Invalidate();
  }
  uint32_t GetTextStyle() const { return look_.style; }

  void SetAttribute(const std::string& name, const std::string& value) override {
    const std::string_view key = name;
    if (key == "text") {
      SetText(value);
    } else if (key == "textid") {
      SetTextId(value);
    } else if (look_.ParseAttribute(name, value)) {
      this->ArrangeAncestor();
      this->Invalidate();
    } else {
      InheritBase::SetAttribute(name, value);
    }
  }

  UiSize EstimateSize(UiSize available) override {
    UiSize size = InheritBase::EstimateSize(available);
    if (this->GetFixedWidth() != kAuto && this->GetFixedHeight() != kAuto) return size;
    const UiPadding& p = look_.padding;
    int limit = this->GetFixedWidth() >= 0 ? this->GetFixedWidth() - p.left - p.right
                                           : available.cx - p.left - p.right;
    UiSize text =
        IRenderContext::MeasureText(DisplayText(), GlobalManager::GetFont(look_.font), look_.style, limit);
    if (this->GetFixedWidth() == kAuto) size.cx = std::max(size.cx, text.cx + p.left + p.right);
    if (this->GetFixedHeight() == kAuto) size.cy = std::max(size.cy, text.cy + p.top + p.bottom);
    return size;
  }

  void PaintText(IRenderContext* render) override {
    std::string text = DisplayText();
    if (text.empty()) return;
    const UiRect& r = this->GetPos();
    const UiPadding& p = look_.padding;
    UiRect rc{r.left + p.left, r.top + p.top, r.right - p.right, r.bottom - p.bottom};
    render->DrawText(rc, text, GetTextColorValue(), GlobalManager::GetFont(look_.font), look_.style);
  }

  void OnLanguageChanged() override {
    InheritBase::OnLanguageChanged();
    if (!text_id_.empty()) {
      this->ArrangeAncestor();
      this->Invalidate();
    }
  }

 protected:
  // What is drawn (a password edit draws a mask instead).
  virtual std::string DisplayText() const { return GetText(); }

  internal::TextAppearance look_;
  std::string text_;
  std::string text_id_;
};

// Clickable: raises the click event when pressed and released over it.
template <typename InheritBase = Control>
class ButtonTemplate : public LabelTemplate<InheritBase> {
 public:
  ButtonTemplate() {
    // A button box takes the mouse itself, not its children.
    if constexpr (std::is_base_of_v<Box, InheritBase>) this->SetMouseChildEnabled(false);
    this->look_.style = kTextSingleLine | kTextVCenter | kTextCenter;
  }
  std::string GetType() const override { return std::string("Button") + internal::BaseSuffix<InheritBase>(); }
  bool IsInteractive() const override { return true; }
};

// Toggles its selected state on click and raises select / unselect.
template <typename InheritBase = Control>
class CheckBoxTemplate : public ButtonTemplate<InheritBase> {
 public:
  CheckBoxTemplate() { this->look_.style = kTextSingleLine | kTextVCenter; }
  std::string GetType() const override { return std::string("CheckBox") + internal::BaseSuffix<InheritBase>(); }

  bool IsSelected() const { return selected_; }
  virtual void Selected(bool select, bool trigger = true) {
    if (selected_ == select) return;
    selected_ = select;
    this->Invalidate();
    if (trigger) this->SendEvent(select ? kEventSelect : kEventUnSelect);
  }

  void Activate() override {
    if (!this->IsEnabled()) return;
    WeakPtr<PlaceHolder> alive = this->GetWeakPtr();
    this->SendEvent(kEventClick);
    if (alive) Selected(!selected_, true);
  }

  void SetAttribute(const std::string& name, const std::string& value) override {
    const std::string_view key = name;
    if (key == "selected") {
      Selected(ParseBool(value), false);
    } else if (key == "selectednormalimage") {
      selected_image_.path = value;
      selected_image_.loaded = false;
      this->Invalidate();
    } else if (key == "selectedtextcolor") {
      selected_text_color_ = value;
    } else if (key == "selectedbkcolor") {
      selected_bk_color_ = value;
    } else {
      ButtonTemplate<InheritBase>::SetAttribute(name, value);
    }
  }

  uint32_t GetTextColorValue() const override {
    if (selected_ && !selected_text_color_.empty()) return GlobalManager::GetColor(selected_text_color_);
    return ButtonTemplate<InheritBase>::GetTextColorValue();
  }

  void PaintBkColor(IRenderContext* render) override {
    if (selected_ && !selected_bk_color_.empty()) {
      render->FillRect(this->GetPos(), GlobalManager::GetColor(selected_bk_color_));
      return;
    }
    ButtonTemplate<InheritBase>::PaintBkColor(render);
  }

  void PaintStatusImage(IRenderContext* render) override {
    if (selected_ && !selected_image_.path.empty()) {
      this->DrawImageSlot(render, selected_image_, this->GetPos());
      return;
    }
    if (UsesDefaultIndicator()) {
      PaintIndicator(render);
      return;
    }
    ButtonTemplate<InheritBase>::PaintStatusImage(render);
  }

  void PaintText(IRenderContext* render) override {
    if (!UsesDefaultIndicator()) {
      ButtonTemplate<InheritBase>::PaintText(render);
      return;
    }
    // Leave room for the drawn box.
    UiPadding saved = this->look_.padding;
    this->look_.padding.left = std::max(saved.left, IndicatorSize() + GlobalManager::Scale(6));
    ButtonTemplate<InheritBase>::PaintText(render);
    this->look_.padding = saved;
  }

  UiSize EstimateSize(UiSize available) override {
    UiSize size = ButtonTemplate<InheritBase>::EstimateSize(available);
    if (UsesDefaultIndicator() && this->GetFixedWidth() == kAuto) size.cx += IndicatorSize() + GlobalManager::Scale(6);
    return size;
  }

 protected:
  // Without any image of its own a plain check box draws its box (options a
  // round one).
  bool UsesDefaultIndicator() const {
    if constexpr (std::is_base_of_v<Box, InheritBase>) {
      return false;
    } else {
      if (!selected_image_.path.empty() || !this->GetBkImage().empty()) return false;
      for (int s = 0; s < kControlStateCount; ++s) {
        if (!this->GetStateImage(static_cast<ControlStateType>(s)).empty()) return false;
      }
      return true;
    }
  }
  static int IndicatorSize() { return GlobalManager::Scale(14); }
  virtual bool IsRoundIndicator() const { return false; }
  void PaintIndicator(IRenderContext* render) {
    const UiRect& r = this->GetPos();
    int s = IndicatorSize();
    int top = r.top + (r.Height() - s) / 2;
    // The box sits at the left edge; a text padding moves only the text.
    UiRect box{r.left, top, r.left + s, top + s};
    uint32_t accent = 0xFF2B6CE6;
    uint32_t frame = this->IsEnabled() ? (this->IsHot() ? accent : 0xFF8A8F99) : 0xFFC8CCD2;
    int round = IsRoundIndicator() ? s / 2 : GlobalManager::Scale(2);
    if (selected_) {
      render->FillRoundRect(box, this->IsEnabled() ? accent : 0xFFC8CCD2, round);
      cairo_t* cr = render->GetCairo();
      SetSourceArgb(cr, 0xFFFFFFFF);
      if (IsRoundIndicator()) {
        cairo_arc(cr, box.left + s / 2.0, box.top + s / 2.0, s / 5.0, 0, 2 * 3.14159265358979);
        cairo_fill(cr);
      } else {
        cairo_set_line_width(cr, std::max(1.5, s / 8.0));
        cairo_move_to(cr, box.left + s * 0.22, box.top + s * 0.52);
        cairo_line_to(cr, box.left + s * 0.42, box.top + s * 0.72);
        cairo_line_to(cr, box.left + s * 0.78, box.top + s * 0.30);
        cairo_stroke(cr);
      }
    } else {
      render->FillRoundRect(box, 0xFFFFFFFF, round);
      render->DrawRect(box, frame, 1, round);
    }
  }

  bool selected_ = false;
  ImageSlot selected_image_;
  std::string selected_text_color_;
  std::string selected_bk_color_;
};

// A check box in a group: selecting one deselects the others of the group in
// the same window; a click on the selected one keeps it selected.
template <typename InheritBase = Control>
class OptionTemplate : public CheckBoxTemplate<InheritBase> {
 public:
  std::string GetType() const override { return std::string("Option") + internal::BaseSuffix<InheritBase>(); }
  bool IsRoundIndicator() const override { return true; }
  void SetGroup(const std::string& group) { group_ = group; }
  const std::string& GetGroup() const { return group_; }

  void Selected(bool select, bool trigger = true) override {
    if (select && !this->selected_ && !group_.empty() && this->GetWindow()) {
      Control* self = this;
      std::vector<WeakPtr<PlaceHolder>> others;
      ForEachControl(this->GetWindow()->GetRoot(), [&](Control* c) {
        auto* option = dynamic_cast<OptionTemplate*>(c);
        if (option && c != self && option->group_ == group_ && option->IsSelected()) {
          others.push_back(c->GetWeakPtr());
        }
      });
      for (auto& other : others) {
        if (auto* option = static_cast<OptionTemplate*>(static_cast<Control*>(other.get()))) {
          option->CheckBoxTemplate<InheritBase>::Selected(false, trigger);
        }
      }
    }
    CheckBoxTemplate<InheritBase>::Selected(select, trigger);
  }

  void Activate() override {
    if (!this->IsEnabled()) return;
    WeakPtr<PlaceHolder> alive = this->GetWeakPtr();
    this->SendEvent(kEventClick);
    if (alive && !this->selected_) Selected(true, true);
  }

  void SetAttribute(const std::string& name, const std::string& value) override {
    const std::string_view key = name;
    if (key == "group") {
      SetGroup(value);
    } else {
      CheckBoxTemplate<InheritBase>::SetAttribute(name, value);
    }
  }

 private:
  std::string group_;
};

using Label = LabelTemplate<Control>;
using LabelBox = LabelTemplate<Box>;
using Button = ButtonTemplate<Control>;
using ButtonBox = ButtonTemplate<Box>;
using CheckBox = CheckBoxTemplate<Control>;
using CheckBoxBox = CheckBoxTemplate<Box>;
using Option = OptionTemplate<Control>;
using OptionBox = OptionTemplate<Box>;

// A bar filled from the left (or the bottom) to the value.
class Progress : public Label {
 public:
  std::string GetType() const override { return "Progress"; }
  void SetValue(double value);
  double GetValue() const { return value_; }
  void SetMinValue(double v);
  void SetMaxValue(double v);
  double GetMinValue() const { return min_; }
  double GetMaxValue() const { return max_; }
  void SetHorizontal(bool horizontal);
  void SetProgressColor(const std::string& color);
  const std::string& GetProgressColor() const { return progress_color_; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  void PaintStatusImage(IRenderContext* render) override;
  // The filled part of the control's rectangle.
  UiRect GetProgressPos() const;

 private:
  double value_ = 0;
  double min_ = 0;
  double max_ = 100;
  bool horizontal_ = true;
  std::string progress_color_;
  ImageSlot progress_image_;
};

// A label that shows the image of the file named by "imagepath".
class LabelImage : public Label {
 public:
  std::string GetType() const override { return "LabelImage"; }
  void SetImagePath(const std::string& path);
  const std::string& GetImagePath() const { return image_.path; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  void PaintBkImage(IRenderContext* render) override;

 private:
  ImageSlot image_;
};

// A text edit: single or multi-line, read-only, or masked for passwords.
class RichEdit : public Label {
 public:
  RichEdit();
  std::string GetType() const override { return "RichEdit"; }
  bool IsInteractive() const override { return true; }
  std::string GetText() const override { return text_; }
  void SetText(const std::string& text) override;
  void SetReadOnly(bool read_only);
  bool IsReadOnly() const { return read_only_; }
  void SetPassword(bool password);
  bool IsPassword() const { return password_; }
  void SetPasswordChar(const std::string& mask) { mask_ = mask; }
  void SetPromptText(const std::string& text) { prompt_ = text; }
  void SetPromptTextId(const std::string& id) { prompt_id_ = id; }
  std::string GetPromptText() const;
  void SetLimitText(size_t limit) { limit_ = limit; }
  void SetMultiLine(bool multi);
  // Typing: inserts at the end, honouring the limit; read-only ignores it.
  // A selected whole is replaced by what is typed next, or deleted.
  void InsertText(const std::string& text);
  void DeleteBackward();
  // Ctrl+A: the whole text; any change of the text ends it.
  void SelectAll();
  bool IsAllSelected() const { return all_selected_; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  void Activate() override;
  void PaintText(IRenderContext* render) override;
  void PaintBorder(IRenderContext* render) override;

 protected:
  std::string DisplayText() const override;
  void HandleDefault(EventArgs& msg) override;

 private:
  bool read_only_ = false;
  bool password_ = false;
  bool multi_line_ = false;
  bool want_return_ = false;
  std::string mask_ = "\xE2\x97\x8F";
  std::string prompt_;
  std::string prompt_id_;
  std::string prompt_color_;
  size_t limit_ = 0;
  bool all_selected_ = false;
};

// A closed box showing the selected row's combo text; a click opens its drop
// list, picking a row closes it.
class Combo : public Label {
 public:
  Combo();
  ~Combo() override;
  std::string GetType() const override { return "Combo"; }
  bool IsInteractive() const override { return true; }
  std::string GetText() const override;
  void SetWindow(Window* window, Box* parent) override;
  void SetAttribute(const std::string& name, const std::string& value) override;

  ListBox* GetListBox() const { return list_.get(); }
  bool Add(Control* item);
  bool AddAt(Control* item, size_t index);
  bool Remove(Control* item);
  bool RemoveAt(size_t index);
  void RemoveAll();
  size_t GetCount() const;
  Control* GetItemAt(size_t index) const;
  int GetCurSel() const;
  bool SelectItem(int index, bool trigger = false);

  void SetDropBoxSize(UiSize size, bool dpi_scale = true);
  UiSize GetDropBoxSize() const { return drop_size_; }
  bool IsDropped() const { return dropped_; }
  void OpenDropList();
  void CloseDropList();
  UiRect GetDropListPos();
  void Activate() override;
  void PaintStatusImage(IRenderContext* render) override;
  void PaintText(IRenderContext* render) override;

 private:
  std::unique_ptr<ListBox> list_;
  UiSize drop_size_{0, 150};
  bool dropped_ = false;
};

}  // namespace ui

#endif  // UI_CONTROLS_H_
