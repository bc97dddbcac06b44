/*
 * Derives facts about the installed system: display name, three-part version, install time and
 * boot time. All but the version, which is parsed from a release string the caller passes, come
 * from files under the roots in MachineSources. Failure shows as an empty string or 0, so callers
 * test the value itself. The install time runs through a chain of sources, from the birth time of
 * the configuration folder down to the oldest dated line in the package logs.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "base/boot_time.h"
#include "base/logging.h"
#include "plugins/system_info/system_info/machine_facts.h"
#include "win/package_records.h"

namespace zel::plugin::system_info {

using sysinfo::FindKeyValue;
using sysinfo::ReadTextFile;

namespace {
// Strips one matching pair of quotes and leaves mismatched ones alone. The size test matters for a
// lone quote character, which is its own front and back and would make size() - 2 wrap around.
std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}
}  // namespace

std::string GetOsName(const MachineSources& sources) {
  std::optional<std::string> text = ReadTextFile(sources.roots.etc + "/os-release");
  if (!text) {
    LOG(INFO) << "open nt version failed, code " << errno;
    return {};
  }
  if (auto pretty = FindKeyValue(*text, "PRETTY_NAME", '=')) return Unquote(*pretty);
  // VERSION is joined only to the plain NAME: NAME=Foo with VERSION="1 (x)" gives "Foo 1 (x)".
  if (auto name = FindKeyValue(*text, "NAME", '=')) {
    std::string result = Unquote(*name);
    if (auto version = FindKeyValue(*text, "VERSION", '=')) result += " " + Unquote(*version);
    return result;
  }
  LOG(INFO) << "query product name failed, code " << ENOENT;
  return {};
}

// Takes up to three leading numbers and fills the absent ones with 0: "6.1.0-13-amd64" gives
// "6.1.0", "5.10" gives "5.10.0", and text that starts with no digit gives an empty string.
std::string OsVersionFromRelease(const std::string& release) {
  uint64_t parts[3] = {0, 0, 0};
  size_t pos = 0;
  int count = 0;
  while (count < 3 && pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
    size_t end = pos;
    while (end < release.size() && release[end] >= '0' && release[end] <= '9') ++end;
    sysinfo::ParseUint64(std::string_view(release).substr(pos, end - pos), &parts[count++]);
    if (end >= release.size() || release[end] != '.') break;
    pos = end + 1;
  }
  if (count == 0) return {};
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

namespace {

// Birth time in seconds; 0 when the file system keeps none (some report 0).
uint64_t BirthTime(const std::string& path) {
  struct statx st {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0) return 0;
  // statx can succeed without supplying a birth time, so the returned mask is checked before the
  // field is used.
  if (!(st.stx_mask & STATX_BTIME) || st.stx_btime.tv_sec <= 0) return 0;
  return static_cast<uint64_t>(st.stx_btime.tv_sec);
}

uint64_t LocalTimeAt(std::string_view line) {
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  std::string text(line.substr(0, 19));
  // The final %c catches trailing text: a full match such as "2024-03-05 10:20:30" converts
  // exactly 6 items, and a leftover character makes it 7.
  if (text.size() != 19 || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour,
                                       &minute, &second, &tail) != 6) {
    return 0;
  }
  // mktime would quietly turn month 13 into January of the next year, so ranges are checked first;
  // 60 admits a leap second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return 0;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // The text carries no zone, so mktime decides whether daylight saving applied on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

}  // namespace

uint64_t FirstPackageRecordTime(const std::string& var_root) {
  // Only a log's first line is wanted: the rest of a rotated log is neither
  // decompressed nor looked at.
  constexpr int64_t kFirstLineMax = 4096;
  uint64_t first = 0;
  std::string text;
  for (const std::filesystem::path& log : win::RotatedLogs(var_root + "/log", "dpkg.log")) {
    if (win::ReadPackageLog(log, kFirstLineMax, false, &text) != win::S_OK) continue;
    uint64_t t = LocalTimeAt(std::string_view(text).substr(0, text.find('\n')));
    // Keeping the minimum makes the order of the logs irrelevant; unreadable or undated logs are
    // passed over.
    if (t != 0 && (first == 0 || t < first)) first = t;
  }
  return first;
}

uint64_t GetOsInstallTime(const MachineSources& sources) {
  // The configuration folder is made when the system is installed; images
  // and overlay file systems keep no birth time, and there the installer's
  // or the package system's first records tell.
  if (uint64_t t = BirthTime(sources.roots.etc)) return t;
  if (uint64_t t = BirthTime(sources.roots.var + "/log/installer")) return t;
  if (uint64_t t = FirstPackageRecordTime(sources.roots.var)) return t;
  LOG(INFO) << "query install date failed, code " << ENODATA;
  return 0;
}

uint64_t ReadBootTime(const MachineSources& sources) {
  std::optional<base::Time> boot =
      base::ReadBootTime(sources.roots.proc, sources.now ? sources.now : [] { return base::Time::Now(); });
  // A missing boot time and one at or before the epoch both come back as 0.
  return boot && boot->ToTimeT() > 0 ? static_cast<uint64_t>(boot->ToTimeT()) : 0;
}

}  // namespace zel::plugin::system_info
