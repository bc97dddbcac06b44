/*
 * Turns usage samples into curve points and value texts. UpdateBrandUsage only adds up the brand's
 * processes and keeps the sum; the next UpdateUsage draws it beside the machine's value. The
 * processes must therefore be handed over before the sample they belong to. Disk tabs draw the
 * machine's curve alone, and disk and GPU tabs skip samples of other devices.
 */
#include "curavel/ui/page/hardware_information/tab_usage.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/logging.h"

namespace curavel {

using zel::sysinfo::DiskUsage;
using zel::sysinfo::GpuUsage;
using zel::sysinfo::MemoryUsage;
using zel::sysinfo::ProcUsageInfo;
using zel::sysinfo::SystemUsage;

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// These names, the labels below and the result of Engines are read with the same index, so all
// three must keep the order 3D, copy, encode, decode.
const char* const kEngineDraws[4] = {"usage_draw_gpu_3d", "usage_draw_gpu_copy", "usage_draw_gpu_encode",
                                     "usage_draw_gpu_decode"};
const char* const kEngineLabels[4] = {"usage_text_gpu_3d", "usage_text_gpu_copy", "usage_text_gpu_encode",
                                      "usage_text_gpu_decode"};

std::array<float, 4> Engines(const GpuUsage& gpu) {
  return {gpu.gpu_usage_3d_percent, gpu.gpu_usage_copy_percent, gpu.gpu_usage_encode_percent,
          gpu.gpu_usage_decode_percent};
}

}  // namespace

// Passed to the window builder to make the curve controls named in the layouts; null means the
// class is not one of them.
ui::Control* CreateUsageControl(const std::string& class_name) {
  if (class_name == "DrawControl") return new DrawCtrl();
  return nullptr;
}

TabUsageUI::~TabUsageUI() = default;

// The line numbers are written only when the control is found, so callers test the returned
// pointer before they use them. The brand curve has an empty name until SetBrandName.
DrawCtrl* TabUsageUI::SetUpCurves(const std::string& name, size_t* system_line, size_t* brand_line) {
  auto* draw = dynamic_cast<DrawCtrl*>(FindSubControl(name));
  if (!draw) {
    // Without its curve control the tab still shows its value label.
    LOG(WARNING) << GetType() << ": no curve control " << name;
    return nullptr;
  }
  *system_line = draw->AddLine("system", "color_sys_perf_system_border", "color_sys_perf_system_fill");
  *brand_line = draw->AddLine("", "color_sys_perf_brand_border", "color_sys_perf_brand_fill");
  return draw;
}

void TabUsageUI::Init() { draw_ = SetUpCurves("usage_draw", &system_line_, &brand_line_); }

void TabUsageUI::SetBrandName(const std::string& name) {
  if (!draw_) return;
  // The curve is reset along with the rename, so that the former brand's values do not run on
  // under the new name.
  draw_->ResetLine(brand_line_);
  draw_->SetLineName(brand_line_, name);
}

void TabUsageUI::SetValueText(const std::string& text) {
  if (value_label_) value_label_->SetText(text);
}

void TabCPUUsageUI::UpdateBrandUsage(const std::vector<ProcUsageInfo>& processes) {
  // Starts from zero on each call, so an empty list brings the brand's curve down to 0.
  brand_cpu_ = 0;
  for (const ProcUsageInfo& p : processes) brand_cpu_ += p.cpu_usage_percent;
}

void TabCPUUsageUI::UpdateUsage(const SystemUsage& usage) {
  SetValueText(fmt::format("{:.2f}%", usage.cpu.cpu_usage_percent));
  if (!draw_) return;
  draw_->AddValue(system_line_, usage.cpu.cpu_usage_percent);
  draw_->AddValue(brand_line_, brand_cpu_);
  draw_->RequestRepaint();
}

TabMemUsageUI::~TabMemUsageUI() { LOG(INFO) << "~TabMemUsageUI"; }

void TabMemUsageUI::UpdateBrandUsage(const std::vector<ProcUsageInfo>& processes) {
  brand_memory_ = 0;
  for (const ProcUsageInfo& p : processes) brand_memory_ += p.private_working_set;
}

void TabMemUsageUI::UpdateUsage(const MemoryUsage& memory) {
  // A total of zero would be a divisor below, so such a sample is left out.
  if (memory.physical_memory_total_bytes == 0) return;
  uint64_t total = memory.physical_memory_total_bytes;
  // The cap keeps the unsigned subtraction from wrapping when more is reported available than the
  // total; used is then 0. With 16 GiB in total and 4 available the label reads 12.0/16.0 and
  // 75.00%.
  uint64_t used = total - std::min(memory.physical_memory_available_bytes, total);
  float percent = static_cast<float>(used) * 100.0f / static_cast<float>(total);
  SetValueText(fmt::format("{:.1f}/{:.1f}\n ({:.2f}%)", used / kGiB, total / kGiB, percent));
  if (!draw_) return;
  draw_->AddValue(system_line_, percent);
  // The brand's sum is drawn as a share of the same total, so both curves have one scale.
  draw_->AddValue(brand_line_, static_cast<double>(brand_memory_) * 100.0 / static_cast<double>(total));
  draw_->RequestRepaint();
}

TabDiskUsageUI::~TabDiskUsageUI() { LOG(INFO) << "~TabDiskUsageUI"; }

void TabDiskUsageUI::UpdateUsage(const DiskUsage& disk) {
  // The page offers every disk of a sample to every disk tab; the id picks the one that belongs
  // here.
  if (disk.device_id != device_id_) return;
  SetValueText(fmt::format("{:.1f}%", disk.active_time_usage_percent));
  if (!draw_) return;
  draw_->AddValue(system_line_, disk.active_time_usage_percent);
  draw_->RequestRepaint();
}

ui::Box* TabGPUUsageUI::InitControl() {
  auto* tab = new TabGPUUsageUI();
  ui::WindowBuilder::Create(kPerfContentGpuLayout, &CreateUsageControl, tab);
  return tab;
}

// The base Init is not called, so draw_ stays null and the four engines hold the curves instead.
// That is why SetBrandName is overridden too.
void TabGPUUsageUI::Init() {
  for (size_t i = 0; i < engines_.size(); ++i) {
    Engine& engine = engines_[i];
    engine.draw = SetUpCurves(kEngineDraws[i], &engine.system_line, &engine.brand_line);
    engine.label = dynamic_cast<ui::Label*>(FindSubControl(kEngineLabels[i]));
  }
}

void TabGPUUsageUI::SetBrandName(const std::string& name) {
  for (Engine& engine : engines_) {
    if (engine.draw) engine.draw->ResetLine(engine.brand_line);
  }
  for (Engine& engine : engines_) {
    if (engine.draw) engine.draw->SetLineName(engine.brand_line, name);
  }
}

void TabGPUUsageUI::UpdateBrandUsage(const std::vector<ProcUsageInfo>& processes) {
  std::array<float, 4> sums{};
  for (const ProcUsageInfo& p : processes) {
    for (const GpuUsage& gpu : p.gpu_info) {
      // A process can have entries for several adapters; only those of this tab's adapter count,
      // each engine summed by itself.
      if (gpu.adapter_luid != adapter_index_) continue;
      std::array<float, 4> values = Engines(gpu);
      for (size_t i = 0; i < 4; ++i) sums[i] += values[i];
    }
  }
  for (size_t i = 0; i < 4; ++i) engines_[i].brand_sum = sums[i];
}

void TabGPUUsageUI::UpdateUsage(const GpuUsage& gpu) {
  if (gpu.adapter_luid != adapter_index_) return;
  std::array<float, 4> values = Engines(gpu);
  for (size_t i = 0; i < 4; ++i) {
    Engine& engine = engines_[i];
    if (engine.label) engine.label->SetText(fmt::format("{:.2f}%", values[i]));
    if (!engine.draw) continue;
    engine.draw->AddValue(engine.system_line, values[i]);
    engine.draw->AddValue(engine.brand_line, engine.brand_sum);
    engine.draw->RequestRepaint();
  }
  // The strip shows the busiest engine, not a sum: 20, 5, 60 and 0 percent give 60.0%.
  SetValueText(fmt::format("{:.1f}%", *std::max_element(values.begin(), values.end())));
}

}  // namespace curavel
