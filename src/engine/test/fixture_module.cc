// A plug-in module for the loader tests; FIXTURE_KIND picks its behaviour.
#include <memory>
#include <string>

#include "src/engine/engine.h"
#include "src/engine/plugin_object.h"

namespace {

class ModuleObject : public zel::PluginObject {
 public:
  bool Init() override {
    // The answer is the name built into this library, which lets a caller see which module made
    // the object.
    RegisterAction("who", [](zel::PluginObject*, std::string, zel::ActionReplyCallback reply) {
      reply(true, FIXTURE_NAME);
    });
    return true;
  }
  void Uninit() override {}
};

class ModuleFactory : public zel::PluginObjectFactory {
 public:
  std::shared_ptr<zel::PluginObject> Create(std::string, std::string) override {
    return std::make_shared<ModuleObject>();
  }
  bool IsLightObject(std::string) override { return false; }
};

}  // namespace

#if FIXTURE_KIND != 3
// extern "C" keeps the name unmangled and default visibility exports it, so dlsym can find it.
extern "C" __attribute__((visibility("default"))) bool LoadPluginModule(zel::PluginManager* manager) {
  manager->RegisterPluginObjectFactory(FIXTURE_TYPE, std::make_shared<ModuleFactory>());
  // Kind 4 answers false after its factory is already registered.
  return FIXTURE_KIND != 4;
}
#endif

#if FIXTURE_KIND == 2
// An extra export; PluginModule looks up only LoadPluginModule.
extern "C" __attribute__((visibility("default"))) bool UnloadPluginModule(zel::PluginManager*) { return true; }
#endif
