// Reading the files the library keeps or looks at, without exceptions and
// without hanging on what is not a plain file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tallyer {

// The whole content of the regular file at path, through the tree's
// outside-file reader. Nothing for a directory, FIFO, device or socket, a
// file above max_bytes, a link when !follow_links, or any open or read
// error.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t max_bytes, bool follow_links = true);

}  // namespace tallyer
