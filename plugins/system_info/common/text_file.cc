/*
 * Reads whole text files, either by path or through a descriptor the caller keeps open, and picks
 * values out of their text. The path readers build on one another: ReadUint64File parses the line
 * that ReadFirstLine cuts from ReadTextFile's result, which ReadTextFileInto fills. Trimming,
 * splitting and key lookup return views into the caller's text, so that text must outlive them.
 * Failure shows as false, nullopt or an empty result.
 */
#include "plugins/system_info/common/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>

#include "base/string_util.h"

namespace zel::sysinfo {

bool ReadTextFileInto(const std::string& path, std::string* out) {
  // Cleared before the open, so a failed open leaves no text of an earlier file behind.
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the error of the read is carried across it.
      int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReadOpenTextFile(int fd, std::string* out) {
  out->clear();
  char buffer[4096];
  for (;;) {
    // The offset is what has been gathered so far, so the descriptor's own position is neither
    // used nor moved and the next call starts at 0 again.
    ssize_t n = ::pread(fd, buffer, sizeof(buffer), static_cast<off_t>(out->size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buffer, static_cast<size_t>(n));
    // A text of exactly 4096 bytes takes a second pread, which returns 0 and ends the loop here.
    if (static_cast<size_t>(n) < sizeof(buffer)) return true;
  }
}

std::optional<std::string> ReadTextFile(const std::string& path) {
  std::string text;
  if (!ReadTextFileInto(path, &text)) return std::nullopt;
  return text;
}

std::string ReadFirstLine(const std::string& path) {
  std::optional<std::string> text = ReadTextFile(path);
  if (!text) return {};
  std::string_view view(*text);
  view = view.substr(0, view.find('\n'));
  return std::string(TrimWhitespace(view));
}

bool ReadUint64File(const std::string& path, uint64_t* value) {
  return ParseUint64(ReadFirstLine(path), value);
}

std::string_view TrimWhitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  size_t end = text.size();
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> SplitWhitespace(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

bool ParseUint64(std::string_view text, uint64_t* value, int base) {
  // from_chars takes no "0x" prefix itself. A bare "0x" is left as it is and fails below, because
  // parsing stops at the x.
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  // The whole text must be used up: "12kB" fails, although value then already holds 12.
  return ec == std::errc() && ptr == text.data() + text.size();
}

std::optional<std::string_view> FindKeyValue(std::string_view text, std::string_view key, char separator) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // The length test keeps the index of the separator in range, and the separator must follow the
    // key directly, so a longer key with the same beginning does not match.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == separator) {
      return TrimWhitespace(line.substr(key.size() + 1));
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<int> ParseCpuList(std::string_view text) {
  std::vector<int> cpus;
  text = TrimWhitespace(text);
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    size_t dash = part.find('-');
    uint64_t first = 0;
    uint64_t last = 0;
    if (dash == std::string_view::npos) {
      if (!ParseUint64(part, &first)) continue;
      last = first;
    } else if (!ParseUint64(part.substr(0, dash), &first) || !ParseUint64(part.substr(dash + 1), &last)) {
      continue;
    }
    // "0-3,8" gives 0, 1, 2, 3, 8, and a reversed range gives nothing. The fixed bound keeps a
    // huge range from filling memory.
    for (uint64_t cpu = first; cpu <= last && cpu < 65536; ++cpu) cpus.push_back(static_cast<int>(cpu));
  }
  return cpus;
}

namespace {
std::string_view WithoutExe(std::string_view name) {
  // A name that is nothing but ".exe" keeps it, so the result is not empty.
  if (name.size() > 4 && base::EndsWith(name, ".exe", base::CompareCase::INSENSITIVE_ASCII)) name.remove_suffix(4);
  return name;
}
}  // namespace

bool ImageNameMatches(std::string_view image_name, std::string_view wanted) {
  if (base::EqualsCaseInsensitiveASCII(image_name, wanted)) return true;
  return base::EqualsCaseInsensitiveASCII(WithoutExe(image_name), WithoutExe(wanted));
}

}  // namespace zel::sysinfo
