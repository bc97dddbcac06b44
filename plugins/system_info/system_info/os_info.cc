#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/logging.h"
#include "plugins/system_info/system_info/machine_facts.h"

namespace zel::plugin::system_info {

using sysinfo::FindKeyValue;
using sysinfo::ReadTextFile;

namespace {
std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}
}  // namespace

std::string GetOsName(const MachineSources& sources) {
  std::optional<std::string> text = ReadTextFile(sources.roots.etc + "/os-release");
  if (!text) {
    LOG(INFO) << "open nt version failed, code " << errno;
    return {};
  }
  if (auto pretty = FindKeyValue(*text, "PRETTY_NAME", '=')) return Unquote(*pretty);
  if (auto name = FindKeyValue(*text, "NAME", '=')) {
    std::string result = Unquote(*name);
    if (auto version = FindKeyValue(*text, "VERSION", '=')) result += " " + Unquote(*version);
    return result;
  }
  LOG(INFO) << "query product name failed, code " << ENOENT;
  return {};
}

std::string OsVersionFromRelease(const std::string& release) {
  uint64_t parts[3] = {0, 0, 0};
  size_t pos = 0;
  int count = 0;
  while (count < 3 && pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
    size_t end = pos;
    while (end < release.size() && release[end] >= '0' && release[end] <= '9') ++end;
    sysinfo::ParseUint64(std::string_view(release).substr(pos, end - pos), &parts[count++]);
    if (end >= release.size() || release[end] != '.') break;
    pos = end + 1;
  }
  if (count == 0) return {};
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

uint64_t GetOsInstallTime(const MachineSources& sources) {
  // The configuration folder is made when the system is installed.
  struct statx st {};
  if (statx(AT_FDCWD, sources.roots.etc.c_str(), 0, STATX_BTIME, &st) != 0) {
    LOG(INFO) << "open nt version failed, code " << errno;
    return 0;
  }
  if (!(st.stx_mask & STATX_BTIME)) {
    LOG(INFO) << "query install date failed, code " << ENODATA;
    return 0;
  }
  return static_cast<uint64_t>(st.stx_btime.tv_sec);
}

uint64_t ReadBootTime(const MachineSources& sources) {
  std::optional<std::string> text = ReadTextFile(sources.roots.proc + "/stat");
  uint64_t boot = 0;
  if (!text) return 0;
  if (auto value = FindKeyValue(*text, "btime", ' ')) sysinfo::ParseUint64(*value, &boot);
  return boot;
}

}  // namespace zel::plugin::system_info
