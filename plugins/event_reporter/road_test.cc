// The whole road in a child program: the reporter starts the real analytics
// library (a copy beside the program, with loopback settings), which
// registers the device and uploads through the bridge and the HTTP request
// task to the collection service stand-in on loopback.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "tallykit/testsupport/fake_service.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace {

std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EventReporterRoadTest, DeviceIdMirrorAndTheEarlyPack) {
  zc::testing::ScopedTempDir dir;
  const std::filesystem::path bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(ROAD_HOST, bin / "event_reporter_road_host");
  std::filesystem::copy_file(TALLYKIT_LIBRARY, bin / "libtallykit.so");
  std::filesystem::permissions(bin / "event_reporter_road_host", std::filesystem::perms::owner_all);

  tallyer_test::TestKeys keys = tallyer_test::MakeTestKeys();
  tallyer_test::FakeService service(keys);
  service.SetDeviceIds(7, 9);
  zc::testing::HttpServer server;
  // The bridge forwards only Content-Type, so the service stand-in tells a
  // compressed body by its own look inside the envelope.
  server.SetHandler([&](const zc::testing::RecordedRequest& request) -> std::optional<zc::testing::ScriptedResponse> {
    nlohmann::json headers = nlohmann::json::object();
    if (auto type = request.Header("Content-Type")) headers["Content-Type"] = *type;
    if (auto opened = tallyer_test::OpenEnvelope(keys, request.body);
        opened && opened->size() >= 2 && static_cast<unsigned char>((*opened)[0]) == 0x1f &&
        static_cast<unsigned char>((*opened)[1]) == 0x8b)
      headers["log-encode-type"] = "gzip";
    const std::string url = server.BaseUrl() + request.target;
    const std::string header_text = headers.dump();
    const tallyer::HttpClientResponse* reply =
        service.Handle(url.c_str(), reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size(),
                       header_text.c_str());
    return zc::testing::ScriptedResponse::Status(static_cast<int>(reply->status), reply->body);
  });
  ASSERT_TRUE(server.Start());
  std::ofstream(bin / "tallykit_settings.json") << keys.SettingsJson(server.BaseUrl(), server.BaseUrl(), server.BaseUrl());
  std::filesystem::create_directories(dir.path() / "config");
  std::ofstream(dir.path() / "config/event_reporter.json") << R"({"app_id":"123456"})";
  std::filesystem::create_directories(dir.path() / "host/OsprelShell");
  const std::filesystem::path report = dir.path() / "report.txt";
  const std::filesystem::path go = dir.path() / "go";
  const std::filesystem::path stop = dir.path() / "stop";

  // Everything the child needs is made before the fork: the server's threads
  // may hold the allocator's lock at that moment.
  std::vector<std::string> args = {(bin / "event_reporter_road_host").string(), (dir.path() / "config").string(),
                                   (dir.path() / "host").string(), (dir.path() / "store").string(),
                                   report.string(), go.string(), stop.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  auto lines = [&] {
    std::string text = Read(report);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  auto wait_lines = [&](size_t count) {
    zc::testing::WaitFor([&] { return lines() >= count; }, std::chrono::seconds(60), std::chrono::milliseconds(20));
  };
  wait_lines(1);
  EXPECT_EQ(Read(report), "true {\"did\":7}\n");
  EXPECT_EQ(Read(dir.path() / "host/OsprelShell/Curavel/device_id.txt"), "7");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "host/OsprelInternational"));

  // The library drops a flush that comes before its sender has started (it
  // starts after the registration; its first pack tells that it has), and a
  // launch pack still due would take the events the flush should send. So the
  // events go once the library has been quiet for a while.
  EXPECT_TRUE(service.WaitFor([](const std::vector<tallyer_test::RecordedRequest>& requests) {
    for (const auto& r : requests)
      if (r.path == "/service/2/tallyer/") return true;
    return false;
  }, 30000));
  for (size_t seen = 0; seen != service.Requests().size();) {
    seen = service.Requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::ofstream(go) << "";
  wait_lines(3);
  EXPECT_EQ(Read(report), "true {\"did\":7}\ntrue \ntrue \n");

  // The second event sends both early: a pack that says so.
  std::vector<std::string> names;
  bool early = service.WaitFor([&](const std::vector<tallyer_test::RecordedRequest>& requests) {
    for (const auto& r : requests) {
      if (r.path != "/service/2/tallyer/" || !r.body.is_object() || !r.body.contains("options")) continue;
      if (r.body["options"].value("request_from", 0) != 4) continue;
      names.clear();
      for (const auto& e : r.body.value("event_v3", nlohmann::json::array())) names.push_back(e.value("event", ""));
      return true;
    }
    return false;
  }, 30000);
  EXPECT_TRUE(early);
  // The second event may still be on its way into the store.
  EXPECT_NE(std::find(names.begin(), names.end(), "first"), names.end());
  if (HasFailure()) {
    for (const auto& r : service.Requests())
      ADD_FAILURE() << "seen: " << r.path << " " << r.status << " " << (r.body.is_object() ? r.body.dump() : "-");
  }
  auto registrations = service.Requests("/service/2/device_register/");
  ASSERT_FALSE(registrations.empty());
  EXPECT_EQ(registrations[0].query["aid"], "123456");
  EXPECT_EQ(registrations[0].query["channel"], "zel_curavel");

  std::ofstream(stop) << "";
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
