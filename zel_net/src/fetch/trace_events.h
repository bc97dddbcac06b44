// Structured diagnostic events. No sink is installed by the addon, so they
// are dropped; tests and embedders may install one.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zel_net::events {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string span;  // name of the span the event belongs to, if any
};

using Sink = std::function<void(const Event&)>;

// Replaces the sink; an empty function removes it.
void set_sink(Sink sink);
bool enabled();
void emit(Event e);

inline void warn(std::string target, std::string message,
                 std::vector<std::pair<std::string, std::string>> fields = {}) {
  if (!enabled()) return;
  emit(Event{Level::kWarn, std::move(target), std::move(message), std::move(fields), {}});
}

// Renders a duration as a number and a unit (s, ms, µs, ns).
std::string debug_duration(std::chrono::nanoseconds d);

}  // namespace zel_net::events
