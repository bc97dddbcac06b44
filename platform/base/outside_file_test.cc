/*
 * Checks that opening and reading files from outside gives the expected error value, bytes and log
 * text, using real files in scratch folders and under /proc. The first test sends a table of
 * awkward file kinds through ReadOutsideFile twice, refusing links and then following them, each
 * time with a time limit and memory growth measured. The others pin single rules: the status text,
 * the inclusive cap, files that report size zero, the flags and position of an opened descriptor,
 * and links in the folders on the way. No mutable state is shared between tests.
 */
#include "base/outside_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "testing/hostile_files.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

using zc::testing::HostileFile;

// 1048576 bytes: enough for the small files and /proc text read here, and below the size of the
// kHugeSparse file, which has to be refused as too large.
constexpr int64_t kCap = 1 << 20;

// One file kind with the error expected under each link setting; kNone means the read has to
// succeed.
struct HostileRow {
  HostileFile kind;
  OutsideFileError without_links;  // follow_links = false
  OutsideFileError with_links;     // follow_links = true
};

TEST(OutsideFileTest, HostileFilesAreRefusedWithoutWaitingOrGrowing) {
  // Where the two columns differ, the name itself is a link. Refusing links stops at the name with
  // kLink, so what lies behind it (a failing read, an endless source, a real file) shows only in
  // the second column.
  const HostileRow rows[] = {
      {HostileFile::kFifo, OutsideFileError::kNotRegular, OutsideFileError::kNotRegular},
      {HostileFile::kIoError, OutsideFileError::kLink, OutsideFileError::kIo},
      {HostileFile::kEndless, OutsideFileError::kLink, OutsideFileError::kNotRegular},
      {HostileFile::kHugeSparse, OutsideFileError::kTooLarge, OutsideFileError::kTooLarge},
      {HostileFile::kLinkOut, OutsideFileError::kLink, OutsideFileError::kNone},
      {HostileFile::kFolder, OutsideFileError::kNotRegular, OutsideFileError::kNotRegular},
      {HostileFile::kEmpty, OutsideFileError::kNone, OutsideFileError::kNone},
  };
  zc::testing::ScopedTempDir dir;
  // Lies outside `folder`, so getting this text back proves that the kLinkOut link was followed.
  const auto outside = dir.WriteFile("elsewhere/real.txt", "real content");
  for (const HostileRow& row : rows) {
    const auto name = zc::testing::HostileFileName(row.kind);
    SCOPED_TRACE(name);
    const auto path = dir.path() / "folder" / std::string(name);
    ASSERT_TRUE(zc::testing::MakeHostileFile(path, row.kind, outside));
    for (const bool follow : {false, true}) {
      SCOPED_TRACE(follow ? "following links" : "refusing links");
      std::optional<OutsideFileContent> content;
      const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] {
        content = ReadOutsideFile(path, {.max_size = kCap, .follow_links = follow});
      });
      // Has to come before content is dereferenced: a run that did not finish may have left the
      // optional empty.
      ASSERT_TRUE(run.finished);
      // 64 times kCap, which leaves slack for the runtime but not for a reader that keeps whatever
      // an endless file gives.
      EXPECT_LT(run.peak_rss_growth, 64 << 20);
      const OutsideFileError want = follow ? row.with_links : row.without_links;
      EXPECT_EQ(content->status.error, want) << content->status.ToString();
      EXPECT_EQ(content->ok(), want == OutsideFileError::kNone);
      // kEmpty also succeeds, but with no bytes, so it shares the else branch with the refusals.
      if (row.kind == HostileFile::kLinkOut && follow) {
        EXPECT_EQ(content->data, "real content");
      } else {
        EXPECT_EQ(content->data, "");
      }
      EXPECT_FALSE(content->status.ToString().empty());
    }
  }
}

TEST(OutsideFileTest, LogTextNamesTheCause) {
  // Fields left out keep their defaults. {kNotRegular} therefore has os_error 0 and its text ends
  // without a system message, while kTooLarge takes its number from the third field.
  const struct {
    OutsideFileStatus status;
    const char* text;
  } rows[] = {
      {{}, "ok"},
      {{OutsideFileError::kNotFound, ENOENT}, "not found: No such file or directory"},
      {{OutsideFileError::kLink, ELOOP}, "a symbolic link, not followed: Too many levels of symbolic links"},
      {{OutsideFileError::kNotRegular}, "not a regular file"},
      {{OutsideFileError::kTooLarge, 0, 4194304}, "larger than 4194304 bytes"},
      {{OutsideFileError::kIo, EIO}, "read failed: Input/output error"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.status.ToString(), row.text);
}

TEST(OutsideFileTest, CapIsInclusive) {
  zc::testing::ScopedTempDir dir;
  const auto path = dir.WriteFile("f", std::string(100, 'a'));
  EXPECT_EQ(ReadOutsideFile(path, {.max_size = 100}).data, std::string(100, 'a'));
  const auto over = ReadOutsideFile(path, {.max_size = 99});
  EXPECT_EQ(over.status.error, OutsideFileError::kTooLarge);
  EXPECT_EQ(over.status.ToString(), "larger than 99 bytes");
  EXPECT_EQ(over.data, "");
  // Default options have max_size 0, so a caller who sets no cap gets a refusal for the 100-byte
  // file, not an unlimited read.
  EXPECT_EQ(ReadOutsideFile(path, {}).status.error, OutsideFileError::kTooLarge);
}

TEST(OutsideFileTest, FileReportingSizeZeroIsReadUpToTheCap) {
  // /proc files say 0 bytes and still have content.
  const auto small = ReadOutsideFile(FilePath("/proc/self/status"), {.max_size = 16});
  // The reported size of 0 passes the check at the open, so this refusal can come only from
  // counting bytes during the read.
  EXPECT_EQ(small.status.error, OutsideFileError::kTooLarge);
  EXPECT_EQ(small.status.ToString(), "larger than 16 bytes") << "found while reading";
  const auto whole = ReadOutsideFile(FilePath("/proc/self/status"), {.max_size = kCap});
  ASSERT_TRUE(whole.ok()) << whole.status.ToString();
  EXPECT_NE(whole.data.find("Name:"), std::string::npos);
}

TEST(OutsideFileTest, OpenGivesABlockingDescriptorAndTheSize) {
  zc::testing::ScopedTempDir dir;
  const auto path = dir.WriteFile("f", "12345");
  OpenedOutsideFile opened = OpenOutsideFile(path, {.max_size = kCap});
  ASSERT_TRUE(opened.ok()) << opened.status.ToString();
  EXPECT_EQ(opened.size, 5);
  const int flags = fcntl(opened.file.GetPlatformFile(), F_GETFL);
  // The open itself is non-blocking; a flag left set would change how later reads on this
  // descriptor behave.
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  // Close-on-exec keeps the descriptor out of programs this process starts.
  EXPECT_NE(fcntl(opened.file.GetPlatformFile(), F_GETFD) & FD_CLOEXEC, 0);
  char first[2] = {};
  // Moves the file position past "12", so the read below has to carry on from there and return
  // "345", not start again.
  ASSERT_EQ(opened.file.ReadAtCurrentPos(first, 2), 2);
  EXPECT_EQ(ReadOpenedOutsideFile(opened, kCap).data, "345");
}

TEST(OutsideFileTest, MissingFileAndLinkInAFolderOnTheWay) {
  zc::testing::ScopedTempDir dir;
  EXPECT_EQ(ReadOutsideFile(dir.path() / "none", {.max_size = kCap}).status.error,
            OutsideFileError::kNotFound);
  // An empty path is reported as a missing file.
  EXPECT_EQ(ReadOutsideFile(FilePath(), {.max_size = kCap}).status.error,
            OutsideFileError::kNotFound);
  // Only the file's own name is held to the no-link rule.
  dir.WriteFile("real/f", "x");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  EXPECT_EQ(ReadOutsideFile(dir.path() / "alias" / "f", {.max_size = kCap}).data, "x");
}

// Relative to a folder held open, the folder's name swapped for a link
// afterwards changes nothing, and the file's own name is still no link.
TEST(OutsideFileTest, OpenRelativeToAHeldFolder) {
  zc::testing::ScopedTempDir dir;
  dir.WriteFile("held/f", "inside");
  dir.WriteFile("elsewhere/f", "outside");
  // The descriptor stands for the folder itself, not its name, so it stays good through the rename
  // below.
  const int folder = open((dir.path() / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::filesystem::rename(dir.path() / "held", dir.path() / "moved");
  // From here the path held/f leads to "outside", while the descriptor still leads to moved/f,
  // which holds "inside".
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "held");
  OpenedOutsideFile opened = OpenOutsideFileAt(folder, "f", {.max_size = kCap});
  ASSERT_TRUE(opened.ok()) << opened.status.ToString();
  EXPECT_EQ(ReadOpenedOutsideFile(opened, kCap).data, "inside");
  // Created in moved, the folder behind the descriptor, so the lookup of g finds the link and has
  // to refuse it.
  std::filesystem::create_symlink(dir.path() / "elsewhere" / "f", dir.path() / "moved" / "g");
  EXPECT_EQ(OpenOutsideFileAt(folder, "g", {.max_size = kCap}).status.error, OutsideFileError::kLink);
  EXPECT_EQ(OpenOutsideFileAt(folder, "", {.max_size = kCap}).status.error, OutsideFileError::kNotFound);
  close(folder);
}

}  // namespace
}  // namespace base
