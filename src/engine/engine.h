// The plugin engine's contract: what the application and plug-in modules
// see. The order of the virtual operations is part of the module ABI.
#ifndef SRC_ENGINE_ENGINE_H_
#define SRC_ENGINE_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zel {

class Object;
class PluginManager;
class PluginObject;

using ActionReplyCallback = std::function<void(bool ok, std::string result)>;
using EventCallback = std::function<void(std::string payload)>;
using ObjectCallback = std::function<void(std::shared_ptr<Object> object)>;
using DoneCallback = std::function<void(bool ok)>;
using Registrar = std::function<bool(PluginManager* manager)>;
using Task = std::function<void()>;

class TaskRunner {
 public:
  // False means the task was refused; the engine's blocking calls then stop waiting for it.
  virtual bool PostTask(Task task) = 0;
  virtual bool IsOnCurrentThread() = 0;
  virtual ~TaskRunner() = default;
};

// These operations return before the work is done when called off the engine's main thread;
// results arrive through the callbacks.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual void LoadPluginModuleFromPath(std::string folder, DoneCallback done) = 0;
  virtual void LoadPluginFromFunction(Registrar registrar, DoneCallback done) = 0;
  // The callback gets null when the type is unknown, or when Create or Init fails or throws.
  virtual void CreateObject(std::string type, std::string param, ObjectCallback callback) = 0;
  virtual void GetGlobalObject(std::string name, ObjectCallback callback) = 0;
};

class PluginObjectFactory {
 public:
  virtual ~PluginObjectFactory() = default;
  // Runs on the thread the object will live on, not on the engine's main thread.
  virtual std::shared_ptr<PluginObject> Create(std::string type, std::string param) = 0;
  // True puts the object on one thread shared by all light objects; false gives it a thread of its
  // own.
  virtual bool IsLightObject(std::string type) = 0;
};

class PluginManager {
 public:
  virtual ~PluginManager() = default;
  virtual bool RegisterPluginObjectFactory(std::string type, std::shared_ptr<PluginObjectFactory> factory) = 0;
  // True means the name is reserved; the object itself is created afterwards and may still fail.
  virtual bool RegisterGlobalPluginObject(std::string name, std::string type, std::string param) = 0;
};

class PluginContext {
 public:
  virtual ~PluginContext() = default;
  virtual void FireEvent(std::string event, std::string payload) = 0;
  virtual void CreateObject(std::string type, std::string param, ObjectCallback callback) = 0;
  virtual void GetGlobalObject(std::string name, ObjectCallback callback) = 0;
  virtual void InvokeOnGlobalObject(std::string name, std::string action, std::string payload,
                                    ActionReplyCallback reply) = 0;
};

// Dropping the last reference to a created object's handle removes the object from the engine.
class Object {
 public:
  virtual ~Object() = default;
  virtual void Invoke(std::string action, std::string payload, ActionReplyCallback reply) = 0;
  // callback_id may be null. Ids are counted separately for each event name, so keep the name with
  // the id.
  virtual bool RegisterEventCallback(std::string event, EventCallback callback, uint64_t* callback_id) = 0;
  virtual bool UnregisterEventCallback(std::string event, uint64_t callback_id) = 0;
};

// Makes the engine. Replies, done callbacks and events for the application
// go to `callback_runner`; without one the engine starts its own thread.
std::shared_ptr<Engine> CreateEngine(std::shared_ptr<TaskRunner> callback_runner);

}  // namespace zel

#endif  // SRC_ENGINE_ENGINE_H_
