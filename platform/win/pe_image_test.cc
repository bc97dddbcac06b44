/*
 * These tests build small executables and version blocks in memory, then read them back through
 * the parser or, by way of a temporary file, through the file functions. The good cases check both
 * header formats, the choice of the string table and the version numbers. The bad cases cut the
 * file short, overwrite lengths and offsets, or put a FIFO in its place, and expect an empty
 * result instead of a crash or a hang.
 */
#include "win/pe_image.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/pe_writer.h"
#include "testing/temp_dir.h"

namespace win {
namespace {

using zc::testing::PeOptions;
using zc::testing::VersionResource;
using zc::testing::VersionStringTable;

// Goes through a real file so that reading, parsing and querying are tested together. The
// temporary directory lasts only for this call, and the name is returned by value.
std::string ProductNameOf(const std::vector<uint8_t>& bytes) {
  zc::testing::ScopedTempDir dir;
  std::filesystem::path file =
      dir.WriteFile("app.exe", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return GetFileProductName(file);
}

TEST(PeImageTest, HeadersAndSectionsOfBothFormats) {
  for (bool plus : {false, true}) {
    VersionResource version;
    version.tables.push_back({.strings = {{"ProductName", "Kalvo"}}});
    std::vector<uint8_t> bytes = zc::testing::WritePeImage({.pe32_plus = plus, .version = version});
    std::optional<PeImage> image = PeImage::Parse(bytes);
    ASSERT_TRUE(image) << plus;
    EXPECT_EQ(image->is_pe32_plus(), plus);
    EXPECT_EQ(image->machine(), plus ? 0x8664 : 0x014C);
    ASSERT_EQ(image->sections().size(), 2u);
    EXPECT_EQ(image->sections()[1].name, ".rsrc");
    PeDataDirectory resources = image->directory(kImageDirectoryEntryResource);
    // The resource directory starts its section here, so its RVA must map exactly to the section's
    // raw offset.
    EXPECT_EQ(image->RvaToOffset(resources.address, 16), image->sections()[1].raw_offset);
    // The start lies in the section but the range does not, and a partial fit must not count.
    EXPECT_FALSE(image->RvaToOffset(resources.address, 0x10000)) << "past the section's data";
    EXPECT_TRUE(image->FindResource(kRtVersion));
    EXPECT_FALSE(image->FindResource(3)) << "no icon";
    EXPECT_EQ(ProductNameOf(bytes), "Kalvo");
  }
}

// The table is chosen by the first translation alone. Another table with a ProductName is no
// fallback, as the last case shows.
TEST(PeImageTest, ProductNameFollowsTheFirstTranslation) {
  struct Case {
    const char* what;
    VersionResource version;
    const char* expected;
  } cases[] = {
      {"upper-case table key found through the lower-case path",
       {.translations = {{0x0409, 0x04B0}}, .tables = {{"040904B0", {{"ProductName", "Kalvo Guard"}}}}},
       "Kalvo Guard"},
      {"the first translation decides",
       {.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}},
        .tables = {{"040904B0", {{"ProductName", "English"}}}, {"040704E4", {{"ProductName", "Deutsch"}}}}},
       "Deutsch"},
      {"no ProductName", {.tables = {{"040904B0", {{"CompanyName", "Zel"}}}}}, ""},
      {"no translation", {.translations = {}, .tables = {{"040904B0", {{"ProductName", "X"}}}}}, ""},
      {"translation without its table", {.translations = {{0x0411, 0x03A4}}, .tables = {{"040904B0", {{"ProductName", "X"}}}}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProductNameOf(zc::testing::WritePeImage({.version = c.version})), c.expected) << c.what;
  }
  // An image without a version resource gives the same empty name as one without the text.
  EXPECT_EQ(ProductNameOf(zc::testing::WritePeImage({})), "") << "no resources";
}

TEST(PeImageTest, VersionQueriesIgnoreCaseAndGiveTheFixedInfo) {
  std::vector<uint8_t> block = zc::testing::WriteVersionInfo(
      {.tables = {{"040904B0", {{"ProductName", "Kalvo"}, {"FileVersion", "1.2"}}}}});
  std::optional<VersionInfo> info = VersionInfo::Parse(block);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->QueryString("\\stringfileinfo\\040904b0\\PRODUCTNAME"), "Kalvo");
  EXPECT_EQ(info->QueryString("\\StringFileInfo\\040904B0\\FileVersion"), "1.2");
  // A missing last part fails the query instead of giving the value of the table above it.
  EXPECT_FALSE(info->QueryString("\\StringFileInfo\\040904B0\\Missing"));
  std::vector<uint8_t> fixed;
  ASSERT_TRUE(info->QueryValue("\\", &fixed));
  ASSERT_GE(fixed.size(), 4u);
  // The signature that starts the fixed block shows that the root's value begins at the right
  // aligned offset.
  EXPECT_EQ(fixed[0] | fixed[1] << 8 | fixed[2] << 16 | static_cast<uint32_t>(fixed[3]) << 24, 0xFEEF04BDu);
  // Language 0x0409 is in the low word and code page 0x04B0 in the high one. The block was built
  // without naming a translation, so this pair is the writer's default.
  EXPECT_EQ(info->Translations(), std::vector<uint32_t>{0x04B00409u});
}

TEST(PeImageTest, BadVersionBlocksEndTheWalk) {
  std::vector<uint8_t> block = zc::testing::WriteVersionInfo({.tables = {{"040904B0", {{"ProductName", "K"}}}}});
  // A child whose length is 0 would never move the walk on.
  std::vector<uint8_t> zero_child = block;
  size_t child = 0;
  // Keys are UTF-16LE, so the letters are two bytes apart. The first key that starts with "Str" is
  // StringFileInfo, and its block begins six header bytes before it.
  for (size_t i = 6; i + 30 < zero_child.size(); i += 2) {
    if (zero_child[i] == 'S' && zero_child[i + 2] == 't' && zero_child[i + 4] == 'r') {
      child = i - 6;
      break;
    }
  }
  // Zero would mean that nothing was found, and the writes below would then hit the root's own
  // length.
  ASSERT_NE(child, 0u);
  zero_child[child] = 0;
  zero_child[child + 1] = 0;
  std::optional<VersionInfo> info = VersionInfo::Parse(zero_child);
  // The root still parses, because a bad child only ends the list of children; just the strings
  // are gone.
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->QueryString("\\StringFileInfo\\040904B0\\ProductName"));
  // The first root declares a length of 0, below its own header, and the second has fewer bytes
  // than a header.
  EXPECT_FALSE(VersionInfo::Parse(std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(VersionInfo::Parse(std::vector<uint8_t>{4, 0}));
}

TEST(PeImageTest, TruncatedAndGarbageFilesGiveNoName) {
  std::vector<uint8_t> bytes = zc::testing::WritePeWithProductName("Kalvo");
  std::optional<PeImage> image = PeImage::Parse(bytes);
  ASSERT_TRUE(image);
  // Every cut of the file: the reader stays inside it and finds the name only
  // when the resource is whole.
  size_t resource_end = image->sections()[1].raw_offset + image->directory(kImageDirectoryEntryResource).size;
  // A step of seven makes the cuts fall at odd and unaligned places in the headers, the section
  // table and the resource tree.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
    std::optional<PeImage> truncated = PeImage::Parse(part);
    // Cuts inside the headers fail to parse. Later ones parse, since section data is not checked
    // until it is asked for.
    if (!truncated) continue;
    std::optional<std::span<const uint8_t>> resource = truncated->FindResource(kRtVersion);
    // A cut at or after the end of the resource data is only required not to crash.
    if (cut < resource_end) {
      EXPECT_FALSE(resource) << cut;
    }
  }
  std::vector<uint8_t> garbage(4096);
  // A fixed pattern keeps the test repeatable. The header offset at 0x3C comes out as 0x44C13EBB,
  // far past the 4096 bytes, so the file is refused although it starts with MZ.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  garbage[0] = 'M';
  garbage[1] = 'Z';
  EXPECT_FALSE(PeImage::Parse(garbage));
  EXPECT_EQ(ProductNameOf(garbage), "");
  EXPECT_EQ(ProductNameOf({}), "");

  // Resource offsets that point outside the file.
  std::vector<uint8_t> wild = bytes;
  size_t tree = image->sections()[1].raw_offset;
  // The root directory's header takes 16 bytes and the entry's name field four, so its offset is
  // at 20. The top byte is left alone to keep the subdirectory bit, so the walk follows the offset
  // and fails on the bounds check of the next level.
  wild[tree + 20] = 0xff;  // type entry's subdirectory offset
  wild[tree + 21] = 0xff;
  wild[tree + 22] = 0xff;
  EXPECT_EQ(ProductNameOf(wild), "");
  EXPECT_EQ(GetFileProductName("/nonexistent/app.exe"), "");
}

TEST(PeImageTest, ProductVersionFromTheFixedBlock) {
  zc::testing::ScopedTempDir dir;
  VersionResource version;
  version.product_version_ms = (12u << 16) | 3;
  // 65535 is the largest value of a half word, so a slip in the masking or shifting would spill
  // into the part beside it.
  version.product_version_ls = (40u << 16) | 65535;
  std::vector<uint8_t> bytes = zc::testing::WritePeImage({.version = version});
  std::filesystem::path file =
      dir.WriteFile("app.exe", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(GetFileProductVersion(file), "12.3.40.65535");
  std::vector<uint8_t> bare = zc::testing::WritePeImage({});
  std::filesystem::path none =
      dir.WriteFile("bare.exe", std::string_view(reinterpret_cast<const char*>(bare.data()), bare.size()));
  EXPECT_EQ(GetFileProductVersion(none), std::nullopt);
  EXPECT_EQ(GetFileProductVersion(dir.path() / "missing.exe"), std::nullopt);
}

TEST(PeImageTest, VersionStringsOfTheFirstTranslation) {
  zc::testing::ScopedTempDir dir;
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    return dir.WriteFile(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  // The tables are stored in the opposite order to the translations, so picking the first table
  // instead of the first translation would give "Second".
  VersionResource both;
  both.translations = {{0x0804, 0x04B0}, {0x0409, 0x04B0}};
  both.tables.push_back({.key = "040904B0", .strings = {{"ProductName", "Second"}}});
  both.tables.push_back({.key = "080404B0", .strings = {{"ProductName", "First"}, {"LegalCopyright", "(c) Kalvo"}}});
  VersionResource no_product;
  no_product.tables.push_back({.strings = {{"LegalCopyright", "(c) Kalvo"}}});
  // A FIFO under a module's name is refused, not waited on.
  const std::filesystem::path fifo = dir.path() / "fifo.dll";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path file;
    bool found;
    const char* product;
    const char* copyright;
  } cases[] = {
      {write("both.dll", zc::testing::WritePeImage({.version = both})), true, "First", "(c) Kalvo"},
      {write("no_product.dll", zc::testing::WritePeImage({.version = no_product})), true, "keep", "(c) Kalvo"},
      {write("plain.dll", zc::testing::WritePeImage({})), false, "keep", "keep"},
      {dir.path() / "missing.dll", false, "keep", "keep"},
      {fifo, false, "keep", "keep"},
  };
  for (const Case& c : cases) {
    // The starting text shows whether an output was written: it must survive both a missing string
    // and a failed call.
    std::string product = "keep", copyright = "keep";
    EXPECT_EQ(GetFileVersionStrings(c.file, &product, &copyright), c.found) << c.file;
    EXPECT_EQ(product, c.product) << c.file;
    EXPECT_EQ(copyright, c.copyright) << c.file;
  }
}

}  // namespace
}  // namespace win
