/*
 * Feeds files to UserData and checks what its reader accepts, which text it hands back and what it
 * logs. The tests make a temporary folder and a UserData, call Init once, then go through Read, or
 * through AddUserData and Save with a Read after them. The global operator new and delete are
 * replaced for the whole test program, so that one test can measure the largest single allocation
 * of a Read. The two atomics below carry that measurement, and any thread that allocates while it
 * runs is counted too.
 */
#include "plugins/tools_kit/user_data.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include <gtest/gtest.h>

#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

// The largest single allocation made while a test watches.
namespace {
// Stays false except around the one Read that is measured, so the tests' own allocations do not
// count.
std::atomic<bool> g_watch_allocations{false};
std::atomic<size_t> g_largest_allocation{0};
}  // namespace

// Both sides are malloc and free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (g_watch_allocations.load(std::memory_order_relaxed)) {
    size_t seen = g_largest_allocation.load();
    // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
    // has stored one at least as large. With seen 100 and size 300, a thread that stores 500 first
    // leaves seen at 500, and the loop stops.
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which the next line would take for running out of memory; asking
  // for one byte keeps the two apart.
  void* p = std::malloc(size ? size : 1);
  // This form of new must not return null, so a failed allocation ends the test program here
  // instead of throwing.
  if (!p) std::abort();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
// The library's temporary buffers come from the nothrow form and go back
// through the sized delete above: both must be ours (the sanitizers keep their
// own forms apart otherwise).
void* operator new(size_t size, const std::nothrow_t&) noexcept { return ::operator new(size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zel::plugin::tools_kit {
namespace {

// The version goes in as raw JSON text: 1 gives a number, while "1" with its quotes gives a
// string, which the reader refuses.
std::string Marked(const std::string& version) {
  return std::string(R"({"authenticate":")") + kUserDataMarker + R"(","version":)" + version + "}";
}

TEST(UserDataTest, WhichFilesAreAccepted) {
  zc::testing::ScopedTempDir dir;
  std::string wrong_marker = kUserDataMarker;
  // Changes one character and keeps the length. Choosing between A and B makes the result differ
  // whatever stood there; the marker needs at least six characters for this.
  wrong_marker[5] = wrong_marker[5] == 'A' ? 'B' : 'A';
  struct Case {
    std::string text;
    bool accepted;
    const char* line;  // logged at ERROR, or null
  };
  // Two kinds of refusal are told apart. Text that is not a JSON object is logged as a parse
  // error, while an object with a wrong marker, or with a missing or unfit version, is refused
  // without a line.
  const Case cases[] = {
      {Marked("1"), true, nullptr},
      {Marked("2"), true, nullptr},
      {Marked("0"), false, nullptr},
      {Marked("\"1\""), false, nullptr},
      {std::string(R"({"authenticate":")") + kUserDataMarker + "\"}", false, nullptr},
      {std::string(R"({"authenticate":")") + wrong_marker + R"(","version":1})", false, nullptr},
      {"[1,2]", false, "parse json from file error"},
      {"{", false, "parse json from file error"},
  };
  UserData data;
  data.Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zc::testing::ScopedLogCapture logs;
    auto [accepted, text] = data.Read(dir.WriteFile("f.json", c.text).string());
    EXPECT_EQ(accepted, c.accepted);
    // A refused file must give an empty text, so that a caller who overlooks the flag gets none of
    // the content.
    EXPECT_EQ(text, c.accepted ? c.text : "");
    // Only the reader's own lines: an engine of an earlier test may still
    // log while it shuts down on another thread.
    size_t own = 0;
    for (const auto& entry : logs.entries()) own += entry.file.ends_with("user_data.cc") ? 1 : 0;
    EXPECT_EQ(own, c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_TRUE(logs.Contains(c.line));
    }
  }
  // A fresh capture, so that no line from the table above can satisfy the check. The expected line
  // has the bare file name right after "path:", without its folder.
  zc::testing::ScopedLogCapture logs;
  EXPECT_FALSE(data.Read((dir.path() / "missing.json").string()).first);
  EXPECT_TRUE(logs.Contains("File read error. path:missing.json"));
}

TEST(UserDataTest, SizeLimitOfAFile) {
  zc::testing::ScopedTempDir dir;
  UserData data;
  data.Init();
  std::string text = Marked("1");
  // Spaces go in before the closing brace, so the file stays valid JSON. For a text of n bytes the
  // sum is (n - 1) + (limit - n) + 1, which is exactly the limit of 20971520 bytes, or 20 MiB.
  std::string padded = text.substr(0, text.size() - 1) + std::string(kUserDataReadLimit - text.size(), ' ') + "}";
  ASSERT_EQ(padded.size(), 20971520u);
  auto [accepted, read] = data.Read(dir.WriteFile("limit.json", padded).string());
  EXPECT_TRUE(accepted);
  // The padding is gone from the result: Read hands back the compact JSON, not the bytes of the
  // file.
  EXPECT_EQ(read, text);
  zc::testing::ScopedLogCapture logs;
  // One more blank after the brace is still valid JSON, so only the size, now one byte over the
  // limit, can cause the refusal.
  EXPECT_FALSE(data.Read(dir.WriteFile("over.json", padded + " ").string()).first);
  EXPECT_TRUE(logs.Contains("File read error. path:over.json"));
}

TEST(UserDataTest, HostileFilesAreRefusedWithTheReadLine) {
  using zc::testing::HostileFile;
  struct Row {
    HostileFile kind;
    bool accepted;
    const char* line;
  };
  // The user names the file, so a link to a valid file elsewhere is read.
  const Row rows[] = {
      {HostileFile::kFifo, false, "File read error. path:fifo"},
      {HostileFile::kIoError, false, "File read error. path:io_error"},
      {HostileFile::kEndless, false, "File read error. path:dev_zero"},
      {HostileFile::kHugeSparse, false, "File read error. path:sparse_1tib"},
      {HostileFile::kLinkOut, true, nullptr},
      {HostileFile::kFolder, false, "File read error. path:folder"},
      {HostileFile::kEmpty, false, "parse json from file error"},
  };
  zc::testing::ScopedTempDir dir;
  // Lies beside the "drop" folder that holds the hostile files, so the link row really leads out
  // of its own folder.
  const auto outside = dir.WriteFile("elsewhere/u.json", Marked("1"));
  UserData data;
  data.Init();
  for (const Row& row : rows) {
    const std::string name(zc::testing::HostileFileName(row.kind));
    SCOPED_TRACE(name);
    const auto path = dir.path() / "drop" / name;
    ASSERT_TRUE(zc::testing::MakeHostileFile(path, row.kind, outside));
    zc::testing::ScopedLogCapture logs;
    // Filled in by the lambda. It is read only after the check that the run finished, because
    // until then it may hold nothing.
    std::optional<std::pair<bool, std::string>> result;
    // A reader that waits on the fifo or reads the endless file to its end would never return; the
    // limit turns that into a failed test.
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] { result = data.Read(path.string()); });
    ASSERT_TRUE(run.finished);
    // 64 MiB leaves room for a read up to the 20 MiB limit, but not for a buffer sized after the
    // sparse file.
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    EXPECT_EQ(result->first, row.accepted);
    EXPECT_EQ(result->second, row.accepted ? Marked("1") : "");
    if (row.line) {
      EXPECT_TRUE(logs.Contains(row.line));
    }
  }
}

// The file's own object counts as one level. With kUserDataMaxDepth - 1 arrays inside it the depth
// is exactly the limit and passes; one array more is refused. The 75000 case takes about 150000
// bytes, far below the size limit, so depth alone decides there too.
TEST(UserDataTest, DeepNestingIsRefusedAsNotJson) {
  auto nested = [](int levels) {
    std::string value = std::string(levels, '[') + std::string(levels, ']');
    return std::string(R"({"authenticate":")") + kUserDataMarker + R"(","deep":)" + value + R"(,"version":1})";
  };
  zc::testing::ScopedTempDir dir;
  UserData data;
  data.Init();
  struct Case {
    int levels;  // below the file's own object
    bool accepted;
  };
  for (const Case& c : {Case{kUserDataMaxDepth - 1, true}, Case{kUserDataMaxDepth, false}, Case{75000, false}}) {
    SCOPED_TRACE(c.levels);
    zc::testing::ScopedLogCapture logs;
    auto [accepted, text] = data.Read(dir.WriteFile("deep.json", nested(c.levels)).string());
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(text, c.accepted ? nested(c.levels) : "");
    EXPECT_EQ(logs.Contains("parse json from file error"), !c.accepted);
  }
}

TEST(UserDataTest, ReadingASmallFileAllocatesForItsSizeOnly) {
  zc::testing::ScopedTempDir dir;
  UserData data;
  data.Init();
  const std::string path = dir.WriteFile("small.json", Marked("1")).string();
  // The path and the file are ready before watching starts, and watching stops before the checks,
  // so writing the file and gtest's own work are not measured.
  g_largest_allocation = 0;
  g_watch_allocations = true;
  const bool accepted = data.Read(path).first;
  g_watch_allocations = false;
  EXPECT_TRUE(accepted);
  // A buffer of the full 20 MiB read limit, taken whatever the file's size, would fail this 64 KiB
  // bound.
  EXPECT_LT(g_largest_allocation.load(), size_t{64} << 10);
}

TEST(UserDataTest, ItemsReplaceAndSavedFilesReadBack) {
  zc::testing::ScopedTempDir dir;
  UserData data;
  data.Init();
  EXPECT_TRUE(data.AddUserData({"k", "1"}));
  // The second text is parsed as JSON and takes the place of the first under the same key, so the
  // saved file holds one "k", with an object as its value.
  EXPECT_TRUE(data.AddUserData({"k", R"({"x":true})"}));
  const std::string path = (dir.path() / "u.json").string();
  ASSERT_TRUE(data.Save(path));
  // No file with the ".tmp" ending may stay beside the target after a save that worked.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto [accepted, text] = data.Read(path);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(text, zc::testing::ReadFileToString(path));
  // The marker and the version were not added by the test; Save's output has them anyway, and Read
  // needs both.
  EXPECT_EQ(text, std::string(R"({"authenticate":")") + kUserDataMarker + R"(","k":{"x":true},"version":1})");
  // Another marker makes the next file unreadable.
  EXPECT_TRUE(data.AddUserData({"authenticate", "\"other\""}));
  ASSERT_TRUE(data.Save(path));
  EXPECT_FALSE(data.Read(path).first);
  zc::testing::ScopedLogCapture logs;
  // The folder "no" does not exist, so the file cannot be opened and Save answers false.
  EXPECT_FALSE(data.Save((dir.path() / "no" / "u.json").string()));
  EXPECT_TRUE(logs.Contains("File open error. path:u.json"));
}

}  // namespace
}  // namespace zel::plugin::tools_kit
