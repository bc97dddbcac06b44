#include "testing/log_capture.h"

#include <algorithm>

namespace zc::testing {

ScopedLogCapture::ScopedLogCapture() { logging::AddLogSink(this); }
ScopedLogCapture::~ScopedLogCapture() { logging::RemoveLogSink(this); }

void ScopedLogCapture::OnLogLine(int severity, const char* file, int line,
                                 size_t message_start, const std::string& str) {
  Entry e;
  e.severity = severity;
  e.file = file;
  e.line = line;
  e.full = str;
  e.message = str.substr(std::min(message_start, str.size()));
  if (!e.message.empty() && e.message.back() == '\n') e.message.pop_back();
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(e));
}

std::vector<ScopedLogCapture::Entry> ScopedLogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> ScopedLogCapture::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.message);
  return out;
}

bool ScopedLogCapture::Contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    if (e.message.find(text) != std::string::npos) return true;
  }
  return false;
}

void ScopedLogCapture::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace zc::testing
