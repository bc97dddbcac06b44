/*
 * Produces the OS version facts from a replaceable source kept behind a mutex or, when none is
 * set, from uname and an os-release file. GetOsVersionFacts asks the source first; otherwise it
 * chooses the file and passes its path with the kernel release to ReadOsVersionFacts, which does
 * the parsing.
 */
#include "win/os_version.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "base/outside_file.h"

namespace win {

namespace {
// An os-release file is a few lines.
constexpr int64_t kMaxOsReleaseSize = 1 << 20;
std::mutex g_mutex;
// Built on first use, so a caller need not care about static initialization order. Callers hold
// g_mutex while they use the reference.
OsVersionSource& Source() {
  static OsVersionSource source;
  return source;
}

std::string Unquote(std::string v) {
  // The size check keeps a lone quote from serving as its own partner.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}
}  // namespace

OsVersionFacts ReadOsVersionFacts(const std::string& release, const std::string& os_release) {
  OsVersionFacts f;
  f.system_library_file_os = 0x40004;
  OsVersionNumbers n;
  uint32_t* fields[] = {&n.major, &n.minor, &n.build};
  size_t i = 0;
  for (uint32_t* field : fields) {
    size_t j = i;
    while (j < release.size() && release[j] >= '0' && release[j] <= '9') ++j;
    // "6.1.0-18-amd64" gives 6, 1 and 0, and the "-" ends the loop; "5.15" leaves build at 0.
    if (j > i) *field = static_cast<uint32_t>(std::strtoul(release.substr(i, j - i).c_str(), nullptr, 10));
    if (j >= release.size() || release[j] != '.') break;
    i = j + 1;
  }
  f.nt_version_numbers = n;
  f.rtl_version = n;
  f.version_ex = n;
  std::istringstream in(base::ReadOutsideFile(std::filesystem::path(os_release), {.max_size = kMaxOsReleaseSize, .follow_links = true}).data);
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.starts_with("PRETTY_NAME=")) f.product_name = Unquote(line.substr(12));
    if (line.starts_with("NAME=")) name = Unquote(line.substr(5));
  }
  // Decided after the loop, so the order of the two lines in the file does not matter.
  if (f.product_name.empty()) f.product_name = name;
  return f;
}

OsVersionFacts GetOsVersionFacts() {
  {
    std::lock_guard lock(g_mutex);
    // The source runs with g_mutex held, so it must not call this function or the setter:
    // std::mutex is not recursive.
    if (Source()) return Source()();
  }
  utsname u{};
  uname(&u);
  std::string os_release = "/etc/os-release";
  if (!base::OpenOutsideFile(std::filesystem::path(os_release), {.max_size = kMaxOsReleaseSize, .follow_links = true}).ok())
    os_release = "/usr/lib/os-release";
  return ReadOsVersionFacts(u.release, os_release);
}

void SetOsVersionSourceForTesting(OsVersionSource source) {
  std::lock_guard lock(g_mutex);
  Source() = std::move(source);
}

}  // namespace win
