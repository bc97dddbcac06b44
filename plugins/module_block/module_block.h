// The "module_block" plug-in object: lists the foreign modules that a product
// loads into its running processes or that its crash dumps record, drops those
// of the system and of the graphics and processor vendors, and names the rest
// from the module rule database or their version texts. It only reports:
// nothing here blocks a module.
#ifndef PLUGINS_MODULE_BLOCK_MODULE_BLOCK_H_
#define PLUGINS_MODULE_BLOCK_MODULE_BLOCK_H_

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "plugins/module_block/3rd_module_block_db.h"
#include "plugins/module_block/public/module_block_records.h"
#include "src/engine/plugin_object.h"
#include "src/engine/promise.h"

namespace zel::plugin::module_block {

struct BlockModuleState {
  BlockModuleInfo info;
  bool blocked = false;
};

// Collected modules: lower-case key -> the path as first collected, by which
// the file is read (native paths are case-sensitive).
using FoundPaths = std::map<std::string, std::string>;

struct ModuleBlockData {
  explicit ModuleBlockData(ModuleBlockDb db) : db(std::move(db)) {}

  // The last finished scan; entries of `blocked_paths` keep their earlier
  // record when this scan lacks them.
  void UpdateResults(const std::string& exe_path, const std::set<std::string>& blocked_paths,
                     const std::map<std::string, BlockModuleInfo>& classified);
  std::map<std::string, BlockModuleState> GetResults() const { return results; }

  ModuleBlockDb db;
  std::string exe_path;
  std::map<std::string, BlockModuleState> results;
};

// The two lists of a results map, split by the blocked mark.
BlockModuleLists MakeBlockModuleLists(const std::map<std::string, BlockModuleState>& results);

class ModuleBlock : public zel::PluginObject, public std::enable_shared_from_this<ModuleBlock> {
 public:
  struct Options {
    ModuleBlockDb::Options db;
    // Where native module paths are read and the package database lies.
    std::filesystem::path native_root = "/";
  };

  ModuleBlock();
  explicit ModuleBlock(Options options);
  ~ModuleBlock() override;

  bool Init() override;
  void Uninit() override;

  // Rule match first, then the folder, existence and vendor tests.
  std::map<std::string, BlockModuleInfo> ClassifyModules(const FoundPaths& found_paths,
                                                         const std::string& install_dir) const;

 private:
  void GetBlockModules(std::string payload, ActionReplyCallback reply);
  void GetFeatureDbModules(std::string payload, ActionReplyCallback reply);
  void GetDbModules(std::string payload, ActionReplyCallback reply);

  std::filesystem::path native_root_;
  ModuleBlockData data_;
  CancelToken cancel_;
};

}  // namespace zel::plugin::module_block

#endif  // PLUGINS_MODULE_BLOCK_MODULE_BLOCK_H_
