/*
 * Wraps the detection library's C interface: calls go out through a table of function pointers,
 * and results come back through one static callback that finds the task by its id. Queries copy a
 * library buffer and return at once; the others register a task in StartTask, whose result goes
 * from OnVespinTaskResult through Route to the caller's callback. tasks_lock_ guards the task
 * table, the early results and the count of starts in flight. It is released before library calls
 * and callers' callbacks, because either may lead back into this class.
 */
#include "plugins/net_detector/src/vespin_net_detecter/vespin_detecter.h"

#include <utility>
#include <vector>

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "plugins/net_detector/common/net_detector_settings.h"

namespace zel::plugin::vespin_detector {

namespace {

constexpr int kAppLogPathKey = 11007;
constexpr char kClassName[] = "zel::plugin::vespin_detector::VespinDetecter::";

// Borrows the text without copying it, so the string must outlive the library call the buffer is
// passed to. The cast is there because the buffer's pointer type is not const.
VespinBuffer InputBuffer(const std::string& text) {
  return VespinBuffer{const_cast<char*>(text.data()), static_cast<int32_t>(text.size()), 0};
}

// A stream ends on "finished" at the top level or inside "DownloadTest", as in
// {"DownloadTest":{"finished":true}}. A value that is not an object does not end it.
bool IsFinishedResult(const nlohmann::json& json) {
  if (!json.is_object()) return false;
  if (base::JsonBool(json, "finished")) return true;
  auto download = json.find("DownloadTest");
  return download != json.end() && download->is_object() && base::JsonBool(*download, "finished");
}

}  // namespace

// The constructor takes this table as an argument, so another set of functions can stand in for
// the real library.
VespinFunctions DefaultVespinFunctions() {
  VespinFunctions f;
  f.initialize = &InitializeVespinSDK;
  f.release = &ReleaseVespinSDK;
  f.set_proxy_config = &SetVespinProxyConfig;
  f.start_environment_check = &StartVespinEnvironmentCheck;
  f.start_domain_check = &StartVespinDomainCheck;
  f.start_net_tool = &StartVespinNetTool;
  f.start_speed_test = &StartVespinSpeedTest;
  f.start_proxy_config_query = &StartVespinProxyConfigQuery;
  f.start_env_detect = &StartVespinEnvDetect;
  f.start_net_detect = &StartVespinNetDetect;
  f.cancel_task = &CancelVespinTask;
  f.import_certificate = &ImportVespinCertificate;
  f.get_root_cert_list = &GetVespinRootCertList;
  f.get_adapters_info = &GetVespinAdaptersInfo;
  f.free_buffer = &FreeVespinBuffer;
  return f;
}

// Several library codes fold into one detector code, and an unknown code is logged and reported as
// kDetectBadArgument, so the log is where the original number can be found.
int32_t ConvertSdkCode(int32_t sdk_code) {
  switch (sdk_code) {
    case kVespinOk:
      return kDetectOk;
    case kVespinInvalidArgument:
    case kVespinInvalidJson:
    case kVespinNoTaskRunner:
      return kDetectBadArgument;
    case kVespinNotInitialized:
      return kDetectNotEnabled;
    case -3001:
      return kDetectCertExists;
    case -3002:
      return kDetectCertImportFailed;
    default:
      LOG(INFO) << "UnHandled sdk code: " << sdk_code;
      return kDetectBadArgument;
  }
}

std::string VespinBufferToString(const VespinBuffer& buffer) {
  // A negative length must stop here, since the cast to size_t below would turn it into a huge
  // size.
  if (!buffer.data || buffer.length <= 0) return std::string();
  return std::string(buffer.data, static_cast<size_t>(buffer.length));
}

// One running library task and the callbacks its results go to.
class VespinDetecter::DetectTask {
 public:
  // The callback is what takes the task out of the worker's table, hence the check. It tests the
  // member, as the parameter has already been moved from.
  DetectTask(bool is_stream, std::function<void()> callback) : is_stream_(is_stream), callback_(std::move(callback)) {
    CHECK(callback_) << "!callback_.is_null()";
  }

  void set_result_callback(ResultCallback callback) { result_callback_ = std::move(callback); }

  // Under the worker's lock: while held, results wait here in order.
  bool held = false;
  // Filled by OnSDKTaskResponse and by StartTask with early results, and emptied by StartTask's
  // delivery loop.
  std::vector<std::string> waiting;

  void set_stream_callback(StreamCallback callback) { stream_callback_ = std::move(callback); }

  // Runs on the library's thread, outside the worker's lock.
  void OnResponse(const std::string& json) {
    // A single-answer task ends with its first response, whatever the text holds; a stream decides
    // by the content.
    bool finished = true;
    if (is_stream_) {
      // The caller gets the text before it is parsed, so even a response that is not valid JSON
      // reaches the stream callback. Such a response leaves the task open for the next one.
      if (stream_callback_) stream_callback_(json);
      nlohmann::json parsed = base::ParseJsonText(json);
      if (parsed.is_discarded()) {
        LOG(ERROR) << "parse json failed";
        finished = false;
      } else {
        finished = IsFinishedResult(parsed);
      }
    } else {
      // Moved out and cleared before the call, so a further response finds no callback to run a
      // second time.
      ResultCallback once = std::move(result_callback_);
      result_callback_ = nullptr;
      if (once) once(json);
    }
    // Comes after the caller's callback and takes the worker's lock through OnTaskFinished, so
    // this method must not be entered with that lock held. The task survives its own removal from
    // the table because Route's caller still holds a reference.
    if (finished) callback_();
  }

 private:
  bool is_stream_;
  std::function<void()> callback_;
  ResultCallback result_callback_;
  StreamCallback stream_callback_;
};

VespinDetecter* VespinDetecter::GetInstance() {
  // The language runs this initializer once, even when several threads make the first call
  // together.
  static VespinDetecter* const instance = [] {
    Settings settings;
    base::FilePath log_dir;
    if (base::PathService::Get(kAppLogPathKey, &log_dir)) settings.log_path = log_dir.value();
    settings.info_key = net_detector::GetNetDetectorSettings().info_key;
    // Never destroyed: the library is released by the detector object's
    // Uninit while the engine still runs, not among the exit handlers.
    return new VespinDetecter(DefaultVespinFunctions(), settings);
  }();
  return instance;
}

std::string VespinDetecter::BuildInitSettings(const Settings& settings) {
  nlohmann::json json = {
      {"log_config", {{"log_path", settings.log_path}, {"min_log_level", 0}, {"process_name", "net_checker"}}},
      {"info_key", settings.info_key}};
  return base::WriteJsonText(json);
}

VespinDetecter::VespinDetecter(VespinFunctions functions, const Settings& settings)
    : functions_(std::move(functions)) {
  // The library reads a text that ends with a zero byte.
  std::string text = BuildInitSettings(settings);
  // The zero byte is part of the storage but not of the length: a text of 40 characters gives 41
  // bytes and a length of 40.
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  VespinBuffer buffer{bytes.data(), static_cast<int32_t>(text.size()), 0};
  // A table without an initialize function counts as a failed start, which leaves the detector
  // disabled.
  int32_t init_result = functions_.initialize ? functions_.initialize(&buffer) : kVespinInvalidArgument;
  LOG(INFO) << "InitializeVespinSDK init_result: " << init_result;
  // A library that did not start answers nothing; say so at once.
  if (init_result != kVespinOk && init_result != kVespinAlreadyInitialized) enable_ = false;
}

VespinDetecter::~VespinDetecter() { Shutdown(); }

void VespinDetecter::Shutdown() {
  // The first call does the work and later ones return, so the destructor does not release the
  // library again after an explicit Shutdown.
  if (released_.exchange(true)) return;
  enable_ = false;
  // Called before the lock is taken, since a result delivered during the release needs that lock
  // in OnSDKTaskResponse.
  if (functions_.release) functions_.release();
  std::lock_guard<std::mutex> lock(tasks_lock_);
  tasks_.clear();
}

size_t VespinDetecter::TaskCountForTesting() {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  return tasks_.size();
}

int32_t VespinDetecter::QueryAdaptersInfo(std::string* out) {
  if (!enable_) return kDetectNotEnabled;
  VespinBuffer buffer{nullptr, 0, 0};
  int32_t code = functions_.get_adapters_info(&buffer);
  // The text is copied out before the buffer is freed, and both steps happen whatever the code, so
  // out is overwritten on a failure too.
  if (out) *out = VespinBufferToString(buffer);
  functions_.free_buffer(&buffer);
  return ConvertSdkCode(code);
}

int32_t VespinDetecter::QueryCertList(const std::string& payload, std::string* out) {
  if (!enable_) return kDetectNotEnabled;
  nlohmann::json json = base::ParseJsonText(payload);
  // The payload is examined before the library is asked, so a bad one returns with out untouched
  // and no buffer to free.
  if (!json.is_object()) {
    LOG(ERROR) << "parse json failed";
    return kDetectBadArgument;
  }
  VespinBuffer buffer{nullptr, 0, 0};
  int32_t code = functions_.get_root_cert_list(base::JsonBool(json, "is_root_cert") ? 1 : 0, &buffer);
  if (out) *out = VespinBufferToString(buffer);
  functions_.free_buffer(&buffer);
  return ConvertSdkCode(code);
}

int32_t VespinDetecter::ImportCert(const std::string& payload) {
  if (!enable_) return kDetectNotEnabled;
  // The payload is passed on unparsed; the library judges it, and its verdict comes back through
  // ConvertSdkCode.
  VespinBuffer buffer = InputBuffer(payload);
  return ConvertSdkCode(functions_.import_certificate(&buffer));
}

int32_t VespinDetecter::SetProxyConfig(const std::string& payload) {
  if (!enable_) return kDetectNotEnabled;
  VespinBuffer buffer = InputBuffer(payload);
  return ConvertSdkCode(functions_.set_proxy_config(&buffer));
}

// Passes the request to the library and leaves tasks_ alone: the entry goes when a finishing
// result arrives or at Shutdown.
int32_t VespinDetecter::CancelTask(int32_t task_id) {
  if (!enable_) return kDetectNotEnabled;
  return ConvertSdkCode(functions_.cancel_task(task_id));
}

// Starts a library task and delivers its results in order, beginning after the caller has learned
// the id. A result can arrive before start returns, before the task is registered, or while
// started runs; early_ covers the first two and the task's own waiting list the third. The name is
// used for the duplicate message. On success the task may already be over when this returns.
int32_t VespinDetecter::StartTask(const char* name, bool is_stream, const Start& start, uint32_t* task_id,
                                  ResultCallback result_callback, StreamCallback stream_callback,
                                  StartedCallback started) {
  if (task_id) *task_id = 0;
  if (!enable_) return kDetectNotEnabled;
  uint32_t id = 0;
  // The this pointer comes back as user_data, which is how the static callback finds its object.
  VespinCallback callback{&VespinDetecter::OnVespinTaskResult, this};
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    // While this is above zero, OnSDKTaskResponse keeps results with unknown ids instead of
    // dropping them. If id 7 answers inside the call below, its text waits in early_[7].
    ++starting_;
  }
  // Not under the lock: the library may deliver a result inside the call.
  const int32_t start_code = start(&id, &callback);
  std::shared_ptr<DetectTask> task;
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    --starting_;
    std::vector<std::string> early;
    if (auto it = early_.find(id); it != early_.end()) {
      early = std::move(it->second);
      early_.erase(it);
    }
    // With two starts in flight, the first to end must leave the other entries alone, as they may
    // belong to the second. When the count reaches 0, nobody can claim them.
    if (starting_ == 0) early_.clear();  // results of tasks no start registers
    if (start_code != kVespinOk) return ConvertSdkCode(start_code);
    // Set before the duplicate check, so kDetectDuplicateTask comes with the id in question; a
    // failed start leaves the 0 from above.
    if (task_id) *task_id = id;
    if (tasks_.count(id)) {
      LOG(ERROR) << kClassName << name << " duplicate task";
      return kDetectDuplicateTask;
    }
    // The closure captures the id and not the task, since a task owning a shared_ptr to itself
    // would never be freed.
    task = std::make_shared<DetectTask>(is_stream, [this, id] { OnTaskFinished(id); });
    if (is_stream) task->set_stream_callback(std::move(stream_callback));
    else task->set_result_callback(std::move(result_callback));
    // Held until the caller has its id: results wait in the task.
    task->held = true;
    // Early results take the front of the list before the task becomes visible in tasks_, so later
    // ones line up behind them.
    task->waiting = std::move(early);
    tasks_.emplace(id, task);
  }
  // Runs without the lock while the task is held, so the caller can store the id before the first
  // result callback.
  if (started) started(id);
  // What came before goes out now, in order; then results go straight from
  // the library's thread.
  for (;;) {
    // Each round takes the whole list under the lock and delivers it outside. If r3 arrives while
    // r1 and r2 go out, the next round picks it up. The hold ends under the same lock that found
    // the list empty, so no result can slip in between and be left behind.
    std::vector<std::string> waiting;
    {
      std::lock_guard<std::mutex> lock(tasks_lock_);
      if (task->waiting.empty()) {
        task->held = false;
        break;
      }
      waiting.swap(task->waiting);
    }
    // Route checks the registration for every item, so if r1 ends the task, r2 is not delivered.
    for (const std::string& json : waiting) Route(id, json, task);
  }
  return kDetectOk;
}

int32_t VespinDetecter::DetectNetworkEnvironment(uint32_t* task_id, ResultCallback callback,
                                                 StartedCallback started) {
  return StartTask(
      "DoTaskInternal", false,
      [this](uint32_t* id, const VespinCallback* cb) { return functions_.start_environment_check(id, cb); },
      task_id, std::move(callback), nullptr, std::move(started));
}

int32_t VespinDetecter::DoDomainDetect(const std::string& payload, uint32_t* task_id, ResultCallback callback,
                                       StartedCallback started) {
  return StartTask(
      "DoTaskInternal", false,
      [&](uint32_t* id, const VespinCallback* cb) {
        VespinBuffer buffer = InputBuffer(payload);
        return functions_.start_domain_check(&buffer, id, cb);
      },
      task_id, std::move(callback), nullptr, std::move(started));
}

int32_t VespinDetecter::QueryProxyConfig(uint32_t* task_id, ResultCallback callback, StartedCallback started) {
  return StartTask(
      "DoTaskInternal", false,
      [this](uint32_t* id, const VespinCallback* cb) { return functions_.start_proxy_config_query(id, cb); },
      task_id, std::move(callback), nullptr, std::move(started));
}

int32_t VespinDetecter::DoEnvDetect(int32_t sub_type, uint32_t* task_id, ResultCallback callback,
                                    StartedCallback started) {
  // Built outside the closure, so the text the buffer borrows lives through the whole start. A
  // sub_type of 2 gives {"net_env_detect_task_type":2}.
  std::string params = base::WriteJsonText(nlohmann::json{{"net_env_detect_task_type", sub_type}});
  return StartTask(
      "DoTaskInternal", false,
      [&](uint32_t* id, const VespinCallback* cb) {
        VespinBuffer buffer = InputBuffer(params);
        return functions_.start_env_detect(&buffer, id, cb);
      },
      task_id, std::move(callback), nullptr, std::move(started));
}

int32_t VespinDetecter::DoDetect(int32_t sub_type, const std::string& payload, uint32_t* task_id,
                                 ResultCallback callback, StartedCallback started) {
  std::string params = payload;
  nlohmann::json json = base::ParseJsonText(payload);
  if (json.is_object()) {
    // Replaces a type the payload may already carry, so the argument wins: sub_type 3 with {"a":1}
    // sends {"a":1,"net_detect_task_type":3}. A payload that is not an object is sent unchanged.
    json["net_detect_task_type"] = sub_type;
    params = base::WriteJsonText(json);
  } else {
    // The library refuses it.
    LOG(ERROR) << "parse json failed";
  }
  return StartTask(
      "DoTaskInternal", false,
      [&](uint32_t* id, const VespinCallback* cb) {
        VespinBuffer buffer = InputBuffer(params);
        return functions_.start_net_detect(&buffer, id, cb);
      },
      task_id, std::move(callback), nullptr, std::move(started));
}

// The callback may run many times, until a response that IsFinishedResult accepts.
int32_t VespinDetecter::DoNetDetect(const std::string& payload, uint32_t* task_id, StreamCallback callback,
                                    StartedCallback started) {
  return StartTask(
      "DoNetDetect", true,
      [&](uint32_t* id, const VespinCallback* cb) {
        VespinBuffer buffer = InputBuffer(payload);
        return functions_.start_net_tool(&buffer, id, cb);
      },
      task_id, nullptr, std::move(callback), std::move(started));
}

int32_t VespinDetecter::DoNetSpeedTest(const std::string& payload, uint32_t* task_id, StreamCallback callback,
                                       StartedCallback started) {
  return StartTask(
      "DoNetSpeedTest", true,
      [&](uint32_t* id, const VespinCallback* cb) {
        VespinBuffer buffer = InputBuffer(payload);
        return functions_.start_speed_test(&buffer, id, cb);
      },
      task_id, nullptr, std::move(callback), std::move(started));
}

void VespinDetecter::OnVespinTaskResult(const VespinTaskResult* result) {
  if (!result || !result->user_data) return;
  // Copied by length, so the text needs no closing zero byte; a missing or empty text becomes an
  // empty string and is still routed.
  std::string json = result->json && result->json_length > 0
                         ? std::string(result->json, static_cast<size_t>(result->json_length))
                         : std::string();
  static_cast<VespinDetecter*>(result->user_data)->OnSDKTaskResponse(static_cast<uint32_t>(result->task_id), json);
}

// Sorts a result three ways under the lock: a held task queues it, an unknown id is kept while a
// start is in flight, and the rest goes to Route after the lock is released. The copied shared_ptr
// keeps the task alive from then on. An unknown id with no start in flight reaches Route without a
// task and is just logged.
void VespinDetecter::OnSDKTaskResponse(uint32_t task_id, const std::string& json) {
  std::shared_ptr<DetectTask> task;
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    auto it = tasks_.find(task_id);
    if (it != tasks_.end() && it->second->held) {
      it->second->waiting.push_back(json);
      return;
    }
    if (it != tasks_.end()) {
      task = it->second;
    } else if (starting_ > 0) {
      // Perhaps the task of a start that has not returned yet.
      early_[task_id].push_back(json);
      return;
    }
  }
  Route(task_id, json, task);
}

void VespinDetecter::Route(uint32_t task_id, const std::string& json, std::shared_ptr<DetectTask> task) {
  if (task) {
    // A task that ended on an earlier result takes no more.
    std::lock_guard<std::mutex> lock(tasks_lock_);
    // The pointer is compared as well as the id, because a different task may have been registered
    // under the same id since the lookup. The lock ends with this block, as OnResponse can call
    // OnTaskFinished, which locks the same non-recursive mutex.
    auto it = tasks_.find(task_id);
    if (it == tasks_.end() || it->second != task) task.reset();
  }
  LOG(INFO) << "OnSDKTaskResponse task_id: " << task_id << " json: " << json.size()
            << " is found task: " << (task ? 1 : 0);
  if (task) task->OnResponse(json);
}

void VespinDetecter::OnTaskFinished(uint32_t task_id) {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  // Shutdown can empty the table between Route's check and this call; a missing entry then costs
  // no more than a warning.
  if (tasks_.erase(task_id) == 0) LOG(WARNING) << "OnTaskFinished cant find task: " << task_id;
}

}  // namespace zel::plugin::vespin_detector
