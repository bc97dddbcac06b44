// Reading Windows executables: PE32 and PE32+ headers, sections, the resource
// tree and the version resource (VS_VERSIONINFO) with VerQueryValue paths.
// Files are outside input: every offset, size and count is checked against
// the file, and a bad file gives nothing, never a read past it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace win {

inline constexpr int kImageDirectoryEntryResource = 2;
inline constexpr int kImageDirectoryEntrySecurity = 4;
inline constexpr uint16_t kRtVersion = 16;

struct PeSection {
  std::string name;
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
};

struct PeDataDirectory {
  uint32_t address = 0;  // an RVA; for the certificate table a file offset
  uint32_t size = 0;
};

// A view over the bytes of one image file; the bytes must outlive it.
class PeImage {
 public:
  static std::optional<PeImage> Parse(std::span<const uint8_t> file);

  bool is_pe32_plus() const { return pe32_plus_; }
  uint16_t machine() const { return machine_; }
  const std::vector<PeSection>& sections() const { return sections_; }
  // A zero entry for an index the header does not have.
  PeDataDirectory directory(int index) const;

  // The file offset of `size` bytes at `rva`, when they lie inside one
  // section's raw data.
  std::optional<uint64_t> RvaToOffset(uint32_t rva, uint32_t size) const;

  // The data of the first resource of a type (first name, first language).
  std::optional<std::span<const uint8_t>> FindResource(uint16_t type) const;

  std::span<const uint8_t> file() const { return file_; }

 private:
  std::span<const uint8_t> file_;
  bool pe32_plus_ = false;
  uint16_t machine_ = 0;
  std::vector<PeSection> sections_;
  std::vector<PeDataDirectory> directories_;
};

// A parsed VS_VERSIONINFO block.
class VersionInfo {
 public:
  static std::optional<VersionInfo> Parse(std::span<const uint8_t> block);

  // VerQueryValue: "\" gives VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the
  // language and code-page pairs, "\StringFileInfo\040904b0\ProductName" a
  // text (UTF-16LE bytes without the NUL). Keys compare without case. False
  // when the path names no block.
  bool QueryValue(std::string_view sub_block, std::vector<uint8_t>* value) const;
  // A text value in UTF-8; nullopt when missing.
  std::optional<std::string> QueryString(std::string_view sub_block) const;
  // The entries of \VarFileInfo\Translation: language in the low word, code
  // page in the high word.
  std::vector<uint32_t> Translations() const;

 private:
  struct Node {
    std::u16string key;
    uint16_t type = 0;
    std::vector<uint8_t> value;
    std::vector<Node> children;
  };
  static bool ParseNode(std::span<const uint8_t> data, int depth, Node* node, size_t* length);

  Node root_;
};

// GetFileVersionInfoSize + GetFileVersionInfo: the raw version resource of a
// file; nullopt when the file cannot be read or has none.
std::optional<std::vector<uint8_t>> ReadFileVersionResource(const std::filesystem::path& file);

// GetFileVersionInfo + VerQueryValue: the ProductName and LegalCopyright of the
// first translation; a missing text leaves its output alone. False without a
// version resource or a translation entry.
bool GetFileVersionStrings(const std::filesystem::path& file, std::string* product_name, std::string* copyright);

// The ProductName of the first translation ("\StringFileInfo\%04x%04x\ProductName");
// empty when any step fails.
std::string GetFileProductName(const std::filesystem::path& file);

// The product version of the fixed block ("\\") as "a.b.c.d"; nullopt when the
// file has no version resource or the block is missing or short.
std::optional<std::string> GetFileProductVersion(const std::filesystem::path& file);

// Whole files are read up to this size; larger ones count as unreadable.
inline constexpr uint64_t kMaxImageFileSize = 256ull << 20;
bool ReadImageFile(const std::filesystem::path& file, std::vector<uint8_t>* bytes);

}  // namespace win
