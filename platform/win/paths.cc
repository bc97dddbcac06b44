#include "win/paths.h"

#include <system_error>
#include <vector>

#include "win/machine_root.h"
#include "win/utf.h"

namespace win {

namespace fs = std::filesystem;

fs::path DriveDirectory(char drive_letter) {
  char lower = (drive_letter >= 'A' && drive_letter <= 'Z') ? drive_letter + 32 : drive_letter;
  return MachineRoot() / (std::string("drive_") + lower);
}

std::optional<fs::path> MapWindowsPath(std::string_view p) {
  if (p.size() < 2 || p[1] != ':') return std::nullopt;
  char d = p[0];
  if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'))) return std::nullopt;
  std::vector<std::string> parts;
  size_t i = 2;
  while (i <= p.size()) {
    size_t j = p.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  fs::path out = DriveDirectory(d);
  bool exists = true;
  for (const std::string& part : parts) {
    if (exists) {
      std::error_code ec;
      if (fs::exists(out / part, ec)) {
        out /= part;
        continue;
      }
      std::optional<std::string> match;
      for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (EqualsNoCaseUtf8(name, part) && (!match || name < *match)) match = name;
      }
      if (match) {
        out /= *match;
        continue;
      }
      exists = false;
    }
    out /= part;
  }
  return out;
}

std::string WindowsDirectory() { return "C:\\Windows"; }
std::string SystemDirectory() { return "C:\\Windows\\System32"; }
std::string ProgramFilesDirectory() { return "C:\\Program Files"; }
std::string ProgramFilesX86Directory() { return "C:\\Program Files (x86)"; }
std::string ProgramDataDirectory() { return "C:\\ProgramData"; }

}  // namespace win
