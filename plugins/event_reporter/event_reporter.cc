/*
 * Connects three engine actions to the Tallyer function table and hands out the device id Tallyer
 * assigns. Starting comes first: InitReportParam gives the HTTP bridge its context, configures and
 * launches Tallyer, then answers through the "get_reporter_info" action. If there is no id yet,
 * the reply waits in the process-wide ReporterState until the observer or a second look finds one.
 * Whichever finds it also writes the id to the mirror files.
 */
#include "plugins/event_reporter/event_reporter.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <system_error>

#include "base/file_path.h"
#include "base/file_util.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "components/vespin_devtools/common/path.h"
#include "plugins/common/shipped_config.h"
#include "plugins/event_reporter/custom_http_client.h"
#include "plugins/event_reporter/public/event_reporter_records.h"

namespace zel::plugin::event_reporter {

namespace {

// Carries its own copy of the folders, so the reply can be answered without touching the
// EventReporter that queued it.
struct WaitingReply {
  std::vector<std::filesystem::path> mirror_dirs;
  zel::ActionReplyCallback reply;
};

// Shared by every reporter in the process. The mutex guards `waiting` and `observer_registered`;
// the flag makes the observer register once, however many replies are queued. `event_count` is
// atomic and is counted without the lock.
struct ReporterState {
  std::mutex mutex;
  std::vector<WaitingReply> waiting;
  bool observer_registered = false;
  std::atomic<uint32_t> event_count{0};
};

// Tallyer's threads may report an id until the process ends.
ReporterState& State() {
  static ReporterState* state = new ReporterState;
  return *state;
}

std::string DidText(uint64_t id) { return base::WriteJsonText(nlohmann::json(ReporterInfo{id})); }

// Each waiting reply is taken out under the lock, so it is answered once
// whoever sees the id first.
void AnswerWaiting(uint64_t id) {
  // The lock is released before any reply runs, so a reply that leads back into GetReporterInfo
  // can queue again without deadlock.
  std::vector<WaitingReply> waiting;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    waiting.swap(State().waiting);
  }
  const std::string text = DidText(id);
  for (WaitingReply& entry : waiting) {
    std::optional<ReporterInfo> info = ReporterInfoFromJson(text);
    if (info) EventReporter::WriteMirrorFiles(entry.mirror_dirs, info->did);
    else LOG(ERROR) << "Failed to parse device id from result.";
    entry.reply(true, text);
  }
}

// Runs on one of Tallyer's threads; it must not call back into Tallyer.
void OnDeviceIdRegistered(uint64_t id) {
  // Zero stands for "no id yet", as in GetReporterInfo, so the replies stay queued for a later
  // report.
  if (id == 0) return;
  AnswerWaiting(id);
}

std::vector<std::filesystem::path> MirrorDirs(const std::filesystem::path& data_dir) {
  // An empty folder would put the files in the working directory.
  if (data_dir.empty()) return {};
  return {data_dir / "OsprelShell", data_dir / "OsprelInternational"};
}

}  // namespace

EventReporter::EventReporter() : EventReporter(Options{}) {}

// The table is kept by pointer and must outlive the reporter. An unset `host_data_dir` means the
// host's own folder, while one set to an empty path turns the mirror files off.
EventReporter::EventReporter(Options options)
    : api_(options.api ? options.api : &LibraryTallyerApi()), config_dir_(std::move(options.config_dir)) {
  std::filesystem::path data_dir = options.host_data_dir ? *options.host_data_dir
                                                         : std::filesystem::path(vespin_common::GetHostDataDir().value());
  mirror_dirs_ = MirrorDirs(data_dir);
}

// Wakes an upload still waiting on this reporter's context; a context installed since by another
// reporter is left alone.
EventReporter::~EventReporter() { ClearBridgeContext(GetContext()); }

bool EventReporter::Init() {
  RegisterAction("init_report_param", &EventReporter::InitReportParam);
  RegisterAction("report_event", &EventReporter::ReportEvent);
  RegisterAction("get_reporter_info", &EventReporter::GetReporterInfo);
  return true;
}

// `started_` drops first, so later actions are refused with "no init". The bridge keeps its
// context until the destructor, so uploads caused by the flush can still be sent.
void EventReporter::Uninit() {
  started_ = false;
  api_->flush();
  api_->terminate();
}

// An empty id is logged and returned, not treated as a failure; InitReportParam carries on with
// it.
std::string EventReporter::ReadAppId() const {
  const std::filesystem::path dir = ShippedConfigDir(config_dir_);
  const std::filesystem::path file = dir / kReporterSettingsFile;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string id = base::JsonString(base::ParseJsonText(text), "app_id");
  if (id.empty()) LOG(ERROR) << "no application id in " << file.string();
  return id;
}

void EventReporter::InitReportParam(std::string payload, zel::ActionReplyCallback reply) {
  if (started_) {
    reply(false, "has inited");
    return;
  }
  // Set before Tallyer is launched, so that an upload made from the launch on finds a context.
  SetBridgeContext(GetContext());
  std::optional<ReporterInitParam> param = ReporterInitParamFromJson(payload);
  if (!param) {
    // `started_` is still false here, so the caller can try again with a corrected payload.
    reply(false, "parse exception");
    return;
  }
  const std::string app_id = ReadAppId();
  api_->set_http_client(&CustomHttpClient);
  api_->set_db_dir(param->log_db_dir.c_str());
  api_->add_custom_header("app_version", param->curavel_version.c_str());
  api_->add_custom_header("app_channel", param->app_channel.c_str());
  api_->init(app_id.c_str(), kChannel);
  api_->launch();
  // Must precede the dispatch, since GetReporterInfo answers "no init" while it is false. The
  // caller's reply goes along and may therefore come only when an id is known.
  started_ = true;
  DispatchAction("get_reporter_info", "", std::move(reply));
}

// The event is handed over before the reply, which confirms only that and not an upload. fetch_add
// returns the count before the addition, so the first event gives 0 + 1 = 1 and the second 1 + 1 =
// 2: the early flush happens once per process, across reporters.
void EventReporter::ReportEvent(std::string payload, zel::ActionReplyCallback reply) {
  if (!started_) {
    reply(false, "no init");
    return;
  }
  std::optional<ReportEventParam> param = ReportEventParamFromJson(payload);
  if (!param) {
    reply(false, "parse exception");
    return;
  }
  api_->on_event(param->event.c_str(), param->param.c_str());
  reply(true, "");
  // The second event of the process sends the first ones early.
  if (State().event_count.fetch_add(1) + 1 == 2) api_->flush();
}

void EventReporter::GetReporterInfo(std::string, zel::ActionReplyCallback reply) {
  if (!started_) {
    reply(false, "no init");
    return;
  }
  uint64_t id = api_->get_device_id();
  if (id != 0) {
    WriteMirrorFiles(mirror_dirs_, id);
    reply(true, DidText(id));
    return;
  }
  LOG(INFO) << "get device id is empty, wait device id";
  bool register_observer = false;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    // Queued before the observer is registered, so an id reported straight away finds this reply.
    State().waiting.push_back({mirror_dirs_, std::move(reply)});
    register_observer = !State().observer_registered;
    State().observer_registered = true;
  }
  // Called outside the lock, because the observer takes the same mutex in AnswerWaiting and could
  // be run during registration.
  if (register_observer) api_->register_did_observer(&OnDeviceIdRegistered);
  // The id may have come between the first look and the queueing.
  id = api_->get_device_id();
  // If the observer got there first, the queue is already empty and nothing is answered twice.
  if (id != 0) AnswerWaiting(id);
}

// Writes the id as bare decimal digits, so 42 becomes "42" with no line end. A folder that does
// not exist is skipped, not created, and a failure in one folder does not stop the next.
void EventReporter::WriteMirrorFiles(const std::vector<std::filesystem::path>& dirs, uint64_t id) {
  const std::string digits = std::to_string(id);
  for (const std::filesystem::path& dir : dirs) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    const std::filesystem::path sub = dir / "Curavel";
    // Through base, so that in a desktop user's profile they are the user's.
    base::CreateDirectory(base::FilePath(sub.string()));
    // Checks the outcome rather than the call's result, so a folder that was already there passes
    // as well.
    if (!std::filesystem::is_directory(sub, ec)) {
      LOG(ERROR) << "Failed to create Curavel directory in " << dir.string();
      continue;
    }
    const std::filesystem::path file = sub / kDeviceIdFile;
    LOG(INFO) << "file path for writing device_id";
    {
      std::ifstream in(file, std::ios::binary);
      if (in) {
        std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Exact comparison: the same digits followed by a line end count as different and are
        // rewritten. The reader closes at the end of its block, before the file is opened for
        // writing.
        if (old == digits) {
          LOG(INFO) << "device_id is same, no need to write: " << id;
          continue;
        }
      }
    }
    if (!base::WriteFile(base::FilePath(file.string()), digits)) {
      LOG(ERROR) << "Failed to open file for writing device_id";
      continue;
    }
    LOG(INFO) << "write device_id to file: " << id;
  }
}

// Queued replies are dropped without being called. The HTTP bridge has its own state, which this
// leaves as it is.
void ResetEventReporterStateForTesting() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().waiting.clear();
  State().observer_registered = false;
  State().event_count = 0;
}

}  // namespace zel::plugin::event_reporter
