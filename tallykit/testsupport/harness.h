// A fresh library instance on a fake clock, with a fake collection service
// behind its HTTP client and fixed device sources.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tallykit/context.h"
#include "tallykit/testsupport/fake_service.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tallyer_test {

// The shared scoped temp dir, with its paths as strings (the library's
// options take strings).
class TempDir {
 public:
  std::string path() const { return dir_.path().string(); }
  std::string operator/(const std::string& name) const { return (dir_.path() / name).string(); }

 private:
  zc::testing::ScopedTempDir dir_;
};

class FixedSources final : public tallyer::DeviceSources {
 public:
  std::expected<std::string, std::string> RunCommand(const std::string&) override { return std::string(); }
  std::optional<std::string> FirstMac() override { return "00:1A:2B:3C:4D:5E"; }
  int64_t TzOffsetSecs() override { return 0; }
  uint64_t UptimeMs() override { return 5000; }
  int64_t NowSecs() override { return 1'700'000'000; }
};

struct HarnessOptions {
  bool with_dir = true;
  bool register_host = true;
  bool install_client = true;
};

class Harness {
 public:
  explicit Harness(HarnessOptions o = {}) : options_(o), service_(keys_) {
    service_.SetClock([this] { return clock_.NowMs(); });
    Make();
  }
  // A new instance over the same directory, as after a restart.
  void Restart() {
    ctx_.reset();
    Make();
  }

  tallyer::Context& ctx() { return *ctx_; }
  tallyer::FakeClock& clock() { return clock_; }
  FakeService& service() { return service_; }
  const TempDir& dir() const { return dir_; }
  const TestKeys& keys() const { return keys_; }

 private:
  void Make() {
    tallyer::ContextOptions co;
    co.clock = &clock_;
    co.sources = std::make_shared<FixedSources>();
    tallyer::TransportConfig tc;
    tc.keys.header = keys_.header;
    tc.keys.secret = keys_.secret();
    tc.register_url = options_.register_host ? "https://reg.test" : "";
    tc.log_url = "https://log.test";
    tc.rtlog_url = "https://rtlog.test";
    co.transport = tc;
    ctx_ = std::make_unique<tallyer::Context>(std::move(co));
    if (options_.install_client) {
      ctx_->SetHttpClient([this](const char* url, const uint8_t* body, uint64_t len, const char* headers) {
        return service_.Handle(url, body, len, headers);
      });
    }
    if (options_.with_dir) ctx_->SetDbDir(dir_.path());
  }

  HarnessOptions options_;
  TestKeys keys_ = MakeTestKeys();
  tallyer::FakeClock clock_;
  FakeService service_;
  TempDir dir_;
  std::unique_ptr<tallyer::Context> ctx_;
};

}  // namespace tallyer_test
