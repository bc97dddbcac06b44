#include "plugins/system_info/system_info_querier/querier_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::plugin::system_info_querier {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO put in place of a file must not stall the query.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string JoinWindowsPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

std::string LastPathComponent(std::string_view path) {
  size_t end = path.find_last_not_of("\\/");
  if (end == std::string_view::npos) return {};
  path = path.substr(0, end + 1);
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace zel::plugin::system_info_querier
