// File helpers the queriers share.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_QUERIER_FILES_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_QUERIER_FILES_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::plugin::system_info_querier {

// The whole file in one buffer, or nothing when it cannot be read. Files are
// copied rather than mapped: a mapped file that its writer shortens would
// kill the reader.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// A Windows folder path joined with a name: one "\" between them.
std::string JoinWindowsPath(std::string_view folder, std::string_view name);

// Names of the regular files of a folder (not recursive) that end with the
// suffix without regard to case, in the order Windows lists them: by name
// without regard to case.
std::vector<std::string> ListFilesEndingWith(const std::filesystem::path& folder, std::string_view suffix);

// Text after the last "\" or "/", trailing separators ignored.
std::string LastPathComponent(std::string_view path);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_QUERIER_FILES_H_
