/*
 * Turns the machine's system record into a list of GPU numbers and a list of disks that can be
 * searched. Init fetches the record through the engine and passes a readable one to Update, which
 * replaces both lists; the lookups then work on those lists without asking the engine again. A
 * failed or unreadable reply leaves them unchanged.
 */
#include "curavel/hardware_index_converter.h"

#include "base/logging.h"

namespace curavel {

using zel::plugin::system_info::DiskInfo;
using zel::plugin::system_info::GpuInfo;
using zel::plugin::system_info::ParseSystemBasicInfo;
using zel::plugin::system_info::SystemBasicInfo;

std::optional<uint32_t> ParseHexUint32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The length test keeps a bare "0x" whole, so it fails below at the 'x' instead of becoming
  // empty.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(digit);
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // Leading zeros cost nothing, while "100000000" fails at its ninth digit.
    if (value > 0xffffffffu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

HardwareIndexConverter* HardwareIndexConverter::GetInstance() {
  static HardwareIndexConverter instance;
  return &instance;
}

HardwareIndexConverter::HardwareIndexConverter()
    : GlobalObjectClient("global.system_info"),
      weak_factory_(std::make_unique<base::WeakPtrFactory<HardwareIndexConverter>>(this)) {}
HardwareIndexConverter::~HardwareIndexConverter() = default;

void HardwareIndexConverter::ResetForTesting() {
  SetEngine(nullptr);
  CancelRequests();
  weak_factory_ = std::make_unique<base::WeakPtrFactory<HardwareIndexConverter>>(this);
  system_info_.reset();
  gpu_indexes_.clear();
  disks_.clear();
}

void HardwareIndexConverter::Init(zel::Engine* engine) {
  SetEngine(engine);
  base::WeakPtr<HardwareIndexConverter> weak = weak_factory_->GetWeakPtr();
  RequestObject([this, weak](std::shared_ptr<zel::Object> object) {
    // Holding the object here keeps a reference to it while the reply is pending.
    system_info_ = object;
    object->Invoke("action.get_system_info", "", [weak](bool ok, std::string result) {
      HardwareIndexConverter* converter = weak.get();
      if (!ok || !converter) {
        LOG(INFO) << "get system info failed";
        return;
      }
      std::optional<SystemBasicInfo> info = ParseSystemBasicInfo(result);
      if (!info) {
        // Kept as it was: the record did not read.
        LOG(INFO) << "get system info failed";
        return;
      }
      converter->Update(*info);
    });
  });
}

// The disk list is left in place, so FindDisk still answers afterwards.
void HardwareIndexConverter::Uninit() {
  SetEngine(nullptr);
  gpu_indexes_.clear();
}

void HardwareIndexConverter::Update(const SystemBasicInfo& info) {
  gpu_indexes_.clear();
  disks_.clear();
  for (const GpuInfo& gpu : info.gpus) {
    if (gpu.device_id.empty()) continue;
    // The text after the first dash is parsed: "0x00000000-0x0000D1B7" gives 0xD1B7, or 53687.
    // Skipped adapters take no slot, so positions count the accepted ones and may differ from
    // those in info.gpus.
    size_t dash = gpu.device_id.find('-');
    if (dash == std::string::npos) continue;
    if (auto value = ParseHexUint32(std::string_view(gpu.device_id).substr(dash + 1)))
      gpu_indexes_.push_back(*value);
  }
  disks_ = info.disks;
}

uint64_t HardwareIndexConverter::GetGpuIndexAt(uint64_t position) const {
  return position < gpu_indexes_.size() ? gpu_indexes_[position] : 0;
}

uint64_t HardwareIndexConverter::GetGpuPosition(uint64_t gpu_index) const {
  // Duplicates resolve to the first match. An unknown index gives 0, the same answer as the first
  // adapter, so callers cannot tell the two apart.
  for (size_t i = 0; i < gpu_indexes_.size(); ++i)
    if (gpu_indexes_[i] == gpu_index) return i;
  return 0;
}

DiskInfo HardwareIndexConverter::FindDisk(const std::string& device_path) const {
  // The comparison is exact, including case; a miss returns a default-constructed DiskInfo.
  for (const DiskInfo& disk : disks_)
    if (disk.device_id == device_path) return disk;
  return DiskInfo();
}

}  // namespace curavel
