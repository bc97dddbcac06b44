/*
 * Builds the text that starts runnel, and writes and reads back the text it answers with. The two
 * argument builders pass free-form values through one quoting helper, and BuildRunnelCommandLine
 * then puts the quoted program path in front of the finished items. The result pair turns an error
 * code into text and back into a number. No function keeps state.
 */
#include "plugins/task_server/public/runnel_command.h"

#include <climits>

namespace zel::plugin::task_proxy {

namespace {

std::u16string Quoted(std::u16string_view value) { return u"\"" + EscapeQuotedValue(value) + u"\""; }

std::u16string Decimal(uint64_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string EscapeQuotedValue(std::u16string_view value) {
  std::u16string out;
  size_t backslashes = 0;
  // Backslashes are only counted until the next character shows what they mean: before a quote
  // they need escaping, before anything else they stand as they are. For a\"b the count is 1 at
  // the quote, so 1 * 2 + 1 = 3 backslashes go out, then the quote.
  for (char16_t c : value) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') out.append(backslashes * 2 + 1, u'\\');
    else out.append(backslashes, u'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows: doubled backslashes leave it a delimiter.
  out.append(backslashes * 2, u'\\');
  return out;
}

std::u16string BuildStartProcessArgs(bool is_shell, bool is_show, std::u16string_view operation,
                                     std::u16string_view args, std::u16string_view file,
                                     std::u16string_view work_dir) {
  // A verb without blank, tab or quote needs no escaping even with backslashes in it, as these are
  // literal unless a quote follows.
  const bool bare = operation.find_first_of(u" \t\"") == std::u16string_view::npos;
  std::u16string text = u"method=";
  text += kStartProcessMethod;
  text += is_shell ? u" shell=1" : u" shell=0";
  text += is_show ? u" show=1" : u" show=0";
  text += u" operation=";
  text += bare ? std::u16string(operation) : Quoted(operation);
  text += u" args=" + Quoted(args);
  text += u" file=" + Quoted(file);
  text += u" work_dir=" + Quoted(work_dir);
  return text;
}

std::u16string BuildCleanupArgs(uint32_t pid, std::u16string_view trace_dir) {
  std::u16string text = u"method=";
  text += kCleanupMethod;
  text += u" pid=" + Decimal(pid);
  text += u" trace_dir=" + Quoted(trace_dir);
  return text;
}

std::u16string BuildRunnelCommandLine(std::u16string_view runnel_path, std::u16string_view items) {
  std::u16string line = u"\"";
  line += runnel_path;
  line += u"\" ";
  line += items;
  return line;
}

namespace {
constexpr std::string_view kStartErrorKey = "error=";
}  // namespace

std::string BuildStartResult(uint32_t error) {
  return error == 0 ? std::string() : std::string(kStartErrorKey) + std::to_string(error);
}

uint32_t ParseStartResult(std::string_view result) {
  if (!result.starts_with(kStartErrorKey)) return 0;
  std::string_view digits = result.substr(kStartErrorKey.size());
  // Ten digits, the length of 4294967295, make at most 9999999999, so the 64-bit sum cannot
  // overflow and the range check can wait until the end.
  if (digits.empty() || digits.size() > 10) return 0;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}

}  // namespace zel::plugin::task_proxy
