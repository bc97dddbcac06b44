/*
 * Checks the digests and both lookups against small trees in temporary folders. Nearly every file
 * holds "abc", whose hashes are known constants, so a list can be written by hand and a differing
 * file stands out. The package tests share a fixture that imitates a merged /usr with its links
 * and dpkg lists.
 */
#include "win/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"
#include "win/test_support.h"

namespace win {
namespace {

// sha256("abc") and md5("abc").
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kAbcMd5[] = "900150983cd24fb0d6963f7d28e17f72";

TEST(CatalogTest, DigestsOfFileBytes) {
  zc::testing::ScopedTempDir dir;
  const auto file = dir.WriteFile("abc", "abc");
  EXPECT_EQ(FileSha256Hex(file), kAbcSha256);
  EXPECT_EQ(FileMd5Hex(file), kAbcMd5);
  EXPECT_EQ(FileSha256Hex(dir.path() / "missing"), "");
  EXPECT_EQ(FileSha256Hex(dir.path()), "") << "a folder has no digest";
}

TEST(CatalogTest, SystemCatalogListsHashesOfAnyCatFile) {
  // IsFileInSystemCatalog takes no root argument, so the lookup depends on this object standing in
  // for the machine root.
  testing::MachineRootForTest root;
  const auto listed = root.WriteFile("drive_c/Windows/a.dll", "abc");
  const auto other = root.WriteFile("drive_c/Windows/b.dll", "abd");
  EXPECT_FALSE(IsFileInSystemCatalog(listed)) << "no catalog folder";
  // Too short to equal a SHA-256, so the catalog is read but matches nothing.
  root.WriteFile("catroot/one.cat", "0000\n");
  EXPECT_FALSE(IsFileInSystemCatalog(listed));
  // Upper-case digits and a CRLF line still match; a .txt file is no catalog.
  root.WriteFile("catroot/notes.txt", std::string(kAbcSha256) + "\n");
  EXPECT_FALSE(IsFileInSystemCatalog(listed));
  std::string upper = kAbcSha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The junk line and the leading spaces show that the search goes past lines that do not match
  // and trims those it compares.
  root.WriteFile("catroot/two.cat", "junk\n  " + upper + "\r\n");
  EXPECT_TRUE(IsFileInSystemCatalog(listed));
  EXPECT_FALSE(IsFileInSystemCatalog(other));
  // Catalogs exist by now, so this false answer comes from the missing file's empty digest.
  EXPECT_FALSE(IsFileInSystemCatalog(root.path() / "drive_c/Windows/missing.dll"));
}

class PackageDatabaseTest : public ::testing::Test {
 protected:
  PackageDatabaseTest() {
    dir_.WriteFile("usr/lib/x86_64-linux-gnu/libabc.so.1", "abc");
    dir_.WriteFile("usr/lib/x86_64-linux-gnu/libnew.so.1", "abc");
    dir_.WriteFile("usr/lib/x86_64-linux-gnu/libchanged.so.1", "changed");
    // The relative target resolves inside the temporary root; an absolute one would lead to the
    // host's own /usr/lib.
    std::filesystem::create_symlink("usr/lib", dir_.path() / "lib");
    std::filesystem::create_symlink("libabc.so.1", dir_.path() / "usr/lib/x86_64-linux-gnu/libabc.so");
    // The package installed libabc by its pre-merge name; libnew already under /usr.
    dir_.WriteFile("var/lib/dpkg/info/libabc1:amd64.md5sums",
                   std::string(kAbcMd5) + "  lib/x86_64-linux-gnu/libabc.so.1\n" + kAbcMd5 +
                       "  lib/x86_64-linux-gnu/libchanged.so.1\n");
    dir_.WriteFile("var/lib/dpkg/info/libnew1.md5sums", std::string(kAbcMd5) + "  usr/lib/x86_64-linux-gnu/libnew.so.1\n");
    // Names libchanged without any digest. Only .md5sums files count, so this must not make the
    // file listed.
    dir_.WriteFile("var/lib/dpkg/info/libnew1.list", "/usr/lib/x86_64-linux-gnu/libchanged.so.1\n");
  }
  zc::testing::ScopedTempDir dir_;
};

TEST_F(PackageDatabaseTest, ListedPathsWithTheirBytes) {
  // Paths are resolved before they are compared, so the /lib and /usr/lib spellings of one file
  // must give the same answer whichever of them the package used.
  struct Case {
    const char* path;
    bool listed;
  } cases[] = {
      {"/usr/lib/x86_64-linux-gnu/libabc.so.1", true},   // listed under its /lib name
      {"/lib/x86_64-linux-gnu/libabc.so.1", true},
      {"/usr/lib/x86_64-linux-gnu/libabc.so", true},     // a link to the listed file
      {"/usr/lib/x86_64-linux-gnu/libnew.so.1", true},
      {"/lib/x86_64-linux-gnu/libnew.so.1", true},
      {"/usr/lib/x86_64-linux-gnu/libchanged.so.1", false},  // bytes differ from the listed MD5
      {"/usr/lib/x86_64-linux-gnu/missing.so", false},
      {"/usr/lib/x86_64-linux-gnu", false},
      {"usr/lib/x86_64-linux-gnu/libnew.so.1", false},   // not a native absolute path
      {"c:\\windows\\libnew.so.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFileInPackageDatabase(c.path, dir_.path()), c.listed) << c.path;
}

TEST_F(PackageDatabaseTest, LinkOutOfTheRootIsNotTheRootsFile) {
  zc::testing::ScopedTempDir outside;
  outside.WriteFile("usr/lib/x86_64-linux-gnu/libnew.so.1", "abc");
  std::filesystem::create_symlink(outside.path() / "usr/lib/x86_64-linux-gnu/libnew.so.1",
                                  dir_.path() / "usr/lib/escape.so");
  // The link's target holds the listed bytes and the link itself is named here, so the root check
  // alone can turn the file down.
  dir_.WriteFile("var/lib/dpkg/info/escape.md5sums", std::string(kAbcMd5) + "  usr/lib/escape.so\n");
  EXPECT_FALSE(IsFileInPackageDatabase("/usr/lib/escape.so", dir_.path()));
  // A root that does not exist cannot be resolved, which gives false rather than an exception.
  EXPECT_FALSE(IsFileInPackageDatabase("/usr/lib/x86_64-linux-gnu/libnew.so.1", dir_.path() / "nowhere"));
}

}  // namespace
}  // namespace win
