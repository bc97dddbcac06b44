/*
 * Chooses, creates and vets the per-user directory for runtime files, and turns arbitrary names
 * into file-name components. RuntimeDirectory takes its path from RuntimeDirectoryPath and hands
 * it to MakePrivateDirectory; RuntimeSubdirectory builds on that result and vets its own folder
 * the same way. An override kept behind a mutex comes before the environment and bypasses the
 * ownership and mode checks.
 */
#include "win/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "win/messages.h"

namespace win {

namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
std::optional<fs::path> g_override;

}  // namespace

bool MakePrivateDirectory(const fs::path& dir, DWORD* error) {
  // EEXIST falls through to the checks below, so when two processes race to create the folder,
  // both go on to inspect it.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = Win32FromErrno(errno);
    return false;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link fails S_ISDIR even if its target is a
  // suitable directory.
  if (lstat(dir.c_str(), &st) != 0) {
    if (error) *error = Win32FromErrno(errno);
    return false;
  }
  // Another user's folder, or one others may write to or look into, may
  // already hold their sockets and lock files: not ours to use.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    if (error) *error = ERROR_ACCESS_DENIED;
    return false;
  }
  // The owner can lack bits after a strict umask: 0277 turns the requested 0700 into 0500.
  if ((st.st_mode & 0700) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    if (error) *error = Win32FromErrno(errno);
    return false;
  }
  return true;
}

namespace {
std::optional<fs::path> Override() {
  std::lock_guard lock(g_mutex);
  return g_override;
}
}  // namespace

fs::path RuntimeDirectoryPath() {
  if (auto dir = Override()) return *dir;
  // An empty or relative value is skipped, since the result would depend on the working directory.
  if (const char* xdg = getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') return fs::path(xdg) / "zel_curavel";
  std::string uid = std::to_string(geteuid());
  fs::path run_user = fs::path("/run/user") / uid;
  struct stat st {};
  if (stat(run_user.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
    return run_user / "zel_curavel";
  return fs::path("/tmp") / ("zel_curavel-" + uid);
}

std::optional<fs::path> RuntimeDirectory(DWORD* error) {
  if (error) *error = ERROR_SUCCESS;
  if (auto dir = Override()) return dir;
  fs::path dir = RuntimeDirectoryPath();
  if (!MakePrivateDirectory(dir, error)) return std::nullopt;
  return dir;
}

std::optional<fs::path> RuntimeSubdirectory(std::string_view name, DWORD* error) {
  auto dir = RuntimeDirectory(error);
  if (!dir) return std::nullopt;
  fs::path sub = *dir / std::string(name);
  if (Override()) {
    // mkdir makes one level only, so the override directory itself must already exist.
    if (mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = Win32FromErrno(errno);
      return std::nullopt;
    }
    return sub;
  }
  if (!MakePrivateDirectory(sub, error)) return std::nullopt;
  return sub;
}

void SetRuntimeDirectoryForTesting(std::optional<fs::path> dir) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(dir);
}

std::string EscapeFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '.' || c == '{' || c == '}' || c == '-';
    if (keep) {
      out.push_back(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      // '%' is not a kept character and becomes %25, so a literal "%20" cannot collide with an
      // escaped space. The unsigned casts keep bytes above 0x7F from giving a negative index: 0xE9
      // becomes %E9.
      out.push_back('%');
      out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
  }
  // ".." becomes "%2E%2E". An empty name becomes "%00", because an empty component would leave the
  // path at the parent directory.
  if (out.empty() || out == "." || out == "..") {
    std::string escaped;
    for (char c : out) escaped += c == '.' ? "%2E" : std::string(1, c);
    return escaped.empty() ? "%00" : escaped;
  }
  return out;
}

}  // namespace win
