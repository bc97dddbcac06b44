#ifndef UI_BOX_H_
#define UI_BOX_H_

// Containers and their layouts; list boxes and list rows.

#include <memory>
#include <string>
#include <vector>

#include "ui/control.h"

namespace ui {

class Box;

// Places a box's children inside the box's rectangle.
class Layout {
 public:
  Layout() = default;
  virtual ~Layout() = default;
  void SetOwner(Box* owner) { owner_ = owner; }
  // Places the children and answers the size their content takes.
  virtual UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc);
  virtual UiSize EstimateLayout(const std::vector<Control*>& items, UiSize available);
  virtual bool SetAttribute(const std::string& name, const std::string& value);
  void SetPadding(UiPadding padding, bool dpi_scale = true);
  const UiPadding& GetPadding() const { return padding_; }
  void SetChildMargin(int margin, bool dpi_scale = true);
  int GetChildMargin() const { return child_margin_; }
  static UiSize ChildSizeFor(Control* child, UiSize room);
  static void PlaceFloatFor(Control* child, const UiRect& rc);
  // While set, a stacked child placed wholly outside `view` only moves; its
  // own children are laid out when it comes into view.
  void SetView(const UiRect* view) { view_ = view; }

 protected:
  // Size of one child for the room it is given.
  static UiSize ChildSize(Control* child, UiSize room);
  static void PlaceFloat(Control* child, const UiRect& rc);
  Box* owner_ = nullptr;
  UiPadding padding_;
  int child_margin_ = 0;
  const UiRect* view_ = nullptr;
};

// Children one above the other.
class VLayout : public Layout {
 public:
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
  UiSize EstimateLayout(const std::vector<Control*>& items, UiSize available) override;
};

// Children side by side.
class HLayout : public Layout {
 public:
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
  UiSize EstimateLayout(const std::vector<Control*>& items, UiSize available) override;
};

class Box : public Control {
 public:
  explicit Box(Layout* layout = new Layout());
  ~Box() override;

  std::string GetType() const override { return "Box"; }
  Box* AsBox() override { return this; }
  const Box* AsBox() const override { return this; }
  Layout* GetLayout() const { return layout_.get(); }
  void ReSetLayout(Layout* layout);

  void SetWindow(Window* window, Box* parent) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  void SetEnabled(bool enabled) override;

  // Children. The box owns what is added (unless auto-destroy is off).
  virtual bool Add(Control* control);
  virtual bool AddAt(Control* control, size_t index);
  // Removes and, with auto-destroy, destroys the child; a child with delayed
  // destroy, or one removed while an event is being handled, is destroyed
  // after the current event.
  virtual bool Remove(Control* control);
  virtual bool RemoveAt(size_t index);
  virtual void RemoveAll();
  size_t GetCount() const { return items_.size(); }
  Control* GetItemAt(size_t index) const { return index < items_.size() ? items_[index] : nullptr; }
  int GetItemIndex(const Control* control) const;

  // First control of that name among the descendants, depth-first pre-order.
  Control* FindSubControl(const std::string& name) const;
  // Topmost visible control at the point that takes the mouse; with `all`
  // the deepest visible one, interactive or not, but never one made
  // mouse-transparent ("mouse" false), such as a layer over the content.
  virtual Control* FindControlAt(UiPoint point, bool all = false);

  void SetAutoDestroyChild(bool value) { auto_destroy_ = value; }
  bool IsAutoDestroyChild() const { return auto_destroy_; }
  void SetDelayedDestroy(bool value) { delayed_destroy_ = value; }
  bool IsDelayedDestroy() const { return delayed_destroy_; }
  void SetMouseChildEnabled(bool value) { mouse_child_ = value; }
  bool IsMouseChildEnabled() const { return mouse_child_; }

  void SetPos(UiRect rc) override;
  UiSize EstimateSize(UiSize available) override;
  void PaintChild(IRenderContext* render, const UiRect& paint) override;

  const std::vector<Control*>& items() const { return items_; }

 protected:
  void DestroyRemoved(Control* control, Window* window);

  std::vector<Control*> items_;
  std::unique_ptr<Layout> layout_;
  bool auto_destroy_ = true;
  bool delayed_destroy_ = false;
  bool mouse_child_ = true;
};

class HBox : public Box {
 public:
  HBox() : Box(new HLayout()) {}
  std::string GetType() const override { return "HBox"; }
};

class VBox : public Box {
 public:
  VBox() : Box(new VLayout()) {}
  std::string GetType() const override { return "VBox"; }
};

// A box whose content may be larger than itself and scrolls.
class ScrollableBox : public Box {
 public:
  explicit ScrollableBox(Layout* layout = new Layout());
  std::string GetType() const override { return "ScrollableBox"; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  void SetPos(UiRect rc) override;
  Control* FindControlAt(UiPoint point, bool all = false) override;
  void PaintChild(IRenderContext* render, const UiRect& paint) override;

  void EnableScrollBar(bool vertical = true, bool horizontal = false);
  bool IsVScrollBarValid() const { return vscroll_; }
  bool IsHScrollBarValid() const { return hscroll_; }
  UiSize GetScrollPos() const { return scroll_pos_; }
  UiSize GetScrollRange() const;
  void SetScrollPos(UiSize pos);
  // Scrolls to the end of the content.
  void EndDown();
  void HomeUp();
  // Scrolled to the end; stays so when content is added.
  bool IsAtEnd() const;

 protected:
  void HandleDefault(EventArgs& msg) override;

  bool vscroll_ = false;
  bool hscroll_ = false;
  bool hold_end_ = false;
  // Lays out only the children in view (lists of many rows).
  bool arrange_in_view_ = false;
  UiSize scroll_pos_;
  UiSize content_size_;
};

class ListBox;

// One selectable row of a ListBox (or of a Combo's drop list).
class ListContainerElement : public Box {
 public:
  explicit ListContainerElement(Layout* layout = new Layout());
  std::string GetType() const override { return "ListContainerElement"; }
  bool IsInteractive() const override { return true; }
  void SetOwner(ListBox* owner) { owner_ = owner; }
  ListBox* GetOwner() const { return owner_; }
  int GetIndex() const;
  bool IsSelected() const { return selected_; }
  // Selects or deselects; with `trigger` the list raises its select event.
  virtual void Selected(bool select, bool trigger);
  // What a closed combo box shows while this row is its selection.
  void SetComboText(const std::string& text) { combo_text_ = text; }
  // Inset of the combo text where a closed combo box shows it.
  void SetTextPadding(UiPadding padding, bool dpi_scale = true);
  const UiPadding& GetTextPadding() const { return text_padding_; }
  virtual std::string GetComboText() const { return combo_text_; }
  void Activate() override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  uint32_t GetSelectedColorValue() const;
  void PaintBkColor(IRenderContext* render) override;

  // Used by the owner only.
  void SetSelectedState(bool selected);

 protected:
  ListBox* owner_ = nullptr;
  bool selected_ = false;
  std::string combo_text_;
  std::string selected_color_;
  UiPadding text_padding_;
};

class ListBox : public ScrollableBox {
 public:
  explicit ListBox(Layout* layout = new VLayout());
  ~ListBox() override;
  std::string GetType() const override { return "ListBox"; }
  bool Add(Control* control) override;
  bool AddAt(Control* control, size_t index) override;
  bool Remove(Control* control) override;
  bool RemoveAt(size_t index) override;
  void RemoveAll() override;

  int GetCurSel() const { return cur_sel_; }
  // Answers whether the row at the index is selected afterwards.
  virtual bool SelectItem(int index, bool take_focus = false, bool trigger = true);
  ListContainerElement* GetSelectedItem() const;

  // Called by a row that accepted the selection.
  void OnItemSelected(ListContainerElement* item, bool trigger);
  void OnItemDeselected(ListContainerElement* item);

 private:
  void Reindex();
  int cur_sel_ = -1;
};

}  // namespace ui

#endif  // UI_BOX_H_
