/*
 * Runs the block-module round trips between the UI and the engine's plug-in objects. Init requests
 * three objects asynchronously; once module_block arrives, its event is hooked up and the
 * application list is fetched. Replies to checks and the unsolicited event share one handler,
 * which reports the timing and passes the lists to the derived class. Blocking goes from dialog to
 * confirmation to plug-in, and both blocking and unblocking end in RestartApp. Callbacks hold a
 * weak pointer and return when the controller is gone, since replies may come after its
 * destruction.
 */
#include "curavel/ui/page/block_module/block_module_controller_base.h"

#include "base/json_text.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "plugins/system_info/public/records.h"
#include "plugins/task_server/public/start_process_param.h"

namespace curavel {

namespace mb = zel::plugin::module_block;

namespace {

// Accepts both separators: "/opt/App/app" gives "/opt/App". A bare name gives an empty string, and
// so does a file directly under "/".
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Names follow the order of the full paths, not of the names themselves. Equal names from
// different folders are both kept: c:\x\a.dll and c:\y\a.dll give "a.dll,a.dll".
std::string JoinFileNames(const std::set<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    if (!out.empty()) out += ',';
    out += BaseName(path);
  }
  return out;
}

}  // namespace

BlockModuleControllerBase::BlockModuleControllerBase() {
  base::WeakPtr<BlockModuleControllerBase> weak = AsWeakPtr();
  // Registered under `this`, the key the destructor uses to remove it. Brand changes can therefore
  // arrive before Init has been called and after Uninit.
  GetUiServices()->AddCurrentBrandObserver(
      this, [weak](const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) {
        if (BlockModuleControllerBase* self = weak.get()) self->OnBrandInfoChanged(brand, restored);
      });
}

BlockModuleControllerBase::~BlockModuleControllerBase() { GetUiServices()->RemoveCurrentBrandObserver(this); }

// Returns true even without an engine; in that case no lookup starts and db_apps_known_ stays as
// it was. The objects arrive through callbacks, so a true result does not mean that any handle is
// set yet.
bool BlockModuleControllerBase::Init() {
  std::shared_ptr<zel::Engine> engine = GetUiServices()->GetEngine();
  if (!engine) return true;
  base::WeakPtr<BlockModuleControllerBase> weak = AsWeakPtr();
  engine->GetGlobalObject("module_block", [weak](std::shared_ptr<zel::Object> object) {
    BlockModuleControllerBase* self = weak.get();
    if (!self) return;
    if (object) {
      self->PluginDllBlockInitDone(std::move(object));
    } else if (!self->db_apps_known_) {
      // Nothing will answer the lookup: what waits for it goes on without.
      self->db_apps_known_ = true;
      self->OnDbAppsKnown();
    }
  });
  engine->GetGlobalObject("task_proxy", [weak](std::shared_ptr<zel::Object> object) {
    if (BlockModuleControllerBase* self = weak.get()) self->task_proxy_ = std::move(object);
  });
  engine->GetGlobalObject("global.proc_detector", [weak](std::shared_ptr<zel::Object> object) {
    BlockModuleControllerBase* self = weak.get();
    if (self && object) self->proc_detector_ = std::move(object);
  });
  return true;
}

// task_proxy_ is kept on purpose of order: a proc_restart already sent still needs it to start the
// product when its reply comes. Dropping module_block_ and proc_detector_ makes later checks,
// blocks and restarts return early.
void BlockModuleControllerBase::Uninit() {
  module_block_.reset();
  proc_detector_.reset();
}

void BlockModuleControllerBase::PluginDllBlockInitDone(std::shared_ptr<zel::Object> object) {
  module_block_ = std::move(object);
  base::WeakPtr<BlockModuleControllerBase> weak = AsWeakPtr();
  // The event carries no success flag, so it enters the handler as a successful reply. It also
  // bypasses any still_wanted test, which belongs to a single check.
  module_block_->RegisterEventCallback(
      "event.current_block_modules",
      [weak](std::string payload) {
        if (BlockModuleControllerBase* self = weak.get()) self->HandleBlockModulesReply(true, payload);
      },
      nullptr);
  module_block_->Invoke("action.get_db_modules", "", [weak](bool ok, std::string result) {
    BlockModuleControllerBase* self = weak.get();
    if (!self) return;
    // A failed reply keeps the previous list, while a successful one that cannot be parsed empties
    // it. Either way the lookup counts as answered below, and the flag lets OnDbAppsKnown run just
    // once however many replies come.
    if (ok) {
      auto apps = mb::ParseModuleDbAppList(result);
      self->db_apps_ = apps ? std::move(*apps) : std::vector<mb::ModuleDbApp>();
    }
    if (!self->db_apps_known_) {
      self->db_apps_known_ = true;
      self->OnDbAppsKnown();
    }
  });
}

// start_tick_ is one field shared by all checks, so a second check overwrites the start of one
// still pending. The tick and the optional click report come before the handle test, so they
// happen even when the result is false.
bool BlockModuleControllerBase::RunModuleBlockCheck(bool report_start, std::function<bool()> still_wanted) {
  UiServices* shell = GetUiServices();
  start_tick_ = shell->TickCountMs();
  if (report_start) shell->ReportClick("start_flush", start_tick_);
  if (!module_block_) return false;
  zel::plugin::brand_info::BasicBrandInfo brand = shell->GetCurrentBrandInfo();
  mb::GetBlockModulesParam query{brand.absolute_path, brand.dump_dir, brand.install_dir};
  base::WeakPtr<BlockModuleControllerBase> weak = AsWeakPtr();
  module_block_->Invoke("action.get_block_modules", base::WriteJsonText(nlohmann::json(query)),
                        [weak, still_wanted = std::move(still_wanted)](bool ok, std::string result) {
                          BlockModuleControllerBase* self = weak.get();
                          // still_wanted is asked when the reply arrives, not when the check is
                          // sent, so a caller can lose interest in between. An empty function
                          // means the reply is always wanted.
                          if (!self || (still_wanted && !still_wanted())) return;
                          self->HandleBlockModulesReply(ok, result);
                        });
  return true;
}

// A failed reply ends here, with neither a report nor a result. Malformed text still counts as an
// answer and delivers empty lists, so the derived class gets its call. With a start at 200 and a
// reply at 250, the reported duration is 50.
void BlockModuleControllerBase::HandleBlockModulesReply(bool ok, const std::string& text) {
  if (!ok) return;
  auto parsed = mb::ParseBlockModuleLists(text);
  mb::BlockModuleLists lists = parsed ? std::move(*parsed) : mb::BlockModuleLists();
  UiServices* shell = GetUiServices();
  shell->ReportBlockModuleFlushEnd(start_tick_, static_cast<int32_t>(lists.block.size()),
                                   shell->TickCountMs() - start_tick_);
  OnBlockModulesResult(lists);
}

void BlockModuleControllerBase::ShowNoModulesToast() {
  GetUiServices()->ShowToast(GetLanguageText("STRING_TAB_BLOCK_MODULE_TEXT_TOAST"), kToastWarning, nullptr, 2000);
}

// True means there was something to offer, not that the dialog appeared: the factory's result is
// not passed on, and a missing factory is just logged. The lists shown are file names, but the
// full paths are what gets blocked.
bool BlockModuleControllerBase::DllBlock(const std::set<std::string>& normal, const std::set<std::string>& boost,
                                         bool block_all, bool boost_checked) {
  if (normal.empty() && boost.empty()) {
    ShowNoModulesToast();
    return false;
  }
  BlockDialogRequest request;
  request.title = GetLanguageText("STRING_TAB_BLOCK_MODULE_TEXT_PLEASE_SHIELD_MODULES");
  request.normal_text = JoinFileNames(normal);
  request.boost_text = JoinFileNames(boost);
  request.boost_checked = boost_checked;
  base::WeakPtr<BlockModuleControllerBase> weak = AsWeakPtr();
  // Both sets are captured by value because the dialog may be confirmed long after the caller's
  // sets are gone.
  request.on_confirm = [weak, normal, boost, block_all](bool normal_chosen, bool boost_chosen) {
    BlockModuleControllerBase* self = weak.get();
    if (!self) return;
    mb::BlockModuleParam param;
    if (normal_chosen) param.dll_paths.insert(normal.begin(), normal.end());
    if (boost_chosen) param.dll_paths.insert(boost.begin(), boost.end());
    if (param.dll_paths.empty()) {
      self->ShowNoModulesToast();
      return;
    }
    self->DllBlock(std::move(param), block_all);
  };
  if (dialog_factory_) dialog_factory_(std::move(request));
  else LOG(ERROR) << "DllBlock: no block dialog";
  return true;
}

// Any exe_path set by the caller is replaced with the current brand's path. block_all goes into
// the click report and does not change the request. True means the request was sent; the outcome
// comes later as a restart or a toast.
bool BlockModuleControllerBase::DllBlock(mb::BlockModuleParam param, bool block_all) {
  UiServices* shell = GetUiServices();
  shell->ReportBlockModuleClick(param.dll_paths.size(), block_all);
  if (!module_block_) return false;
  param.exe_path = shell->GetCurrentBrandInfo().absolute_path;
  base::WeakPtr<BlockModuleControllerBase> weak = AsWeakPtr();
  module_block_->Invoke("action.block_modules", base::WriteJsonText(nlohmann::json(param)),
                        [weak](bool ok, std::string result) {
                          BlockModuleControllerBase* self = weak.get();
                          // An empty result is dropped whatever `ok` says, so such a failure shows
                          // no toast.
                          if (!self || result.empty()) return;
                          auto parsed = mb::ParseBlockModuleReply(result);
                          if (!parsed) LOG(ERROR) << "DllBlock json failed";
                          mb::BlockModuleReply reply = parsed ? std::move(*parsed) : mb::BlockModuleReply();
                          UiServices* shell = GetUiServices();
                          if (ok) {
                            self->RestartApp(reply.exe_path);
                          } else if (reply.error_code == 5) {
                            // This shell cannot restart itself elevated: the
                            // toast only tells why.
                            shell->ShowToast(GetLanguageText("STRING_TOAST_RESTART_TITLE_ACCESS_DENIED"),
                                             kToastRestart, nullptr, -1);
                          } else {
                            shell->ShowToast(FormatLanguageText("STRING_ERROE_CODE",
                                                                {std::to_string(reply.error_code)}),
                                             kToastError, nullptr, 2000);
                          }
                        });
  return true;
}

// Unlike blocking, a failed or empty reply is ignored without a toast. Unparsable text is logged
// and then passes an empty path, which RestartApp turns down.
void BlockModuleControllerBase::DllUnBlock() {
  GetUiServices()->ReportNavigateClick("unblock_module", "");
  if (!module_block_) return;
  base::WeakPtr<BlockModuleControllerBase> weak = AsWeakPtr();
  module_block_->Invoke("action.unblock_modules", "", [weak](bool ok, std::string result) {
    BlockModuleControllerBase* self = weak.get();
    if (!self || !ok || result.empty()) return;
    auto parsed = mb::ParseBlockModuleReply(result);
    if (!parsed) LOG(ERROR) << "DllUnBlock json failed:" << result;
    self->RestartApp(parsed ? parsed->exe_path : std::string());
  });
}

// Works in two steps: proc_detector_ is given the bare file name, and once it reports success
// task_proxy_ starts the full path. For "/opt/App/app" these are "app" and then the file with
// "/opt/App" as its working folder.
void BlockModuleControllerBase::RestartApp(const std::string& exe_path) {
  if (exe_path.empty() || !proc_detector_) return;
  zel::sysinfo::ProcRestartParam param;
  param.name = BaseName(exe_path);
  base::WeakPtr<BlockModuleControllerBase> weak = AsWeakPtr();
  proc_detector_->Invoke("proc_restart", base::WriteJsonText(nlohmann::json(param)),
                         [weak, exe_path](bool ok, std::string) {
                           BlockModuleControllerBase* self = weak.get();
                           // task_proxy_ is read when the reply arrives, so a handle that was set
                           // after the request still serves.
                           if (!ok || !self || !self->task_proxy_) return;
                           zel::plugin::task_proxy::StartProcessParam start;
                           start.is_shell = false;
                           start.is_show = true;
                           start.file_path = exe_path;
                           start.work_path = FolderOf(exe_path);
                           self->task_proxy_->Invoke("action.start_process",
                                                     zel::plugin::task_proxy::StartProcessParamToJson(start), nullptr);
                         });
}

// The first application listing the module wins. `name` must be a bare file name, as whole strings
// are compared without regard to ASCII case. Each output may be null, and on a miss none is
// written.
bool BlockModuleControllerBase::FindModuleDbApp(const std::string& name, std::string* app_name, std::string* open_url,
                                                std::set<std::string>* features) const {
  for (const auto& app : db_apps_) {
    for (const auto& module : app.modules) {
      if (!base::EqualsCaseInsensitiveASCII(module, name)) continue;
      if (app_name) *app_name = app.app_name;
      if (open_url) *open_url = app.open_url;
      if (features) *features = app.feature;
      return true;
    }
  }
  return false;
}

}  // namespace curavel
