// The machine's own package records, read-only: dpkg's status with its list
// files, and apt's history logs. Both are outside input: every field is taken
// as text, bad stanzas and lines are passed over or reported, never trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "win/error_codes.h"

namespace win {

// One installed package of var/lib/dpkg/status.
struct InstalledPackage {
  std::string key_name;  // "name", or "name:arch" for a Multi-Arch: same package
  std::string name;
  std::string version;
  std::string maintainer;  // the maintainer's name, without the address
  uint64_t installed_size_kb = 0;
  bool essential_priority = false;  // Priority required or important
  int64_t list_time = 0;            // seconds since 1970 of var/lib/dpkg/info/<key_name>.list, 0 without
};

// The packages of <root>/var/lib/dpkg/status that are (partly) installed, in
// file order; one per key name. Empty when the file cannot be read.
std::vector<InstalledPackage> ReadInstalledPackages(const std::filesystem::path& root);
// The parse alone (no list files), for tests and fuzzing.
std::vector<InstalledPackage> ParseDpkgStatus(std::string_view text);

// One apt run that installed or upgraded packages.
struct AptRun {
  std::string start_date;   // "YYYY-MM-DD  HH:MM:SS" as written, local time
  std::string command_line;
  std::string installed;    // the Install: list as written
  std::string upgraded;     // the Upgrade: list as written
  std::string error;
  bool ended = false;        // an End-Date record closes the run
  bool in_progress = false;  // not ended, the last run of the current log, and apt holds its lock
};

// A log of the package system through the outside-file read, decompressed
// when its name ends in ".gz" (every member). At most max_text bytes of text
// are taken: with `whole` a longer text fails as too large, without it the
// text is cut there (and what lies beyond, damaged or not, is not looked at).
// S_OK; S_FALSE when the file does not exist; else the failure, with a log
// line: access denied, too large, ERROR_INVALID_DATA for a damaged or cut-off
// .gz, E_FAIL for a read error.
HRESULT ReadPackageLog(const std::filesystem::path& path, int64_t max_text, bool whole, std::string* text);
// <dir>/<name> and the copies logrotate leaves of it, newest first:
// <name>.1, <name>.1.gz, <name>.2, <name>.2.gz ... up to the first number
// with neither; only the names that exist.
std::vector<std::filesystem::path> RotatedLogs(const std::filesystem::path& dir, std::string_view name);

// apt's history under <root>/var/log/apt: history.log and its rotated
// copies (RotatedLogs), newest first; the runs are given newest first.
// Missing logs are an empty history. A log that cannot be read or does not
// parse (a NUL tail after a power loss, a damaged .gz) is passed over with a
// log line; the logs together give at most 64 MiB of text, older ones beyond
// that are not read. S_OK when some log was read or none exists, else the
// failure (HRESULT of a Win32 code) of the first log.
HRESULT ReadAptHistory(const std::filesystem::path& root, std::vector<AptRun>* runs);
// One log's text; false when a line is not a history record. A last run
// without an end is marked in_progress: it may still be going.
bool ParseAptHistory(std::string_view text, std::vector<AptRun>* runs);
// "YYYY-MM-DD  HH:MM:SS" (any run of spaces) read as local time; false when
// it is not that form.
bool AptDateToUnixSeconds(std::string_view text, int64_t* seconds);

}  // namespace win
