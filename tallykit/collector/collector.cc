/*
 * Turns host messages into JSON records and hands those to the stores or the sender. SendMessage
 * may run on different threads, while Run handles everything on one task, which is why the batch
 * vectors need no lock. A host message passes through the queue twice: first Handle builds its
 * record and SendStore queues that as kEvent, then StoreRecord files it. Messages sent before Run
 * has made the queue wait in cache_ and are handled first. Session id and start time share
 * session_mu_, because session_id() can be called from outside the task.
 */
#include "tallykit/collector/collector.h"

#include <algorithm>

#include "base/json_text.h"
#include "tallykit/context.h"
#include "tallykit/util/text.h"

namespace tallyer {
namespace {
// Counts queue messages, not records: an event uses one place as a host message and another as its
// record.
constexpr size_t kMaxBatchMessages = 1000;
}  // namespace

// The caller passes the serialized length as size. With size 120, limit 100 and members costing
// 50, 30 and 10, only the 50 goes, since 70 fits. The limit is checked after a removal, so a
// non-empty object loses at least one member; other JSON kinds stay untouched.
void TrimParams(Json& value, int64_t size, int64_t limit) {
  if (!value.is_object() || value.empty()) return;
  std::vector<std::pair<int64_t, std::string>> costs;
  for (auto it = value.begin(); it != value.end(); ++it) {
    costs.emplace_back(static_cast<int64_t>(base::WriteJsonText(it.value()).size()), it.key());
  }
  // Keys are copied out first because erasing while iterating would invalidate the iterator. Equal
  // costs keep their iteration order.
  std::stable_sort(costs.begin(), costs.end(), [](auto& a, auto& b) { return a.first > b.first; });
  Json removed = Json::array();
  for (auto& [cost, key] : costs) {
    value.erase(key);
    removed.push_back(key);
    size -= cost;
    if (size <= limit) break;
  }
  value[kRemovedParamsKey] = removed;
}

Collector::Collector(Context& ctx) : ctx_(ctx) {}

void Collector::SendMessage(CollectorMessage m) {
  // Senders share this lock and Run takes it exclusively, so a message lands either in the cache
  // before the swap or in the queue after it.
  std::shared_lock lk(sender_mu_);
  if (queue_) {
    (void)queue_->Send(std::move(m));
    return;
  }
  // Several senders can hold the shared lock at once, so the cache needs its own mutex. It is
  // taken after sender_mu_, here and in Run.
  std::lock_guard clk(cache_mu_);
  cache_.push_back(std::move(m));
}

void Collector::Run() {
  auto queue = std::make_shared<Channel<CollectorMessage>>(ctx_.clock());
  std::vector<CollectorMessage> cached;
  {
    // Publishing the queue and emptying the cache form one step; otherwise a message could be
    // cached after the swap and stay there.
    std::unique_lock lk(sender_mu_);
    if (queue_ || closed_) return;  // "collector message queue is already set before!!!"
    queue_ = queue;
    std::lock_guard clk(cache_mu_);
    cached.swap(cache_);
  }
  // Runs after the lock is released, because SendStore locks sender_mu_ again. The records go to
  // the queue and are stored by the loop below.
  for (auto& m : cached) Handle(std::move(m));
  StoreBatch();
  while (auto m = queue->Recv()) {
    Handle(std::move(*m));
    // A steady stream is cut into batches too, so its records do not wait
    // in memory for a pause.
    for (size_t n = 1; n < kMaxBatchMessages; ++n) {
      auto more = queue->TryRecv();
      if (!more) break;
      Handle(std::move(*more));
    }
    StoreBatch();
  }
  StoreBatch();
}

void Collector::StoreBatch() {
  Stores& stores = ctx_.stores();
  if (!batch_events_.empty()) {
    if (auto* s = stores.event()) (void)s->AddRecords(batch_events_);
    batch_events_.clear();
  }
  if (!batch_custom_.empty()) {
    if (auto* s = stores.custom()) (void)s->AddRecords(batch_custom_);
    batch_custom_.clear();
  }
}

void Collector::Close() {
  std::unique_lock lk(sender_mu_);
  // Set even when no queue exists, so a Run that starts later returns at once.
  closed_ = true;
  if (queue_) queue_->Close();
}

std::string Collector::session_id() {
  {
    std::shared_lock lk(session_mu_);
    if (session_init_) return session_id_;
  }
  std::unique_lock lk(session_mu_);
  // Checked again because another thread may have made the session between the two locks.
  if (!session_init_) {
    session_init_ = true;
    session_id_ = NewUuid();
    session_start_ms_ = ctx_.clock().NowMs();
  }
  return session_id_;
}

// The first call seeds the counter with seconds times 10000: at 1700000000 s the ids run
// 17000000000000, 17000000000001 and so on. A clock before the epoch seeds 0 instead of wrapping
// to a huge unsigned number.
uint64_t Collector::NextEventId() {
  std::call_once(event_id_once_, [&] {
    event_id_.store(static_cast<uint64_t>(std::max<int64_t>(0, ctx_.clock().NowSecs())) * 10000);
  });
  return event_id_.fetch_add(1);
}

void Collector::Handle(CollectorMessage m) {
  switch (m.kind) {
    case CollectorMessage::Kind::kOriginV3: return AcceptEvent(m);
    case CollectorMessage::Kind::kOriginLaunch: return StartSession(m);
    case CollectorMessage::Kind::kOriginTerminate: return EndSession(m);
    case CollectorMessage::Kind::kEvent: return StoreRecord(m.category, m.record);
  }
}

Json Collector::CommonMembers(uint64_t event_id, int64_t time_ms, uint64_t index) {
  Json r = Json::object();
  r["event_id"] = event_id;
  r["session_id"] = session_id();
  r["local_time_ms"] = time_ms;
  r["datetime"] = DateTimeUtc8(time_ms);
  r["mead_event_index"] = index;
  if (auto u = ctx_.header().Text("user_unique_id")) r["user_unique_id"] = *u;
  if (auto t = ctx_.header().Text("user_unique_id_type")) r["$user_unique_id_type"] = *t;
  return r;
}

// The id is taken before the filter and the index after it, so a blocked event leaves a gap in the
// ids but not in the indexes. Params that do not parse are left out and the event is kept.
void Collector::AcceptEvent(const CollectorMessage& m) {
  uint64_t id = NextEventId();
  std::optional<Json> params;
  if (m.params) params = TryParseJson(*m.params);
  if (params) {
    int64_t size = static_cast<int64_t>(base::WriteJsonText(*params).size());
    int64_t limit = ctx_.sender().max_pack_size();
    if (size > limit) TrimParams(*params, size, limit);
  }
  if (ctx_.filter().IsBlocked(m.name)) return;
  Json r = CommonMembers(id, m.time_ms, session_index_.fetch_add(1));
  r["event"] = m.name;
  if (params) r["params"] = std::move(*params);
  SendStore(0, std::move(r));
}

void Collector::StartSession(const CollectorMessage& m) {
  {
    std::unique_lock lk(session_mu_);
    session_init_ = true;
    session_id_ = NewUuid();
    session_start_ms_ = ctx_.clock().NowMs();
  }
  // The launch gets index 1 and the next record 2; without a launch, counting starts at 0.
  session_index_.store(1);
  uint64_t id = NextEventId();
  Json r = CommonMembers(id, m.time_ms, session_index_.fetch_add(1));
  if (m.background) {
    r["is_background"] = true;
    r["$resume_from_background"] = false;
  } else {
    r["is_background"] = false;
    r["$resume_from_background"] = foreground_seen_.load();
    foreground_seen_.store(true);
  }
  SendStore(2, std::move(r));
}

void Collector::EndSession(const CollectorMessage& m) {
  uint64_t id = NextEventId();
  // The session_id() call makes a session if there was no launch, so the start time read below is
  // set.
  int64_t start;
  {
    (void)session_id();
    std::shared_lock lk(session_mu_);
    start = session_start_ms_;
  }
  bool expected = false;
  int launch_from = terminated_once_.compare_exchange_strong(expected, true) ? 0 : 6;
  // A terminate handled before its launch's start time counts as 0 seconds.
  int64_t duration = m.time_ms > start ? (m.time_ms - start) / 1000 : 0;
  Json r = CommonMembers(id, m.time_ms, session_index_.fetch_add(1));
  r["duration"] = duration;
  r["launch_from"] = launch_from;
  SendStore(3, std::move(r));
  // The terminate record is still in the queue here; this writes what was batched before it.
  StoreBatch();
  ctx_.stores().WriteAll();
}

void Collector::SendStore(int64_t category, Json record) {
  std::shared_lock lk(sender_mu_);
  if (!queue_) return;
  CollectorMessage m;
  m.kind = CollectorMessage::Kind::kEvent;
  m.category = category;
  m.record = std::move(record);
  (void)queue_->Send(std::move(m));
}

void Collector::StoreRecord(int64_t category, const Json& record) {
  Stores& stores = ctx_.stores();
  std::string text = base::WriteJsonText(record);
  auto str_member = [&](const char* k) -> std::optional<std::string> {
    auto it = record.find(k);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  switch (category) {
    case 0: {
      std::string name = str_member("event").value_or("");
      if (ctx_.settings().IsRealtime(name)) {
        if (Runtime* rt = ctx_.runtime()) {
          // The task outlives this call, so it captures its own copy of the record. Without a
          // runtime the event is stored like an ordinary one.
          rt->Spawn([this, record] { ctx_.sender().UploadRealtime(record); });
          return;
        }
      }
      batch_events_.push_back(std::move(text));
      return;
    }
    case 1:
      batch_custom_.push_back(std::move(text));
      return;
    case 2:
    case 3: {
      auto sid = str_member("session_id");
      if (!sid) return;
      if (auto* s = stores.session()) {
        (void)s->SetText((category == 2 ? "L@" : "T@") + *sid, text);
        (void)s->WriteNow();
      }
      if (category == 2) {
        if (record.contains("is_background")) {
          const Json& bg = record["is_background"];
          ctx_.sender().TriggerReport(bg.is_boolean() && bg.get<bool>() ? Trigger::kBgLaunch
                                                                         : Trigger::kFrontLaunch);
        }
      } else {
        // A terminate opens a background session for whatever follows. It cannot loop, since a
        // launch record queues no further message.
        CollectorMessage m;
        m.kind = CollectorMessage::Kind::kOriginLaunch;
        m.time_ms = ctx_.clock().NowMs();
        m.background = true;
        SendMessage(std::move(m));
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace tallyer
