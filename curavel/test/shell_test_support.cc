/*
 * Sets up process-wide state for shell tests and takes it down again: the command line, the path
 * overrides, the UI task runner and the application's engine. The scoped types do this in
 * constructor and destructor. The fake plug-in host is filled with actions first and then started,
 * which needs a scoped UI thread to run the engine's answers. From then on its objects record each
 * call in a block of state that host, factory and objects share under one mutex.
 */
#include "curavel/test/shell_test_support.h"

#include <chrono>
#include <thread>

#include "base/base_paths.h"
#include "base/command_line.h"
#include "base/path_service.h"
#include "base/run_loop.h"
#include "curavel/application_instance.h"
#include "curavel/data_helper.h"
#include "curavel/ui_thread.h"
#include "testing/wait.h"
#include "zel_ui/core/application/application.h"

namespace curavel {

namespace shell_test {

base::Time::Exploded LocalTime(int year, int month, int day, int hour, int minute, int second) {
  base::Time::Exploded t;
  t.year = year;
  t.month = month;
  t.day_of_month = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

ScopedCommandLine::ScopedCommandLine(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  // Init takes the program path as the first element, so the test's arguments begin at index 1.
  argv.push_back("/opt/zel/zel_curavel");
  for (const std::string& a : args) argv.push_back(a.c_str());
  base::CommandLine::Reset();
  base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
  // Paths looked up earlier may depend on the old command line, so they have to be worked out
  // again.
  base::PathService::ClearCache();
}

// Leaves a command line with just the program path, not the one that was set before, so an inner
// scope does not bring back the arguments of an outer one.
ScopedCommandLine::~ScopedCommandLine() {
  base::CommandLine::Reset();
  const char* argv[] = {"/opt/zel/zel_curavel"};
  base::CommandLine::Init(1, argv);
  base::PathService::ClearCache();
}

// The folders are made before the overrides point to them, and the cache is cleared last so that
// no path found earlier hides an override.
ScopedAppPaths::ScopedAppPaths() {
  RegisterPathProvider();
  std::filesystem::create_directories(root() / "local");
  std::filesystem::create_directories(root() / "home" / "Desktop");
  std::filesystem::create_directories(root() / "exe");
  base::PathService::Override(base::DIR_LOCAL_APP_DATA, base::FilePath((root() / "local").string()));
  base::PathService::Override(base::DIR_USER_DESKTOP,
                              base::FilePath((root() / "home" / "Desktop").string()));
  base::PathService::Override(base::DIR_EXE, base::FilePath((root() / "exe").string()));
  base::PathService::ClearCache();
}

// The body runs before the temp folder member is destroyed, so no override points to a deleted
// folder.
ScopedAppPaths::~ScopedAppPaths() {
  base::PathService::RemoveOverrideForTests(base::DIR_LOCAL_APP_DATA);
  base::PathService::RemoveOverrideForTests(base::DIR_USER_DESKTOP);
  base::PathService::RemoveOverrideForTests(base::DIR_EXE);
  base::PathService::ClearCache();
}

ScopedUIThread::ScopedUIThread() { zel_ui::SetUITaskRunner(executor_.task_runner()); }

ScopedUIThread::~ScopedUIThread() {
  // Tasks still waiting run while the UI task runner is set, as they may post to it themselves.
  base::RunLoop().RunUntilIdle();
  zel_ui::SetUITaskRunner(nullptr);
}

// Each round runs all ready tasks and then asks the condition, both on the calling thread. A
// timeout only records a failure and returns, so the caller goes on.
void ScopedUIThread::RunUntil(const std::function<bool()>& done) {
  const bool reached = zc::testing::WaitFor(
      [&] {
        base::RunLoop().RunUntilIdle();
        return done();
      },
      std::chrono::seconds(10), std::chrono::milliseconds(1));
  if (!reached) ADD_FAILURE() << "condition not reached";
}

// Keeps polling each millisecond until the time is up, so tasks that become ready meanwhile run
// too. With zero or less, nothing runs.
void ScopedUIThread::RunFor(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    base::RunLoop().RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Host, factory, fake objects and their action handlers all hold this through a shared pointer, so
// it stays valid whichever of them goes last. The mutex guards all the other members.
struct FakePluginHost::Shared {
  mutable std::mutex mutex;
  std::vector<Invocation> invocations;
  std::map<std::string, std::map<std::string, FakeAction>> globals;  // name -> actions
  std::map<std::string, std::shared_ptr<zel::PluginContext>> contexts;
};

namespace {

class FakeObject : public zel::PluginObject {
 public:
  FakeObject(std::shared_ptr<FakePluginHost::Shared> shared, std::string name)
      : shared_(std::move(shared)), name_(std::move(name)) {}
  bool Init() override {
    std::map<std::string, FakeAction> actions;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      // Copied so that the registration below runs without the lock. A name that was never added
      // gets an empty set of actions.
      actions = shared_->globals[name_];
      shared_->contexts[name_] = GetContext();
    }
    for (auto& [action, handler] : actions) {
      // The handler captures copies instead of this, so it does not depend on how long the fake
      // object lives.
      auto shared = shared_;
      std::string name = name_;
      std::string action_name = action;
      FakeAction h = handler;
      RegisterAction(action, [shared, name, action_name, h](zel::PluginObject* self,
                                                           std::string payload,
                                                           zel::ActionReplyCallback reply) {
        {
          std::lock_guard<std::mutex> lock(shared->mutex);
          shared->invocations.push_back({name, action_name, payload});
        }
        // Called after the lock is released: a test's action may ask the host for its invocations,
        // which would deadlock on this non-recursive mutex.
        h(self, payload, std::move(reply));
      });
    }
    return true;
  }
  void Uninit() override {}

 private:
  std::shared_ptr<FakePluginHost::Shared> shared_;
  std::string name_;
};

class FakeFactory : public zel::PluginObjectFactory {
 public:
  explicit FakeFactory(std::shared_ptr<FakePluginHost::Shared> shared) : shared_(std::move(shared)) {}
  // One factory serves all names; the type selects the set of actions the object takes in Init.
  std::shared_ptr<zel::PluginObject> Create(std::string type, std::string) override {
    return std::make_shared<FakeObject>(shared_, type);
  }
  bool IsLightObject(std::string) override { return false; }

 private:
  std::shared_ptr<FakePluginHost::Shared> shared_;
};

}  // namespace

FakePluginHost::FakePluginHost() : shared_(std::make_shared<Shared>()) {}

// The application lets go of the engine first. The contexts are then dropped, because the shared
// state would otherwise hold them beyond the engine, which is released last.
FakePluginHost::~FakePluginHost() {
  ApplicationInstance::GetInstance()->SetEngineForTesting(nullptr);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->contexts.clear();
  }
  engine_.reset();
}

// A second call with the same name replaces its actions. Start registers the names known at that
// moment, so a name added later gets no object.
void FakePluginHost::AddGlobal(const std::string& name, std::map<std::string, FakeAction> actions) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->globals[name] = std::move(actions);
}

void FakePluginHost::Start(ScopedUIThread& ui) {
  engine_ = zel::CreateEngine(std::make_shared<UITaskRunner>());
  auto shared = shared_;
  bool done = false;
  engine_->LoadPluginFromFunction(
      [shared](zel::PluginManager* manager) {
        auto factory = std::make_shared<FakeFactory>(shared);
        std::vector<std::string> names;
        {
          std::lock_guard<std::mutex> lock(shared->mutex);
          // The names are copied out because registering may create objects, and their Init takes
          // the same mutex.
          for (auto& [name, actions] : shared->globals) names.push_back(name);
        }
        for (const std::string& name : names) {
          manager->RegisterPluginObjectFactory(name, factory);
          manager->RegisterGlobalPluginObject(name, name, "");
        }
        return true;
      },
      [&done](bool) { done = true; });
  // The engine reports the end of loading through the UI task runner, so its tasks have to be run
  // here. The application gets the engine only after that.
  ui.RunUntil([&] { return done; });
  ApplicationInstance::GetInstance()->SetEngineForTesting(engine_);
}

std::vector<Invocation> FakePluginHost::invocations() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->invocations;
}

std::vector<Invocation> FakePluginHost::InvocationsOf(const std::string& action) const {
  std::vector<Invocation> out;
  for (const Invocation& i : invocations())
    if (i.action == action) out.push_back(i);
  return out;
}

void FakePluginHost::Fire(const std::string& name, const std::string& event,
                          const std::string& payload) {
  std::shared_ptr<zel::PluginContext> context;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Copied under the lock and used outside it, since handlers of the event may call back into
    // the host. The context exists only once the object's Init has run; without it the assertion
    // below ends this method, but not the test that called it.
    context = shared_->contexts[name];
  }
  ASSERT_TRUE(context);
  context->FireEvent(event, payload);
}

}  // namespace shell_test

}  // namespace curavel
