// A program that runs the event reporter as the application does, with the
// analytics library it is linked with (found beside it) and the HTTP request
// task over the program's request layer. The test that starts it plays the
// collection service.
//
//   event_reporter_road_host <config dir> <host data dir> <store dir> <report file> <go file> <stop file>
//
// Writes the init reply into the report, waits for the go file, sends two
// events and writes their replies, one a line, then waits for the stop file
// and shuts down (each wait at most a minute).
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "plugins/event_reporter/event_reporter.h"
#include "plugins/net_detector/http_request_task/http_request_task.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"

namespace {

using zel::plugin::event_reporter::EventReporter;
using zel::plugin::http_client::HttpRequestTask;

class Factory : public zel::PluginObjectFactory {
 public:
  Factory(std::filesystem::path config, std::filesystem::path host) : config_(config), host_(host) {}
  std::shared_ptr<zel::PluginObject> Create(std::string type, std::string) override {
    if (type == "http_request_task") return std::make_shared<HttpRequestTask>();
    return std::make_shared<EventReporter>(EventReporter::Options{.host_data_dir = host_, .config_dir = config_});
  }
  bool IsLightObject(std::string type) override { return type == "http_request_task"; }

 private:
  std::filesystem::path config_, host_;
};

std::string Call(const std::shared_ptr<zel::Object>& object, const std::string& action, const std::string& payload) {
  auto answer = std::make_shared<std::promise<std::string>>();
  object->Invoke(action, payload, [answer](bool ok, std::string text) {
    answer->set_value(std::string(ok ? "true " : "false ") + text);
  });
  auto future = answer->get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "timeout";
  return future.get();
}

void WaitForFile(const std::filesystem::path& file) {
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  // The library's threads may still hash a pack while the process ends; its
  // crypto state must not be torn down under them at exit.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <config> <host> <store> <report> <go> <stop>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path go = argv[5];
  const std::filesystem::path stop = argv[6];
  auto callbacks = zel::ThreadTaskRunner::Start("road_callbacks");
  auto engine = zel::EngineImplement::Create(callbacks);
  auto factory = std::make_shared<Factory>(argv[1], argv[2]);
  engine->RegisterPluginObjectFactory("event_reporter", factory);
  engine->RegisterPluginObjectFactory("http_request_task", factory);
  std::promise<std::shared_ptr<zel::Object>> created;
  engine->CreateObject("event_reporter", "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
  std::shared_ptr<zel::Object> reporter = created.get_future().get();
  if (!reporter) return 3;

  std::ofstream report(argv[4]);
  const std::string init = std::string(R"({"log_db_dir":")") + argv[3] + R"(","curavel_version":"1.0.0","app_channel":"road"})";
  report << Call(reporter, "init_report_param", init) << "\n" << std::flush;
  WaitForFile(go);
  report << Call(reporter, "report_event", R"({"event":"first","param":"{\"n\":1}"})") << "\n";
  // The library stores each event on a thread of its own; the flush at the
  // second event should find the first one stored.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  report << Call(reporter, "report_event", R"({"event":"second","param":"{\"n\":2}"})") << "\n" << std::flush;
  WaitForFile(stop);
  reporter.reset();
  engine.reset();
  callbacks->Stop();
  return 0;
}
