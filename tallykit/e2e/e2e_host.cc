// A host program for the end-to-end test: loads libtallykit.so, gives it a
// callback backed by the fake collection service, makes the calls in the
// order the main program makes them, waits for what the scenario expects
// and writes what the service saw to a report file.
//
//   tallykit_e2e_host <library> <store dir> <report> <reject|accept|503> <events> <expect>
//
// reject: log uploads are refused; waits until <events> records are on disk.
// accept: waits until <expect> events arrived in packs and the event store is empty on disk.
// 503:    log uploads get 503; waits until the level on disk is <expect>.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tallykit/tallyer.h"
#include "tallykit/testsupport/fake_service.h"
#include "base/json_text.h"
#include "testing/wait.h"

namespace {

using tallyer_test::FakeService;
using tallyer_test::ReadStoreFile;

FakeService* service;
std::mutex observed_mu;
std::vector<uint64_t> observed;

const tallyer::HttpClientResponse* Post(const char* url, const uint8_t* body, uint64_t len,
                                        const char* headers) {
  return service->Handle(url, body, len, headers);
}

void Observe(uint64_t id) {
  std::lock_guard lk(observed_mu);
  observed.push_back(id);
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "e2e host: %s\n", why.c_str());
  std::fflush(stderr);
  _exit(2);
}

// The host's waits are longer than a test's: the library flushes on its own timers.
bool WaitFor(const std::function<bool()>& pred) { return zc::testing::WaitFor(pred, std::chrono::seconds(20)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) Die("usage");
  std::string lib = argv[1], dir = argv[2], report = argv[3], mode = argv[4];
  int events = std::stoi(argv[5]);
  long expect = std::stol(argv[6]);

  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) Die(dlerror());
#define SYM(name) auto name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name)); if (!name) Die(#name)
  SYM(Tallyer_init);
  SYM(Tallyer_setDbDir);
  SYM(Tallyer_launch);
  SYM(Tallyer_terminate);
  SYM(Tallyer_setHttpClient);
  SYM(Tallyer_onEvent);
  SYM(Tallyer_addCustomHeader);
  SYM(Tallyer_getDeviceId);
  SYM(Tallyer_flush);
  SYM(Tallyer_registerDidObserver);
#undef SYM

  service = new FakeService(tallyer_test::MakeTestKeys());
  if (mode == "reject") {
    for (int i = 0; i < 1000; ++i) service->QueueLogReply({200, R"({"message":"busy"})"});
  } else if (mode == "503") {
    for (int i = 0; i < 1000; ++i) service->QueueLogReply({503, "busy"});
  }

  // Null pointers from a careless host are ignored.
  Tallyer_setHttpClient(nullptr);
  Tallyer_setDbDir(nullptr);
  Tallyer_registerDidObserver(nullptr);
  Tallyer_setHttpClient(&Post);
  Tallyer_setDbDir(dir.c_str());
  Tallyer_addCustomHeader("app_version", "1.2.3");
  Tallyer_addCustomHeader("app_channel", "zel_curavel");
  Tallyer_init("123456", "zel_curavel");
  Tallyer_launch();

  if (Tallyer_getDeviceId() == 0) Tallyer_registerDidObserver(&Observe);
  if (!WaitFor([&] { return Tallyer_getDeviceId() != 0; })) Die("no device id");

  for (int i = 0; i < events; ++i) {
    std::string params = "{\"i\":" + std::to_string(i) + ",\"run\":" + std::to_string(getpid()) +
                         ",\"note\":\"a&b=c\"}";
    Tallyer_onEvent("usage_event", params.c_str());
  }

  auto event_count = [&] {
    auto m = ReadStoreFile(dir + "/tallyer.db2");
    return m ? static_cast<long>(m->size()) : -1L;
  };
  bool ok = true;
  if (mode == "reject") {
    ok = WaitFor([&] { return event_count() >= events; });
  } else if (mode == "accept") {
    ok = WaitFor([&] {
      long sent = 0;
      for (auto& r : service->Requests("/service/2/tallyer/")) {
        if (r.status == 200 && r.body.contains("event_v3")) sent += static_cast<long>(r.body["event_v3"].size());
      }
      return sent >= expect && event_count() == 0;
    });
  } else if (mode == "503") {
    ok = WaitFor([&] {
      auto m = ReadStoreFile(dir + "/tallyer.cache2");
      return m && m->count("freq_level") && static_cast<unsigned char>((*m)["freq_level"][0]) == expect;
    });
  }
  if (!ok) Die("scenario did not complete: " + mode);

  Tallyer_flush();
  Tallyer_terminate();
  WaitFor([&] {
    auto m = ReadStoreFile(dir + "/session.db2");
    if (m) {
      for (auto& [k, v] : *m) {
        if (k.starts_with("T@")) return true;
      }
    }
    for (auto& r : service->Requests("/service/2/tallyer/")) {
      if (r.body.contains("terminate")) return true;
    }
    return false;
  });

  // Records of this run that the service refused must be on disk before the
  // process ends; the last of them may still wait for their deferred write.
  if (mode == "503") {
    bool written = WaitFor([&] {
      auto m = ReadStoreFile(dir + "/tallyer.db2");
      if (!m) return false;
      int mine = 0;
      for (auto& [k, v] : *m) {
        auto rec = base::ParseJsonText(v.size() > 8 ? v.substr(8) : "");
        if (rec.is_object() && rec.contains("params") && rec["params"].value("run", 0) == getpid()) ++mine;
      }
      return mine >= events;
    });
    if (!written) Die("refused records not on disk");
  }

  nlohmann::json out;
  out["did"] = Tallyer_getDeviceId();
  {
    std::lock_guard lk(observed_mu);
    out["observed"] = observed;
  }
  out["requests"] = nlohmann::json::array();
  for (auto& r : service->Requests()) {
    out["requests"].push_back({{"path", r.path},
                               {"query", r.query},
                               {"query_ok", r.query_ok},
                               {"headers", r.headers},
                               {"gzip", r.gzip},
                               {"body", r.body.is_discarded() ? nlohmann::json() : r.body},
                               {"status", r.status}});
  }
  std::ofstream(report) << out.dump();
  std::fflush(nullptr);
  // The library's threads run until the process ends.
  _exit(0);
}
