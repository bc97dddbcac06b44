#ifndef PLUGINS_SYSTEM_INFO_COMMON_TEXT_FILE_H_
#define PLUGINS_SYSTEM_INFO_COMMON_TEXT_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::sysinfo {

// Where the readers find the machine: the real one, or a fixture tree.
struct SystemRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string etc = "/etc";
  std::string var = "/var";
};

// Whole file with one open and few reads (procfs files report size 0), or
// nothing when it cannot be opened. errno is kept for the caller's log.
std::optional<std::string> ReadTextFile(const std::string& path);
// Into a caller's buffer, to keep per-second loops free of allocations.
bool ReadTextFileInto(const std::string& path, std::string* out);
// The whole text of a file kept open, read again from its start. A read
// shorter than asked ends it: procfs hands a file's whole text to one read
// that has room for it, and would build the text anew for a read at its end.
bool ReadOpenTextFile(int fd, std::string* out);

// First line without its line feed, trimmed; empty when unreadable.
std::string ReadFirstLine(const std::string& path);
bool ReadUint64File(const std::string& path, uint64_t* value);

std::string_view TrimWhitespace(std::string_view text);
std::vector<std::string_view> SplitWhitespace(std::string_view text);
bool ParseUint64(std::string_view text, uint64_t* value, int base = 10);

// Value of "key<sep>value" lines (such as /proc/meminfo or os-release).
std::optional<std::string_view> FindKeyValue(std::string_view text, std::string_view key, char separator);

// Entries of a directory (no "." and ".."); empty when unreadable.
std::vector<std::string> ListDirectory(const std::string& path);

// Comma-separated ranges such as "0-3,8".
std::vector<int> ParseCpuList(std::string_view text);


// Names compared with the ".exe" suffix also match without it.
bool ImageNameMatches(std::string_view image_name, std::string_view wanted);

}  // namespace zel::sysinfo

#endif  // PLUGINS_SYSTEM_INFO_COMMON_TEXT_FILE_H_
