// A stand-in for the tool around the task proxy: makes the engine and a
// "task_proxy" object, asks it for the watchdog over the trace folder, waits
// until runnel runs, then ends.
//
//   task_host_test_host <runnel folder> <trace folder> exit|kill
//
// Exit codes: 0 done ("exit"), 2 usage, 3 no object, 4 no ok reply,
// 5 runnel did not show up; "kill" ends the process by SIGKILL.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "plugins/task_server/proxy/task_proxy.h"
#include "src/engine/engine.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes the task proxy with runnel in the folder its parameter names.
class TaskProxyFactory : public zel::PluginObjectFactory {
 public:
  std::shared_ptr<zel::PluginObject> Create(std::string type, std::string param) override {
    if (type != "task_proxy") return nullptr;
    return std::make_shared<zel::plugin::task_proxy::TaskProxy>(std::move(param));
  }
  bool IsLightObject(std::string) override { return false; }
};

// A child of this process that has become runnel (after its exec).
bool RunnelChildRuns() {
  const std::string own = std::to_string(getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    size_t close = text.rfind(')');
    size_t open = text.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    if (text.substr(open + 1, close - open - 1) != "runnel") continue;
    std::string rest = text.substr(close + 2);
    size_t blank = rest.find(' ');
    if (blank == std::string::npos) continue;
    if (rest.substr(blank + 1, rest.find(' ', blank + 1) - blank - 1) == own) return true;
  }
  return false;
}

int Run(const std::string& runnel_dir, const std::string& trace_dir, bool killed) {
  auto callbacks = zel::ThreadTaskRunner::Start("task_host_callbacks");
  int code = 0;
  {
    auto engine = zel::EngineImplement::Create(callbacks);
    engine->RegisterPluginObjectFactory("task_proxy", std::make_shared<TaskProxyFactory>());
    auto created = std::make_shared<std::promise<std::shared_ptr<zel::Object>>>();
    engine->CreateObject("task_proxy", runnel_dir, [created](std::shared_ptr<zel::Object> o) {
      created->set_value(std::move(o));
    });
    auto object_future = created->get_future();
    std::shared_ptr<zel::Object> object;
    if (object_future.wait_for(20s) == std::future_status::ready) object = object_future.get();
    if (!object) {
      code = 3;
    } else {
      auto replied = std::make_shared<std::promise<bool>>();
      object->Invoke("action.run_daemon", trace_dir,
                     [replied](bool ok, std::string) { replied->set_value(ok); });
      auto reply = replied->get_future();
      if (reply.wait_for(20s) != std::future_status::ready || !reply.get()) code = 4;
    }
    // The watchdog is started by a thread of its own after the reply.
    if (code == 0) {
      code = 5;
      for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        if (RunnelChildRuns()) {
          code = 0;
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
    // Killed with the engine and its threads still running, as a crash would.
    if (code == 0 && killed) kill(getpid(), SIGKILL);
    object.reset();
    engine.reset();
  }
  callbacks->Stop();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string how = argv[3];
  if (how != "exit" && how != "kill") return 2;
  return Run(argv[1], argv[2], how == "kill");
}
