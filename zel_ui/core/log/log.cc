/*
 * Sends log text to an installed sink, or to the base logging macros when none is set.
 */
#include "zel_ui/core/log/log.h"

#include <mutex>

#include "base/logging.h"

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

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  Sink() = std::move(sink);
}

void EmitLog(LogSeverity severity, const std::string& text) {
  LogSink sink;
  {
    std::lock_guard<std::mutex> hold(SinkLock());
    // Copied so that the sink runs without the lock; a sink that logs or replaces itself would
    // otherwise deadlock.
    sink = Sink();
  }
  if (sink) {
    sink(severity, text);
    return;
  }
  switch (severity) {
    case LogSeverity::kInfo:
      LOG(INFO) << text;
      break;
    case LogSeverity::kWarning:
      LOG(WARNING) << text;
      break;
    case LogSeverity::kError:
      LOG(ERROR) << text;
      break;
  }
}

}  // namespace zel_ui
