/*
 * Keeps the Windows-style variable table and expands %NAME% texts from it. A lookup goes through
 * two layers: changes made in this process first, then a base table of built-in values overlaid
 * with the machine root's environment file. One mutex guards both layers and is taken once per
 * public call. Expansion works in UTF-16 and converts names and values at the lookup, since the
 * table holds UTF-8.
 */
#include "win/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/outside_file.h"
#include "win/machine_root.h"
#include "win/utf.h"

namespace win {

namespace {

struct Entry {
  std::string name;
  std::optional<std::string> value;  // nullopt: removed in this process
};

std::mutex g_mutex;
std::vector<Entry>& Overrides() {
  static std::vector<Entry> overrides;
  return overrides;
}

std::string UserName() {
  passwd pw{};
  passwd* result = nullptr;
  char buf[4096];
  // getpwuid_r also returns 0 when the user has no entry, and then result is null, so both are
  // checked.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &result) == 0 && result && pw.pw_name)
    return pw.pw_name;
  return "user";
}

std::string ComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0 || !host[0]) return "LOCALHOST";
  std::string out;
  // The name ends at the first dot and ASCII letters become capitals: box7.lan gives BOX7.
  for (char* c = host; *c && *c != '.'; ++c) out.push_back((*c >= 'a' && *c <= 'z') ? *c - 32 : *c);
  return out;
}

// Replaces the value of an entry whose name matches without regard to case, keeping that entry's
// spelling, or appends a new one. A later line of the environment file therefore wins over an
// earlier one.
void Put(std::vector<Entry>& table, std::string_view name, std::optional<std::string> value) {
  for (Entry& e : table) {
    if (EqualsNoCaseUtf8(e.name, name)) {
      e.value = std::move(value);
      return;
    }
  }
  table.push_back({std::string(name), std::move(value)});
}

std::vector<Entry> BuiltIn() {
  const std::string user = UserName();
  const std::string profile = "C:\\Users\\" + user;
  unsigned cpus = std::thread::hardware_concurrency();
  std::vector<Entry> t = {
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"APPDATA", profile + "\\AppData\\Roaming"},
      {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
      {"CommonProgramFiles(x86)", "C:\\Program Files (x86)\\Common Files"},
      {"CommonProgramW6432", "C:\\Program Files\\Common Files"},
      {"COMPUTERNAME", ComputerName()},
      {"ComSpec", "C:\\Windows\\system32\\cmd.exe"},
      {"HOMEDRIVE", "C:"},
      {"HOMEPATH", "\\Users\\" + user},
      {"LOCALAPPDATA", profile + "\\AppData\\Local"},
      {"NUMBER_OF_PROCESSORS", std::to_string(cpus ? cpus : 1)},
      {"OS", "Windows_NT"},
      {"Path", "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem"},
      {"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
      {"PROCESSOR_ARCHITECTURE", "AMD64"},
      {"ProgramData", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"ProgramW6432", "C:\\Program Files"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"SystemDrive", "C:"},
      {"SystemRoot", "C:\\Windows"},
      {"TEMP", profile + "\\AppData\\Local\\Temp"},
      {"TMP", profile + "\\AppData\\Local\\Temp"},
      {"USERDOMAIN", ComputerName()},
      {"USERNAME", user},
      {"USERPROFILE", profile},
      {"windir", "C:\\Windows"},
  };
  return t;
}

// Built-in values plus the machine root's file, made once per root.
const std::vector<Entry>& BaseTable() {
  static std::vector<Entry> table;
  static uint64_t generation = 0;
  // A changed generation means the whole table is rebuilt; edits to the file under the same
  // generation are not picked up. The statics have no lock of their own and rely on the caller
  // holding g_mutex.
  if (generation != MachineRootGeneration()) {
    generation = MachineRootGeneration();
    table = BuiltIn();
    std::istringstream in(
        base::ReadOutsideFile(MachineRoot() / "environment", {.max_size = kMaxStateFileSize, .follow_links = true})
            .data);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      // The search starts at 1, so a leading = belongs to the name: =C:=C:\Dir gives the name =C:
      // and the value C:\Dir.
      size_t eq = line.find('=', 1);
      if (eq == std::string::npos) continue;
      Put(table, line.substr(0, eq), line.substr(eq + 1));
    }
  }
  return table;
}

std::optional<std::string> LookupLocked(std::string_view name) {
  for (const Entry& e : Overrides())
    if (EqualsNoCaseUtf8(e.name, name)) return e.value;
  for (const Entry& e : BaseTable())
    if (EqualsNoCaseUtf8(e.name, name)) return e.value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
  std::lock_guard lock(g_mutex);
  return LookupLocked(name);
}

void SetEnvironmentVariable(std::string_view name, std::optional<std::string> value) {
  std::lock_guard lock(g_mutex);
  Put(Overrides(), name, std::move(value));
}

void ResetEnvironmentForTesting() {
  std::lock_guard lock(g_mutex);
  Overrides().clear();
}

namespace {

std::u16string Expand(std::u16string_view src) {
  std::u16string out;
  size_t i = 0;
  // Held for the whole text so that all names see one state of the table. A thread cannot lock
  // std::mutex twice, hence LookupLocked below.
  std::lock_guard lock(g_mutex);
  while (i < src.size()) {
    if (src[i] != u'%') {
      out.push_back(src[i++]);
      continue;
    }
    size_t close = src.find(u'%', i + 1);
    if (close == std::u16string_view::npos) {
      out.append(src.substr(i));
      break;
    }
    std::u16string_view name = src.substr(i + 1, close - i - 1);
    std::optional<std::string> value;
    if (!name.empty()) value = LookupLocked(Utf16ToUtf8(name));
    if (value) {
      // The value is copied out and not scanned again, so a %NAME% inside it stays as text.
      out.append(Utf8ToUtf16(*value));
      i = close + 1;
    } else {
      // Unknown: keep "%NAME" and let the closing "%" start the next name.
      out.append(src.substr(i, close - i));
      // For %UNKNOWN%A% with A=1, the first pass copies %UNKNOWN and sets i to 8, the closing
      // sign; the next pass reads %A% and adds 1.
      i = close;
    }
  }
  return out;
}

}  // namespace

uint32_t ExpandEnvironmentStrings(std::u16string_view src, char16_t* dst, uint32_t size) {
  std::u16string out = Expand(src);
  uint32_t needed = static_cast<uint32_t>(out.size() + 1);
  if (dst && size >= needed) {
    std::copy(out.begin(), out.end(), dst);
    dst[out.size()] = 0;
  }
  return needed;
}

std::string ExpandEnvironmentStrings(std::string_view src) {
  return Utf16ToUtf8(Expand(Utf8ToUtf16(src)));
}

}  // namespace win
