/*
 * Fills the rows of the process tables and puts off work for rows that are out of view. Update
 * either shows a record at once or parks it as pending; SetPos, called when the list lays the row
 * out, builds the controls and then shows what was parked. FindParts looks up the controls once
 * the row is both built and initialised, and later code accepts any that are null. Show remembers
 * the sort key and info it applied last, so highlights are repainted only when they change. The
 * fold flag is shared by all rows, and the button on the first brand row toggles it.
 */
#include "curavel/ui/page/hardware_information/item_proc_info.h"

#include <fmt/format.h>

#include "base/json_text.h"
#include "curavel/hardware_index_converter.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/page/hardware_information/hardware_user_data.h"
#include "ui/builder.h"

namespace curavel {

using zel::sysinfo::GpuUsage;
using zel::sysinfo::ProcUsageInfo;

namespace {

// Kept outside the rows, so the choice survives when rows are destroyed and made again.
bool g_brand_list_folded = false;

// The position here is the column slot and the sort key: "cpu" at 2 matches kSortKeyCpu. Show
// writes by the same numbers, so reordering these names would put values and highlights in the
// wrong columns.
const char* const kRowLabels[] = {"pid", "name", "cpu", "private_bytes", "working_set", "page_faults",
                                  "io_rwo_count", "io_rwo_rate"};
// Lies beyond kRowLabels, so the highlight loop in Show never touches the path. Slots that
// FindParts does not assign stay null.
constexpr size_t kPathSlot = 10;

constexpr char kHighlight[] = "color_text_item_highlight";
constexpr char kFoldedClass[] = "btn_expand_right";
constexpr char kUnfoldedClass[] = "btn_contract";

}  // namespace

bool IsBrandListFolded() { return g_brand_list_folded; }
void SetBrandListFolded(bool folded) { g_brand_list_folded = folded; }

// The list must not be empty, because front() is read unchecked. Fields that are not added up,
// such as the name, path and gpu_info, stay those of the first process.
ProcUsageInfo FoldProcesses(const std::vector<ProcUsageInfo>& processes) {
  ProcUsageInfo sum = processes.front();
  for (const ProcUsageInfo& p : processes) {
    // The first process is already in the sum, and so is skipped by its pid; a later entry with
    // that same pid is skipped too. Pids 10, 20 and 30 at 5, 3 and 2 percent give pid 10 at 10
    // percent.
    if (p.pid == sum.pid) continue;
    sum.cpu_usage_percent += p.cpu_usage_percent;
    sum.private_bytes += p.private_bytes;
    sum.working_set += p.working_set;
    sum.private_working_set += p.private_working_set;
    sum.page_faults += p.page_faults;
    sum.io_read_rate_bps += p.io_read_rate_bps;
    sum.io_write_rate_bps += p.io_write_rate_bps;
    sum.io_read_count_delta += p.io_read_count_delta;
    sum.io_write_count_delta += p.io_write_count_delta;
  }
  return sum;
}

ItemProcInfoGpuHeader::ItemProcInfoGpuHeader(int position) : position_(position) {}
ItemProcInfoGpuHeader::~ItemProcInfoGpuHeader() = default;

void ItemProcInfoGpuHeader::Init() {
  button_ = dynamic_cast<ui::Button*>(FindSubControl("proc_info_title_gpu_header"));
  if (!button_) return;
  button_->SetText(fmt::format("GPU{} (3d-cp-en-de)", position_));
  // Headers made from one layout share a name; the position suffix tells them apart. The lookup
  // above needs the plain name, so the renaming comes last.
  button_->SetName(button_->GetName() + "_" + std::to_string(position_));
}

ItemProcInfoGpuBody::ItemProcInfoGpuBody(bool first_row) : first_row_(first_row) {}
ItemProcInfoGpuBody::~ItemProcInfoGpuBody() = default;

void ItemProcInfoGpuBody::Init() {
  label_ = dynamic_cast<ui::Label*>(FindSubControl("gpu_body"));
  if (label_ && first_row_) label_->SetStateTextColor(ui::kControlStateNormal, "color_text_item_top1");
  SetAttribute("bordersize", "1,0,0,0");
  SetAttribute("bordercolor", "white");
}

void ItemProcInfoGpuBody::SetUsage(const GpuUsage& usage) {
  if (!label_) return;
  // UpdateGpuCells passes a blank entry when the process has no figures for this adapter; a zero
  // adapter_luid leaves the cell empty.
  if (usage.adapter_luid == 0) {
    label_->SetText("");
    return;
  }
  // The order must match the header's "3d-cp-en-de": 3D, copy, encode, decode.
  label_->SetText(fmt::format("{:.1f} - {:.1f} - {:.1f} - {:.1f}", usage.gpu_usage_3d_percent,
                              usage.gpu_usage_copy_percent, usage.gpu_usage_encode_percent,
                              usage.gpu_usage_decode_percent));
}

ItemProcInfo::ItemProcInfo(bool brand_row, bool first_row) : first_row_(first_row), brand_row_(brand_row) {}
ItemProcInfo::~ItemProcInfo() = default;

void ItemProcInfo::BuildContent() {
  if (built_) return;
  // Set before the layout is created, so a nested call returns at once and an Init that runs
  // meanwhile looks up the parts.
  built_ = true;
  ui::WindowBuilder::Create(kProcRowLayout, nullptr, this);
  // Built after it joined the window: its parts are looked up now.
  if (IsInited()) FindParts();
}

void ItemProcInfo::Init() {
  // A row that is not built yet has no parts to find; BuildContent looks them up later.
  if (built_) FindParts();
}

void ItemProcInfo::FindParts() {
  for (size_t slot = 0; slot < std::size(kRowLabels); ++slot)
    labels_[slot] = dynamic_cast<ui::Label*>(FindSubControl(kRowLabels[slot]));
  labels_[kPathSlot] = dynamic_cast<ui::Label*>(FindSubControl("path"));
  if (first_row_) {
    for (ui::Label* label : labels_) {
      if (label) label->SetStateTextColor(ui::kControlStateNormal, "color_text_item_top1");
    }
  }
  gpu_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("list_gpu"));
  row_box_ = dynamic_cast<ui::Box*>(FindSubControl("proc_info_box"));
  fold_button_ = dynamic_cast<ui::Button*>(FindSubControl("btn_zip_brand_info"));
  blank_label_ = dynamic_cast<ui::Label*>(FindSubControl("blank_label"));
  // From here on only brand rows are handled, and only if the layout supplied both controls.
  if (!fold_button_ || !blank_label_ || !brand_row_) return;
  fold_button_->AttachClick(ui::BindForSupportsWeakPtr(&ItemProcInfo::OnFoldClick, this));
  // The fold button belongs to the first brand row; the others show the blank label instead.
  if (!first_row_) {
    blank_label_->SetVisible(true);
    return;
  }
  fold_button_->SetVisible(true);
  fold_button_->SetClass(IsBrandListFolded() ? kFoldedClass : kUnfoldedClass);
  std::shared_ptr<zel::Engine> engine = GetUiServices()->GetEngine();
  if (!engine) return;
  // The callback holds a weak pointer, so if the row is gone by the time the object arrives,
  // nothing is stored.
  base::WeakPtr<ui::PlaceHolder> weak = GetWeakPtr();
  engine->GetGlobalObject("global.proc_detector", [weak](std::shared_ptr<zel::Object> object) {
    auto* row = static_cast<ItemProcInfo*>(weak.get());
    if (row && object) row->proc_detector_ = std::move(object);
  });
}

void ItemProcInfo::Update(const ProcUsageInfo& info, uint8_t sort_key, uint32_t sort_info) {
  const ui::UiRect& rc = GetPos();
  ui::ListBox* list = GetOwner();
  bool in_view = true;
  // Without a list or a position there is nothing to compare, so the row counts as in view and
  // `built_` alone decides.
  if (list && !rc.IsEmpty()) {
    const ui::UiRect& view = list->GetPos();
    // Strict comparisons: a row that only touches the edge, say top 300 against a view bottom of
    // 300, is out of view.
    in_view = rc.left < view.right && view.left < rc.right && rc.top < view.bottom && view.top < rc.bottom;
  }
  if (in_view && built_) {
    // Drops any older parked record, which SetPos would otherwise show over this newer one.
    pending_ = false;
    Show(info, sort_key, sort_info);
    return;
  }
  // Only the latest record is kept; another Update before the row is laid out replaces it.
  pending_ = true;
  pending_info_ = info;
  pending_key_ = sort_key;
  pending_sort_info_ = sort_info;
}

void ItemProcInfo::SetPos(ui::UiRect rc) {
  // The list lays out only the rows in view: this one just came into it.
  BuildContent();
  // Comes after BuildContent, so the labels can exist, and before the base SetPos, so GPU cells
  // that Show adds are there for the layout. The flag is cleared first so that a nested SetPos
  // does not show the record again.
  if (pending_) {
    pending_ = false;
    Show(pending_info_, pending_key_, pending_sort_info_);
  }
  ui::ListContainerElement::SetPos(rc);
}

void ItemProcInfo::Show(const ProcUsageInfo& info, uint8_t sort_key, uint32_t sort_info) {
  auto set = [this](size_t slot, const std::string& text) {
    if (labels_[slot]) labels_[slot]->SetText(text);
  };
  set(0, std::to_string(info.pid));
  set(1, info.name);
  set(2, fmt::format("{:.2f}", info.cpu_usage_percent));
  set(3, FormatSize(static_cast<float>(info.private_bytes), 0, true));
  set(4, FormatSize(static_cast<float>(info.working_set), 0, true));
  set(5, std::to_string(info.page_faults));
  set(6, fmt::format("{}/{}", info.io_read_count_delta, info.io_write_count_delta));
  set(7, fmt::format("{}/{}", FormatSize(static_cast<float>(info.io_read_rate_bps), 1, false),
                     FormatSize(static_cast<float>(info.io_write_rate_bps), 1, false)));
  // With key 2 the cpu label is highlighted and the other row labels are cleared. With kSortKeyGpu
  // no slot in this loop matches, so all are cleared and the highlight is left to the GPU cells.
  if (sort_key != applied_key_) {
    for (size_t slot = 0; slot < std::size(kRowLabels); ++slot) {
      if (labels_[slot]) labels_[slot]->SetBkColor(slot == sort_key ? kHighlight : "");
    }
  }
  // Must run before the applied values are updated below, because it compares against them to
  // detect a changed sort.
  UpdateGpuCells(info, sort_key, sort_info);
  set(kPathSlot, info.path);
  if (row_box_) row_box_->SetToolTipText(info.cmd_line);
  applied_key_ = sort_key;
  applied_info_ = sort_info;
}

void ItemProcInfo::EnsureGpuCells(size_t count) {
  // Cells are reused while the GPU count stays the same; any change rebuilds them all.
  if (!gpu_list_ || gpu_cells_.size() == count) return;
  gpu_list_->RemoveAll();
  // These are plain pointers to the list's children, so they are dropped together with RemoveAll.
  gpu_cells_.clear();
  for (size_t i = 0; i < count; ++i) {
    auto* cell = new ItemProcInfoGpuBody(first_row_);
    ui::WindowBuilder::Create(kProcGpuBodyLayout, nullptr, cell);
    if (gpu_cell_width_ > 0) cell->SetFixedWidth(gpu_cell_width_, false);
    gpu_list_->Add(cell);
    gpu_cells_.push_back(cell);
  }
}

void ItemProcInfo::SetGpuCellWidth(int width) {
  if (width == gpu_cell_width_) return;
  gpu_cell_width_ = width;
  // Zero or less is remembered for cells made later, but existing cells keep the width they have.
  if (width <= 0) return;
  for (ItemProcInfoGpuBody* cell : gpu_cells_) cell->SetFixedWidth(width, false);
}

void ItemProcInfo::UpdateGpuCells(const ProcUsageInfo& info, uint8_t sort_key, uint32_t sort_info) {
  if (!gpu_list_) return;
  HardwareIndexConverter* converter = HardwareIndexConverter::GetInstance();
  size_t count = converter->GetGpuIndexCount();
  EnsureGpuCells(count);
  // Both parts count: moving the sort from one GPU to another keeps the key at 11 and changes only
  // sort_info.
  bool sort_changed = sort_key != applied_key_ || sort_info != applied_info_;
  for (size_t i = 0; i < count && i < gpu_cells_.size(); ++i) {
    uint64_t index = converter->GetGpuIndexAt(i);
    GpuUsage entry;
    // Cells follow the converter's order, not the record's, so each one searches for its adapter.
    // If the converter lists 7 and 9 and the process has only 9, cell 0 gets a blank entry and
    // cell 1 the figures.
    for (const GpuUsage& gpu : info.gpu_info) {
      if (gpu.adapter_luid == index) {
        entry = gpu;
        break;
      }
    }
    gpu_cells_[i]->SetUsage(entry);
    if (sort_changed) {
      gpu_cells_[i]->SetBkColor(sort_key == kSortKeyGpu && sort_info == index ? kHighlight : "");
    }
  }
}

// Flips the shared flag, restyles the button and then asks the detector for process data. No reply
// callback is passed, so the answer is not handled here. Until the detector has arrived, only the
// flag and the button change.
bool ItemProcInfo::OnFoldClick(ui::EventArgs*) {
  SetBrandListFolded(!IsBrandListFolded());
  if (fold_button_) fold_button_->SetClass(IsBrandListFolded() ? kFoldedClass : kUnfoldedClass);
  if (proc_detector_) {
    proc_detector_->Invoke("get_proc_info", base::WriteJsonText(nlohmann::json(zel::sysinfo::ProcInfoRequest{})),
                           nullptr);
  }
  return true;
}

}  // namespace curavel
