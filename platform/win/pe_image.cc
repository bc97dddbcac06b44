/*
 * Reads the version resource of a Windows executable from raw bytes. The file functions at the end
 * load the whole file, PeImage::Parse collects its directories and sections, FindResource walks
 * the resource tree to the version block, and VersionInfo turns that block into a tree of nodes
 * which is then queried by path. PeImage and the spans it returns point into the caller's bytes,
 * while VersionInfo and the results of the file functions own copies. A failure at any step comes
 * back as an empty result or false.
 */
#include "win/pe_image.h"

#include <algorithm>
#include <cstdio>

#include "base/outside_file.h"
#include "win/utf.h"

namespace win {
namespace {

// The root is depth 0, and a node at depth 6 keeps its value but its children are not read, which
// bounds the recursion on hostile nesting.
constexpr int kMaxVersionDepth = 6;
constexpr uint32_t kMaxSections = 96;

// Little-endian reads without a bounds check of their own: the caller must have shown with Fits or
// a size test that the bytes are there.
uint16_t U16(std::span<const uint8_t> d, uint64_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }
uint32_t U32(std::span<const uint8_t> d, uint64_t at) {
  return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
         (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
// The subtraction form cannot wrap, as at + size could: at is compared first, so d.size() - at is
// never negative.
bool Fits(std::span<const uint8_t> d, uint64_t at, uint64_t size) { return at <= d.size() && size <= d.size() - at; }
// Rounds up to a multiple of four: 13 gives 16, and 12 stays 12.
size_t Align4(size_t v) { return (v + 3) & ~static_cast<size_t>(3); }

}  // namespace

std::optional<PeImage> PeImage::Parse(std::span<const uint8_t> file) {
  // The first 64 bytes must exist before the header offset at 0x3C is read.
  if (!Fits(file, 0, 64) || file[0] != 'M' || file[1] != 'Z') return std::nullopt;
  const uint64_t pe = U32(file, 0x3C);
  // 24 bytes cover the four-byte signature and the 20-byte file header behind it. pe is 64 bits
  // wide, so adding to a 32-bit offset from the file cannot wrap.
  if (!Fits(file, pe, 24) || U32(file, pe) != 0x00004550) return std::nullopt;
  PeImage image;
  image.file_ = file;
  image.machine_ = U16(file, pe + 4);
  const uint32_t section_count = U16(file, pe + 6);
  const uint64_t optional_size = U16(file, pe + 20);
  const uint64_t optional = pe + 24;
  if (!Fits(file, optional, optional_size) || optional_size < 2) return std::nullopt;
  const uint16_t magic = U16(file, optional);
  // Where the directory count sits in the optional header. The two formats differ because PE32+
  // has wider address fields, and the directories follow right after the count.
  uint64_t count_at = 0;
  if (magic == 0x10B) {
    count_at = 92;
  } else if (magic == 0x20B) {
    count_at = 108;
    image.pe32_plus_ = true;
  } else {
    return std::nullopt;
  }
  // Without this check the subtraction in the next clamp would wrap for a short header.
  if (optional_size < count_at + 4) return std::nullopt;
  uint64_t directory_count = U32(file, optional + count_at);
  // The count in the file is only a claim, so it is cut to 16 and to what the header has room for.
  // A PE32 header of 224 bytes has room for (224 - 92 - 4) / 8 = 16 entries.
  directory_count = std::min<uint64_t>({directory_count, 16, (optional_size - count_at - 4) / 8});
  for (uint64_t i = 0; i < directory_count; ++i) {
    uint64_t at = optional + count_at + 4 + 8 * i;
    image.directories_.push_back({U32(file, at), U32(file, at + 4)});
  }
  if (section_count > kMaxSections) return std::nullopt;
  // The section table starts where the optional header ends by its declared size, not by the size
  // usual for the format.
  const uint64_t table = optional + optional_size;
  if (!Fits(file, table, 40ull * section_count)) return std::nullopt;
  for (uint32_t i = 0; i < section_count; ++i) {
    uint64_t at = table + 40ull * i;
    PeSection s;
    // A name that fills all eight bytes has no NUL, so the length ends the loop too.
    for (int c = 0; c < 8 && file[at + c]; ++c) s.name.push_back(static_cast<char>(file[at + c]));
    s.virtual_size = U32(file, at + 8);
    s.virtual_address = U32(file, at + 12);
    s.raw_size = U32(file, at + 16);
    s.raw_offset = U32(file, at + 20);
    image.sections_.push_back(s);
  }
  return image;
}

PeDataDirectory PeImage::directory(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= directories_.size()) return {};
  return directories_[index];
}

// The first section whose raw data holds the whole range decides. With a section at 0x2000, raw
// size 0x400 and raw offset 0x600, 16 bytes at 0x2010 lie at file offset 0x610.
std::optional<uint64_t> PeImage::RvaToOffset(uint32_t rva, uint32_t size) const {
  for (const PeSection& s : sections_) {
    const uint64_t start = s.virtual_address;
    // The raw size is the bound, not the virtual size: memory past the raw data is zero-filled at
    // load and has no bytes in the file.
    const uint64_t end = start + s.raw_size;
    if (rva < start || uint64_t{rva} + size > end) continue;
    const uint64_t offset = uint64_t{s.raw_offset} + (rva - start);
    // A section header may claim data beyond the end of the file, so the result is checked against
    // the file as well.
    if (!Fits(file_, offset, size)) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

std::optional<std::span<const uint8_t>> PeImage::FindResource(uint16_t type) const {
  const PeDataDirectory dir = directory(kImageDirectoryEntryResource);
  if (!dir.address) return std::nullopt;
  // Asking for 16 bytes makes sure that the header of the root directory is in the file before the
  // subspan is taken.
  std::optional<uint64_t> base = RvaToOffset(dir.address, 16);
  if (!base) return std::nullopt;
  // The tree's offsets are relative to its start and stay inside the file.
  std::span<const uint8_t> tree = file_.subspan(*base);

  // Type, then name, then language: three fixed levels, so no directory is
  // visited twice however the offsets point.
  uint64_t dir_at = 0;
  for (int level = 0; level < 3; ++level) {
    if (!Fits(tree, dir_at, 16)) return std::nullopt;
    // Named entries come first, then those with numeric ids. Both counts are 16 bits, so their sum
    // times eight cannot overflow here.
    const uint64_t entries = uint64_t{U16(tree, dir_at + 12)} + U16(tree, dir_at + 14);
    if (!Fits(tree, dir_at + 16, entries * 8)) return std::nullopt;
    std::optional<uint32_t> target;
    for (uint64_t i = 0; i < entries && !target; ++i) {
      const uint32_t name = U32(tree, dir_at + 16 + 8 * i);
      const uint32_t offset = U32(tree, dir_at + 16 + 8 * i + 4);
      const bool subdirectory = offset & 0x80000000u;
      // Only the type level is filtered. A set top bit marks an entry with a string name, which
      // cannot match a numeric type.
      if (level == 0 && ((name & 0x80000000u) || (name & 0xffff) != type)) continue;
      // The first two levels must lead to a directory and the last one to a data entry; an entry
      // of the wrong kind is passed over.
      if (subdirectory != (level < 2)) continue;
      target = offset & 0x7fffffffu;
    }
    if (!target) return std::nullopt;
    dir_at = *target;
  }
  if (!Fits(tree, dir_at, 16)) return std::nullopt;
  // Unlike the offsets in the tree, the address in a data entry is an RVA of the image, so it goes
  // through the section table again.
  const uint32_t data_rva = U32(tree, dir_at);
  const uint32_t data_size = U32(tree, dir_at + 4);
  std::optional<uint64_t> data = RvaToOffset(data_rva, data_size);
  if (!data) return std::nullopt;
  return file_.subspan(*data, data_size);
}

// Reads one block and, by recursion, its children. The header holds three words: length, value
// length and type. On success *length is the block's length cut to the data at hand, at least 6,
// so the caller's walk moves on.
bool VersionInfo::ParseNode(std::span<const uint8_t> data, int depth, Node* node, size_t* length) {
  if (data.size() < 6) return false;
  const size_t declared = U16(data, 0);
  const size_t value_length = U16(data, 2);
  node->type = U16(data, 4);
  // A block shorter than its own header would never move the walk on.
  if (declared < 6) return false;
  const size_t limit = std::min(declared, data.size());
  size_t pos = 6;
  bool ended = false;
  while (pos + 2 <= limit) {
    char16_t c = U16(data, pos);
    pos += 2;
    if (!c) {
      ended = true;
      break;
    }
    node->key.push_back(c);
  }
  if (!ended) return false;
  // Padding counts from the start of the block. Each child starts at a multiple of four in its
  // parent, so local and overall alignment agree. A one-letter key ends at 6 + 4 = 10, and the
  // value starts at 12.
  pos = Align4(pos);
  // Text blocks give the value length in UTF-16 units, binary ones in bytes.
  size_t value_bytes = node->type == 1 ? value_length * 2 : value_length;
  if (pos < limit) {
    value_bytes = std::min(value_bytes, limit - pos);
    node->value.assign(data.begin() + pos, data.begin() + pos + value_bytes);
    pos = Align4(pos + value_bytes);
  }
  while (depth < kMaxVersionDepth && pos + 6 <= limit) {
    Node child;
    size_t child_length = 0;
    // A bad child ends the list but not the parent, so the blocks read before it stay usable.
    if (!ParseNode(data.subspan(pos, limit - pos), depth + 1, &child, &child_length)) break;
    node->children.push_back(std::move(child));
    pos = Align4(pos + child_length);
  }
  *length = limit;
  return true;
}

std::optional<VersionInfo> VersionInfo::Parse(std::span<const uint8_t> block) {
  VersionInfo info;
  size_t length = 0;
  if (!ParseNode(block, 0, &info.root_, &length)) return std::nullopt;
  return info;
}

bool VersionInfo::QueryValue(std::string_view sub_block, std::vector<uint8_t>* value) const {
  const Node* node = &root_;
  size_t pos = 0;
  // Empty parts are skipped, so a lone backslash names the root and a doubled or trailing one
  // changes nothing. Among siblings with equal keys the first wins.
  while (pos < sub_block.size()) {
    size_t next = sub_block.find('\\', pos);
    if (next == std::string_view::npos) next = sub_block.size();
    std::string_view part = sub_block.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty()) continue;
    std::u16string key = Utf8ToUtf16(part);
    const Node* found = nullptr;
    for (const Node& child : node->children) {
      if (EqualsNoCase(child.key, key)) {
        found = &child;
        break;
      }
    }
    if (!found) return false;
    node = found;
  }
  *value = node->value;
  return true;
}

std::optional<std::string> VersionInfo::QueryString(std::string_view sub_block) const {
  std::vector<uint8_t> bytes;
  if (!QueryValue(sub_block, &bytes)) return std::nullopt;
  std::u16string text = BytesToUtf16(bytes.data(), bytes.size());
  // The stored value normally includes its terminator, so the text is cut at the first NUL.
  if (size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  return Utf16ToUtf8(text);
}

std::vector<uint32_t> VersionInfo::Translations() const {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> out;
  if (!QueryValue("\\VarFileInfo\\Translation", &bytes)) return out;
  // A trailing piece shorter than four bytes is ignored.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) out.push_back(U32(bytes, i));
  return out;
}

bool ReadImageFile(const std::filesystem::path& file, std::vector<uint8_t>* bytes) {
  // Module and product files sit in folders others can write: a FIFO or a
  // device under such a name is refused instead of blocking the read.
  // Libraries are commonly links to their versioned file, so links are followed.
  base::OutsideFileContent content =
      base::ReadOutsideFile(file, {.max_size = static_cast<int64_t>(kMaxImageFileSize), .follow_links = true});
  if (!content.ok()) return false;
  bytes->assign(content.data.begin(), content.data.end());
  return true;
}

std::optional<std::vector<uint8_t>> ReadFileVersionResource(const std::filesystem::path& file) {
  std::vector<uint8_t> bytes;
  if (!ReadImageFile(file, &bytes)) return std::nullopt;
  std::optional<PeImage> image = PeImage::Parse(bytes);
  if (!image) return std::nullopt;
  std::optional<std::span<const uint8_t>> resource = image->FindResource(kRtVersion);
  if (!resource || resource->empty()) return std::nullopt;
  // The resource points into the local bytes, so it must be copied before they go.
  return std::vector<uint8_t>(resource->begin(), resource->end());
}

bool GetFileVersionStrings(const std::filesystem::path& file, std::string* product_name, std::string* copyright) {
  std::optional<std::vector<uint8_t>> resource = ReadFileVersionResource(file);
  if (!resource) return false;
  std::optional<VersionInfo> info = VersionInfo::Parse(*resource);
  if (!info) return false;
  std::vector<uint32_t> translations = info->Translations();
  if (translations.empty()) return false;
  char table[64];
  // The key puts the language before the code page: 0x04B00409 gives \StringFileInfo\040904b0\.
  // Case does not matter, since the lookup ignores it.
  std::snprintf(table, sizeof(table), "\\StringFileInfo\\%04x%04x\\", translations[0] & 0xffff, translations[0] >> 16);
  if (auto text = info->QueryString(std::string(table) + "LegalCopyright")) *copyright = *text;
  if (auto text = info->QueryString(std::string(table) + "ProductName")) *product_name = *text;
  // True says that a translation was found, not that either text was.
  return true;
}

std::string GetFileProductName(const std::filesystem::path& file) {
  std::string product_name, copyright;
  GetFileVersionStrings(file, &product_name, &copyright);
  return product_name;
}

std::optional<std::string> GetFileProductVersion(const std::filesystem::path& file) {
  std::optional<std::vector<uint8_t>> resource = ReadFileVersionResource(file);
  if (!resource) return std::nullopt;
  std::optional<VersionInfo> info = VersionInfo::Parse(*resource);
  std::vector<uint8_t> fixed;
  // A lone backslash selects the root's value, and the two version words end at byte 24.
  if (!info || !info->QueryValue("\\", &fixed) || fixed.size() < 24) return std::nullopt;
  auto word = [&](size_t at) {
    return fixed[at] | fixed[at + 1] << 8 | fixed[at + 2] << 16 | static_cast<uint32_t>(fixed[at + 3]) << 24;
  };
  // Each word carries two parts, high half first: 0x000C0003 and 0x0028FFFF give 12.3.40.65535.
  const uint32_t ms = word(16), ls = word(20);
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xffff) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xffff);
}

}  // namespace win
