// Known folders of the user, as native Linux paths: local application data is
// the XDG data home (<home>/.local/share), desktop and downloads come from
// <home>/.config/user-dirs.dirs (else <home>/Desktop, <home>/Downloads). The
// home is the password database's entry of the effective user.
#pragma once

#include <filesystem>
#include <optional>

namespace win {

std::filesystem::path HomeDirectory();
std::filesystem::path LocalAppDataDirectory();
std::filesystem::path DesktopDirectory();
std::filesystem::path DownloadsDirectory();
// The folder that holds the running program.
std::filesystem::path ProgramDirectory();

// nullopt returns to the password database.
void SetHomeDirectoryForTesting(std::optional<std::filesystem::path> home);

}  // namespace win
