// A custom-painted control that draws usage curves (percentages, 0 at the
// bottom edge and 100 at the top) over a fixed window of recent samples, with
// grid lines, axis labels and a hover marker showing the sample under the
// mouse. Layout class name "DrawControl".
#ifndef CURAVEL_UI_PAGE_HARDWARE_INFORMATION_USAGE_DRAW_CTRL_H_
#define CURAVEL_UI_PAGE_HARDWARE_INFORMATION_USAGE_DRAW_CTRL_H_

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/control.h"
#include "ui/render.h"

namespace curavel {

struct CurvePoint {
  float x = 0;
  float y = 0;
};

// What painting the curves draws with; the control paints through cairo,
// tests record the calls.
class CurvePainter {
 public:
  virtual ~CurvePainter() = default;
  virtual void Line(CurvePoint from, CurvePoint to, uint32_t argb) = 0;
  // Answers 0 when drawn, else the drawing library's status.
  virtual int Polyline(const std::vector<CurvePoint>& points, uint32_t argb) = 0;
  // Fills the closed outline.
  virtual void FillPath(const std::vector<CurvePoint>& outline, uint32_t argb) = 0;
  virtual void DashedLine(CurvePoint from, CurvePoint to, uint32_t argb, const std::vector<double>& dashes) = 0;
  virtual void FillCircle(CurvePoint centre, float diameter, uint32_t argb) = 0;
  virtual void Text(const ui::UiRect& rc, const std::string& text, uint32_t argb, uint32_t style) = 0;
};

class DrawCtrl : public ui::Control {
 public:
  struct CurveLine {
    std::vector<double> values;  // cache-size values, oldest first; NaN: not received
    uint32_t border_color = 0;
    uint32_t fill_color = 0;     // 0: no fill
    std::string name;
  };

  DrawCtrl();
  ~DrawCtrl() override;

  std::string GetType() const override { return "DrawControl"; }
  void Init() override;
  void SetPos(ui::UiRect rc) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  void Paint(ui::IRenderContext* render, const ui::UiRect& paint) override;

  virtual void AddValue(size_t line, double value);
  virtual void PaintLines(ui::IRenderContext* render, cairo_t* dc, const ui::UiRect& rc);
  virtual bool OnHover(ui::EventArgs* args);
  virtual bool OnHoverLeave(ui::EventArgs* args);

  // Colours are colour-table names. Answers the new curve's index.
  size_t AddLine(const std::string& name, const std::string& border_color, const std::string& fill_color);
  void ResetLine(size_t line);
  void SetLineName(size_t line, const std::string& name);

  // Draws everything with `painter` into the rectangle.
  void PaintCurves(CurvePainter& painter, const ui::UiRect& rc);
  // Asks the window for a repaint of the control.
  void RequestRepaint();

  int hover_index() const { return hover_index_; }
  uint32_t cache_size() const { return cache_size_; }
  uint32_t grid_lines() const { return grid_lines_; }
  uint32_t grid_color() const { return grid_color_; }
  const std::vector<CurveLine>& lines() const { return lines_; }
  const std::vector<CurvePoint>& positions() const { return positions_; }
  int repaint_requests() const { return repaint_requests_; }

 private:
  void SetCacheSize(uint32_t size);

  int hover_index_ = 59;
  uint32_t grid_color_ = 0;
  uint32_t grid_lines_ = 0;
  uint32_t cache_size_ = 60;
  std::vector<CurveLine> lines_;
  std::vector<CurvePoint> positions_;
  int repaint_requests_ = 0;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_HARDWARE_INFORMATION_USAGE_DRAW_CTRL_H_
