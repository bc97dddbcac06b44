// Image files for the scan tests: a product name in the version resource and,
// when asked, an Authenticode signature by a leaf of a test CA.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_TEST_SIGNED_FILES_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_TEST_SIGNED_FILES_H_

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "testing/test_ca.h"

namespace zel::plugin::system_info::test {

class SignedFiles {
 public:
  // Writes `file` (made with its folders) holding `product_name` (none when
  // empty), signed by `signer` as the leaf's common name (unsigned when empty).
  // False when writing or signing failed.
  bool Write(const std::filesystem::path& file, const std::string& product_name, const std::string& signer);

 private:
  std::map<std::string, std::unique_ptr<zc::testing::TestCa>> signers_;
};

}  // namespace zel::plugin::system_info::test

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_TEST_SIGNED_FILES_H_
