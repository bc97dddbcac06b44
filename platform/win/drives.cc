/*
 * Answers drive queries from the machine root: a drive exists if its directory does, and its
 * serial number comes from a text file named volumes. GetVolumeInformation checks the form of the
 * root, then the drive, then the serial, and sets a different last error for each failure.
 */
#include "win/drives.h"

#include <charconv>
#include <sstream>
#include <string>
#include <system_error>

#include "base/outside_file.h"
#include "win/machine_root.h"
#include "win/paths.h"

namespace win {
namespace {

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool DriveExists(char letter) {
  std::error_code ec;
  // The error_code overload turns a failed lookup into "no such drive" instead of an exception.
  return std::filesystem::is_directory(DriveDirectory(letter), ec);
}

// The serial number on the drive's line of <root>/volumes; lines of any other
// form are passed over.
bool ReadSerial(char letter, DWORD* serial) {
  std::istringstream in(
      base::ReadOutsideFile(MachineRoot() / "volumes", {.max_size = kMaxStateFileSize, .follow_links = true}).data);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view v(line);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    if (v.size() < 4 || !IsLetter(v[0]) || v[1] != ':' || (v[2] != ' ' && v[2] != '\t')) continue;
    // Only the line's letter is raised here, so the caller must pass an upper-case one.
    if (UpperLetter(v[0]) != letter) continue;
    v.remove_prefix(3);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    // Eight hex digits fill a DWORD. "C: 1A2B3C4D" is accepted, while "C: 1A2B-3C4D" has nine
    // characters and is passed over.
    if (v.empty() || v.size() > 8) continue;
    DWORD value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 16);
    if (ec != std::errc() || end != v.data() + v.size()) continue;
    *serial = value;
    // The first well-formed line for the drive wins.
    return true;
  }
  return false;
}

}  // namespace

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Bit 0 is A, so drives C and D alone give 0xC.
    if (DriveExists(letter)) mask |= DWORD{1} << (letter - 'A');
  }
  return mask;
}

bool GetVolumeInformation(std::string_view root, DWORD* volume_serial_number) {
  // "C:" without a slash is refused, as is any longer path.
  if (root.size() != 3 || !IsLetter(root[0]) || root[1] != ':' || (root[2] != '\\' && root[2] != '/')) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  char letter = UpperLetter(root[0]);
  if (!DriveExists(letter)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  DWORD serial = 0;
  if (!ReadSerial(letter, &serial)) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  // The pointer may be null, and the target is left alone on failure.
  if (volume_serial_number) *volume_serial_number = serial;
  return true;
}

}  // namespace win
