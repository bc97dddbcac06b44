#include "win/command_line.h"

#include "base/command_line.h"

namespace win {

// The splitting and quoting rules live in base, so every caller shares one
// implementation; this adds the program-name rule of building a line.
namespace {

template <typename C>
std::basic_string<C> Build(const std::vector<std::basic_string<C>>& argv) {
  std::basic_string<C> out;
  if (argv.empty()) return out;
  const auto& program = argv[0];
  bool needs_quotes = program.empty();
  for (C c : program) needs_quotes |= (c == C(' ') || c == C('\t'));
  if (needs_quotes) {
    out.push_back(C('"'));
    out += program;
    out.push_back(C('"'));
  } else {
    out += program;
  }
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
