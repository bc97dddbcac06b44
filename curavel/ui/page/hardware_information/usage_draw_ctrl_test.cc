/*
 * Checks the curve control without a window by calling PaintCurves with a painter that records
 * each drawing call. The tests place the control with SetPos, feed curves and mouse positions
 * directly, then compare the recorded coordinates, colours and texts. Many use a width of 590,
 * because the default 60 samples then lie exactly 10 units apart and the expected numbers stay
 * whole.
 */
#include "curavel/ui/page/hardware_information/usage_draw_ctrl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "curavel/ui/ui_test_support.h"
#include "testing/log_capture.h"
#include "ui/global_manager.h"

namespace curavel {

namespace curavel_test {
namespace {

// One recorded drawing call. The kind in `what` decides which of the other fields carry data; the
// rest keep their defaults.
struct Call {
  std::string what;
  std::vector<CurvePoint> points;
  uint32_t argb = 0;
  std::string text;
  ui::UiRect rc;
  uint32_t style = 0;
  std::vector<double> dashes;
};

Call Drawn(std::string what, std::vector<CurvePoint> points, uint32_t argb) {
  Call call;
  call.what = std::move(what);
  call.points = std::move(points);
  call.argb = argb;
  return call;
}

// Stores calls in drawing order instead of drawing them. Setting polyline_status makes Polyline
// report a failure, which a test cannot easily provoke in cairo.
class RecordingPainter : public CurvePainter {
 public:
  void Line(CurvePoint from, CurvePoint to, uint32_t argb) override { calls.push_back(Drawn("line", {from, to}, argb)); }
  int Polyline(const std::vector<CurvePoint>& points, uint32_t argb) override {
    calls.push_back(Drawn("polyline", points, argb));
    return polyline_status;
  }
  void FillPath(const std::vector<CurvePoint>& outline, uint32_t argb) override {
    calls.push_back(Drawn("fill", outline, argb));
  }
  void DashedLine(CurvePoint from, CurvePoint to, uint32_t argb, const std::vector<double>& dashes) override {
    Call call = Drawn("dash", {from, to}, argb);
    call.dashes = dashes;
    calls.push_back(call);
  }
  void FillCircle(CurvePoint centre, float diameter, uint32_t argb) override {
    // The diameter travels as a second point, since Call has no field of its own for it.
    calls.push_back(Drawn("circle", {centre, {diameter, diameter}}, argb));
  }
  void Text(const ui::UiRect& rc, const std::string& text, uint32_t argb, uint32_t style) override {
    Call call = Drawn("text", {}, argb);
    call.text = text;
    call.rc = rc;
    call.style = style;
    calls.push_back(call);
  }
  // Filters by kind and keeps the order, so index 0 is the first call of that kind.
  std::vector<Call> Of(const std::string& what) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.what == what) out.push_back(c);
    return out;
  }
  std::vector<Call> calls;
  int polyline_status = 0;
};

class DrawCtrlTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The three colours have different alpha bytes (80, 40, 20), so a test can tell whether a call
    // kept the alpha or forced it to FF.
    ui::GlobalManager::AddColor("test_grid", "#80102030");
    ui::GlobalManager::AddColor("test_line", "#40A0B0C0");
    ui::GlobalManager::AddColor("test_fill", "#20A0B0C0");
  }
  DrawCtrl ctrl;
  RecordingPainter painter;
};

TEST_F(DrawCtrlTest, PositionsSpanTheWidthWithTheFirstAtTheLeftEdge) {
  ctrl.SetPos({10, 0, 600, 100});
  ASSERT_EQ(ctrl.positions().size(), 60u);
  // The width is 600 - 10 = 590, shared by 59 gaps, so sample i lies at 10 + 10 * i.
  for (size_t i = 0; i < 60; ++i) EXPECT_FLOAT_EQ(ctrl.positions()[i].x, 10.0f + 10.0f * static_cast<float>(i));
}

TEST_F(DrawCtrlTest, GridLinesAndLabelsAboveEachLine) {
  ctrl.SetAttribute("gridcolor", "test_grid");
  ctrl.SetAttribute("gridlines", "5");
  ctrl.SetPos({0, 0, 590, 100});
  ctrl.PaintCurves(painter, ctrl.GetPos());

  std::vector<Call> lines = painter.Of("line");
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(lines[i].points[0].y, 20.0f * static_cast<float>(i));
    EXPECT_FLOAT_EQ(lines[i].points[1].x, 590.0f);
    EXPECT_EQ(lines[i].argb, 0xFF102030u);  // opaque pen
  }
  std::vector<Call> texts = painter.Of("text");
  // Five lines give four labels, because the line on the top edge has none. No curve was added, so
  // no hover text is mixed in.
  ASSERT_EQ(texts.size(), 4u);
  const char* expected[] = {" 80%", " 60%", " 40%", " 20%"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(texts[i].text, expected[i]);
    // Each label's box is the 20-unit band above its line: the 80% label fills 0 to 20 and its
    // line runs at y 20.
    EXPECT_EQ(texts[i].rc, (ui::UiRect{0, 20 * static_cast<int>(i), 120, 20 * static_cast<int>(i + 1)}));
    EXPECT_EQ(texts[i].style, 0x28u);
    EXPECT_EQ(texts[i].argb, 0x80102030u);  // the grid colour's own alpha
  }
}

TEST_F(DrawCtrlTest, MissingValuesDrawAtTheBottomAndTheHoverMovesToTheNewest) {
  size_t line = ctrl.AddLine("system", "test_line", "test_fill");
  ctrl.SetPos({0, 0, 590, 100});
  ui::EventArgs move;
  // The samples lie at 0, 10, 20 and so on, so x 95 falls between 9 and 10 and the right-hand one
  // is taken.
  move.ptMouse = {95, 50};
  ctrl.OnHover(&move);
  ASSERT_EQ(ctrl.hover_index(), 10);
  ctrl.AddValue(line, 12.5);  // the newest sample; sample 10 is still missing
  ctrl.PaintCurves(painter, ctrl.GetPos());

  std::vector<Call> poly = painter.Of("polyline");
  ASSERT_EQ(poly.size(), 1u);
  for (size_t j = 0; j < 59; ++j) EXPECT_FLOAT_EQ(poly[0].points[j].y, 100.0f);
  // 12.5 percent of a height of 100 is 12.5 units up from the bottom, which is y 87.5.
  EXPECT_FLOAT_EQ(poly[0].points[59].y, 87.5f);
  EXPECT_EQ(poly[0].argb, 0xFFA0B0C0u);
  // Painting itself moved the index from the missing sample 10 to the last one.
  EXPECT_EQ(ctrl.hover_index(), 59);

  std::vector<Call> fill = painter.Of("fill");
  ASSERT_EQ(fill.size(), 1u);
  // The 60 curve points plus the two bottom corners. Point 60 is below the newest sample, point 61
  // below the oldest.
  ASSERT_EQ(fill[0].points.size(), 62u);
  EXPECT_FLOAT_EQ(fill[0].points[60].y, 100.0f);
  EXPECT_FLOAT_EQ(fill[0].points[61].x, 0.0f);
  EXPECT_EQ(fill[0].argb, 0x20A0B0C0u);

  ASSERT_EQ(painter.Of("dash").size(), 1u);
  EXPECT_EQ(painter.Of("dash")[0].dashes, (std::vector<double>{1, 6}));
  EXPECT_FLOAT_EQ(painter.Of("dash")[0].points[0].x, 590.0f);
  std::vector<Call> texts = painter.Of("text");
  ASSERT_EQ(texts.size(), 1u);
  // The recorder sees the line break that PaintCurves appends after a named value; the cairo
  // painter strips it only when it draws.
  EXPECT_EQ(texts[0].text, "system: 12.50%\n");
  EXPECT_EQ(texts[0].style, 0x21u);
}

TEST_F(DrawCtrlTest, HoverTextsStackPerCurveAndAnEmptyNameShowsOnlyThePercentage) {
  ctrl.AddLine("system", "test_line", "");
  size_t brand = ctrl.AddLine("", "test_line", "");
  ctrl.AddValue(brand, 12.5);
  ctrl.SetPos({0, 0, 590, 100});
  ctrl.PaintCurves(painter, ctrl.GetPos());
  std::vector<Call> texts = painter.Of("text");
  ASSERT_EQ(texts.size(), 2u);
  // This curve never received a value, so even its newest sample is missing and reads as zero.
  EXPECT_EQ(texts[0].text, "system: 0.00%\n");
  EXPECT_EQ(texts[1].text, "12.50%");
  EXPECT_EQ(texts[1].rc.top, 35);
  EXPECT_TRUE(painter.Of("fill").empty());
  EXPECT_EQ(painter.Of("dash").size(), 1u);  // the first curve only
}

TEST_F(DrawCtrlTest, ResetLineGivesZerosNotMissingValues) {
  size_t line = ctrl.AddLine("a", "test_line", "");
  ctrl.AddValue(line, 40);
  ctrl.ResetLine(line);
  // NaN would fail this comparison, so it also proves that the slots are not merely marked as
  // missing.
  for (double v : ctrl.lines()[line].values) EXPECT_EQ(v, 0.0);
  ctrl.ResetLine(7);  // out of range: nothing
  ctrl.AddValue(7, 1);
  EXPECT_EQ(ctrl.lines().size(), 1u);
}

TEST_F(DrawCtrlTest, MouseLeftOfTheFirstSelectsItAndRightOfTheLastKeepsTheIndex) {
  ctrl.SetPos({100, 0, 690, 100});
  ui::EventArgs move;
  move.ptMouse = {400, 10};
  ctrl.OnHover(&move);
  // The samples start at x 100 and lie 10 apart, so x 400 is exactly sample 30.
  EXPECT_EQ(ctrl.hover_index(), 30);
  move.ptMouse = {5, 10};
  ctrl.OnHover(&move);
  EXPECT_EQ(ctrl.hover_index(), 0);
  move.ptMouse = {800, 10};
  ctrl.OnHover(&move);
  // x 800 is past the last sample at 690, so the 0 from the previous move remains.
  EXPECT_EQ(ctrl.hover_index(), 0);
  EXPECT_FALSE(ctrl.OnHover(nullptr));
  ctrl.OnHoverLeave(&move);
  EXPECT_EQ(ctrl.hover_index(), 59);
}

TEST_F(DrawCtrlTest, CacheSizeResizesCurvesAndUnusableLayoutValuesAreRefused) {
  size_t line = ctrl.AddLine("a", "test_line", "");
  ctrl.AddValue(line, 5);
  ctrl.SetAttribute("cachesize", "30");
  EXPECT_EQ(ctrl.lines()[line].values.size(), 30u);
  EXPECT_EQ(ctrl.hover_index(), 29);
  ctrl.SetAttribute("cachesize", "90");
  // Growing from 30 to 90 fills the added slots at the end with NaN, not with zero.
  EXPECT_TRUE(std::isnan(ctrl.lines()[line].values.back()));

  zc::testing::ScopedLogCapture log;
  struct Case {
    const char* name;
    // One value under the minimum of 2, one that is no number, one over the maximum of 100 and one
    // negative.
    const char* value;
  } refused[] = {{"cachesize", "1"}, {"cachesize", "x"}, {"gridlines", "101"}, {"gridlines", "-1"}};
  ctrl.SetAttribute("gridlines", "4");
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Cleared for each case, so that an earlier refusal cannot satisfy the check.
    log.Clear();
    ctrl.SetAttribute(c.name, c.value);
    EXPECT_TRUE(log.Contains("refused"));
  }
  // A refused value leaves the last accepted one in force.
  EXPECT_EQ(ctrl.cache_size(), 90u);
  EXPECT_EQ(ctrl.grid_lines(), 4u);
}

TEST_F(DrawCtrlTest, AFailedPolylineIsLoggedWithItsStatus) {
  ctrl.AddLine("a", "test_line", "");
  ctrl.SetPos({0, 0, 590, 100});
  // Any non-zero status counts as a failure; 3 only has to reappear in the log text.
  painter.polyline_status = 3;
  zc::testing::ScopedLogCapture log;
  ctrl.PaintCurves(painter, ctrl.GetPos());
  EXPECT_TRUE(log.Contains("draw lines failed, code 3"));
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
