#include "plugins/tools_kit/zip_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::tools_kit {
namespace {

// Output and exit status of a command line (paths from the tests only).
std::pair<int, std::string> RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), p)) > 0;) out.append(buffer, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// unzip -t, then python's reader: one line per entry with its name, flag
// bits and year, after checking no name is absolute or climbs.
std::string CheckArchive(const std::string& zip) {
  auto [code, out] = RunCommand("unzip -t '" + zip + "'");
  // An archive without entries is valid; unzip only warns.
  bool empty = code == 1 && out.find("zipfile is empty") != std::string::npos;
  EXPECT_TRUE(code == 0 || empty) << out;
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
  EXPECT_EQ(py_code, 0) << listing;
  return listing;
}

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
  PacketFilesParam param{root + "/out.zip",
                         {{"logs", root + "/a/b", {root + "/a/b/c/d.txt", root + "/a/b/a.txt", root + "/a/b/empty.txt"}},
                          {"", root + "/t/trace.etl", {root + "/t/trace.etl", root + "/t/trace.etl"}},
                          {"", "/elsewhere/t", {root + "/o/y.txt"}}}};
  zc::testing::ScopedLogCapture logs;
  ASSERT_EQ(WriteToZip(param), kZipWritten);
  EXPECT_TRUE(logs.Contains("Failed to GetFileSizeEx :empty.txt, err:0, size:0"));
  EXPECT_TRUE(logs.Contains("Failed to write zip:empty.txt, need copy :0"));
  std::string whole = (dir.path() / "o/y.txt").relative_path().string();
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
  PacketLogDirParam logs_param{root + "/logs.zip", {{"brand", root + "/log", {root + "/log", root + "/single.txt"}}}};
  ASSERT_TRUE(PackLogDirs(logs_param));
  EXPECT_EQ(CheckArchive(logs_param.packet_full_path), "brand/log/sub/y.log 0x800 True 1\n"
                                                       "brand/log/x.log 0x800 True 1\n");

  zc::testing::ScopedLogCapture logs;
  EXPECT_EQ(WriteToZip({root + "/missing/out.zip", {}}), kZipCannotCreate);
  EXPECT_FALSE(PackFiles({root + "/missing/out.zip", {}}));
  EXPECT_TRUE(logs.Contains("WriteToZip :out.zip, err:8"));
  // Every file left out: still an archive.
  ASSERT_EQ(WriteToZip({root + "/none.zip", {{"", root, {root + "/gone.txt"}}}}), kZipWritten);
  EXPECT_TRUE(logs.Contains("PathExists :gone.txt"));
  EXPECT_EQ(CheckArchive(root + "/none.zip"), "");
}

TEST(ZipPackageTest, AFileHeldByAnotherProgramIsPackedFromACopy) {
  zc::testing::ScopedTempDir dir, temp;
  const std::string root = dir.path().string();
  dir.WriteFile("held.log", "still being written");
  SetZipTempDirForTesting(temp.path().string());
  int opens = 0;
  SetZipOpenHookForTesting([&](const std::string& path) {
    if (path != root + "/held.log") return 0;
    ++opens;
    return EBUSY;
  });
  zc::testing::ScopedLogCapture logs;
  EXPECT_EQ(WriteToZip({root + "/held.zip", {{"", root + "/held.log", {root + "/held.log"}}}}), kZipWritten);
  SetZipOpenHookForTesting(nullptr);
  SetZipTempDirForTesting("");
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(logs.Contains("Failed to open file :held.log, err:170"));
  EXPECT_EQ(CheckArchive(root + "/held.zip"), "held.log 0x800 True 19\n");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "the copy is gone";
}

TEST(ZipPackageTest, FilesOverFourGibibytesUseZip64) {
  zc::testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  const uint64_t size = (uint64_t{1} << 32) + 4096;
  int fd = open((root + "/big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(pwrite(fd, "end", 3, static_cast<off_t>(size - 3)), 3);
  close(fd);
  ASSERT_EQ(WriteToZip({root + "/big.zip", {{"", root + "/big.bin", {root + "/big.bin"}}}}), kZipWritten);
  auto [code, out] = RunCommand("unzip -t '" + root + "/big.zip'");
  EXPECT_EQ(code, 0) << out;
  auto [list_code, listing] = RunCommand("unzip -Zv '" + root + "/big.zip'");
  EXPECT_NE(listing.find("4294971392 bytes"), std::string::npos) << listing;
}

}  // namespace
}  // namespace zel::plugin::tools_kit
