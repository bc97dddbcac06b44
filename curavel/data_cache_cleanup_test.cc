/*
 * Runs the cleanup on temporary folders with a fixed clock, so file ages are exact. Put creates
 * files of a chosen age; the tests call CacheCleanupAt or the single predicates, then check which
 * files remain and how the figures changed. They cover the ten-day boundary, the rules per
 * subfolder, links, an absent root and the test for temporary names.
 */
#include "curavel/data_cache_cleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "base/logging.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace curavel {

namespace {

namespace fs = std::filesystem;

// Put and the code under test have to use the same moment, or the cases one second from the limit
// would depend on how fast the test runs.
const base::Time kNow = base::Time::FromTimeT(1'800'000'000);

// A file of `size` bytes last modified `age_seconds` before kNow.
fs::path Put(const fs::path& path, int64_t age_seconds, size_t size = 4) {
  fs::create_directories(path.parent_path());
  FILE* f = fopen(path.c_str(), "w");
  std::string data(size, 'x');
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  timeval times[2];
  times[0].tv_sec = times[1].tv_sec = kNow.ToTimeT() - age_seconds;
  // With a fraction of a second here, a file meant to be exactly ten days old would be slightly
  // younger and not expire.
  times[0].tv_usec = times[1].tv_usec = 0;
  // Done after fclose, because writing the data sets the modification time anew.
  lutimes(path.c_str(), times);
  return path;
}

constexpr int64_t kTenDays = kCacheExpirySeconds;
constexpr int64_t kElevenDays = kTenDays + 86400;

TEST(CacheCleanupTest, ExpiryBoundaryIsTenDaysInclusive) {
  zc::testing::ScopedTempDir dir;
  struct Case {
    int64_t age;
    bool expired;
  } cases[] = {{kTenDays, true}, {kTenDays - 1, false}, {kTenDays + 1, true}, {-100, false}, {0, false}};
  // The age -100 is a file modified 100 seconds after kNow, which must not count as old.
  for (const Case& c : cases) {
    fs::path f = Put(dir.path() / ("f" + std::to_string(c.age)), c.age);
    EXPECT_EQ(IsExpiredCacheFile(base::FilePath(f.string()), kNow), c.expired) << c.age;
  }
  EXPECT_FALSE(IsExpiredCacheFile(base::FilePath((dir.path() / "missing").string()), kNow));
}

TEST(CacheCleanupTest, RulesPerFolderAcrossEveryBrand) {
  zc::testing::ScopedTempDir dir;
  fs::path root = dir.path();
  // Each cleaned subfolder has an expired file here. old.log sits exactly on the limit, and
  // cache.TEMP.db also shows that case is ignored.
  std::vector<fs::path> removed = {
      Put(root / "acme/log/old.log", kTenDays),
      Put(root / "acme/dump/a.dmp", kElevenDays),
      Put(root / "acme/recover/r.json", kElevenDays),
      Put(root / "acme/trace/t.etl", kElevenDays),
      Put(root / "other/dump/b.dmp", kElevenDays),  // another brand's folder too
      Put(root / "acme/event/cache.TEMP.db", kElevenDays),
  };
  // These come close to a rule but miss it by one second of age, by name, by folder or by depth.
  std::vector<fs::path> kept = {
      Put(root / "acme/log/recent.log", kTenDays - 1),
      Put(root / "acme/event/cache.db", kElevenDays),     // the store itself
      Put(root / "acme/event/x.temp.db", kTenDays - 1),   // temporary but young
      Put(root / "acme/config/config.ini", kElevenDays),  // not a cleaned folder
      Put(root / "acme/log/archive/deep.log", kElevenDays),  // nested folders are left
      Put(root / "acme/other/o.log", kElevenDays),
  };
  zc::testing::ScopedLogCapture logs;
  auto [before, after] = CacheCleanupAt(base::FilePath(root.string()), kNow);
  for (const fs::path& p : removed) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  // Counting covers nested and uncleaned folders too: 6 removed and 6 kept files of 4 bytes give
  // 12 files and 48 bytes before, then 6 files and 24 bytes.
  EXPECT_EQ(before.count, removed.size() + kept.size());
  EXPECT_EQ(before.size, 4 * (removed.size() + kept.size()));
  EXPECT_EQ(after.count, kept.size());
  EXPECT_EQ(after.size, 4 * kept.size());
  // Only the event rule logs its deletions.
  std::vector<std::string> deletions;
  for (const std::string& m : logs.messages())
    if (m.starts_with("DeleteCacheFile:")) deletions.push_back(m);
  EXPECT_EQ(deletions, std::vector<std::string>{"DeleteCacheFile:cache.TEMP.db"});
}

TEST(CacheCleanupTest, LinksAreRemovedNotFollowed) {
  zc::testing::ScopedTempDir dir;
  zc::testing::ScopedTempDir outside;
  // The target is old enough to expire, so its survival shows that the link was not followed.
  fs::path target = Put(outside.path() / "precious.txt", kElevenDays);
  fs::path target_dir = outside.path() / "dir";
  Put(target_dir / "inner.log", kElevenDays);
  fs::path root = dir.path();
  fs::create_directories(root / "acme/log");
  fs::create_symlink(target, root / "acme/log/link.log");
  // Expiry goes by the link's own time, which lutimes sets without touching the target.
  timeval times[2] = {{kNow.ToTimeT() - kElevenDays, 0}, {kNow.ToTimeT() - kElevenDays, 0}};
  lutimes((root / "acme/log/link.log").c_str(), times);
  // A sub-folder that is a link to a folder elsewhere is not entered.
  fs::create_directories(root / "acme2");
  fs::create_directory_symlink(target_dir, root / "acme2/log");
  // A brand folder that is a link is not entered either.
  fs::create_directory_symlink(outside.path(), root / "linked_brand");
  // The linked brand gets a dump folder with an expired file, which would be deleted if the link
  // were entered.
  fs::create_directories(outside.path() / "dump");
  Put(outside.path() / "dump/x.dmp", kElevenDays);

  CacheCleanupAt(base::FilePath(root.string()), kNow);
  // Asks about the link itself; exists would follow it and answer for the target.
  EXPECT_FALSE(fs::is_symlink(root / "acme/log/link.log"));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(target_dir / "inner.log"));
  EXPECT_TRUE(fs::exists(outside.path() / "dump/x.dmp"));
}

TEST(CacheCleanupTest, MissingRootAndNothingToDelete) {
  zc::testing::ScopedTempDir dir;
  // An absent root is not an error: both measurements come back as zero.
  auto [b0, a0] = CacheCleanupAt(base::FilePath((dir.path() / "absent").string()), kNow);
  EXPECT_EQ(b0.count + b0.size + a0.count + a0.size, 0u);
  Put(dir.path() / "acme/log/new.log", 10, 7);
  auto [b1, a1] = CacheCleanupAt(base::FilePath(dir.path().string()), kNow);
  EXPECT_EQ(b1.count, 1u);
  EXPECT_EQ(b1.size, 7u);
  EXPECT_EQ(a1.count, b1.count);
  EXPECT_EQ(a1.size, b1.size);
}

TEST(CacheCleanupTest, TempNameTest) {
  EXPECT_TRUE(IsTempCacheFile(base::FilePath("/x/cache.TEMP.db")));
  EXPECT_TRUE(IsTempCacheFile(base::FilePath("/x/a.temp.")));
  // The marker needs its closing dot, and in the next check a match in a parent folder's name does
  // not count.
  EXPECT_FALSE(IsTempCacheFile(base::FilePath("/x/cache.temp")));
  EXPECT_FALSE(IsTempCacheFile(base::FilePath("/x.temp.d/cache.db")));
}

}  // namespace

}  // namespace curavel
