#ifndef ZEL_UI_CORE_LOG_LOG_H_
#define ZEL_UI_CORE_LOG_LOG_H_

// The log hook of the UI layer and the window kit: lines go to base's log
// unless a sink is installed (tests catch them there).

#include <functional>
#include <sstream>
#include <string>

namespace zel_ui {

enum class LogSeverity { kInfo = 0, kWarning = 1, kError = 2 };

using LogSink = std::function<void(LogSeverity, const std::string&)>;

// Replaces the sink; an empty sink restores base's log.
void SetLogSink(LogSink sink);
void EmitLog(LogSeverity severity, const std::string& text);

class LogLine {
 public:
  explicit LogLine(LogSeverity severity) : severity_(severity) {}
  ~LogLine() { EmitLog(severity_, stream_.str()); }
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  std::ostream& stream() { return stream_; }

 private:
  LogSeverity severity_;
  std::ostringstream stream_;
};

}  // namespace zel_ui

#define ZUI_LOG_INFO ::zel_ui::LogLine(::zel_ui::LogSeverity::kInfo).stream()
#define ZUI_LOG_WARNING ::zel_ui::LogLine(::zel_ui::LogSeverity::kWarning).stream()
#define ZUI_LOG_ERROR ::zel_ui::LogLine(::zel_ui::LogSeverity::kError).stream()

#endif  // ZEL_UI_CORE_LOG_LOG_H_
