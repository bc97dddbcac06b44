// Test fixtures for the shell: paths under a temp folder, a UI thread on the
// test's own thread, and an engine with fake plug-ins.
#ifndef CURAVEL_TEST_SHELL_TEST_SUPPORT_H_
#define CURAVEL_TEST_SHELL_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/single_thread_task_executor.h"
#include "base/time.h"
#include "src/engine/engine.h"
#include "src/engine/plugin_object.h"
#include "testing/temp_dir.h"

namespace curavel {

namespace shell_test {

// A local time as the file-name functions take it.
base::Time::Exploded LocalTime(int year, int month, int day, int hour, int minute, int second);

// Sets the process command line for the test and restores an empty one.
class ScopedCommandLine {
 public:
  explicit ScopedCommandLine(const std::vector<std::string>& args);
  ~ScopedCommandLine();
};

// Local app data, desktop and the program folder under a temp folder; the
// path cache is cleared on both ends.
class ScopedAppPaths {
 public:
  ScopedAppPaths();
  ~ScopedAppPaths();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_root() const { return root() / "local" / "zel_curavel"; }

 private:
  zc::testing::ScopedTempDir dir_;
};

// The test thread as the UI thread.
class ScopedUIThread {
 public:
  ScopedUIThread();
  ~ScopedUIThread();
  // Runs UI tasks until `done` holds (fails after ten seconds).
  void RunUntil(const std::function<bool()>& done);
  // Runs what is ready now, for a short settle time.
  void RunFor(int ms);

 private:
  base::SingleThreadTaskExecutor executor_;
};

// One invocation seen by a fake plug-in.
struct Invocation {
  std::string object;
  std::string action;
  std::string payload;
};

class FakePluginHost;
using FakeAction =
    std::function<void(zel::PluginObject* self, const std::string& payload, zel::ActionReplyCallback reply)>;

// Registers fake plug-in types and global objects with a fresh engine that
// answers on the UI thread, and installs it as the application's engine.
class FakePluginHost {
 public:
  FakePluginHost();
  ~FakePluginHost();
  // Before Start: one global object of its own type.
  void AddGlobal(const std::string& name, std::map<std::string, FakeAction> actions);
  void Start(ScopedUIThread& ui);

  std::vector<Invocation> invocations() const;
  std::vector<Invocation> InvocationsOf(const std::string& action) const;
  void Record(const std::string& object, const std::string& action, const std::string& payload);
  // Fires an event from the named global object's plug-in.
  void Fire(const std::string& name, const std::string& event, const std::string& payload);

  std::shared_ptr<zel::Engine> engine() const { return engine_; }

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<zel::Engine> engine_;
};

}  // namespace shell_test

}  // namespace curavel

#endif  // CURAVEL_TEST_SHELL_TEST_SUPPORT_H_
