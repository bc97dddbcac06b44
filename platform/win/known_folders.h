// Known folders of the user, as native Linux paths: local application data is
// the XDG data home (<home>/.local/share), desktop and downloads come from
// <home>/.config/user-dirs.dirs (else <home>/Desktop, <home>/Downloads). The
// home is the password database's entry of the effective user, or, for a run
// elevated for a desktop user, that user's (ElevatedProfileUser).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace win {

// The user whose profile a run works in.
struct ProfileUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;
};

// The user as the owner of a profile: a user of the password database other
// than root whose home is a folder (not a link) of that user's own.
std::optional<ProfileUser> ProfileUserOf(uid_t uid);

// An elevated program keeps its user's profile: with effective uid 0, the
// desktop user it was elevated for (pkexec's PKEXEC_UID, else the session's
// login user), when ProfileUserOf accepts that user; else nullopt, and the
// run keeps root's own profile.
std::optional<ProfileUser> ElevatedProfileUser();

// For a run elevated for a desktop user (ElevatedProfileUser), what this
// process makes in the user's home belongs to the user
// (base::SetProfileOwner); the programs the elevated program starts call it
// too. The user, or nullopt when the run keeps root's own profile.
std::optional<ProfileUser> WorkInElevatedProfile();

std::filesystem::path HomeDirectory();
std::filesystem::path LocalAppDataDirectory();
std::filesystem::path DesktopDirectory();
std::filesystem::path DownloadsDirectory();
// The folder that holds the running program.
std::filesystem::path ProgramDirectory();

// nullopt returns to the password database.
void SetHomeDirectoryForTesting(std::optional<std::filesystem::path> home);

}  // namespace win
