#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Streams for log lines. Every line reads
//   [MMDD/HHMMSS.mmm:SEVERITY:file(line)] message\n
// with local time and the source file's base name. A process-wide handler
// may take each line; lines it does not take go to the configured
// destination (standard error by default).
namespace logging {

using LogSeverity = int;
constexpr LogSeverity LOGGING_VERBOSE = -1;
constexpr LogSeverity LOGGING_INFO = 0;
constexpr LogSeverity LOGGING_WARNING = 1;
constexpr LogSeverity LOGGING_ERROR = 2;
constexpr LogSeverity LOGGING_FATAL = 3;
constexpr LogSeverity LOGGING_NUM_SEVERITIES = 4;
#if defined(NDEBUG)
constexpr LogSeverity LOGGING_DFATAL = LOGGING_ERROR;
#define DCHECK_IS_ON() false
#else
constexpr LogSeverity LOGGING_DFATAL = LOGGING_FATAL;
#define DCHECK_IS_ON() true
#endif

enum LoggingDestination : uint32_t {
  LOG_NONE = 0,
  LOG_TO_SYSTEM_DEBUG_LOG = 1u << 1,
  LOG_TO_STDERR = 1u << 2,
  LOG_DEFAULT = LOG_TO_STDERR,
};

struct LoggingSettings {
  uint32_t logging_dest = LOG_DEFAULT;
};

// Sets where lines go that no handler took. Always succeeds.
bool InitLogging(const LoggingSettings& settings);

// Lines below the minimum level are not made at all. The default is INFO;
// -n also shows VLOG(n) and lower.
void SetMinLogLevel(int level);
int GetMinLogLevel();
int GetVlogVerbosity();
bool ShouldCreateLogMessage(LogSeverity severity);

// "INFO", "WARNING", "ERROR", "FATAL", "UNKNOWN" for other non-negative
// values and "VERBOSE<n>" for verbose level n.
std::string SeverityName(LogSeverity severity);

// Receives every full line (prefix, message, line feed). message_start is the
// offset of the message in it. Returning true means the handler took the
// line and nothing else is written. It runs on the logging thread and should
// only hand the line on.
using LogMessageHandlerFunction = bool (*)(int severity, const char* file,
                                           int line, size_t message_start,
                                           const std::string& str);
void SetLogMessageHandler(LogMessageHandlerFunction handler);
LogMessageHandlerFunction GetLogMessageHandler();

// Observers of every line, in addition to the handler; for tests.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void OnLogLine(int severity, const char* file, int line,
                         size_t message_start, const std::string& str) = 0;
};
void AddLogSink(LogSink* sink);
void RemoveLogSink(LogSink* sink);

// One line under construction; written when it goes out of scope.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  virtual ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }
  LogSeverity severity() const { return severity_; }

 private:
  LogSeverity severity_;
  const char* file_;
  int line_;
  size_t message_start_ = 0;
  std::ostringstream stream_;
};

// Appends the text of an errno value to the message.
class ErrnoLogMessage : public LogMessage {
 public:
  ErrnoLogMessage(const char* file, int line, LogSeverity severity, int err);
  ~ErrnoLogMessage() override;

 private:
  int err_;
};

// Lets the stream expression be the operand of ?: with a void other side.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace logging

#define LAZY_STREAM(stream, condition) \
  !(condition) ? (void)0 : ::logging::LogMessageVoidify() & (stream)

#define LOG_IS_ON(severity) \
  (::logging::ShouldCreateLogMessage(::logging::LOGGING_##severity))

#define LOG_STREAM(severity) \
  ::logging::LogMessage(__FILE__, __LINE__, ::logging::LOGGING_##severity).stream()

#define LOG(severity) LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity))
#define LOG_IF(severity, condition) \
  LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity) && (condition))

#define VLOG_IS_ON(verbose_level) ((verbose_level) <= ::logging::GetVlogVerbosity())
#define VLOG(verbose_level)                                                 \
  LAZY_STREAM(::logging::LogMessage(__FILE__, __LINE__, -(verbose_level)).stream(), \
              VLOG_IS_ON(verbose_level))

#define PLOG(severity)                                                    \
  LAZY_STREAM(::logging::ErrnoLogMessage(__FILE__, __LINE__,              \
                                         ::logging::LOGGING_##severity, errno) \
                  .stream(),                                              \
              LOG_IS_ON(severity))

// A failed check logs the condition at FATAL level and aborts.
#define CHECK(condition)                                     \
  LAZY_STREAM(LOG_STREAM(FATAL), __builtin_expect(!(condition), 0)) \
      << "Check failed: " #condition ". "
#define CHECK_OP(a, op, b) CHECK((a)op(b))
#define CHECK_EQ(a, b) CHECK_OP(a, ==, b)
#define CHECK_NE(a, b) CHECK_OP(a, !=, b)
#define CHECK_LT(a, b) CHECK_OP(a, <, b)
#define CHECK_LE(a, b) CHECK_OP(a, <=, b)
#define CHECK_GT(a, b) CHECK_OP(a, >, b)
#define CHECK_GE(a, b) CHECK_OP(a, >=, b)

// Debug-only checks: compiled always, evaluated only in debug builds.
#define DCHECK(condition)                                                 \
  LAZY_STREAM(LOG_STREAM(FATAL), DCHECK_IS_ON() && !(condition)) \
      << "Check failed: " #condition ". "
#define DCHECK_EQ(a, b) DCHECK((a) == (b))
#define DCHECK_NE(a, b) DCHECK((a) != (b))
#define DCHECK_LT(a, b) DCHECK((a) < (b))
#define DCHECK_LE(a, b) DCHECK((a) <= (b))
#define DCHECK_GT(a, b) DCHECK((a) > (b))
#define DCHECK_GE(a, b) DCHECK((a) >= (b))
#define NOTREACHED() DCHECK(false)
#define DLOG(severity) LAZY_STREAM(LOG_STREAM(severity), DCHECK_IS_ON() && LOG_IS_ON(severity))

#endif  // BASE_LOGGING_H_
