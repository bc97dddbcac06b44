// For the benchmarks' bare loops: what a built row holds (its controls, their
// sizes, spacing, colours, fonts and texts), taken once, and the same row
// made again in code with the kit's typed setters, with no layout file, no
// attribute text and no page behind it.
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_BENCH_ROWS_IN_CODE_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_BENCH_ROWS_IN_CODE_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/box.h"
#include "ui/controls.h"

namespace curavel::curavel_test {

struct ControlShape {
  enum class Kind { kBox, kHBox, kVBox, kVListBox, kListElement, kLabel, kButton } kind = Kind::kBox;
  std::string name;
  bool visible = true;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  ui::UiMargin margin;
  ui::HorAlignType hor_align = ui::kHorAlignLeft;
  ui::VerAlignType ver_align = ui::kVerAlignTop;
  std::string bk_color;
  std::string border_color;
  int border_size = 0;
  bool per_side_border = false;
  ui::UiPadding border_sides;
  int border_round = 0;
  // Boxes.
  ui::UiPadding padding;
  int child_margin = 0;
  bool vscroll = false;
  // Texts.
  std::string text;
  std::string font;
  std::string text_color;
  ui::UiPadding text_padding;
  uint32_t text_style = 0;
  std::vector<ControlShape> children;
};

// The shape of `control` and everything under it. Stops the program on a
// class it does not know, so a bare loop never silently builds less.
inline ControlShape ShapeOf(ui::Control* control) {
  using Kind = ControlShape::Kind;
  ControlShape s;
  const std::string type = control->GetType();
  if (dynamic_cast<ui::Button*>(control)) {
    s.kind = Kind::kButton;
  } else if (type == "Label") {
    s.kind = Kind::kLabel;
  } else if (dynamic_cast<ui::ListContainerElement*>(control)) {
    s.kind = Kind::kListElement;
  } else if (auto* list = dynamic_cast<ui::ListBox*>(control)) {
    s.kind = Kind::kVListBox;
    s.vscroll = list->IsVScrollBarValid();
  } else if (dynamic_cast<ui::HBox*>(control)) {
    s.kind = Kind::kHBox;
  } else if (dynamic_cast<ui::VBox*>(control)) {
    s.kind = Kind::kVBox;
  } else if (type == "Box") {
    s.kind = Kind::kBox;
  } else {
    std::fprintf(stderr, "no bare form for a %s\n", type.c_str());
    std::abort();
  }
  s.name = control->GetName();
  s.visible = control->IsVisible();
  s.width = control->GetFixedWidth();
  s.height = control->GetFixedHeight();
  s.min_width = control->GetMinWidth();
  s.min_height = control->GetMinHeight();
  s.margin = control->GetMargin();
  s.hor_align = control->GetHorAlignType();
  s.ver_align = control->GetVerAlignType();
  s.bk_color = control->GetBkColor();
  s.border_color = control->GetBorderColor();
  s.border_size = control->GetBorderSize();
  s.border_sides = control->GetBorderSizes();
  s.per_side_border = s.border_sides.left || s.border_sides.top || s.border_sides.right || s.border_sides.bottom;
  s.border_round = control->GetBorderRound();
  if (auto* label = dynamic_cast<ui::Label*>(control)) {
    s.text = label->GetText();
    s.font = label->GetFont();
    s.text_color = label->GetStateTextColor(ui::kControlStateNormal);
    s.text_padding = label->GetTextPadding();
    s.text_style = label->GetTextStyle();
  }
  if (ui::Box* box = control->AsBox()) {
    s.padding = box->GetLayout()->GetPadding();
    s.child_margin = box->GetLayout()->GetChildMargin();
    for (ui::Control* child : box->items()) s.children.push_back(ShapeOf(child));
  }
  return s;
}

// A new control of that shape, filled before it joins its parent, as a row
// built in code would be.
inline ui::Control* BuildInCode(const ControlShape& s) {
  using Kind = ControlShape::Kind;
  ui::Control* control = nullptr;
  ui::Label* label = nullptr;
  ui::Box* box = nullptr;
  switch (s.kind) {
    case Kind::kBox: control = box = new ui::Box(); break;
    case Kind::kHBox: control = box = new ui::HBox(); break;
    case Kind::kVBox: control = box = new ui::VBox(); break;
    case Kind::kListElement: control = box = new ui::ListContainerElement(); break;
    case Kind::kVListBox: {
      auto* list = new ui::ListBox(new ui::VLayout());
      list->EnableScrollBar(s.vscroll, false);
      control = box = list;
      break;
    }
    case Kind::kLabel: control = label = new ui::Label(); break;
    case Kind::kButton: control = label = new ui::Button(); break;
  }
  if (!s.name.empty()) control->SetName(s.name);
  if (!s.visible) control->SetVisible(false);
  control->SetFixedWidth(s.width, false);
  control->SetFixedHeight(s.height, false);
  if (s.min_width) control->SetMinWidth(s.min_width, false);
  if (s.min_height) control->SetMinHeight(s.min_height, false);
  control->SetMargin(s.margin, false);
  control->SetHorAlignType(s.hor_align);
  control->SetVerAlignType(s.ver_align);
  if (!s.bk_color.empty()) control->SetBkColor(s.bk_color);
  if (!s.border_color.empty()) control->SetBorderColor(s.border_color);
  if (s.per_side_border) {
    control->SetBorderSizes(s.border_sides, false);
  } else if (s.border_size) {
    control->SetBorderSize(s.border_size, false);
  }
  if (s.border_round) control->SetBorderRound(s.border_round, false);
  if (label) {
    label->SetFont(s.font);
    label->SetTextColor(s.text_color);
    label->SetTextPadding(s.text_padding, false);
    label->SetTextStyle(s.text_style);
    label->SetText(s.text);
  }
  if (box) {
    box->GetLayout()->SetPadding(s.padding, false);
    box->GetLayout()->SetChildMargin(s.child_margin, false);
    for (const ControlShape& child : s.children) box->Add(BuildInCode(child));
  }
  return control;
}

// The shapes of every row of `list`.
inline std::vector<ControlShape> ShapesOfRows(ui::ListBox* list) {
  std::vector<ControlShape> rows;
  for (size_t i = 0; i < list->GetCount(); ++i) rows.push_back(ShapeOf(list->GetItemAt(i)));
  return rows;
}

inline void AddRowsInCode(ui::ListBox* list, const std::vector<ControlShape>& rows) {
  for (const ControlShape& row : rows) list->Add(BuildInCode(row));
}

// Counts the boxes and the other controls under `control`, itself included.
inline void CountControls(ui::Control* control, int* boxes, int* others) {
  if (auto* box = control ? control->AsBox() : nullptr) {
    ++*boxes;
    for (ui::Control* child : box->items()) CountControls(child, boxes, others);
  } else if (control) {
    ++*others;
  }
}

// Reports the boxes and labels of `list`'s rows, what a bare loop builds as
// many of, as the counters "boxes" and "labels".
inline void CountRowControls(benchmark::State& state, ui::ListBox* list) {
  int boxes = 0;
  int labels = 0;
  for (size_t i = 0; i < list->GetCount(); ++i) CountControls(list->GetItemAt(i), &boxes, &labels);
  state.counters["boxes"] = boxes;
  state.counters["labels"] = labels;
}

// Times one run of `panel` and one of `bare` in turn per iteration, so that
// both meet the same machine (a shared machine's speed swings by 2x from
// second to second): the iteration time is the panel's, "bare_ms" the bare
// loop's and "ratio" the one over the other. Use with UseManualTime().
template <typename Panel, typename Bare>
void TimeAgainstBare(benchmark::State& state, Panel&& panel, Bare&& bare) {
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> panel_total{0};
  std::chrono::duration<double> bare_total{0};
  for (auto _ : state) {
    auto start = Clock::now();
    panel();
    auto middle = Clock::now();
    bare();
    auto end = Clock::now();
    panel_total += middle - start;
    bare_total += end - middle;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare_total.count() * 1e3 / runs;
  state.counters["ratio"] = bare_total.count() > 0 ? panel_total.count() / bare_total.count() : 0;
}

}  // namespace curavel::curavel_test

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_BENCH_ROWS_IN_CODE_H_
