// File helpers the queriers share.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_QUERIER_FILES_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_QUERIER_FILES_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::plugin::system_info_querier {

// Caps of the history files: a crash report is a few KiB, a prefetch file
// at most what its header can declare.
inline constexpr int64_t kReportFileMaxSize = 4 << 20;
inline constexpr int64_t kPrefetchFileMaxSize = 64 << 20;

// The whole file in one buffer, or nothing (with a log line unless
// !log_skip) when it cannot be read, is not a regular file, is larger than
// max_size or is a link: the history folders are others' to write. Files are
// copied rather than mapped: a mapped file that its writer shortens would
// kill the reader.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, int64_t max_size, bool log_skip = true);

// A Windows folder path joined with a name: one "\" between them.
std::string JoinWindowsPath(std::string_view folder, std::string_view name);

// Names in a folder (not recursive) that end with the suffix without regard
// to case, in the order Windows lists them: by name without regard to case.
// Whatever is not a regular file is left to ReadWholeFile to refuse, with
// its log line.
std::vector<std::string> ListFilesEndingWith(const std::filesystem::path& folder, std::string_view suffix);

// Text after the last "\" or "/", trailing separators ignored.
std::string LastPathComponent(std::string_view path);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_QUERIER_FILES_H_
