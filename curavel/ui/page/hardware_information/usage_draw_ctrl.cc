/*
 * Keeps a sliding window of samples for each curve and paints it as percentages of the control's
 * height. AddLine hands out the index that the value and name calls take. AddValue shifts a sample
 * in without repainting, so a caller can add several samples and then call RequestRepaint once.
 * SetPos spreads one x coordinate per sample over the width, and both painting and the hover
 * lookup use those coordinates. Paint clips, then goes through PaintLines to PaintCurves, which
 * draws only through the CurvePainter interface, here backed by cairo.
 */
#include "curavel/ui/page/hardware_information/usage_draw_ctrl.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/logging.h"
#include "ui/global_manager.h"
#include "ui/window.h"

namespace curavel {

namespace {

// Marks a slot whose sample has not arrived. NaN is unequal even to itself, so test for it with
// std::isnan, not with ==.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Sets the alpha byte to full: 0x80102030 becomes 0xFF102030. Lines and markers use this, while
// fills and texts keep their colour's own alpha.
uint32_t Opaque(uint32_t argb) { return argb | 0xFF000000u; }

double OrZero(double v) { return std::isnan(v) ? 0 : v; }

// Succeeds only when the whole text is one number. "12x" stops before the end, an empty text has
// no digits, and a value too large for long long is an error, so all three are refused.
bool ParseInt(const std::string& text, long long* out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

// Draws on the window's cairo context, anti-aliased, one unit wide.
class CairoCurvePainter : public CurvePainter {
 public:
  // The state saved here is put back by the destructor, so the line width and antialiasing do not
  // leak into what is drawn on the same context afterwards.
  CairoCurvePainter(ui::IRenderContext* render, cairo_t* cr) : render_(render), cr_(cr) {
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_line_width(cr_, 1.0);
  }
  ~CairoCurvePainter() override { cairo_restore(cr_); }

  void Line(CurvePoint from, CurvePoint to, uint32_t argb) override {
    ui::SetSourceArgb(cr_, argb);
    cairo_move_to(cr_, from.x, from.y);
    cairo_line_to(cr_, to.x, to.y);
    cairo_stroke(cr_);
  }
  int Polyline(const std::vector<CurvePoint>& points, uint32_t argb) override {
    if (points.empty()) return 0;
    ui::SetSourceArgb(cr_, argb);
    Path(points);
    cairo_stroke(cr_);
    // A cairo context keeps its first error, so a non-zero status can stem from a call made before
    // this stroke.
    return static_cast<int>(cairo_status(cr_));
  }
  void FillPath(const std::vector<CurvePoint>& outline, uint32_t argb) override {
    if (outline.empty()) return;
    ui::SetSourceArgb(cr_, argb);
    Path(outline);
    cairo_close_path(cr_);
    cairo_fill(cr_);
  }
  void DashedLine(CurvePoint from, CurvePoint to, uint32_t argb, const std::vector<double>& dashes) override {
    // The inner save and restore limit the dash pattern to this line; later strokes would be
    // dashed without them.
    cairo_save(cr_);
    cairo_set_dash(cr_, dashes.data(), static_cast<int>(dashes.size()), 0);
    Line(from, to, argb);
    cairo_restore(cr_);
  }
  void FillCircle(CurvePoint centre, float diameter, uint32_t argb) override {
    ui::SetSourceArgb(cr_, argb);
    // An arc is joined by a straight line to the current point if there is one, so the old path is
    // dropped first.
    cairo_new_path(cr_);
    cairo_arc(cr_, centre.x, centre.y, diameter / 2, 0, 2 * M_PI);
    cairo_fill(cr_);
  }
  void Text(const ui::UiRect& rc, const std::string& text, uint32_t argb, uint32_t style) override {
    // A single-line text shows no line breaks (pango would draw a mark).
    std::string shown = text;
    if (style & ui::kTextSingleLine) std::erase(shown, '\n');
    render_->DrawText(rc, shown, argb, ui::GlobalManager::GetFont(""), style, 255);
  }

 private:
  void Path(const std::vector<CurvePoint>& points) {
    cairo_new_path(cr_);
    cairo_move_to(cr_, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
  }

  ui::IRenderContext* render_;
  cairo_t* cr_;
};

}  // namespace

DrawCtrl::DrawCtrl() = default;
DrawCtrl::~DrawCtrl() = default;

void DrawCtrl::Init() {
  AttachMouseMove(ui::BindForSupportsWeakPtr(&DrawCtrl::OnHover, this));
  AttachMouseLeave(ui::BindForSupportsWeakPtr(&DrawCtrl::OnHoverLeave, this));
}

void DrawCtrl::SetPos(ui::UiRect rc) {
  ui::Control::SetPos(rc);
  positions_.resize(cache_size_);
  const ui::UiRect& pos = GetPos();
  float width = static_cast<float>(pos.Width());
  for (size_t i = 0; i < positions_.size(); ++i) {
    // The first sample sits on the left edge and the last on the right, hence size - 1 gaps: 60
    // samples over 590 units are 10 apart.
    positions_[i].x = static_cast<float>(pos.left) + static_cast<float>(i) * width / static_cast<float>(cache_size_ - 1);
  }
}

void DrawCtrl::SetAttribute(const std::string& name, const std::string& value) {
  long long number = 0;
  if (name == "gridcolor") {
    grid_color_ = ui::GlobalManager::GetColor(value);
  } else if (name == "gridlines") {
    if (!ParseInt(value, &number) || number < 0 || number > 100) {
      LOG(WARNING) << "DrawControl gridlines refused: " << value;
      return;
    }
    grid_lines_ = static_cast<uint32_t>(number);
  } else if (name == "cachesize") {
    // The positions divide by size - 1, and a curve needs a value to shift.
    if (!ParseInt(value, &number) || number < 2 || number > 100000) {
      LOG(WARNING) << "DrawControl cachesize refused: " << value;
      return;
    }
    SetCacheSize(static_cast<uint32_t>(number));
  } else {
    ui::Control::SetAttribute(name, value);
  }
}

void DrawCtrl::SetCacheSize(uint32_t size) {
  cache_size_ = size;
  for (CurveLine& line : lines_) line.values.resize(size, kNoValue);
  positions_.resize(size);
  hover_index_ = static_cast<int>(size) - 1;
}

size_t DrawCtrl::AddLine(const std::string& name, const std::string& border_color, const std::string& fill_color) {
  CurveLine line;
  line.values.assign(cache_size_, kNoValue);
  line.border_color = ui::GlobalManager::GetColor(border_color);
  line.fill_color = ui::GlobalManager::GetColor(fill_color);
  line.name = name;
  lines_.push_back(std::move(line));
  return lines_.size() - 1;
}

// Drops the oldest value and appends the newest, so the length stays at the cache size. An unknown
// index is ignored.
void DrawCtrl::AddValue(size_t line, double value) {
  if (line >= lines_.size()) return;
  std::vector<double>& values = lines_[line].values;
  if (values.empty()) return;
  values.erase(values.begin());
  values.push_back(value);
}

void DrawCtrl::ResetLine(size_t line) {
  if (line >= lines_.size()) return;
  // Zeros count as received samples, so the hover marker can rest on them; PaintCurves moves it
  // away from NaN.
  std::fill(lines_[line].values.begin(), lines_[line].values.end(), 0.0);
  RequestRepaint();
}

void DrawCtrl::SetLineName(size_t line, const std::string& name) {
  if (line >= lines_.size()) return;
  lines_[line].name = name;
  RequestRepaint();
}

void DrawCtrl::RequestRepaint() {
  ++repaint_requests_;
  Invalidate();
}

void DrawCtrl::Paint(ui::IRenderContext* render, const ui::UiRect& paint) {
  if (!IsVisible() || GetPos().IsEmpty() || !render) return;
  cairo_t* dc = render->GetCairo();
  if (!dc) return;
  const ui::UiRect& pos = GetPos();
  // Only the overlap with the dirty area is drawn, but PaintLines still gets the full rectangle,
  // so a partial repaint keeps the curves' scale.
  ui::UiRect clip{std::max(pos.left, paint.left), std::max(pos.top, paint.top), std::min(pos.right, paint.right),
                  std::min(pos.bottom, paint.bottom)};
  if (clip.IsEmpty()) return;
  render->PushClip(clip);
  PaintLines(render, dc, pos);
  render->PopClip();
}

void DrawCtrl::PaintLines(ui::IRenderContext* render, cairo_t* dc, const ui::UiRect& rc) {
  CairoCurvePainter painter(render, dc);
  PaintCurves(painter, rc);
}

void DrawCtrl::PaintCurves(CurvePainter& painter, const ui::UiRect& rc) {
  const float left = static_cast<float>(rc.left);
  const float top = static_cast<float>(rc.top);
  const float width = static_cast<float>(rc.Width());
  const float height = static_cast<float>(rc.Height());

  if (grid_lines_ > 0) {
    const int g = static_cast<int>(grid_lines_);
    const int step = (rc.bottom - rc.top) / g;
    for (int i = 0; i < g; ++i) {
      float y = top + static_cast<float>(i) * height / static_cast<float>(g);
      painter.Line({left, y}, {left + width, y}, Opaque(grid_color_));
      if (i == 0) continue;
      std::string label = fmt::format(" {}%", 100 - i * (100 / g));
      ui::UiRect text_rc{rc.left, rc.top + (i - 1) * step, rc.left + 120, rc.top + i * step};
      painter.Text(text_rc, label, grid_color_, ui::kTextSingleLine | ui::kTextBottom);
    }
  }

  for (size_t k = 0; k < lines_.size(); ++k) {
    const CurveLine& line = lines_[k];
    std::vector<CurvePoint> points = positions_;
    points.resize(line.values.size());
    for (size_t j = 0; j < points.size(); ++j) {
      // y grows downwards, so the percentage is inverted: 12.5 in a height of 100 lands at 87.5
      // below the top. A missing value is drawn as 0, on the bottom edge.
      points[j].y = static_cast<float>(top + (1.0 - OrZero(line.values[j]) / 100.0) * height);
    }
    if (line.fill_color != 0 && !points.empty()) {
      std::vector<CurvePoint> outline = points;
      // Two corners on the bottom edge, right then left, close the area under the curve.
      outline.push_back({points.back().x, top + height});
      outline.push_back({points.front().x, top + height});
      painter.FillPath(outline, line.fill_color);
    }
    if (int status = painter.Polyline(points, Opaque(line.border_color)); status != 0) {
      LOG(INFO) << "draw lines failed, code " << status;
    }
    if (hover_index_ < 0 || static_cast<size_t>(hover_index_) >= line.values.size()) continue;
    // The stored index itself changes, so the marker stays on the newest sample for later curves
    // and repaints until the mouse picks another. If the newest is missing too, it shows as 0.00%.
    if (std::isnan(line.values[hover_index_])) hover_index_ = static_cast<int>(line.values.size()) - 1;
    CurvePoint p = points[hover_index_];
    if (k == 0) painter.DashedLine({p.x, top}, {p.x, top + height}, Opaque(grid_color_), {1.0, 6.0});
    painter.FillCircle(p, 6, Opaque(line.border_color));
    double v = OrZero(line.values[hover_index_]);
    std::string text = line.name.empty() ? fmt::format("{:.2f}%", v) : fmt::format("{}: {:.2f}%\n", line.name, v);
    ui::UiRect text_rc = rc;
    // Each further curve's text box starts 35 units lower, so that the centred texts do not cover
    // each other.
    text_rc.top += 35 * static_cast<int>(k);
    painter.Text(text_rc, text, line.border_color, ui::kTextSingleLine | ui::kTextCenter);
  }
}

bool DrawCtrl::OnHover(ui::EventArgs* args) {
  if (!args) return false;
  if (positions_.empty()) return true;
  float x = static_cast<float>(args->ptMouse.x);
  for (size_t i = 0; i < positions_.size(); ++i) {
    // Picks the first sample at or right of the mouse: with samples 10 apart from 0, x 95 selects
    // index 10. Beyond the last sample nothing matches and the index stays.
    if (positions_[i].x >= x) {
      if (static_cast<int>(i) != hover_index_) {
        hover_index_ = static_cast<int>(i);
        RequestRepaint();
      }
      return true;
    }
  }
  return true;
}

bool DrawCtrl::OnHoverLeave(ui::EventArgs* args) {
  if (!args) return false;
  // Back to the newest sample. Before the first layout there are no positions and this gives -1,
  // which PaintCurves skips.
  hover_index_ = static_cast<int>(positions_.size()) - 1;
  RequestRepaint();
  return true;
}

}  // namespace curavel
