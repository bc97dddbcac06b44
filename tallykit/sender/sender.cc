/*
 * Uploads stored records in packs when a trigger arrives. Run clears old records, waits on
 * ctx_.did(), opens the channel through Start and stays in Loop, which mixes triggers from
 * TriggerReport with its own timer ticks and hands them to HandleTrigger. That calls SendPack
 * again while more records seem to be waiting. SendPack removes what it sent only after the upload
 * was accepted, so a failed one leaves its records for a later trigger. UploadRealtime skips the
 * queue and the throttle but shares pack_mu_ with SendPack.
 */
#include "tallykit/sender/sender.h"

#include <map>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "tallykit/context.h"

namespace tallyer {

void Sender::Run() {
  Stores& stores = ctx_.stores();
  if (stores.open()) {
    // Cleaning comes ahead of the wait below, so old records go even when no id arrives.
    int64_t cutoff = ctx_.clock().NowSecs() - kRecordMaxAgeSecs;
    (void)stores.custom()->RemoveOlderThan(cutoff);
    (void)stores.event()->RemoveOlderThan(cutoff);
  }
  if (!ctx_.did().Wait()) return;
  if (!Start()) return;
  std::shared_ptr<Channel<Trigger>> chan;
  {
    std::shared_lock lk(trig_mu_);
    chan = trig_;
  }
  if (chan) Loop(chan);
}

// The exchange lets one caller through, so a second Start cannot replace the channel that Loop
// reads. started_ turns true before trig_ is set, which is why TriggerReport checks both.
bool Sender::Start() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return false;
  std::unique_lock lk(trig_mu_);
  // When Close came first, no channel is opened and Run ends.
  if (closed_) return false;
  trig_ = std::make_shared<Channel<Trigger>>(ctx_.clock());
  return true;
}

// The first deadline is now, so a tick is due at once if no trigger is waiting. After Close,
// triggers already queued are still handed over, since RecvUntil empties the queue before it
// returns nothing.
void Sender::Loop(std::shared_ptr<Channel<Trigger>> chan) {
  // Read once: a later set_batch_event_interval does not change the period of a running loop.
  const int64_t period = batch_event_interval_.load();
  int64_t next_tick = ctx_.clock().NowMs();
  for (;;) {
    bool timed_out = false;
    auto t = chan->RecvUntil(next_tick, &timed_out);
    if (timed_out) {
      // The tick queues behind a trigger that arrived meanwhile. On a closed channel Send refuses
      // it, and the next RecvUntil ends the loop.
      chan->Send(Trigger::kTimer);
      next_tick += period;
      int64_t now = ctx_.clock().NowMs();
      // With a period of 60000, a tick due at 60000 but seen at 200000 gives 120000, which has
      // passed, so the next one is set to 260000.
      if (next_tick <= now) next_tick = now + period;  // missed ticks are skipped
      continue;
    }
    if (!t) return;  // closed
    HandleTrigger(*t);
  }
}

// Sends up to eleven packs per trigger: remaining starts at 10 and is -1 after the eleventh. A
// shutdown during the pause between packs ends the run early.
void Sender::HandleTrigger(Trigger t) {
  if (!ctx_.did().Wait()) return;
  int remaining = 10;
  for (;;) {
    if (SendPack(t) != kPackMore) return;
    --remaining;
    if (Runtime* rt = ctx_.runtime(); !rt || !rt->Sleep(100)) return;
    if (remaining < 0) return;
  }
}

// The shared lock lets several threads send at once, as the channel has its own mutex. Triggers
// that come before Start are dropped, not kept.
void Sender::TriggerReport(Trigger t) {
  if (!started_) return;
  std::shared_lock lk(trig_mu_);
  if (trig_) trig_->Send(t);
}

void Sender::Close() {
  std::unique_lock lk(trig_mu_);
  closed_ = true;
  if (trig_) trig_->Close();
}

// Reads the stored level on first use only; without a cache or a value it is 0. SendPack checks
// the range.
uint8_t Sender::LevelLocked() {
  if (!level_) {
    KvStore* cache = ctx_.stores().cache();
    level_ = cache ? cache->GetByte("freq_level").value_or(0) : 0;
  }
  return *level_;
}

void Sender::SetLevelLocked(uint8_t level) {
  level_ = level;
  if (KvStore* cache = ctx_.stores().cache()) (void)cache->SetByte("freq_level", level);
}

uint8_t Sender::level() {
  std::lock_guard lk(freq_mu_);
  return LevelLocked();
}

std::optional<TimeSync> Sender::time_sync() {
  std::lock_guard lk(sync_mu_);
  return time_sync_;
}

// Builds the fields that SendPack and UploadRealtime have in common. request_from is the trigger's
// number, so a flush gives 4.
Json Sender::PackTail(Trigger t) {
  Json tail = Json::object();
  tail["header"] = ctx_.header().Snapshot();
  tail["options"] = {{"request_from", static_cast<int>(t)}};
  tail["local_time"] = ctx_.clock().NowSecs();
  tail["magic_tag"] = kMagicTag;
  if (auto ts = time_sync()) {
    tail["time_sync"] = {{"local_time", ts->local_time}, {"server_time", ts->server_time}};
  }
  return tail;
}

// Takes a slot in the current window, gathers records with their keys, uploads them and then
// removes those keys. pack_mu_ is held throughout, so two threads cannot send the same records;
// freq_mu_ is held only briefly, so level() need not wait for an upload.
int Sender::SendPack(Trigger t) {
  if (!started_ || !ctx_.header().Contains("device_id")) return kPackNothing;
  std::lock_guard pack_lk(pack_mu_);
  {
    std::lock_guard lk(freq_mu_);
    uint8_t level = LevelLocked();
    // A stored level beyond the table, such as 9, is reset to 0, and this pack goes uncounted.
    if (level >= kFreqLevels.size()) {
      SetLevelLocked(0);
    } else {
      const FreqLevel& fl = kFreqLevels[level];
      int64_t now = ctx_.clock().NowMs();
      // The gap must exceed the interval: at level 1, 120000 ms is still too soon and 120001 is
      // enough. The slot is used up even if nothing turns out to be stored.
      if (now - window_start_ > fl.interval_ms) {
        window_start_ = now;
        sent_in_window_ = 1;
      } else if (sent_in_window_ >= fl.max_packs) {
        return kPackNothing;
      } else {
        ++sent_in_window_;
      }
    }
  }

  Stores& stores = ctx_.stores();
  bool more = false;
  std::vector<std::string> event_keys, custom_keys, session_keys;
  Json events = Json::array(), launches = Json::array(), terminates = Json::array();
  std::map<std::string, Json> custom_lists;
  if (KvStore* s = stores.event()) {
    const int64_t limit = max_pack_size_.load();
    int64_t sum = 0, taken = 0;
    s->Visit([&](const std::string& key, const std::optional<std::string>& text) {
      // Noted before parsing, so a record that is not JSON is removed along with an accepted pack.
      event_keys.push_back(key);
      sum += static_cast<int64_t>(key.size() + (text ? text->size() : 0));
      ++taken;
      if (text) {
        if (auto j = TryParseJson(*text)) events.push_back(std::move(*j));
      }
      // The record that crosses the limit stays in the pack, so one that is larger than the whole
      // limit can still be sent.
      return !(taken >= kMaxEventsPerPack || sum > limit);
    });
    more = sum >= limit || taken >= kMaxEventsPerPack;
  }
  if (KvStore* s = stores.custom()) {
    int64_t taken = 0;
    s->Visit([&](const std::string& key, const std::optional<std::string>& text) {
      custom_keys.push_back(key);
      ++taken;
      if (text) {
        auto j = TryParseJson(*text);
        if (j && j->is_object() && j->contains("$$__custom_key") && (*j)["$$__custom_key"].is_string() &&
            j->contains("$$__custom_data")) {
          custom_lists[(*j)["$$__custom_key"].get<std::string>()].push_back((*j)["$$__custom_data"]);
        }
      }
      return taken < kMaxCustomPerPack;
    });
    if (taken >= kMaxCustomPerPack) more = true;
  }
  if (KvStore* s = stores.session()) {
    for (const char* prefix : {"L@", "T@"}) {
      Json& list = prefix[0] == 'L' ? launches : terminates;
      int64_t looked = 0;
      s->Visit([&](const std::string& key, const std::optional<std::string>& text) {
        ++looked;
        if (key.starts_with(prefix)) {
          session_keys.push_back(key);
          if (text) {
            if (auto j = TryParseJson(*text)) list.push_back(std::move(*j));
          }
        }
        // Entries with the other prefix count towards the ten as well.
        return looked < kSessionLookahead;
      });
    }
  }
  if (events.empty() && launches.empty() && terminates.empty() && custom_keys.empty()) {
    return kPackNothing;
  }

  Json pack = Json::object();
  if (!events.empty()) pack["event_v3"] = events;
  for (auto& [k, list] : custom_lists) pack[k] = list;
  if (!launches.empty()) pack["launch"] = launches;
  if (!terminates.empty()) pack["terminate"] = terminates;
  Json tail = PackTail(t);
  // The tail goes in last, so a custom list that is named "header" cannot replace the real one.
  for (auto& [k, v] : tail.items()) pack[k] = v;

  auto reply = ctx_.transport().UploadPack(false, ctx_.header().Query(), pack);
  if (!reply) {
    // Other failures leave the level alone. On a rise from 0 to 1, setting sent_in_window_ to 1
    // fills the only slot, so the next pack waits until more than 120000 ms after window_start_.
    if (reply.error().kind == HttpError::Kind::kServer) {
      std::lock_guard lk(freq_mu_);
      successes_ = 0;
      uint8_t level = LevelLocked();
      if (static_cast<size_t>(level) + 1 < kFreqLevels.size()) {
        SetLevelLocked(static_cast<uint8_t>(level + 1));
        sent_in_window_ = 1;
      }
    }
    return kPackFailed;
  }
  {
    std::lock_guard lk(freq_mu_);
    uint8_t level = LevelLocked();
    // Five successes lead from level 3 straight to 0, not to 2; a server error in between restarts
    // the count.
    if (level != 0 && level < kFreqLevels.size()) {
      if (successes_ < 255) ++successes_;
      if (successes_ >= kFreqLevels[level].reset_after) SetLevelLocked(0);
    }
  }
  if (KvStore* s = stores.session()) (void)s->RemoveKeys(session_keys);
  if (KvStore* s = stores.event()) (void)s->RemoveKeys(event_keys);
  if (KvStore* s = stores.custom()) (void)s->RemoveKeys(custom_keys);
  const Json& r = *reply;
  if (auto bl = r.find("blocklist"); bl != r.end() && bl->is_object()) {
    if (auto v3 = bl->find("v3"); v3 != bl->end() && v3->is_array()) {
      std::vector<std::string> names;
      for (auto& e : *v3) {
        if (e.is_string()) names.push_back(e.get<std::string>());
      }
      ctx_.filter().AddRule(true, std::move(names));
    }
  }
  RecordTimeSync(r);
  return more ? kPackMore : kPackDone;
}

// A record that is not accepted, or that comes before the start or the device id, goes to the
// event store for a later SendPack. The call waits while a pack is uploading.
void Sender::UploadRealtime(const Json& record) {
  bool sent = false;
  if (started_ && ctx_.header().Contains("device_id")) {
    std::lock_guard pack_lk(pack_mu_);
    Json pack = PackTail(Trigger::kRealtime);
    pack["event_v3"] = Json::array({record});
    auto reply = ctx_.transport().UploadPack(true, ctx_.header().Query(), pack);
    if (reply) {
      RecordTimeSync(*reply);
      sent = true;
    }
  }
  if (!sent) {
    if (KvStore* s = ctx_.stores().event()) (void)s->AddRecord(base::WriteJsonText(record));
  }
}

// A missing, unreadable or zero server_time keeps the earlier pair.
void Sender::RecordTimeSync(const Json& reply) {
  if (!reply.is_object()) return;
  auto it = reply.find("server_time");
  if (it == reply.end()) return;
  auto v = JsonU64(*it);
  if (!v || *v == 0) return;
  std::lock_guard lk(sync_mu_);
  time_sync_ = TimeSync{*v, static_cast<uint64_t>(ctx_.clock().NowSecs())};
}

}  // namespace tallyer
