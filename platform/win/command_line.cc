#include "win/command_line.h"

#include "base/command_line.h"

namespace win {

// The splitting and quoting rules live in base, so every caller shares one
// implementation.
namespace {

template <typename C>
std::basic_string<C> Build(const std::vector<std::basic_string<C>>& argv) {
  std::basic_string<C> out;
  if (argv.empty()) return out;
  out = base::QuoteProgramForCommandLine(std::basic_string_view<C>(argv[0]));
  for (size_t i = 1; i < argv.size(); ++i) {
    out.push_back(C(' '));
    out += base::QuoteForCommandLineToArgv(std::basic_string_view<C>(argv[i]));
  }
  return out;
}

}  // namespace

std::string BuildCommandLine(const std::vector<std::string>& argv) { return Build(argv); }
std::u16string BuildCommandLine(const std::vector<std::u16string>& argv) { return Build(argv); }
std::vector<std::string> SplitCommandLine(std::string_view s) { return base::SplitWindowsCommandLine(s); }
std::vector<std::u16string> SplitCommandLine(std::u16string_view s) { return base::SplitWindowsCommandLine(s); }

}  // namespace win
