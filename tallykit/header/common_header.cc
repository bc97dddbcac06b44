/*
 * Holds the header members in a map guarded by mu_ and mirrors the numeric identities device_id
 * and install_id into the cache store. Set updates the map first and then, outside the lock,
 * persists and notifies; readers get copies. Cached identities come back through LoadIdCache,
 * which Query calls before it reads install_id, while FillAtInit restores or creates cdid itself.
 */
#include "tallykit/header/common_header.h"

#include "tallykit/util/text.h"

namespace tallyer {

std::optional<Json> CommonHeader::Get(const std::string& name) {
  std::lock_guard lk(mu_);
  auto it = members_.find(name);
  if (it == members_.end()) return std::nullopt;
  return it->second;
}

bool CommonHeader::Contains(const std::string& name) {
  std::lock_guard lk(mu_);
  return members_.count(name) > 0;
}

Json CommonHeader::Snapshot() {
  std::lock_guard lk(mu_);
  Json j = Json::object();
  for (const auto& [k, v] : members_) j[k] = v;
  return j;
}

std::optional<std::string> CommonHeader::Text(const std::string& name) {
  auto v = Get(name);
  if (!v || !v->is_string()) return std::nullopt;
  std::string t(TrimWhitespace(v->get<std::string>()));
  if (t.empty()) return std::nullopt;
  return t;
}

// Accepts a JSON number or a text that parses as one, so a device_id held as "9" reads as 9.
std::optional<uint64_t> CommonHeader::Number(const std::string& name) {
  auto v = Get(name);
  if (!v) return std::nullopt;
  if (auto n = JsonU64(*v)) return n;
  if (v->is_string()) return ParseU64(v->get<std::string>());
  return std::nullopt;
}

void CommonHeader::Set(const std::string& name, const Json& value) {
  {
    std::lock_guard lk(mu_);
    auto it = members_.find(name);
    // An unchanged value stops here, so it is neither written to the store again nor announced
    // twice.
    if (it != members_.end() && it->second == value) return;
    members_[name] = value;
  }
  auto n = JsonU64(value);
  if (!n) return;
  if (name == "device_id") {
    if (auto* cache = stores_.cache()) (void)cache->SetNumber("device_id", *n);
    // Runs after mu_ is released, so the notifier can read this header without deadlock; an id of
    // 0 is stored but not announced.
    if (*n != 0 && notify_) notify_(*n);
  } else if (name == "install_id") {
    if (auto* cache = stores_.cache()) (void)cache->SetNumber("install_id", *n);
  }
}

void CommonHeader::SetIfAbsent(const std::string& name, const Json& value) {
  {
    std::lock_guard lk(mu_);
    if (members_.count(name)) return;
  }
  Set(name, value);
}

void CommonHeader::Remove(const std::string& name) {
  {
    std::lock_guard lk(mu_);
    members_.erase(name);
  }
  if (name == "device_id" || name == "install_id") {
    if (auto* cache = stores_.cache()) (void)cache->Remove(name);
  }
}

// If custom is already held and is not an object, it stays as it is and the new pair is dropped.
void CommonHeader::SetCustom(const std::string& key, const std::string& text) {
  std::lock_guard lk(mu_);
  auto it = members_.find("custom");
  if (it == members_.end()) {
    members_["custom"] = Json::object({{key, text}});
  } else if (it->second.is_object()) {
    it->second[key] = text;
  }
}

Result<> CommonHeader::LoadIdCache() {
  KvStore* cache = stores_.cache();
  if (!cache) return Fail(TallyerError::Str("db not init!!!"));
  bool expected = false;
  // One caller wins the exchange and loads; later calls return success at once. A closed store
  // fails before this line, so a later call can still load.
  if (!id_cache_loaded_.compare_exchange_strong(expected, true)) return {};
  uint64_t did = cache->GetNumber("device_id").value_or(0);
  uint64_t iid = cache->GetNumber("install_id").value_or(0);
  // A cached install_id without a device_id is ignored. It is set first so that a notifier run by
  // device_id already finds it.
  if (did != 0) {
    if (iid != 0) Set("install_id", Json(iid));
    Set("device_id", Json(did));
  }
  return {};
}

void CommonHeader::FillAtInit(const std::string& aid, const std::string& channel) {
  Set("aid", aid);
  Set("channel", channel);
  std::optional<std::string> cdid;
  if (auto v = Get("cdid"); v && v->is_string()) cdid = v->get<std::string>();
  if (!cdid) {
    if (auto* cache = stores_.cache()) cdid = cache->GetText("cdid");
    if (!cdid) {
      cdid = NewUuid();
      if (auto* cache = stores_.cache()) (void)cache->SetText("cdid", *cdid);
    }
  }
  Set("cdid", *cdid);
  SetIfAbsent("sdk_version_v2", kSdkVersion);
  SetIfAbsent("sdk_version_name", std::string(kSdkFlavour) + "@" + kSdkVersion);
  SetIfAbsent("git_hash", kGitHash);
  SetIfAbsent("os", "Windows");
  SetIfAbsent("device_platform", "PC");
}

QueryMap CommonHeader::Query() {
  static const char* const kNames[] = {"aid",      "cdid",     "iid",        "device_platform",
                                       "channel",  "app_name", "language",   "os_version",
                                       "update_version_code", "device_id", "vh_did", "version_code"};
  Json snap = Snapshot();
  QueryMap q;
  for (const char* n : kNames) {
    if (snap.contains(n)) q[n] = snap[n];
  }
  (void)LoadIdCache();
  if (auto iid = Number("install_id"); iid && *iid != 0) q["iid"] = *iid;
  return q;
}

}  // namespace tallyer
