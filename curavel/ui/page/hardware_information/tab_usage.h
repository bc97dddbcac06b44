// The usage tabs of the performance view: CPU, memory, one per disk and one
// per GPU. Each shows curve controls with two curves, the whole machine
// ("system") and the selected product's processes ("brand"), and writes its
// current value into the label of its strip item.
#ifndef CURAVEL_UI_PAGE_HARDWARE_INFORMATION_TAB_USAGE_H_
#define CURAVEL_UI_PAGE_HARDWARE_INFORMATION_TAB_USAGE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "curavel/ui/common/tab_page.h"
#include "curavel/ui/page/hardware_information/usage_draw_ctrl.h"
#include "plugins/system_info/public/records.h"
#include "ui/box.h"
#include "ui/builder.h"
#include "ui/controls.h"

namespace curavel {

inline constexpr char kPerfContentLayout[] = "curavel/ui_hardware_information/sys_perf_item_content.xml";
inline constexpr char kPerfContentGpuLayout[] = "curavel/ui_hardware_information/sys_perf_item_content_gpu.xml";

// Creates the curve controls of the usage layouts.
ui::Control* CreateUsageControl(const std::string& class_name);

class TabUsageUI : public TabContent<TabUsageUI, ui::ScrollableBox, ui::VLayout> {
 public:
  ~TabUsageUI() override;

  template <typename T>
  static ui::Box* InitControl() {
    auto* tab = new T();
    ui::WindowBuilder::Create(kPerfContentLayout, &CreateUsageControl, tab);
    return tab;
  }

  void Init() override;
  virtual void SetBrandName(const std::string& name);

  void SetValueLabel(ui::Label* label) { value_label_ = label; }
  ui::Label* value_label() const { return value_label_; }
  DrawCtrl* draw() const { return draw_; }

 protected:
  // The curve control of `name` with its two curves, or null (logged once).
  DrawCtrl* SetUpCurves(const std::string& name, size_t* system_line, size_t* brand_line);
  void SetValueText(const std::string& text);

  ui::Label* value_label_ = nullptr;
  DrawCtrl* draw_ = nullptr;
  size_t system_line_ = 0;
  size_t brand_line_ = 1;
};

class TabCPUUsageUI : public TabUsageUI {
 public:
  std::string GetType() const override { return "TabCPUUsageUI"; }
  void UpdateUsage(const zel::sysinfo::SystemUsage& usage);
  void UpdateBrandUsage(const std::vector<zel::sysinfo::ProcUsageInfo>& processes);

 private:
  float brand_cpu_ = 0;
};

class TabMemUsageUI : public TabUsageUI {
 public:
  ~TabMemUsageUI() override;
  std::string GetType() const override { return "TabMemUsageUI"; }
  void UpdateUsage(const zel::sysinfo::MemoryUsage& memory);
  void UpdateBrandUsage(const std::vector<zel::sysinfo::ProcUsageInfo>& processes);

 private:
  uint64_t brand_memory_ = 0;
};

class TabDiskUsageUI : public TabUsageUI {
 public:
  ~TabDiskUsageUI() override;
  std::string GetType() const override { return "TabDiskUsageUI"; }
  void SetDeviceId(const std::string& device_id) { device_id_ = device_id; }
  const std::string& device_id() const { return device_id_; }
  void UpdateUsage(const zel::sysinfo::DiskUsage& disk);

 private:
  std::string device_id_;
};

class TabGPUUsageUI : public TabUsageUI {
 public:
  static ui::Box* InitControl();

  std::string GetType() const override { return "TabGPUUsageUI"; }
  void Init() override;
  void SetBrandName(const std::string& name) override;
  void SetAdapterIndex(uint64_t index) { adapter_index_ = index; }
  uint64_t adapter_index() const { return adapter_index_; }
  void UpdateUsage(const zel::sysinfo::GpuUsage& gpu);
  void UpdateBrandUsage(const std::vector<zel::sysinfo::ProcUsageInfo>& processes);

  // Engines in order: 3D, copy, encode, decode.
  struct Engine {
    DrawCtrl* draw = nullptr;
    size_t system_line = 0;
    size_t brand_line = 1;
    ui::Label* label = nullptr;
    float brand_sum = 0;
  };
  const std::array<Engine, 4>& engines() const { return engines_; }

 private:
  uint64_t adapter_index_ = 0;
  std::array<Engine, 4> engines_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_HARDWARE_INFORMATION_TAB_USAGE_H_
