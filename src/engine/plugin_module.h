#ifndef SRC_ENGINE_PLUGIN_MODULE_H_
#define SRC_ENGINE_PLUGIN_MODULE_H_

#include <string>
#include <vector>

#include "src/engine/engine.h"

namespace zel {

// The entry point every plug-in module exports.
using LoadPluginModuleFunction = bool (*)(PluginManager* manager);

inline constexpr char kLoadPluginModuleName[] = "LoadPluginModule";
inline constexpr char kPluginModulePattern[] = "*.so";

// One loaded module. Modules are never unloaded: the handle is given up, not
// closed, when this ends.
class PluginModule {
 public:
  // Loads the library at `path`; on failure error() is the system code.
  explicit PluginModule(const std::string& path);
  PluginModule(PluginModule&&) noexcept;
  PluginModule& operator=(PluginModule&&) noexcept;
  ~PluginModule();

  bool loaded() const { return handle_ != nullptr; }
  int error() const { return error_; }
  LoadPluginModuleFunction entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  int error_ = 0;
  LoadPluginModuleFunction entry_ = nullptr;
};

// Files directly inside `folder` that may be loaded as modules, in directory
// order. Files another user could have written are reported in `refused`.
std::vector<std::string> ListPluginModules(const std::string& folder, std::vector<std::string>* refused);

}  // namespace zel

#endif  // SRC_ENGINE_PLUGIN_MODULE_H_
