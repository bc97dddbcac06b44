/*
 * Keeps one process-wide event sink behind a mutex, with an atomic flag beside it that lets
 * callers skip building an event when no sink is set.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "zel_net/src/fetch/trace_events.h"

namespace zel_net::events {
namespace {
std::mutex g_mu;
Sink g_sink;
std::atomic<bool> g_enabled{false};
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard l(g_mu);
  g_sink = std::move(sink);
  g_enabled = static_cast<bool>(g_sink);
}

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

void emit(Event e) {
  // The sink is copied under the lock and called after it is released, so a sink may itself call
  // emit or set_sink without deadlock.
  Sink s;
  {
    std::lock_guard l(g_mu);
    s = g_sink;
  }
  if (s) s(e);
}

std::string debug_duration(std::chrono::nanoseconds d) {
  char buf[64];
  double n = static_cast<double>(d.count());
  if (n >= 1e9)
    std::snprintf(buf, sizeof buf, "%gs", n / 1e9);
  else if (n >= 1e6)
    std::snprintf(buf, sizeof buf, "%gms", n / 1e6);
  else if (n >= 1e3)
    std::snprintf(buf, sizeof buf, "%gµs", n / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%gns", n);
  return buf;
}

}  // namespace zel_net::events
