// The "System information" page: the machine's facts, a strip of usage tabs
// (CPU, memory, each disk, each GPU) with live curves, and the process tables
// of the selected product and of the machine's top processes. It keeps the
// last samples as the user data "system_info" and can replay a saved record.
#ifndef CURAVEL_UI_PAGE_HARDWARE_INFORMATION_UI_TAB_HARDWARE_INFORMATION_H_
#define CURAVEL_UI_PAGE_HARDWARE_INFORMATION_UI_TAB_HARDWARE_INFORMATION_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/tab_page.h"
#include "curavel/ui/page/hardware_information/hardware_user_data.h"
#include "curavel/ui/page/hardware_information/item_proc_info.h"
#include "curavel/ui/page/hardware_information/tab_usage.h"
#include "plugins/brand_info/public/brand_records.h"
#include "src/engine/engine.h"
#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

inline constexpr char kHardwarePageLayout[] = "curavel/ui_hardware_information/ui_hardware_information.xml";
inline constexpr char kPerfTabItemLayout[] = "curavel/ui_hardware_information/sys_perf_item_tab.xml";

// A new page filled from its layout; the page factory of the
// "system_information" tab.
ui::Box* CreateTabHardwareInformationUI();

class TabHardwareInformationUI : public TabContent<TabHardwareInformationUI, ui::Box, ui::Layout> {
 public:
  TabHardwareInformationUI();
  ~TabHardwareInformationUI() override;

  std::string GetType() const override { return "TabHardwareInformationUI"; }
  void Init() override;
  void HandleMessageTemplate(ui::EventArgs& msg) override;
  void SetPos(ui::UiRect rc) override;

  // Handlers of the plug-ins' events and replies.
  void OnSystemInfoReply(bool ok, const std::string& text);
  void OnSystemUsage(const std::string& payload);
  void OnTotalUsage(const std::string& payload);
  void OnBrandProcesses(const std::string& payload);
  void OnTopProcesses(const std::string& payload);
  void OnParseUserData(const std::string& payload);

  // Process table.
  void InitProcessHeader();
  void ResetGpuHeaders(const zel::plugin::system_info::SystemBasicInfo& info);
  bool OnProcessHeaderClick(ui::EventArgs* args);
  void SendQueryInfo();
  void RequestProcInfo();
  void SendBrandInfo(const zel::plugin::brand_info::BasicBrandInfo& brand);
  void UpdateProcessList(ui::ListBox* list, const std::vector<zel::sysinfo::ProcUsageInfo>& processes);
  void UpdateProcessHeader(const zel::sysinfo::SystemTotalUsage& totals);

  // Basic information panel.
  void UpdateBasicInfo(const zel::plugin::system_info::SystemBasicInfo& info);
  void UpdateBasicInfoUsage(const zel::sysinfo::SystemUsage& usage);

  const std::vector<TabItemInfo>& perf_tabs() const { return perf_tabs_; }
  const std::vector<TabDiskUsageUI*>& disk_tabs() const { return disk_tabs_; }
  const std::vector<TabGPUUsageUI*>& gpu_tabs() const { return gpu_tabs_; }
  const HardwareUserData& user_data() const { return user_data_; }
  bool is_replaying() const { return replaying_; }
  uint8_t sort_key() const { return sort_key_; }
  uint32_t sort_info() const { return sort_info_; }
  ui::Button* header(size_t slot) const { return slot < headers_.size() ? headers_[slot] : nullptr; }
  // The width every GPU column has now; 0 before the first fit.
  int gpu_column_width() const { return gpu_column_width_; }

 private:
  void InitPerfTabs();
  void ResetPerfTabs();
  ui::ListContainerElement* CreatePerfTabItem(TabItemInfo& entry);
  // Makes the entry's strip item and content and appends the entry.
  ui::Box* AddPerfTab(TabItemInfo entry, bool visible);
  bool OnPerfTabSelected(ui::EventArgs* args);
  void DispatchSystemUsage(const zel::sysinfo::SystemUsage& usage);
  void UpdateDiskTabs(const std::vector<zel::sysinfo::DiskUsage>& disks);
  void UpdateGpuTabs(const std::vector<zel::sysinfo::GpuUsage>& gpus);
  void DispatchBrandProcesses(const std::vector<zel::sysinfo::ProcUsageInfo>& processes);
  void ReportTargetRunningTime(const std::vector<zel::sysinfo::ProcUsageInfo>& processes);
  void ShowBrandProcesses(const std::vector<zel::sysinfo::ProcUsageInfo>& processes, bool fold);
  void SaveUserData();
  void LeaveReplay();
  void RequestSystemInfo(bool keep_in_record);
  void ShowPanelState(bool loading, bool failed);
  void SetHeaderHighlight(uint8_t key, uint32_t info, const char* color);
  // Gives the GPU columns their share of the header's width; true when a
  // width changed.
  bool FitGpuColumns();

  std::shared_ptr<zel::Object> system_info_;
  std::vector<TabItemInfo> perf_tabs_;
  ui::ListBox* perf_strip_ = nullptr;
  ui::Box* perf_content_ = nullptr;
  bool gpu_tabs_made_ = false;
  bool disk_tabs_made_ = false;
  std::vector<TabGPUUsageUI*> gpu_tabs_;
  std::vector<TabDiskUsageUI*> disk_tabs_;
  int32_t history_limit_ = static_cast<int32_t>(kHardwareHistoryLimit);
  std::array<ui::Button*, kProcColumnSlots> headers_{};
  ui::ListBox* brand_list_ = nullptr;
  // Shown over the product's band while none of its processes runs.
  ui::Control* brand_empty_ = nullptr;
  ui::ListBox* top_list_ = nullptr;
  ui::ListBox* gpu_header_list_ = nullptr;
  int gpu_column_width_ = 0;
  uint16_t top_n_ = 15;
  uint8_t sort_key_ = kSortKeyCpu;
  uint32_t sort_info_ = 0;
  std::shared_ptr<zel::Object> proc_detector_;
  bool replaying_ = false;
  std::shared_ptr<zel::Object> tools_;
  std::vector<zel::sysinfo::ProcUsageInfo> latest_brand_;
  HardwareUserData user_data_;
  bool basic_info_filled_ = false;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_HARDWARE_INFORMATION_UI_TAB_HARDWARE_INFORMATION_H_
