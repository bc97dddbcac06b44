/*
 * Builds one log line per LogMessage and delivers it when the object is destroyed. The constructor
 * writes the prefix, the caller streams its text, and the destructor passes the finished line to
 * the sinks, then to the handler, then to stderr unless the handler claimed it. Neither end checks
 * the minimum level; ShouldCreateLogMessage answers that beforehand. Settings are atomics, while
 * the sink list has a shared mutex.
 */
#include "base/logging.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>

#include "base/time.h"

namespace logging {

namespace {

std::atomic<int> g_min_log_level{LOGGING_INFO};
std::atomic<uint32_t> g_logging_dest{LOG_DEFAULT};
std::atomic<LogMessageHandlerFunction> g_handler{nullptr};

// Sinks are for tests; the count lets ordinary lines skip the lock.
std::atomic<int> g_sink_count{0};
// Never destroyed, so lines logged during static destruction still find a live mutex. The same
// goes for the list below, which is to be touched only with this lock held.
std::shared_mutex& SinkMutex() {
  static auto* m = new std::shared_mutex;
  return *m;
}
std::vector<LogSink*>& Sinks() {
  static auto* v = new std::vector<LogSink*>;
  return *v;
}

const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

// write() may take only part of the data or be interrupted, so the loop goes on from where it
// stopped. On any other error the rest is dropped.
void WriteAll(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

bool InitLogging(const LoggingSettings& settings) {
  g_logging_dest.store(settings.logging_dest);
  return true;
}

void SetMinLogLevel(int level) {
  // The cap keeps fatal messages from being filtered out. Negative levels pass through and turn on
  // verbose output: -2 gives a verbosity of 2.
  g_min_log_level.store(std::min(LOGGING_FATAL, level));
}
int GetMinLogLevel() { return g_min_log_level.load(std::memory_order_relaxed); }
int GetVlogVerbosity() { return std::max(-1, LOGGING_INFO - GetMinLogLevel()); }
bool ShouldCreateLogMessage(LogSeverity severity) {
  return severity >= GetMinLogLevel();
}

std::string SeverityName(LogSeverity severity) {
  static const char* const kNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
  if (severity < 0) return "VERBOSE" + std::to_string(-severity);
  if (severity < LOGGING_NUM_SEVERITIES) return kNames[severity];
  return "UNKNOWN";
}

void SetLogMessageHandler(LogMessageHandlerFunction handler) {
  g_handler.store(handler);
}
LogMessageHandlerFunction GetLogMessageHandler() { return g_handler.load(); }

// The list keeps the bare pointer, so the sink must live until it is removed. A sink added twice
// gets each line twice, and each removal takes off one entry.
void AddLogSink(LogSink* sink) {
  std::unique_lock lock(SinkMutex());
  Sinks().push_back(sink);
  g_sink_count.fetch_add(1);
}

void RemoveLogSink(LogSink* sink) {
  std::unique_lock lock(SinkMutex());
  auto& sinks = Sinks();
  auto it = std::find(sinks.begin(), sinks.end(), sink);
  if (it != sinks.end()) {
    sinks.erase(it);
    g_sink_count.fetch_sub(1);
  }
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(severity), file_(file), line_(line) {
  base::Time::Exploded t;
  base::Time::Now().LocalExplode(&t);
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "[%02d%02d/%02d%02d%02d.%03d:", t.month,
                t.day_of_month, t.hour, t.minute, t.second, t.millisecond);
  stream_ << prefix << SeverityName(severity) << ':' << BaseName(file) << '('
          << line << ")] ";
  // Taken before the caller streams anything, so it marks where the message starts: 31 after
  // "[0307/142501.042:INFO:a.cc(7)] ".
  message_start_ = static_cast<size_t>(stream_.tellp());
}

LogMessage::~LogMessage() {
  stream_ << '\n';
  const std::string str = stream_.str();

  if (g_sink_count.load(std::memory_order_acquire) > 0) {
    // Held while the sinks run, so OnLogLine must not add or remove sinks: those calls need the
    // lock exclusively.
    std::shared_lock lock(SinkMutex());
    for (LogSink* sink : Sinks()) {
      sink->OnLogLine(severity_, file_, line_, message_start_, str);
    }
  }

  // Loaded once, so that a concurrent reset to null can't fall between the test and the call.
  LogMessageHandlerFunction handler = g_handler.load();
  bool handled =
      handler && handler(severity_, file_, line_, message_start_, str);
  if (!handled && (g_logging_dest.load() & LOG_TO_STDERR)) {
    WriteAll(STDERR_FILENO, str);
  }

  // A failed check must end the process even when a handler took the line:
  // going on would run code whose preconditions are known to be false.
  if (severity_ == LOGGING_FATAL) {
    if (handled) WriteAll(STDERR_FILENO, str);
    std::abort();
  }
}

ErrnoLogMessage::ErrnoLogMessage(const char* file, int line,
                                 LogSeverity severity, int err)
    : LogMessage(file, line, severity), err_(err) {}

// Runs before the base destructor, so the error text joins the line before it is ended and
// delivered.
ErrnoLogMessage::~ErrnoLogMessage() {
  char buf[256];
  // This strerror_r returns the text, which need not be in `buf`, so the returned pointer is what
  // gets printed.
  const char* text = strerror_r(err_, buf, sizeof(buf));
  stream() << ": " << text << " (" << err_ << ")";
}

}  // namespace logging
