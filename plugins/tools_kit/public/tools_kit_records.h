// The records the tools kit plug-in reads from its payloads and answers
// with, and their JSON. Readers answer false for text that is not JSON, is
// not an object, or gives a key a value of another type; a missing key keeps
// the default.
#ifndef PLUGINS_TOOLS_KIT_PUBLIC_TOOLS_KIT_RECORDS_H_
#define PLUGINS_TOOLS_KIT_PUBLIC_TOOLS_KIT_RECORDS_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/tools_kit/xperf/xperf_trace_config.h"

namespace zel::plugin::tools_kit {

struct XperfSaveParam {
  std::string trace_dir;
  std::string file_path_etl;
  std::string file_path_zip;
  bool operator==(const XperfSaveParam&) const = default;
};

struct RunXperfResult {
  int32_t error = 0;
  std::string error_msg;
  std::string args;
  std::string xperf_full_path;
  bool operator==(const RunXperfResult&) const = default;
};

struct AnalyzeDumpModulesParam {
  std::string exe_name;
  std::string exe_dmp_dir;
  bool operator==(const AnalyzeDumpModulesParam&) const = default;
};

// The tools page's payload of "cert_import" on "global.vespin_detector", one
// certificate file a request.
struct CertImportParam {
  std::string cert_path;  // UTF-8
  bool is_root_cert = true;
  bool need_delete_old_cert = true;
  bool operator==(const CertImportParam&) const = default;
};

struct UserDataItem {
  std::string key;
  std::string json_value;  // JSON text
  bool operator==(const UserDataItem&) const = default;
};

struct ParsedUserData {
  std::string file_path;
  std::string json_value;  // JSON text
  bool operator==(const ParsedUserData&) const = default;
};

struct PacketFileEntry {
  std::string name;           // first folder inside the archive, or empty
  std::string relative_path;  // its parent is the base of the entry names
  std::set<std::string> files_path;
  bool operator==(const PacketFileEntry&) const = default;
};

struct PacketLogDirParam {
  std::string packet_full_path;
  std::vector<PacketFileEntry> files_dir;
  bool operator==(const PacketLogDirParam&) const = default;
};

struct PacketFilesParam {
  std::string dst_full_path;
  std::vector<PacketFileEntry> src_files;
  bool operator==(const PacketFilesParam&) const = default;
};

// Why a folder or file that a pack asked for is not in the archive.
inline constexpr char kLeftOutNotFound[] = "not_found";      // no such file or folder here
inline constexpr char kLeftOutNotFolder[] = "not_folder";    // a folder was asked for
inline constexpr char kLeftOutLink[] = "link";               // links are never followed
inline constexpr char kLeftOutNotRegular[] = "not_regular";  // a FIFO, socket or device
inline constexpr char kLeftOutTooLarge[] = "too_large";      // beyond the per-file cap
inline constexpr char kLeftOutFailed[] = "failed";           // could not be read or staged

struct PacketLeftOut {
  std::string path;    // as the request or the folder's walk names it
  std::string reason;  // one of kLeftOut…
  bool operator==(const PacketLeftOut&) const = default;
};

// The reply of "action.packet.log.dir": the archive and what it leaves out.
struct PacketLogDirResult {
  std::string packet_full_path;
  std::vector<PacketLeftOut> left_out;
  bool operator==(const PacketLogDirResult&) const = default;
};

// 1 asks for a mini dump, every other value for a full dump.
using DumpType = uint16_t;
inline constexpr DumpType kMiniDump = 1;

struct CollectDumpParam {
  // In JSON a list of [id, annotation] pairs; the first pair of an id counts.
  std::unordered_map<uint32_t, std::string> pid_map_annotation;
  DumpType dump_type = 0;
  std::string dump_dir;
  bool operator==(const CollectDumpParam&) const = default;
};

// CollectDumpResult::result.
inline constexpr int32_t kDumpCreated = 0;
inline constexpr int32_t kDumpNoDirectory = 1;
inline constexpr int32_t kDumpNoFile = 2;
inline constexpr int32_t kDumpNotInitialized = 3;
// No dump was written, and a process refused to be read (another user's, or
// one that needs administrator rights).
inline constexpr int32_t kDumpAccessDenied = 4;

struct CollectDumpResult {
  int32_t result = 0;
  std::string error_msg;
  std::string real_dump_dir;
  bool operator==(const CollectDumpResult&) const = default;
};

bool ParseXperfTraceConfig(std::string_view text, XperfTraceConfig* out);
bool ParseXperfSaveParam(std::string_view text, XperfSaveParam* out);
bool ParseAnalyzeDumpModulesParam(std::string_view text, AnalyzeDumpModulesParam* out);
bool ParseCertImportParam(std::string_view text, CertImportParam* out);
bool ParseUserDataItem(std::string_view text, UserDataItem* out);
bool ParsePacketLogDirParam(std::string_view text, PacketLogDirParam* out);
bool ParsePacketFilesParam(std::string_view text, PacketFilesParam* out);
bool ParsePacketLogDirResult(std::string_view text, PacketLogDirResult* out);
bool ParseCollectDumpParam(std::string_view text, CollectDumpParam* out);
bool ParseRunXperfResult(std::string_view text, RunXperfResult* out);
bool ParseCollectDumpResult(std::string_view text, CollectDumpResult* out);
bool ParseParsedUserData(std::string_view text, ParsedUserData* out);

void to_json(nlohmann::json& j, const XperfTraceConfig& v);
void to_json(nlohmann::json& j, const XperfSaveParam& v);
void to_json(nlohmann::json& j, const RunXperfResult& v);
void to_json(nlohmann::json& j, const AnalyzeDumpModulesParam& v);
void to_json(nlohmann::json& j, const CertImportParam& v);
void to_json(nlohmann::json& j, const UserDataItem& v);
void to_json(nlohmann::json& j, const ParsedUserData& v);
void to_json(nlohmann::json& j, const PacketFileEntry& v);
void to_json(nlohmann::json& j, const PacketLogDirParam& v);
void to_json(nlohmann::json& j, const PacketFilesParam& v);
void to_json(nlohmann::json& j, const PacketLogDirResult& v);
// Pairs in ascending id order, so the text does not depend on the map.
void to_json(nlohmann::json& j, const CollectDumpParam& v);
void to_json(nlohmann::json& j, const CollectDumpResult& v);

}  // namespace zel::plugin::tools_kit

#endif  // PLUGINS_TOOLS_KIT_PUBLIC_TOOLS_KIT_RECORDS_H_
