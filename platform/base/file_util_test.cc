/*
 * Checks the file helpers and the enumerator against real files. The fixture gives a test its own
 * temporary folder before the body runs and deletes the whole tree afterwards. Make fills that
 * folder, and Walk turns an enumeration into relative paths that can be compared with literal
 * lists. The pattern test works on strings alone and needs no folder. The profile-owner test
 * changes state that outlives a single call, so it ends by switching that state off.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file_enumerator.h"

namespace base {
namespace {

class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no body works with an empty
    // dir_.
    ASSERT_TRUE(CreateNewTempDirectory("base_file_test", &dir_));
  }
  void TearDown() override { EXPECT_TRUE(DeletePathRecursively(dir_)); }

  // The default content is one byte long, and the size check in the enumeration test counts on
  // that.
  FilePath Make(std::string_view rel, std::string_view content = "x") {
    const FilePath p = dir_.Append(rel);
    // Opening a file for writing does not make its folder, so the parents come first.
    EXPECT_TRUE(CreateDirectory(p.DirName()));
    EXPECT_TRUE(WriteFile(p, content));
    return p;
  }

  // The enumerator's order is kept, not sorted here, so the expected lists also fix the order. The
  // default pattern is empty and matches any name.
  std::vector<std::string> Walk(const FilePath& root, bool recursive, int type,
                                std::string_view pattern = {}) {
    std::vector<std::string> out;
    FileEnumerator e(root, recursive, type, pattern);
    for (FilePath p = e.Next(); !p.empty(); p = e.Next()) {
      FilePath rel;
      // Fails for an entry that does not lie below root, so this also proves that the walk stays
      // inside.
      EXPECT_TRUE(root.AppendRelativePath(p, &rel)) << p;
      // GetInfo describes the entry Next gave last, so it is asked before the loop steps on.
      EXPECT_EQ(e.GetInfo().GetName(), p.BaseName());
      out.push_back(rel.value());
    }
    return out;
  }

  FilePath dir_;
};

TEST_F(FileUtilTest, CreateDirectoryWithParents) {
  // None of the three levels exists yet, so one call has to make them all.
  const FilePath deep = dir_.Append("a/b/c");
  EXPECT_TRUE(CreateDirectory(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(CreateDirectory(deep));  // already there
  EXPECT_TRUE(CreateDirectory(dir_.Append("a/b/c/")));
  const FilePath file = Make("plain");
  // Starts as success, so the comparison below cannot pass on a variable that was left untouched.
  File::Error error = File::FILE_OK;
  EXPECT_FALSE(CreateDirectoryAndGetError(file, &error));
  // Here the plain file stands where a parent folder is needed, which has its own error code.
  EXPECT_FALSE(CreateDirectoryAndGetError(file.Append("below"), &error));
  EXPECT_EQ(error, File::FILE_ERROR_NOT_A_DIRECTORY);
  EXPECT_FALSE(CreateDirectory(FilePath()));
}

TEST_F(FileUtilTest, DeleteFilesAndTrees) {
  // Make also creates d, which gives the next line a folder that is not empty.
  const FilePath f = Make("d/f");
  EXPECT_FALSE(DeleteFile(dir_.Append("d")));  // not empty
  EXPECT_TRUE(DeleteFile(f));
  EXPECT_FALSE(PathExists(f));
  EXPECT_TRUE(DeleteFile(f));  // missing counts as deleted
  EXPECT_TRUE(DeleteFile(dir_.Append("d")));

  // A recursive delete removes links but never what they point at.
  const FilePath keep = Make("outside/keep");
  // The link goes inside the tree, so the delete meets it on its way down and not as the starting
  // path.
  Make("tree/x/y/z");
  ASSERT_EQ(symlink(dir_.Append("outside").value().c_str(),
                    dir_.Append("tree/x/link").value().c_str()),
            0);
  EXPECT_TRUE(DeletePathRecursively(dir_.Append("tree")));
  EXPECT_FALSE(PathExists(dir_.Append("tree")));
  EXPECT_TRUE(PathExists(keep));
  EXPECT_TRUE(DeletePathRecursively(dir_.Append("missing")));
}

TEST_F(FileUtilTest, FileInfoAndTimes) {
  const FilePath f = Make("info.bin", std::string(1234, 'z'));
  File::Info info;
  ASSERT_TRUE(GetFileInfo(f, &info));
  EXPECT_EQ(info.size, 1234);
  EXPECT_FALSE(info.is_directory);
  ASSERT_TRUE(GetFileInfo(dir_, &info));
  EXPECT_TRUE(info.is_directory);
  EXPECT_FALSE(GetFileInfo(dir_.Append("missing"), &info));

  // Whole seconds compare exactly even where the file system stores coarse times.
  const FileTime old = FileTime(std::chrono::seconds(1700000000));
  ASSERT_TRUE(TouchFile(f, old, old));
  ASSERT_TRUE(GetFileInfo(f, &info));
  EXPECT_EQ(info.last_modified, old);
  // Checked before anything reads the content, since a read may move the access time on.
  EXPECT_EQ(info.last_accessed, old);
  int64_t size = 0;
  EXPECT_TRUE(GetFileSize(f, &size));
  EXPECT_EQ(size, 1234);
}

TEST_F(FileUtilTest, CreateAlwaysReplacesAndReadsBack) {
  const FilePath f = dir_.Append("log.txt");
  {
    // The inner scope closes the file through its destructor before the next block opens it again.
    File file(f, File::FLAG_CREATE_ALWAYS | File::FLAG_WRITE);
    ASSERT_TRUE(file.IsValid());
    EXPECT_TRUE(file.WriteAtCurrentPosAndCheck("first run, long text"));
  }
  {
    File file(f, File::FLAG_CREATE_ALWAYS | File::FLAG_WRITE);
    ASSERT_TRUE(file.IsValid());
    // Six bytes over twenty: without truncation the file would read "secondrun, long text".
    EXPECT_TRUE(file.WriteAtCurrentPosAndCheck("second"));
    EXPECT_TRUE(file.Flush());
  }
  std::string text;
  EXPECT_TRUE(ReadFileToString(f, &text));
  EXPECT_EQ(text, "second");
  // The file has six bytes and the cap is three, so the answer is false and the first three bytes
  // are kept.
  EXPECT_FALSE(ReadFileToStringWithMaxSize(f, &text, 3));
  EXPECT_EQ(text, "sec");

  File missing(dir_.Append("nope"), File::FLAG_OPEN | File::FLAG_READ);
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(missing.error_details(), File::FILE_ERROR_NOT_FOUND);
  // The file exists by now, so exclusive creation has to fail.
  File exclusive(f, File::FLAG_CREATE | File::FLAG_WRITE);
  EXPECT_EQ(exclusive.error_details(), File::FILE_ERROR_EXISTS);
  EXPECT_FALSE(ReadFileToString(dir_.Append("nope"), &text));
}

TEST_F(FileUtilTest, AtomicWriteReplacesWholeFile) {
  const FilePath f = dir_.Append("settings.json");
  ASSERT_TRUE(WriteFileAtomically(f, "{\"v\":1}"));
  // 0640 differs from the 0600 a new file gets by default, so the later check proves the bits came
  // from the replaced file.
  ASSERT_EQ(chmod(f.value().c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomically(f, "{}"));
  std::string text;
  ASSERT_TRUE(ReadFileToString(f, &text));
  EXPECT_EQ(text, "{}");
  struct stat st;
  ASSERT_EQ(stat(f.value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  EXPECT_EQ(Walk(dir_, false, FileEnumerator::FILES),
            std::vector<std::string>{"settings.json"});
  // The temporary file belongs beside the target, so a missing folder fails the write and is not
  // created.
  EXPECT_FALSE(WriteFileAtomically(dir_.Append("no/such/dir/f"), "x"));

  // A new file: private unless asked otherwise, less the umask.
  const mode_t mask = umask(022);
  // With the umask at 022, 0600 stays 0600 and 0666 becomes 0644.
  ASSERT_TRUE(WriteFileAtomically(dir_.Append("private"), "x"));
  ASSERT_TRUE(WriteFileAtomically(dir_.Append("shared"), "x", 0666));
  // The umask belongs to the whole process, so it is put back before the checks below, which may
  // end the test.
  umask(mask);
  ASSERT_EQ(stat(dir_.Append("private").value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir_.Append("shared").value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FileUtilTest, CopyMoveAndAbsolute) {
  const FilePath a = Make("a.txt", "content");
  EXPECT_TRUE(CopyFile(a, dir_.Append("b.txt")));
  EXPECT_FALSE(CopyFile(dir_, dir_.Append("c")));
  EXPECT_TRUE(Move(dir_.Append("b.txt"), dir_.Append("c.txt")));
  std::string text;
  EXPECT_TRUE(ReadFileToString(dir_.Append("c.txt"), &text));
  EXPECT_EQ(text, "content");
  // Folder x does not exist, so resolving fails, although shortening the text alone would give
  // a.txt.
  EXPECT_EQ(MakeAbsoluteFilePath(dir_.Append("x/../a.txt")), FilePath());
  // Both sides are resolved, so a link in the temporary folder's own path does not matter.
  EXPECT_EQ(MakeAbsoluteFilePath(dir_.Append("./a.txt")),
            MakeAbsoluteFilePath(a));
}

// An elevated run in a desktop user's profile: what it makes there is the
// user's; links and other users' folders on the way are refused.
TEST_F(FileUtilTest, WhatIsMadeInTheProfileBelongsToItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  // Giving a file to a numeric id needs no account of that number; it just has to differ from
  // root's 0.
  constexpr uid_t kUser = 65534;
  const FilePath home = dir_.Append("home");
  ASSERT_TRUE(CreateDirectory(home));
  ASSERT_EQ(chown(home.value().c_str(), kUser, kUser), 0);
  ASSERT_TRUE(CreateDirectory(home.Append("foreign")));  // root's, made before
  ASSERT_EQ(symlink(dir_.value().c_str(), home.Append("link").value().c_str()), 0);
  // Called after the set-up above, so that foreign stays root's.
  SetProfileOwner(home, kUser, kUser);
  // lstat reports a link's own owner, and -1 for a missing path matches no expected id.
  auto owner = [](const FilePath& p) {
    struct stat st {};
    return lstat(p.value().c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1L;
  };
  const FilePath data = home.Append(".local/share/app/log");
  EXPECT_TRUE(CreateDirectory(data));
  // Folders made on the way must change hands too, not just the last one.
  for (const FilePath& p : {home.Append(".local"), home.Append(".local/share"), data}) EXPECT_EQ(owner(p), kUser) << p;
  EXPECT_TRUE(WriteFile(data.Append("run.log"), "x"));
  EXPECT_TRUE(WriteFileAtomically(data.Append("config.ini"), "y"));
  EXPECT_TRUE(AppendToFile(data.Append("more.log"), "z"));
  for (const char* name : {"run.log", "config.ini", "more.log"}) EXPECT_EQ(owner(data.Append(name)), kUser) << name;
  // A link the user put in a file's place is not written through.
  ASSERT_EQ(symlink(dir_.Append("target.txt").value().c_str(), data.Append("planted.log").value().c_str()), 0);
  // target.txt does not exist, so a write that followed the link would create it, which the
  // PathExists check below would reveal.
  EXPECT_FALSE(WriteFile(data.Append("planted.log"), "x"));
  EXPECT_FALSE(AppendToFile(data.Append("planted.log"), "x"));
  EXPECT_FALSE(PathExists(dir_.Append("target.txt")));
  // The link leads to dir_; if it were followed, the new folder would appear there as inside.
  EXPECT_FALSE(CreateDirectory(home.Append("link/inside")));
  EXPECT_FALSE(DirectoryExists(dir_.Append("inside")));
  EXPECT_FALSE(CreateDirectory(home.Append("foreign/inside")));
  // Outside the profile nothing changes hands, nor through a second name
  // made for a file of ours in the profile.
  EXPECT_TRUE(WriteFile(dir_.Append("outside.txt"), "x"));
  EXPECT_EQ(owner(dir_.Append("outside.txt")), 0);
  // Both names share one inode, so giving away linked.txt would give away outside.txt as well.
  ASSERT_EQ(link(dir_.Append("outside.txt").value().c_str(), data.Append("linked.txt").value().c_str()), 0);
  const int linked = open(data.Append("linked.txt").value().c_str(), O_RDONLY | O_CLOEXEC);
  AdoptNewFile(linked, data.Append("linked.txt"));
  // AdoptNewFile leaves the descriptor open, so the test closes it.
  close(linked);
  EXPECT_EQ(owner(dir_.Append("outside.txt")), 0);
  // The setting would otherwise carry over into later tests of the same process.
  SetProfileOwner(FilePath(), 0, 0);
  // The same call was refused above, which shows that the profile rule was the cause.
  EXPECT_TRUE(CreateDirectory(home.Append("foreign/inside")));
}

TEST(FilePatternTest, WindowsRulesWithoutCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  // A pattern must cover the whole name. For "abcabd" with "*abd" the first "ab" is a false start:
  // 'c' does not match 'd', so the star has to grow and try again further on.
  const Case cases[] = {
      {"c.DMP", "*.dmp", true},
      {"C.dmp", "*.DMP", true},
      {"c.dmp.bak", "*.dmp", false},
      {"dmp", "*.dmp", false},
      {".dmp", "*.dmp", true},
      {"kernel.etl", "kernel.etl", true},
      {"KERNEL.ETL", "kernel.etl", true},
      {"a1.pf", "a?.pf", true},
      {"a.pf", "a?.pf", false},
      {"a12.pf", "a?.pf", false},
      {"\xc3\xa9.pf", "?.pf", true},  // '?' is one character, not one byte
      {"noext", "*.*", true},
      {"anything", "", true},
      {"abcabd", "*abd", true},
      {"abcab", "*ab*c", false},
      {"x.Temp.db", "*.temp.*", true},
      {"\xc3\x89.txt", "\xc3\xa9.txt", false},  // only ASCII folds
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchFilePattern(c.name, c.pattern), c.match)
        << c.name << " ~ " << c.pattern;
  }
}

TEST_F(FileUtilTest, EnumeratesByKindPatternAndDepth) {
  // Upper-case DMP tests the case folding, while b.dmp is made later yet expected first, so
  // creation order does not count.
  Make("dump/c.DMP");
  Make("dump/b.dmp");
  Make("dump/notes.txt");
  Make("dump/sub/deep.dmp");
  Make("log/archive/old.log");
  Make("top.dmp");
  ASSERT_EQ(symlink(dir_.Append("log").value().c_str(),
                    dir_.Append("dump/loop").value().c_str()),
            0);
  using V = std::vector<std::string>;
  EXPECT_EQ(Walk(dir_, false, FileEnumerator::FILES), V{"top.dmp"});
  EXPECT_EQ(Walk(dir_, false, FileEnumerator::DIRECTORIES), (V{"dump", "log"}));
  EXPECT_EQ(Walk(dir_.Append("dump"), false, FileEnumerator::FILES, "*.dmp"),
            (V{"b.dmp", "c.DMP"}));
  // Sub-folders are entered whatever their names; links to folders are not.
  EXPECT_EQ(Walk(dir_, true, FileEnumerator::FILES, "*.dmp"),
            (V{"top.dmp", "dump/b.dmp", "dump/c.DMP", "dump/sub/deep.dmp"}));
  // Folders are listed a level at a time: deep.dmp comes after log/archive. The link dump/loop
  // appears as an entry, but nothing below it does.
  EXPECT_EQ(Walk(dir_, true,
                 FileEnumerator::FILES | FileEnumerator::DIRECTORIES),
            (V{"dump", "log", "top.dmp", "dump/b.dmp", "dump/c.DMP",
               "dump/loop", "dump/notes.txt", "dump/sub", "log/archive",
               "dump/sub/deep.dmp", "log/archive/old.log"}));

  FileEnumerator e(dir_.Append("dump"), false, FileEnumerator::FILES, "b.*");
  ASSERT_FALSE(e.Next().empty());
  EXPECT_EQ(e.GetInfo().GetSize(), 1);
  EXPECT_FALSE(e.GetInfo().IsDirectory());
  EXPECT_TRUE(e.Next().empty());
  // Next ends with an empty path on failure too, so GetError is what tells a finished listing from
  // a failed one.
  EXPECT_EQ(e.GetError(), File::FILE_OK);

  FileEnumerator missing(dir_.Append("none"), true, FileEnumerator::FILES);
  EXPECT_TRUE(missing.Next().empty());
  EXPECT_EQ(missing.GetError(), File::FILE_ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace base
