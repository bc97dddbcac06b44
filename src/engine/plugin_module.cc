/*
 * Finds loadable files in a folder and opens one as a shared library. ListPluginModules filters by
 * name, file type and write permission and returns paths. A PluginModule built from such a path
 * ends in one of three states: not loaded with an error code, loaded with an entry point, or
 * loaded with a null entry and error 0. Callers must therefore check loaded() and entry()
 * separately.
 */
#include "src/engine/plugin_module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/string_util.h"

namespace zel {
namespace {

// Windows ERROR_MOD_NOT_FOUND: what a failed load reports.
constexpr int kModuleNotFound = 126;

// Code loaded into the process must not be writable by anyone but root or
// the user running it.
bool OnlyTrustedCanWrite(const struct stat& info) {
  // Mode 0775 has the group write bit and fails; 0755 passes on to the owner check.
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return false;
  return info.st_uid == 0 || info.st_uid == ::geteuid();
}

}  // namespace

PluginModule::PluginModule(const std::string& path) {
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps one
  // module's symbols from satisfying another's.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error_ = kModuleNotFound;
    return;
  }
  entry_ = reinterpret_cast<LoadPluginModuleFunction>(::dlsym(handle_, kLoadPluginModuleName));
}

PluginModule::PluginModule(PluginModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(other.error_), entry_(std::exchange(other.entry_, nullptr)) {}

PluginModule& PluginModule::operator=(PluginModule&& other) noexcept {
  handle_ = std::exchange(other.handle_, nullptr);
  error_ = other.error_;
  entry_ = std::exchange(other.entry_, nullptr);
  return *this;
}

PluginModule::~PluginModule() = default;  // stays loaded until the process ends

std::vector<std::string> ListPluginModules(const std::string& folder, std::vector<std::string>* refused) {
  std::vector<std::string> paths;
  struct stat folder_info;
  if (::stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) return paths;
  bool folder_trusted = OnlyTrustedCanWrite(folder_info);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return paths;
  const std::string suffix = std::string(kPluginModulePattern).substr(1);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (!base::EndsWith(name, suffix, base::CompareCase::INSENSITIVE_ASCII)) continue;
    std::string path = folder + "/" + name;
    struct stat info;
    // lstat does not follow links, so a symbolic link is skipped without being listed in refused.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!folder_trusted || !OnlyTrustedCanWrite(info)) {
      if (refused) refused->push_back(path);
      continue;
    }
    paths.push_back(std::move(path));
  }
  ::closedir(dir);
  return paths;
}

}  // namespace zel
