/*
 * Sends each log line to a replaceable sink, or to the program log at the matching level while the
 * sink is empty.
 */
#include "win/log.h"

#include "base/logging.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace win {

namespace {
std::mutex g_mutex;
LogSink& Sink() {
  static LogSink sink;
  return sink;
}
}  // namespace

LogSink SetLogSink(LogSink sink) {
  std::lock_guard lock(g_mutex);
  LogSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

void Log(LogLevel level, std::string_view text) {
  // The sink is copied under the lock and called outside it, so it may itself call Log.
  LogSink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = Sink();
  }
  if (sink) {
    sink(level, text);
    return;
  }
  switch (level) {
    case LogLevel::kInfo:
      LOG(INFO) << text;
      break;
    case LogLevel::kWarning:
      LOG(WARNING) << text;
      break;
    case LogLevel::kError:
      LOG(ERROR) << text;
      break;
  }
}

}  // namespace win
