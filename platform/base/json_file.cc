/*
 * Parses the bytes only after a successful read; otherwise the value stays discarded and the
 * status says why.
 */
#include "base/json_file.h"

#include "base/json_text.h"

namespace base {

JsonFileContent ReadJsonFile(const std::filesystem::path& path, const OutsideFileOptions& options) {
  JsonFileContent content;
  OutsideFileContent file = ReadOutsideFile(path, options);
  content.status = file.status;
  if (file.ok()) content.value = ParseJsonText(file.data);
  return content;
}

}  // namespace base
