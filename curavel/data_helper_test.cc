/*
 * Checks how the brand switch becomes a folder name, how the path keys build on one another, and
 * what the file name builders give for a fixed time. Most cases set up a temporary path layout and
 * a command line first, then ask the path service or a folder getter and compare with paths built
 * by hand. Keys only compute a path, while GetLogDir also makes the folders. A base path that
 * can't be used must come back as a failure or an empty path through each layer above it.
 */
#include "curavel/data_helper.h"

#include <gtest/gtest.h>

#include "base/base_paths.h"
#include "base/path_service.h"
#include "curavel/test/shell_test_support.h"

namespace curavel {

namespace {

using shell_test::ScopedAppPaths;
using shell_test::ScopedCommandLine;

// A failed lookup is recorded with its key but doesn't stop the test, so the caller then compares
// against whatever path was left.
base::FilePath Key(int key) {
  base::FilePath path;
  EXPECT_TRUE(base::PathService::Get(key, &path)) << key;
  return path;
}

TEST(DataHelperTest, BrandNamesSafeForPaths) {
  // Only "." and ".." are refused as whole names, so "..." passes. The accented letter fails
  // because its UTF-8 bytes lie outside the ASCII set.
  struct Case {
    const char* raw;
    const char* brand;
  } cases[] = {{"acme", "acme"},         {"Acme-1.2_x", "Acme-1.2_x"}, {"", "standalone"},
               {".", "standalone"},      {"..", "standalone"},         {"a/b", "standalone"},
               {"../x", "standalone"},   {"caf\xc3\xa9", "standalone"}, {"a b", "standalone"},
               {"...", "..."}};
  for (const Case& c : cases) EXPECT_EQ(SafeBrandName(c.raw), c.brand) << c.raw;
  // Too long for the file names it becomes part of.
  EXPECT_EQ(SafeBrandName(std::string(128, 'a')), std::string(128, 'a'));
  // 129 is the first length past the limit, and the name is replaced as a whole, not cut to 128.
  for (size_t n : {129, 200, 300}) EXPECT_EQ(SafeBrandName(std::string(n, 'a')), "standalone") << n;
}

TEST(DataHelperTest, KeysOfABrandRun) {
  ScopedAppPaths paths;
  ScopedCommandLine cl({"--brand=acme"});
  base::FilePath root(paths.data_root().string());
  EXPECT_EQ(Key(DIR_APP_DATA_ROOT), root);
  EXPECT_EQ(Key(DIR_APP_BRAND_DATA), root.Append("acme"));
  EXPECT_EQ(Key(DIR_APP_DUMP), root.Append("acme").Append("dump"));
  EXPECT_EQ(Key(FILE_APP_SETTINGS), root.Append("acme").Append("config").Append("config.ini"));
  EXPECT_EQ(Key(DIR_APP_SHIPPED_CONFIG), base::FilePath((paths.root() / "exe" / "config").string()));
  EXPECT_EQ(Key(DIR_APP_LOG), root.Append("acme").Append("log"));
  EXPECT_EQ(Key(DIR_APP_EVENT), root.Append("acme").Append("event"));
  EXPECT_EQ(Key(DIR_APP_TRACE), root.Append("acme").Append("trace"));
  EXPECT_EQ(Key(DIR_APP_RECOVER), root.Append("acme").Append("recover"));
  // Resolving creates nothing.
  EXPECT_FALSE(std::filesystem::exists(paths.data_root()));
  // One key below and one above the range, so that both ends of the provider's range are pinned.
  base::FilePath unused;
  EXPECT_FALSE(AppPathProvider(11011, &unused));
  EXPECT_FALSE(AppPathProvider(11000, &unused));
}

TEST(DataHelperTest, WithoutOrWithUnsafeBrandTheFolderIsStandalone) {
  ScopedAppPaths paths;
  // The first element spells out its type because the nested braces after it give the compiler
  // nothing to deduce from. The last value would climb out of the data root if it were joined as
  // it stands.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"--brand="}, {"--brand=.."}, {"--brand=a/../../x"}}) {
    ScopedCommandLine cl(args);
    EXPECT_EQ(Key(DIR_APP_BRAND_DATA),
              base::FilePath((paths.data_root() / "standalone").string()));
  }
}

TEST(DataHelperTest, GetLogDirCreatesBrandAndLogFolders) {
  ScopedAppPaths paths;
  ScopedCommandLine cl({"--brand=acme"});
  base::FilePath log = GetLogDir();
  EXPECT_TRUE(std::filesystem::is_directory(paths.data_root() / "acme" / "log"));
  EXPECT_EQ(log, base::FilePath((paths.data_root() / "acme" / "log").string()));
}

TEST(DataHelperTest, NoDataRootMeansNoBrandFolder) {
  ScopedAppPaths paths;
  ScopedCommandLine cl({"--brand=acme"});
  // A base that is no absolute folder would put files under the working folder.
  base::PathService::Override(base::DIR_LOCAL_APP_DATA, base::FilePath("relative"));
  base::FilePath path;
  // The failure moves up the chain: no root, so no brand folder, so no log folder, and the getters
  // answer with an empty path.
  EXPECT_FALSE(base::PathService::Get(DIR_APP_DATA_ROOT, &path));
  EXPECT_FALSE(base::PathService::Get(DIR_APP_BRAND_DATA, &path));
  EXPECT_FALSE(base::PathService::Get(DIR_APP_LOG, &path));
  EXPECT_TRUE(GetLogDir().empty());
  EXPECT_TRUE(GetDataPackagePath("abc").empty());
}

TEST(DataHelperTest, GeneratedNames) {
  base::Time::Exploded t = shell_test::LocalTime(2024, 3, 5, 7, 8, 9);
  EXPECT_EQ(DiagnosisFileName(t), "Zel_Curavel_Diagnosis_2024-03-05T07-08-09.json");
  EXPECT_EQ(DataPackageName("abc", t), "abc_curavel_data_2024-03-05T07-08-09.zip");
  // No product: the name has no leading separator.
  EXPECT_EQ(DataPackageName("", t), "curavel_data_2024-03-05T07-08-09.zip");
  // The fixed part after the prefix takes 37 characters, so 240 + 37 = 277 is over the limit.
  EXPECT_EQ(DataPackageName(std::string(240, 'x'), t), "");
  // A prefix that holds a path separator gives no name, as it could lead out of the target folder.
  EXPECT_EQ(DataPackageName("../evil", t), "");
}

TEST(DataHelperTest, PackagePathsStayInTheirFolders) {
  ScopedAppPaths paths;
  ScopedCommandLine cl({"--brand=acme"});
  base::FilePath package = GetDataPackagePath("abc");
  EXPECT_EQ(package.DirName(), base::FilePath((paths.data_root() / "acme").string()));
  base::FilePath downloads = GetDownloadsPackagePath("abc");
  EXPECT_EQ(downloads.DirName(), base::FilePath((paths.root() / "home" / "Downloads").string()));
  EXPECT_TRUE(std::filesystem::is_directory(paths.root() / "home" / "Downloads"));
  EXPECT_EQ(GetDiagnosisFilePath().DirName(),
            base::FilePath((paths.data_root() / "acme" / "recover").string()));
}

TEST(DataHelperTest, NoDesktopGivesNoDownloadsPathInsteadOfABareName) {
  ScopedAppPaths paths;
  ScopedCommandLine cl({});
  // The downloads folder depends on the desktop key, so a relative desktop leaves nothing to build
  // on.
  base::PathService::Override(base::DIR_USER_DESKTOP, base::FilePath("relative"));
  EXPECT_TRUE(GetDownloadsDir().empty());
  EXPECT_TRUE(GetDownloadsPackagePath("abc").empty());
}

}  // namespace

}  // namespace curavel
