/*
 * Finds the user's home and the folders under it. HomeDirectory tries the test override, then the
 * desktop user behind an elevated run, then the password database, and the data, desktop and
 * downloads folders build on its answer. The mutex guards only the override. ProgramDirectory
 * stands apart and asks /proc for the running executable.
 */
#include "win/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_util.h"
#include "win/process.h"

namespace win {

namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
std::optional<fs::path> g_home;

// XDG_<NAME>_DIR="$HOME/Desktop" from user-dirs.dirs.
std::optional<fs::path> UserDir(const char* name) {
  fs::path home = HomeDirectory();
  std::ifstream in(home / ".config" / "user-dirs.dirs");
  std::string key = std::string("XDG_") + name + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // relative_path() drops the slash left after $HOME; joining /Desktop as it stands would
    // replace home instead of extending it.
    if (v.starts_with("$HOME")) return home / fs::path(v.substr(5)).relative_path();
    if (!v.empty() && v[0] == '/') return fs::path(v);
  }
  return std::nullopt;
}
}  // namespace

std::optional<ProfileUser> ProfileUserOf(uid_t uid) {
  if (uid == 0) return std::nullopt;
  passwd pw{};
  passwd* found = nullptr;
  // The strings in pw point into this buffer, so it must live until the home path is copied out.
  std::vector<char> buf(16384);
  // getpwuid_r returns 0 with found null when the uid has no entry, so both are tested.
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/')
    return std::nullopt;
  struct stat st {};
  // lstat does not follow links, so a symlinked home fails S_ISDIR.
  if (lstat(pw.pw_dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return std::nullopt;
  return ProfileUser{uid, pw.pw_gid, fs::path(pw.pw_dir)};
}

std::optional<ProfileUser> ElevatedProfileUser() {
  if (geteuid() != 0) return std::nullopt;
  std::optional<uid_t> user = DesktopUser();
  return user ? ProfileUserOf(*user) : std::nullopt;
}

std::optional<ProfileUser> WorkInElevatedProfile() {
  std::optional<ProfileUser> user = ElevatedProfileUser();
  // The owner is set from ElevatedProfileUser, which does not look at the test override.
  if (user) base::SetProfileOwner(base::FilePath(user->home.string()), user->uid, user->gid);
  return user;
}

fs::path HomeDirectory() {
  {
    std::lock_guard lock(g_mutex);
    if (g_home) return *g_home;
  }
  if (std::optional<ProfileUser> user = ElevatedProfileUser()) return user->home;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir)
    return pw.pw_dir;
  return "/";
}

fs::path LocalAppDataDirectory() { return HomeDirectory() / ".local" / "share"; }

fs::path DesktopDirectory() { return UserDir("DESKTOP").value_or(HomeDirectory() / "Desktop"); }

fs::path DownloadsDirectory() {
  return UserDir("DOWNLOAD").value_or(HomeDirectory() / "Downloads");
}

fs::path ProgramDirectory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

void SetHomeDirectoryForTesting(std::optional<fs::path> home) {
  std::lock_guard lock(g_mutex);
  g_home = std::move(home);
}

}  // namespace win
