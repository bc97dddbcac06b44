/*
 * Converts the tools kit's records to JSON and back through field tables, one per record, each
 * pairing keys with struct members. A parser turns the text into JSON and has record_fields fill a
 * record from the table; to_json writes from the same table, so a key changed there changes in
 * both directions. Records nested in lists are read through the ReadFields overloads and written
 * through their own to_json. CollectDumpParam differs: its pid map has no table entry and is
 * handled by hand beside the table.
 */
#include "plugins/tools_kit/public/tools_kit_records.h"

#include <algorithm>
#include <utility>

#include "base/json_text.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::tools_kit {

using nlohmann::json;
using record_fields::Field;
using record_fields::kFailing;

// The records nested in lists, read and written through these.
bool ReadFields(const json& j, PacketFileEntry* out, const record_fields::Options& options);
bool ReadFields(const json& j, PacketLeftOut* out, const record_fields::Options& options);
// The public header has no such overload; it is needed here to write the elements of
// PacketLogDirResult's left_out list.
void to_json(json& j, const PacketLeftOut& v);

namespace {

const auto kTraceConfigFields =
    std::make_tuple(Field{"kernel_flag", &XperfTraceConfig::kernel_flag}, Field{"stackwalk", &XperfTraceConfig::stackwalk},
                    Field{"user_provider", &XperfTraceConfig::user_provider},
                    Field{"trace_dir", &XperfTraceConfig::trace_dir},
                    Field{"min_buffers", &XperfTraceConfig::min_buffers},
                    Field{"max_buffers", &XperfTraceConfig::max_buffers},
                    Field{"buffer_size", &XperfTraceConfig::buffer_size});

const auto kSaveParamFields = std::make_tuple(Field{"trace_dir", &XperfSaveParam::trace_dir},
                                              Field{"file_path_etl", &XperfSaveParam::file_path_etl},
                                              Field{"file_path_zip", &XperfSaveParam::file_path_zip});

const auto kRunXperfResultFields =
    std::make_tuple(Field{"error", &RunXperfResult::error}, Field{"error_msg", &RunXperfResult::error_msg},
                    Field{"args", &RunXperfResult::args}, Field{"xperf_full_path", &RunXperfResult::xperf_full_path});

const auto kAnalyzeDumpModulesFields = std::make_tuple(Field{"exe_name", &AnalyzeDumpModulesParam::exe_name},
                                                       Field{"exe_dmp_dir", &AnalyzeDumpModulesParam::exe_dmp_dir});

// Both flags default to true in the struct, so a request that gives only cert_path asks for a root
// certificate and for deletion of the old one.
const auto kCertImportFields = std::make_tuple(Field{"cert_path", &CertImportParam::cert_path},
                                               Field{"is_root_cert", &CertImportParam::is_root_cert},
                                               Field{"need_delete_old_cert", &CertImportParam::need_delete_old_cert});

// json_value travels as a string that itself holds JSON text, so {"json_value":"{}"} is accepted
// while {"json_value":{}} is refused.
const auto kUserDataItemFields =
    std::make_tuple(Field{"key", &UserDataItem::key}, Field{"json_value", &UserDataItem::json_value});

const auto kParsedUserDataFields =
    std::make_tuple(Field{"file_path", &ParsedUserData::file_path}, Field{"json_value", &ParsedUserData::json_value});

// files_path is a std::set, so repeated paths collapse and the written list is in ascending order,
// not in the order of the request.
const auto kFileEntryFields = std::make_tuple(Field{"name", &PacketFileEntry::name},
                                              Field{"relative_path", &PacketFileEntry::relative_path},
                                              Field{"files_path", &PacketFileEntry::files_path});

const auto kLogDirParamFields = std::make_tuple(Field{"packet_full_path", &PacketLogDirParam::packet_full_path},
                                                Field{"files_dir", &PacketLogDirParam::files_dir});

const auto kFilesParamFields = std::make_tuple(Field{"dst_full_path", &PacketFilesParam::dst_full_path},
                                               Field{"src_files", &PacketFilesParam::src_files});

// Reading checks only that reason is a string; it does not compare it with the kLeftOut names.
const auto kLeftOutFields = std::make_tuple(Field{"path", &PacketLeftOut::path}, Field{"reason", &PacketLeftOut::reason});

const auto kLogDirResultFields = std::make_tuple(Field{"packet_full_path", &PacketLogDirResult::packet_full_path},
                                                 Field{"left_out", &PacketLogDirResult::left_out});

// The pid map is a list of pairs, read and written beside the list.
const auto kCollectDumpParamFields =
    std::make_tuple(Field{"dump_type", &CollectDumpParam::dump_type}, Field{"dump_dir", &CollectDumpParam::dump_dir});

const auto kCollectDumpResultFields = std::make_tuple(Field{"result", &CollectDumpResult::result},
                                                      Field{"error_msg", &CollectDumpResult::error_msg},
                                                      Field{"real_dump_dir", &CollectDumpResult::real_dump_dir});

// Adds the pairs to `out` as it goes, so a false return can leave some of them behind; the caller
// must pass a record it will throw away on failure. A missing key is fine and adds nothing.
bool ReadPidMap(const json& j, std::unordered_map<uint32_t, std::string>* out) {
  auto it = j.find("pid_map_annotation");
  if (it == j.end()) return true;
  if (!it->is_array()) return false;
  for (const json& pair : *it) {
    uint32_t pid = 0;
    std::string annotation;
    // The array and size tests must come before pair[0] and pair[1], because indexing a const json
    // array past its end is undefined. [1] and [1,"a",2] both stop at the size test. A bad pair
    // refuses the whole list, even when its id was already seen.
    if (!pair.is_array() || pair.size() != 2 || !record_fields::ReadValue(pair[0], &pid, kFailing) ||
        !record_fields::ReadValue(pair[1], &annotation, kFailing))
      return false;
    out->emplace(pid, std::move(annotation));  // the first pair of an id stays
  }
  return true;
}

// The text's record, which replaces `out` only when every member has its kind.
template <typename Record, typename Fields>
bool Parse(std::string_view text, Record* out, const Fields& fields) {
  return record_fields::ReadFresh(base::ParseJsonText(text), out, fields, kFailing);
}

}  // namespace

// Passes on the options of the outer read, so a list element is held to the same strictness as its
// parent: a number inside files_path makes the whole PacketLogDirParam text fail.
bool ReadFields(const json& j, PacketFileEntry* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kFileEntryFields, options);
}
bool ReadFields(const json& j, PacketLeftOut* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kLeftOutFields, options);
}

bool ParseXperfTraceConfig(std::string_view text, XperfTraceConfig* out) { return Parse(text, out, kTraceConfigFields); }
bool ParseXperfSaveParam(std::string_view text, XperfSaveParam* out) { return Parse(text, out, kSaveParamFields); }
bool ParseAnalyzeDumpModulesParam(std::string_view text, AnalyzeDumpModulesParam* out) {
  return Parse(text, out, kAnalyzeDumpModulesFields);
}
bool ParseCertImportParam(std::string_view text, CertImportParam* out) { return Parse(text, out, kCertImportFields); }
bool ParseUserDataItem(std::string_view text, UserDataItem* out) { return Parse(text, out, kUserDataItemFields); }
bool ParsePacketLogDirParam(std::string_view text, PacketLogDirParam* out) {
  return Parse(text, out, kLogDirParamFields);
}
bool ParsePacketFilesParam(std::string_view text, PacketFilesParam* out) { return Parse(text, out, kFilesParamFields); }
bool ParsePacketLogDirResult(std::string_view text, PacketLogDirResult* out) {
  return Parse(text, out, kLogDirResultFields);
}

// Does not go through Parse, because the record comes from two readers over the same JSON value.
// Both fill the local `r`, so a bad pid map leaves `out` untouched even after the table's fields
// were read.
bool ParseCollectDumpParam(std::string_view text, CollectDumpParam* out) {
  json j = base::ParseJsonText(text);
  CollectDumpParam r;
  // Read has to run first, as it is what refuses JSON that is not an object. On an array, find
  // would simply return end() and ReadPidMap would answer true.
  if (!record_fields::Read(j, &r, kCollectDumpParamFields, kFailing) || !ReadPidMap(j, &r.pid_map_annotation))
    return false;
  *out = std::move(r);
  return true;
}

bool ParseRunXperfResult(std::string_view text, RunXperfResult* out) { return Parse(text, out, kRunXperfResultFields); }
bool ParseCollectDumpResult(std::string_view text, CollectDumpResult* out) {
  return Parse(text, out, kCollectDumpResultFields);
}
bool ParseParsedUserData(std::string_view text, ParsedUserData* out) { return Parse(text, out, kParsedUserDataFields); }

// nlohmann::json finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the records.
void to_json(json& j, const XperfTraceConfig& v) { record_fields::Write(j, v, kTraceConfigFields); }
void to_json(json& j, const XperfSaveParam& v) { record_fields::Write(j, v, kSaveParamFields); }
void to_json(json& j, const RunXperfResult& v) { record_fields::Write(j, v, kRunXperfResultFields); }
void to_json(json& j, const AnalyzeDumpModulesParam& v) { record_fields::Write(j, v, kAnalyzeDumpModulesFields); }
void to_json(json& j, const CertImportParam& v) { record_fields::Write(j, v, kCertImportFields); }
void to_json(json& j, const UserDataItem& v) { record_fields::Write(j, v, kUserDataItemFields); }
void to_json(json& j, const ParsedUserData& v) { record_fields::Write(j, v, kParsedUserDataFields); }
void to_json(json& j, const PacketFileEntry& v) { record_fields::Write(j, v, kFileEntryFields); }
void to_json(json& j, const PacketLogDirParam& v) { record_fields::Write(j, v, kLogDirParamFields); }
void to_json(json& j, const PacketFilesParam& v) { record_fields::Write(j, v, kFilesParamFields); }
void to_json(json& j, const PacketLeftOut& v) { record_fields::Write(j, v, kLeftOutFields); }
void to_json(json& j, const PacketLogDirResult& v) { record_fields::Write(j, v, kLogDirResultFields); }

void to_json(json& j, const CollectDumpParam& v) {
  record_fields::Write(j, v, kCollectDumpParamFields);
  // The order of an unordered_map is unspecified, so the pairs are copied into a vector that can
  // be sorted. Ids are unique in the map, so the id alone settles the order.
  std::vector<std::pair<uint32_t, std::string>> pairs(v.pid_map_annotation.begin(), v.pid_map_annotation.end());
  std::sort(pairs.begin(), pairs.end());
  // Starts as an array, not as a default json, which is null: an empty map must be written as [],
  // since ReadPidMap refuses null.
  json list = json::array();
  // The braces build a two-element array such as [10,"a"]; the first element is a number, so
  // nlohmann::json does not take the pair for an object member.
  for (const auto& [pid, annotation] : pairs) list.push_back({pid, annotation});
  j["pid_map_annotation"] = std::move(list);
}

void to_json(json& j, const CollectDumpResult& v) { record_fields::Write(j, v, kCollectDumpResultFields); }

}  // namespace zel::plugin::tools_kit
