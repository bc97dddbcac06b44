// The built-in plug-in types and global objects, registered with the engine
// after the plug-in modules of the plugin folder.
#ifndef CURAVEL_OBJECT_FACTORY_H_
#define CURAVEL_OBJECT_FACTORY_H_

#include <memory>
#include <string>
#include <vector>

#include "src/engine/engine.h"
#include "src/engine/plugin_object.h"

namespace curavel {

struct PluginClassEntry {
  const char* type;
  const char* global_name;  // nullptr: no global object
  // Makes the class; nullptr while the class is not part of the build.
  std::shared_ptr<zel::PluginObject> (*create)();
};

// The table in registration order.
const std::vector<PluginClassEntry>& BuiltInPluginClasses();

class ObjectFactory : public zel::PluginObjectFactory {
 public:
  explicit ObjectFactory(const std::vector<PluginClassEntry>* table = &BuiltInPluginClasses())
      : table_(table) {}
  ~ObjectFactory() override = default;
  std::shared_ptr<zel::PluginObject> Create(std::string type, std::string param) override;
  bool IsLightObject(std::string type) override;

 private:
  const std::vector<PluginClassEntry>* table_;
};

// Registers every row whose class is built, in table order; always true.
bool RegisterPluginObjectClasses(zel::PluginManager* manager);
bool RegisterPluginObjectClassesFrom(zel::PluginManager* manager,
                                     const std::vector<PluginClassEntry>& table);

}  // namespace curavel

#endif  // CURAVEL_OBJECT_FACTORY_H_
