#include "plugins/tools_kit/public/tools_kit_records.h"

#include <algorithm>
#include <utility>

#include "base/json_text.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::tools_kit {

namespace {

using record_reader::Member;

bool ReadStringSet(const nlohmann::json& object, const char* key, std::set<std::string>* out) {
  std::vector<std::string> items;
  if (!Member(object, key, &items)) return false;
  out->insert(items.begin(), items.end());
  return true;
}

bool ReadEntry(const nlohmann::json& j, PacketFileEntry* e) {
  return j.is_object() && Member(j, "name", &e->name) && Member(j, "relative_path", &e->relative_path) &&
         ReadStringSet(j, "files_path", &e->files_path);
}

bool ReadEntries(const nlohmann::json& object, const char* key, std::vector<PacketFileEntry>* out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_array()) return false;
  std::vector<PacketFileEntry> entries;
  for (const nlohmann::json& item : *it) {
    PacketFileEntry e;
    if (!ReadEntry(item, &e)) return false;
    entries.push_back(std::move(e));
  }
  *out = std::move(entries);
  return true;
}

template <typename Record, typename Read>
bool Parse(std::string_view text, Record* out, Read read) {
  nlohmann::json j = base::ParseJsonText(text);
  if (!j.is_object()) return false;
  Record r;
  if (!read(j, &r)) return false;
  *out = std::move(r);
  return true;
}

}  // namespace

bool ParseXperfTraceConfig(std::string_view text, XperfTraceConfig* out) {
  return Parse(text, out, [](const nlohmann::json& j, XperfTraceConfig* r) {
    return Member(j, "kernel_flag", &r->kernel_flag) && Member(j, "stackwalk", &r->stackwalk) &&
           Member(j, "user_provider", &r->user_provider) && Member(j, "trace_dir", &r->trace_dir) &&
           Member(j, "min_buffers", &r->min_buffers) && Member(j, "max_buffers", &r->max_buffers) &&
           Member(j, "buffer_size", &r->buffer_size);
  });
}

bool ParseXperfSaveParam(std::string_view text, XperfSaveParam* out) {
  return Parse(text, out, [](const nlohmann::json& j, XperfSaveParam* r) {
    return Member(j, "trace_dir", &r->trace_dir) && Member(j, "file_path_etl", &r->file_path_etl) &&
           Member(j, "file_path_zip", &r->file_path_zip);
  });
}

bool ParseAnalyzeDumpModulesParam(std::string_view text, AnalyzeDumpModulesParam* out) {
  return Parse(text, out, [](const nlohmann::json& j, AnalyzeDumpModulesParam* r) {
    return Member(j, "exe_name", &r->exe_name) && Member(j, "exe_dmp_dir", &r->exe_dmp_dir);
  });
}

bool ParseCertImportParam(std::string_view text, CertImportParam* out) {
  return Parse(text, out, [](const nlohmann::json& j, CertImportParam* r) {
    return Member(j, "cert_path", &r->cert_path) && Member(j, "is_root_cert", &r->is_root_cert) &&
           Member(j, "need_delete_old_cert", &r->need_delete_old_cert);
  });
}

bool ParseUserDataItem(std::string_view text, UserDataItem* out) {
  return Parse(text, out, [](const nlohmann::json& j, UserDataItem* r) {
    return Member(j, "key", &r->key) && Member(j, "json_value", &r->json_value);
  });
}

bool ParsePacketLogDirParam(std::string_view text, PacketLogDirParam* out) {
  return Parse(text, out, [](const nlohmann::json& j, PacketLogDirParam* r) {
    return Member(j, "packet_full_path", &r->packet_full_path) && ReadEntries(j, "files_dir", &r->files_dir);
  });
}

bool ParsePacketFilesParam(std::string_view text, PacketFilesParam* out) {
  return Parse(text, out, [](const nlohmann::json& j, PacketFilesParam* r) {
    return Member(j, "dst_full_path", &r->dst_full_path) && ReadEntries(j, "src_files", &r->src_files);
  });
}

bool ParsePacketLogDirResult(std::string_view text, PacketLogDirResult* out) {
  return Parse(text, out, [](const nlohmann::json& j, PacketLogDirResult* r) {
    if (!Member(j, "packet_full_path", &r->packet_full_path)) return false;
    auto it = j.find("left_out");
    if (it == j.end()) return true;
    if (!it->is_array()) return false;
    for (const nlohmann::json& item : *it) {
      PacketLeftOut left;
      if (!item.is_object() || !Member(item, "path", &left.path) || !Member(item, "reason", &left.reason)) return false;
      r->left_out.push_back(std::move(left));
    }
    return true;
  });
}

bool ParseCollectDumpParam(std::string_view text, CollectDumpParam* out) {
  return Parse(text, out, [](const nlohmann::json& j, CollectDumpParam* r) {
    if (!Member(j, "dump_type", &r->dump_type) || !Member(j, "dump_dir", &r->dump_dir)) return false;
    auto it = j.find("pid_map_annotation");
    if (it == j.end()) return true;
    if (!it->is_array()) return false;
    for (const nlohmann::json& pair : *it) {
      uint32_t pid = 0;
      std::string annotation;
      if (!pair.is_array() || pair.size() != 2 || !record_reader::Convert(pair[0], &pid) ||
          !record_reader::Convert(pair[1], &annotation))
        return false;
      r->pid_map_annotation.emplace(pid, std::move(annotation));  // the first pair of an id stays
    }
    return true;
  });
}

bool ParseRunXperfResult(std::string_view text, RunXperfResult* out) {
  return Parse(text, out, [](const nlohmann::json& j, RunXperfResult* r) {
    return Member(j, "error", &r->error) && Member(j, "error_msg", &r->error_msg) && Member(j, "args", &r->args) &&
           Member(j, "xperf_full_path", &r->xperf_full_path);
  });
}

bool ParseCollectDumpResult(std::string_view text, CollectDumpResult* out) {
  return Parse(text, out, [](const nlohmann::json& j, CollectDumpResult* r) {
    return Member(j, "result", &r->result) && Member(j, "error_msg", &r->error_msg) &&
           Member(j, "real_dump_dir", &r->real_dump_dir);
  });
}

bool ParseParsedUserData(std::string_view text, ParsedUserData* out) {
  return Parse(text, out, [](const nlohmann::json& j, ParsedUserData* r) {
    return Member(j, "file_path", &r->file_path) && Member(j, "json_value", &r->json_value);
  });
}

void to_json(nlohmann::json& j, const XperfTraceConfig& v) {
  j = {{"kernel_flag", v.kernel_flag}, {"stackwalk", v.stackwalk},     {"user_provider", v.user_provider},
       {"trace_dir", v.trace_dir},     {"min_buffers", v.min_buffers}, {"max_buffers", v.max_buffers},
       {"buffer_size", v.buffer_size}};
}

void to_json(nlohmann::json& j, const XperfSaveParam& v) {
  j = {{"trace_dir", v.trace_dir}, {"file_path_etl", v.file_path_etl}, {"file_path_zip", v.file_path_zip}};
}

void to_json(nlohmann::json& j, const RunXperfResult& v) {
  j = {{"error", v.error}, {"error_msg", v.error_msg}, {"args", v.args}, {"xperf_full_path", v.xperf_full_path}};
}

void to_json(nlohmann::json& j, const AnalyzeDumpModulesParam& v) {
  j = {{"exe_name", v.exe_name}, {"exe_dmp_dir", v.exe_dmp_dir}};
}

void to_json(nlohmann::json& j, const CertImportParam& v) {
  j = {{"cert_path", v.cert_path}, {"is_root_cert", v.is_root_cert}, {"need_delete_old_cert", v.need_delete_old_cert}};
}

void to_json(nlohmann::json& j, const UserDataItem& v) { j = {{"key", v.key}, {"json_value", v.json_value}}; }

void to_json(nlohmann::json& j, const ParsedUserData& v) {
  j = {{"file_path", v.file_path}, {"json_value", v.json_value}};
}

void to_json(nlohmann::json& j, const PacketFileEntry& v) {
  nlohmann::json files = nlohmann::json::array();
  for (const std::string& path : v.files_path) files.push_back(path);
  j = {{"name", v.name}, {"relative_path", v.relative_path}, {"files_path", std::move(files)}};
}

void to_json(nlohmann::json& j, const PacketLogDirParam& v) {
  j = {{"packet_full_path", v.packet_full_path}, {"files_dir", nlohmann::json::array()}};
  for (const PacketFileEntry& e : v.files_dir) j["files_dir"].push_back(e);
}

void to_json(nlohmann::json& j, const PacketFilesParam& v) {
  j = {{"dst_full_path", v.dst_full_path}, {"src_files", nlohmann::json::array()}};
  for (const PacketFileEntry& e : v.src_files) j["src_files"].push_back(e);
}

void to_json(nlohmann::json& j, const PacketLogDirResult& v) {
  j = {{"packet_full_path", v.packet_full_path}, {"left_out", nlohmann::json::array()}};
  for (const PacketLeftOut& left : v.left_out) j["left_out"].push_back({{"path", left.path}, {"reason", left.reason}});
}

void to_json(nlohmann::json& j, const CollectDumpParam& v) {
  std::vector<std::pair<uint32_t, std::string>> pairs(v.pid_map_annotation.begin(), v.pid_map_annotation.end());
  std::sort(pairs.begin(), pairs.end());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [pid, annotation] : pairs) list.push_back({pid, annotation});
  j = {{"pid_map_annotation", std::move(list)}, {"dump_type", v.dump_type}, {"dump_dir", v.dump_dir}};
}

void to_json(nlohmann::json& j, const CollectDumpResult& v) {
  j = {{"result", v.result}, {"error_msg", v.error_msg}, {"real_dump_dir", v.real_dump_dir}};
}

}  // namespace zel::plugin::tools_kit
