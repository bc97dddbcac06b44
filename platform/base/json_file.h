// A JSON file that someone else controls (settings, stored records), read
// through the outside-file read and parsed without throwing.
#ifndef BASE_JSON_FILE_H_
#define BASE_JSON_FILE_H_

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/outside_file.h"

namespace base {

struct JsonFileContent {
  // Discarded when the file could not be read or is not JSON.
  nlohmann::json value = nlohmann::json(nlohmann::json::value_t::discarded);
  // Why the file could not be read; ok for a file read whole, JSON or not.
  OutsideFileStatus status;

  bool ok() const { return status.ok() && !value.is_discarded(); }
};

JsonFileContent ReadJsonFile(const std::filesystem::path& path, const OutsideFileOptions& options);

}  // namespace base

#endif  // BASE_JSON_FILE_H_
