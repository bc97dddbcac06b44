#include "win/command_line.h"

namespace win {

namespace {

template <typename C>
bool IsBlank(C c) {
  return c == C(' ') || c == C('\t');
}

template <typename C>
std::basic_string<C> Quote(std::basic_string_view<C> arg) {
  bool plain = !arg.empty();
  for (C c : arg) {
    if (c == C(' ') || c == C('\t') || c == C('\n') || c == C('\v') || c == C('"')) {
      plain = false;
      break;
    }
  }
  if (plain) return std::basic_string<C>(arg);
  std::basic_string<C> out;
  out.push_back(C('"'));
  size_t backslashes = 0;
  for (C c : arg) {
    if (c == C('\\')) {
      ++backslashes;
      continue;
    }
    if (c == C('"')) {
      out.append(backslashes * 2 + 1, C('\\'));
    } else {
      out.append(backslashes, C('\\'));
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, C('\\'));
  out.push_back(C('"'));
  return out;
}

template <typename C>
std::basic_string<C> Build(const std::vector<std::basic_string<C>>& argv) {
  std::basic_string<C> out;
  if (argv.empty()) return out;
  const auto& program = argv[0];
  bool needs_quotes = program.empty();
  for (C c : program) needs_quotes |= IsBlank(c);
  if (needs_quotes) {
    out.push_back(C('"'));
    out += program;
    out.push_back(C('"'));
  } else {
    out += program;
  }
  for (size_t i = 1; i < argv.size(); ++i) {
    out.push_back(C(' '));
    out += Quote(std::basic_string_view<C>(argv[i]));
  }
  return out;
}

template <typename C>
std::vector<std::basic_string<C>> Split(std::basic_string_view<C> s) {
  std::vector<std::basic_string<C>> out;
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i >= s.size()) return out;
  // Program name.
  std::basic_string<C> item;
  if (s[i] == C('"')) {
    size_t close = s.find(C('"'), i + 1);
    if (close == std::basic_string_view<C>::npos) close = s.size();
    item.assign(s.substr(i + 1, close - i - 1));
    i = close + 1;
  } else {
    size_t end = i;
    while (end < s.size() && !IsBlank(s[end])) ++end;
    item.assign(s.substr(i, end - i));
    i = end;
  }
  out.push_back(std::move(item));
  // Arguments.
  while (true) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size()) break;
    item.clear();
    bool quoted = false;
    while (i < s.size()) {
      C c = s[i];
      if (!quoted && IsBlank(c)) break;
      if (c == C('\\')) {
        size_t n = 0;
        while (i < s.size() && s[i] == C('\\')) {
          ++n;
          ++i;
        }
        if (i < s.size() && s[i] == C('"')) {
          item.append(n / 2, C('\\'));
          if (n % 2) {
            item.push_back(C('"'));
            ++i;
          }
        } else {
          item.append(n, C('\\'));
        }
        continue;
      }
      if (c == C('"')) {
        if (quoted && i + 1 < s.size() && s[i + 1] == C('"')) {
          item.push_back(C('"'));
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      item.push_back(c);
      ++i;
    }
    out.push_back(item);
  }
  return out;
}

}  // namespace

std::string QuoteArgument(std::string_view arg) { return Quote(arg); }
std::u16string QuoteArgument(std::u16string_view arg) { return Quote(arg); }
std::string BuildCommandLine(const std::vector<std::string>& argv) { return Build(argv); }
std::u16string BuildCommandLine(const std::vector<std::u16string>& argv) { return Build(argv); }
std::vector<std::string> SplitCommandLine(std::string_view s) { return Split(s); }
std::vector<std::u16string> SplitCommandLine(std::u16string_view s) { return Split(s); }

}  // namespace win
