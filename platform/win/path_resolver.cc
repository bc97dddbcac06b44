/*
 * Sorts a path from data by its form and either maps it to a file of this machine or gives
 * nullopt. Variables are expanded first if asked for, then a local device prefix is removed, and
 * only then is the form judged. Drive and SystemRoot paths go on to MapWindowsPath.
 */
#include "win/path_resolver.h"

#include <string>

#include "win/environment.h"
#include "win/paths.h"
#include "win/utf.h"

namespace win {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDrivePath(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// "\\?\", "\\.\" and "\??\" in front of a drive path.
std::string_view WithoutLocalPrefix(std::string_view p) {
  if (p.size() < 4 || !IsSeparator(p[0]) || !IsSeparator(p[3])) return p;
  std::string_view middle = p.substr(1, 2);
  if ((IsSeparator(middle[0]) && (middle[1] == '?' || middle[1] == '.')) || middle == "??") return p.substr(4);
  return p;
}

}  // namespace

std::optional<std::filesystem::path> ResolveWindowsPath(std::string_view path, PathVariables variables) {
  std::string expanded;
  if (variables == PathVariables::kExpand && path.find('%') != std::string_view::npos) {
    expanded = ExpandEnvironmentStrings(path);
    path = expanded;
  }
  if (path.empty()) return std::nullopt;
  std::string_view local = WithoutLocalPrefix(path);
  // "//?/C:/x" also starts with a slash, but its prefix was removed, so it goes on as a drive
  // path.
  if (path[0] == '/' && local == path) return std::filesystem::path(path);
  if (IsDrivePath(local)) return MapWindowsPath(local);
  if (local != path) return std::nullopt;  // \\?\UNC\…, \\.\pipe\…, \??\UNC\…
  constexpr std::string_view kSystemRoot = "\\SystemRoot";
  // The name must end here or at a separator: "\SystemRootX\y" isn't below the Windows folder.
  if (path.size() >= kSystemRoot.size() && EqualsNoCaseUtf8(path.substr(0, kSystemRoot.size()), kSystemRoot) &&
      (path.size() == kSystemRoot.size() || IsSeparator(path[kSystemRoot.size()])))
    return MapWindowsPath(WindowsDirectory() + std::string(path.substr(kSystemRoot.size())));
  if (IsSeparator(path[0])) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace win
