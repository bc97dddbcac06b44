#ifndef TINY_TORMEL_USAGE_REPORT_H_
#define TINY_TORMEL_USAGE_REPORT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tormel {

inline constexpr char kTormelVersion[] = "1.9.9.9";
inline constexpr char kUsageReportPath[] = "/monitor_pc/collect/api/pc_log";
inline constexpr std::chrono::minutes kPassInterval{5};

enum UsageLogType { kLogLaunch = 1, kLogActive = 2, kLogExit = 3 };

// Milliseconds since 1970-01-01 UTC.
class TormelClock {
 public:
  virtual ~TormelClock() = default;
  virtual int64_t NowMs() const = 0;
};
const TormelClock& SystemTormelClock();

// Where the report loop posts its next pass: the shell's IO thread in the
// program, a manual runner in tests.
class TormelTaskRunner {
 public:
  virtual ~TormelTaskRunner() = default;
  virtual void PostDelayedTask(const char* location, std::function<void()> task,
                               std::chrono::milliseconds delay) = 0;
};

std::string BuildUsageItem(int log_type, const std::string& app_version,
                           const std::string& app_minor_version, const std::string& build_id,
                           const std::string& session_id, const std::string& process_type,
                           const TormelClock& clock = SystemTormelClock());

std::string BuildUsageReport(const std::vector<std::string>& items, const std::string& aid,
                             const std::string& channel, const std::string& device_id,
                             const std::string& user_id, const std::string& session_id);

// The local midnight that follows `ms`, in local time as the C library sees
// it (TZ).
int64_t NextLocalMidnight(int64_t ms);

// One launch report, then one active report per day, checked every pass.
class UsageReporter {
 public:
  UsageReporter(TormelTaskRunner& runner, const TormelClock& clock)
      : runner_(runner), clock_(clock) {}

  // Sets the first active report's due time and runs the first pass.
  void Start();
  // One pass; posts the next one.
  void RunPass();

  std::optional<int64_t> last_accepted_ms() const { return last_accepted_ms_; }
  int64_t next_active_due_ms() const { return next_active_due_ms_; }

 private:
  TormelTaskRunner& runner_;
  const TormelClock& clock_;
  std::optional<int64_t> last_accepted_ms_;
  int64_t next_active_due_ms_ = 0;
};

// The process-wide reporter: starts once, later calls return at once.
void LaunchReport(TormelTaskRunner& runner);

}  // namespace tormel

#endif  // TINY_TORMEL_USAGE_REPORT_H_
