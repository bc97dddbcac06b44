#ifndef ZC_TESTING_TEMP_DIR_H_
#define ZC_TESTING_TEMP_DIR_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace zc::testing {

// A fresh directory under the system temp folder, removed with everything in
// it when the object ends.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  bool IsValid() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `relative` (parent folders created) and returns the
  // full path; an empty path on failure.
  std::filesystem::path WriteFile(const std::filesystem::path& relative,
                                  std::string_view content) const;

  // Gives up ownership: the directory stays on disk.
  std::filesystem::path Take();

 private:
  std::filesystem::path path_;
};

// Whole contents of a file, or an empty string when it cannot be read.
std::string ReadFileToString(const std::filesystem::path& path);

}  // namespace zc::testing

#endif  // ZC_TESTING_TEMP_DIR_H_
