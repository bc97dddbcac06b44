// The layer's few log lines go through one sink, which the program can route
// elsewhere. The default sink is the program log.
#pragma once

#include <functional>
#include <string_view>

namespace win {

enum class LogLevel { kInfo, kWarning, kError };
using LogSink = std::function<void(LogLevel, std::string_view)>;

// Replaces the sink; an empty sink restores the default. Returns the old one.
LogSink SetLogSink(LogSink sink);
void Log(LogLevel level, std::string_view text);

}  // namespace win
