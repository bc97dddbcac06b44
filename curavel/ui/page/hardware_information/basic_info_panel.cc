// The basic information panel of the hardware page.
#include <fmt/format.h>

#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/hardware_information/item_sys_basic_info.h"
#include "curavel/ui/page/hardware_information/ui_tab_hardware_information.h"
#include "ui/builder.h"

namespace curavel {

using zel::plugin::system_info::DiskInfo;
using zel::plugin::system_info::GpuInfo;
using zel::plugin::system_info::ScreenInfo;
using zel::plugin::system_info::SystemBasicInfo;
using zel::plugin::system_info::VolumeInfo;
using zel::sysinfo::SystemUsage;

namespace {

std::string T(const char* id) { return GetLanguageText(id); }

// 0 is a date nobody could find, not 1970.
std::string DateText(uint64_t seconds) {
  return seconds == 0 ? T("STRING_TAB_SYSTEM_INFO_UNKNOWN") : FormatTime(seconds);
}

// Free bytes in per cent of the total; 0 for a total of 0.
float Percent(double part, double total) { return total == 0 ? 0.0f : static_cast<float>(part * 100.0 / total); }

// A float keeps about seven significant digits, so this text is for display only. Percentages are
// worked out from the doubles, not from this rounded value.
std::string Size(double bytes) { return FormatSize(static_cast<float>(bytes), 0, true); }

// A total of 17179869184 with 4294967296 available ends in "25.00%". A total of 0 ends in "0.00%",
// because Percent guards the division.
std::string MemoryLine(const char* id, uint64_t total, uint64_t available) {
  return fmt::format("{}: {} {}: {}  {:.2f}%", T(id), Size(static_cast<double>(total)),
                     T("STRING_TAB_SYSTEM_INFO_AVAILABLE"), Size(static_cast<double>(available)),
                     Percent(static_cast<double>(available), static_cast<double>(total)));
}

// The first fill and the later usage updates both come through here, so the two lines keep the
// same order and format: physical memory, then page file.
std::vector<std::string> MemoryLines(uint64_t physical_total, uint64_t physical_available, uint64_t page_total,
                                     uint64_t page_available) {
  return {MemoryLine("STRING_TAB_SYSTEM_INFO_PHYSICAL_MEMORY", physical_total, physical_available),
          MemoryLine("STRING_TAB_SYSTEM_INFO_PAGE_FILE", page_total, page_available)};
}

// Indexes from 65 on are drive letters.
std::string DiskIndexText(int32_t index) {
  // 67 becomes "C" and 0 stays "0". The upper bound 0x7E is the last printable ASCII character, so
  // 127 and above, like negative numbers, are written as digits.
  if (index >= 65 && index <= 0x7E) return std::string(1, static_cast<char>(index));
  return std::to_string(index);
}

// Each disk gives two lines, a heading and a summary, followed by one line per volume. A disk
// without volumes keeps its two lines and shows no free space.
std::vector<std::string> DiskLines(const std::vector<DiskInfo>& disks) {
  std::vector<std::string> lines;
  for (const DiskInfo& disk : disks) {
    double free = 0;
    // Free space is known per volume only, so the disk's figure is their sum. It is set against
    // the capacity of the whole disk, so space outside the volumes counts as used: a disk of
    // 1099511627776 bytes with one volume of 549755813888, of which 274877906944 are free, shows
    // 25.00% for the disk and 50.00% for the volume.
    for (const VolumeInfo& volume : disk.volumes) free += static_cast<double>(volume.free_bytes);
    double capacity = static_cast<double>(disk.capacity_bytes);
    lines.push_back(fmt::format("{} {}: {}", T("STRING_TAB_SYSTEM_INFO_DISK"), DiskIndexText(disk.disk_index),
                                disk.model_name));
    lines.push_back(fmt::format("    {} {} {}: {}  {:.2f}%", disk.type, Size(capacity),
                                T("STRING_TAB_SYSTEM_INFO_AVAILABLE"), Size(free), Percent(free, capacity)));
    for (const VolumeInfo& volume : disk.volumes) {
      double volume_capacity = static_cast<double>(volume.capacity_bytes);
      double volume_free = static_cast<double>(volume.free_bytes);
      lines.push_back(fmt::format("    {} {} {}: {}  {:.2f}%", volume.mount_point, Size(volume_capacity),
                                  T("STRING_TAB_SYSTEM_INFO_AVAILABLE"), Size(volume_free),
                                  Percent(volume_free, volume_capacity)));
    }
  }
  return lines;
}

std::vector<std::string> ScreenLines(const std::vector<ScreenInfo>& screens) {
  std::vector<std::string> lines;
  // The number shown is the position in the list, starting at 0, so it can change when the list
  // comes in another order.
  for (size_t i = 0; i < screens.size(); ++i) {
    const ScreenInfo& s = screens[i];
    lines.push_back(fmt::format("{} {}: {}  {}", T("STRING_TAB_SYSTEM_INFO_DISPLAY"), i, s.hardware_id,
                                s.is_primary ? T("STRING_TAB_SYSTEM_INFO_PRIMARY") : ""));
    // An unknown rate (0) is left out rather than shown as "0Hz".
    lines.push_back(s.refresh_rate_hz_current > 0 ? fmt::format("    {}x{} {}Hz, {}", s.width, s.height,
                                                                s.refresh_rate_hz_current, s.connected_adapter_model)
                                                  : fmt::format("    {}x{} {}", s.width, s.height,
                                                                s.connected_adapter_model));
  }
  return lines;
}

std::vector<std::string> GpuLines(const std::vector<GpuInfo>& gpus) {
  std::vector<std::string> lines;
  // Numbered by position like the screens, with two lines for each GPU.
  for (size_t i = 0; i < gpus.size(); ++i) {
    lines.push_back(fmt::format("GPU {}: {}", i, gpus[i].display_name));
    lines.push_back(fmt::format("    {}  {}", Size(static_cast<double>(gpus[i].dedicated_memory_bytes)),
                                gpus[i].driver_version));
  }
  return lines;
}

// The container's item, made at the first fill and reused after.
ItemSysBasicInfo* ReusedItem(ui::Box* container, bool cpu) {
  if (!container) return nullptr;
  // Only the first child is looked at, so this suits boxes that hold a single item. Old lines are
  // cleared because the new list may be shorter, for example with one screen fewer.
  if (auto* item = dynamic_cast<ItemSysBasicInfo*>(container->GetItemAt(0))) {
    item->ClearLines();
    return item;
  }
  // The kind is chosen only when the item is made; `cpu` has no effect on a reused one. The CPU
  // box needs the derived type because UpdateBasicInfoUsage casts to it before passing on the
  // current speed.
  ItemSysBasicInfo* item = cpu ? new ItemSysBasicInfoCpu() : new ItemSysBasicInfo();
  ui::WindowBuilder::Create(kBasicInfoItemLayout, nullptr, item);
  container->Add(item);
  return item;
}

// Adds another item on every call, so the caller empties the container first. The container must
// not be null; ReusedItem is the one that checks.
ItemSysBasicInfo* NewItem(ui::Box* container) {
  auto* item = new ItemSysBasicInfo();
  ui::WindowBuilder::Create(kBasicInfoItemLayout, nullptr, item);
  container->Add(item);
  return item;
}

}  // namespace

// Fills the whole panel from one record. The OS, CPU, memory and screen boxes each keep one item
// that is refilled, while the disk and GPU list is rebuilt each time. A box missing from the
// layout is skipped without stopping the others.
void TabHardwareInformationUI::UpdateBasicInfo(const SystemBasicInfo& info) {
  auto* os_box = dynamic_cast<ui::Box*>(FindSubControl("sys_info_os"));
  auto* cpu_box = dynamic_cast<ui::Box*>(FindSubControl("sys_info_cpu"));
  auto* mem_box = dynamic_cast<ui::Box*>(FindSubControl("sys_info_mem"));
  auto* screen_box = dynamic_cast<ui::Box*>(FindSubControl("sys_info_screen"));
  auto* dynamic_box = dynamic_cast<ui::ListBox*>(FindSubControl("sys_info_dynamic_box"));
  // Set whether or not the boxes below were found.
  basic_info_filled_ = true;
  ShowPanelState(false, false);

  if (ItemSysBasicInfo* item = ReusedItem(os_box, false)) {
    item->SetContent("ui_hardware_information/icon_os.svg", "OS",
                     {fmt::format("{}  {}", info.os.name, info.os.version),
                      fmt::format("{}: {}", T("STRING_TAB_SYSTEM_INFO_INSTALL_DATE"), DateText(info.os.install_time_s)),
                      fmt::format("{}: {}", T("STRING_TAB_SYSTEM_INFO_START_UP_DATE"),
                                  DateText(info.os.start_up_time_s))});
  }
  if (ItemSysBasicInfo* item = ReusedItem(cpu_box, true)) {
    // With 8 cores, 16 logical processors and 3200 MHz the second line reads "8C 16P, Base
    // 3200MHz" after its indent.
    item->SetContent("ui_hardware_information/icon_cpu.svg", "CPU",
                     {info.cpu.model_name, fmt::format("    {}C {}P, Base {}MHz", info.cpu.cores,
                                                       info.cpu.logical_processors, info.cpu.max_speed_mhz)});
  }
  if (ItemSysBasicInfo* item = ReusedItem(mem_box, false)) {
    const auto& m = info.memory;
    item->SetContent("ui_hardware_information/icon_mem.svg", T("STRING_TAB_SYSTEM_INFO_MEMORY"),
                     MemoryLines(m.physical_memory_total_bytes, m.physical_memory_available_bytes,
                                 m.page_file_total_bytes, m.page_file_available_bytes));
  }
  if (ItemSysBasicInfo* item = ReusedItem(screen_box, false)) {
    item->SetContent("ui_hardware_information/icon_screen.svg", T("STRING_TAB_SYSTEM_INFO_SCREEN"), ScreenLines(info.screens));
  }
  // Only disks and GPUs are left at this point, so returning here loses nothing else.
  if (!dynamic_box) return;
  // This box can hold two items, which ReusedItem could not tell apart, so it is emptied and
  // filled again. Without this step every update would add another pair.
  dynamic_box->RemoveAll();
  NewItem(dynamic_box)->SetContent("ui_hardware_information/icon_mem.svg", T("STRING_TAB_SYSTEM_INFO_DISK"), DiskLines(info.disks));
  // Without a GPU the item is left out altogether, whereas the disk item above is added even for
  // an empty list.
  if (!info.gpus.empty())
    NewItem(dynamic_box)->SetContent("ui_hardware_information/icon_gpu.svg", "GPU", GpuLines(info.gpus));
}

// Refreshes only the figures that change while running: the CPU's current speed and the memory
// lines. It creates nothing, so a sample that arrives before UpdateBasicInfo has made the items
// finds none to update.
void TabHardwareInformationUI::UpdateBasicInfoUsage(const SystemUsage& usage) {
  auto* cpu_box = dynamic_cast<ui::Box*>(FindSubControl("sys_info_cpu"));
  // The CPU part is nested rather than ended by a return, so a missing CPU box does not hold back
  // the memory lines.
  if (cpu_box) {
    if (auto* cpu = dynamic_cast<ItemSysBasicInfoCpu*>(cpu_box->GetItemAt(0)))
      cpu->UpdateCurrentSpeed(usage.cpu.current_speed_mhz);
  }
  auto* mem_box = dynamic_cast<ui::Box*>(FindSubControl("sys_info_mem"));
  if (!mem_box) return;
  auto* memory = dynamic_cast<ItemSysBasicInfo*>(mem_box->GetItemAt(0));
  if (!memory) return;
  // The sample brings its own totals, so each percentage comes from a single reading and not from
  // a total kept since the first fill.
  const auto& m = usage.memory;
  memory->SetContent("", "",
                     MemoryLines(m.physical_memory_total_bytes, m.physical_memory_available_bytes,
                                 m.page_file_total_bytes, m.page_file_available_bytes));
}

}  // namespace curavel
