/*
 * Reads and edits INI files as a list of lines. Both public functions load the file through
 * ReadLines and recognise lines with SectionName and KeyName, so they agree on what a section or
 * key is. Reading walks the lines to the first match and then cuts the value to the caller's
 * buffer size. Writing changes only the lines concerned and puts the whole list back in one atomic
 * replacement; nothing is cached between calls.
 */
#include "win/ini.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/file_path.h"
#include "base/file_util.h"
#include "base/outside_file.h"
#include "base/string_util.h"
#include "win/error_codes.h"
#include "win/messages.h"
#include "win/utf.h"

namespace win {

namespace {

// Far beyond any settings file a program keeps.
constexpr int64_t kMaxIniFileSize = 16 << 20;

std::string Trim(std::string_view s) { return std::string(base::TrimString(s, " \t")); }

// Splits at line feeds and drops one carriage return before each, so "a\r\nb\n" gives "a" and "b"
// with no empty line at the end. Returns false, adding no lines, when the file can't be read.
bool ReadLines(const std::filesystem::path& file, std::vector<std::string>* lines) {
  base::OutsideFileContent content = base::ReadOutsideFile(file, {.max_size = kMaxIniFileSize, .follow_links = true});
  if (!content.ok()) return false;
  std::string text = std::move(content.data);
  // With the byte order mark left in, a section header on the first line would not start with '['
  // and would be missed.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    i = j + 1;
  }
  return true;
}

// "[name]" -> name.
std::optional<std::string> SectionName(const std::string& line) {
  std::string t = Trim(line);
  if (t.size() < 2 || t[0] != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  // Text after the bracket is ignored: "[ab] x" has close at 3 and yields the 2 characters "ab".
  return Trim(std::string_view(t).substr(1, close - 1));
}

std::optional<std::string> KeyName(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  // Comment lines get no special treatment: "; a=1" yields the key "; a", which does not match
  // "a".
  return Trim(std::string_view(line).substr(0, eq));
}

}  // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, size_t buffer_units,
                                    const std::filesystem::path& file) {
  std::string result = Trim(default_value);
  std::vector<std::string> lines;
  if (ReadLines(file, &lines)) {
    bool in_section = false;
    for (const std::string& line : lines) {
      if (auto name = SectionName(line)) {
        // Each header switches the state anew, so a section that appears twice is searched in both
        // places until the key is found.
        in_section = EqualsNoCaseUtf8(*name, section);
        continue;
      }
      if (!in_section) continue;
      auto k = KeyName(line);
      if (!k || !EqualsNoCaseUtf8(*k, key)) continue;
      // Only the first '=' separates, so "k=a=b" has the value "a=b".
      std::string v = Trim(std::string_view(line).substr(line.find('=') + 1));
      // Blanks were trimmed before this, so those inside the quotes survive. The size test keeps a
      // lone quote from counting as a pair.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      result = v;
      break;
    }
  }
  // Also keeps buffer_units - 1 below from wrapping round.
  if (buffer_units == 0) return {};
  std::u16string units = Utf8ToUtf16(result);
  if (units.size() > buffer_units - 1) {
    units.resize(buffer_units - 1);
    // A cut between the halves of a surrogate pair leaves a high half at the end, which is no
    // character by itself.
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  }
  return Utf16ToUtf8(units);
}

bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value,
                               const std::filesystem::path& file) {
  std::vector<std::string> lines;
  ReadLines(file, &lines);
  // Find the section.
  size_t begin = lines.size(), end = lines.size();
  // begin becomes the first matching header and end the next header of any name. Both stay at
  // lines.size() when there is no match.
  for (size_t i = 0; i < lines.size(); ++i) {
    auto name = SectionName(lines[i]);
    if (!name) continue;
    if (begin != lines.size()) {
      end = i;
      break;
    }
    if (EqualsNoCaseUtf8(*name, section)) begin = i;
  }
  const std::vector<std::string> before = lines;
  if (!key) {
    if (begin != lines.size()) lines.erase(lines.begin() + begin, lines.begin() + end);
  } else if (begin == lines.size()) {
    if (value) {
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(std::string(*key) + "=" + std::string(*value));
    }
  } else {
    size_t found = end;
    for (size_t i = begin + 1; i < end; ++i) {
      auto k = KeyName(lines[i]);
      if (k && EqualsNoCaseUtf8(*k, *key)) {
        found = i;
        break;
      }
    }
    if (found != end) {
      if (value) {
        // The key keeps the file's own spelling; only the value is new.
        lines[found] = *KeyName(lines[found]) + "=" + std::string(*value);
      } else {
        lines.erase(lines.begin() + found);
      }
    } else if (value) {
      // Steps back over blank lines so that the new key joins the section's last entry and the gap
      // before the next section stays. It never moves above the line after the header.
      size_t at = end;
      while (at > begin + 1 && Trim(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + at, std::string(*key) + "=" + std::string(*value));
    }
  }
  // Removing what is not there leaves the file (or its absence) alone.
  if (lines == before && (!key || !value)) return true;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // Cleared so that a failure that sets no errno is reported as ERROR_CANTWRITE and not as some
  // older error.
  errno = 0;
  if (!base::WriteFileAtomically(base::FilePath(file.string()), text, 0666)) {
    SetLastError(errno ? Win32FromErrno(errno) : ERROR_CANTWRITE);
    return false;
  }
  return true;
}

}  // namespace win
