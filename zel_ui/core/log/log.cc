#include "zel_ui/core/log/log.h"

#include <cstdio>
#include <mutex>

namespace zel_ui {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

const char* SeverityName(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::kInfo:
      return "INFO";
    case LogSeverity::kWarning:
      return "WARNING";
    case LogSeverity::kError:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  Sink() = std::move(sink);
}

void EmitLog(LogSeverity severity, const std::string& text) {
  LogSink sink;
  {
    std::lock_guard<std::mutex> hold(SinkLock());
    sink = Sink();
  }
  if (sink) {
    sink(severity, text);
    return;
  }
  std::fprintf(stderr, "[%s] %s\n", SeverityName(severity), text.c_str());
}

}  // namespace zel_ui
