// Feeds arbitrary text to the command-line reading, and values to the
// writer, whose items must read back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/task_server/public/runnel_command.h"
#include "runnel/runnel.h"
#include "win/command_line.h"
#include "win/utf.h"

namespace {

// Unlike assert, this also stops in builds with NDEBUG; the fuzzer records the abort as a crash
// along with its input.
void Expect(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = win::Utf8ToUtf16(text);
  runnel::ArgumentMap parsed = runnel::ParseCommandLine(win::SplitCommandLine(wide));
  // The number is dropped: this only looks for crashes on arbitrary values.
  for (const auto& [key, value] : parsed) runnel::ReadDecimal(value);

  // The same text cut into four values at \x01.
  std::vector<std::u16string> values(4);
  size_t field = 0;
  for (char16_t c : wide) {
    // Only the first three \x01 cut; later ones stay in the last value. "a\1b\1c\1d\1e" gives "a",
    // "b", "c" and "d\1e".
    if (c == u'\x01' && field < 3) ++field;
    else values[field].push_back(c);
  }
  namespace tp = zel::plugin::task_proxy;
  // Values with quotes, blanks or trailing backslashes must survive the builder's quoting and the
  // Windows splitting unchanged.
  runnel::ArgumentMap start = runnel::ParseCommandLine(
      win::SplitCommandLine(tp::BuildStartProcessArgs(true, false, values[0], values[1], values[2], values[3])));
  Expect(start[u"method"] == tp::kStartProcessMethod);
  Expect(start[u"shell"] == u"1" && start[u"show"] == u"0");
  Expect(start[u"operation"] == values[0] && start[u"args"] == values[1]);
  Expect(start[u"file"] == values[2] && start[u"work_dir"] == values[3]);
  // The input's length serves as the process id, so the number varies along with the text.
  runnel::ArgumentMap cleanup =
      runnel::ParseCommandLine(win::SplitCommandLine(tp::BuildCleanupArgs(static_cast<uint32_t>(size), wide)));
  Expect(cleanup[u"method"] == tp::kCleanupMethod && cleanup[u"trace_dir"] == wide);
  Expect(runnel::ReadDecimal(cleanup[u"pid"]) == static_cast<int>(size));
  return 0;
}
