#include "plugins/system_info/system_info_querier/querier_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/string_util.h"
#include "win/utf.h"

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

std::vector<std::string> ListFilesEndingWith(const std::filesystem::path& folder, std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec)) continue;
    std::string name = it->path().filename().string();
    if (base::EndsWith(name, suffix, base::CompareCase::INSENSITIVE_ASCII)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = win::CompareNoCase(win::Utf8ToUtf16(a), win::Utf8ToUtf16(b));
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

std::string LastPathComponent(std::string_view path) {
  size_t end = path.find_last_not_of("\\/");
  if (end == std::string_view::npos) return {};
  path = path.substr(0, end + 1);
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace zel::plugin::system_info_querier
