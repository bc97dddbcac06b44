#include "plugins/system_info/public/recently_run_info.h"

#include "base/json_text.h"

namespace zel::plugin::system_info_querier {

using nlohmann::json;

namespace {

const json* Array(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? &*it : nullptr;
}

std::vector<std::string> Strings(const json& j, const char* key) {
  std::vector<std::string> out;
  if (const json* a = Array(j, key))
    for (const json& item : *a)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

json ToJson(const RecentlyRunInfo& v) {
  return json{{"file_name", v.file_name},         {"file_path", v.file_path},
              {"process_name", v.process_name},   {"process_path", v.process_path},
              {"dir_ref", v.dir_ref},             {"file_ref", v.file_ref},
              {"run_counter", v.run_counter},     {"last_run_time", v.last_run_time}};
}

RecentlyRunInfo RecentlyRunInfoFromJson(const json& j) {
  RecentlyRunInfo v;
  v.file_name = base::JsonString(j, "file_name");
  v.file_path = base::JsonString(j, "file_path");
  v.process_name = base::JsonString(j, "process_name");
  v.process_path = base::JsonString(j, "process_path");
  v.dir_ref = Strings(j, "dir_ref");
  v.file_ref = Strings(j, "file_ref");
  v.run_counter = static_cast<uint32_t>(base::JsonUint(j, "run_counter"));
  if (const json* times = Array(j, "last_run_time"))
    for (const json& t : *times)
      if (t.is_number_integer()) v.last_run_time.push_back(t.get<int64_t>());
  return v;
}

std::vector<RecentlyRunInfo> RecentlyRunListFromJson(const json& j) {
  std::vector<RecentlyRunInfo> list;
  if (!j.is_array()) return list;
  for (const json& item : j)
    if (item.is_object()) list.push_back(RecentlyRunInfoFromJson(item));
  return list;
}

}  // namespace zel::plugin::system_info_querier
