// The UI-thread controller of third-party modules in the current brand's
// product: asks the module_block plug-in for them, keeps the rule database's
// application list for lookups, asks for modules to be blocked or all blocks
// lifted, and restarts the product afterwards.
#ifndef CURAVEL_UI_PAGE_BLOCK_MODULE_BLOCK_MODULE_CONTROLLER_BASE_H_
#define CURAVEL_UI_PAGE_BLOCK_MODULE_BLOCK_MODULE_CONTROLLER_BASE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "curavel/ui/common/ui_notify.h"
#include "plugins/brand_info/public/brand_records.h"
#include "plugins/module_block/public/module_block_records.h"
#include "src/engine/engine.h"

namespace curavel {

// What the block confirmation dialog is opened with; `on_confirm` gets
// which of the two groups the user chose.
struct BlockDialogRequest {
  std::string title;
  std::string normal_text;  // file names joined with ","
  std::string boost_text;
  bool boost_checked = false;
  std::function<void(bool normal_chosen, bool boost_chosen)> on_confirm;
};
// Shows the dialog; false when it could not be shown.
using BlockDialogFactory = std::function<bool(BlockDialogRequest request)>;


class BlockModuleControllerBase : public base::SupportsWeakPtr<BlockModuleControllerBase> {
 public:
  BlockModuleControllerBase();
  virtual ~BlockModuleControllerBase();
  BlockModuleControllerBase(const BlockModuleControllerBase&) = delete;
  BlockModuleControllerBase& operator=(const BlockModuleControllerBase&) = delete;

  virtual bool Init();
  virtual void Uninit();
  virtual void OnBlockModulesResult(const zel::plugin::module_block::BlockModuleLists& lists) = 0;
  virtual void OnBrandInfoChanged(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) = 0;

  // False when there is no module_block handle; then no reply comes.
  bool RunModuleBlockCheck(bool report_start, std::function<bool()> still_wanted);
  void HandleBlockModulesReply(bool ok, const std::string& text);
  // The card's block button: opens the dialog for the two groups; false (and
  // a toast) when both are empty.
  bool DllBlock(const std::set<std::string>& normal, const std::set<std::string>& boost, bool block_all,
                bool boost_checked);
  bool DllBlock(zel::plugin::module_block::BlockModuleParam param, bool block_all);
  void DllUnBlock();
  void RestartApp(const std::string& exe_path);
  bool FindModuleDbApp(const std::string& name, std::string* app_name, std::string* open_url,
                       std::set<std::string>* features) const;

  // Filled by the page with its dialog.
  void SetBlockDialogFactory(BlockDialogFactory factory) { dialog_factory_ = std::move(factory); }
  const std::vector<zel::plugin::module_block::ModuleDbApp>& db_apps() const { return db_apps_; }
  // The apps lookup answered (or module_block is known to be absent).
  bool db_apps_known() const { return db_apps_known_; }

 protected:
  void PluginDllBlockInitDone(std::shared_ptr<zel::Object> object);
  // Run once "action.get_db_modules" has answered, or when module_block is
  // known to be absent.
  virtual void OnDbAppsKnown() {}

  std::shared_ptr<zel::Object> module_block_;
  std::shared_ptr<zel::Object> proc_detector_;
  std::shared_ptr<zel::Object> task_proxy_;
  uint64_t start_tick_ = 0;
  std::vector<zel::plugin::module_block::ModuleDbApp> db_apps_;
  bool db_apps_known_ = false;

 private:
  void ShowNoModulesToast();

  BlockDialogFactory dialog_factory_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_BLOCK_MODULE_BLOCK_MODULE_CONTROLLER_BASE_H_
