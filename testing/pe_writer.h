// Small Windows executables for the tests: PE32 or PE32+ images with one code
// section and, when asked, a resource section holding a version resource; and
// Authenticode signing of such files with osslsigncode.
#ifndef ZC_TESTING_PE_WRITER_H_
#define ZC_TESTING_PE_WRITER_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zc::testing {

struct VersionStringTable {
  std::string key = "040904B0";  // language and code page as eight hex digits
  std::vector<std::pair<std::string, std::string>> strings;
};

struct VersionResource {
  // Each entry: language (low word) and code page (high word) of a Translation value.
  std::vector<std::pair<uint16_t, uint16_t>> translations =
      std::vector<std::pair<uint16_t, uint16_t>>(1, {0x0409, 0x04B0});
  std::vector<VersionStringTable> tables;
  // The fixed block's product version (most and least significant words).
  uint32_t product_version_ms = 0x00010000;
  uint32_t product_version_ls = 0x00010000;
};

struct PeOptions {
  bool pe32_plus = true;
  std::optional<VersionResource> version;
};

// A VS_VERSIONINFO block as the resource holds it.
std::vector<uint8_t> WriteVersionInfo(const VersionResource& version);

// A whole image file.
std::vector<uint8_t> WritePeImage(const PeOptions& options);

// Shorthand: an image whose 040904B0 table holds ProductName (none when empty).
std::vector<uint8_t> WritePeWithProductName(const std::string& product_name);

// Signs `in` into `out` with the certificate and key (PEM files); `nest` adds
// a second signature to a file that is signed already. No time stamp.
// False, with osslsigncode's output in `error`, when signing failed.
bool SignPeFile(const std::filesystem::path& in, const std::filesystem::path& out,
                const std::filesystem::path& cert, const std::filesystem::path& key, bool nest,
                std::string* error = nullptr);

}  // namespace zc::testing

#endif  // ZC_TESTING_PE_WRITER_H_
