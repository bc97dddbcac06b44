/*
 * Converts the basic system description, from operating system to screens, between records and
 * JSON text. Each record has one table that pairs JSON keys with members, and its writer and
 * reader both go through that table, so the two directions use the same keys. Writing starts at
 * WriteSystemBasicInfo and goes through the to_json overloads; parsing starts at
 * ParseSystemBasicInfo and goes through ReadFields with the failing options. The tables are
 * constants, and no other state is shared.
 */
#include "plugins/system_info/public/system_basic_info.h"

#include "base/json_text.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::system_info {

using nlohmann::json;
using record_fields::Field;
using record_fields::kFailing;

namespace {

// The string is the key in the JSON and the pointer is the member it fills. A member left out of
// its table is neither written nor read, and changing a key changes both directions at once, so
// text stored under the old key no longer matches.
const auto kOsFields = std::make_tuple(Field{"name", &OsInfo::name}, Field{"version", &OsInfo::version},
                                       Field{"install_time_s", &OsInfo::install_time_s},
                                       Field{"start_up_time_s", &OsInfo::start_up_time_s});

// A tuple is used because the members differ in type, which gives each entry a type of its own; an
// array couldn't hold them.
const auto kCpuFields =
    std::make_tuple(Field{"cores", &CpuInfo::cores}, Field{"logical_processors", &CpuInfo::logical_processors},
                    Field{"max_speed_mhz", &CpuInfo::max_speed_mhz}, Field{"model_name", &CpuInfo::model_name});

const auto kMemoryFields =
    std::make_tuple(Field{"physical_memory_available_bytes", &MemoryInfo::physical_memory_available_bytes},
                    Field{"physical_memory_total_bytes", &MemoryInfo::physical_memory_total_bytes},
                    Field{"page_file_available_bytes", &MemoryInfo::page_file_available_bytes},
                    Field{"page_file_total_bytes", &MemoryInfo::page_file_total_bytes},
                    Field{"hibernation_file_size_bytes", &MemoryInfo::hibernation_file_size_bytes});

const auto kGpuFields = std::make_tuple(
    Field{"physical_index", &GpuInfo::physical_index}, Field{"dedicated_memory_bytes", &GpuInfo::dedicated_memory_bytes},
    Field{"shared_memory_bytes", &GpuInfo::shared_memory_bytes}, Field{"device_id", &GpuInfo::device_id},
    Field{"display_name", &GpuInfo::display_name}, Field{"driver_version", &GpuInfo::driver_version});

const auto kVolumeFields = std::make_tuple(
    Field{"device_id", &VolumeInfo::device_id}, Field{"mount_point", &VolumeInfo::mount_point},
    Field{"file_system", &VolumeInfo::file_system}, Field{"drive_type", &VolumeInfo::drive_type},
    Field{"capacity_bytes", &VolumeInfo::capacity_bytes}, Field{"free_bytes", &VolumeInfo::free_bytes});

// The free and total sizes here belong to the disk itself and are separate entries from those of
// its volumes, so nothing in this table ties the sums together.
const auto kDiskFields = std::make_tuple(
    Field{"device_id", &DiskInfo::device_id}, Field{"disk_index", &DiskInfo::disk_index},
    Field{"type", &DiskInfo::type}, Field{"bus_type", &DiskInfo::bus_type},
    Field{"model_name", &DiskInfo::model_name}, Field{"capacity_bytes", &DiskInfo::capacity_bytes},
    Field{"free_bytes", &DiskInfo::free_bytes}, Field{"volumes", &DiskInfo::volumes});

// Width and height are the only entries in these tables with a third argument. Both give the same
// name, so a change to one has to be made to the other.
const auto kScreenFields = std::make_tuple(
    Field{"is_primary", &ScreenInfo::is_primary}, Field{"device_name", &ScreenInfo::device_name},
    Field{"hardware_id", &ScreenInfo::hardware_id}, Field{"width", &ScreenInfo::width, "resolution_current"},
    Field{"height", &ScreenInfo::height, "resolution_current"},
    Field{"refresh_rate_hz_current", &ScreenInfo::refresh_rate_hz_current},
    Field{"connected_adapter_model", &ScreenInfo::connected_adapter_model});

// The top-level table: a new section of the description has to be added here as well as getting
// its own table and overloads.
const auto kSystemFields = std::make_tuple(
    Field{"os", &SystemBasicInfo::os}, Field{"cpu", &SystemBasicInfo::cpu}, Field{"memory", &SystemBasicInfo::memory},
    Field{"gpus", &SystemBasicInfo::gpus}, Field{"disks", &SystemBasicInfo::disks},
    Field{"screens", &SystemBasicInfo::screens});

}  // namespace

// nlohmann finds these overloads by argument type when a record is turned into json, so they stay
// outside the unnamed namespace that hides the tables.
void to_json(json& j, const OsInfo& v) { record_fields::Write(j, v, kOsFields); }
void to_json(json& j, const CpuInfo& v) { record_fields::Write(j, v, kCpuFields); }
void to_json(json& j, const MemoryInfo& v) { record_fields::Write(j, v, kMemoryFields); }
void to_json(json& j, const GpuInfo& v) { record_fields::Write(j, v, kGpuFields); }
void to_json(json& j, const VolumeInfo& v) { record_fields::Write(j, v, kVolumeFields); }
void to_json(json& j, const DiskInfo& v) { record_fields::Write(j, v, kDiskFields); }
void to_json(json& j, const ScreenInfo& v) { record_fields::Write(j, v, kScreenFields); }
void to_json(json& j, const SystemBasicInfo& v) { record_fields::Write(j, v, kSystemFields); }

// The options come from the caller and are passed on unchanged, as is the result, so one table can
// serve strict and lenient reading alike.
bool ReadFields(const json& j, OsInfo* o, const record_fields::Options& options) {
  return record_fields::Read(j, o, kOsFields, options);
}
bool ReadFields(const json& j, CpuInfo* o, const record_fields::Options& options) {
  return record_fields::Read(j, o, kCpuFields, options);
}
bool ReadFields(const json& j, MemoryInfo* o, const record_fields::Options& options) {
  return record_fields::Read(j, o, kMemoryFields, options);
}
bool ReadFields(const json& j, GpuInfo* o, const record_fields::Options& options) {
  return record_fields::Read(j, o, kGpuFields, options);
}
bool ReadFields(const json& j, VolumeInfo* o, const record_fields::Options& options) {
  return record_fields::Read(j, o, kVolumeFields, options);
}
bool ReadFields(const json& j, DiskInfo* o, const record_fields::Options& options) {
  return record_fields::Read(j, o, kDiskFields, options);
}
bool ReadFields(const json& j, ScreenInfo* o, const record_fields::Options& options) {
  return record_fields::Read(j, o, kScreenFields, options);
}
// The overload ParseSystemBasicInfo calls; its false turns the whole parse into an empty result.
bool ReadFields(const json& j, SystemBasicInfo* o, const record_fields::Options& options) {
  return record_fields::Read(j, o, kSystemFields, options);
}

// The parentheses in json(info) matter: with braces nlohmann can take the record as an initializer
// list and build a one-element array around it.
std::string WriteSystemBasicInfo(const SystemBasicInfo& info) { return base::WriteJsonText(json(info)); }

// Gives either a complete description or nothing. The record is filled locally, so when reading
// fails partway the caller gets nullopt and never a half-filled one.
std::optional<SystemBasicInfo> ParseSystemBasicInfo(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  SystemBasicInfo info;
  // The discarded check has to come first: it stops malformed text before ReadFields is called on
  // a value that holds no JSON.
  if (parsed.is_discarded() || !ReadFields(parsed, &info, kFailing)) return std::nullopt;
  return info;
}

}  // namespace zel::plugin::system_info
