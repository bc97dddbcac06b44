/*
 * Connects action names to the user data, the trace recorder, the dump collector and the zip
 * functions. Init binds the names; a handler then reads its payload, does the work in place and
 * replies with a success flag and a text, often JSON. Starting or saving a trace stops at an
 * unreadable payload, while the other handlers that parse JSON carry on with an empty parameter
 * and let the work itself decide the answer.
 */
#include "plugins/tools_kit/tools_kit.h"

#include <unistd.h>

#include <filesystem>

#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/tools_kit/zip_package.h"
#include "win/messages.h"

namespace zel::plugin::tools_kit {

namespace {

constexpr char kStart[] = "action.command.xperf.start";
constexpr char kStop[] = "action.command.xperf.stop";
constexpr char kSave[] = "action.command.xperf.save";
constexpr char kAnalyze[] = "action.analyze.dump.modules";
constexpr char kAddUserData[] = "action.add.userdata";
constexpr char kSaveUserData[] = "action.save.userdata";
constexpr char kParseUserData[] = "action.parse.userdata";
constexpr char kPacketLogDir[] = "action.packet.log.dir";
constexpr char kPacketFiles[] = "action.packet.files";
constexpr char kCollectDump[] = "action.collect_dump";
// Fired by ParseUserData for listeners; it is not an action and Init binds no handler to it.
constexpr char kParsedEvent[] = "event.parse.userdata";

void LogReply(const char* action, bool ok) { LOG(INFO) << "[" << action << "] ret:" << (ok ? 1 : 0); }

// Replies, then logs the action's line.
void ToolsKitReply(const char* action, const ActionReplyCallback& reply, bool ok, std::string text) {
  // An empty callback is allowed: the work is still done and logged, only the answer is dropped.
  if (reply) reply(ok, std::move(text));
  LogReply(action, ok);
}

// Logs the action's line, then replies.
void LoggedReply(const char* action, const ActionReplyCallback& reply, bool ok, std::string text) {
  LogReply(action, ok);
  if (reply) reply(ok, std::move(text));
}

void Reply(const ActionReplyCallback& reply, bool ok, std::string text) {
  if (reply) reply(ok, std::move(text));
}

// The unsigned code is stored as a signed number, so 0x80070057 goes out as -2147024809, and its
// system message is looked up from the unsigned form.
RunXperfResult XperfResult(uint32_t code, std::string args) {
  return {static_cast<int32_t>(code), win::FormatSystemMessage(code), std::move(args), ""};
}

std::string Text(const RunXperfResult& r) { return base::WriteJsonText(nlohmann::json(r)); }

}  // namespace

ToolsKit::ToolsKit() : ToolsKit(MakeXperfRecorder()) {}

ToolsKit::ToolsKit(std::unique_ptr<TraceRecorder> recorder) : xperf_(std::move(recorder)) {}

ToolsKit::~ToolsKit() = default;

bool ToolsKit::Init() {
  // Comes before the bindings, so the version and marker fields are in place before an action can
  // add to the object or save it.
  user_data_.Init();
  RegisterAction(kStart, &ToolsKit::StartXperf);
  RegisterAction(kStop, &ToolsKit::StopXperf);
  RegisterAction(kSave, &ToolsKit::SaveXperf);
  RegisterAction(kAnalyze, &ToolsKit::AnalyzeDumpModules);
  RegisterAction(kAddUserData, &ToolsKit::AddUserData);
  RegisterAction(kSaveUserData, &ToolsKit::SaveUserData);
  RegisterAction(kParseUserData, &ToolsKit::ParseUserData);
  RegisterAction(kPacketLogDir, &ToolsKit::PacketLogDir);
  RegisterAction(kPacketFiles, &ToolsKit::PacketFiles);
  RegisterAction(kCollectDump, &ToolsKit::CollectDump);
  return true;
}

void ToolsKit::Uninit() {}

void ToolsKit::StartXperf(std::string payload, ActionReplyCallback reply) {
  XperfTraceConfig config;
  if (!ParseXperfTraceConfig(payload, &config)) {
    LOG(ERROR) << "parse command_xperf failed";
    RunXperfResult r = XperfResult(static_cast<uint32_t>(kInvalidArgument), "");
    return ToolsKitReply(kStart, reply, false, Text(r));
  }
  std::string args;
  uint32_t code = xperf_->StartXperf(config, &args);
  ToolsKitReply(kStart, reply, code == 0, Text(XperfResult(code, args)));
}

void ToolsKit::StopXperf(std::string payload, ActionReplyCallback reply) {
  // The payload is handed on as the trace folder itself, not parsed as JSON. The reply reports
  // success whatever code the recorder returns.
  xperf_->CancelXperf(payload);
  ToolsKitReply(kStop, reply, true, Text(XperfResult(0, "")));
}

void ToolsKit::SaveXperf(std::string payload, ActionReplyCallback reply) {
  XperfSaveParam param;
  if (!ParseXperfSaveParam(payload, &param)) {
    LOG(ERROR) << "parse command_xperf failed";
    RunXperfResult r = XperfResult(static_cast<uint32_t>(kInvalidArgument), "");
    return ToolsKitReply(kSave, reply, false, Text(r));
  }
  // The answer names the ETL file unless a zip takes its place below.
  std::string args = param.file_path_etl;
  uint32_t code = xperf_->SaveXperf(param.file_path_etl, param.trace_dir);
  // Packing is tried only after a good save and only when a zip path was given. A failed zip
  // leaves code at 0, so the action still succeeds and answers with the ETL path.
  if (code == 0 && !param.file_path_zip.empty()) {
    PacketFilesParam zip{param.file_path_zip, {{"", param.file_path_etl, {param.file_path_etl}}}};
    int zip_code = WriteToZip(zip);
    if (zip_code != kZipWritten) {
      LOG(ERROR) << "WriteToZip :" << std::filesystem::path(param.file_path_zip).filename().string()
                 << ", err:" << zip_code;
    } else {
      args = param.file_path_zip;
      // The ETL file goes only after the zip is written, so a failed packing never costs the
      // trace.
      unlink(param.file_path_etl.c_str());
    }
  }
  ToolsKitReply(kSave, reply, code == 0, Text(XperfResult(code, args)));
}

void ToolsKit::AnalyzeDumpModules(std::string payload, ActionReplyCallback reply) {
  AnalyzeDumpModulesParam param;
  if (!ParseAnalyzeDumpModulesParam(payload, &param)) {
    LOG(ERROR) << "parse analyze dump modules param failed";
    // Drops anything a failed parse may have filled in. The search then runs with empty fields and
    // the reply is still a success, with an empty list.
    param = {};
  }
  nlohmann::json list = nlohmann::json::array();
  // The namespace is spelled out because the bare name would find this method instead of the free
  // function.
  for (const std::string& path : tools_kit::AnalyzeDumpModules(param)) list.push_back(path);
  ToolsKitReply(kAnalyze, reply, true, base::WriteJsonText(list));
}

void ToolsKit::AddUserData(std::string payload, ActionReplyCallback reply) {
  UserDataItem item;
  if (!ParseUserDataItem(payload, &item)) {
    LOG(ERROR) << "parse user data item failed";
    // The empty item has an empty JSON text, which AddUserData refuses, so the caller gets false.
    item = {};
  }
  Reply(reply, user_data_.AddUserData(item), "");
}

void ToolsKit::SaveUserData(std::string payload, ActionReplyCallback reply) {
  // The payload is the target path as plain text.
  LoggedReply(kSaveUserData, reply, user_data_.Save(payload), "");
}

void ToolsKit::ParseUserData(std::string payload, ActionReplyCallback reply) {
  auto [accepted, text] = ReadUserDataFile(user_data_, payload);
  LoggedReply(kParseUserData, reply, accepted, text);
  // The reply has already gone out by now, so listeners hear of a file after the caller does. A
  // rejected file ends here without an event.
  if (!accepted) return;
  if (const auto& context = GetContext())
    context->FireEvent(kParsedEvent, base::WriteJsonText(nlohmann::json(ParsedUserData{payload, text})));
}

void ToolsKit::PacketLogDir(std::string payload, ActionReplyCallback reply) {
  PacketLogDirParam param;
  if (!ParsePacketLogDirParam(payload, &param)) {
    LOG(ERROR) << "parse pack log failed";
    param = {};
  }
  PacketLogDirResult result{param.packet_full_path, {}};
  // The left-out entries go into the result whether or not packing succeeds, so a failed reply can
  // carry them too.
  bool ok = PackLogDirs(param, &result.left_out);
  LoggedReply(kPacketLogDir, reply, ok, base::WriteJsonText(nlohmann::json(result)));
}

void ToolsKit::PacketFiles(std::string payload, ActionReplyCallback reply) {
  PacketFilesParam param;
  if (!ParsePacketFilesParam(payload, &param)) {
    LOG(ERROR) << "parse pack files failed";
    param = {};
  }
  bool ok = tools_kit::PackFiles(param);
  // The target path is the answer on failure as well; the flag alone tells the two apart.
  LoggedReply(kPacketFiles, reply, ok, param.dst_full_path);
}

void ToolsKit::CollectDump(std::string payload, ActionReplyCallback reply) {
  CollectDumpParam param;
  if (!ParseCollectDumpParam(payload, &param)) {
    LOG(ERROR) << "Parse dump collecting params failed";
    param = {};
  }
  // Must precede CollectDumps, which takes no arguments and works from the parameter stored here.
  dump_collector_.SetDumpParam(param);
  CollectDumpResult result = dump_collector_.CollectDumps();
  // Only kDumpCreated counts as success, but the full result is sent either way so the caller can
  // read the reason.
  Reply(reply, result.result == kDumpCreated, base::WriteJsonText(nlohmann::json(result)));
}

}  // namespace zel::plugin::tools_kit
