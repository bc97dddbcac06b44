/*
 * Turns errors of four kinds into display and debug texts, and ends the process when a callback
 * must not continue. Bytes that may not be UTF-8 pass through one lossy converter before they
 * reach a text. A caught panic becomes an error object whose text falls back to a fixed phrase
 * when the payload has none. The fatal report is built in memory first and written just before
 * exit.
 */
#include "lib-rivlet/src/error.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "async/panic.h"

namespace rivlet {

// Only a payload that panic_text can read yields a text. For anything else, such as a thrown int,
// the empty optional makes text() and debug() use their fallback.
CaughtPanic CaughtPanic::from(const std::exception_ptr& e) {
  std::string text;
  if (zc::async::panic_text(e, &text)) return CaughtPanic(std::move(text));
  return CaughtPanic(std::nullopt);
}

std::string CaughtPanic::debug() const { return text_ ? "\"" + *text_ + "\"" : "panic happened"; }

std::string SystemError::text() const {
  return code_.message() + " (os error " + std::to_string(code_.value()) + ")";
}
std::string SystemError::debug() const {
  return "Os { code: " + std::to_string(code_.value()) + ", message: \"" + code_.message() + "\" }";
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  // Each round consumes at least one byte, so the loop ends on any input. Bytes that cannot lead a
  // sequence, such as 0x80 or 0xC0, keep len at 0 and are replaced singly.
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    }
    // Valid second bytes depend on the lead (no overlongs, no surrogates).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    std::size_t j = 1;
    bool ok = len != 0;
    for (; ok && j < len; ++j) {
      // Past the end b is 0, so a cut-off sequence fails here without reading beyond the text.
      unsigned char b = i + j < n ? p[i + j] : 0;
      bool good = j == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
      if (i + j >= n || !good) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // E2 82 at the end stops with j = 2 and gives one mark for both bytes; ED A0 80 stops with j
      // = 1, so each of its bytes gets its own.
      out.append("\xEF\xBF\xBD");
      // A maximal valid prefix counts as one bad sequence.
      i += (len && j > 1) ? j : 1;
    }
  }
  return out;
}

std::string RivletError::to_string() const {
  switch (kind()) {
    case Kind::kCode:
      return "Cronet Result Code: " + std::to_string(result_code());
    case Kind::kFailed:
      return "Cronet Error: code=" + std::to_string(failed().code) +
             " / internal_code=" + std::to_string(failed().internal_code);
    case Kind::kMsg:
      return "Custom Error: " + lossy_utf8(msg_bytes());
    case Kind::kAny:
      return any().text();
  }
  return {};
}

std::string RivletError::debug() const {
  switch (kind()) {
    case Kind::kCode:
      return "Code(" + std::to_string(result_code()) + ")";
    case Kind::kFailed: {
      const auto& f = failed();
      return "Failed { code: " + std::to_string(f.code) + ", internal_code: " + std::to_string(f.internal_code) +
             ", msg: " + (f.msg ? "Some(\"" + lossy_utf8(*f.msg) + "\")" : std::string("None")) + " }";
    }
    case Kind::kMsg:
      return "Msg(\"" + lossy_utf8(msg_bytes()) + "\")";
    case Kind::kAny:
      return "Any(" + any().debug() + ")";
  }
  return {};
}

// Gives the cause of the held object, not the object itself, whose text to_string() already shows.
const ErrorObject* RivletError::source() const {
  return kind() == Kind::kAny ? any().source() : nullptr;
}

// Other kinds are refused because copying a kAny error would share its object between two owners.
RivletError copy_failed(const RivletError& e) {
  if (e.kind() != RivletError::Kind::kFailed) zc::async::panic("copy_failed on an error that is not Failed");
  return RivletError(e);
}

void abort_with_report(std::string_view message, const char* file, int line, std::string_view detail) {
  std::string report(message);
  report += " at ";
  report += file;
  report += ":";
  report += std::to_string(line);
  report += " - ";
  report += detail;
  report += "\n";
  // One write, so that concurrent reports do not interleave; failures ignored.
  ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
  (void)ignored;
  // Fast fail: no handlers, no unwinding, no cleanup.
  ::_exit(7);
}

namespace internal {
// The place is a fixed text, so the report stays the same when this code moves.
void unwrap_failed() { abort_with_report("Panic abort", "lib-rivlet/src/error", 51, "unwrap failed"); }
}  // namespace internal

}  // namespace rivlet
