/*
 * Brings server settings into the sender, the filter and the list of real-time events. ApplyCached
 * replays the last stored config and Fetch asks the server for a new one; both end in Apply, which
 * checks the values. Fetch then stores the config for the next ApplyCached.
 */
#include "tallykit/settings/settings.h"

#include <algorithm>

#include "base/json_text.h"
#include "tallykit/context.h"

namespace tallyer {
namespace {
// Empty both for a missing key and for a value JsonU64 cannot read, so callers treat the two
// alike.
std::optional<uint64_t> NonNegativeInt(const Json& config, const char* key) {
  auto it = config.find(key);
  if (it == config.end()) return std::nullopt;
  return JsonU64(*it);
}
}  // namespace

void ServerSettings::ApplyCached() {
  KvStore* cache = ctx_.stores().cache();
  if (!cache) return;
  auto text = cache->GetText(kSettingsKey);
  if (!text) return;
  if (auto j = TryParseJson(*text)) Apply(*j);
}

// Each early return comes before Apply, so a failed fetch leaves the current settings and the
// cached text as they were.
void ServerSettings::Fetch() {
  CommonHeader& header = ctx_.header();
  Json body = {{"header", header.Snapshot()},
               {"local_time", ctx_.clock().NowSecs()},
               {"magic_tag", kMagicTag}};
  QueryMap query = header.Query();
  std::string base = ctx_.transport().settings_url();
  if (base.empty()) return;  // "settings host is empty"
  auto reply = ctx_.transport().SendRequest(BuildUrl(base, kSettingsPath, query), body);
  if (!reply) return;
  auto j = TryParseJson(*reply);
  if (!j || !j->is_object() || !j->contains("config")) return;
  ctx_.sender().RecordTimeSync(*j);
  const Json& config = (*j)["config"];
  Apply(config);
  // Stored as received; Apply checks the values again when the text is read back.
  if (KvStore* cache = ctx_.stores().cache()) (void)cache->SetText(kSettingsKey, base::WriteJsonText(config));
}

// Settings are handled one by one: a missing or unusable one is skipped and the others still
// apply.
void ServerSettings::Apply(const Json& config) {
  if (!config.is_object()) return;
  if (auto it = config.find("real_time_events"); it != config.end() && it->is_array()) {
    std::unique_lock lk(rt_mu_);
    for (auto& e : *it) {
      if (e.is_string()) realtime_.push_back(e.get<std::string>());
    }
  }
  if (auto v = NonNegativeInt(config, "batch_event_interval")) {
    // Keeps the multiplication by 1000 from overflowing. 60 gives 60000 ms, while 9 gives 9000,
    // below the minimum of 10000, and is ignored.
    if (*v <= static_cast<uint64_t>(INT64_MAX / 1000)) {
      int64_t ms = static_cast<int64_t>(*v) * 1000;
      if (ms >= 10000 && ms != ctx_.sender().batch_event_interval()) ctx_.sender().set_batch_event_interval(ms);
    }
  }
  if (auto it = config.find("event_list"); it != config.end() && it->is_object()) {
    // A list without is_block counts as a block list; a value other than 1 is passed on as false.
    uint64_t is_block = 1;
    if (auto b = NonNegativeInt(*it, "is_block")) is_block = *b;
    std::vector<std::string> names;
    if (auto ev = it->find("events"); ev != it->end() && ev->is_array()) {
      for (auto& e : *ev) {
        if (e.is_string()) names.push_back(e.get<std::string>());
      }
    }
    ctx_.filter().AddRule(is_block == 1, std::move(names));
  }
  // Accepts 1 to 4194303 bytes; other values keep the old limit.
  if (auto v = NonNegativeInt(config, "max_pack_size"); v && *v >= 1 && *v <= 0x3FFFFF) {
    ctx_.sender().set_max_pack_size(static_cast<int64_t>(*v));
  }
}

bool ServerSettings::IsRealtime(const std::string& name) {
  std::shared_lock lk(rt_mu_);
  return std::find(realtime_.begin(), realtime_.end(), name) != realtime_.end();
}

std::vector<std::string> ServerSettings::realtime_events() {
  std::shared_lock lk(rt_mu_);
  return realtime_;
}

}  // namespace tallyer
