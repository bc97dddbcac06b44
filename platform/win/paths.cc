/*
 * Maps drive paths to real files, and compares and tidies Windows paths as text. MapWindowsPath
 * splits the path, picks the machine or user root, then walks the components on disk; the other
 * functions, apart from DriveDirectory, don't need the machine root.
 */
#include "win/paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/string_util.h"
#include "win/environment.h"
#include "win/machine_root.h"
#include "win/utf.h"

namespace win {

namespace fs = std::filesystem;

fs::path DriveDirectory(char drive_letter) {
  char lower = (drive_letter >= 'A' && drive_letter <= 'Z') ? drive_letter + 32 : drive_letter;
  return MachineRoot() / (std::string("drive_") + lower);
}

namespace {

std::vector<std::string> Components(std::string_view p) {
  std::vector<std::string> parts;
  // Skips the letter and colon; both callers check first that they are there.
  size_t i = 2;
  while (i <= p.size()) {
    size_t j = p.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // At the top ".." does nothing, so "C:\a\..\..\etc" gives just "etc".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  return parts;
}

// Whether the components lie in the user's profile folder (USERPROFILE).
bool InUserProfile(char drive, const std::vector<std::string>& parts) {
  std::optional<std::string> profile = GetEnvironmentVariable("USERPROFILE");
  if (!profile || profile->size() < 2 || (*profile)[1] != ':' ||
      !base::EqualsCaseInsensitiveASCII(profile->substr(0, 1), std::string_view(&drive, 1)))
    return false;
  std::vector<std::string> own = Components(*profile);
  // A profile of "C:" has no components and would otherwise match the whole drive.
  if (own.empty() || parts.size() < own.size()) return false;
  for (size_t i = 0; i < own.size(); ++i)
    if (!EqualsNoCaseUtf8(own[i], parts[i])) return false;
  return true;
}

}  // namespace

std::optional<fs::path> MapWindowsPath(std::string_view p) {
  if (p.size() < 2 || p[1] != ':') return std::nullopt;
  char d = p[0];
  if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'))) return std::nullopt;
  std::vector<std::string> parts = Components(p);
  fs::path out = DriveDirectory(d);
  if (InUserProfile(d, parts) && UserRoot() != MachineRoot()) {
    EnsureUserRoot();
    // Only the root changes; the drive folder keeps its name, such as drive_c.
    out = UserRoot() / out.filename();
  }
  bool exists = true;
  for (const std::string& part : parts) {
    if (exists) {
      std::error_code ec;
      // An exact name wins before the folder is searched without case.
      if (fs::exists(out / part, ec)) {
        out /= part;
        continue;
      }
      std::optional<std::string> match;
      for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Directory order isn't fixed, so among names that differ only in case the smallest is
        // taken, which keeps the result stable.
        if (EqualsNoCaseUtf8(name, part) && (!match || name < *match)) match = name;
      }
      if (match) {
        out /= *match;
        continue;
      }
      // Below a missing component nothing can exist, so the rest is appended without looking at
      // the disk.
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

namespace win {

std::string PathCommonPrefix(std::string_view a, std::string_view b) {
  constexpr std::string_view kSeparators = "\\/";
  size_t pa = 0, pb = 0;
  size_t matched = 0;  // components of `a` that `b` shares
  size_t end = 0;      // where the last shared component of `a` ends
  while (true) {
    size_t ea = std::min(a.find_first_of(kSeparators, pa), a.size());
    size_t eb = std::min(b.find_first_of(kSeparators, pb), b.size());
    std::string_view ca = a.substr(pa, ea - pa);
    std::string_view cb = b.substr(pb, eb - pb);
    // An empty component counts only in first place, for a leading separator. Later it ends the
    // match, so "C:\a\" against itself gives "C:\a".
    if (!EqualsNoCaseUtf8(ca, cb) || (matched && ca.empty())) break;
    ++matched;
    end = ea;
    // One path is used up, so the shared part can't grow.
    if (ea == a.size() || eb == b.size()) break;
    pa = ea + 1;
    pb = eb + 1;
  }
  if (!matched) return {};
  // A shared root alone ("C:" or the empty name before a leading separator)
  // keeps its separator, as the root is written with it.
  if (matched == 1 && end < a.size() && end < b.size()) return std::string(a.substr(0, end + 1));
  return std::string(a.substr(0, end));
}

std::string NormalizeWindowsPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  // "C:\" becomes "C:", while "\" alone stays. Of two trailing separators one remains.
  if (out.size() > 1 && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace win
