#include "win/machine_root.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/file_util.h"
#include "win/known_folders.h"

#ifndef ZC_WIN_DEFAULT_MACHINE_ROOT
#define ZC_WIN_DEFAULT_MACHINE_ROOT "/var/lib/zel_curavel/machine"
#endif

namespace win {

namespace fs = std::filesystem;

namespace {
struct Roots {
  fs::path machine;
  fs::path user;
  fs::path packages;
};
std::mutex g_mutex;
std::atomic<uint64_t> g_generation{1};
// Never destroyed: plug-in threads still starting when the program exits
// read the roots after static destructors have run.
Roots& Current() {
  static Roots* roots = new Roots{DefaultMachineRoot(), DefaultUserRoot(), "/"};
  return *roots;
}
}  // namespace

fs::path DefaultMachineRoot() { return ZC_WIN_DEFAULT_MACHINE_ROOT; }

fs::path DefaultUserRoot() {
  fs::path data;
  // An elevated run's environment is root's: the desktop user's data folder
  // is the one of that user's home.
  if (std::optional<ProfileUser> user = ElevatedProfileUser()) data = user->home / ".local" / "share";
  else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') data = xdg;
  else data = HomeDirectory() / ".local" / "share";
  return data / "zel_curavel" / "machine";
}

fs::path MachineRoot() {
  std::lock_guard lock(g_mutex);
  return Current().machine;
}

fs::path UserRoot() {
  std::lock_guard lock(g_mutex);
  return Current().user;
}

bool EnsureUserRoot() {
  fs::path root, machine;
  {
    std::lock_guard lock(g_mutex);
    root = Current().user;
    machine = Current().machine;
  }
  if (root == machine) return true;
  // Each missing component is made private to the user; existing ones stay.
  return base::CreateDirectory(base::FilePath(root.string()));
}

void SetMachineRoot(const fs::path& root) {
  std::lock_guard lock(g_mutex);
  Current() = {root, root, {}};
  g_generation.fetch_add(1);
}

void UseProgramRoots(const fs::path& machine_root) {
  fs::path user = DefaultUserRoot();
  std::lock_guard lock(g_mutex);
  Current() = {machine_root, user, "/"};
  g_generation.fetch_add(1);
}

fs::path PackageRecordsRoot() {
  std::lock_guard lock(g_mutex);
  return Current().packages;
}

void SetPackageRecordsRoot(const fs::path& root) {
  std::lock_guard lock(g_mutex);
  Current().packages = root;
  g_generation.fetch_add(1);
}

uint64_t MachineRootGeneration() { return g_generation.load(); }

}  // namespace win
