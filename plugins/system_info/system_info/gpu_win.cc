/*
 * Lists the hardware graphics adapters of the DRM tree and turns them into the records that are
 * reported. EnumerateGpuAdapters walks the cards, names each through AdapterDescription, drops
 * software devices and reads memory sizes and the driver version from sysfs. The name comes from
 * the PCI id list when LookUpPciIds finds the vendor there. ToGpuInfos only converts, so a caller
 * can keep the adapters and convert them again for each answer.
 */
#include "plugins/system_info/system_info/gpu_win.h"

#include <cstdio>

#include "base/logging.h"
#include "plugins/system_info/common/text_file.h"

namespace zel::plugin::system_info {

namespace {

// "vvvv  Vendor" lines with "\tdddd  Device" lines below them.
bool LookUpPciIds(uint32_t vendor, uint32_t device, std::string* vendor_name, std::string* device_name) {
  // The list is loaded on the first call and kept for the whole run. That no list was found is
  // remembered too, so the paths are not tried again.
  static const std::optional<std::string> ids = [] {
    for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
      if (auto text = sysinfo::ReadTextFile(path)) return text;
    }
    return std::optional<std::string>();
  }();
  if (!ids) return false;
  char vendor_key[8];
  char device_key[8];
  std::snprintf(vendor_key, sizeof(vendor_key), "%04x  ", vendor);
  // A tab, four hex digits, two spaces and the terminator fill the eight bytes exactly.
  std::snprintf(device_key, sizeof(device_key), "\t%04x  ", device);
  std::string_view text(*ids);
  // The newline in front ties the match to the start of a line, so an indented device line cannot
  // pass for a vendor. The name starts 7 characters on: newline, four digits, two spaces.
  size_t at = text.find(std::string("\n") + vendor_key);
  if (at == std::string_view::npos) return false;
  size_t line_end = text.find('\n', at + 1);
  *vendor_name = std::string(text.substr(at + 7, line_end - at - 7));
  size_t pos = line_end + 1;
  // The vendor's block ends at the first line that opens with neither a tab nor '#', so a device
  // of the next vendor is not taken.
  while (pos < text.size() && (text[pos] == '\t' || text[pos] == '#')) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end - pos);
    // Lines with two tabs do not match, since the key has a digit right after its tab.
    if (line.starts_with(device_key)) {
      *device_name = std::string(line.substr(7));
      return true;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // A known vendor with an unlisted device still counts as found. The device name stays empty and
  // the caller shows the vendor alone.
  return !vendor_name->empty();
}

}  // namespace

std::string AdapterDescription(const sysinfo::DrmCard& card) {
  std::string vendor;
  std::string device;
  if (LookUpPciIds(card.vendor_id, card.device_id, &vendor, &device)) {
    return device.empty() ? vendor : vendor + " " + device;
  }
  char text[64];
  // Driver i915 with ids 8086 and 9a49 gives "i915 [8086:9a49]"; without a driver the card name
  // takes its place.
  std::snprintf(text, sizeof(text), " [%04x:%04x]", card.vendor_id, card.device_id);
  return (card.driver.empty() ? card.name : card.driver) + text;
}

std::vector<GpuAdapter> EnumerateGpuAdapters(const std::string& sys_root) {
  std::vector<GpuAdapter> adapters;
  for (const sysinfo::DrmCard& card : sysinfo::ListDrmCards(sys_root)) {
    std::string description = AdapterDescription(card);
    std::string luid = sysinfo::FormatLuid(card.luid);
    if (card.software) {
      LOG(INFO) << "software device " << description << " luid " << luid;
      continue;
    }
    LOG(INFO) << "gpu device " << description << " luid " << luid;
    GpuAdapter adapter;
    adapter.luid = card.luid;
    // Software devices were skipped above, so a hardware card listed after one of them still gets
    // index 0.
    adapter.physical_index = static_cast<int32_t>(adapters.size());
    adapter.description = description;
    adapter.vendor_id = card.vendor_id;
    std::string device = sys_root + "/class/drm/" + card.name + "/device";
    sysinfo::ReadUint64File(device + "/mem_info_vram_total", &adapter.dedicated_video_memory);
    sysinfo::ReadUint64File(device + "/mem_info_gtt_total", &adapter.shared_system_memory);
    // Only a version of four dotted numbers is reported.
    std::string version = sysinfo::ReadFirstLine(sys_root + "/module/" + card.driver + "/version");
    int dots = 0;
    bool digits = !version.empty();
    for (char c : version) {
      if (c == '.') {
        ++dots;
      } else if (c < '0' || c > '9') {
        digits = false;
      }
    }
    if (digits && dots == 3) adapter.driver_version = version;
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::vector<GpuInfo> ToGpuInfos(const std::vector<GpuAdapter>& adapters) {
  std::vector<GpuInfo> list;
  for (const GpuAdapter& a : adapters) {
    list.push_back({a.physical_index, static_cast<int64_t>(a.dedicated_video_memory),
                    static_cast<int64_t>(a.shared_system_memory), sysinfo::FormatLuid(a.luid), a.description,
                    a.driver_version});
  }
  return list;
}

}  // namespace zel::plugin::system_info
