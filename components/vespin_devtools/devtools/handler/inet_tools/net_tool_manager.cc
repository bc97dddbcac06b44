/*
 * Runs ping and traceroute tasks by id and turns their engine reports into messages for a
 * callback. A report is made on a pool thread, crosses to the run's home sequence through
 * HomeRelay, waits in pending_ while IP information is looked up, and is then merged and pushed.
 * The engine's final report first flushes what still waits and then sends the finished message.
 * The run's state is touched on the home sequence, which is why it has no lock.
 */
#include "components/vespin_devtools/devtools/handler/inet_tools/net_tool_manager.h"

#include <algorithm>

#include "base/json_text.h"
#include "base/logging.h"

namespace devtools {
namespace {

constexpr int32_t kIpInfoTimeoutMs = 500;

// Hands an engine's reports, made on its pool thread, to the run's home
// sequence; once the run is gone they are dropped.
class HomeRelay : public NetToolDelegate {
 public:
  HomeRelay(scoped_refptr<base::SequencedTaskRunner> home, base::WeakPtr<NetToolTask> run)
      : home_(std::move(home)), run_(std::move(run)) {}

  void OnTaskRunning(nlohmann::json report) override {
    LOG(INFO) << "NetToolTask::OnTaskRunning " << base::WriteJsonText(report);
    // The weak pointer is passed on without being looked at on the pool thread; whether the run
    // still exists is settled on the home sequence.
    home_->PostTask(base::Location("OnTaskRunning"),
                    base::BindOnce(&NetToolTask::OnTaskRunning, run_, std::move(report)));
  }
  void OnTaskFinish(nlohmann::json summary) override {
    home_->PostTask(base::Location("OnTaskFinish"),
                    base::BindOnce(&NetToolTask::OnTaskFinish, run_, std::move(summary)));
  }

 private:
  scoped_refptr<base::SequencedTaskRunner> home_;
  base::WeakPtr<NetToolTask> run_;
};

// Null stands for no usable information: text that is empty or parses to something other than an
// object. MergeAndPush then adds no ipinfo field.
nlohmann::json ParseObject(const std::string& text) {
  if (text.empty()) return nullptr;
  nlohmann::json value = base::ParseJsonText(text);
  return value.is_object() ? value : nlohmann::json(nullptr);
}

// A silent probe's entry has an rtt but no ip, so both the lookup and the merge pass it over.
bool IsRouteAddress(const nlohmann::json& entry) {
  if (!entry.is_object()) return false;
  auto ip = entry.find("ip");
  return ip != entry.end() && ip->is_string() && ip->get<std::string>() != "*";
}

}  // namespace

// The sequence that creates the run becomes its home, where the engine's reports are delivered.
NetToolTask::NetToolTask(NetToolMessageCallback callback, NetToolEngineOptions options)
    : callback_(std::move(callback)),
      options_(std::move(options)),
      home_(base::SequencedTaskRunner::GetCurrentDefault()) {}

// weak_factory_ is declared last and so destroyed first, which cuts off queued reports before the
// other members go. Destroying engine_ then tells its loop to stop.
NetToolTask::~NetToolTask() = default;

int32_t NetToolTask::StartTool(int32_t tool_type, int32_t task_id, const NetToolHost& host) {
  tool_type_ = tool_type;
  task_id_ = task_id;
  ip_text_ = DottedAddress(host.ip);
  // finished_ turns false only with the first report, so started_ is needed to see the run as busy
  // before that.
  if (!finished_ || started_) return 4;
  finished_ = true;
  last_data_ = nlohmann::json::object();
  pending_.clear();
  auto relay = std::make_shared<HomeRelay>(home_, weak_factory_.GetWeakPtr());
  if (tool_type == kNetToolPing) {
    engine_ = std::make_unique<PingTool>(relay, options_.timing, options_.pinger_factory);
  } else if (tool_type == kNetToolTraceroute) {
    engine_ = std::make_unique<Traceroute>(relay, options_.timing, options_.pinger_factory);
  } else {
    // kNetToolTelnet ends here too, as no engine is made for it.
    LOG(ERROR) << "invalid type";
    return 1;
  }
  const int32_t code = engine_->DoTask(host);
  started_ = code == 0;
  return code;
}

int32_t NetToolTask::StopTool() {
  // A run whose first report has not come yet is stopped too.
  if (!started_ && finished_ && last_data_.empty()) {
    LOG(ERROR) << "stop error, no running task";
    return 5;
  }
  // This only asks the loop to stop; started_ stays set until the final report reaches PushFinish.
  if (engine_) engine_->Cancel();
  LOG(INFO) << "stop success";
  return 0;
}

void NetToolTask::OnTaskRunning(nlohmann::json report) {
  finished_ = false;
  ++report_count_;
  // pending_ must be filled before GetIpInfo is called, since that may run the completion before
  // it returns. last_data_ is where GetIpInfo finds the route.
  pending_[report_count_] = report;
  last_data_ = std::move(report);
  GetIpInfo(base::BindOnce(&NetToolTask::OnIpInfoReady, weak_factory_.GetWeakPtr(),
                           report_count_));
}

void NetToolTask::GetIpInfo(base::OnceClosure completion) {
  std::vector<std::string> addresses;
  if (tool_type_ == kNetToolPing) {
    // A ping has one target, so once its information is cached, later reports go out at once.
    // Reports that come before then each start a lookup of their own.
    if (ip_info_cache_.count(ip_text_)) {
      std::move(completion).Run();
      return;
    }
    LOG(INFO) << "ip: " << ip_text_;
    addresses.push_back(ip_text_);
  } else if (tool_type_ == kNetToolTraceroute) {
    auto route = last_data_.find("route");
    if (route != last_data_.end() && route->is_array()) {
      for (const nlohmann::json& entry : *route)
        if (IsRouteAddress(entry)) addresses.push_back(entry["ip"].get<std::string>());
    }
  } else {
    LOG(ERROR) << "unknow type";
  }
  // A hop with silent probes only gives an empty list and still goes through the executor, so its
  // report completes by the same path.
  auto task = std::make_unique<DevGetIpInfoTask>();
  task->SetParams(addresses);
  auto executor = std::make_unique<DevNetDetectTaskExecutor>();
  // The raw pointers are taken first because the moves below empty the unique_ptrs; the run owns
  // both objects before the work starts.
  DevGetIpInfoTask* raw_task = task.get();
  DevNetDetectTaskExecutor* raw_executor = executor.get();
  ip_info_tasks_.push_back(std::move(task));
  executors_.push_back(std::move(executor));
  raw_executor->DoDetectTaskOnSingleThread(
      raw_task, kIpInfoTimeoutMs,
      base::BindOnce(&NetToolTask::OnGetIpInfoDone, weak_factory_.GetWeakPtr(),
                     std::move(completion)));
}

void NetToolTask::OnGetIpInfoDone(base::OnceClosure completion, int32_t code,
                                  DevNetDetectTask* task) {
  LOG(INFO) << "NetToolTask::OnGetIpInfoDone rv: " << code;
  auto* ip_task = static_cast<DevGetIpInfoTask*>(task);
  // The code is logged but not acted on, so whatever was found is used. Empty texts stay out of
  // the cache, which lets a later report ask for that address again. The cache must be filled
  // before the completion runs, since MergeAndPush reads from it.
  for (const auto& [address, text] : ip_task->GetResult()->infos)
    if (!text.empty()) ip_info_cache_[address] = text;
  std::move(completion).Run();
  auto it = std::find_if(ip_info_tasks_.begin(), ip_info_tasks_.end(),
                         [task](const auto& t) { return t.get() == task; });
  if (it != ip_info_tasks_.end()) ip_info_tasks_.erase(it);
}

void NetToolTask::OnIpInfoReady(int32_t count) {
  // A report already pushed by the finish is not pushed again.
  auto it = pending_.find(count);
  if (it == pending_.end()) return;
  nlohmann::json data = std::move(it->second);
  pending_.erase(it);
  MergeAndPush(std::move(data));
}

void NetToolTask::MergeAndPush(nlohmann::json data) {
  auto lookup = [this](const std::string& ip) {
    auto it = ip_info_cache_.find(ip);
    return it != ip_info_cache_.end() ? it->second : std::string();
  };
  std::string info;
  if (tool_type_ == kNetToolTraceroute) {
    auto route = data.find("route");
    if (route != data.end() && route->is_array()) {
      for (nlohmann::json& entry : *route) {
        if (!IsRouteAddress(entry)) continue;
        // info ends up as the text for the hop's last answering address, so the ipinfo beside the
        // route describes that one, while each entry gets its own.
        info = lookup(entry["ip"].get<std::string>());
        nlohmann::json object = ParseObject(info);
        if (object.is_object()) entry["ipinfo"] = std::move(object);
      }
    }
  } else {
    info = lookup(ip_text_);
  }
  nlohmann::json object = ParseObject(info);
  if (object.is_object()) data["ipinfo"] = std::move(object);
  LOG(INFO) << "NetToolManager::MergeAndPush type: " << tool_type_
            << " msg: " << base::WriteJsonText(data);
  if (callback_) {
    callback_.Run({{"taskid", task_id_},
                   {"type", tool_type_},
                   {"finished", false},
                   {"desc", BuildToolDesc()},
                   {"data", std::move(data)}});
  }
}

void NetToolTask::OnTaskFinish(nlohmann::json summary) {
  std::map<int32_t, nlohmann::json> pending;
  // The swap empties pending_, so lookups that end later find nothing to push. Waiting reports go
  // out in order with whatever the cache holds: with 4 and 5 waiting, 4, then 5, then the finished
  // message.
  pending.swap(pending_);
  for (auto& [count, data] : pending) MergeAndPush(std::move(data));
  PushFinish(summary);
}

void NetToolTask::PushFinish(const nlohmann::json& summary) {
  LOG(INFO) << "NetToolManager::OnTaskFinish type: " << tool_type_
            << " msg: " << base::WriteJsonText(summary);
  // The flags are reset before the callback runs, so the run already counts as idle inside it.
  finished_ = true;
  started_ = false;
  // The callback may end the task that owns this run; nothing follows it.
  if (callback_) {
    // The local copy keeps the callable alive while it runs, even if it destroys the run and
    // callback_ with it.
    NetToolMessageCallback callback = callback_;
    callback.Run({{"info", summary},
                  {"taskid", task_id_},
                  {"finished", true},
                  {"msg", ""},
                  {"type", tool_type_},
                  {"desc", BuildToolDesc()}});
  }
}

std::string NetToolTask::BuildToolDesc() const {
  return (tool_type_ == kNetToolPing ? "Ping " : "Traceroute ") + ip_text_;
}

NetToolManager::NetToolManager(NetToolEngineOptions options) : options_(std::move(options)) {}

NetToolManager::~NetToolManager() { LOG(INFO) << "NetToolManager::~NetToolManager"; }

std::pair<int32_t, int32_t> NetToolManager::DoNetDetect(int32_t tool_type, int32_t task_id,
                                                        const NetToolHost& host,
                                                        NetToolMessageCallback callback) {
  LOG(INFO) << "task_id: " << task_id << " id: " << id_;
  // One id names one run: an id already in the map is refused and its run is left as it is.
  if (runs_.count(task_id)) return {4, task_id};
  auto run = std::make_unique<NetToolTask>(std::move(callback), options_);
  NetToolTask* raw = run.get();
  runs_[task_id] = std::move(run);
  const int32_t code = raw->StartTool(tool_type, task_id, host);
  LOG(INFO) << "DoNetDetect task_id: " << task_id << " err_type: " << code;
  return {code, task_id};
}

std::pair<int32_t, int32_t> NetToolManager::StopNetDetect(int32_t task_id) {
  auto it = runs_.find(task_id);
  if (it == runs_.end()) {
    LOG(ERROR) << "StopNetDetect failed. task_id: " << task_id;
    // 6 marks an unknown id; for a known one the code is StopTool's, 0 or 5.
    return {6, task_id};
  }
  return {it->second->StopTool(), task_id};
}

}  // namespace devtools
