/*
 * Packs real files from temporary folders and reads the archives back with separate programs
 * (unzip, Python's zipfile, cmp). CheckArchive turns an archive into one text line per entry, and
 * tests compare that text whole, so a missing, extra or reordered entry fails them. Besides the
 * archive, tests look at the log lines and at the list of files left out, which must agree with
 * what was packed. Hooks, the write limit, the size cap and the temporary folder are set by free
 * functions and outlast a call, so a test puts them back once its packing is done.
 */
#include "plugins/tools_kit/zip_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace zel::plugin::tools_kit {
namespace {

using zc::testing::RunCommand;

// unzip -t, then python's reader: one line per entry with its name, flag
// bits and year, after checking no name is absolute or climbs.
std::string CheckArchive(const std::string& zip) {
  // The path stands in single quotes for the shell, so blanks in it do no harm but a single quote
  // would end it early.
  auto [code, out] = RunCommand("unzip -t '" + zip + "'");
  // An archive without entries is valid; unzip only warns.
  bool empty = code == 1 && out.find("zipfile is empty") != std::string::npos;
  // EXPECT rather than ASSERT: gtest's ASSERT returns without a value, which a function answering
  // a string cannot do.
  EXPECT_TRUE(code == 0 || empty) << out;
  // testzip() reads each entry and checks its CRC; None means no bad entry. 0x800 is ZIP's flag
  // bit for UTF-8 names. The year check catches an entry without a real time, as ZIP dates start
  // at 1980. A line reads "trace.etl 0x800 True 3", the last number being the uncompressed size.
  const char* script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "  assert not i.filename.startswith('/') and '..' not in i.filename.split('/') and '\\\\' not in i.filename\n"
      "  print(i.filename, hex(i.flag_bits & 0x800), i.date_time[0] >= 2020, i.file_size)\n";
  std::string py = ::testing::TempDir() + "/zipcheck.py";
  FILE* f = fopen(py.c_str(), "w");
  fputs(script, f);
  fclose(f);
  auto [py_code, listing] = RunCommand("python3 " + py + " '" + zip + "'");
  // A failed assert in the script makes Python end with a status other than 0, so the name and CRC
  // checks surface here.
  EXPECT_EQ(py_code, 0) << listing;
  return listing;
}

// A drive letter matches in either case ("D:\a\b\c\d.txt" is below "d:\a"), while "/A" is not
// "/a", so that file keeps its whole path as "A/b.txt". Dot components drop out and can't climb:
// "/a/../../etc/./passwd" becomes "etc/passwd".
TEST(ZipPackageTest, EntryNames) {
  struct Case {
    const char* file;
    const char* base;
    const char* name;
  };
  const Case cases[] = {
      {"/a/b/c/d.txt", "/a", "b/c/d.txt"},
      {"/t/trace.etl", "/t", "trace.etl"},
      {"/x/y.txt", "/a", "x/y.txt"},  // not below: the whole path, without its root
      {"D:\\a\\b\\c\\d.txt", "d:\\a", "b/c/d.txt"},
      {"D:\\x\\y.txt", "C:\\x", "x/y.txt"},
      {"/a/../../etc/./passwd", "/a", "etc/passwd"},
      {"/A/b.txt", "/a", "A/b.txt"},
      {"trace.etl", ".", "trace.etl"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetZipEntryName(c.file, c.base), c.name) << c.file;
}

TEST(ZipPackageTest, PacksInOrderWithSafeNames) {
  zc::testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  dir.WriteFile("a/b/c/d.txt", "d");
  dir.WriteFile("a/b/a.txt", "aa");
  dir.WriteFile("a/b/empty.txt", "");
  dir.WriteFile("t/trace.etl", "etl");
  dir.WriteFile("o/y.txt", "y");
  // Each source is a folder name inside the archive, a base path and the files. Names are cut at
  // the base's parent, so the base's own name stays: with base ".../a/b" and folder "logs",
  // ".../a/b/c/d.txt" becomes "logs/b/c/d.txt". A base that is the file itself leaves just the
  // file name. trace.etl is given twice and must be packed once.
  PacketFilesParam param{root + "/out.zip",
                         {{"logs", root + "/a/b", {root + "/a/b/c/d.txt", root + "/a/b/a.txt", root + "/a/b/empty.txt"}},
                          {"", root + "/t/trace.etl", {root + "/t/trace.etl", root + "/t/trace.etl"}},
                          {"", "/elsewhere/t", {root + "/o/y.txt"}}}};
  zc::testing::ScopedLogCapture logs;
  ASSERT_EQ(WriteToZip(param), kZipWritten);
  // An empty file is no error: it leaves these two lines and no entry, and the call still answers
  // 0.
  EXPECT_TRUE(logs.Contains("Failed to GetFileSizeEx :empty.txt, err:0, size:0"));
  EXPECT_TRUE(logs.Contains("Failed to write zip:empty.txt, need copy :0"));
  // This file isn't below its base's parent, so the entry takes the whole path without the leading
  // "/".
  std::string whole = (dir.path() / "o/y.txt").relative_path().string();
  // Within one source the entries come out sorted (a.txt before c/d.txt, though given the other
  // way round); the sources keep their given order.
  EXPECT_EQ(CheckArchive(param.dst_full_path), "logs/b/a.txt 0x800 True 2\n"
                                               "logs/b/c/d.txt 0x800 True 1\n"
                                               "trace.etl 0x800 True 3\n" +
                                                   whole + " 0x800 True 1\n");
}

TEST(ZipPackageTest, FoldersAndFailures) {
  zc::testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  dir.WriteFile("log/x.log", "x");
  dir.WriteFile("log/sub/y.log", "y");
  dir.WriteFile("single.txt", "s");
  EXPECT_EQ(ListFilesInDir(root + "/log"), (std::set<std::string>{root + "/log/sub/y.log", root + "/log/x.log"}));
  EXPECT_TRUE(ListFilesInDir("").empty());
  EXPECT_TRUE(ListFilesInDir(root + "/none").empty());
  // The list mixes a folder with a plain file. Expansion lists what is below a folder, and
  // single.txt has nothing below it, so it adds no entry.
  PacketLogDirParam logs_param{root + "/logs.zip", {{"brand", root + "/log", {root + "/log", root + "/single.txt"}}}};
  ASSERT_TRUE(PackLogDirs(logs_param));
  EXPECT_EQ(CheckArchive(logs_param.packet_full_path), "brand/log/sub/y.log 0x800 True 1\n"
                                                       "brand/log/x.log 0x800 True 1\n");

  zc::testing::ScopedLogCapture logs;
  // The archive is first written beside its destination, so a destination folder that doesn't
  // exist fails the call; the packer doesn't create it.
  EXPECT_EQ(WriteToZip({root + "/missing/out.zip", {}}), kZipCannotCreate);
  EXPECT_FALSE(PackFiles({root + "/missing/out.zip", {}}));
  EXPECT_TRUE(logs.Contains("WriteToZip :out.zip, err:8"));
  // Every file left out: still an archive.
  ASSERT_EQ(WriteToZip({root + "/none.zip", {{"", root, {root + "/gone.txt"}}}}), kZipWritten);
  EXPECT_TRUE(logs.Contains("PathExists :gone.txt"));
  EXPECT_EQ(CheckArchive(root + "/none.zip"), "");
}

// EBUSY at the first open makes the packer copy the file to the temporary folder and pack the copy
// under the source's name. The temporary folder is the test's own, so a copy left behind can be
// seen.
TEST(ZipPackageTest, AFileHeldByAnotherProgramIsPackedFromACopy) {
  zc::testing::ScopedTempDir dir, temp;
  const std::string root = dir.path().string();
  dir.WriteFile("held.log", "still being written");
  SetZipTempDirForTesting(temp.path().string());
  int opens = 0;
  SetZipOpenHookForTesting([&](const std::string& path) {
    // The hook may be asked about other paths too; these go on as usual and aren't counted.
    if (path != root + "/held.log") return 0;
    ++opens;
    return EBUSY;
  });
  zc::testing::ScopedLogCapture logs;
  EXPECT_EQ(WriteToZip({root + "/held.zip", {{"", root + "/held.log", {root + "/held.log"}}}}), kZipWritten);
  // The hook refers to local variables of this test, so it has to go before they do.
  SetZipOpenHookForTesting(nullptr);
  SetZipTempDirForTesting("");
  // One call shows that the hook isn't asked again for this path while the copy is made.
  EXPECT_EQ(opens, 1);
  // 170 is the Windows code for a busy resource, to which EBUSY is translated for the log.
  EXPECT_TRUE(logs.Contains("Failed to open file :held.log, err:170"));
  EXPECT_EQ(CheckArchive(root + "/held.zip"), "held.log 0x800 True 19\n");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "the copy is gone";
}

TEST(ZipPackageTest, FilesOverFourGibibytesUseZip64) {
  zc::testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  // 4294971392 bytes: a 32-bit size field would wrap round to 4096, so the true size fits only in
  // the ZIP64 fields.
  const uint64_t size = (uint64_t{1} << 32) + 4096;
  // Sparse: holes are coded as runs without being read, which keeps this quick.
  int fd = open((root + "/big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  // The last three bytes are real data, so the CRC also depends on what follows the long hole.
  ASSERT_EQ(pwrite(fd, "end", 3, static_cast<off_t>(size - 3)), 3);
  close(fd);
  // The default cap of 512 MiB would leave this file out. It is put back below because the folder
  // walk test expects exactly that cap in its log line.
  SetPackFileSizeCap(INT64_MAX);
  ASSERT_EQ(WriteToZip({root + "/big.zip", {{"", root + "/big.bin", {root + "/big.bin"}}}}), kZipWritten);
  SetPackFileSizeCap(kDefaultPackFileSizeCap);
  // Inflating 4 GiB to test the data takes longer than writing it; the
  // holes' coding is tested whole on small sparse files below, so here the
  // ZIP64 records and the CRC of the content are read back.
  std::vector<char> zeros(1 << 20);
  const uLong zeros_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  uLong crc = crc32(0, nullptr, 0);
  uint64_t at = 0;
  // crc32_combine joins the CRCs of two neighbouring blocks without reading them, so 4 GiB of
  // zeros costs 4096 cheap steps. The loop stops at 4294967296, leaving 4093 zeros before "end",
  // which the next two lines add.
  for (; at + zeros.size() <= size - 3; at += zeros.size()) crc = crc32_combine(crc, zeros_crc, zeros.size());
  crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(size - 3 - at));
  crc = crc32(crc, reinterpret_cast<const Bytef*>("end"), 3);
  char crc_text[16];
  // Eight digits with leading zeros, the form in which unzip prints a CRC; without the padding a
  // small CRC wouldn't be found in the listing.
  snprintf(crc_text, sizeof(crc_text), "%08lx", crc);
  auto [list_code, listing] = RunCommand("unzip -Zv '" + root + "/big.zip'");
  EXPECT_EQ(list_code, 0) << listing;
  EXPECT_NE(listing.find("4294971392 bytes"), std::string::npos) << listing;
  EXPECT_NE(listing.find(std::string("32-bit CRC value (hex):                         ") + crc_text), std::string::npos)
      << crc_text << "\n" << listing;
  // 0x0001 is the ZIP64 extra field. Finding it shows that the size was read from there and not
  // from a wrapped 32-bit field.
  EXPECT_NE(listing.find("A subfield with ID 0x0001 (PKWARE 64-bit sizes)"), std::string::npos) << listing;
}

// Files with holes at their start, middle and end, and one of holes only.
TEST(ZipPackageTest, SparseSourcesArePackedWhole) {
  zc::testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  struct Piece {
    off_t at;
    std::string bytes;
  };
  // The offsets 2 MiB + 7 and 4 MiB + 1 put data off block boundaries, so zeros and data share a
  // block. 70000 bytes is more than 64 KiB, so the run doesn't fit a buffer of that size.
  // holes_only.bin ends 333 bytes past a MiB, so its last hole has an odd length.
  struct Case {
    const char* name;
    off_t size;
    std::vector<Piece> pieces;
  } cases[] = {
      {"hole_first.bin", 3 << 20, {{(2 << 20) + 7, "after the hole"}}},
      {"hole_between.bin", 5 << 20, {{0, "head"}, {(4 << 20) + 1, std::string(70000, 'x')}}},
      {"hole_last.bin", 6 << 20, {{0, std::string(1 << 20, 'h')}}},
      {"holes_only.bin", (1 << 20) + 333, {}},
  };
  PacketFilesParam param{root + "/sparse.zip", {}};
  std::string expected_listing;
  for (const Case& c : cases) {
    const std::string path = root + "/" + c.name;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Setting the length first makes the whole file one hole; the pieces then fill parts of it,
    // and what they don't reach stays a hole, even at the end.
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    for (const Piece& p : c.pieces)
      ASSERT_EQ(pwrite(fd, p.bytes.data(), p.bytes.size(), p.at), static_cast<ssize_t>(p.bytes.size()));
    close(fd);
    param.src_files.push_back({"", path, {path}});
  }
  ASSERT_EQ(WriteToZip(param), kZipWritten);
  // Called for its checks; the listing isn't needed, as the contents are compared byte by byte
  // below.
  CheckArchive(param.dst_full_path);
  for (const Case& c : cases) {
    // The pipe's status is that of cmp, which also fails when one side ends early, so a hole coded
    // too short or too long is caught.
    auto [code, same] = RunCommand("unzip -p '" + param.dst_full_path + "' " + c.name + " | cmp - '" + root + "/" +
                                   c.name + "'");
    EXPECT_EQ(code, 0) << c.name << ": " << same;
  }
}

// A source whose read fails is packed whole from a copy when the copy
// reads, else left out: never half in the archive, never twice.
TEST(ZipPackageTest, AFileWhoseReadFailsIsWholeOrAbsent) {
  zc::testing::ScopedTempDir dir, temp;
  const std::string root = dir.path().string();
  std::string content;
  // The lines vary, so a block that is lost, doubled or out of place shows in the comparison. With
  // at least 3 MiB there are reads past the first MiB, where the failures begin.
  for (uint64_t i = 0; content.size() < (3u << 20); ++i) content += "line " + std::to_string(i * 7919 % 100003) + "\n";
  const std::string flaky = dir.WriteFile("flaky.log", content).string();
  dir.WriteFile("good.log", "good\n");
  SetZipTempDirForTesting(temp.path().string());
  // Making the copy reads the source through the same hook. With one failure the direct read
  // breaks and the copy succeeds; with 1000 the copy breaks as well and the file is reported as
  // kLeftOutFailed.
  struct Case {
    const char* what;
    int failing_reads;  // reads of the source past its first MiB that fail
    std::string listing;
    std::vector<PacketLeftOut> left_out;
  } cases[] = {
      {"the first read fails", 1,
       "flaky.log 0x800 True " + std::to_string(content.size()) + "\ngood.log 0x800 True 5\n", {}},
      {"every read fails", 1000, "good.log 0x800 True 5\n", {{flaky, kLeftOutFailed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int left = c.failing_reads;
    SetZipReadHookForTesting([&](const std::string& path, uint64_t offset) {
      // The count goes down only when the path and offset match, so reads of good.log or of the
      // first MiB don't use up a failure.
      return path == flaky && offset >= (1u << 20) && left-- > 0 ? EIO : 0;
    });
    zc::testing::ScopedLogCapture logs;
    std::vector<PacketLeftOut> left_out;
    const std::string zip = root + "/flaky.zip";
    ASSERT_EQ(WriteToZip({zip, {{"", flaky, {flaky}}, {"", root + "/good.log", {root + "/good.log"}}}}, &left_out),
              kZipWritten);
    // 1117 is the Windows code for a device I/O error, the translation of EIO. The line appears in
    // both cases, since the first direct read fails in both.
    EXPECT_TRUE(logs.Contains("Failed to MapViewOfFile :flaky.log, err:1117"));
    EXPECT_EQ(CheckArchive(zip), c.listing);
    EXPECT_EQ(left_out, c.left_out);
    if (c.left_out.empty()) {
      auto [code, out] = RunCommand("unzip -p '" + zip + "' flaky.log | cmp - '" + flaky + "'");
      EXPECT_EQ(code, 0) << out;
    }
  }
  // The last hook refers to a variable of the finished loop body, so nothing may be packed before
  // it is cleared.
  SetZipReadHookForTesting(nullptr);
  SetZipTempDirForTesting("");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "the copies are gone";
}

// An archive that cannot be written to its end is no archive: the call
// fails and leaves neither the archive nor its temporary file.
TEST(ZipPackageTest, AnArchiveWriteThatFailsLeavesNoArchive) {
  zc::testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  dir.WriteFile("out/a.log", std::string(200000, 'a'));
  dir.WriteFile("out/b.log", "b");
  const PacketFilesParam param{root + "/out/pack.zip",
                               {{"", root + "/out/a.log", {root + "/out/a.log", root + "/out/b.log"}}}};
  // A first, complete run gives the archive's size, from which the later limits are counted back.
  ASSERT_EQ(WriteToZip(param), kZipWritten);
  const uint64_t whole = std::filesystem::file_size(param.dst_full_path);
  // It must go, or the folder listing below would find it and take it for one left by a failed
  // run.
  std::filesystem::remove(param.dst_full_path);
  // In the first header, in the first entry's data, in the second entry, in
  // the central directory at the close.
  for (uint64_t limit : {uint64_t{10}, uint64_t{100}, whole - 200, whole - 20}) {
    SCOPED_TRACE(limit);
    SetZipArchiveWriteLimitForTesting(limit);
    zc::testing::ScopedLogCapture logs;
    EXPECT_FALSE(PackFiles(param));
    // Lifted before the checks, so a failing check can't carry the limit into the next round.
    SetZipArchiveWriteLimitForTesting(std::nullopt);
    EXPECT_TRUE(logs.Contains("WriteToZip :pack.zip, err:8"));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root + "/out")) names.push_back(e.path().filename());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The destination shares the folder with the sources, so a leftover archive or temporary file
    // would appear as a third name.
    EXPECT_EQ(names, (std::vector<std::string>{"a.log", "b.log"}));
  }
}

// What a product, a user or a broken disk leaves in a packed folder: only
// regular files within the cap are packed, each other thing is left out
// with a line and named in the reply, and nothing hangs or grows.
TEST(ZipPackageTest, AFoldersWalkTakesRegularFilesOnly) {
  using zc::testing::HostileFile;
  zc::testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  const auto outside = dir.WriteFile("elsewhere/secret.log", "root:x:0:0\n");
  // kIoError and kEndless are expected to be reported as links: they are turned down for what they
  // are, before a read of the target could fail or go on without end. An empty folder or an empty
  // file loses no content, so neither is named in the reply.
  struct Case {
    HostileFile kind;
    const char* reason;  // empty: nothing lost
    const char* line;
  } cases[] = {
      {HostileFile::kFifo, kLeftOutNotRegular, "Left out, not a regular file :"},
      {HostileFile::kIoError, kLeftOutLink, "Left out link :"},
      {HostileFile::kEndless, kLeftOutLink, "Left out link :"},
      {HostileFile::kHugeSparse, kLeftOutTooLarge, "Left out, larger than 536870912 bytes :x.log"},
      {HostileFile::kLinkOut, kLeftOutLink, "Left out link :"},
      {HostileFile::kFolder, "", ""},
      {HostileFile::kEmpty, "", "Failed to GetFileSizeEx :x.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zc::testing::HostileFileName(c.kind));
    const auto logs_dir = dir.path() / "logs";
    // Each kind needs the name x.log to be free. remove_all deletes a link itself and not its
    // target, so the outside file survives for the next round.
    std::filesystem::remove_all(logs_dir);
    dir.WriteFile("logs/ok.log", "fine\n");
    ASSERT_TRUE(zc::testing::MakeHostileFile(logs_dir / "x.log", c.kind, outside));
    const std::string zip = root + "/walk.zip";
    zc::testing::ScopedLogCapture logs;
    std::vector<PacketLeftOut> left_out;
    bool packed = false;
    // Opening a FIFO without a writer can block for good; the time bound turns that into a failed
    // test.
    const auto run = zc::testing::RunBounded(std::chrono::seconds(20), [&] {
      packed = PackLogDirs({zip, {{"logs", logs_dir.string(), {logs_dir.string()}}}}, &left_out);
    });
    ASSERT_TRUE(run.finished);
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    EXPECT_TRUE(packed);
    // The first "logs" is the folder asked for inside the archive, the second the base folder's
    // own name.
    EXPECT_EQ(CheckArchive(zip), "logs/logs/ok.log 0x800 True 5\n");
    std::vector<PacketLeftOut> expected;
    if (*c.reason) expected.push_back({(logs_dir / "x.log").string(), c.reason});
    EXPECT_EQ(left_out, expected);
    if (*c.line) {
      EXPECT_TRUE(logs.Contains(c.line));
    }
  }
}

TEST(ZipPackageTest, FolderLinksAreNotEnteredAndNamesBecomeUtf8) {
  zc::testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  dir.WriteFile("elsewhere/inner/secret.log", "secret\n");
  // 0xFF and 0xFE can't occur in UTF-8, so each one becomes its own replacement character, EF BF
  // BD, in the entry name.
  dir.WriteFile("logs/run\xff\xfe.log", "bad name\n");
  dir.WriteFile("logs/sub/ok.log", "ok\n");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "logs/linked");
  // Here the folder asked for is itself a link. It is refused too, although it leads to a folder
  // that is packed anyway.
  std::filesystem::create_directory_symlink(dir.path() / "logs", dir.path() / "logs_link");
  // The list keeps the raw bytes, since the file can be opened only by its real name; the
  // replacement happens when the entry name is made.
  EXPECT_EQ(ListFilesInDir(root + "/logs"),
            (std::set<std::string>{root + "/logs/run\xff\xfe.log", root + "/logs/sub/ok.log"}));
  std::vector<PacketLeftOut> left_out;
  ASSERT_TRUE(PackLogDirs({root + "/names.zip",
                           {{"", root + "/logs", {root + "/logs", root + "/logs_link"}}}},
                          &left_out));
  // Python's reader refuses a whole archive with one name flagged UTF-8 that is not.
  EXPECT_EQ(CheckArchive(root + "/names.zip"), "logs/run\xef\xbf\xbd\xef\xbf\xbd.log 0x800 True 9\n"
                                               "logs/sub/ok.log 0x800 True 3\n");
  EXPECT_EQ(left_out, (std::vector<PacketLeftOut>{{root + "/logs/linked", kLeftOutLink},
                                                  {root + "/logs_link", kLeftOutLink}}));
}

// A folder of the walked tree swapped for a link to another place after the
// walk, while an earlier file is being packed, brings nothing from there.
TEST(ZipPackageTest, AFolderSwappedForALinkAfterTheWalkBringsNothingIn) {
  zc::testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  dir.WriteFile("elsewhere/shadow", "root:secret:0:0\n");
  const auto first = dir.WriteFile("logs/a.log", "first\n");
  dir.WriteFile("logs/sub/shadow", "log line\n");
  bool swapped = false;
  // a.log sorts before sub/shadow, so at its first open the walk is over and sub/shadow still
  // waits. The hook then moves the real folder away, puts the link in its place and answers 0 so
  // that packing goes on. The flag keeps a second call from renaming the link over sub_before.
  SetZipOpenHookForTesting([&](const std::string& path) {
    if (path == first.string() && !swapped) {
      std::filesystem::rename(dir.path() / "logs/sub", dir.path() / "sub_before");
      std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "logs/sub");
      swapped = true;
    }
    return 0;
  });
  std::vector<PacketLeftOut> left_out;
  const bool packed = PackLogDirs({root + "/swap.zip", {{"", root + "/logs", {root + "/logs"}}}}, &left_out);
  SetZipOpenHookForTesting(nullptr);
  // Without this check the test could pass although no swap took place.
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(packed);
  EXPECT_EQ(CheckArchive(root + "/swap.zip"), "logs/a.log 0x800 True 6\n");
  // The file is reported under the path the walk recorded, with the link as the reason, because
  // its folder is now one.
  EXPECT_EQ(left_out, (std::vector<PacketLeftOut>{{root + "/logs/sub/shadow", kLeftOutLink}}));
}

}  // namespace
}  // namespace zel::plugin::tools_kit
