/*
 * Converts the usage, process, service and configuration records to and from JSON. Each record
 * type has one constant table that pairs JSON keys with members, and to_json, the FromJson
 * functions and ReadFields are thin calls that hand this table to record_fields, so writing and
 * reading use the same keys. The FromJson functions fix the kDefaulting rule, while ReadFields
 * takes its options from the caller. The process list has a second path: ProcListSax fills records
 * straight from parse events, using the same tables through key indexes built from them.
 */
#include "plugins/system_info/public/records.h"

#include "plugins/common/plain_json_reader.h"
#include "plugins/common/record_fields.h"

namespace zel::sysinfo {

using nlohmann::json;
using record_fields::Code;
using record_fields::Field;
using record_fields::kDefaulting;
using record_fields::kSkipping;

namespace {

// Also used for the items of gpu_info in ProcListSax. A json object keeps its keys sorted, so the
// order of entries does not show in the written text, but a renamed key does, and text written
// before the change would no longer fill that member.
const auto kGpuFields =
    std::make_tuple(Field{"adapter_luid", &GpuUsage::adapter_luid},
                    Field{"gpu_usage_3d_percent", &GpuUsage::gpu_usage_3d_percent},
                    Field{"gpu_usage_copy_percent", &GpuUsage::gpu_usage_copy_percent},
                    Field{"gpu_usage_encode_percent", &GpuUsage::gpu_usage_encode_percent},
                    Field{"gpu_usage_decode_percent", &GpuUsage::gpu_usage_decode_percent},
                    Field{"gpu_usage_other_percent", &GpuUsage::gpu_usage_other_percent});

const auto kCpuFields =
    std::make_tuple(Field{"cpu_usage_percent", &CpuUsage::cpu_usage_percent},
                    Field{"current_speed_mhz", &CpuUsage::current_speed_mhz});

const auto kMemoryFields = std::make_tuple(
    Field{"physical_memory_available_bytes", &MemoryUsage::physical_memory_available_bytes},
    Field{"physical_memory_total_bytes", &MemoryUsage::physical_memory_total_bytes},
    Field{"page_file_available_bytes", &MemoryUsage::page_file_available_bytes},
    Field{"page_file_total_bytes", &MemoryUsage::page_file_total_bytes});

const auto kVolumeFields =
    std::make_tuple(Field{"device_id", &VolumeUsage::device_id},
                    Field{"mount_point", &VolumeUsage::mount_point},
                    Field{"capacity_bytes", &VolumeUsage::capacity_bytes},
                    Field{"free_bytes", &VolumeUsage::free_bytes});

const auto kDiskFields =
    std::make_tuple(Field{"active_time_usage_percent", &DiskUsage::active_time_usage_percent},
                    Field{"io_read_bps", &DiskUsage::io_read_bps},
                    Field{"io_write_bps", &DiskUsage::io_write_bps},
                    Field{"io_read_count_ps", &DiskUsage::io_read_count_ps},
                    Field{"io_write_count_ps", &DiskUsage::io_write_count_ps},
                    Field{"disk_index", &DiskUsage::disk_index},
                    Field{"device_id", &DiskUsage::device_id},
                    Field{"volumes", &DiskUsage::volumes});

const auto kSystemUsageFields =
    std::make_tuple(Field{"cpu", &SystemUsage::cpu},
                    Field{"memory", &SystemUsage::memory},
                    Field{"disks", &SystemUsage::disks},
                    Field{"gpus", &SystemUsage::gpus});

// ProcUsageInfoFromJson and ProcListSax both read by this table. A new number or string member
// needs only an entry here, but a new list or nested record also needs its own state in
// ProcListSax, which enters gpu_info alone and skips other containers.
const auto kProcFields =
    std::make_tuple(Field{"pid", &ProcUsageInfo::pid},
                    Field{"parent_pid", &ProcUsageInfo::parent_pid},
                    Field{"cpu_usage_percent", &ProcUsageInfo::cpu_usage_percent},
                    Field{"running_time_us", &ProcUsageInfo::running_time_us},
                    Field{"private_bytes", &ProcUsageInfo::private_bytes},
                    Field{"working_set", &ProcUsageInfo::working_set},
                    Field{"private_working_set", &ProcUsageInfo::private_working_set},
                    Field{"page_faults", &ProcUsageInfo::page_faults},
                    Field{"io_read_rate_bps", &ProcUsageInfo::io_read_rate_bps},
                    Field{"io_write_rate_bps", &ProcUsageInfo::io_write_rate_bps},
                    Field{"io_read_count_delta", &ProcUsageInfo::io_read_count_delta},
                    Field{"io_write_count_delta", &ProcUsageInfo::io_write_count_delta},
                    Field{"name", &ProcUsageInfo::name},
                    Field{"path", &ProcUsageInfo::path},
                    Field{"cmd_line", &ProcUsageInfo::cmd_line},
                    Field{"gpu_info", &ProcUsageInfo::gpu_info});

// Shares many keys with kProcFields but is bound to another type, so renaming a key in one table
// leaves the other as it was.
const auto kTotalFields =
    std::make_tuple(Field{"proc_num", &SystemTotalUsage::proc_num},
                    Field{"cpu_usage_percent", &SystemTotalUsage::cpu_usage_percent},
                    Field{"private_bytes", &SystemTotalUsage::private_bytes},
                    Field{"working_set", &SystemTotalUsage::working_set},
                    Field{"page_faults", &SystemTotalUsage::page_faults},
                    Field{"io_read_rate_bps", &SystemTotalUsage::io_read_rate_bps},
                    Field{"io_write_rate_bps", &SystemTotalUsage::io_write_rate_bps},
                    Field{"io_read_count_delta", &SystemTotalUsage::io_read_count_delta},
                    Field{"io_write_count_delta", &SystemTotalUsage::io_write_count_delta},
                    Field{"gpu_info", &SystemTotalUsage::gpu_info});

const auto kPathFields = std::make_tuple(Field{"name", &ProcPathInfo::name},
                                         Field{"path", &ProcPathInfo::path});

const auto kModuleFields = std::make_tuple(Field{"mod_base", &ProcModuleInfo::mod_base},
                                           Field{"size", &ProcModuleInfo::size},
                                           Field{"name", &ProcModuleInfo::name},
                                           Field{"path", &ProcModuleInfo::path});

const auto kRestartFields =
    std::make_tuple(Field{"name", &ProcRestartParam::name},
                    Field{"path", &ProcRestartParam::path},
                    Field{"cmd_line", &ProcRestartParam::cmd_line},
                    Field{"curr_dir", &ProcRestartParam::curr_dir});

const auto kQueryFields = std::make_tuple(Field{"sort_key", &ProcQueryInfo::sort_key},
                                          Field{"sort_info", &ProcQueryInfo::sort_info},
                                          Field{"top_n", &ProcQueryInfo::top_n});

const auto kInfoRequestFields = std::make_tuple(Field{"use_pid", &ProcInfoRequest::use_pid},
                                                Field{"pid", &ProcInfoRequest::pid});

const auto kModuleQueryFields =
    std::make_tuple(Field{"pid", &ProcModuleQuery::pid},
                    Field{"proc_name", &ProcModuleQuery::proc_name});

// state is wrapped in Code where the other members use Field; swapping the wrapper can change
// which JSON kinds the member accepts.
const auto kSecurityFields = std::make_tuple(Field{"name", &SecurityProduct::name},
                                             Field{"path", &SecurityProduct::path},
                                             Field{"type", &SecurityProduct::type},
                                             Code{"state", &SecurityProduct::state});

const auto kServiceFields =
    std::make_tuple(Field{"server_name", &ServiceStatusInfo::server_name},
                    Field{"product_name", &ServiceStatusInfo::product_name},
                    Field{"full_path", &ServiceStatusInfo::full_path},
                    Field{"state", &ServiceStatusInfo::state});

const auto kCurrentAppFields = std::make_tuple(Field{"name", &CurrentAppInfo::name},
                                               Field{"state", &CurrentAppInfo::state});

const auto kThirdSoftwareFields = std::make_tuple(
    Field{"antivirus", &ThirdSoftwareInfo::antivirus},
    Field{"firewall", &ThirdSoftwareInfo::firewall},
    Field{"drivers", &ThirdSoftwareInfo::drivers},
    Field{"current_app", &ThirdSoftwareInfo::current_app});

// key is read as a Code, unlike the two values beside it.
const auto kEnvFields = std::make_tuple(Code{"key", &SysEnvConfig::key},
                                        Field{"value1", &SysEnvConfig::value1},
                                        Field{"value2", &SysEnvConfig::value2});

const auto kVdiFields =
    std::make_tuple(Field{"manufacturer", &VdiManufacturer::manufacturer},
                    Field{"product_name", &VdiManufacturer::product_name});

// A fresh record with its fields read, a member of the wrong kind taking its
// default.
template <typename R, typename Fields>
R Read(const json& j, const Fields& fields) {
  // Must reach ReadFresh untouched: a key missing from j leaves its member as the type itself
  // initialises it.
  R v;
  // Nothing about bad input is passed on, so the caller cannot tell JSON of the wrong shape from a
  // record that really holds defaults.
  record_fields::ReadFresh(j, &v, fields, kDefaulting);
  return v;
}

}  // namespace


// nlohmann::json finds these overloads by argument-dependent lookup, so they have to stay in the
// same namespace as the records. They are also what lets a container of records be turned into a
// JSON array.
void to_json(json& j, const GpuUsage& v) { record_fields::Write(j, v, kGpuFields); }
void to_json(json& j, const CpuUsage& v) { record_fields::Write(j, v, kCpuFields); }
void to_json(json& j, const MemoryUsage& v) { record_fields::Write(j, v, kMemoryFields); }
void to_json(json& j, const VolumeUsage& v) { record_fields::Write(j, v, kVolumeFields); }
void to_json(json& j, const DiskUsage& v) { record_fields::Write(j, v, kDiskFields); }
void to_json(json& j, const SystemUsage& v) { record_fields::Write(j, v, kSystemUsageFields); }
void to_json(json& j, const ProcUsageInfo& v) { record_fields::Write(j, v, kProcFields); }
void to_json(json& j, const SystemTotalUsage& v) { record_fields::Write(j, v, kTotalFields); }
void to_json(json& j, const ProcPathInfo& v) { record_fields::Write(j, v, kPathFields); }
void to_json(json& j, const ProcModuleInfo& v) { record_fields::Write(j, v, kModuleFields); }
void to_json(json& j, const ProcRestartParam& v) { record_fields::Write(j, v, kRestartFields); }
void to_json(json& j, const ProcQueryInfo& v) { record_fields::Write(j, v, kQueryFields); }
void to_json(json& j, const ProcInfoRequest& v) { record_fields::Write(j, v, kInfoRequestFields); }
void to_json(json& j, const ProcModuleQuery& v) { record_fields::Write(j, v, kModuleQueryFields); }
void to_json(json& j, const SecurityProduct& v) { record_fields::Write(j, v, kSecurityFields); }
void to_json(json& j, const ServiceStatusInfo& v) { record_fields::Write(j, v, kServiceFields); }
void to_json(json& j, const CurrentAppInfo& v) { record_fields::Write(j, v, kCurrentAppFields); }
void to_json(json& j, const ThirdSoftwareInfo& v) { record_fields::Write(j, v, kThirdSoftwareFields); }
void to_json(json& j, const SysEnvConfig& v) { record_fields::Write(j, v, kEnvFields); }
void to_json(json& j, const VdiManufacturer& v) { record_fields::Write(j, v, kVdiFields); }

// These all read with kDefaulting. Where a ReadFields overload exists further down, it reads by
// the same table but lets the caller choose the options and returns a bool.
GpuUsage GpuUsageFromJson(const json& j) { return Read<GpuUsage>(j, kGpuFields); }
CpuUsage CpuUsageFromJson(const json& j) { return Read<CpuUsage>(j, kCpuFields); }
MemoryUsage MemoryUsageFromJson(const json& j) { return Read<MemoryUsage>(j, kMemoryFields); }
VolumeUsage VolumeUsageFromJson(const json& j) { return Read<VolumeUsage>(j, kVolumeFields); }
DiskUsage DiskUsageFromJson(const json& j) { return Read<DiskUsage>(j, kDiskFields); }
SystemUsage SystemUsageFromJson(const json& j) { return Read<SystemUsage>(j, kSystemUsageFields); }
ProcUsageInfo ProcUsageInfoFromJson(const json& j) { return Read<ProcUsageInfo>(j, kProcFields); }
SystemTotalUsage SystemTotalUsageFromJson(const json& j) {
  return Read<SystemTotalUsage>(j, kTotalFields);
}
ProcPathInfo ProcPathInfoFromJson(const json& j) { return Read<ProcPathInfo>(j, kPathFields); }
ProcModuleInfo ProcModuleInfoFromJson(const json& j) { return Read<ProcModuleInfo>(j, kModuleFields); }
ProcRestartParam ProcRestartParamFromJson(const json& j) {
  return Read<ProcRestartParam>(j, kRestartFields);
}
ProcQueryInfo ProcQueryInfoFromJson(const json& j) { return Read<ProcQueryInfo>(j, kQueryFields); }
ProcInfoRequest ProcInfoRequestFromJson(const json& j) {
  return Read<ProcInfoRequest>(j, kInfoRequestFields);
}
ProcModuleQuery ProcModuleQueryFromJson(const json& j) {
  return Read<ProcModuleQuery>(j, kModuleQueryFields);
}
SecurityProduct SecurityProductFromJson(const json& j) {
  return Read<SecurityProduct>(j, kSecurityFields);
}
ServiceStatusInfo ServiceStatusInfoFromJson(const json& j) {
  return Read<ServiceStatusInfo>(j, kServiceFields);
}
ThirdSoftwareInfo ThirdSoftwareInfoFromJson(const json& j) {
  return Read<ThirdSoftwareInfo>(j, kThirdSoftwareFields);
}
SysEnvConfig SysEnvConfigFromJson(const json& j) { return Read<SysEnvConfig>(j, kEnvFields); }
VdiManufacturer VdiManufacturerFromJson(const json& j) { return Read<VdiManufacturer>(j, kVdiFields); }

std::vector<SysEnvConfig> SysEnvConfigListFromJson(const json& j) {
  std::vector<SysEnvConfig> list;
  // Uses kDefaulting like the single-record readers, not the kSkippingItems that the recently-run
  // list is read with.
  record_fields::ReadValue(j, &list, kDefaulting);
  return list;
}

namespace {

// Namespace-scope objects in one source file are initialised from top to bottom, so the indexes
// must stay below the tables they are built from, and kGpuInfo below kProcKeys.
const record_fields::KeyIndex kProcKeys(kProcFields);
const record_fields::KeyIndex kGpuKeys(kGpuFields);
// Found by key rather than written as a number, so entries of kProcFields can be reordered freely.
// The text must match the key in the table exactly, or Open would no longer recognise the GPU
// list.
const size_t kGpuInfo = kProcKeys.Find("gpu_info");

// Reads the array of records as the document reader would, without the
// document: a later duplicate key replaces the earlier value, also when it
// is of another kind.
class ProcListSax final : public record_reader::RecordSax<ProcListSax> {
 public:
  // The list must outlive the parse, as it is filled while events arrive. This class only appends
  // records to it and never clears it.
  explicit ProcListSax(std::vector<ProcUsageInfo>* out) : out_(out) {}

  // A key is looked up once, among the fields of the record it is read in.
  bool key_text(std::string_view k) { return Key(k); }
  // Both key entry points end in Key, so the state moves the same way whichever one the parser
  // calls.
  bool key(string_t& k) override { return Key(k); }

 private:
  // Lets the base class reach the private Scalar, Open and Close, which nothing in this class
  // calls itself.
  friend class record_reader::RecordSax<ProcListSax>;

  // The innermost container being read into. For [{"gpu_info":[{}]}] the state goes from kTop to
  // kList, kRecord, kGpuList and kGpu, then back one step with each Close.
  enum class Where : uint8_t { kTop, kList, kRecord, kGpuList, kGpu };

  // `value` is a JSON value or the text of a string.
  template <typename Value>
  bool Scalar(Value&& value) {
    // Inside a skipped container the member has already been dealt with, so values there must not
    // touch the record.
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::kTop: return false;  // not an array
      // An item that is not an object still gives a record, with all defaults: [1,{"pid":7}]
      // yields two records, the second with pid 7.
      case Where::kList: out_->emplace_back(); break;
      // field_ was set by the key just before this value. The record is reached through back()
      // each time, since a pointer kept from earlier could dangle once the vector grows.
      case Where::kRecord: record_fields::Take(kProcFields, field_, value, &out_->back(), kDefaulting); break;
      // Same rule as for the outer list: a number or string among the GPU items becomes a default
      // GpuUsage instead of vanishing.
      case Where::kGpuList: out_->back().gpu_info.emplace_back(); break;
      case Where::kGpu:
        record_fields::Take(kGpuFields, field_, value, &out_->back().gpu_info.back(), kDefaulting);
        break;
    }
    return true;
  }

  // A container the record does not read into is skipped whole, and the
  // member under its key reads as it reads one.
  bool Open(bool object) {
    // Only the depth counts here, so that the matching Close can tell inner ends from the end of
    // the skipped container.
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (where_) {
      case Where::kTop:
        // The text must be an array at the top; returning false for an object ends the parse, as
        // Scalar does for a lone value.
        if (object) return false;
        where_ = Where::kList;
        return true;
      case Where::kList:
        // Appended before the kind is checked, because an array in this place also counts as one
        // default record. The break then leads to the skipping below.
        out_->emplace_back();
        if (!object) break;
        where_ = Where::kRecord;
        return true;
      case Where::kRecord:
        // Only an array under gpu_info is entered. An object under that key falls through to Take
        // like any other container that does not fit.
        if (!object && field_ == kGpuInfo) {
          // Without this, a second gpu_info key in the same record would add its items to those of
          // the first instead of replacing them.
          out_->back().gpu_info.clear();
          where_ = Where::kGpuList;
          return true;
        }
        // The contents are never read, so a placeholder of the same kind, object or array, stands
        // in for the value. Take must still be called: it lets a container under a repeated key
        // override the value read earlier.
        record_fields::Take(kProcFields, field_, Placeholder(object), &out_->back(), kDefaulting);
        break;
      case Where::kGpuList:
        // As with records, the entry is added first, so a nested array counts as one default GPU
        // entry and is then skipped.
        out_->back().gpu_info.emplace_back();
        if (!object) break;
        where_ = Where::kGpu;
        return true;
      case Where::kGpu:
        // No member of a GPU entry is entered as a container here, so objects and arrays are both
        // handled by Take and then skipped.
        record_fields::Take(kGpuFields, field_, Placeholder(object), &out_->back().gpu_info.back(), kDefaulting);
        break;
    }
    // Reached only by the cases that break. For "name":{"a":[1]} the depth goes 1, 2, 1, 0, and
    // reading resumes at the next key of the record.
    skip_ = 1;
    return true;
  }

  bool Key(std::string_view k) {
    // Keys of a skipped container are not looked up; one that happens to be called "pid" must not
    // be taken for the record's own.
    if (skip_ > 0) return true;
    // One field_ serves both levels. After a GPU list closes it still holds a GPU place, but in
    // JSON the next value in the record comes after a new key, which sets it again.
    if (where_ == Where::kRecord) field_ = kProcKeys.Find(k);
    if (where_ == Where::kGpu) field_ = kGpuKeys.Find(k);
    return true;
  }

  bool Close() {
    // The Close that brings the depth to 0 belongs to the skipped container itself, so where_ is
    // still the state it was opened in and must not move.
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // Exact reverse of the steps in Open; a new state has to be added to both, and to Scalar.
    switch (where_) {
      case Where::kTop: break;
      case Where::kList: where_ = Where::kTop; break;
      case Where::kRecord: where_ = Where::kList; break;
      case Where::kGpuList: where_ = Where::kRecord; break;
      case Where::kGpu: where_ = Where::kGpuList; break;
    }
    return true;
  }

  std::vector<ProcUsageInfo>* out_;
  // Back at kTop once the outer array has closed, the same value as before the parse started.
  Where where_ = Where::kTop;
  size_t field_ = 0;  // the last key's place in its record's field list
  // Number of open containers being skipped; 0 while values are read into records.
  int skip_ = 0;
};

}  // namespace

bool ProcUsageInfoListFromText(std::string_view text, std::vector<ProcUsageInfo>* out) {
  // Records are appended while the text is still being parsed, so an error near its end comes
  // after earlier records were already built. Check the returned bool before relying on the list.
  return record_reader::ReadJsonText<ProcListSax>(text, out);
}

// The overloads from here on differ only in record type and table. Each type must be paired with
// its own table, whose member pointers belong to that type.
bool ReadFields(const json& j, GpuUsage* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kGpuFields, options);
}
bool ReadFields(const json& j, CpuUsage* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kCpuFields, options);
}
bool ReadFields(const json& j, MemoryUsage* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kMemoryFields, options);
}
bool ReadFields(const json& j, VolumeUsage* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kVolumeFields, options);
}
bool ReadFields(const json& j, DiskUsage* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kDiskFields, options);
}
bool ReadFields(const json& j, SystemUsage* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kSystemUsageFields, options);
}
bool ReadFields(const json& j, SecurityProduct* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kSecurityFields, options);
}
bool ReadFields(const json& j, ServiceStatusInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kServiceFields, options);
}
// CurrentAppInfo has this overload and a to_json but no FromJson function beside the others, so
// reading one means choosing the options.
bool ReadFields(const json& j, CurrentAppInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kCurrentAppFields, options);
}
bool ReadFields(const json& j, ThirdSoftwareInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kThirdSoftwareFields, options);
}
// With the caller's options this can treat a bad member differently from SysEnvConfigFromJson,
// which always uses kDefaulting.
bool ReadFields(const json& j, SysEnvConfig* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kEnvFields, options);
}
bool ReadFields(const json& j, VdiManufacturer* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kVdiFields, options);
}

}  // namespace zel::sysinfo
