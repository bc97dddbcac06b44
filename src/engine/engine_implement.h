#ifndef SRC_ENGINE_ENGINE_IMPLEMENT_H_
#define SRC_ENGINE_ENGINE_IMPLEMENT_H_

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "src/engine/engine.h"
#include "src/engine/plugin_module.h"
#include "src/engine/plugin_object.h"
#include "src/engine/thread_task_runner.h"

namespace zel {

// Owns the engine's threads and tables. Every table is touched only on the
// engine's main thread; calls from elsewhere are re-posted there.
class EngineImplement : public Engine, public PluginManager, public std::enable_shared_from_this<EngineImplement> {
 public:
  static std::shared_ptr<EngineImplement> Create(std::shared_ptr<TaskRunner> callback_runner);
  ~EngineImplement() override;

  // Engine
  void LoadPluginModuleFromPath(std::string folder, DoneCallback done) override;
  void LoadPluginFromFunction(Registrar registrar, DoneCallback done) override;
  void CreateObject(std::string type, std::string param, ObjectCallback callback) override;
  void GetGlobalObject(std::string name, ObjectCallback callback) override;

  // PluginManager
  bool RegisterPluginObjectFactory(std::string type, std::shared_ptr<PluginObjectFactory> factory) override;
  bool RegisterGlobalPluginObject(std::string name, std::string type, std::string param) override;

  // Used by the handles and contexts.
  void RemoveObject(uint64_t object_id);
  void InvokeObjectAction(uint64_t object_id, std::string action, std::string payload, ActionReplyCallback reply);
  void RunOnThreadForObject(uint64_t object_id, Task task);
  bool RegisterObjectEventCallback(uint64_t object_id, std::string event, EventCallback callback,
                                   uint64_t* callback_id);
  bool UnregisterObjectEventCallback(uint64_t object_id, std::string event, uint64_t callback_id);
  void InvokeOnGlobalObject(uint64_t caller_id, std::string name, std::string action, std::string payload,
                            ActionReplyCallback reply);

  // An object's subscribers. Its own thread reads them when it fires, so an
  // event goes straight to the callback runner, in order with its replies.
  struct EventEntry {
    uint64_t next_callback_id = 0;
    std::unordered_map<uint64_t, EventCallback> callbacks;
  };
  struct EventTable {
    std::mutex mutex;
    bool closed = false;  // the object is removed
    std::unordered_map<std::string, EventEntry> events;
  };
  void OnObjectEvent(EventTable& table, const std::string& event, const std::string& payload);

  // Test hook: the next id to try.
  void SetNextObjectIdForTesting(uint64_t id);

 private:
  struct ObjectRecord {
    std::string type;
    std::shared_ptr<PluginObject> object;
    std::shared_ptr<ThreadTaskRunner> thread;
    std::shared_ptr<EventTable> events;
  };
  struct GlobalEntry {
    std::shared_ptr<Object> object;
    std::vector<ObjectCallback> waiters;
  };
  // A synchronous call waiting for the main thread.
  struct SyncCall {
    std::thread::id caller;
    std::promise<bool> promise;
    std::atomic<bool> answered{false};
  };

  explicit EngineImplement(std::shared_ptr<TaskRunner> callback_runner);

  bool OnMainThread() { return main_runner_->IsOnCurrentThread(); }
  void PostToMain(Task task);
  void PostToCallbackRunner(Task task);
  // Runs `work` on the main thread and waits for its answer.
  bool RunSync(std::function<bool()> work);
  void AnswerSync(const std::shared_ptr<SyncCall>& call, bool value);

  void FinishCreation(uint64_t id, std::string type, std::shared_ptr<PluginObject> object,
                      std::shared_ptr<ThreadTaskRunner> thread, std::shared_ptr<EventTable> events,
                      ObjectCallback callback);
  void OnGlobalCreated(const std::string& name, std::shared_ptr<Object> handle);
  void UninitOnThread(std::shared_ptr<PluginObject> object, const std::shared_ptr<ThreadTaskRunner>& thread);
  // Drops a thread reference; the last one stops and joins the thread.
  void ReleaseThread(std::shared_ptr<ThreadTaskRunner> thread);
  void PruneThreads();
  void CloseEvents(ObjectRecord& record);
  void Teardown();

  std::shared_ptr<ThreadTaskRunner> main_runner_;
  std::shared_ptr<TaskRunner> callback_runner_;
  std::vector<PluginModule> modules_;
  std::unordered_map<std::string, std::shared_ptr<PluginObjectFactory>> factories_;
  std::vector<std::shared_ptr<ThreadTaskRunner>> threads_;
  std::shared_ptr<ThreadTaskRunner> light_thread_;
  uint64_t next_object_id_ = 0;
  std::unordered_map<uint64_t, std::shared_ptr<ObjectRecord>> objects_;
  std::unordered_map<std::string, GlobalEntry> globals_;
  bool torn_down_ = false;
  // Every thread the engine started, so the destructor can make sure none
  // outlives it (a creation still queued holds the last reference).
  std::vector<std::weak_ptr<ThreadTaskRunner>> started_threads_;

  // Synchronous calls in flight, and threads being joined: a call from a
  // thread that the main thread joins is answered false instead of waiting.
  std::mutex sync_mutex_;
  std::vector<std::shared_ptr<SyncCall>> pending_sync_;
  std::multiset<std::thread::id> joining_;
};

}  // namespace zel

#endif  // SRC_ENGINE_ENGINE_IMPLEMENT_H_
