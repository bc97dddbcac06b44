#include "plugins/system_info/public/system_basic_info.h"

#include "base/json_text.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::system_info {

using nlohmann::json;
using record_reader::Member;

void to_json(json& j, const OsInfo& v) {
  j = json{{"name", v.name}, {"version", v.version}, {"install_time_s", v.install_time_s},
           {"start_up_time_s", v.start_up_time_s}};
}
void to_json(json& j, const CpuInfo& v) {
  j = json{{"cores", v.cores}, {"logical_processors", v.logical_processors},
           {"max_speed_mhz", v.max_speed_mhz}, {"model_name", v.model_name}};
}
void to_json(json& j, const MemoryInfo& v) {
  j = json{{"physical_memory_available_bytes", v.physical_memory_available_bytes},
           {"physical_memory_total_bytes", v.physical_memory_total_bytes},
           {"page_file_available_bytes", v.page_file_available_bytes},
           {"page_file_total_bytes", v.page_file_total_bytes},
           {"hibernation_file_size_bytes", v.hibernation_file_size_bytes}};
}
void to_json(json& j, const GpuInfo& v) {
  j = json{{"physical_index", v.physical_index}, {"dedicated_memory_bytes", v.dedicated_memory_bytes},
           {"shared_memory_bytes", v.shared_memory_bytes}, {"device_id", v.device_id},
           {"display_name", v.display_name}, {"driver_version", v.driver_version}};
}
void to_json(json& j, const VolumeInfo& v) {
  j = json{{"device_id", v.device_id}, {"mount_point", v.mount_point},
           {"file_system", v.file_system}, {"drive_type", v.drive_type},
           {"capacity_bytes", v.capacity_bytes}, {"free_bytes", v.free_bytes}};
}
void to_json(json& j, const DiskInfo& v) {
  j = json{{"device_id", v.device_id}, {"disk_index", v.disk_index}, {"type", v.type},
           {"bus_type", v.bus_type}, {"model_name", v.model_name},
           {"capacity_bytes", v.capacity_bytes}, {"free_bytes", v.free_bytes},
           {"volumes", v.volumes}};
}
void to_json(json& j, const ScreenInfo& v) {
  j = json{{"is_primary", v.is_primary}, {"device_name", v.device_name},
           {"hardware_id", v.hardware_id}, {"resolution_current", json{{"width", v.width}, {"height", v.height}}},
           {"refresh_rate_hz_current", v.refresh_rate_hz_current},
           {"connected_adapter_model", v.connected_adapter_model}};
}
void to_json(json& j, const SystemBasicInfo& v) {
  j = json{{"os", v.os}, {"cpu", v.cpu}, {"memory", v.memory},
           {"gpus", v.gpus}, {"disks", v.disks}, {"screens", v.screens}};
}

bool ReadRecord(const json& j, OsInfo* o) {
  if (!j.is_object()) return false;
  OsInfo v;
  bool ok = Member(j, "name", &v.name) && Member(j, "version", &v.version) &&
            Member(j, "install_time_s", &v.install_time_s) &&
            Member(j, "start_up_time_s", &v.start_up_time_s);
  if (ok) *o = std::move(v);
  return ok;
}
bool ReadRecord(const json& j, CpuInfo* o) {
  if (!j.is_object()) return false;
  CpuInfo v;
  bool ok = Member(j, "cores", &v.cores) && Member(j, "logical_processors", &v.logical_processors) &&
            Member(j, "max_speed_mhz", &v.max_speed_mhz) && Member(j, "model_name", &v.model_name);
  if (ok) *o = std::move(v);
  return ok;
}
bool ReadRecord(const json& j, MemoryInfo* o) {
  if (!j.is_object()) return false;
  MemoryInfo v;
  bool ok = Member(j, "physical_memory_available_bytes", &v.physical_memory_available_bytes) &&
            Member(j, "physical_memory_total_bytes", &v.physical_memory_total_bytes) &&
            Member(j, "page_file_available_bytes", &v.page_file_available_bytes) &&
            Member(j, "page_file_total_bytes", &v.page_file_total_bytes) &&
            Member(j, "hibernation_file_size_bytes", &v.hibernation_file_size_bytes);
  if (ok) *o = std::move(v);
  return ok;
}
bool ReadRecord(const json& j, GpuInfo* o) {
  if (!j.is_object()) return false;
  GpuInfo v;
  bool ok = Member(j, "physical_index", &v.physical_index) &&
            Member(j, "dedicated_memory_bytes", &v.dedicated_memory_bytes) &&
            Member(j, "shared_memory_bytes", &v.shared_memory_bytes) &&
            Member(j, "device_id", &v.device_id) && Member(j, "display_name", &v.display_name) &&
            Member(j, "driver_version", &v.driver_version);
  if (ok) *o = std::move(v);
  return ok;
}
bool ReadRecord(const json& j, VolumeInfo* o) {
  if (!j.is_object()) return false;
  VolumeInfo v;
  bool ok = Member(j, "device_id", &v.device_id) && Member(j, "mount_point", &v.mount_point) &&
            Member(j, "file_system", &v.file_system) && Member(j, "drive_type", &v.drive_type) &&
            Member(j, "capacity_bytes", &v.capacity_bytes) && Member(j, "free_bytes", &v.free_bytes);
  if (ok) *o = std::move(v);
  return ok;
}
bool ReadRecord(const json& j, DiskInfo* o) {
  if (!j.is_object()) return false;
  DiskInfo v;
  bool ok = Member(j, "device_id", &v.device_id) && Member(j, "disk_index", &v.disk_index) &&
            Member(j, "type", &v.type) && Member(j, "bus_type", &v.bus_type) &&
            Member(j, "model_name", &v.model_name) && Member(j, "capacity_bytes", &v.capacity_bytes) &&
            Member(j, "free_bytes", &v.free_bytes) && Member(j, "volumes", &v.volumes);
  if (ok) *o = std::move(v);
  return ok;
}
namespace {
bool ReadResolution(const json& screen, ScreenInfo* v) {
  auto it = screen.find("resolution_current");
  if (it == screen.end()) return true;
  return it->is_object() && Member(*it, "width", &v->width) && Member(*it, "height", &v->height);
}
}  // namespace

bool ReadRecord(const json& j, ScreenInfo* o) {
  if (!j.is_object()) return false;
  ScreenInfo v;
  bool ok = Member(j, "is_primary", &v.is_primary) && Member(j, "device_name", &v.device_name) &&
            Member(j, "hardware_id", &v.hardware_id) &&
            ReadResolution(j, &v) &&
            Member(j, "refresh_rate_hz_current", &v.refresh_rate_hz_current) &&
            Member(j, "connected_adapter_model", &v.connected_adapter_model);
  if (ok) *o = std::move(v);
  return ok;
}
bool ReadRecord(const json& j, SystemBasicInfo* o) {
  if (!j.is_object()) return false;
  SystemBasicInfo v;
  bool ok = Member(j, "os", &v.os) && Member(j, "cpu", &v.cpu) && Member(j, "memory", &v.memory) &&
            Member(j, "gpus", &v.gpus) && Member(j, "disks", &v.disks) &&
            Member(j, "screens", &v.screens);
  if (ok) *o = std::move(v);
  return ok;
}

std::string WriteSystemBasicInfo(const SystemBasicInfo& info) { return base::WriteJsonText(json(info)); }

std::optional<SystemBasicInfo> ParseSystemBasicInfo(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  SystemBasicInfo info;
  if (parsed.is_discarded() || !ReadRecord(parsed, &info)) return std::nullopt;
  return info;
}

}  // namespace zel::plugin::system_info
