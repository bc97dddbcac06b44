// GPU indexes (the low part of each adapter's identifier) and the disk list
// of the machine's static system information.
#ifndef CURAVEL_HARDWARE_INDEX_CONVERTER_H_
#define CURAVEL_HARDWARE_INDEX_CONVERTER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/weak_ptr.h"
#include "curavel/global_object_client.h"
#include "plugins/system_info/public/system_basic_info.h"
#include "src/engine/engine.h"

namespace curavel {

// Hexadecimal unsigned 32-bit text: optional '+', optional "0x"/"0X" (only
// with a digit after it), then hex digits to the end.
std::optional<uint32_t> ParseHexUint32(std::string_view text);

class HardwareIndexConverter : public GlobalObjectClient {
 public:
  static HardwareIndexConverter* GetInstance();

  // Asks `engine` for "global.system_info" and reads its static record.
  void Init(zel::Engine* engine);
  void Uninit();
  void Update(const zel::plugin::system_info::SystemBasicInfo& info);
  uint64_t GetGpuIndexCount() const { return gpu_indexes_.size(); }
  uint64_t GetGpuIndexAt(uint64_t position) const;
  uint64_t GetGpuPosition(uint64_t gpu_index) const;
  zel::plugin::system_info::DiskInfo FindDisk(const std::string& device_path) const;

  void ResetForTesting();

 private:
  HardwareIndexConverter();
  ~HardwareIndexConverter();

  std::unique_ptr<base::WeakPtrFactory<HardwareIndexConverter>> weak_factory_;
  std::shared_ptr<zel::Object> system_info_;
  std::vector<uint64_t> gpu_indexes_;
  std::vector<zel::plugin::system_info::DiskInfo> disks_;
};

}  // namespace curavel

#endif  // CURAVEL_HARDWARE_INDEX_CONVERTER_H_
