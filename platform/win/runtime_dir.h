// The per-user runtime directory that holds window sockets and mutex lock
// files: $XDG_RUNTIME_DIR/zel_curavel when that is set to an absolute path,
// else /run/user/<uid>/zel_curavel when /run/user/<uid> exists, else
// /tmp/zel_curavel-<uid>. It is made with mode 0700; one that belongs to
// another user, is not a directory or is open to others is refused
// (ERROR_ACCESS_DENIED).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "win/error_codes.h"

namespace win {

std::optional<std::filesystem::path> RuntimeDirectory(DWORD* error = nullptr);
// Where RuntimeDirectory looks, whether or not it is usable.
std::filesystem::path RuntimeDirectoryPath();
// A sub-folder (made 0700) of the runtime directory.
std::optional<std::filesystem::path> RuntimeSubdirectory(std::string_view name,
                                                         DWORD* error = nullptr);
// Points the layer at another directory, used as it is: its mode and those of
// sub-folders that already exist are left to the test.
void SetRuntimeDirectoryForTesting(std::optional<std::filesystem::path> dir);

// Makes the directory with mode 0700, or checks one that exists: it must be a
// directory (not a link) of the effective user with no group or other bits.
bool MakePrivateDirectory(const std::filesystem::path& dir, DWORD* error = nullptr);

// A name as one safe file-name component: [A-Za-z0-9_.{}-] kept, the rest
// as %XX; "." and ".." are escaped too.
std::string EscapeFileName(std::string_view name);

}  // namespace win
