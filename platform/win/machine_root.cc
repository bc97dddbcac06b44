#include "win/machine_root.h"

#include <atomic>
#include <mutex>

#ifndef ZC_WIN_DEFAULT_MACHINE_ROOT
#define ZC_WIN_DEFAULT_MACHINE_ROOT "/var/lib/zel_curavel/machine"
#endif

namespace win {

namespace {
std::mutex g_mutex;
std::atomic<uint64_t> g_generation{1};
std::filesystem::path& Root() {
  static std::filesystem::path root = DefaultMachineRoot();
  return root;
}
}  // namespace

std::filesystem::path DefaultMachineRoot() { return ZC_WIN_DEFAULT_MACHINE_ROOT; }

std::filesystem::path MachineRoot() {
  std::lock_guard lock(g_mutex);
  return Root();
}

void SetMachineRoot(const std::filesystem::path& root) {
  std::lock_guard lock(g_mutex);
  Root() = root;
  g_generation.fetch_add(1);
}

uint64_t MachineRootGeneration() { return g_generation.load(); }

}  // namespace win
