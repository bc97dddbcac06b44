/*
 * Hosts plug-in objects on their own threads and carries calls, replies and events between them
 * and the application. The main thread owns the tables of factories, objects and globals:
 * operations called elsewhere post themselves there again or block in RunSync. An action travels
 * from the caller to the main thread, to the object's thread, and its reply to the callback
 * runner. Events skip the main thread and use a table, guarded by a mutex, that the object's
 * context and record share. Shutdown queues Teardown as a main-thread task and joins that thread
 * before stopping object threads that remain.
 */
#include "src/engine/engine_implement.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "base/logging.h"

namespace zel {

void LogPluginException(std::string_view what, std::string_view name, const char* message) {
  LOG(ERROR) << what << " " << name << " ended with an exception" << (message ? ": " : "") << (message ? message : "");
}

namespace {

constexpr char kMainThreadName[] = "zel_engine_main_thread";
constexpr char kCallbackThreadName[] = "zel_engine_callback_thread";
constexpr char kLightThreadName[] = "zel_engine_light_object";
constexpr char kTypeThreadPrefix[] = "zel_engine_for_type_";
// Windows ERROR_ACCESS_DENIED: a module another user could have written.
constexpr int kAccessDenied = 5;

// Keeps folders out of the log: "plugins/a.so" gives "a.so", and a path without a slash comes back
// whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The handle the application gets.
class ObjectImplement : public Object {
 public:
  // The weak reference lets a handle outlive the engine. Calls then do nothing, registrations
  // return false and a pending reply is not called.
  ObjectImplement(std::weak_ptr<EngineImplement> engine, uint64_t id) : engine_(std::move(engine)), id_(id) {}

  ~ObjectImplement() override {
    // May run on whichever thread drops the handle; RemoveObject moves itself to the main thread.
    if (auto engine = engine_.lock()) engine->RemoveObject(id_);
  }

  void Invoke(std::string action, std::string payload, ActionReplyCallback reply) override {
    if (auto engine = engine_.lock()) engine->InvokeObjectAction(id_, std::move(action), std::move(payload), std::move(reply));
  }

  bool RegisterEventCallback(std::string event, EventCallback callback, uint64_t* callback_id) override {
    auto engine = engine_.lock();
    return engine && engine->RegisterObjectEventCallback(id_, std::move(event), std::move(callback), callback_id);
  }

  bool UnregisterEventCallback(std::string event, uint64_t callback_id) override {
    auto engine = engine_.lock();
    return engine && engine->UnregisterObjectEventCallback(id_, std::move(event), callback_id);
  }

 private:
  std::weak_ptr<EngineImplement> engine_;
  uint64_t id_;
};

// The handle a plug-in gets through its context: everything it receives is
// brought back to the holder's own thread.
class WrappedObjectForPlugin : public Object {
 public:
  WrappedObjectForPlugin(std::weak_ptr<EngineImplement> engine, uint64_t holder_id, std::shared_ptr<Object> inner)
      : engine_(std::move(engine)), holder_id_(holder_id), inner_(std::move(inner)) {}

  void Invoke(std::string action, std::string payload, ActionReplyCallback reply) override {
    // The inner reply arrives outside the holder's thread and is sent there by id. If the holder
    // has been removed meanwhile, the reply is dropped.
    auto relay = [engine = engine_, holder = holder_id_, reply = std::move(reply)](bool ok, std::string result) {
      if (!reply) return;
      auto strong = engine.lock();
      if (!strong) return;
      strong->RunOnThreadForObject(holder, [reply, ok, result = std::move(result)]() { reply(ok, result); });
    };
    inner_->Invoke(std::move(action), std::move(payload), std::move(relay));
  }

  bool RegisterEventCallback(std::string event, EventCallback callback, uint64_t* callback_id) override {
    // The relay is stored in an event table the engine owns. A strong engine reference here would
    // form a cycle and keep the engine alive.
    auto relay = [engine = engine_, holder = holder_id_, callback = std::move(callback)](std::string payload) {
      auto strong = engine.lock();
      if (!strong || !callback) return;
      strong->RunOnThreadForObject(holder, [callback, payload = std::move(payload)]() { callback(payload); });
    };
    return inner_->RegisterEventCallback(std::move(event), std::move(relay), callback_id);
  }

  bool UnregisterEventCallback(std::string event, uint64_t callback_id) override {
    return inner_->UnregisterEventCallback(std::move(event), callback_id);
  }

 private:
  std::weak_ptr<EngineImplement> engine_;
  uint64_t holder_id_;
  std::shared_ptr<Object> inner_;
};

// The context of one plug-in object.
class PluginContextImplement : public PluginContext {
 public:
  PluginContextImplement(std::weak_ptr<EngineImplement> engine, uint64_t id,
                         std::shared_ptr<EngineImplement::EventTable> events)
      : engine_(std::move(engine)), id_(id), events_(std::move(events)) {}

  void FireEvent(std::string event, std::string payload) override {
    // Goes straight to the shared table without looking up the id, so firing does not wait for the
    // main thread. During Init nobody has the handle yet, so such events find no subscriber.
    if (auto engine = engine_.lock()) engine->OnObjectEvent(*events_, event, payload);
  }

  void CreateObject(std::string type, std::string param, ObjectCallback callback) override {
    if (auto engine = engine_.lock()) engine->CreateObject(std::move(type), std::move(param), Deliver(std::move(callback)));
  }

  void GetGlobalObject(std::string name, ObjectCallback callback) override {
    if (auto engine = engine_.lock()) engine->GetGlobalObject(std::move(name), Deliver(std::move(callback)));
  }

  void InvokeOnGlobalObject(std::string name, std::string action, std::string payload,
                            ActionReplyCallback reply) override {
    if (auto engine = engine_.lock()) {
      engine->InvokeOnGlobalObject(id_, std::move(name), std::move(action), std::move(payload), std::move(reply));
    }
  }

 private:
  // Hands the handle to the plug-in on its own thread, wrapped.
  ObjectCallback Deliver(ObjectCallback callback) {
    // If the plug-in is gone when the handle arrives, the task is dropped with the handle in it.
    // For a newly created object that was the last reference, so the object is removed again.
    return [engine = engine_, id = id_, callback = std::move(callback)](std::shared_ptr<Object> handle) {
      auto strong = engine.lock();
      if (!strong) return;
      strong->RunOnThreadForObject(id, [engine, id, callback, handle = std::move(handle)]() mutable {
        if (!callback) return;
        if (!handle) {
          callback(nullptr);
          return;
        }
        // This plug-in becomes the holder, so later replies and events from the handle also come
        // back to its thread.
        callback(std::make_shared<WrappedObjectForPlugin>(engine, id, std::move(handle)));
      });
    };
  }

  std::weak_ptr<EngineImplement> engine_;
  uint64_t id_;
  std::shared_ptr<EngineImplement::EventTable> events_;
};

}  // namespace

std::shared_ptr<Engine> CreateEngine(std::shared_ptr<TaskRunner> callback_runner) {
  return EngineImplement::Create(std::move(callback_runner));
}

std::shared_ptr<EngineImplement> EngineImplement::Create(std::shared_ptr<TaskRunner> callback_runner) {
  // The last owner may be a short-lived reference on one of the engine's own
  // threads, which the destructor stops and joins: destroy it elsewhere then.
  return std::shared_ptr<EngineImplement>(new EngineImplement(std::move(callback_runner)), [](EngineImplement* engine) {
    if (ThreadTaskRunner::OnAnyRunnerThread()) {
      std::thread([engine]() { delete engine; }).detach();
    } else {
      delete engine;
    }
  });
}

EngineImplement::EngineImplement(std::shared_ptr<TaskRunner> callback_runner)
    : main_runner_(ThreadTaskRunner::Start(kMainThreadName)),
      callback_runner_(callback_runner ? std::move(callback_runner) : ThreadTaskRunner::Start(kCallbackThreadName)) {}

EngineImplement::~EngineImplement() {
  LOG(INFO) << "~EngineImplement enter";
  // The plain pointer is good here because Stop below joins the main thread before any member is
  // destroyed.
  main_runner_->PostTask([this]() { Teardown(); });
  // The main thread drains its queue, the teardown included, and is joined;
  // tasks it runs meanwhile still see their runner.
  main_runner_->Stop();
  main_runner_.reset();
  // Catches threads Teardown could not join because something else still held a reference; entries
  // for threads already gone do not lock.
  for (auto& weak : started_threads_) {
    if (auto thread = weak.lock()) thread->Stop();
  }
  callback_runner_.reset();
  LOG(INFO) << "~EngineImplement exit";
}

void EngineImplement::PostToMain(Task task) { main_runner_->PostTask(std::move(task)); }

void EngineImplement::PostToCallbackRunner(Task task) {
  if (callback_runner_) callback_runner_->PostTask(std::move(task));
}

// Runs work on the main thread and blocks for its result. On the main thread it runs in place,
// since waiting for its own queue would never end.
bool EngineImplement::RunSync(std::function<bool()> work) {
  if (OnMainThread()) return work();
  // Shared by the caller, the queued task and pending_sync_, so it stays valid whichever side
  // finishes first.
  auto call = std::make_shared<SyncCall>();
  call->caller = std::this_thread::get_id();
  {
    // The check and the push share one lock with ReleaseThread. Either this call sees its thread
    // in joining_, or ReleaseThread sees the call in the list, so no caller is left waiting
    // between the two.
    std::lock_guard<std::mutex> lock(sync_mutex_);
    // The main thread is joining this very thread: it cannot answer.
    if (joining_.count(call->caller)) return false;
    pending_sync_.push_back(call);
  }
  std::future<bool> answer = call->promise.get_future();
  bool posted = main_runner_->PostTask([call, work = std::move(work)]() {
    // The first answer wins. A caller already released with false must not have its work run late,
    // and setting the promise twice would throw.
    if (call->answered.exchange(true)) return;
    call->promise.set_value(work());
  });
  // The runner refuses tasks once stopped; without this answer the get below would block forever.
  if (!posted) AnswerSync(call, false);
  // Waits without holding sync_mutex_, which ReleaseThread needs in order to answer this call.
  bool result = answer.get();
  std::lock_guard<std::mutex> lock(sync_mutex_);
  pending_sync_.erase(std::remove(pending_sync_.begin(), pending_sync_.end(), call), pending_sync_.end());
  return result;
}

void EngineImplement::AnswerSync(const std::shared_ptr<SyncCall>& call, bool value) {
  if (!call->answered.exchange(true)) call->promise.set_value(value);
}

// Drops one thread reference, joining the thread if it was the last. Call it on the main thread
// and move the reference in, because a copy left with the caller would count as another owner.
void EngineImplement::ReleaseThread(std::shared_ptr<ThreadTaskRunner> thread) {
  if (!thread) return;
  // Someone else still needs the thread: with an entry and a record the count is 2, and just this
  // reference goes.
  if (thread.use_count() > 1) return;
  // Last reference: the thread is stopped and joined now. Synchronous calls
  // it is blocked in could never be served while the main thread waits.
  std::thread::id id = thread->thread_id();
  {
    std::lock_guard<std::mutex> lock(sync_mutex_);
    joining_.insert(id);
    // Calls already blocked get false now; later ones from the same thread are turned away by
    // joining_.
    for (auto& call : pending_sync_) {
      if (call->caller == id) AnswerSync(call, false);
    }
  }
  // The join happens with the lock released, because the thread may still enter RunSync and must
  // take the lock to be refused.
  thread.reset();
  std::lock_guard<std::mutex> lock(sync_mutex_);
  // The system may give the id to a new thread after the join, and that thread's calls must not be
  // refused.
  joining_.erase(joining_.find(id));
}

void EngineImplement::PruneThreads() {
  // An entry goes when nothing but entries of the vector (and, for the light
  // thread, the engine's own field) refers to its thread.
  std::unordered_map<ThreadTaskRunner*, long> entries;
  for (const auto& thread : threads_) ++entries[thread.get()];
  std::vector<std::shared_ptr<ThreadTaskRunner>> kept;
  std::vector<std::shared_ptr<ThreadTaskRunner>> released;
  for (auto& thread : threads_) {
    // With three light entries and light_thread_, owners is 4. One live light object raises the
    // use count to 5 and the thread stays. A thread of its own has one entry, so its live record
    // makes 2 against 1. Moving entries between the vectors leaves the counts unchanged.
    long owners = entries[thread.get()] + (thread == light_thread_ ? 1 : 0);
    if (thread.use_count() <= owners) {
      released.push_back(std::move(thread));
    } else {
      kept.push_back(std::move(thread));
    }
  }
  threads_ = std::move(kept);
  for (auto& thread : released) {
    // Taking each reference out of the vector lets the count fall entry by entry. The light thread
    // is not joined here, as light_thread_ still holds it for later objects.
    auto last = std::move(thread);
    ReleaseThread(std::move(last));
  }
}

// Ends an object on the thread it lived on. The task queues behind actions posted earlier, which
// use a plain pointer to the object and so still find it alive.
void EngineImplement::UninitOnThread(std::shared_ptr<PluginObject> object,
                                     const std::shared_ptr<ThreadTaskRunner>& thread) {
  thread->PostTask([object = std::move(object)]() mutable {
    RunPluginCode("Uninit of", "an object", [&] { object->Uninit(); });
    // Guarded separately, so an exception from Uninit does not keep the object from being
    // destroyed here.
    RunPluginCode("destruction of", "an object", [&] { object.reset(); });
  });
}

void EngineImplement::LoadPluginModuleFromPath(std::string folder, DoneCallback done) {
  if (!OnMainThread()) {
    // A plain this is enough in tasks for the main thread: the destructor drains and joins that
    // thread while the engine's members still exist.
    PostToMain([this, folder = std::move(folder), done = std::move(done)]() mutable {
      LoadPluginModuleFromPath(std::move(folder), std::move(done));
    });
    return;
  }
  std::vector<std::string> refused;
  std::vector<std::string> paths = ListPluginModules(folder, &refused);
  for (const std::string& path : refused) {
    LOG(ERROR) << "load library failed, path: " << BaseName(path) << ", error: " << kAccessDenied;
  }
  for (const std::string& path : paths) {
    PluginModule module(path);
    if (!module.loaded()) {
      LOG(ERROR) << "load library failed, path: " << BaseName(path) << ", error: " << module.error();
      continue;
    }
    if (!module.entry()) {
      LOG(ERROR) << "load function failed, path: " << BaseName(path) << ", error: " << module.error();
      continue;
    }
    // The entry runs on the main thread, so its registrations run in place. The module is kept
    // only if the entry returns true; otherwise it goes out of scope with this iteration.
    if (module.entry()(this)) modules_.push_back(std::move(module));
  }
  // True says the folder has been gone through; modules that failed show only in the log.
  if (done) PostToCallbackRunner([done]() { done(true); });
}

void EngineImplement::LoadPluginFromFunction(Registrar registrar, DoneCallback done) {
  if (!OnMainThread()) {
    PostToMain([this, registrar = std::move(registrar), done = std::move(done)]() mutable {
      LoadPluginFromFunction(std::move(registrar), std::move(done));
    });
    return;
  }
  bool ok = registrar(this);
  if (done) PostToCallbackRunner([done, ok]() { done(ok); });
}

bool EngineImplement::RegisterPluginObjectFactory(std::string type, std::shared_ptr<PluginObjectFactory> factory) {
  return RunSync([this, type = std::move(type), factory = std::move(factory)]() {
    if (!factory) {
      LOG(WARNING) << "factory is null, type: " << type;
      return false;
    }
    // The first registration of a type wins; a second one leaves it unchanged and returns false.
    if (factories_.count(type)) {
      LOG(WARNING) << "factory already registered, type: " << type;
      return false;
    }
    factories_.emplace(type, factory);
    return true;
  });
}

bool EngineImplement::RegisterGlobalPluginObject(std::string name, std::string type, std::string param) {
  return RunSync([this, name = std::move(name), type = std::move(type), param = std::move(param)]() {
    if (globals_.count(name)) {
      LOG(WARNING) << "global object already registered, id: " << name;
      return false;
    }
    // The empty entry reserves the name before the object exists. A duplicate is refused
    // meanwhile, and requests for the name queue up as its waiters.
    globals_.emplace(name, GlobalEntry{});
    std::weak_ptr<EngineImplement> weak = weak_from_this();
    CreateObject(type, param, [weak, name](std::shared_ptr<Object> handle) {
      auto engine = weak.lock();
      if (!engine) return;
      EngineImplement* self = engine.get();
      // The handle arrives on the callback runner, but globals_ belongs to the main thread. The
      // local strong reference keeps the engine alive while the task is posted.
      self->PostToMain([self, name, handle = std::move(handle)]() mutable { self->OnGlobalCreated(name, std::move(handle)); });
    });
    return true;
  });
}

void EngineImplement::OnGlobalCreated(const std::string& name, std::shared_ptr<Object> handle) {
  auto it = globals_.find(name);
  if (it == globals_.end() || it->second.object) return;  // the handle is dropped
  // Taken out first, because a failed creation erases the entry and would destroy the waiters
  // before they are told.
  std::vector<ObjectCallback> waiters = std::move(it->second.waiters);
  if (handle) {
    // This reference keeps the global alive until teardown, even if the application drops its own.
    it->second.object = handle;
    it->second.waiters.clear();
  } else {
    // Frees the name for another registration; the waiters below receive null.
    globals_.erase(it);
  }
  for (auto& waiter : waiters) waiter(handle);
}

void EngineImplement::GetGlobalObject(std::string name, ObjectCallback callback) {
  if (!OnMainThread()) {
    PostToMain([this, name = std::move(name), callback = std::move(callback)]() mutable {
      GetGlobalObject(std::move(name), std::move(callback));
    });
    return;
  }
  if (!callback) return;
  auto it = globals_.find(name);
  if (it == globals_.end()) {
    // Posted even for an immediate answer, so the callback runs on the callback runner and not
    // inside this call.
    PostToCallbackRunner([callback]() { callback(nullptr); });
  } else if (it->second.object) {
    PostToCallbackRunner([callback, handle = it->second.object]() { callback(handle); });
  } else {
    // Waiters run on the main thread, from OnGlobalCreated, and hop to the callback runner from
    // there.
    it->second.waiters.push_back([this, callback](std::shared_ptr<Object> handle) {
      PostToCallbackRunner([callback, handle]() { callback(handle); });
    });
  }
}

void EngineImplement::CreateObject(std::string type, std::string param, ObjectCallback callback) {
  if (!OnMainThread()) {
    PostToMain([this, type = std::move(type), param = std::move(param), callback = std::move(callback)]() mutable {
      CreateObject(std::move(type), std::move(param), std::move(callback));
    });
    return;
  }
  auto factory_it = factories_.find(type);
  if (factory_it == factories_.end()) {
    LOG(WARNING) << "factory not found, type: " << type;
    if (callback) PostToCallbackRunner([callback]() { callback(nullptr); });
    return;
  }
  std::shared_ptr<PluginObjectFactory> factory = factory_it->second;

  // Ids still in use are skipped: with 1 and 2 live and the counter at 1, the result is 3. Objects
  // still being created are not in the table yet, so FinishCreation checks again.
  uint64_t id = next_object_id_++;
  while (objects_.count(id)) id = next_object_id_++;

  // Made before the object so that its context and its later record hold the same table.
  auto events = std::make_shared<EventTable>();
  auto context = std::make_shared<PluginContextImplement>(weak_from_this(), id, events);

  std::shared_ptr<ThreadTaskRunner> thread;
  if (factory->IsLightObject(type)) {
    if (!light_thread_) light_thread_ = ThreadTaskRunner::Start(kLightThreadName);
    thread = light_thread_;
  } else {
    // The name carries only the type, as in "zel_engine_for_type_ping", but each such object gets
    // a new thread.
    thread = ThreadTaskRunner::Start(kTypeThreadPrefix + type);
  }
  // One strong entry per creation, which PruneThreads counts. The weak list beside it lets the
  // destructor find threads without keeping them alive.
  threads_.push_back(thread);
  started_threads_.erase(std::remove_if(started_threads_.begin(), started_threads_.end(),
                                        [](const auto& weak) { return weak.expired(); }),
                         started_threads_.end());
  started_threads_.push_back(thread);

  // Made on its own thread; the reply, with the thread reference, goes back
  // to the main thread, which alone may drop that reference.
  // The main runner refuses the reply once the engine has stopped it, so the
  // plain engine pointer is only used while the engine lives.
  thread->PostTask([self = this, main = main_runner_, id, type, param, factory, context, thread, events,
                    callback]() mutable {
    std::shared_ptr<PluginObject> object;
    if (!RunPluginCode("creation of", type, [&] { object = factory->Create(type, param); })) object.reset();
    if (object) {
      // Set before Init, so that Init can already use the context.
      object->SetContext(context);
      bool initialised = false;
      // An object whose Init fails or throws is released right here on its own thread, without
      // Uninit.
      if (!RunPluginCode("Init of", type, [&] { initialised = object->Init(); }) || !initialised) object.reset();
    }
    context.reset();
    main->PostTask([self, id, type = std::move(type), object = std::move(object), thread = std::move(thread),
                    events = std::move(events), callback = std::move(callback)]() mutable {
      self->FinishCreation(id, std::move(type), std::move(object), std::move(thread), std::move(events),
                           std::move(callback));
    });
  });
}

void EngineImplement::FinishCreation(uint64_t id, std::string type, std::shared_ptr<PluginObject> object,
                                     std::shared_ptr<ThreadTaskRunner> thread, std::shared_ptr<EventTable> events,
                                     ObjectCallback callback) {
  std::shared_ptr<Object> handle;
  // Joining threads in Teardown lets creations under way finish, and their results are queued
  // behind it. The callback is not called for these.
  if (object && torn_down_) {
    // Finished after the teardown: it never becomes live.
    UninitOnThread(std::move(object), thread);
    ReleaseThread(std::move(thread));
    return;
  }
  if (object) {
    if (objects_.count(id)) {
      LOG(WARNING) << "object_id " << id << " already existed";
      // The id was taken while this object was being made. The live object keeps it, and the
      // caller gets a null handle.
      UninitOnThread(std::move(object), thread);
      // Must go before pruning, or this reference would make the thread look used.
      thread.reset();
      PruneThreads();
    } else {
      auto record = std::make_shared<ObjectRecord>();
      record->type = std::move(type);
      record->object = std::move(object);
      record->thread = std::move(thread);
      record->events = std::move(events);
      // The record goes in before the handle exists, so a handle dropped at once finds something
      // to remove.
      objects_.emplace(id, std::move(record));
      handle = std::make_shared<ObjectImplement>(weak_from_this(), id);
    }
  }
  thread.reset();
  if (callback) {
    PostToCallbackRunner([callback, handle]() { callback(handle); });
  }
  // A handle nobody takes is released here, which removes the object again.
}

void EngineImplement::RemoveObject(uint64_t object_id) {
  if (!OnMainThread()) {
    PostToMain([this, object_id]() { RemoveObject(object_id); });
    return;
  }
  LOG(INFO) << "remove object " << object_id;
  auto it = objects_.find(object_id);
  if (it == objects_.end()) {
    LOG(WARNING) << "object_id " << object_id << " not found";
    return;
  }
  std::shared_ptr<ObjectRecord> record = std::move(it->second);
  objects_.erase(it);
  // Closed before Uninit is queued, so events fired during Uninit reach nobody.
  CloseEvents(*record);
  UninitOnThread(std::move(record->object), record->thread);
  // The record holds a thread reference; left in place it would make the count 2 against one
  // entry, and pruning would keep the thread.
  record.reset();
  PruneThreads();
}

void EngineImplement::InvokeObjectAction(uint64_t object_id, std::string action, std::string payload,
                                         ActionReplyCallback reply) {
  if (!OnMainThread()) {
    PostToMain([this, object_id, action = std::move(action), payload = std::move(payload),
                reply = std::move(reply)]() mutable {
      InvokeObjectAction(object_id, std::move(action), std::move(payload), std::move(reply));
    });
    return;
  }
  // Holds the engine weakly, since a plug-in may keep the reply for long. Once the engine is gone
  // the reply is dropped in silence.
  ActionReplyCallback wrapper = [weak = weak_from_this(), reply = std::move(reply)](bool ok, std::string result) {
    if (!reply) return;
    auto engine = weak.lock();
    if (!engine) return;
    engine->PostToCallbackRunner([reply, ok, result = std::move(result)]() { reply(ok, result); });
  };
  auto it = objects_.find(object_id);
  if (it == objects_.end()) {
    // A removed object answers like a failed action: false with an empty result, through the
    // callback runner.
    wrapper(false, std::string());
    return;
  }
  // The record owns the object; its release is queued behind this task.
  PluginObject* object = it->second->object.get();
  it->second->thread->PostTask([object, action = std::move(action), payload = std::move(payload),
                                wrapper = std::move(wrapper)]() mutable {
    // A handler that throws still gets its caller the action's failure,
    // unless a reply already went.
    auto replied = std::make_shared<std::atomic<bool>>(false);
    ActionReplyCallback tracked = [replied, wrapper](bool ok, std::string result) {
      replied->store(true);
      wrapper(ok, std::move(result));
    };
    // A handler that throws before replying yields false and an empty result; one that replied
    // true and then throws leaves that answer as the only one.
    if (!RunPluginCode("action", action, [&] { object->DispatchAction(action, std::move(payload), std::move(tracked)); }) &&
        !replied->load())
      wrapper(false, std::string());
  });
}

// Goes through the main thread even from other object threads. A record found there has no Uninit
// queued yet, so the task runs before the object ends; without a record the task is dropped.
void EngineImplement::RunOnThreadForObject(uint64_t object_id, Task task) {
  if (!OnMainThread()) {
    PostToMain([this, object_id, task = std::move(task)]() mutable { RunOnThreadForObject(object_id, std::move(task)); });
    return;
  }
  if (!task) return;
  auto it = objects_.find(object_id);
  if (it == objects_.end()) return;
  it->second->thread->PostTask(std::move(task));
}

// What the object fires from now on reaches nobody; the subscribers'
// callbacks are freed here, on the main thread.
void EngineImplement::CloseEvents(ObjectRecord& record) {
  // Declared outside the lock's scope, so the callbacks are destroyed after the mutex is free.
  // Their captures may run code of their own when released.
  std::unordered_map<std::string, EventEntry> dropped;
  {
    std::lock_guard<std::mutex> lock(record.events->mutex);
    // Later firings see this under the same mutex, but callbacks already posted to the runner can
    // still arrive.
    record.events->closed = true;
    dropped.swap(record.events->events);
  }
}

void EngineImplement::OnObjectEvent(EventTable& table, const std::string& event, const std::string& payload) {
  std::vector<EventCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.closed) return;
    auto entry = table.events.find(event);
    if (entry == table.events.end()) return;
    // Copied under the lock and posted after it, so subscribing and unsubscribing are not held up
    // by the runner. Each subscriber gets its own task and its own copy of the payload.
    for (const auto& [id, callback] : entry->second.callbacks) callbacks.push_back(callback);
  }
  for (EventCallback& callback : callbacks) {
    PostToCallbackRunner([callback = std::move(callback), payload]() { callback(payload); });
  }
}

bool EngineImplement::RegisterObjectEventCallback(uint64_t object_id, std::string event, EventCallback callback,
                                                  uint64_t* callback_id) {
  return RunSync([this, object_id, event = std::move(event), callback = std::move(callback), callback_id]() {
    auto it = objects_.find(object_id);
    if (it == objects_.end()) return false;
    // Being on the main thread is not enough here: the object's thread reads this table when it
    // fires.
    std::lock_guard<std::mutex> lock(it->second->events->mutex);
    EventEntry& entry = it->second->events->events[event];
    uint64_t id = entry.next_callback_id++;
    while (entry.callbacks.count(id)) id = entry.next_callback_id++;
    entry.callbacks.emplace(id, callback);
    // The caller stays blocked in RunSync once this work has begun, so its pointer is still valid.
    if (callback_id) *callback_id = id;
    return true;
  });
}

bool EngineImplement::UnregisterObjectEventCallback(uint64_t object_id, std::string event, uint64_t callback_id) {
  return RunSync([this, object_id, event = std::move(event), callback_id]() {
    auto it = objects_.find(object_id);
    if (it == objects_.end()) return false;
    std::lock_guard<std::mutex> lock(it->second->events->mutex);
    auto entry = it->second->events->events.find(event);
    if (entry == it->second->events->events.end()) return false;
    // Erasing an unknown id changes nothing and still gives true. False means that the object is
    // gone or that the event has no entry.
    entry->second.callbacks.erase(callback_id);
    return true;
  });
}

void EngineImplement::InvokeOnGlobalObject(uint64_t caller_id, std::string name, std::string action,
                                           std::string payload, ActionReplyCallback reply) {
  if (!OnMainThread()) {
    PostToMain([this, caller_id, name = std::move(name), action = std::move(action), payload = std::move(payload),
                reply = std::move(reply)]() mutable {
      InvokeOnGlobalObject(caller_id, std::move(name), std::move(action), std::move(payload), std::move(reply));
    });
    return;
  }
  auto caller = objects_.find(caller_id);
  // Only a live object can call: without its record there is no thread to reply on, so the request
  // is dropped without a reply.
  if (caller == objects_.end()) return;
  ActionReplyCallback wrapper;
  if (!reply) {
    // An empty function, so the code below can call wrapper without testing it.
    wrapper = [](bool, std::string) {};
  } else {
    // The caller's thread stays reachable through this reference.
    wrapper = [thread = caller->second->thread, reply = std::move(reply)](bool ok, std::string result) {
      thread->PostTask([reply, ok, result = std::move(result)]() { reply(ok, result); });
    };
  }
  // One path for all three states of the global: missing answers false, ready is invoked now, and
  // still in creation waits with the call stored.
  auto invoke = [action = std::move(action), payload = std::move(payload),
                 wrapper = std::move(wrapper)](std::shared_ptr<Object> handle) {
    if (!handle) {
      wrapper(false, std::string());
      return;
    }
    // Passed as copies, since the lambda is not mutable and its captures are const.
    handle->Invoke(action, payload, wrapper);
  };
  auto it = globals_.find(name);
  if (it == globals_.end()) {
    invoke(nullptr);
  } else if (it->second.object) {
    invoke(it->second.object);
  } else {
    it->second.waiters.push_back(std::move(invoke));
  }
}

void EngineImplement::SetNextObjectIdForTesting(uint64_t id) {
  // Changed on the main thread like every other use of the counter, and in effect when the call
  // returns.
  RunSync([this, id]() {
    next_object_id_ = id;
    return true;
  });
}

void EngineImplement::Teardown() {
  torn_down_ = true;
  // Waiters can hold their callers' threads and must go before the release below, or those threads
  // could not be joined there. The engine can no longer be locked by now, so dropped global
  // handles remove nothing; the loop below ends their objects.
  globals_.clear();
  for (auto& [id, record] : objects_) {
    CloseEvents(*record);
    UninitOnThread(std::move(record->object), record->thread);
  }
  // Drops the records' thread references, so the entries in threads_ can be the last ones.
  objects_.clear();
  std::vector<std::shared_ptr<ThreadTaskRunner>> threads = std::move(threads_);
  threads_.clear();
  for (auto& thread : threads) {
    // The join in ReleaseThread drains the queue, so the Uninit tasks posted above run before the
    // thread ends.
    auto last = std::move(thread);
    ReleaseThread(std::move(last));
  }
  // Last, because the light entries above were not the final reference while this field was set.
  // Null if no light object was ever made, which ReleaseThread accepts.
  ReleaseThread(std::move(light_thread_));
}

}  // namespace zel
