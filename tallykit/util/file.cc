#include "tallykit/util/file.h"

#include <algorithm>

#include "base/outside_file.h"

namespace tallyer {

std::optional<std::string> ReadRegularFile(const std::string& path, size_t max_bytes, bool follow_links) {
  const int64_t cap = static_cast<int64_t>(std::min<size_t>(max_bytes, INT64_MAX));
  base::OutsideFileContent file =
      base::ReadOutsideFile(base::FilePath(path), {.max_size = cap, .follow_links = follow_links});
  if (!file.ok()) return std::nullopt;
  return std::move(file.data);
}

}  // namespace tallyer
