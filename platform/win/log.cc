#include "win/log.h"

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
  LogSink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = Sink();
  }
  if (sink) {
    sink(level, text);
    return;
  }
  static const char* const kNames[] = {"INFO", "WARNING", "ERROR"};
  std::string line = std::string("[win ") + kNames[static_cast<int>(level)] + "] ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace win
