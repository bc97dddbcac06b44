// "task_proxy": starts programs and documents for the tool. An elevated tool
// starts them through runnel as the desktop user, so they do not get its
// rights; it also starts runnel's watchdog over the tool's trace sessions.
#ifndef PLUGINS_TASK_SERVER_PROXY_TASK_PROXY_H_
#define PLUGINS_TASK_SERVER_PROXY_TASK_PROXY_H_

#include <string>

#include "plugins/task_server/proxy/process_delegate.h"
#include "plugins/task_server/public/start_process_param.h"
#include "src/engine/plugin_object.h"

namespace zel::plugin::task_proxy {

class TaskProxy : public zel::PluginObject, public ProcessDelegate {
 public:
  TaskProxy();
  // Tests: runnel in another folder.
  explicit TaskProxy(std::string runnel_dir);
  ~TaskProxy() override;

  // Notes the elevation, registers "action.start_process" and
  // "action.run_daemon".
  bool Init() override;
  void Uninit() override;
  // <runnel folder>/runnel; empty without a folder.
  std::string GetRunnelPath() const override;

  // Elevated: runnel was started; else the start's own result.
  bool StartProcess(const StartProcessParam& param);
  // The start without runnel: the shell's, or argv {file_path, args}.
  bool StartProcessInProcess(const StartProcessParam& param);
  // Starts runnel (with the tool's own rights) to watch this process and stop
  // the traces in trace_dir once it has ended.
  static void RunDaemon(std::string runnel_dir, std::string trace_dir);

 private:
  void OnStartProcess(std::string payload, ActionReplyCallback reply);
  void OnRunDaemon(std::string payload, ActionReplyCallback reply);

  bool elevated_ = false;
};

}  // namespace zel::plugin::task_proxy

#endif  // PLUGINS_TASK_SERVER_PROXY_TASK_PROXY_H_
