/*
 * Starts the dump target, collects its output up to the first newline and splits that line into
 * process id and marker address.
 */
#include "win/dump_test_support.h"

#include <poll.h>
#include <unistd.h>

#include <sstream>

namespace win::testing {

std::string DumpTargetProgram() { return DUMP_TEST_TARGET; }
std::string DumpTargetLibrary() { return DUMP_TEST_MODULE; }

DumpTarget StartDumpTarget(int mib, int timeout_ms) {
  DumpTarget t;
  LaunchOptions options;
  options.argv = {DUMP_TEST_TARGET, DUMP_TEST_MODULE, std::to_string(mib)};
  options.capture_stdout = true;
  t.process = LaunchProcess(options);
  if (!t.process.IsValid()) return t;
  std::string line;
  pollfd p{t.process.StdoutFd(), POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, timeout_ms) == 1) {
    char c[256];
    ssize_t n = read(p.fd, c, sizeof(c));
    // End of output before a newline means the target stopped early; without the word ready the
    // pid becomes 0.
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  std::istringstream in(line);
  std::string word, marker;
  in >> word >> t.pid >> marker;
  if (word != "ready") t.pid = 0;
  // Base 16 also accepts the 0x prefix that %p prints.
  t.marker = marker.empty() ? 0 : std::stoull(marker, nullptr, 16);
  return t;
}

}  // namespace win::testing
