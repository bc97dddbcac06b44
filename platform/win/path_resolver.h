// The one way a Windows path from data (registry values, records, payloads)
// becomes a file of this machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace win {

enum class PathVariables {
  kKeep,    // "%NAME%" stays as written
  kExpand,  // "%NAME%" is expanded from the Windows environment first
};

// The file a path names:
//  - a drive path ("C:\a\b", "c:/a/b") under the machine root, as MapWindowsPath
//    finds it (components without case, ".." never above the drive, the user's
//    profile under the user root);
//  - the long and device forms "\\?\C:\…", "\\.\C:\…" and the NT form
//    "\??\C:\…" as their drive path;
//  - "\SystemRoot\…" below the Windows folder;
//  - a native path ("/…") and a relative one as they stand.
// nullopt for an empty text and for what names no file here: UNC shares
// ("\\server\share", "\\?\UNC\…"), other devices and NT objects, a rooted path
// without a drive.
std::optional<std::filesystem::path> ResolveWindowsPath(std::string_view path,
                                                        PathVariables variables = PathVariables::kKeep);

}  // namespace win
