/*
 * Copies the request layer's shared proxy text and credentials in Run and reports done before Run
 * returns, so the task has no asynchronous phase; GetResultJson serialises those copies and not
 * the current settings.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_proxy_config_task.h"

#include "base/json_text.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

namespace vespin_interface {

VespinProxyConfigTask::VespinProxyConfigTask(int32_t task_id)
    : VespinTask(task_id, kVespinTaskProxyConfig, false) {}

int32_t VespinProxyConfigTask::Run() {
  proxy_config_ = zel::GetSimpleUrlRequestProxy();
  auto [user, password] = zel::GetSimpleUrlRequestProxyAuth();
  username_ = std::move(user);
  password_ = std::move(password);
  // The three fields are filled first, as the done callback may ask for the result.
  ReportDone();
  return 0;
}

std::string VespinProxyConfigTask::GetResultJson() {
  return base::WriteJsonText(
      {{"proxy_config", proxy_config_}, {"username", username_}, {"password", password_}});
}

}  // namespace vespin_interface
