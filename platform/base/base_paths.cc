/*
 * Resolves path keys to files and directories from the environment and system calls. PathProvider
 * picks the case, and helpers find the executable, module and home paths. An unknown key or failed
 * lookup returns false before result is written, so the caller's value stays as it was.
 */
#include "base/base_paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "base/file_util.h"

namespace base {

namespace {

bool ExePath(FilePath* out) {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the returned length marks the end of the path.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return false;
  *out = FilePath(std::string_view(buf, static_cast<size_t>(n)));
  return true;
}

bool ModulePath(FilePath* out) {
  Dl_info info;
  // The address of a function defined here leads dladdr to the shared library or executable that
  // contains this code.
  if (dladdr(reinterpret_cast<void*>(&PathProvider), &info) == 0 ||
      !info.dli_fname || !*info.dli_fname)
    return ExePath(out);
  const FilePath module = MakeAbsoluteFilePath(FilePath(info.dli_fname));
  if (module.empty()) return ExePath(out);
  *out = module;
  return true;
}

bool HomeDir(FilePath* out) {
  const char* home = getenv("HOME");
  // An unset, empty or relative HOME is passed over for the passwd entry of the real user id.
  if (home && *home == '/') {
    *out = FilePath(home);
    return true;
  }
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  // A user without an entry also gives 0, but with result null, hence the second test.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 &&
      result && result->pw_dir && *result->pw_dir == '/') {
    *out = FilePath(result->pw_dir);
    return true;
  }
  return false;
}

}  // namespace

bool PathProvider(int key, FilePath* result) {
  FilePath p;
  switch (key) {
    case DIR_CURRENT:
      if (!GetCurrentDirectory(&p)) return false;
      break;
    case FILE_EXE:
      if (!ExePath(&p)) return false;
      break;
    case DIR_EXE:
      if (!ExePath(&p)) return false;
      p = p.DirName();
      break;
    case FILE_MODULE:
      if (!ModulePath(&p)) return false;
      break;
    case DIR_MODULE:
      if (!ModulePath(&p)) return false;
      p = p.DirName();
      break;
    case DIR_TEMP:
      if (!GetTempDir(&p)) return false;
      break;
    case DIR_HOME:
      if (!HomeDir(&p)) return false;
      break;
    case DIR_LOCAL_APP_DATA: {
      const char* xdg = getenv("XDG_DATA_HOME");
      // A relative XDG_DATA_HOME counts as unset; with HOME=/home/u the path is then
      // /home/u/.local/share.
      if (xdg && *xdg == '/') {
        p = FilePath(xdg);
      } else {
        if (!HomeDir(&p)) return false;
        p = p.Append(".local/share");
      }
      break;
    }
    case DIR_USER_DESKTOP:
      if (!HomeDir(&p)) return false;
      p = p.Append("Desktop");
      break;
    default:
      return false;
  }
  *result = p;
  return true;
}

}  // namespace base
