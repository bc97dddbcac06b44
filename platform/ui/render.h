#ifndef UI_RENDER_H_
#define UI_RENDER_H_

// Drawing for controls: a cairo context with text through pango. Custom
// controls may take the cairo context and draw on it directly.

#include <cairo.h>

#include <cstdint>
#include <string>

#include "ui/image.h"
#include "ui/types.h"

namespace ui {

// Text style flags (the usual single-line/alignment bits).
enum TextStyle : uint32_t {
  kTextLeft = 0x0000,
  kTextCenter = 0x0001,
  kTextRight = 0x0002,
  kTextTop = 0x0000,
  kTextVCenter = 0x0004,
  kTextBottom = 0x0008,
  kTextWordBreak = 0x0010,
  kTextSingleLine = 0x0020,
  kTextEndEllipsis = 0x8000,
};

struct FontSpec {
  std::string family = "Noto Sans CJK SC, DejaVu Sans, sans-serif";
  int size = 12;  // pixels, already scaled
  bool bold = false;
  bool underline = false;
};

class IRenderContext {
 public:
  explicit IRenderContext(cairo_t* cr);
  ~IRenderContext();
  IRenderContext(const IRenderContext&) = delete;
  IRenderContext& operator=(const IRenderContext&) = delete;

  cairo_t* GetCairo() const { return cr_; }

  void FillRect(const UiRect& rc, uint32_t argb);
  void DrawRect(const UiRect& rc, uint32_t argb, int width, int round = 0);
  void FillRoundRect(const UiRect& rc, uint32_t argb, int round);
  void DrawLine(UiPoint from, UiPoint to, uint32_t argb, int width);
  void DrawImage(const SharedBitmap& bitmap, const UiRect& dest, uint8_t alpha = 255);
  // Draws text into the rectangle; alpha multiplies the colour's own alpha.
  void DrawText(const UiRect& rc, const std::string& text, uint32_t argb, const FontSpec& font,
                uint32_t style, uint8_t alpha = 255);
  static UiSize MeasureText(const std::string& text, const FontSpec& font, uint32_t style,
                            int width_limit);

  void PushClip(const UiRect& rc);
  void PopClip();

 private:
  cairo_t* cr_;
};

void SetSourceArgb(cairo_t* cr, uint32_t argb, double extra_alpha = 1.0);

}  // namespace ui

#endif  // UI_RENDER_H_
