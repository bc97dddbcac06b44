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
  bool ended = false;       // an End-Date record closes the run
};

// apt's history under <root>/var/log/apt: history.log, then its rotated
// copies history.log.1, history.log.1.gz, .2.gz ... newest first; the runs
// are given newest first. Missing logs are an empty history.
// S_OK, or the failure (HRESULT of a Win32 code) of the first log that
// cannot be read (access denied, too large, a read error) or does not parse
// (ERROR_INVALID_DATA, also for a damaged .gz).
HRESULT ReadAptHistory(const std::filesystem::path& root, std::vector<AptRun>* runs);
// One log's text; false when a line is not a history record.
bool ParseAptHistory(std::string_view text, std::vector<AptRun>* runs);
// "YYYY-MM-DD  HH:MM:SS" (any run of spaces) read as local time; false when
// it is not that form.
bool AptDateToUnixSeconds(std::string_view text, int64_t* seconds);

}  // namespace win
