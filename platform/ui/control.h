#ifndef UI_CONTROL_H_
#define UI_CONTROL_H_

// The base of every control: identity, tree position, geometry, state,
// appearance and events.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/image.h"
#include "ui/render.h"
#include "ui/types.h"

namespace ui {

class Box;
class Window;

enum ControlStateType { kControlStateNormal = 0, kControlStateHot, kControlStatePushed, kControlStateDisabled, kControlStateCount };

enum HorAlignType { kHorAlignLeft = 0, kHorAlignCenter, kHorAlignRight };
enum VerAlignType { kVerAlignTop = 0, kVerAlignCenter, kVerAlignBottom };

// What a control's weak pointers point at; every control is one.
class PlaceHolder : public SupportsWeakPtr<PlaceHolder> {
 public:
  PlaceHolder() = default;
  virtual ~PlaceHolder() = default;
  PlaceHolder(const PlaceHolder&) = delete;
  PlaceHolder& operator=(const PlaceHolder&) = delete;

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  Box* GetParent() const { return parent_; }
  Window* GetWindow() const { return window_; }

 protected:
  std::string name_;
  Box* parent_ = nullptr;
  Window* window_ = nullptr;
};

// One image slot of a control: the path as set, the loaded image and the
// frame shown when it animates.
struct ImageSlot {
  std::string path;
  std::shared_ptr<Image> image;
  bool loaded = false;
  size_t frame = 0;
  int timer_id = 0;
  // The animation waits, without a timer, until its control shows again.
  bool parked = false;
};

class Control : public PlaceHolder {
 public:
  Control();
  ~Control() override;

  virtual std::string GetType() const { return "Control"; }

  // Tree.
  virtual void SetWindow(Window* window, Box* parent);
  bool IsInited() const { return inited_; }
  // Runs once, when the control first belongs to a tree attached to a window.
  virtual void Init() {}
  bool IsAncestorOf(const Control* other) const;
  // The control as a box, or null; cheaper than a cast on every tree walk.
  virtual Box* AsBox() { return nullptr; }
  virtual const Box* AsBox() const { return nullptr; }

  // Attributes (layout files and code).
  virtual void SetAttribute(const std::string& name, const std::string& value);
  void SetClass(const std::string& classes);
  void ApplyAttributeList(const std::string& list);

  // Visibility.
  virtual void SetVisible(bool visible);
  bool IsVisible() const { return visible_; }
  // Visible itself and in every ancestor.
  bool IsEffectivelyVisible() const;
  // Animated show/hide: the state changes at once, the fade is cosmetic.
  virtual void SetAnimatedVisible(bool visible);
  void SetFadeVisible(bool visible) { SetAnimatedVisible(visible); }
  uint8_t GetFadeAlpha() const { return fade_alpha_; }

  // Enabling and input.
  virtual void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_; }
  void SetMouseEnabled(bool enabled) { mouse_enabled_ = enabled; }
  bool IsMouseEnabled() const { return mouse_enabled_; }
  // Whether the pointer stops at this control: it reacts to input (buttons,
  // rows, edits), has listeners or a tooltip. Others let it through to their
  // parent.
  virtual bool IsInteractive() const { return false; }
  bool WantsMouse() const;
  void SetKeyboardEnabled(bool enabled) { keyboard_enabled_ = enabled; }
  bool IsKeyboardEnabled() const { return keyboard_enabled_; }
  // Hot: the pointer is over this control or one of its children.
  bool IsHot() const;
  bool IsFocused() const;
  virtual ControlStateType GetState() const;

  // Geometry.
  const UiRect& GetPos() const { return rect_; }
  virtual void SetPos(UiRect rc);
  virtual UiSize EstimateSize(UiSize available);
  void SetFixedWidth(int width, bool dpi_scale = true);
  void SetFixedHeight(int height, bool dpi_scale = true);
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  void SetMinWidth(int w, bool dpi_scale = true);
  void SetMinHeight(int h, bool dpi_scale = true);
  int GetMinWidth() const { return min_width_; }
  int GetMinHeight() const { return min_height_; }
  void SetMargin(UiMargin margin, bool dpi_scale = true);
  const UiMargin& GetMargin() const { return margin_; }
  void SetHorAlignType(HorAlignType type) { hor_align_ = type; }
  void SetVerAlignType(VerAlignType type) { ver_align_ = type; }
  HorAlignType GetHorAlignType() const { return hor_align_; }
  VerAlignType GetVerAlignType() const { return ver_align_; }
  void SetFloat(bool value) { float_ = value; }
  bool IsFloat() const { return float_; }
  // "pos": the rectangle of a floating control inside its parent.
  const UiRect& GetFloatPos() const { return float_pos_; }
  bool HasFloatPos() const { return has_float_pos_; }
  void ArrangeAncestor();

  // Appearance. Colours are theme colour names or "#AARRGGBB" / "#RRGGBB".
  void SetBkColor(const std::string& color);
  const std::string& GetBkColor() const { return bk_color_; }
  void SetStateColor(ControlStateType state, const std::string& color);
  std::string GetStateColor(ControlStateType state) const;
  void SetBorderColor(const std::string& color);
  const std::string& GetBorderColor() const { return border_color_; }
  void SetBorderSize(int size, bool dpi_scale = true);
  int GetBorderSize() const { return border_size_; }
  // Different widths per side ("bordersize" with four numbers: l,t,r,b).
  void SetBorderSizes(UiPadding sizes, bool dpi_scale = true);
  const UiPadding& GetBorderSizes() const { return border_sides_; }
  void SetBorderRound(int round, bool dpi_scale = true);
  int GetBorderRound() const { return border_round_; }
  void SetBkImage(const std::string& path);
  const std::string& GetBkImage() const { return bk_image_.path; }
  void SetStateImage(ControlStateType state, const std::string& path);
  std::string GetStateImage(ControlStateType state) const;
  // The loaded background image, or null.
  std::shared_ptr<Image> GetBkImageData();
  size_t GetBkImageFrame() const { return bk_image_.frame; }
  uint32_t GetBkColorValue() const;
  void SetAlpha(uint8_t alpha);
  uint8_t GetAlpha() const { return alpha_; }

  // Tooltip (text, or text id from the language table).
  void SetToolTipText(const std::string& text);
  void SetToolTipTextId(const std::string& id);
  std::string GetToolTipText() const;

  void SetUserDataID(uint64_t id) { user_data_id_ = id; }
  uint64_t GetUserDataID() const { return user_data_id_; }
  void SetDataID(const std::string& data) { data_id_ = data; }
  const std::string& GetDataID() const { return data_id_; }

  // Events.
  void AttachEvent(int type, EventCallback callback);
  void DetachEvent(int type);
  void AttachAllEvents(EventCallback callback) { AttachEvent(kEventAll, std::move(callback)); }
  void AttachClick(EventCallback callback) { AttachEvent(kEventClick, std::move(callback)); }
  void AttachSelect(EventCallback callback) { AttachEvent(kEventSelect, std::move(callback)); }
  void AttachUnSelect(EventCallback callback) { AttachEvent(kEventUnSelect, std::move(callback)); }
  void AttachMouseMove(EventCallback c) { AttachEvent(kEventMouseMove, std::move(c)); }
  void AttachMouseEnter(EventCallback c) { AttachEvent(kEventMouseEnter, std::move(c)); }
  void AttachMouseLeave(EventCallback c) { AttachEvent(kEventMouseLeave, std::move(c)); }
  void AttachTextChange(EventCallback c) { AttachEvent(kEventTextChange, std::move(c)); }
  // Builds the event with this control as sender and delivers it here.
  void SendEvent(int type, int64_t wparam = 0, int64_t lparam = 0, uint32_t key = 0,
                 UiPoint mouse = {});
  void SendEvent(EventArgs& args);
  // Entry point of every event delivered to this control.
  virtual void HandleEvent(EventArgs& msg);
  // The attached callbacks, then the control's own handling.
  virtual void HandleMessageTemplate(EventArgs& msg);
  // What a completed click does (buttons click, options select, ...).
  virtual void Activate();

  // Painting.
  void Invalidate();
  virtual void Paint(IRenderContext* render, const UiRect& paint);
  virtual void PaintBkColor(IRenderContext* render);
  virtual void PaintBkImage(IRenderContext* render);
  virtual void PaintStatusImage(IRenderContext* render);
  virtual void PaintText(IRenderContext* render);
  // Between the text and the border; boxes draw their children here.
  virtual void PaintChild(IRenderContext* /*render*/, const UiRect& /*paint*/) {}
  virtual void PaintBorder(IRenderContext* render);
  // Draws one image path or slot into a rectangle.
  void DrawImageSlot(IRenderContext* render, ImageSlot& slot, const UiRect& dest);

  // Called for every control when the language table changes.
  virtual void OnLanguageChanged() {}

  // Resource folder images are resolved against (the window's).
  std::string GetResourcePath() const;

 protected:
  // Default handling of mouse and keyboard events.
  virtual void HandleDefault(EventArgs& msg);
  bool LoadImageSlot(ImageSlot& slot);
  void StartAnimation(ImageSlot& slot);
  void StopAnimation(ImageSlot& slot);
 public:
  // Starts again the animations that stopped while the control was hidden.
  void ResumeParkedAnimations();

 protected:
  void ReleaseWindowReferences();

  bool inited_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouse_enabled_ = true;
  bool keyboard_enabled_ = true;
  bool float_ = false;
  UiRect rect_;
  UiRect float_pos_;
  bool has_float_pos_ = false;
  int fixed_width_ = kStretch;
  int fixed_height_ = kStretch;
  int min_width_ = 0;
  int min_height_ = 0;
  UiMargin margin_;
  HorAlignType hor_align_ = kHorAlignLeft;
  VerAlignType ver_align_ = kVerAlignTop;
  std::string bk_color_;
  std::string border_color_;
  int border_size_ = 0;
  int border_round_ = 0;
  UiPadding border_sides_;
  bool per_side_border_ = false;
  ImageSlot bk_image_;
  // Per-state colours and images; few controls have them, and lists make
  // and drop thousands of controls, so they are made on first use.
  struct StateLook {
    std::string colors[kControlStateCount];
    ImageSlot images[kControlStateCount];
  };
  StateLook& MutableStateLook();
  std::unique_ptr<StateLook> state_look_;
  uint8_t alpha_ = 255;
  uint8_t fade_alpha_ = 255;
  int fade_timer_ = 0;
  std::string tooltip_text_;
  std::string tooltip_text_id_;
  uint64_t user_data_id_ = 0;
  std::string data_id_;
  std::map<int, std::vector<EventCallback>> events_;
};

// The numbers of an "l,t,r,b" or "x,y" list: the first four kept (the
// others read as 0), `count` all of them. Made for every margin and padding
// of every row built, so it allocates nothing.
struct IntList {
  int values[4] = {};
  size_t count = 0;
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  int operator[](size_t i) const { return values[i]; }
};
IntList ParseIntList(const std::string& text);
bool ParseBool(const std::string& text);

}  // namespace ui

#endif  // UI_CONTROL_H_
