// The process tables of the hardware page: header, sorting, detector
// requests and rows.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/json_text.h"
#include "curavel/hardware_index_converter.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/hardware_information/ui_tab_hardware_information.h"
#include "ui/builder.h"
#include "ui/global_manager.h"
#include "ui/window.h"

namespace curavel {

using nlohmann::json;
using zel::plugin::brand_info::BasicBrandInfo;
using zel::plugin::system_info::SystemBasicInfo;
using zel::sysinfo::ProcUsageInfo;
using zel::sysinfo::SystemTotalUsage;

namespace {

constexpr char kHeaderPrefix[] = "proc_info_title_";
constexpr char kGpuHeaderPrefix[] = "gpu_header_";
constexpr char kHighlight[] = "color_text_item_highlight";
constexpr char kNoHighlight[] = "bk_wnd_darkcolor";

// GPU columns share the header's room left of the path column, between
// these widths; the path column keeps at least its minimum.
constexpr int kGpuColumnMaxWidth = 140;
constexpr int kGpuColumnMinWidth = 40;
constexpr int kPathColumnMinWidth = 80;

// The key is both the sort key sent to the detector and the column's index in headers_, so the two
// numberings must stay the same.
struct Column {
  const char* name;
  uint8_t key;
};
constexpr Column kColumns[] = {{"pid", 0},         {"name", 1},          {"cpu", 2},
                               {"private_bytes", 3}, {"working_set", 4},   {"page_faults", 5},
                               {"io_rwo_count", 6},  {"io_rwo_rate", 7}};

}  // namespace

// Finds the fixed columns' buttons by prefix plus name, for example proc_info_title_cpu for slot
// 2. A button that is missing leaves its slot null, and every later use of a slot tests for that.
void TabHardwareInformationUI::InitProcessHeader() {
  headers_.fill(nullptr);
  for (const Column& column : kColumns) {
    headers_[column.key] = dynamic_cast<ui::Button*>(FindSubControl(std::string(kHeaderPrefix) + column.name));
  }
  // No GPU header exists at this point, so a sort by GPU falls back to the CPU column. This has to
  // happen before the first SendQueryInfo, which sends sort_key_ as it stands.
  if (sort_key_ == kSortKeyGpu) sort_key_ = kSortKeyCpu;
  if (sort_key_ < kProcColumnSlots && headers_[sort_key_]) headers_[sort_key_]->SetBkColor(kHighlight);
  for (ui::Button* header : headers_) {
    if (header) header->AttachClick(ui::BindForSupportsWeakPtr(&TabHardwareInformationUI::OnProcessHeaderClick, this));
  }
}

// Replaces the GPU headers with one per GPU of the given machine. It runs for the live machine and
// for a replayed one, so the count may change between calls.
void TabHardwareInformationUI::ResetGpuHeaders(const SystemBasicInfo& info) {
  if (!gpu_header_list_) return;
  size_t old_count = gpu_header_list_->GetCount();
  // The slots are cleared before RemoveAll, while the old count is still known; otherwise headers_
  // would keep pointers to buttons that are gone.
  for (size_t slot = kGpuHeaderFirstSlot; slot < kGpuHeaderFirstSlot + old_count && slot < kProcColumnSlots; ++slot)
    headers_[slot] = nullptr;
  gpu_header_list_->RemoveAll();
  for (size_t j = 0; j < info.gpus.size(); ++j) {
    auto* header = new ItemProcInfoGpuHeader(static_cast<int>(j));
    ui::WindowBuilder::Create(kProcGpuHeaderLayout, nullptr, header);
    gpu_header_list_->Add(header);
    // A header without a button stays in the list, so the position of each header still equals its
    // GPU's position.
    if (!header->button()) continue;
    header->button()->AttachClick(ui::BindForSupportsWeakPtr(&TabHardwareInformationUI::OnProcessHeaderClick, this));
    // Headers past the table's last slot sort but are never highlighted.
    if (kGpuHeaderFirstSlot + j < kProcColumnSlots) headers_[kGpuHeaderFirstSlot + j] = header->button();
  }
}

// Gives the GPU headers and the GPU cells of both tables one common width. Returns true only when
// something changed, which tells SetPos to lay out a second time. At a scale of 100%, 300 pixels
// for 4 GPUs give (300 - 80) / 4 = 55; 2 GPUs in 500 would get 210 and are held at 140.
bool TabHardwareInformationUI::FitGpuColumns() {
  if (!gpu_header_list_ || !gpu_header_list_->GetParent()) return false;
  size_t count = gpu_header_list_->GetCount();
  // The room runs from the left edge of the GPU list to the right edge of its parent, so it also
  // contains the path column, whose minimum is taken off below.
  int room = gpu_header_list_->GetParent()->GetPos().right - gpu_header_list_->GetPos().left;
  if (count == 0 || room <= 0) return false;
  int share = (room - ui::GlobalManager::Scale(kPathColumnMinWidth)) / static_cast<int>(count);
  int width = std::clamp(share, ui::GlobalManager::Scale(kGpuColumnMinWidth),
                         ui::GlobalManager::Scale(kGpuColumnMaxWidth));
  bool changed = false;
  for (size_t i = 0; i < count; ++i) {
    ui::Control* header = gpu_header_list_->GetItemAt(i);
    if (header && header->GetFixedWidth() != width) {
      header->SetFixedWidth(width, false);
      changed = true;
    }
  }
  // An equal width alone is not enough to stop here: headers just rebuilt by ResetGpuHeaders can
  // still have another width, and then changed is set.
  if (width == gpu_column_width_ && !changed) return false;
  gpu_column_width_ = width;
  for (ui::ListBox* list : {brand_list_, top_list_}) {
    if (!list) continue;
    // This reaches only rows that already exist; rows added later take gpu_column_width_ in
    // UpdateProcessList.
    for (size_t j = 0; j < list->GetCount(); ++j) static_cast<ItemProcInfo*>(list->GetItemAt(j))->SetGpuCellWidth(width);
  }
  return true;
}

// For a GPU sort, info is a GPU index, which the converter turns into a position among the
// headers; for the other columns the key is the slot itself.
void TabHardwareInformationUI::SetHeaderHighlight(uint8_t key, uint32_t info, const char* color) {
  size_t slot = key == kSortKeyGpu ? kGpuHeaderFirstSlot + HardwareIndexConverter::GetInstance()->GetGpuPosition(info)
                                   : key;
  if (slot < kProcColumnSlots && headers_[slot]) headers_[slot]->SetBkColor(color);
}

bool TabHardwareInformationUI::OnProcessHeaderClick(ui::EventArgs* args) {
  if (!args || !args->pSender) return false;
  const std::string& name = args->pSender->GetName();
  if (!name.starts_with(kHeaderPrefix)) return false;
  // std::size counts the terminating zero of the prefix, hence the minus one:
  // "proc_info_title_cpu" leaves "cpu".
  std::string rest = name.substr(std::size(kHeaderPrefix) - 1);
  uint8_t key = sort_key_;
  uint32_t info = sort_info_;
  bool matched = false;
  for (const Column& column : kColumns) {
    // The name column selects nothing.
    if (column.key != 1 && rest == column.name) {
      key = column.key;
      matched = true;
    }
  }
  if (!matched && rest.starts_with(kGpuHeaderPrefix)) {
    std::string number = rest.substr(std::size(kGpuHeaderPrefix) - 1);
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    // The whole rest must be a number. With gpu_header_1 the position is 1, while an empty rest or
    // "1x" is refused.
    if (number.empty() || ec != std::errc() || ptr != number.data() + number.size()) return false;
    HardwareIndexConverter* converter = HardwareIndexConverter::GetInstance();
    key = kSortKeyGpu;
    // The name holds a position, but sort_info_ holds the GPU index found at that position. A
    // position beyond the known GPUs gives index 0.
    info = n < converter->GetGpuIndexCount() ? static_cast<uint32_t>(converter->GetGpuIndexAt(n)) : 0;
  }
  // A click on the active column, or on one that selects nothing, ends here without a new request.
  if (key == sort_key_ && info == sort_info_) return true;
  // The old highlight must go before the sort fields are overwritten, since they are what locates
  // the old header.
  SetHeaderHighlight(sort_key_, sort_info_, kNoHighlight);
  sort_key_ = key;
  sort_info_ = info;
  SetHeaderHighlight(sort_key_, sort_info_, kHighlight);
  // The new sorting is sent first, so that the request after it asks for processes under that
  // sorting.
  SendQueryInfo();
  RequestProcInfo();
  return true;
}

void TabHardwareInformationUI::SendQueryInfo() {
  if (!proc_detector_) return;
  const zel::sysinfo::ProcQueryInfo query{sort_key_, sort_info_, top_n_};
  proc_detector_->Invoke("set_query_info", base::WriteJsonText(json(query)), nullptr);
}

void TabHardwareInformationUI::RequestProcInfo() {
  if (!proc_detector_) return;
  proc_detector_->Invoke("get_proc_info", base::WriteJsonText(json(zel::sysinfo::ProcInfoRequest{})), nullptr);
}

// Hands the brand to the usage tabs and to the detector. It is called again whenever disk or GPU
// tabs have been made, so that the new tabs get the brand's curve name as well.
void TabHardwareInformationUI::SendBrandInfo(const BasicBrandInfo& brand) {
  if (!proc_detector_) return;
  for (const TabItemInfo& entry : perf_tabs_) {
    if (auto* tab = dynamic_cast<TabUsageUI*>(entry.content)) tab->SetBrandName(brand.name);
  }
  const zel::sysinfo::ProcPathInfo payload{brand.exe_filename, brand.absolute_path};
  proc_detector_->Invoke("set_brand_info", base::WriteJsonText(json(payload)), nullptr);
}

// Makes the list show exactly the given processes in their order. Existing rows are updated in
// place, missing ones are added and surplus ones are removed from the end.
void TabHardwareInformationUI::UpdateProcessList(ui::ListBox* list, const std::vector<ProcUsageInfo>& processes) {
  if (!list) return;
  size_t count = list->GetCount();
  // Rows that may show at once (the list's view, or before its first layout
  // the window's height) are built now; the others at the first row's height,
  // empty until the list lays them out in view.
  int row_height = 0;
  // Starts at the full count so that row 0 is always built; its height then narrows the number for
  // the rows after it.
  size_t built_now = processes.size();
  for (size_t j = 0; j < processes.size(); ++j) {
    ItemProcInfo* row = nullptr;
    if (j < count) {
      row = static_cast<ItemProcInfo*>(list->GetItemAt(j));
    } else {
      row = new ItemProcInfo(list == brand_list_, j == 0);
      if (j < built_now) {
        row->BuildContent();
      } else {
        row->SetFixedHeight(row_height, false);
      }
      row->SetGpuCellWidth(gpu_column_width_);
      list->Add(row);
    }
    if (j == 0 && row_height == 0) {
      // At least 1, because the height is used as a divisor below.
      row_height = std::max(1, row->GetFixedHeight());
      int view = std::max(list->GetPos().Height(), GetWindow() ? GetWindow()->GetClientSize().cy : 0);
      // The extra two cover rows that are only partly in view: a view of 600 with rows of 24 gives
      // 25 + 2 = 27 rows built at once.
      built_now = static_cast<size_t>(view / row_height) + 2;
    }
    row->Update(processes[j], sort_key_, sort_info_);
  }
  // Only the brand table has a control for the empty state; it is shown exactly when there is no
  // process to list.
  if (list == brand_list_ && brand_empty_) brand_empty_->SetVisible(processes.empty());
  if (processes.empty()) {
    list->RemoveAll();
    return;
  }
  while (list->GetCount() > processes.size()) list->RemoveAt(list->GetCount() - 1);
}

void TabHardwareInformationUI::UpdateProcessHeader(const SystemTotalUsage& totals) {
  // The slots used below are the keys in kColumns: 1 is name, 2 cpu, 3 private_bytes and 4
  // working_set. The other headers keep their text, as they have no total.
  auto set = [this](size_t slot, const std::string& text) {
    if (headers_[slot]) headers_[slot]->SetText(text);
  };
  set(1, fmt::format("{} ({})", GetLanguageText("STRING_TAB_SYSTEM_INFO_PROCESS"), totals.proc_num));
  set(2, fmt::format("CPU ({:.2f}%)", totals.cpu_usage_percent));
  set(3, fmt::format("Private Bytes ({})", FormatSize(static_cast<float>(totals.private_bytes), 3, true)));
  set(4, fmt::format("Working Set ({})", FormatSize(static_cast<float>(totals.working_set), 3, true)));
}

}  // namespace curavel
