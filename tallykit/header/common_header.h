// The common header: one JSON object describing device and application in
// every request and pack, with the persisted identities.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tallykit/db/stores.h"
#include "tallykit/network/transport.h"
#include "tallykit/runtime/error.h"
#include "tallykit/util/json.h"

namespace tallyer {

inline constexpr const char* kSdkVersion = "1.6.3";
inline constexpr const char* kSdkFlavour = "linux";
inline constexpr const char* kGitHash = "fad7b3b";
inline constexpr const char* kMagicTag = "kq_tallyer";

class CommonHeader {
 public:
  explicit CommonHeader(Stores& stores) : stores_(stores) {}

  // Called with a new non-zero device id after it was stored.
  void SetDeviceIdNotifier(std::function<void(uint64_t)> fn) { notify_ = std::move(fn); }

  std::optional<Json> Get(const std::string& name);
  bool Contains(const std::string& name);
  Json Snapshot();  // always an object
  std::optional<std::string> Text(const std::string& name);
  std::optional<uint64_t> Number(const std::string& name);
  void Set(const std::string& name, const Json& value);
  void SetIfAbsent(const std::string& name, const Json& value);
  void Remove(const std::string& name);
  void SetCustom(const std::string& key, const std::string& text);

  Result<> LoadIdCache();
  // The members Tallyer_init adds.
  void FillAtInit(const std::string& aid, const std::string& channel);
  QueryMap Query();

  uint64_t DeviceId() { return Number("device_id").value_or(0); }

 private:
  Stores& stores_;
  std::function<void(uint64_t)> notify_;
  std::mutex mu_;
  std::map<std::string, Json> members_;
  std::atomic<bool> id_cache_loaded_{false};
};

}  // namespace tallyer
