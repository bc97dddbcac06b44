/*
 * Holds the parts of the list frame that don't depend on the record type: cancelling pending
 * replies, formatting times, and filling or folding rows. InitDetailRow wires a row's buttons to
 * SetDetailExpanded, which ListTab::SortInfo also calls to collapse rows it reuses.
 */
#include "curavel/ui/page/advanced_diagnostics/list_tab_frame.h"

#include <limits>


#include "base/string_util.h"
#include "win/time.h"

namespace curavel {

namespace {

constexpr int64_t kWindowsEpochOffsetUs = 11644473600000000;

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    // A sum overflows only when both operands have the same sign, so b alone tells the direction.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return out;
}

}  // namespace

void CancelAndRenewFlag(CancelFlag& flag) {
  // The old flag stays true for the closures that copied it; setting it back to false instead
  // would let their late replies through.
  if (flag) flag->store(true);
  flag = std::make_shared<std::atomic<bool>>(false);
}

std::string FormatLocalTime(int64_t ms) {
  // Milliseconds since 1970 become microseconds since 1601, then 100 ns units: ms = 0 gives
  // 11644473600000000, then 116444736000000000. Times before 1601 turn negative and yield an empty
  // string.
  int64_t us = SaturatingAdd(kWindowsEpochOffsetUs, SaturatingMul(ms, 1000));
  // A saturated time stands for "the end of time", which no FILETIME holds.
  if (us < 0 || us == std::numeric_limits<int64_t>::max()) return {};
  int64_t file_time = 0;
  if (__builtin_mul_overflow(us, int64_t{10}, &file_time)) return {};
  win::SYSTEMTIME st;
  if (!win::FileTimeToLocalSystemTime(static_cast<uint64_t>(file_time), &st)) return {};
  return base::StringPrintf("%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                            st.wSecond);
}

void SetLabelTextOrNA(ui::Label* label, const std::string& text) {
  if (!label) return;
  const std::string& shown = text.empty() ? std::string("N/A") : text;
  label->SetText(shown);
  label->SetToolTipText(shown);
}

void SetDetailExpanded(ui::Box* row, bool expanded) {
  if (!row) return;
  if (auto* detail = row->FindSubControl("detail_box")) detail->SetVisible(expanded);
  if (auto* expand = row->FindSubControl("btn_expand")) expand->SetVisible(!expanded);
  if (auto* contract = row->FindSubControl("btn_contract")) contract->SetVisible(expanded);
}

void InitDetailRow(ui::Box* row) {
  // The handlers hold a weak pointer, so a click arriving after the row is gone does nothing.
  auto weak = row->GetWeakPtr();
  auto bind = [weak](bool expanded) {
    return [weak, expanded](ui::EventArgs*) {
      if (weak) SetDetailExpanded(static_cast<ui::Box*>(weak.get()), expanded);
      return true;
    };
  };
  if (auto* expand = row->FindSubControl("btn_expand")) expand->AttachClick(bind(true));
  if (auto* contract = row->FindSubControl("btn_contract")) contract->AttachClick(bind(false));
  SetDetailExpanded(row, false);
}

void FillPlainLabels(ui::ListBox* list, const std::vector<std::pair<std::string, std::string>>& text_and_tip) {
  if (!list) return;
  // Labels made before are reused by position; the rest go.
  size_t at = 0;
  for (const auto& [text, tip] : text_and_tip) {
    // An item that isn't a label gets a new label inserted before it and is pushed towards the
    // end, where the final trim removes it. With five labels and two texts, two are rewritten and
    // three removed.
    auto* label = at < list->GetCount() ? dynamic_cast<ui::Label*>(list->GetItemAt(at)) : nullptr;
    if (!label) {
      label = new ui::Label();
      label->SetAttribute("height", "22");
      label->SetAttribute("font", "font_normal");
      label->SetAttribute("normaltextcolor", "color_text_secondary");
      list->AddAt(label, at);
    }
    label->SetText(text);
    label->SetToolTipText(tip);
    ++at;
  }
  while (list->GetCount() > at) list->RemoveAt(list->GetCount() - 1);
}

}  // namespace curavel
