// Rows of the process tables, their GPU cells and the GPU column headers.
#ifndef CURAVEL_UI_PAGE_HARDWARE_INFORMATION_ITEM_PROC_INFO_H_
#define CURAVEL_UI_PAGE_HARDWARE_INFORMATION_ITEM_PROC_INFO_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/system_info/public/records.h"
#include "src/engine/engine.h"
#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

inline constexpr char kProcRowLayout[] = "curavel/ui_hardware_information/proc_info_item.xml";
inline constexpr char kProcGpuHeaderLayout[] = "curavel/ui_hardware_information/proc_info_item_gpu_header.xml";
inline constexpr char kProcGpuBodyLayout[] = "curavel/ui_hardware_information/proc_info_item_gpu_body.xml";

// Column slots; the slot is also the sort key sent to the detector.
inline constexpr size_t kProcColumnSlots = 16;
inline constexpr uint8_t kSortKeyNone = 16;
inline constexpr uint8_t kSortKeyCpu = 2;
inline constexpr uint8_t kSortKeyGpu = 11;
inline constexpr size_t kGpuHeaderFirstSlot = 11;

// Whether the brand table shows its processes folded into one row; one flag
// for the whole program.
bool IsBrandListFolded();
void SetBrandListFolded(bool folded);

// The record the folded brand table shows: the first process with the
// figures of every other pid added.
zel::sysinfo::ProcUsageInfo FoldProcesses(const std::vector<zel::sysinfo::ProcUsageInfo>& processes);

class ItemProcInfoGpuHeader : public ui::ListContainerElement {
 public:
  explicit ItemProcInfoGpuHeader(int position);
  ~ItemProcInfoGpuHeader() override;
  std::string GetType() const override { return "ItemProcInfoGpuHeader"; }
  void Init() override;
  ui::Button* button() const { return button_; }

 private:
  int position_;
  ui::Button* button_ = nullptr;
};

class ItemProcInfoGpuBody : public ui::ListContainerElement {
 public:
  explicit ItemProcInfoGpuBody(bool first_row);
  ~ItemProcInfoGpuBody() override;
  std::string GetType() const override { return "ItemProcInfoGpuBody"; }
  void Init() override;
  void SetUsage(const zel::sysinfo::GpuUsage& usage);
  ui::Label* label() const { return label_; }

 private:
  bool first_row_;
  ui::Label* label_ = nullptr;
};

class ItemProcInfo : public ui::ListContainerElement {
 public:
  ItemProcInfo(bool brand_row, bool first_row);
  ~ItemProcInfo() override;
  std::string GetType() const override { return "ItemProcInfo"; }
  void Init() override;

  // Builds the row's controls from its layout. A row made out of its list's
  // view waits with none until it is laid out in view, at the height it is
  // given, so the thousands of rows nobody sees cost only themselves.
  void BuildContent();
  bool IsBuilt() const { return built_; }

  // Shows the record; a row out of its list's view keeps it until it is
  // laid out in view, so the thousands of rows nobody sees cost nothing.
  void Update(const zel::sysinfo::ProcUsageInfo& info, uint8_t sort_key, uint32_t sort_info);
  void SetPos(ui::UiRect rc) override;
  void EnsureGpuCells(size_t count);
  // Width of every GPU cell, now and for cells made later; 0 keeps the
  // layout's.
  void SetGpuCellWidth(int width);
  void UpdateGpuCells(const zel::sysinfo::ProcUsageInfo& info, uint8_t sort_key, uint32_t sort_info);
  bool OnFoldClick(ui::EventArgs* args);
  bool has_pending() const { return pending_; }

  bool first_row() const { return first_row_; }
  bool brand_row() const { return brand_row_; }
  ui::Label* label(size_t slot) const { return slot < labels_.size() ? labels_[slot] : nullptr; }
  ui::ListBox* gpu_list() const { return gpu_list_; }
  ui::Button* fold_button() const { return fold_button_; }

 private:
  void Show(const zel::sysinfo::ProcUsageInfo& info, uint8_t sort_key, uint32_t sort_info);
  void FindParts();

  std::array<ui::Label*, kProcColumnSlots> labels_{};
  ui::ListBox* gpu_list_ = nullptr;
  std::vector<ItemProcInfoGpuBody*> gpu_cells_;
  int gpu_cell_width_ = 0;
  ui::Box* row_box_ = nullptr;
  ui::Button* fold_button_ = nullptr;
  ui::Label* blank_label_ = nullptr;
  bool first_row_;
  bool brand_row_;
  bool built_ = false;
  uint8_t applied_key_ = kSortKeyNone;
  uint32_t applied_info_ = 0;
  bool pending_ = false;
  zel::sysinfo::ProcUsageInfo pending_info_;
  uint8_t pending_key_ = kSortKeyNone;
  uint32_t pending_sort_info_ = 0;
  std::shared_ptr<zel::Object> proc_detector_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_HARDWARE_INFORMATION_ITEM_PROC_INFO_H_
