/*
 * Creates a uniquely named directory for a test and deletes it again on destruction. An empty
 * path_ is the one sign that nothing is owned, whether creation failed or Take handed the
 * directory over.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace zc::testing {

ScopedTempDir::ScopedTempDir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "zc_test_XXXXXX").string();
  // mkdtemp replaces the X characters inside templ, so templ holds the real name only after the
  // call.
  if (mkdtemp(templ.data()) != nullptr) path_ = templ;
}

ScopedTempDir::~ScopedTempDir() {
  if (path_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScopedTempDir::WriteFile(
    const std::filesystem::path& relative, std::string_view content) const {
  if (path_.empty()) return {};
  std::filesystem::path full = path_ / relative;
  std::error_code ec;
  std::filesystem::create_directories(full.parent_path(), ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  if (!out) return {};
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) return {};
  return full;
}

std::filesystem::path ScopedTempDir::Take() {
  std::filesystem::path p = std::move(path_);
  // A moved-from path has an unspecified value; clearing it makes sure the destructor skips the
  // directory.
  path_.clear();
  return p;
}

std::string ReadFileToString(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zc::testing
