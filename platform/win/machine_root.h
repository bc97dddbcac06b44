// The machine root: the directory under which the layer keeps the Windows
// state Linux has no equivalent for (registry, drive C:, environment table).
#pragma once

#include <cstdint>
#include <filesystem>

namespace win {

// The program's default root, used until SetMachineRoot is called.
std::filesystem::path DefaultMachineRoot();
std::filesystem::path MachineRoot();
// Points the layer at another root (tests, demos). Cached state is dropped.
void SetMachineRoot(const std::filesystem::path& root);
// Changes each time the root is set, so caches know when to reload.
uint64_t MachineRootGeneration();

}  // namespace win
