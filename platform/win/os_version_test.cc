/*
 * Checks the parsing against an os-release file in a temporary directory, then the replacing and
 * restoring of the source. The source is process-wide state, so the second test must put the real
 * one back for tests that run after it.
 */
#include "win/os_version.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "win/test_support.h"

namespace win {
namespace {

TEST(OsVersionTest, FactsFromKernelReleaseAndOsRelease) {
  zc::testing::ScopedTempDir dir;
  auto file = dir.path() / "os-release";
  dir.WriteFile(file, "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  OsVersionFacts f = ReadOsVersionFacts("6.1.0-18-amd64", file.string());
  EXPECT_EQ(f.system_library_file_os, 0x40004u);
  EXPECT_EQ(f.nt_version_numbers, (OsVersionNumbers{6, 1, 0}));
  EXPECT_EQ(f.rtl_version, f.nt_version_numbers);
  EXPECT_EQ(f.product_name, "Debian GNU/Linux 12 (bookworm)");
  dir.WriteFile(file, "NAME=Plain\n");
  // Two numbers only, so build keeps its 0, and with no PRETTY_NAME line the product name comes
  // from NAME.
  f = ReadOsVersionFacts("5.15", file.string());
  EXPECT_EQ(f.nt_version_numbers, (OsVersionNumbers{5, 15, 0}));
  EXPECT_EQ(f.product_name, "Plain");
}

TEST(OsVersionTest, SourceCanBeReplaced) {
  SetOsVersionSourceForTesting([] {
    OsVersionFacts f;
    f.nt_version_numbers = OsVersionNumbers{10, 0, 19045};
    f.rtl_version = std::nullopt;
    return f;
  });
  EXPECT_EQ(GetOsVersionFacts().nt_version_numbers, (OsVersionNumbers{10, 0, 19045}));
  EXPECT_FALSE(GetOsVersionFacts().rtl_version);
  SetOsVersionSourceForTesting(nullptr);
  // The real source fills rtl_version, which the replacement left empty, so a value here shows the
  // switch back.
  EXPECT_TRUE(GetOsVersionFacts().rtl_version);
}

}  // namespace
}  // namespace win
