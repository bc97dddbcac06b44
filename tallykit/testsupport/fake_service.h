// A stand-in for the collection service, reached through the host callback
// in tests. It opens the envelope with its own code, so a fault in the
// library's sealing shows here.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tallykit/tallyer.h"

namespace tallyer_test {

struct TestKeys {
  std::array<uint8_t, 6> header{};
  std::array<uint8_t, 64> table_a{};
  std::array<uint8_t, 64> table_b{};
  std::array<uint8_t, 64> secret() const;
  // The settings file text with these keys and the given base URLs.
  std::string SettingsJson(const std::string& reg, const std::string& log, const std::string& rtlog) const;
};
TestKeys MakeTestKeys();

// Nothing when the header, digest or padding do not check out.
std::optional<std::string> OpenEnvelope(const TestKeys& keys, const std::string& body);

// Entries of a store file, read with code of its own; nothing when the file
// is missing or malformed.
std::optional<std::map<std::string, std::string>> ReadStoreFile(const std::string& path);

struct Reply {
  int64_t status = 200;
  std::string body;
};

struct RecordedRequest {
  std::string path;
  std::map<std::string, std::string> query;  // percent-decoded
  bool query_ok = true;                      // ends with qv_data=a, well formed
  nlohmann::json headers;
  nlohmann::json body;  // discarded when the envelope did not open
  bool gzip = false;
  int64_t time_ms = 0;
  int64_t status = 0;
};

class FakeService {
 public:
  explicit FakeService(TestKeys keys) : keys_(keys) {}

  void SetDeviceIds(uint64_t did, uint64_t iid);
  // Replies used before the default ones, in order.
  void QueueRegisterReply(Reply r);
  void QueueLogReply(Reply r);
  void SetSettingsReply(Reply r);
  void SetClock(std::function<int64_t()> now) { now_ = std::move(now); }

  const tallyer::HttpClientResponse* Handle(const char* url, const uint8_t* body, uint64_t len,
                                            const char* headers_json);

  std::vector<RecordedRequest> Requests();
  std::vector<RecordedRequest> Requests(const std::string& path);
  // Waits (real time) until pred holds for the recorded requests.
  bool WaitFor(const std::function<bool(const std::vector<RecordedRequest>&)>& pred,
               int64_t timeout_ms = 10000);

 private:
  TestKeys keys_;
  std::function<int64_t()> now_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t did_ = 7001;
  uint64_t iid_ = 9001;
  std::deque<Reply> register_replies_;
  std::deque<Reply> log_replies_;
  std::optional<Reply> settings_reply_;
  std::vector<RecordedRequest> requests_;
  std::string body_;
  tallyer::HttpClientResponse resp_{0, ""};
};

}  // namespace tallyer_test
