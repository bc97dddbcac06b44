/*
 * Builds usage reports as JSON, posts them to the configured endpoint and decides when the next
 * one is due. LaunchReport creates the single reporter, whose Start sets the first due time and
 * runs a pass; each pass sends at most one report and posts its successor to the runner.
 * SendReport gathers the current settings, builds an item and then the report around it, and tells
 * the pass whether it was accepted. A report that was not accepted changes no state, so the next
 * pass tries it again.
 */
#include "tiny_tormel/usage_report.h"

#include <json/json.h>

#include <memory>
#include <mutex>
#include <sstream>

#include "base/time.h"
#include "tiny_tormel/os_version.h"
#include "tiny_tormel/tormel_http.h"
#include "tiny_tormel/tormel_settings.h"

namespace tormel {
namespace {

class SystemClock : public TormelClock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

std::string Write(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

const char* LogTypeName(int log_type) {
  switch (log_type) {
    case kLogLaunch: return "launch";
    case kLogActive: return "active";
    case kLogExit: return "exit";
    default: return "";
  }
}

bool SendReport(int log_type, const TormelClock& clock) {
  // The settings are read afresh for each report, so a retry picks up values changed since the
  // last attempt.
  std::string url = GetTormelEndpoint() + kUsageReportPath + "?aid=" + GetTormelAid();
  std::string item = BuildUsageItem(log_type, GetTormelAppVersion(), GetTormelAppMinorVersion(),
                                    GetTormelBuildId(), GetTormelSessionId(),
                                    GetTormelProcessType(), clock);
  std::string device_id = GetTormelDeviceId();
  // Only a launch report carries the device id as user_id too; other types send it empty.
  std::string body = BuildUsageReport({item}, GetTormelAid(), GetTormelChannel(), device_id,
                                      log_type == kLogLaunch ? device_id : std::string(),
                                      GetTormelSessionId());
  TormelHttpResponse response;
  PostBody(url, body, "application/json", static_cast<uint32_t>(body.size()), response);
  // Exactly 204 counts as delivered. Even a 200 gives false and leads to another attempt.
  return response.status_code == 204;
}

}  // namespace

const TormelClock& SystemTormelClock() {
  static const SystemClock* clock = new SystemClock();
  return *clock;
}

std::string BuildUsageItem(int log_type, const std::string& app_version,
                           const std::string& app_minor_version, const std::string& build_id,
                           const std::string& session_id, const std::string& process_type,
                           const TormelClock& clock) {
  Json::Value item(Json::objectValue);
  item["app_version"] = app_version;
  item["app_minor_version"] = app_minor_version;
  item["build_id"] = build_id;
  item["session_id"] = session_id;
  item["client_timestamp"] = std::to_string(clock.NowMs());
  item["log_type"] = LogTypeName(log_type);
  item["timestamp"] = Json::Int64(clock.NowMs());
  item["process_type"] = process_type;
  return Write(item);
}

std::string BuildUsageReport(const std::vector<std::string>& items, const std::string& aid,
                             const std::string& channel, const std::string& device_id,
                             const std::string& user_id, const std::string& session_id) {
  Json::Value report(Json::objectValue);
  Json::Value& header = report["header"];
  header["aid"] = aid;
  header["channel"] = channel;
  header["device_id"] = device_id;
  header["user_id"] = user_id;
  header["os_version"] = GetOsVersionString();
  header["session_id"] = session_id;
  header["tormel_version"] = kTormelVersion;
  header["os"] = "windows";
  Json::Value& data = report["data"];
  // Made an array before the loop, so that a report without usable items holds [] and not null.
  data = Json::Value(Json::arrayValue);
  Json::CharReaderBuilder reader_builder;
  std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
  for (const std::string& text : items) {
    Json::Value parsed;
    std::string errors;
    // Items arrive as JSON text and are parsed back so that they nest as objects, not as quoted
    // strings. One that does not parse is left out, and the rest still go.
    if (reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
      data.append(parsed);
  }
  return Write(report);
}

int64_t NextLocalMidnight(int64_t ms) {
  // The midnight of a time well inside the next day: a day is 23 to 25
  // hours long, so adding 24 hours to today's midnight would land an hour
  // off on the days the clocks change.
  const base::Time today = base::Time::FromMillisecondsSinceUnixEpoch(ms).LocalMidnight();
  // After a 25-hour day the sum is 11:00 of the next day, after a 23-hour day 13:00; both round
  // down to the right midnight.
  return (today + base::TimeDelta::FromHours(36)).LocalMidnight().InMillisecondsSinceUnixEpoch();
}

void UsageReporter::Start() {
  // A start on the 21st at 09:00 gives the 22nd at 00:05. Left at 0, the pass after the accepted
  // launch would send an active report at once.
  next_active_due_ms_ =
      NextLocalMidnight(clock_.NowMs()) +
      std::chrono::duration_cast<std::chrono::milliseconds>(kPassInterval).count();
  RunPass();
}

void UsageReporter::RunPass() {
  // Taken before sending, so the accepted time is that of the pass, not of the reply.
  int64_t now = clock_.NowMs();
  if (!last_accepted_ms_) {
    if (SendReport(kLogLaunch, clock_)) last_accepted_ms_ = now;
  } else if (now >= next_active_due_ms_) {
    if (SendReport(kLogActive, clock_)) {
      last_accepted_ms_ = now;
      // Counted from the old due time, not from now: a late pass does not shift the schedule, and
      // days slept through are made up one per pass.
      next_active_due_ms_ += 24LL * 3600 * 1000;
    }
  }
  // Posted whatever the outcome, which keeps the loop alive after failures. The task holds a bare
  // this, so the reporter must outlive any pass that can still run.
  runner_.PostDelayedTask(
      "LaunchReportInner", [this] { RunPass(); },
      std::chrono::duration_cast<std::chrono::milliseconds>(kPassInterval));
}

void LaunchReport(TormelTaskRunner& runner) {
  static std::once_flag once;
  // The first caller's runner is kept by reference; runners given to later calls are ignored.
  std::call_once(once, [&runner] {
    // Lives as long as the process; its loop ends with the thread.
    static UsageReporter* reporter = new UsageReporter(runner, SystemTormelClock());
    reporter->Start();
  });
}

}  // namespace tormel
