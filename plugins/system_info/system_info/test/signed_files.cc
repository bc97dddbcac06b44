/*
 * Writes a PE image with a chosen product name and, when a signer is named, signs it by way of a
 * temporary .unsigned copy. Test authorities are kept by signer name, so later files of that
 * signer reuse the same leaf certificate.
 */
#include "plugins/system_info/system_info/test/signed_files.h"

#include <fstream>

#include "testing/pe_writer.h"

namespace zel::plugin::system_info::test {

bool SignedFiles::Write(const std::filesystem::path& file, const std::string& product_name,
                        const std::string& signer) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::vector<uint8_t> bytes = zc::testing::WritePeWithProductName(product_name);
  std::filesystem::path plain = signer.empty() ? file : std::filesystem::path(file.string() + ".unsigned");
  {
    // The enclosing block closes the stream, so the whole image is on disk before signing reads
    // it.
    std::ofstream out(plain, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  if (signer.empty()) return true;
  // A failed Create leaves a null entry here, so the next call for this signer tries again.
  std::unique_ptr<zc::testing::TestCa>& ca = signers_[signer];
  if (!ca) {
    zc::testing::TestCa::Options options;
    options.leaf_names = {};
    options.leaf_subject = {{"CN", signer}};
    ca = zc::testing::TestCa::Create(options);
    if (!ca) return false;
  }
  bool ok = zc::testing::SignPeFile(plain, file, ca->leaf_cert_path(), ca->leaf_key_path(), false);
  std::filesystem::remove(plain, ec);
  return ok;
}

}  // namespace zel::plugin::system_info::test
