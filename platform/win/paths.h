// Windows paths as data: drive paths mapped to directories under the machine
// root, and the system's well-known folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace win {

// The drive step of ResolveWindowsPath (win/path_resolver.h), which callers
// use: "C:\Windows\System32\x.dll" -> <root>/drive_c/<existing components>. Each
// component is found without regard to case; components that do not exist are
// appended as written. "." is dropped and ".." never climbs above the drive.
// Accepts "\" and "/" as separators. nullopt for anything without a drive letter.
std::optional<std::filesystem::path> MapWindowsPath(std::string_view windows_path);

// The directory that stands for a drive letter.
std::filesystem::path DriveDirectory(char drive_letter);

// Well-known folders as Windows paths.
std::string WindowsDirectory();      // C:\Windows
std::string SystemDirectory();       // C:\Windows\System32
std::string ProgramFilesDirectory();     // C:\Program Files
std::string ProgramFilesX86Directory();  // C:\Program Files (x86)
std::string ProgramDataDirectory();      // C:\ProgramData

// PathCommonPrefix: the leading part of `a` made of whole components that `b`
// shares, compared without case ("C:\a\b", "c:\A\c" -> "C:\a"; two paths that
// share only the drive give "C:\"). Empty when nothing is shared. "\" and "/"
// both separate components.
std::string PathCommonPrefix(std::string_view a, std::string_view b);

// Every "/" becomes "\"; one trailing "\" is dropped unless the path is that
// one character.
std::string NormalizeWindowsPath(std::string_view path);

}  // namespace win
