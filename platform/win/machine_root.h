// The machine root: the directory under which the layer keeps the Windows
// state Linux has no equivalent for (registry, drive C:, environment table).
// What belongs to the user (HKEY_CURRENT_USER, the profile folder under
// C:\Users) lives in the user root, in the user's own data folder, so that a
// normal user can write it; the machine-wide rest is only read by them.
#pragma once

#include <cstdint>
#include <filesystem>

namespace win {

// The program's default machine root.
std::filesystem::path DefaultMachineRoot();
// $XDG_DATA_HOME/zel_curavel/machine when XDG_DATA_HOME is an absolute path,
// else <home>/.local/share/zel_curavel/machine (home from known_folders.h).
std::filesystem::path DefaultUserRoot();

std::filesystem::path MachineRoot();
std::filesystem::path UserRoot();
// Creates the user root (and missing parents) with mode 0700 when it is not
// the machine root. False when it cannot be made.
bool EnsureUserRoot();

// Points the layer at one fixture root that holds both (tests, demos).
// Cached state is dropped.
void SetMachineRoot(const std::filesystem::path& root);
// The program's layout: machine-wide state under machine_root, the user's
// under DefaultUserRoot(). In force at start.
void UseProgramRoots(const std::filesystem::path& machine_root = DefaultMachineRoot());
// Where the machine's own package records are read beside the machine root
// (dpkg's status and list files, apt's history): "/" in the program's layout,
// none (empty) under a fixture root.
std::filesystem::path PackageRecordsRoot();
// A fixture of var/lib/dpkg and var/log/apt under root; empty turns them off.
void SetPackageRecordsRoot(const std::filesystem::path& root);
// Changes each time a root is set, so caches know when to reload.
uint64_t MachineRootGeneration();

// The cap for reading one of the machine root's small state files (JSON
// records, line tables): far beyond what a real one holds.
inline constexpr int64_t kMaxStateFileSize = 16 << 20;

}  // namespace win
