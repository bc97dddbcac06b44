#ifndef SRC_ENGINE_PLUGIN_OBJECT_H_
#define SRC_ENGINE_PLUGIN_OBJECT_H_

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/engine/engine.h"

namespace zel {

// Defined in the engine (engine_implement.cc), not in modules.
void LogPluginException(std::string_view what, std::string_view name, const char* message);

// Runs a plug-in's code (its creation, Init, Uninit, an action handler or a
// task on its thread). An exception it lets out is a bug in that plug-in:
// it is logged and the call answers false instead of ending the program.
template <typename F>
bool RunPluginCode(std::string_view what, std::string_view name, F&& code) {
  try {
    code();
    return true;
  } catch (const std::exception& e) {
    LogPluginException(what, name, e.what());
  } catch (...) {
    LogPluginException(what, name, nullptr);
  }
  return false;
}

// Base of every plug-in class: its action table and its engine context.
class PluginObject {
 public:
  // Called on the object's thread with the object, the payload and the reply.
  using ActionHandler = std::function<void(PluginObject* object, std::string payload, ActionReplyCallback reply)>;

  virtual ~PluginObject();
  virtual bool Init() = 0;
  virtual void Uninit() = 0;

  // The first registration of a name wins.
  bool RegisterAction(std::string action, ActionHandler handler);

  // Registers a member function of a derived class as a handler.
  template <typename T>
  bool RegisterAction(std::string action, void (T::*method)(std::string, ActionReplyCallback)) {
    return RegisterAction(std::move(action), [method](PluginObject* object, std::string payload,
                                                      ActionReplyCallback reply) {
      (static_cast<T*>(object)->*method)(std::move(payload), std::move(reply));
    });
  }

  void DispatchAction(const std::string& action, std::string payload, ActionReplyCallback reply);
  void SetContext(std::shared_ptr<PluginContext> context);
  const std::shared_ptr<PluginContext>& GetContext() const { return context_; }

 private:
  struct Entry {
    std::string action;
    ActionHandler handler;
  };

  std::shared_ptr<PluginContext> context_;
  std::vector<Entry> actions_;
};

}  // namespace zel

#endif  // SRC_ENGINE_PLUGIN_OBJECT_H_
