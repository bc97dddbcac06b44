/*
 * Draws shapes, images and text on a cairo context and measures text with Pango. Drawing and
 * measuring text share MakeLayout and LayoutKey but keep separate caches: DrawText reuses whole
 * shaped layouts, MeasureText stores just sizes. Both caches are emptied completely when full, and
 * each is guarded by a mutex of its own. Calls that change clip or transform save the cairo state
 * first; PushClip leaves its saved state open until PopClip.
 */
#include "ui/render.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ui {
namespace {

// The caller owns the returned layout and must unref it. A width_limit of 0 or less means no
// limit; otherwise single-line text is cut with an ellipsis and other text wraps.
PangoLayout* MakeLayout(cairo_t* cr, const std::string& text, const FontSpec& font, uint32_t style,
                        int width_limit) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font.family.c_str());
  // The absolute size is in device units, not points, so font resolution does not change it.
  pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, desc);
  // The layout keeps its own copy of the description and, below, its own reference to the
  // attributes, so both are released here.
  pango_font_description_free(desc);
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  if (style & kTextSingleLine) {
    // Line breaks inside the text no longer start a new line in this mode.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    if (width_limit > 0) {
      pango_layout_set_width(layout, width_limit * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  } else if (width_limit > 0) {
    pango_layout_set_width(layout, width_limit * PANGO_SCALE);
    // Breaks between words, and inside a word only when it does not fit on a line by itself.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  if (style & kTextCenter) {
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  } else if (style & kTextRight) {
    pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  }
  return layout;
}

// One tiny surface, made on first use and kept for the whole run; layouts need a context but
// nothing is painted on it.
cairo_t* MeasureContext() {
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  static cairo_t* cr = cairo_create(surface);
  return cr;
}

// The family's length comes before the family so that its border with the text is unambiguous:
// "Sans" with "Serif" gives "4 SansSerif", "SansSerif" with empty text gives "9 SansSerif".
// Whatever else comes to affect MakeLayout must join the key, or different layouts will share an
// entry.
std::string LayoutKey(const std::string& text, const FontSpec& font, uint32_t style, int width_limit) {
  return std::to_string(font.size) + (font.bold ? "b" : "-") + (font.underline ? "u" : "-") + ' ' +
         std::to_string(style) + ' ' + std::to_string(width_limit) + ' ' + std::to_string(font.family.size()) + ' ' +
         font.family + text;
}

// Shaped layouts of the texts drawn lately. Shaping is most of a text's
// cost and a frame mostly draws the texts of the one before. The layouts
// belong to the measuring context: windows paint on image surfaces without
// scaling, whose glyphs come out the same.
struct ShapedText {
  PangoLayout* layout = nullptr;
  int width = 0;
  int height = 0;
};

// The returned reference lasts until a miss finds the cache full and clears it, so the caller must
// hold its lock for as long as it uses the layout.
const ShapedText& Shaped(const std::string& text, const FontSpec& font, uint32_t style, int width_limit) {
  static auto* shaped = new std::unordered_map<std::string, ShapedText>();
  std::string key = LayoutKey(text, font, style, width_limit);
  auto it = shaped->find(key);
  if (it != shaped->end()) return it->second;
  if (shaped->size() >= 2048) {
    // The map holds plain pointers, so each layout has to be unreferenced before the entries go.
    for (auto& [k, entry] : *shaped) g_object_unref(entry.layout);
    shaped->clear();
  }
  ShapedText entry;
  entry.layout = MakeLayout(MeasureContext(), text, font, style, width_limit);
  pango_layout_get_pixel_size(entry.layout, &entry.width, &entry.height);
  return shaped->emplace(std::move(key), entry).first->second;
}

void RoundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Limits the radius to half the shorter side: 15 on a 100 by 20 box becomes 10. Larger arcs
  // would overlap.
  r = std::min(r, std::min(w, h) / 2);
  // Starts afresh so that no line runs in from an earlier current point; the arcs then go
  // clockwise from the top right, and cairo joins them with the straight edges.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

// Takes a colour that is not premultiplied. The two alphas multiply: 0x80FF0000 with extra_alpha
// 0.5 paints red at about 0.25.
void SetSourceArgb(cairo_t* cr, uint32_t argb, double extra_alpha) {
  double a = ((argb >> 24) & 0xFF) / 255.0 * extra_alpha;
  double r = ((argb >> 16) & 0xFF) / 255.0;
  double g = ((argb >> 8) & 0xFF) / 255.0;
  double b = (argb & 0xFF) / 255.0;
  cairo_set_source_rgba(cr, r, g, b, a);
}

// Holds its own reference to the context, which the destructor gives back, so the creator may
// release its own earlier.
IRenderContext::IRenderContext(cairo_t* cr) : cr_(cr) { cairo_reference(cr_); }

IRenderContext::~IRenderContext() { cairo_destroy(cr_); }

void IRenderContext::FillRect(const UiRect& rc, uint32_t argb) {
  if (rc.IsEmpty() || (argb >> 24) == 0) return;
  SetSourceArgb(cr_, argb);
  cairo_rectangle(cr_, rc.left, rc.top, rc.Width(), rc.Height());
  cairo_fill(cr_);
}

void IRenderContext::FillRoundRect(const UiRect& rc, uint32_t argb, int round) {
  if (rc.IsEmpty() || (argb >> 24) == 0) return;
  SetSourceArgb(cr_, argb);
  RoundedPath(cr_, rc.left, rc.top, rc.Width(), rc.Height(), round);
  cairo_fill(cr_);
}

void IRenderContext::DrawRect(const UiRect& rc, uint32_t argb, int width, int round) {
  if (rc.IsEmpty() || width <= 0 || (argb >> 24) == 0) return;
  SetSourceArgb(cr_, argb);
  cairo_set_line_width(cr_, width);
  // A stroke is centred on its path, so the path moves in by half the width to keep the border
  // inside the rectangle. With width 2 on 0 to 10 it runs from 1 to 9 and covers 0 to 2 and 8 to
  // 10.
  double half = width / 2.0;
  RoundedPath(cr_, rc.left + half, rc.top + half, rc.Width() - width, rc.Height() - width, round);
  cairo_stroke(cr_);
}

void IRenderContext::DrawLine(UiPoint from, UiPoint to, uint32_t argb, int width) {
  SetSourceArgb(cr_, argb);
  cairo_set_line_width(cr_, width);
  // Pixel centres lie at half coordinates: a one pixel line at y 3 runs along 3.5 and fills
  // exactly row 3 instead of blurring over two.
  cairo_move_to(cr_, from.x + 0.5, from.y + 0.5);
  cairo_line_to(cr_, to.x + 0.5, to.y + 0.5);
  cairo_stroke(cr_);
}

void IRenderContext::DrawImage(const SharedBitmap& bitmap, const UiRect& dest,
                               uint8_t alpha) {
  if (!bitmap || dest.IsEmpty()) return;
  int w = cairo_image_surface_get_width(bitmap.get());
  int h = cairo_image_surface_get_height(bitmap.get());
  if (w <= 0 || h <= 0) return;
  cairo_save(cr_);
  // Moving before scaling keeps the destination offset unscaled; a 20 by 10 bitmap for a 40 by 10
  // area is then scaled by 2 and 1.
  cairo_translate(cr_, dest.left, dest.top);
  if (w != dest.Width() || h != dest.Height()) {
    cairo_scale(cr_, static_cast<double>(dest.Width()) / w, static_cast<double>(dest.Height()) / h);
  }
  cairo_set_source_surface(cr_, bitmap.get(), 0, 0);
  if (alpha == 255) {
    cairo_paint(cr_);
  } else {
    cairo_paint_with_alpha(cr_, alpha / 255.0);
  }
  cairo_restore(cr_);
}

void IRenderContext::DrawText(const UiRect& rc, const std::string& text, uint32_t argb,
                              const FontSpec& font, uint32_t style, uint8_t alpha) {
  if (text.empty() || rc.IsEmpty()) return;
  // Held while drawing: a layout of the cache may go with the next miss.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const ShapedText& shaped = Shaped(text, font, style, rc.Width());
  const int th = shaped.height;
  double y = rc.top;
  if (style & kTextVCenter) {
    // Text 16 high in a box of 30 starts 7 below the top. Taller text gets a negative offset, and
    // the clip below cuts it equally at top and bottom.
    y = rc.top + (rc.Height() - th) / 2.0;
  } else if (style & kTextBottom) {
    y = rc.bottom - th;
  }
  cairo_save(cr_);
  cairo_rectangle(cr_, rc.left, rc.top, rc.Width(), rc.Height());
  cairo_clip(cr_);
  SetSourceArgb(cr_, argb, alpha / 255.0);
  cairo_move_to(cr_, rc.left, y);
  pango_cairo_show_layout(cr_, shaped.layout);
  cairo_restore(cr_);
}

UiSize IRenderContext::MeasureText(const std::string& text, const FontSpec& font, uint32_t style,
                                   int width_limit) {
  if (text.empty()) return {0, 0};
  uint32_t layout_style = style & ~kTextSingleLine;
  // Single-line text is measured at its full natural width, without an ellipsis, and the fixed
  // limit lets requests with different widths share one entry.
  int limit = (style & kTextSingleLine) ? 0 : width_limit;
  // Every layout pass measures every automatic label again; the measuring
  // context never changes, so the same question gets the same answer.
  static std::mutex mutex;
  static auto* measured = new std::unordered_map<std::string, UiSize>();
  std::string key = LayoutKey(text, font, layout_style, limit);
  {
    std::lock_guard lock(mutex);
    auto it = measured->find(key);
    if (it != measured->end()) return it->second;
  }
  PangoLayout* layout = MakeLayout(MeasureContext(), text, font, layout_style, limit);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  g_object_unref(layout);
  std::lock_guard lock(mutex);
  // Sizes are returned by value, so clearing leaves no caller with a dangling reference.
  if (measured->size() >= 4096) measured->clear();
  measured->emplace(std::move(key), UiSize{tw, th});
  return {tw, th};
}

// The new clip is intersected with the current one, so nested clips can only shrink the area. Each
// call needs its own PopClip, in reverse order, which also undoes other cairo state changes made
// in between.
void IRenderContext::PushClip(const UiRect& rc) {
  cairo_save(cr_);
  cairo_rectangle(cr_, rc.left, rc.top, rc.Width(), rc.Height());
  cairo_clip(cr_);
}

void IRenderContext::PopClip() { cairo_restore(cr_); }

}  // namespace ui
