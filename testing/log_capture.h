#ifndef ZC_TESTING_LOG_CAPTURE_H_
#define ZC_TESTING_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"

namespace zc::testing {

// Collects the lines logged on any thread while it lives.
class ScopedLogCapture : public logging::LogSink {
 public:
  struct Entry {
    int severity;
    std::string file;
    int line;
    std::string message;  // without prefix and line feed
    std::string full;     // the line as written
  };

  ScopedLogCapture();
  ~ScopedLogCapture() override;
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<Entry> entries() const;
  std::vector<std::string> messages() const;
  // Whether some message contains the text.
  bool Contains(std::string_view text) const;
  void Clear();

  void OnLogLine(int severity, const char* file, int line,
                 size_t message_start, const std::string& str) override;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace zc::testing

#endif  // ZC_TESTING_LOG_CAPTURE_H_
