/*
 * Implements the text attribute parser that labels share, and the progress bar, image label, text
 * edit and combo built on Label. Attributes arrive as name and value strings: each SetAttribute
 * takes the names it knows and passes the rest to Label, which tries ParseAttribute before its own
 * base. Painting works out geometry and colours from the stored state on each draw. In the edit,
 * typed input runs from HandleDefault through InsertText or DeleteBackward into SetText, which
 * raises the change event. The combo keeps its rows in a list box it owns and lends that list to
 * the window as a popup while dropped.
 */
#include <algorithm>
#include <cstdlib>

#include "ui/controls.h"
#include "ui/window.h"

namespace ui {

// The root is used again after the callback returns, so `visit` must not destroy the control it is
// given. OptionTemplate::Selected keeps to this by collecting weak pointers during the walk and
// changing the options afterwards.
void ForEachControl(Control* root, const std::function<void(Control*)>& visit) {
  if (!root) return;
  visit(root);
  // Only boxes are descended into. A combo is no Box, so the walk does not reach the rows in its
  // list through it.
  if (auto* box = dynamic_cast<Box*>(root)) {
    for (size_t i = 0; i < box->GetCount(); ++i) ForEachControl(box->GetItemAt(i), visit);
  }
}

// True means the name was consumed, and the label then lays out and repaints; false lets the label
// offer the name to its base class.
bool internal::TextAppearance::ParseAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  if (key == "textcolor" || key == "normaltextcolor") {
    colors[kControlStateNormal] = value;
  } else if (key == "hottextcolor") {
    colors[kControlStateHot] = value;
  } else if (key == "pushedtextcolor") {
    colors[kControlStatePushed] = value;
  } else if (key == "disabledtextcolor") {
    colors[kControlStateDisabled] = value;
  } else if (key == "font") {
    font = value;
  } else if (key == "textpadding") {
    IntList v = ParseIntList(value);
    // The order is left, top, right, bottom. Scaling happens here once, so painting and measuring
    // use the stored padding as it is.
    padding = {GlobalManager::Scale(v[0]), GlobalManager::Scale(v[1]), GlobalManager::Scale(v[2]),
               GlobalManager::Scale(v[3])};
  } else if (key == "align") {
    // Both bits are cleared first, so a later value replaces an earlier one, and a value other
    // than "center" or "right" leaves neither set.
    style &= ~(kTextCenter | kTextRight);
    if (value == "center") style |= kTextCenter;
    if (value == "right") style |= kTextRight;
  } else if (key == "valign") {
    style &= ~(kTextVCenter | kTextBottom);
    if (value == "center") style |= kTextVCenter;
    if (value == "bottom") style |= kTextBottom;
  } else if (key == "singleline") {
    if (ParseBool(value)) {
      style |= kTextSingleLine;
    } else {
      style &= ~kTextSingleLine;
      // Text that may take several lines also wraps, so this one attribute switches both flags.
      style |= kTextWordBreak;
    }
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Progress

void Progress::SetValue(double value) {
  // std::clamp needs min_ <= max_; both range setters restore that order before they call this.
  value_ = std::clamp(value, min_, max_);
  Invalidate();
}

void Progress::SetMinValue(double v) {
  min_ = v;
  // An overtaken maximum is pulled along: on a range of 0 to 100, a new minimum of 120 gives 120
  // to 120, and the clamp below then moves the value to 120.
  if (max_ < min_) max_ = min_;
  SetValue(value_);
}

void Progress::SetMaxValue(double v) {
  max_ = v;
  // The mirror case: on a range of 0 to 100, a new maximum of -5 gives -5 to -5.
  if (min_ > max_) min_ = max_;
  SetValue(value_);
}

void Progress::SetHorizontal(bool horizontal) {
  horizontal_ = horizontal;
  Invalidate();
}

void Progress::SetProgressColor(const std::string& color) {
  progress_color_ = color;
  Invalidate();
}

void Progress::SetAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  // Attributes take effect at once, so their order matters. With the default range, "value" 150
  // followed by "max" 200 leaves 100, while the reverse order keeps 150.
  if (key == "value") {
    SetValue(std::atof(value.c_str()));
  } else if (key == "min") {
    SetMinValue(std::atof(value.c_str()));
  } else if (key == "max") {
    SetMaxValue(std::atof(value.c_str()));
  } else if (key == "hor") {
    SetHorizontal(ParseBool(value));
  } else if (key == "progresscolor") {
    SetProgressColor(value);
  } else if (key == "progressimage") {
    // Starting from a fresh slot drops any state held for the former image.
    progress_image_ = ImageSlot();
    progress_image_.path = value;
  } else {
    Label::SetAttribute(name, value);
  }
}

UiRect Progress::GetProgressPos() const {
  UiRect rc = rect_;
  double span = max_ - min_;
  // An empty range counts as nothing filled, which avoids a division by zero. With a range of 0 to
  // 200, a value of 50 gives 0.25, so a bar 300 wide is filled for 75 pixels.
  double part = span > 0 ? (value_ - min_) / span : 0;
  if (horizontal_) {
    rc.right = rc.left + static_cast<int>(rc.Width() * part);
  } else {
    // The top edge moves and the bottom stays, so a vertical bar grows upwards.
    rc.top = rc.bottom - static_cast<int>(rc.Height() * part);
  }
  return rc;
}

void Progress::PaintStatusImage(IRenderContext* render) {
  UiRect rc = GetProgressPos();
  if (rc.IsEmpty()) return;
  if (!progress_image_.path.empty()) {
    // The image is laid out over the whole control and clipped to the filled part, so progress
    // uncovers it instead of stretching it.
    render->PushClip(rc);
    DrawImageSlot(render, progress_image_, rect_);
    render->PopClip();
    return;
  }
  uint32_t color = GlobalManager::GetColor(progress_color_);
  if (border_round_ > 0) {
    render->FillRoundRect(rc, color, border_round_);
  } else {
    render->FillRect(rc, color);
  }
}

// ---------------------------------------------------------------------------
// LabelImage

void LabelImage::SetImagePath(const std::string& path) {
  image_ = ImageSlot();
  image_.path = path;
  Invalidate();
}

void LabelImage::SetAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  if (key == "imagepath") {
    SetImagePath(value);
  } else {
    Label::SetAttribute(name, value);
  }
}

void LabelImage::PaintBkImage(IRenderContext* render) {
  // The base background goes first so that the image lies on top of it.
  Label::PaintBkImage(render);
  // Executables carry no icon here; an image file shows itself.
  if (!image_.path.empty()) DrawImageSlot(render, image_, rect_);
}

// ---------------------------------------------------------------------------
// RichEdit

RichEdit::RichEdit() {
  look_.style = kTextSingleLine | kTextVCenter;
  look_.padding = {GlobalManager::Scale(4), 0, GlobalManager::Scale(4), 0};
}

void RichEdit::SetText(const std::string& text) {
  std::string value = text;
  if (limit_ > 0 && value.size() > limit_) value.resize(limit_);
  // Any text set ends a selection of the old one.
  all_selected_ = false;
  // Setting the same text raises no event, so a change handler that writes the text back does not
  // recurse. A text id still set counts as a difference, because it has to be cleared.
  if (value == text_ && text_id_.empty()) return;
  text_ = value;
  text_id_.clear();
  Invalidate();
  // Sent last, once the text and flags agree, so a handler that calls GetText gets the new text.
  SendEvent(kEventTextChange);
}

void RichEdit::SetReadOnly(bool read_only) {
  read_only_ = read_only;
  Invalidate();
}

void RichEdit::SetPassword(bool password) {
  password_ = password;
  Invalidate();
}

void RichEdit::SetMultiLine(bool multi) {
  multi_line_ = multi;
  if (multi) {
    // Multi-line text starts at the top, where PaintText also puts its highlight, so vertical
    // centring goes along with the single-line flag. The other branch restores both.
    look_.style = (look_.style & ~(kTextSingleLine | kTextVCenter)) | kTextWordBreak;
  } else {
    look_.style = (look_.style & ~kTextWordBreak) | kTextSingleLine | kTextVCenter;
  }
  Invalidate();
}

std::string RichEdit::GetPromptText() const {
  if (!prompt_id_.empty()) return GlobalManager::GetText(prompt_id_);
  return prompt_;
}

void RichEdit::InsertText(const std::string& text) {
  if (read_only_ || !enabled_ || text.empty()) return;
  std::string value = all_selected_ ? std::string() : text_;
  for (char c : text) {
    // A single-line edit drops line breaks and keeps the rest: "a\nb" goes in as "ab".
    if ((c == '\n' || c == '\r') && !multi_line_) continue;
    value += c;
  }
  // The limit counts bytes, not characters, and 0 means none. With a limit of 4, "abc" plus a
  // two-byte character makes 5 bytes; byte 4 is a continuation byte, so the cut moves back to 3
  // and leaves "abc".
  if (limit_ > 0 && value.size() > limit_) {
    // Cut at a character boundary.
    size_t cut = limit_;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    value.resize(cut);
  }
  SetText(value);
}

void RichEdit::DeleteBackward() {
  if (read_only_ || !enabled_ || text_.empty()) return;
  if (all_selected_) {
    SetText(std::string());
    return;
  }
  std::string value = text_;
  // Steps back over UTF-8 continuation bytes so that a whole encoded character goes. For "a" plus
  // a two-byte character, the cut moves from 2 to 1 and leaves "a".
  size_t cut = value.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  value.resize(cut);
  SetText(value);
}

void RichEdit::SelectAll() {
  if (text_.empty()) return;
  all_selected_ = true;
  Invalidate();
}

void RichEdit::SetAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  if (key == "readonly") {
    SetReadOnly(ParseBool(value));
  } else if (key == "password") {
    SetPassword(ParseBool(value));
  } else if (key == "passwordchar") {
    SetPasswordChar(value);
  } else if (key == "prompttext") {
    SetPromptText(value);
  } else if (key == "prompttextid") {
    SetPromptTextId(value);
  } else if (key == "promptcolor") {
    prompt_color_ = value;
  } else if (key == "limittext") {
    // Negative numbers become 0, meaning no limit; cast directly, -1 would turn into a huge size.
    SetLimitText(static_cast<size_t>(std::max(0, std::atoi(value.c_str()))));
  } else if (key == "multiline") {
    SetMultiLine(ParseBool(value));
  } else if (key == "wantreturn") {
    want_return_ = ParseBool(value);
  } else if (key == "text") {
    // Stored directly instead of through SetText, so this attribute raises no change event.
    text_ = value;
    text_id_.clear();
  } else {
    Label::SetAttribute(name, value);
  }
}

void RichEdit::Activate() {
  if (!enabled_) return;
  if (window_) window_->SetFocusControl(this);
  Label::Activate();
}

std::string RichEdit::DisplayText() const {
  if (!password_) return text_;
  std::string masked;
  size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte, giving one mask per character rather
  // than per byte. The mask is a string because it may itself take several bytes, as the default
  // does.
  for (unsigned char c : text_) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  for (size_t i = 0; i < count; ++i) masked += mask_;
  return masked;
}

void RichEdit::PaintText(IRenderContext* render) {
  const UiPadding& p = look_.padding;
  UiRect rc{rect_.left + p.left, rect_.top + p.top, rect_.right - p.right, rect_.bottom - p.bottom};
  std::string shown = DisplayText();
  FontSpec font = GlobalManager::GetFont(look_.font);
  if (shown.empty()) {
    std::string prompt = GetPromptText();
    if (!prompt.empty()) {
      uint32_t color = prompt_color_.empty() ? 0xFF999999 : GlobalManager::GetColor(prompt_color_);
      render->DrawText(rc, prompt, color, font, look_.style);
    }
  } else {
    // The highlight is filled before the text is drawn, or it would cover it. A single line gets a
    // band of font size plus 4, centred in the control: at height 30 and size 12 it is 16 high and
    // starts 7 below the top.
    if (all_selected_ && IsFocused()) {
      UiSize size = IRenderContext::MeasureText(shown, font, look_.style, rc.Width());
      int h = multi_line_ ? std::min(size.cy, rc.Height()) : font.size + 4;
      int y = multi_line_ ? rc.top : rect_.top + (rect_.Height() - h) / 2;
      render->FillRect({rc.left, y, std::min(rc.right, rc.left + size.cx), y + h}, 0xFFB4D5FE);
    }
    render->DrawText(rc, shown, GetTextColorValue(), font, look_.style);
  }
  if (IsFocused() && !read_only_) {
    // Measures what is shown, not text_, so that the caret of a masked edit follows the masks. On
    // a single line it stands at the end, where typing appends, and stops one pixel inside the
    // right edge when the text is wider.
    UiSize size = IRenderContext::MeasureText(shown, font, look_.style, rc.Width());
    int x = std::min(rc.right - 1, rc.left + (multi_line_ ? 0 : size.cx));
    int h = font.size + 4;
    int y = multi_line_ ? rc.top : rect_.top + (rect_.Height() - h) / 2;
    render->DrawLine({x, y}, {x, y + h}, GetTextColorValue(), 1);
  }
}

void RichEdit::PaintBorder(IRenderContext* render) {
  // The focus frame replaces the normal border and appears only where a border width is set; a
  // read-only edit keeps its usual border.
  if (border_size_ > 0 && IsFocused() && !read_only_) {
    render->DrawRect(rect_, 0xFF3C7EFF, border_size_, border_round_);
    return;
  }
  Label::PaintBorder(render);
}

void RichEdit::HandleDefault(EventArgs& msg) {
  if (msg.Type == kEventChar) {
    InsertText(msg.text);
    return;
  }
  if (msg.Type == kEventKeyDown) {
    if ((msg.chKey == 'a' || msg.chKey == 'A') && (msg.wParam & kModifierControl)) {
      SelectAll();
    } else if (msg.chKey == kKeyBackspace) {
      DeleteBackward();
    } else if (msg.chKey == kKeyReturn) {
      // Return adds a line only if the edit is multi-line and also wants the key; otherwise it is
      // reported as an event.
      if (multi_line_ && want_return_) {
        InsertText("\n");
      } else {
        SendEvent(kEventReturn);
      }
    }
    // Every key press ends here, including keys not handled above, so none reaches the label's
    // default handling.
    return;
  }
  Label::HandleDefault(msg);
}

// ---------------------------------------------------------------------------
// Combo

Combo::Combo() : list_(std::make_unique<ListBox>(new VLayout())) {
  look_.style = kTextSingleLine | kTextVCenter;
  list_->SetBkColor("#FFFFFFFF");
  list_->SetBorderColor("#FFCCCCCC");
  list_->SetBorderSize(1);
  // Picking a row shows it and closes the list; later handlers still run.
  list_->AttachSelect([this](EventArgs*) {
    // Capturing `this` relies on the combo owning the list. Closing does nothing when the list is
    // not dropped, so a selection made while it is closed may come through here too.
    CloseDropList();
    Invalidate();
    return true;
  });
}

Combo::~Combo() {
  // The popup is closed while the list still exists, so the window is not left showing a list
  // about to be destroyed. Detaching the list from the window comes after that.
  CloseDropList();
  list_->SetWindow(nullptr, nullptr);
}

std::string Combo::GetText() const {
  // A selected row decides the text even if its combo text is empty; the label's own text serves
  // only when no row is selected.
  if (ListContainerElement* item = list_->GetSelectedItem()) return item->GetComboText();
  return Label::GetText();
}

void Combo::SetWindow(Window* window, Box* parent) {
  Label::SetWindow(window, parent);
  // The list gets the window but no parent, since it is shown as a popup and not as a child.
  list_->SetWindow(window, nullptr);
}

void Combo::SetAttribute(const std::string& name, const std::string& value) {
  const std::string_view key = name;
  if (key == "dropboxsize") {
    IntList v = ParseIntList(value);
    SetDropBoxSize({v[0], v[1]});
  } else if (key == "vscrollbar") {
    // The call sets both bars, so the horizontal setting is read back and passed on unchanged.
    list_->EnableScrollBar(ParseBool(value), list_->IsHScrollBarValid());
  } else if (name.rfind("dropbox", 0) == 0 && name.size() > 7) {
    // Strips the seven letters of "dropbox", so "dropboxbkcolor" reaches the list as "bkcolor".
    // "dropboxsize" must be tested earlier, or it would arrive there as "size".
    list_->SetAttribute(name.substr(7), value);
  } else {
    Label::SetAttribute(name, value);
  }
}

bool Combo::Add(Control* item) { return list_->Add(item); }
bool Combo::AddAt(Control* item, size_t index) { return list_->AddAt(item, index); }
bool Combo::Remove(Control* item) { return list_->Remove(item); }
bool Combo::RemoveAt(size_t index) { return list_->RemoveAt(index); }

void Combo::RemoveAll() {
  list_->RemoveAll();
  // The closed box may have been showing a row that is now gone.
  Invalidate();
}

size_t Combo::GetCount() const { return list_->GetCount(); }
Control* Combo::GetItemAt(size_t index) const { return list_->GetItemAt(index); }
int Combo::GetCurSel() const { return list_->GetCurSel(); }

bool Combo::SelectItem(int index, bool trigger) {
  bool selected = list_->SelectItem(index, false, trigger);
  Invalidate();
  return selected;
}

void Combo::SetDropBoxSize(UiSize size, bool dpi_scale) {
  drop_size_ = dpi_scale ? UiSize{GlobalManager::Scale(size.cx), GlobalManager::Scale(size.cy)} : size;
}

UiRect Combo::GetDropListPos() {
  int width = drop_size_.cx > 0 ? drop_size_.cx : rect_.Width();
  UiSize content = list_->GetLayout()->EstimateLayout(list_->items(), {width, 0});
  // The set height is a cap, not a fixed size: with 150, content of 72 gives 72 and content of 480
  // gives 150. Under a cap an empty list still gets a height of 1; a cap of 0 or less uses the
  // content height as it is.
  int height = drop_size_.cy > 0 ? std::min(drop_size_.cy, std::max(content.cy, 1)) : content.cy;
  UiRect rc{rect_.left, rect_.bottom, rect_.left + width, rect_.bottom + height};
  if (window_) {
    UiSize client = window_->GetClientSize();
    // Opens upwards only if the list overflows below and fits above. In a client area 400 high, a
    // combo from 360 to 384 with a list of 150 would reach 534, so the list goes from 210 to 360.
    // If neither side fits, it stays below.
    if (rc.bottom > client.cy && rect_.top - height >= 0) {
      rc.top = rect_.top - height;
      rc.bottom = rect_.top;
    }
  }
  return rc;
}

void Combo::OpenDropList() {
  if (!window_ || dropped_) return;
  // Set before the window is called, so a nested call to open returns at the guard.
  dropped_ = true;
  window_->ShowPopup(this, list_.get(), GetDropListPos());
}

void Combo::CloseDropList() {
  if (!dropped_) return;
  // Cleared first for the same reason: if closing the popup leads back here, the second call
  // returns at once.
  dropped_ = false;
  // The window may be showing another popup by now, and that one must stay open.
  if (window_ && window_->GetPopup() == list_.get()) window_->ClosePopup();
}

void Combo::Activate() {
  if (!enabled_) return;
  // A click handler may destroy this combo, so the weak pointer is checked before any member is
  // touched again.
  WeakPtr<PlaceHolder> alive = GetWeakPtr();
  SendEvent(kEventClick);
  if (!alive) return;
  if (dropped_) {
    CloseDropList();
  } else {
    OpenDropList();
  }
}

void Combo::PaintText(IRenderContext* render) {
  ListContainerElement* item = list_->GetSelectedItem();
  std::string text = GetText();
  if (text.empty()) return;
  // The row's own inset wins, so a row can leave room for an icon.
  UiPadding p = look_.padding;
  // A row padding equal to the default counts as not set and leaves the combo's own in force.
  if (item && item->GetTextPadding() != UiPadding{}) p = item->GetTextPadding();
  UiRect rc{rect_.left + p.left, rect_.top + p.top, rect_.right - p.right, rect_.bottom - p.bottom};
  render->DrawText(rc, text, GetTextColorValue(), GlobalManager::GetFont(look_.font), look_.style);
}

void Combo::PaintStatusImage(IRenderContext* render) {
  Label::PaintStatusImage(render);
  // The drop-down arrow.
  int s = GlobalManager::Scale(4);
  // The arrow is a triangle pointing down, centred 12 scaled units from the right edge. With s at
  // 4, its corners are (cx-4, cy-2), (cx+4, cy-2) and (cx, cy+3). It uses the text colour and so
  // follows the control's state.
  int cx = rect_.right - GlobalManager::Scale(12);
  int cy = rect_.top + rect_.Height() / 2;
  cairo_t* cr = render->GetCairo();
  SetSourceArgb(cr, GetTextColorValue());
  cairo_move_to(cr, cx - s, cy - s / 2);
  cairo_line_to(cr, cx + s, cy - s / 2);
  cairo_line_to(cr, cx, cy + s / 2 + 1);
  cairo_close_path(cr);
  cairo_fill(cr);
}

}  // namespace ui
