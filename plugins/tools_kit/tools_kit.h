// The "tools_kit" plug-in object: event traces, process dumps and the module
// lists of dump files, the pages' user data and zip packages, behind ten
// actions answered one at a time on its own engine thread.
#ifndef PLUGINS_TOOLS_KIT_TOOLS_KIT_H_
#define PLUGINS_TOOLS_KIT_TOOLS_KIT_H_

#include <memory>
#include <string>

#include "plugins/tools_kit/dump_collector.h"
#include "plugins/tools_kit/trace_recorder.h"
#include "plugins/tools_kit/user_data.h"
#include "src/engine/plugin_object.h"

namespace zel::plugin::tools_kit {

// E_INVALIDARG as the signed number the replies carry.
inline constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);

class ToolsKit : public zel::PluginObject {
 public:
  ToolsKit();
  // Tests hand in their own recorder.
  explicit ToolsKit(std::unique_ptr<TraceRecorder> recorder);
  ~ToolsKit() override;

  bool Init() override;
  void Uninit() override;

 private:
  void StartXperf(std::string payload, ActionReplyCallback reply);
  void StopXperf(std::string payload, ActionReplyCallback reply);
  void SaveXperf(std::string payload, ActionReplyCallback reply);
  void AnalyzeDumpModules(std::string payload, ActionReplyCallback reply);
  void AddUserData(std::string payload, ActionReplyCallback reply);
  void SaveUserData(std::string payload, ActionReplyCallback reply);
  void ParseUserData(std::string payload, ActionReplyCallback reply);
  void PacketLogDir(std::string payload, ActionReplyCallback reply);
  void PacketFiles(std::string payload, ActionReplyCallback reply);
  void CollectDump(std::string payload, ActionReplyCallback reply);

  UserData user_data_;
  std::unique_ptr<TraceRecorder> xperf_;
  DumpCollector dump_collector_;
};

}  // namespace zel::plugin::tools_kit

#endif  // PLUGINS_TOOLS_KIT_TOOLS_KIT_H_
