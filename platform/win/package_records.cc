/*
 * Turns the text that dpkg and apt leave on disk into records. For packages, the status file is
 * split into stanzas, those that count as installed are kept, and each one's list file then
 * supplies a time. For the history, the current log and its rotated copies are read newest first
 * under one shared text budget, parsed into runs and put out in reverse. The status parser skips
 * lines it cannot use, while the history parser refuses the whole log, which the reader then
 * passes over.
 */
#include "win/package_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "base/gzip.h"
#include "base/logging.h"
#include "base/outside_file.h"
#include "base/string_split.h"

namespace win {

namespace fs = std::filesystem;

namespace {

// A status file of tens of thousands of packages stays well below these.
constexpr int64_t kMaxStatusSize = 64 << 20;
constexpr int64_t kMaxLogSize = 64 << 20;
// Bounds the search in RotatedLogs to 201 lookups: the current log and two names for each number.
constexpr int kMaxRotations = 100;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Folds only the first argument, so the second must already be lower case. Only ASCII letters are
// folded, whatever the locale.
bool EqualsLower(std::string_view field, std::string_view lower) {
  if (field.size() != lower.size()) return false;
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// dpkg's own rules for names; anything else (a "\" or "/" above all) would
// change the registry path or the list file's path.
bool IsPackageName(std::string_view name) {
  if (name.size() < 2 || name.size() > 200) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-')) return false;
  return name.front() != '.' && name.front() != '-' && name.front() != '+';
}

// The architecture becomes part of key_name and so of the list file's name, which is why a "/" or
// "." must not pass.
bool IsArchitecture(std::string_view arch) {
  if (arch.empty() || arch.size() > 64) return false;
  for (char c : arch)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string MaintainerName(std::string_view maintainer) {
  // Without a "<", find gives npos and substr takes the whole text. The trim has to come before
  // the quote check, since the space in front of "<" would hide the closing quote.
  std::string_view name = Trim(maintainer.substr(0, maintainer.find('<')));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return std::string(name);
}

uint64_t Kilobytes(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    // One character that is not a digit makes the whole size 0, the same as an empty field.
    if (c < '0' || c > '9') return 0;
    // Up to this limit, value * 10 + 9 still fits in 64 bits. Above it the result saturates rather
    // than wrapping round to a small size.
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool CountsAsInstalled(std::string_view status) {
  // "want flag state"; the state is the last word.
  size_t space = status.find_last_of(' ');
  std::string_view state = space == std::string_view::npos ? status : status.substr(space + 1);
  // "install ok installed" counts; "deinstall ok config-files" does not, as only the settings of a
  // removed package remain.
  return state == "installed" || state == "half-configured" || state == "unpacked" ||
         state == "half-installed" || state == "triggers-awaited" || state == "triggers-pending";
}

// The views point into the text given to ParseDpkgStatus and are valid only as long as it is.
// TakeStanza copies what it keeps. A field given twice in one stanza keeps its last value.
struct Stanza {
  std::string_view package, status, priority, maintainer, version, installed_size, architecture, multi_arch;
};

void TakeStanza(const Stanza& st, std::unordered_set<std::string>* seen, std::vector<InstalledPackage>* out) {
  if (!IsPackageName(st.package) || !CountsAsInstalled(st.status)) return;
  InstalledPackage p;
  p.name = std::string(st.package);
  p.key_name = p.name;
  if (st.multi_arch == "same") {
    // The architecture is checked only where it enters the key; for other packages a bad one does
    // no harm and the package is kept.
    if (!IsArchitecture(st.architecture)) return;
    p.key_name.append(":").append(st.architecture);
  }
  // The first stanza of a key wins. "libx:amd64" and "libx:i386" are two keys and both stay, while
  // a second plain "bash" is dropped. Inserting after the checks keeps a refused stanza from
  // taking the key.
  if (!seen->insert(p.key_name).second) return;
  p.version = std::string(st.version);
  p.maintainer = MaintainerName(st.maintainer);
  p.installed_size_kb = Kilobytes(st.installed_size);
  p.essential_priority = st.priority == "required" || st.priority == "important";
  out->push_back(std::move(p));
}

}  // namespace

std::vector<InstalledPackage> ParseDpkgStatus(std::string_view text) {
  std::vector<InstalledPackage> out;
  std::unordered_set<std::string> seen;
  Stanza st;
  bool any = false;
  size_t pos = 0;
  // "<=" lets a text that ends in a newline yield one last empty line, which closes its final
  // stanza.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // After a last line without a newline, pos is one past the size, so the loop also ends when a
    // "continue" below skips the break.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // any tells whether a field was seen since the last blank line, so several blank lines in a
      // row give no empty stanzas.
      if (any) TakeStanza(st, &seen, &out);
      st = Stanza();
      any = false;
      if (end == text.size()) break;
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') continue;  // a continuation: no field we read has one
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view field = line.substr(0, colon);
    std::string_view value = Trim(line.substr(colon + 1));
    any = true;
    if (EqualsLower(field, "package")) st.package = value;
    else if (EqualsLower(field, "status")) st.status = value;
    else if (EqualsLower(field, "priority")) st.priority = value;
    else if (EqualsLower(field, "maintainer")) st.maintainer = value;
    else if (EqualsLower(field, "version")) st.version = value;
    else if (EqualsLower(field, "installed-size")) st.installed_size = value;
    else if (EqualsLower(field, "architecture")) st.architecture = value;
    else if (EqualsLower(field, "multi-arch")) st.multi_arch = value;
    if (end == text.size()) break;
  }
  // Takes the final stanza when no newline follows its last line.
  if (any) TakeStanza(st, &seen, &out);
  return out;
}

std::vector<InstalledPackage> ReadInstalledPackages(const fs::path& root) {
  const fs::path dpkg = root / "var/lib/dpkg";
  base::OutsideFileContent status = base::ReadOutsideFile(dpkg / "status", {.max_size = kMaxStatusSize});
  if (!status.ok()) {
    // A machine without dpkg has no status file, so that case stays out of the log.
    if (status.status.error != base::OutsideFileError::kNotFound)
      LOG(WARNING) << "dpkg status not read: " << status.status.ToString();
    return {};
  }
  std::vector<InstalledPackage> packages = ParseDpkgStatus(status.data);
  // Opened once, and each list file is looked up relative to it. Key names hold no "/", so the
  // lookups stay inside this directory.
  int info = ::open((dpkg / "info").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The list files only add times; without the directory the packages are still returned, with
  // list_time 0.
  if (info < 0) return packages;
  std::string list;
  for (InstalledPackage& p : packages) {
    list.assign(p.key_name).append(".list");
    struct stat st {};
    // For a link this takes the time of the link itself, not of its target.
    if (::fstatat(info, list.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) p.list_time = st.st_mtim.tv_sec;
  }
  ::close(info);
  return packages;
}

// ---- apt's history ----

bool AptDateToUnixSeconds(std::string_view text, int64_t* seconds) {
  text = Trim(text);
  // Takes exactly the given count of digits, with no sign or space, and checks the range itself,
  // so callers need not check the length first.
  auto number = [&](size_t at, size_t digits, int* out) {
    if (at + digits > text.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
  };
  struct tm tm {};
  // The length test stands before text[4] and text[7] are read, so a short text fails without an
  // access past its end.
  if (!number(0, 4, &tm.tm_year) || text.size() < 10 || text[4] != '-' || !number(5, 2, &tm.tm_mon) ||
      text[7] != '-' || !number(8, 2, &tm.tm_mday))
    return false;
  size_t i = 10;
  if (i >= text.size() || text[i] != ' ') return false;
  while (i < text.size() && text[i] == ' ') ++i;
  // The exact length is tested first, which keeps the indexes below in range and refuses trailing
  // text. With the usual two spaces i is 12 and the size must be 20.
  if (text.size() != i + 8 || !number(i, 2, &tm.tm_hour) || text[i + 2] != ':' ||
      !number(i + 3, 2, &tm.tm_min) || text[i + 5] != ':' || !number(i + 6, 2, &tm.tm_sec))
    return false;
  // Second 60 is let through for a leap second; mktime carries it into the next minute.
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    return false;
  // struct tm counts years from 1900 and months from 0. A tm_isdst of -1 leaves it to mktime to
  // find out whether summer time applies.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // mktime reports failure as -1, so the second just before 1970 is refused as well.
  if (t == static_cast<time_t>(-1)) return false;
  *seconds = t;
  return true;
}

bool ParseAptHistory(std::string_view text, std::vector<AptRun>* runs) {
  // Runs are gathered here first, so a false return leaves *runs untouched. On success they are
  // appended to what it already holds.
  std::vector<AptRun> parsed;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty()) continue;
    size_t colon = line.find(": ");
    // A record with an empty value may end in a bare ":". Splitting at ": " leaves the colon in
    // "libx:amd64" alone, since no space follows it.
    if (colon == std::string_view::npos && !line.empty() && line.back() == ':') colon = line.size() - 1;
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view key = line.substr(0, colon);
    // Any other character in the key means the text is no history log, so an indented line or
    // binary data fails the whole log.
    for (char c : key)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
    std::string_view value = Trim(line.substr(colon + 1));
    if (key == "Start-Date") {
      parsed.emplace_back();
      parsed.back().start_date = std::string(value);
      continue;
    }
    if (parsed.empty()) return false;  // a record outside any run
    AptRun& run = parsed.back();
    // Other well-formed keys, such as Remove, are accepted and ignored.
    if (key == "Commandline") run.command_line = std::string(value);
    else if (key == "Install") run.installed = std::string(value);
    else if (key == "Upgrade") run.upgraded = std::string(value);
    else if (key == "Error") run.error = std::string(value);
    else if (key == "End-Date") run.ended = true;
  }
  // Only the log's last run can still be going; the reader of the history
  // decides whether it is.
  if (!parsed.empty() && !parsed.back().ended) parsed.back().in_progress = true;
  // Filtering comes after the marking above. Otherwise a last run that only removed packages would
  // be gone, and the mark could fall on an older run.
  for (AptRun& run : parsed)
    if (!run.installed.empty() || !run.upgraded.empty()) runs->push_back(std::move(run));
  return true;
}

namespace {

// What the whole history may cost: a machine with years of rotated logs of
// tens of MiB each would otherwise hold them all at once.
constexpr int64_t kMaxHistoryText = 64 << 20;

// A missing file does not come here, since ReadPackageLog answers it with S_FALSE first. A link
// that was not followed is reported like a denied access.
HRESULT ReadFailure(const base::OutsideFileStatus& status) {
  switch (status.error) {
    case base::OutsideFileError::kAccessDenied:
    case base::OutsideFileError::kLink:
      return HresultFromWin32(ERROR_ACCESS_DENIED);
    case base::OutsideFileError::kTooLarge:
      return HresultFromWin32(ERROR_FILE_TOO_LARGE);
    case base::OutsideFileError::kNotRegular:
      return HresultFromWin32(ERROR_INVALID_DATA);
    default:
      return E_FAIL;
  }
}

// The apt lock a running apt holds from start to end; its lock is not
// readable by users, so the kernel's lock table tells whether it is held.
// Only the inode number is compared: on btrfs and overlay file systems stat
// gives another device than the lock table.
bool AptLockHeld(const fs::path& root) {
  struct stat st {};
  if (::stat((root / "var/lib/dpkg/lock-frontend").c_str(), &st) != 0) return false;
  base::OutsideFileContent locks = base::ReadOutsideFile(fs::path("/proc/locks"), {.max_size = 16 << 20});
  // When the table cannot be read, the lock counts as not held, so an unfinished run is not shown
  // as going on.
  if (!locks.ok()) return false;
  const std::string inode = std::to_string(st.st_ino);
  for (std::string_view line : base::SplitStringPiece(locks.data, "\n", base::KEEP_WHITESPACE, base::SPLIT_WANT_NONEMPTY)) {
    if (line.find("->") != std::string_view::npos) continue;  // a waiter, not a holder
    // "1: POSIX  ADVISORY  WRITE 1234 08:01:131090 0 EOF": the part after the
    // device field's second colon is the inode.
    for (std::string_view word : base::SplitStringPiece(line, " ", base::KEEP_WHITESPACE, base::SPLIT_WANT_NONEMPTY)) {
      size_t first = word.find(':'), last = word.rfind(':');
      // In "08:01:131090" the first and last colons differ and "131090" is compared. "1:" has a
      // single colon, so first equals last and the word is skipped.
      if (first != 0 && first != std::string_view::npos && first != last && word.substr(last + 1) == inode)
        return true;
    }
  }
  return false;
}

}  // namespace

HRESULT ReadPackageLog(const fs::path& path, int64_t max_text, bool whole, std::string* text) {
  text->clear();
  bool compressed = path.extension() == ".gz";
  // For plain text wanted whole, file size and text size are the same, so the read itself enforces
  // max_text. A .gz file's size says little about its text, and a text that will be cut may be
  // longer than max_text, so both get the larger cap.
  int64_t cap = compressed || !whole ? std::max<int64_t>(kMaxLogSize, max_text) : max_text;
  base::OutsideFileContent file = base::ReadOutsideFile(path, {.max_size = cap});
  if (!file.ok()) {
    // Returned without a log line: a log can be rotated away between the listing and this read.
    if (file.status.error == base::OutsideFileError::kNotFound) return S_FALSE;
    LOG(WARNING) << "package log " << path.string() << " not read: " << file.status.ToString();
    return ReadFailure(file.status);
  }
  if (!compressed) {
    *text = std::move(file.data);
    // Reached only without whole; with it, the read has already refused anything longer.
    if (static_cast<int64_t>(text->size()) > max_text) text->resize(static_cast<size_t>(max_text));
    return S_OK;
  }
  // The clamp keeps a negative max_text from turning into a huge size_t limit.
  std::expected<std::string, base::GunzipError> inflated =
      base::Gunzip(file.data, static_cast<size_t>(std::max<int64_t>(max_text, 0)), whole);
  if (inflated) {
    *text = std::move(*inflated);
    return S_OK;
  }
  if (inflated.error() == base::GunzipError::kTooLarge) {
    LOG(WARNING) << "package log " << path.string() << " holds more than " << max_text << " bytes";
    return HresultFromWin32(ERROR_FILE_TOO_LARGE);
  }
  text->clear();
  LOG(WARNING) << "package log " << path.string() << " does not decompress";
  return HresultFromWin32(ERROR_INVALID_DATA);
}

std::vector<fs::path> RotatedLogs(const fs::path& dir, std::string_view name) {
  std::vector<fs::path> logs;
  // lstat lets a link count as present even when its target is gone, so it is listed and does not
  // end the search at its number.
  auto exists = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  };
  // A missing current log does not stop the search: after a rotation there may be only numbered
  // copies.
  if (fs::path current = dir / name; exists(current)) logs.push_back(current);
  for (int n = 1; n <= kMaxRotations; ++n) {
    std::string base_name = std::string(name) + "." + std::to_string(n);
    bool any = false;
    for (const char* suffix : {"", ".gz"}) {
      fs::path path = dir / (base_name + suffix);
      if (!exists(path)) continue;
      logs.push_back(path);
      any = true;
    }
    // With .1, .2.gz and .4 present, the search ends at 3 and .4 is not listed.
    if (!any) break;
  }
  return logs;
}

HRESULT ReadAptHistory(const fs::path& root, std::vector<AptRun>* runs) {
  runs->clear();
  const fs::path dir = root / "var/log/apt";
  const fs::path current = dir / "history.log";
  HRESULT first_failure = S_OK;
  bool any_read = false;
  int64_t left = kMaxHistoryText;
  std::string text;
  for (const fs::path& log : RotatedLogs(dir, "history.log")) {
    if (left <= 0) {
      LOG(WARNING) << "apt history: " << log.string() << " and older logs not read, " << kMaxHistoryText
                   << " bytes of history read";
      break;
    }
    HRESULT hr = ReadPackageLog(log, std::min(left, kMaxLogSize), true, &text);
    if (hr == S_FALSE) continue;
    // Too large with part of the budget spent means that the budget ran out, not that the log is
    // bad. After 40 MiB of text, a log of 30 MiB does not fit in the 24 left, and the loop ends
    // instead of going on to older logs and leaving a gap. With the full budget left, it counts as
    // this log's own failure below.
    if (hr == HresultFromWin32(ERROR_FILE_TOO_LARGE) && left < kMaxLogSize) {
      LOG(WARNING) << "apt history: " << log.string() << " and older logs not read, " << kMaxHistoryText - left
                   << " bytes of history read";
      break;
    }
    std::vector<AptRun> parsed;
    // The NUL search runs first because a NUL inside a value would get past the parser, which
    // checks only the characters of keys.
    if (hr == S_OK && (text.find('\0') != std::string::npos || !ParseAptHistory(text, &parsed))) {
      LOG(WARNING) << "apt history " << log.string() << " is not a history log; passed over";
      hr = HresultFromWin32(ERROR_INVALID_DATA);
    }
    // Failure codes are negative. Only the first is kept, and the older logs are still tried.
    if (hr < 0) {
      if (first_failure == S_OK) first_failure = hr;
      continue;
    }
    any_read = true;
    // Only logs that parsed are charged to the budget; a log passed over costs nothing.
    left -= static_cast<int64_t>(text.size());
    // The lock is tested last, so the lock table is read only when the current log really ends in
    // an open run.
    bool running = log == current && !parsed.empty() && parsed.back().in_progress && AptLockHeld(root);
    // Replaces the parser's provisional mark, so the last run of a rotated log is never left in
    // progress.
    if (!parsed.empty()) parsed.back().in_progress = running;
    // A log lists its oldest run first, so each is added in reverse; with the logs themselves
    // newest first, the whole list runs from new to old.
    runs->insert(runs->end(), std::make_move_iterator(parsed.rbegin()), std::make_move_iterator(parsed.rend()));
  }
  // One readable log is enough for success, even if others failed. With no logs at all,
  // first_failure is still S_OK.
  return any_read ? S_OK : first_failure;
}

}  // namespace win
