#include "plugins/system_info/public/records.h"

#include <charconv>
#include <cmath>

#include "base/json_text.h"
#include "plugins/common/plain_json_reader.h"
#include "plugins/common/record_reader.h"

namespace zel::sysinfo {

using nlohmann::json;

void to_json(json& j, const GpuUsage& v) {
  j = json{{"adapter_luid", v.adapter_luid},
              {"gpu_usage_3d_percent", v.gpu_usage_3d_percent},
              {"gpu_usage_copy_percent", v.gpu_usage_copy_percent},
              {"gpu_usage_encode_percent", v.gpu_usage_encode_percent},
              {"gpu_usage_decode_percent", v.gpu_usage_decode_percent},
              {"gpu_usage_other_percent", v.gpu_usage_other_percent}};
}

void to_json(json& j, const CpuUsage& v) {
  j = json{{"cpu_usage_percent", v.cpu_usage_percent}, {"current_speed_mhz", v.current_speed_mhz}};
}

void to_json(json& j, const MemoryUsage& v) {
  j = json{{"physical_memory_available_bytes", v.physical_memory_available_bytes},
              {"physical_memory_total_bytes", v.physical_memory_total_bytes},
              {"page_file_available_bytes", v.page_file_available_bytes},
              {"page_file_total_bytes", v.page_file_total_bytes}};
}

void to_json(json& j, const VolumeUsage& v) {
  j = json{{"device_id", v.device_id},
              {"mount_point", v.mount_point},
              {"capacity_bytes", v.capacity_bytes},
              {"free_bytes", v.free_bytes}};
}

void to_json(json& j, const DiskUsage& v) {
  j = json{{"active_time_usage_percent", v.active_time_usage_percent},
              {"io_read_bps", v.io_read_bps},
              {"io_write_bps", v.io_write_bps},
              {"io_read_count_ps", v.io_read_count_ps},
              {"io_write_count_ps", v.io_write_count_ps},
              {"disk_index", v.disk_index},
              {"device_id", v.device_id},
              {"volumes", v.volumes}};
}

void to_json(json& j, const SystemUsage& v) {
  j = json{{"cpu", v.cpu},
              {"memory", v.memory},
              {"disks", v.disks},
              {"gpus", v.gpus}};
}

void to_json(json& j, const ProcUsageInfo& v) {
  j = json{{"pid", v.pid},
              {"parent_pid", v.parent_pid},
              {"cpu_usage_percent", v.cpu_usage_percent},
              {"running_time_us", v.running_time_us},
              {"private_bytes", v.private_bytes},
              {"working_set", v.working_set},
              {"private_working_set", v.private_working_set},
              {"page_faults", v.page_faults},
              {"io_read_rate_bps", v.io_read_rate_bps},
              {"io_write_rate_bps", v.io_write_rate_bps},
              {"io_read_count_delta", v.io_read_count_delta},
              {"io_write_count_delta", v.io_write_count_delta},
              {"name", v.name},
              {"path", v.path},
              {"cmd_line", v.cmd_line},
              {"gpu_info", v.gpu_info}};
}

void to_json(json& j, const SystemTotalUsage& v) {
  j = json{{"proc_num", v.proc_num},
              {"cpu_usage_percent", v.cpu_usage_percent},
              {"private_bytes", v.private_bytes},
              {"working_set", v.working_set},
              {"page_faults", v.page_faults},
              {"io_read_rate_bps", v.io_read_rate_bps},
              {"io_write_rate_bps", v.io_write_rate_bps},
              {"io_read_count_delta", v.io_read_count_delta},
              {"io_write_count_delta", v.io_write_count_delta},
              {"gpu_info", v.gpu_info}};
}

void to_json(json& j, const ProcPathInfo& v) { j = json{{"name", v.name}, {"path", v.path}}; }

void to_json(json& j, const ProcModuleInfo& v) {
  j = json{{"mod_base", v.mod_base}, {"size", v.size}, {"name", v.name}, {"path", v.path}};
}

void to_json(json& j, const SecurityProduct& v) {
  j = json{{"name", v.name}, {"path", v.path}, {"type", v.type}, {"state", v.state}};
}

void to_json(json& j, const ProcRestartParam& v) {
  j = json{{"name", v.name}, {"path", v.path}, {"cmd_line", v.cmd_line}, {"curr_dir", v.curr_dir}};
}

void to_json(json& j, const ServiceStatusInfo& v) {
  j = json{{"server_name", v.server_name},
              {"product_name", v.product_name},
              {"full_path", v.full_path},
              {"state", v.state}};
}

void to_json(json& j, const ThirdSoftwareInfo& v) {
  j = json{{"antivirus", v.antivirus},
              {"firewall", v.firewall},
              {"drivers", v.drivers},
              {"current_app", json{{"name", v.current_app.name}, {"state", v.current_app.state}}}};
}

void to_json(json& j, const SysEnvConfig& v) { j = json{{"key", v.key}, {"value1", v.value1}, {"value2", v.value2}}; }

void to_json(json& j, const VdiManufacturer& v) {
  j = json{{"manufacturer", v.manufacturer}, {"product_name", v.product_name}};
}

namespace {
float F(const json& j, const char* key) { return static_cast<float>(base::JsonDouble(j, key)); }
uint32_t U32(const json& j, const char* key) { return static_cast<uint32_t>(base::JsonUint(j, key)); }

// The array under `key`, each element read with `read`; not an array reads
// as empty.
template <typename T>
std::vector<T> List(const json& j, const char* key, T (*read)(const json&)) {
  std::vector<T> list;
  if (!j.is_object()) return list;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return list;
  list.reserve(it->size());
  for (const json& item : *it) list.push_back(read(item));
  return list;
}

std::vector<GpuUsage> GpuList(const json& j) { return List(j, "gpu_info", &GpuUsageFromJson); }

const json& Object(const json& j, const char* key) {
  static const json empty = json::object();
  if (!j.is_object()) return empty;
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : empty;
}
}  // namespace

GpuUsage GpuUsageFromJson(const json& j) {
  GpuUsage v;
  v.adapter_luid = U32(j, "adapter_luid");
  v.gpu_usage_3d_percent = F(j, "gpu_usage_3d_percent");
  v.gpu_usage_copy_percent = F(j, "gpu_usage_copy_percent");
  v.gpu_usage_encode_percent = F(j, "gpu_usage_encode_percent");
  v.gpu_usage_decode_percent = F(j, "gpu_usage_decode_percent");
  v.gpu_usage_other_percent = F(j, "gpu_usage_other_percent");
  return v;
}

CpuUsage CpuUsageFromJson(const json& j) {
  return {F(j, "cpu_usage_percent"), static_cast<int32_t>(base::JsonInt(j, "current_speed_mhz"))};
}

MemoryUsage MemoryUsageFromJson(const json& j) {
  return {base::JsonUint(j, "physical_memory_available_bytes"), base::JsonUint(j, "physical_memory_total_bytes"),
          base::JsonUint(j, "page_file_available_bytes"), base::JsonUint(j, "page_file_total_bytes")};
}

VolumeUsage VolumeUsageFromJson(const json& j) {
  return {base::JsonString(j, "device_id"), base::JsonString(j, "mount_point"), base::JsonInt(j, "capacity_bytes"),
          base::JsonInt(j, "free_bytes")};
}

DiskUsage DiskUsageFromJson(const json& j) {
  DiskUsage v;
  v.active_time_usage_percent = F(j, "active_time_usage_percent");
  v.io_read_bps = base::JsonUint(j, "io_read_bps");
  v.io_write_bps = base::JsonUint(j, "io_write_bps");
  v.io_read_count_ps = base::JsonUint(j, "io_read_count_ps");
  v.io_write_count_ps = base::JsonUint(j, "io_write_count_ps");
  v.disk_index = static_cast<int32_t>(base::JsonInt(j, "disk_index"));
  v.device_id = base::JsonString(j, "device_id");
  v.volumes = List(j, "volumes", &VolumeUsageFromJson);
  return v;
}

SystemUsage SystemUsageFromJson(const json& j) {
  SystemUsage v;
  v.cpu = CpuUsageFromJson(Object(j, "cpu"));
  v.memory = MemoryUsageFromJson(Object(j, "memory"));
  v.disks = List(j, "disks", &DiskUsageFromJson);
  v.gpus = List(j, "gpus", &GpuUsageFromJson);
  return v;
}

ProcUsageInfo ProcUsageInfoFromJson(const json& j) {
  ProcUsageInfo v;
  v.pid = U32(j, "pid");
  v.parent_pid = U32(j, "parent_pid");
  v.cpu_usage_percent = F(j, "cpu_usage_percent");
  v.running_time_us = base::JsonUint(j, "running_time_us");
  v.private_bytes = base::JsonUint(j, "private_bytes");
  v.working_set = base::JsonUint(j, "working_set");
  v.private_working_set = base::JsonUint(j, "private_working_set");
  v.page_faults = U32(j, "page_faults");
  v.io_read_rate_bps = base::JsonUint(j, "io_read_rate_bps");
  v.io_write_rate_bps = base::JsonUint(j, "io_write_rate_bps");
  v.io_read_count_delta = base::JsonUint(j, "io_read_count_delta");
  v.io_write_count_delta = base::JsonUint(j, "io_write_count_delta");
  v.name = base::JsonString(j, "name");
  v.path = base::JsonString(j, "path");
  v.cmd_line = base::JsonString(j, "cmd_line");
  v.gpu_info = GpuList(j);
  return v;
}

SystemTotalUsage SystemTotalUsageFromJson(const json& j) {
  SystemTotalUsage v;
  v.proc_num = base::JsonUint(j, "proc_num");
  v.cpu_usage_percent = F(j, "cpu_usage_percent");
  v.private_bytes = base::JsonUint(j, "private_bytes");
  v.working_set = base::JsonUint(j, "working_set");
  v.page_faults = base::JsonUint(j, "page_faults");
  v.io_read_rate_bps = base::JsonUint(j, "io_read_rate_bps");
  v.io_write_rate_bps = base::JsonUint(j, "io_write_rate_bps");
  v.io_read_count_delta = base::JsonUint(j, "io_read_count_delta");
  v.io_write_count_delta = base::JsonUint(j, "io_write_count_delta");
  v.gpu_info = GpuList(j);
  return v;
}

namespace {

// One scalar as the SAX reader sees it; anything else (null, boolean, a
// container) is kOther and reads as missing.
struct Scalar {
  enum Kind { kOther, kInt, kUint, kFloat, kString } kind = kOther;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string* s = nullptr;
};

// The same conversions as base::JsonUint / JsonDouble / JsonString.
uint64_t ScalarUint(const Scalar& v) {
  switch (v.kind) {
    case Scalar::kUint:
      return v.u;
    case Scalar::kInt:
      return v.i < 0 ? 0 : static_cast<uint64_t>(v.i);
    case Scalar::kFloat:
      if (!(v.d > 0)) return 0;
      return v.d >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(v.d);
    default:
      return 0;
  }
}

float ScalarFloat(const Scalar& v) {
  double d = v.kind == Scalar::kUint ? static_cast<double>(v.u)
             : v.kind == Scalar::kInt ? static_cast<double>(v.i)
             : v.kind == Scalar::kFloat ? v.d
                                        : 0;
  return static_cast<float>(d);
}

void ScalarString(Scalar& v, std::string* out) {
  if (v.kind == Scalar::kString) {
    *out = std::move(*v.s);
  } else {
    out->clear();
  }
}

enum class ProcKey {
  kUnknown, kPid, kParentPid, kCpu, kRunningTime, kPrivateBytes, kWorkingSet, kPrivateWorkingSet, kPageFaults,
  kIoReadRate, kIoWriteRate, kIoReadCount, kIoWriteCount, kName, kPath, kCmdLine, kGpuInfo
};
enum class GpuKey { kUnknown, kLuid, k3d, kCopy, kEncode, kDecode, kOther };

template <typename Key, size_t N>
Key KeyOf(const std::pair<std::string_view, Key> (&keys)[N], std::string_view k) {
  for (const auto& [name, key] : keys) {
    if (name == k) return key;
  }
  return Key::kUnknown;
}

constexpr std::pair<std::string_view, ProcKey> kProcKeys[] = {
    {"pid", ProcKey::kPid},
    {"parent_pid", ProcKey::kParentPid},
    {"cpu_usage_percent", ProcKey::kCpu},
    {"running_time_us", ProcKey::kRunningTime},
    {"private_bytes", ProcKey::kPrivateBytes},
    {"working_set", ProcKey::kWorkingSet},
    {"private_working_set", ProcKey::kPrivateWorkingSet},
    {"page_faults", ProcKey::kPageFaults},
    {"io_read_rate_bps", ProcKey::kIoReadRate},
    {"io_write_rate_bps", ProcKey::kIoWriteRate},
    {"io_read_count_delta", ProcKey::kIoReadCount},
    {"io_write_count_delta", ProcKey::kIoWriteCount},
    {"name", ProcKey::kName},
    {"path", ProcKey::kPath},
    {"cmd_line", ProcKey::kCmdLine},
    {"gpu_info", ProcKey::kGpuInfo},
};

constexpr std::pair<std::string_view, GpuKey> kGpuKeys[] = {
    {"adapter_luid", GpuKey::kLuid},
    {"gpu_usage_3d_percent", GpuKey::k3d},
    {"gpu_usage_copy_percent", GpuKey::kCopy},
    {"gpu_usage_encode_percent", GpuKey::kEncode},
    {"gpu_usage_decode_percent", GpuKey::kDecode},
    {"gpu_usage_other_percent", GpuKey::kOther},
};

void Assign(ProcUsageInfo* p, ProcKey key, Scalar& v) {
  switch (key) {
    case ProcKey::kPid: p->pid = static_cast<uint32_t>(ScalarUint(v)); break;
    case ProcKey::kParentPid: p->parent_pid = static_cast<uint32_t>(ScalarUint(v)); break;
    case ProcKey::kCpu: p->cpu_usage_percent = ScalarFloat(v); break;
    case ProcKey::kRunningTime: p->running_time_us = ScalarUint(v); break;
    case ProcKey::kPrivateBytes: p->private_bytes = ScalarUint(v); break;
    case ProcKey::kWorkingSet: p->working_set = ScalarUint(v); break;
    case ProcKey::kPrivateWorkingSet: p->private_working_set = ScalarUint(v); break;
    case ProcKey::kPageFaults: p->page_faults = static_cast<uint32_t>(ScalarUint(v)); break;
    case ProcKey::kIoReadRate: p->io_read_rate_bps = ScalarUint(v); break;
    case ProcKey::kIoWriteRate: p->io_write_rate_bps = ScalarUint(v); break;
    case ProcKey::kIoReadCount: p->io_read_count_delta = ScalarUint(v); break;
    case ProcKey::kIoWriteCount: p->io_write_count_delta = ScalarUint(v); break;
    case ProcKey::kName: ScalarString(v, &p->name); break;
    case ProcKey::kPath: ScalarString(v, &p->path); break;
    case ProcKey::kCmdLine: ScalarString(v, &p->cmd_line); break;
    case ProcKey::kGpuInfo: p->gpu_info.clear(); break;
    case ProcKey::kUnknown: break;
  }
}

void Assign(GpuUsage* g, GpuKey key, const Scalar& v) {
  switch (key) {
    case GpuKey::kLuid: g->adapter_luid = static_cast<uint32_t>(ScalarUint(v)); break;
    case GpuKey::k3d: g->gpu_usage_3d_percent = ScalarFloat(v); break;
    case GpuKey::kCopy: g->gpu_usage_copy_percent = ScalarFloat(v); break;
    case GpuKey::kEncode: g->gpu_usage_encode_percent = ScalarFloat(v); break;
    case GpuKey::kDecode: g->gpu_usage_decode_percent = ScalarFloat(v); break;
    case GpuKey::kOther: g->gpu_usage_other_percent = ScalarFloat(v); break;
    case GpuKey::kUnknown: break;
  }
}

// Reads the array of records as the document reader would, without the
// document: a later duplicate key replaces the earlier value, also when it
// is of another type.
class ProcListSax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit ProcListSax(std::vector<ProcUsageInfo>* out) : out_(out) {}

  bool null() { return Value(Scalar{}); }
  bool boolean(bool) { return Value(Scalar{}); }
  bool number_integer(number_integer_t v) { return Value(Scalar{Scalar::kInt, v}); }
  bool number_unsigned(number_unsigned_t v) { return Value(Scalar{Scalar::kUint, 0, v}); }
  bool number_float(number_float_t v, const string_t&) { return Value(Scalar{Scalar::kFloat, 0, 0, v}); }
  bool string(string_t& v) { return Value(Scalar{Scalar::kString, 0, 0, 0, &v}); }
  bool binary(binary_t&) { return Value(Scalar{}); }

  bool key(string_t& k) {
    if (skip_ > 0) return true;
    if (where_ == Where::kRecord) proc_key_ = KeyOf(kProcKeys, k);
    if (where_ == Where::kGpu) gpu_key_ = KeyOf(kGpuKeys, k);
    return true;
  }

  bool start_object(std::size_t) { return Start(false); }
  bool start_array(std::size_t) { return Start(true); }
  bool end_object() { return End(); }
  bool end_array() { return End(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool complete() const { return complete_; }

 private:
  enum class Where { kTop, kList, kRecord, kGpuList, kGpu };

  bool Value(Scalar v) {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::kTop: return false;  // not an array
      case Where::kList: out_->emplace_back(); break;
      case Where::kRecord: Assign(&out_->back(), proc_key_, v); break;
      case Where::kGpuList: out_->back().gpu_info.emplace_back(); break;
      case Where::kGpu: Assign(&out_->back().gpu_info.back(), gpu_key_, v); break;
    }
    return true;
  }

  bool Start(bool array) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (where_) {
      case Where::kTop:
        if (!array) return false;
        where_ = Where::kList;
        return true;
      case Where::kList:
        out_->emplace_back();
        if (array) break;
        where_ = Where::kRecord;
        proc_key_ = ProcKey::kUnknown;
        return true;
      case Where::kRecord: {
        Scalar other;
        Assign(&out_->back(), proc_key_, other);
        if (!array || proc_key_ != ProcKey::kGpuInfo) break;
        where_ = Where::kGpuList;
        return true;
      }
      case Where::kGpuList:
        out_->back().gpu_info.emplace_back();
        if (array) break;
        where_ = Where::kGpu;
        gpu_key_ = GpuKey::kUnknown;
        return true;
      case Where::kGpu:
        Assign(&out_->back().gpu_info.back(), gpu_key_, Scalar{});
        break;
    }
    skip_ = 1;
    return true;
  }

  bool End() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    switch (where_) {
      case Where::kTop: break;
      case Where::kList:
        where_ = Where::kTop;
        complete_ = true;
        break;
      case Where::kRecord: where_ = Where::kList; break;
      case Where::kGpuList: where_ = Where::kRecord; break;
      case Where::kGpu: where_ = Where::kGpuList; break;
    }
    return true;
  }

  std::vector<ProcUsageInfo>* out_;
  Where where_ = Where::kTop;
  ProcKey proc_key_ = ProcKey::kUnknown;
  GpuKey gpu_key_ = GpuKey::kUnknown;
  int skip_ = 0;
  bool complete_ = false;
};

}  // namespace

bool ProcUsageInfoListFromText(std::string_view text, std::vector<ProcUsageInfo>* out) {
  using record_reader::FastRead;
  using record_reader::ReadPlainJson;
  std::vector<ProcUsageInfo> list;
  FastRead fast;
  {
    ProcListSax sax(&list);
    fast = ReadPlainJson(text, &sax);
    if (fast == FastRead::kRead && !sax.complete()) return false;
  }
  if (fast == FastRead::kRefused) return false;
  if (fast == FastRead::kUnsure) {
    list.clear();
    ProcListSax sax(&list);
    if (!json::sax_parse(text.begin(), text.end(), &sax) || !sax.complete()) return false;
  }
  *out = std::move(list);
  return true;
}

ProcPathInfo ProcPathInfoFromJson(const json& j) { return {base::JsonString(j, "name"), base::JsonString(j, "path")}; }

ProcModuleInfo ProcModuleInfoFromJson(const json& j) {
  return {base::JsonUint(j, "mod_base"), U32(j, "size"), base::JsonString(j, "name"), base::JsonString(j, "path")};
}

ProcRestartParam ProcRestartParamFromJson(const json& j) {
  return {base::JsonString(j, "name"), base::JsonString(j, "path"), base::JsonString(j, "cmd_line"), base::JsonString(j, "curr_dir")};
}

ProcQueryInfo ProcQueryInfoFromJson(const json& j) {
  ProcQueryInfo v;
  v.sort_key = static_cast<uint8_t>(base::JsonUint(j, "sort_key"));
  v.sort_info = U32(j, "sort_info");
  v.top_n = U32(j, "top_n");
  return v;
}

ProcInfoRequest ProcInfoRequestFromJson(const json& j) { return {base::JsonBool(j, "use_pid"), U32(j, "pid")}; }

ProcModuleQuery ProcModuleQueryFromJson(const json& j) { return {U32(j, "pid"), base::JsonString(j, "proc_name")}; }

SecurityProduct SecurityProductFromJson(const json& j) {
  return {base::JsonString(j, "name"), base::JsonString(j, "path"), static_cast<int32_t>(base::JsonInt(j, "type")),
          static_cast<int32_t>(base::JsonInt(j, "state"))};
}

ServiceStatusInfo ServiceStatusInfoFromJson(const json& j) {
  return {base::JsonString(j, "server_name"), base::JsonString(j, "product_name"), base::JsonString(j, "full_path"),
          static_cast<int32_t>(base::JsonInt(j, "state"))};
}

namespace {
template <typename T>
std::vector<T> ListOf(const json& j, const char* key, T (*read)(const json&)) {
  std::vector<T> out;
  if (!j.is_object()) return out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const json& item : *it) out.push_back(read(item));
  return out;
}
}  // namespace

ThirdSoftwareInfo ThirdSoftwareInfoFromJson(const json& j) {
  ThirdSoftwareInfo v;
  v.antivirus = ListOf(j, "antivirus", &SecurityProductFromJson);
  v.firewall = ListOf(j, "firewall", &SecurityProductFromJson);
  v.drivers = ListOf(j, "drivers", &ServiceStatusInfoFromJson);
  if (j.is_object()) {
    if (auto app = j.find("current_app"); app != j.end()) {
      v.current_app.name = base::JsonString(*app, "name");
      v.current_app.state = static_cast<int32_t>(base::JsonInt(*app, "state"));
    }
  }
  return v;
}

SysEnvConfig SysEnvConfigFromJson(const json& j) {
  return {static_cast<int32_t>(base::JsonInt(j, "key")), base::JsonString(j, "value1"), base::JsonString(j, "value2")};
}

std::vector<SysEnvConfig> SysEnvConfigListFromJson(const json& j) {
  std::vector<SysEnvConfig> out;
  if (!j.is_array()) return out;
  for (const json& item : j) out.push_back(SysEnvConfigFromJson(item));
  return out;
}

VdiManufacturer VdiManufacturerFromJson(const json& j) {
  return {base::JsonString(j, "manufacturer"), base::JsonString(j, "product_name")};
}

using record_reader::lenient::Code;
using record_reader::lenient::Member;

void ReadLenient(const json& j, GpuUsage* out) {
  GpuUsage v;
  Member(j, "adapter_luid", &v.adapter_luid);
  Member(j, "gpu_usage_3d_percent", &v.gpu_usage_3d_percent);
  Member(j, "gpu_usage_copy_percent", &v.gpu_usage_copy_percent);
  Member(j, "gpu_usage_encode_percent", &v.gpu_usage_encode_percent);
  Member(j, "gpu_usage_decode_percent", &v.gpu_usage_decode_percent);
  Member(j, "gpu_usage_other_percent", &v.gpu_usage_other_percent);
  *out = v;
}

void ReadLenient(const json& j, CpuUsage* out) {
  CpuUsage v;
  Member(j, "cpu_usage_percent", &v.cpu_usage_percent);
  Member(j, "current_speed_mhz", &v.current_speed_mhz);
  *out = v;
}

void ReadLenient(const json& j, MemoryUsage* out) {
  MemoryUsage v;
  Member(j, "physical_memory_available_bytes", &v.physical_memory_available_bytes);
  Member(j, "physical_memory_total_bytes", &v.physical_memory_total_bytes);
  Member(j, "page_file_available_bytes", &v.page_file_available_bytes);
  Member(j, "page_file_total_bytes", &v.page_file_total_bytes);
  *out = v;
}

void ReadLenient(const json& j, VolumeUsage* out) {
  VolumeUsage v;
  Member(j, "device_id", &v.device_id);
  Member(j, "mount_point", &v.mount_point);
  Member(j, "capacity_bytes", &v.capacity_bytes);
  Member(j, "free_bytes", &v.free_bytes);
  *out = std::move(v);
}

void ReadLenient(const json& j, DiskUsage* out) {
  DiskUsage v;
  Member(j, "active_time_usage_percent", &v.active_time_usage_percent);
  Member(j, "io_read_bps", &v.io_read_bps);
  Member(j, "io_write_bps", &v.io_write_bps);
  Member(j, "io_read_count_ps", &v.io_read_count_ps);
  Member(j, "io_write_count_ps", &v.io_write_count_ps);
  Member(j, "disk_index", &v.disk_index);
  Member(j, "device_id", &v.device_id);
  Member(j, "volumes", &v.volumes);
  *out = std::move(v);
}

void ReadLenient(const json& j, SystemUsage* out) {
  SystemUsage v;
  Member(j, "cpu", &v.cpu);
  Member(j, "memory", &v.memory);
  Member(j, "disks", &v.disks);
  Member(j, "gpus", &v.gpus);
  *out = std::move(v);
}

void ReadLenient(const json& j, SecurityProduct* out) {
  SecurityProduct v;
  Member(j, "name", &v.name);
  Member(j, "path", &v.path);
  Member(j, "type", &v.type);
  Code(j, "state", &v.state);
  *out = std::move(v);
}

void ReadLenient(const json& j, ServiceStatusInfo* out) {
  ServiceStatusInfo v;
  Member(j, "server_name", &v.server_name);
  Member(j, "product_name", &v.product_name);
  Member(j, "full_path", &v.full_path);
  Member(j, "state", &v.state);
  *out = std::move(v);
}

void ReadLenient(const json& j, CurrentAppInfo* out) {
  CurrentAppInfo v;
  Member(j, "name", &v.name);
  Member(j, "state", &v.state);
  *out = std::move(v);
}

void ReadLenient(const json& j, ThirdSoftwareInfo* out) {
  ThirdSoftwareInfo v;
  Member(j, "antivirus", &v.antivirus);
  Member(j, "firewall", &v.firewall);
  Member(j, "drivers", &v.drivers);
  Member(j, "current_app", &v.current_app);
  *out = std::move(v);
}

void ReadLenient(const json& j, SysEnvConfig* out) {
  SysEnvConfig v;
  Code(j, "key", &v.key);
  Member(j, "value1", &v.value1);
  Member(j, "value2", &v.value2);
  *out = std::move(v);
}

void ReadLenient(const json& j, VdiManufacturer* out) {
  VdiManufacturer v;
  Member(j, "manufacturer", &v.manufacturer);
  Member(j, "product_name", &v.product_name);
  *out = std::move(v);
}

}  // namespace zel::sysinfo
