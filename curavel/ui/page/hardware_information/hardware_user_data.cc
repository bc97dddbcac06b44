/*
 * Converts the hardware record to JSON and back, and formats byte counts and times for display.
 * Reading starts from a default record and fills in the keys that Member finds, so an absent key
 * leaves its field at the default. Histories lose their oldest entries from the front, while
 * device lists lose entries from the end. The limits are applied only on reading; writing emits
 * whatever the record holds.
 */
#include "curavel/ui/page/hardware_information/hardware_user_data.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/json_text.h"
#include "base/time.h"

namespace curavel {

using nlohmann::json;
using zel::plugin::system_info::SystemBasicInfo;
using zel::sysinfo::ProcUsageInfo;
using zel::sysinfo::SystemUsage;

namespace {

// The result points into `object`, so it is valid only while that value lives unchanged. A key
// holding JSON null still gives a non-null pointer; callers check the type themselves.
const json* Member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The newest `limit` elements of the array under `key`; the rest is not read.
template <typename T, typename Read>
std::vector<T> NewestOf(const json& object, const char* key, size_t limit, Read read) {
  std::vector<T> out;
  const json* array = Member(object, key);
  if (!array || !array->is_array()) return out;
  // Compared before subtracting, because size_t would wrap for a short array. With 130 elements
  // and a limit of 120, skip is 10 and elements 10 to 129 are read in their saved order.
  size_t skip = array->size() > limit ? array->size() - limit : 0;
  for (size_t i = skip; i < array->size(); ++i) out.push_back(read((*array)[i]));
  return out;
}

std::vector<ProcUsageInfo> ProcessList(const json& value) {
  std::vector<ProcUsageInfo> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  // Items are not filtered, so the result has one record per array element and keeps the order.
  for (const json& item : value) out.push_back(zel::sysinfo::ProcUsageInfoFromJson(item));
  return out;
}

template <typename T>
void Cut(std::vector<T>* list) {
  // The check matters: resize on a shorter list would pad it with blank devices.
  if (list->size() > kHardwareDeviceLimit) list->resize(kHardwareDeviceLimit);
}

}  // namespace

json HardwareUserDataToJson(const HardwareUserData& data) {
  json brands = json::array();
  // Starting from an explicit array means an empty history is written as [] and not as null.
  for (const auto& list : data.brand_info_array) brands.push_back(json(list));
  return json{{"basic_info", json(data.basic_info)},
              {"system_usage_array", json(data.system_usage_array)},
              {"proc_usage", json(data.proc_usage)},
              {"brand_info_array", std::move(brands)},
              {"top_n_info", json(data.top_n_info)}};
}

HardwareUserData HardwareUserDataFromJson(const json& value) {
  HardwareUserData data;
  if (const json* basic = Member(value, "basic_info")) {
    // A record that does not read as a whole counts as missing.
    SystemBasicInfo info;
    // Reads into a local, so a failure halfway leaves no partly filled record in `data`.
    if (zel::plugin::system_info::ReadFields(*basic, &info, record_fields::kFailing)) {
      data.basic_info = std::move(info);
    }
  }
  Cut(&data.basic_info.disks);
  Cut(&data.basic_info.gpus);
  Cut(&data.basic_info.screens);
  data.system_usage_array =
      NewestOf<SystemUsage>(value, "system_usage_array", kHardwareHistoryLimit, [](const json& item) {
        // The device limit holds for each sample too, which bounds the history at 120 samples of
        // 64 disks and 64 GPUs.
        SystemUsage usage = zel::sysinfo::SystemUsageFromJson(item);
        Cut(&usage.disks);
        Cut(&usage.gpus);
        return usage;
      });
  if (const json* totals = Member(value, "proc_usage"))
    data.proc_usage = zel::sysinfo::SystemTotalUsageFromJson(*totals);
  data.brand_info_array =
      NewestOf<std::vector<ProcUsageInfo>>(value, "brand_info_array", kHardwareHistoryLimit, &ProcessList);
  if (const json* top = Member(value, "top_n_info")) data.top_n_info = ProcessList(*top);
  return data;
}

bool ParseProcessList(const std::string& text, std::vector<ProcUsageInfo>* out) {
  return zel::sysinfo::ProcUsageInfoListFromText(text, out);
}

// Works on its own by-value list, so a caller that passes a copy keeps its paths.
std::vector<ProcUsageInfo> WithoutPaths(std::vector<ProcUsageInfo> processes) {
  for (ProcUsageInfo& p : processes) {
    p.path.clear();
    p.cmd_line.clear();
  }
  return processes;
}

std::string FormatSize(float value, unsigned min_steps, bool with_unit) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  size_t unit = 0;
  // Stops at index 4, so larger values stay in TB and a bigger `min_steps` cannot run past kUnits.
  // The comparison is strict: 1024 stays "1024.00B". With min_steps 3, 512 MB is divided three
  // times and gives "0.50GB".
  while (unit < 4 && (min_steps > 0 || value > 1024)) {
    value /= 1024;
    ++unit;
    if (min_steps > 0) --min_steps;
  }
  return with_unit ? fmt::format("{:.2f}{}", value, kUnits[unit]) : fmt::format("{:.2f}", value);
}

std::string FormatTime(uint64_t seconds) {
  // Clamped first, since a count above INT64_MAX could turn negative in the cast and read as a
  // time before 1970.
  const auto signed_seconds = static_cast<int64_t>(std::min<uint64_t>(seconds, INT64_MAX));
  return base::FormatLocalTime(signed_seconds, "%Y/%m/%d %H:%M:%S");
}

}  // namespace curavel
