// Writes the seed corpus of pe_image_fuzz into the folder given: the images
// the tests use, unsigned and signed by a test certificate.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/pe_writer.h"
#include "testing/test_ca.h"

namespace {

// Returns the path written, so that an image can serve as input for signing.
std::filesystem::path Write(const std::filesystem::path& dir, const std::string& name,
                            const std::vector<uint8_t>& bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return dir / name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  using zc::testing::VersionResource;
  // The translations list 0407 first while the tables begin with 040904B0, and the two product
  // names differ, so a lookup by translation order and one by table order give different results.
  // A table's name is its language and code page in hex: {0x0409, 0x04B0} is "040904B0".
  VersionResource two_tables{.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}},
                             .tables = {{"040904B0", {{"ProductName", "Kalvo"}}}, {"040704E4", {{"ProductName", "K"}}}}};
  Write(dir, "pe32", zc::testing::WritePeImage({.pe32_plus = false, .version = two_tables}));
  Write(dir, "no_resources", zc::testing::WritePeImage({}));
  Write(dir, "no_product_name", zc::testing::WritePeWithProductName(""));
  std::filesystem::path plain = Write(dir, "pe32_plus", zc::testing::WritePeWithProductName("Kalvo"));

  zc::testing::TestCa::Options options;
  options.leaf_names = {};
  options.leaf_subject = {{"O", "Kalvo Software"}, {"CN", "Kalvo Code Signing"}};
  std::unique_ptr<zc::testing::TestCa> ca = zc::testing::TestCa::Create(options);
  // Only the subject changes; the other options carry over from the first certificate.
  options.leaf_subject = {{"O", "Kalvo Nested"}};
  std::unique_ptr<zc::testing::TestCa> second = zc::testing::TestCa::Create(options);
  std::string error;
  // The order matters: both pointers are tested before use, and "nested" takes "signed" as its
  // input, so the first signing must have succeeded. The || chain stops at the first failure.
  if (!ca || !second ||
      !zc::testing::SignPeFile(plain, dir / "signed", ca->leaf_cert_path(), ca->leaf_key_path(), false, &error) ||
      !zc::testing::SignPeFile(dir / "signed", dir / "nested", second->leaf_cert_path(), second->leaf_key_path(),
                               true, &error)) {
    // The text after the colon is empty when a certificate could not be created, since only
    // SignPeFile fills it.
    std::fprintf(stderr, "signing failed: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
