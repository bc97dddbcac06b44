/*
 * Tests path lookup with a provider whose keys build on one another: KEY_CHILD on KEY_ROOT, and
 * KEY_ROOT on DIR_TEMP. That chain shows whether nested lookups work under the lock and whether an
 * override reaches the paths derived from it. A call counter and a generation number in the folder
 * name tell a cached answer from a fresh one. The service's state is process-wide, so the fixture
 * clears the cache and its overrides around each test.
 */
#include "base/path_service.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_util.h"

namespace base {
namespace {

enum TestKey {
  KEY_ROOT = 5001,  // built on DIR_TEMP
  KEY_CHILD,        // built on KEY_ROOT
  KEY_FAILS,
  // Exclusive end of the range, 5004, so the provider is asked for 5001 to 5003.
  KEY_END,
};

std::atomic<int> g_calls{0};
// Becomes part of the KEY_ROOT folder name: generation 3 gives "root3".
std::atomic<int> g_generation{0};

bool TestProvider(int key, FilePath* result) {
  ++g_calls;
  switch (key) {
    case KEY_ROOT: {
      FilePath tmp;
      if (!PathService::Get(DIR_TEMP, &tmp)) return false;
      *result = tmp.Append("root" + std::to_string(g_generation.load()));
      return true;
    }
    case KEY_CHILD: {
      FilePath root;
      if (!PathService::Get(KEY_ROOT, &root)) return false;
      *result = root.Append("child");
      return true;
    }
    // KEY_FAILS ends here: it is inside the registered range, yet the provider declines it.
    default:
      return false;
  }
}

class PathServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PathService::RegisterProvider(&TestProvider, KEY_ROOT, KEY_END);
    // Repeated on purpose, as a second registration has to be ignored. Registrations also outlast
    // a test, so later SetUp calls repeat them too.
    PathService::RegisterProvider(&TestProvider, KEY_ROOT, KEY_END);
    PathService::ClearCache();
    g_calls = 0;
  }
  void TearDown() override {
    // Returns false when the test set no such override, which is fine here.
    PathService::RemoveOverrideForTests(KEY_ROOT);
    PathService::RemoveOverrideForTests(DIR_TEMP);
    PathService::ClearCache();
  }
};

TEST_F(PathServiceTest, ProvidersAreCachedAndMayNest) {
  FilePath tmp, child;
  ASSERT_TRUE(PathService::Get(DIR_TEMP, &tmp));
  g_generation = 1;
  ASSERT_TRUE(PathService::Get(KEY_CHILD, &child));
  EXPECT_EQ(child, tmp.Append("root1/child"));
  const int calls = g_calls;
  EXPECT_EQ(calls, 2);  // child, then root through the nested lookup
  // Later changes of what the provider would answer do not move the path.
  g_generation = 2;
  // A fresh answer would now say root2. KEY_ROOT comes from the cache as well, filled by the
  // nested lookup, so the call count stays at 2.
  EXPECT_EQ(PathService::CheckedGet(KEY_CHILD), tmp.Append("root1/child"));
  EXPECT_EQ(PathService::CheckedGet(KEY_ROOT), tmp.Append("root1"));
  EXPECT_EQ(g_calls, calls);
  // Nothing was created on the way.
  EXPECT_FALSE(PathExists(tmp.Append("root1")));
}

TEST_F(PathServiceTest, UnknownAndFailingKeys) {
  FilePath p("unchanged");
  // Also checks that a failed lookup leaves the caller's path as it was.
  EXPECT_FALSE(PathService::Get(KEY_FAILS, &p));
  EXPECT_FALSE(PathService::Get(99999, &p));
  EXPECT_EQ(p.value(), "unchanged");
  EXPECT_TRUE(PathService::CheckedGet(KEY_FAILS).empty());
  // Windows folders are left to the Windows layer.
  EXPECT_FALSE(PathService::Get(DIR_WINDOWS, &p));
}

TEST_F(PathServiceTest, OverrideWinsAndClearsDependents) {
  g_generation = 3;
  const FilePath before = PathService::CheckedGet(KEY_CHILD);
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(PathService::Override(DIR_TEMP, FilePath("/fixture/tmp")));
  EXPECT_EQ(PathService::CheckedGet(DIR_TEMP).value(), "/fixture/tmp");
  // The child was cached under the old temp folder; Override emptied the cache, so it is rebuilt
  // from the new one.
  EXPECT_EQ(PathService::CheckedGet(KEY_CHILD).value(),
            "/fixture/tmp/root3/child");
  ASSERT_TRUE(PathService::Override(KEY_ROOT, FilePath("/other")));
  // The provider's nested Get for KEY_ROOT meets the override, so DIR_TEMP no longer matters.
  EXPECT_EQ(PathService::CheckedGet(KEY_CHILD).value(), "/other/child");
  EXPECT_TRUE(PathService::RemoveOverrideForTests(KEY_ROOT));
  EXPECT_FALSE(PathService::RemoveOverrideForTests(KEY_ROOT));
  EXPECT_TRUE(PathService::RemoveOverrideForTests(DIR_TEMP));
  // With both overrides gone and the generation still 3, the provider builds the first path again.
  EXPECT_EQ(PathService::CheckedGet(KEY_CHILD), before);
  EXPECT_FALSE(PathService::Override(KEY_ROOT, FilePath()));
}

TEST_F(PathServiceTest, OverrideCanCreateTheFolder) {
  FilePath dir;
  ASSERT_TRUE(CreateNewTempDirectory("path_service", &dir));
  // Two missing levels, so the parent folder has to be created as well.
  const FilePath target = dir.Append("made/here");
  ASSERT_TRUE(
      PathService::OverrideAndCreateIfNeeded(KEY_ROOT, target, true, true));
  EXPECT_TRUE(DirectoryExists(target));
  EXPECT_EQ(PathService::CheckedGet(KEY_ROOT), target);
  EXPECT_TRUE(DeletePathRecursively(dir));
}

TEST_F(PathServiceTest, BaseKeys) {
  const FilePath exe = PathService::CheckedGet(FILE_EXE);
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.IsAbsolute());
  EXPECT_EQ(exe.BaseName().value(), "base_tests");
  EXPECT_EQ(PathService::CheckedGet(DIR_EXE), exe.DirName());
  EXPECT_EQ(PathService::CheckedGet(FILE_MODULE), exe);  // linked statically
  EXPECT_FALSE(PathService::CheckedGet(DIR_HOME).empty());
  EXPECT_FALSE(PathService::CheckedGet(DIR_LOCAL_APP_DATA).empty());
  EXPECT_EQ(PathService::CheckedGet(DIR_USER_DESKTOP).BaseName().value(),
            "Desktop");

  // The current folder is read afresh each time.
  FilePath old_cwd, tmp;
  ASSERT_TRUE(GetCurrentDirectory(&old_cwd));
  ASSERT_TRUE(CreateNewTempDirectory("cwd", &tmp));
  EXPECT_EQ(PathService::CheckedGet(DIR_CURRENT), old_cwd);
  ASSERT_TRUE(SetCurrentDirectory(tmp));
  // Made absolute for the comparison, since the system reports the current folder with links
  // resolved.
  EXPECT_EQ(PathService::CheckedGet(DIR_CURRENT), MakeAbsoluteFilePath(tmp));
  // The current folder belongs to the whole process, so it is put back before the temporary one is
  // deleted.
  ASSERT_TRUE(SetCurrentDirectory(old_cwd));
  EXPECT_TRUE(DeletePathRecursively(tmp));
}

TEST_F(PathServiceTest, ConcurrentFirstLookupsAgree) {
  g_generation = 4;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates.
  std::vector<FilePath> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([i, &results] {
      results[i] = PathService::CheckedGet(KEY_CHILD);
      // Odd-numbered threads empty the cache to make others run the provider again; with the
      // generation fixed at 4 the answers still have to agree.
      if (i % 2) PathService::ClearCache();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_FALSE(results[0].empty());
}

}  // namespace
}  // namespace base
