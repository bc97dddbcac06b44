/*
 * Tests the prefetch reader on bytes built in memory, then the collector on files under a
 * temporary machine root, then the JSON form of the records. The reader tests start from a sample
 * file, change it through its fields or by overwriting bytes at known offsets, and pass the result
 * to Read, which runs the same two steps as the collector. Drive letters come from volume serials:
 * through a fixed map in the reader tests, through the root's volumes file in the collector tests.
 * Where a refusal is tested, a log capture tells whether it came with its message or silently.
 */
#include "plugins/system_info/system_info_querier/recently_run_querier.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/json_text.h"
#include "plugins/system_info/public/querier_records.h"
#include "plugins/system_info/system_info_querier/prefetch_reader.h"
#include "plugins/system_info/system_info_querier/test/prefetch_writer.h"
#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "win/compression_test_writer.h"
#include "win/test_support.h"
#include "win/time.h"

namespace zel::plugin::system_info_querier {
namespace {

using testing::CompressedPrefetchBytes;
using testing::PrefetchBytes;
using testing::PrefetchFile;
using testing::SamplePrefetchFile;

// Keyed by volume serial, not by device name; the first serial is the one behind the C: paths
// expected below.
const DriveMap kDrives = {{0x1A2B3C4D, "C:"}, {0x0BADF00D, "D:"}};

// Decodes, then looks for the path, in that order because the search uses the name and file list
// the decoder leaves in the record. An empty result means the decoder refused the bytes.
std::optional<RecentlyRunInfo> Read(std::string_view bytes, const DriveMap& drives = kDrives) {
  RecentlyRunInfo record;
  if (!ReadPrefetchBytes(bytes, drives, &record)) return std::nullopt;
  FindProcessPath(&record);
  return record;
}

// Overwrites four bytes in place, low byte first. It does not grow the string, so at + 4 must not
// pass its end.
void Put32(std::string* d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*d)[at + i] = static_cast<char>(v >> (8 * i));
}
uint32_t Get32(const std::string& d, size_t at) {
  uint32_t v = 0;
  // The step through uint8_t keeps a byte such as 0xF0 from being widened as a negative char,
  // which would set all the higher bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(d[at + i])) << (8 * i);
  return v;
}

TEST(PrefetchReaderTest, EveryVersionPlainAndCompressed) {
  for (uint32_t version : {17u, 23u, 26u, 30u, 31u}) {
    std::string plain = PrefetchBytes(SamplePrefetchFile(version));
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (compressed ? " compressed" : " plain"));
      // Both forms must give the same record, so the expectations below do not depend on the
      // compression.
      std::optional<RecentlyRunInfo> r = Read(compressed ? CompressedPrefetchBytes(plain) : plain);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->process_name, "KALVO.EXE");
      EXPECT_EQ(r->process_path, "C:\\PROGRAM FILES\\KALVO\\KALVO.EXE");
      EXPECT_EQ(r->file_ref, (std::vector<std::string>{"C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL",
                                                      "C:\\PROGRAM FILES\\KALVO\\KALVO.EXE",
                                                      "C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL"}));
      EXPECT_EQ(r->dir_ref, (std::vector<std::string>{"C:\\PROGRAM FILES", "C:\\PROGRAM FILES\\KALVO",
                                                     "C:\\WINDOWS\\SYSTEM32"}));
      EXPECT_EQ(r->run_counter, 7u);
      std::vector<int64_t> times = {1555526400000};
      // Versions 17 and 23 give one run time; the later ones give a second, here
      // 131999000000000000 / 10000 - 11644473600000 = 1555426400000.
      if (version >= 26) times.push_back(win::FileTimeToUnixMs(131999000000000000u));
      EXPECT_EQ(r->last_run_time, times);
    }
  }
}

TEST(PrefetchReaderTest, DeclaredSizeAboveSixtyFourMebibytesIsNotTried) {
  std::string plain = PrefetchBytes(SamplePrefetchFile(30));
  ::zc::testing::ScopedLogCapture log;
  // 0x4000001 is 67108865, one byte over 64 MiB. Like the size 0 below it is turned down with no
  // message, whereas a failed decompression logs its status.
  EXPECT_FALSE(Read(CompressedPrefetchBytes(plain, 0x4000001)));
  EXPECT_FALSE(Read(CompressedPrefetchBytes(plain, 0)));
  EXPECT_TRUE(log.messages().empty());
  // The largest size is decompressed. This stream holds one whole block and
  // stops where the next would start; the rest of the output is zero.
  plain.resize(65536);
  // Running out of input at the start of a block has to count as success here, not as a damaged
  // stream.
  std::vector<uint8_t> stream = win::testing::XpressHuffmanCompress(plain, {.end_symbol = false});
  std::string bytes = "MAM\x04";
  // The four added bytes are the size field; they must exist before Put32 can fill them.
  bytes.resize(8);
  Put32(&bytes, 4, 0x4000000);
  bytes.append(stream.begin(), stream.end());
  std::optional<RecentlyRunInfo> r = Read(bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->process_name, "KALVO.EXE");
}

TEST(PrefetchReaderTest, BadCompressedStreamLogsTheStatus) {
  std::string bytes = CompressedPrefetchBytes(PrefetchBytes(SamplePrefetchFile(30)));
  // That leaves the eight header bytes and 100 of the 256 bytes of the Huffman table that opens an
  // Xpress block. The status in the message is the NTSTATUS for a bad compression buffer.
  bytes.resize(8 + 100);  // inside the first table
  ::zc::testing::ScopedLogCapture log;
  EXPECT_FALSE(Read(bytes));
  EXPECT_TRUE(log.Contains("call RtlDecompressBufferEx get error:0xc0000242")) << ::testing::PrintToString(log.messages());
}

TEST(PrefetchReaderTest, ThreeRunTimeSlotsInSlotOrder) {
  PrefetchFile f = SamplePrefetchFile(30);
  // Empty slots are skipped and the others keep their slot order even when the times are not
  // sorted: the result is 1555526400000, 1455526400000, 1655526400000.
  f.run_times = {132000000000000000u, 0, 131000000000000000u, 0, 0, 133000000000000000u};
  std::optional<RecentlyRunInfo> r = Read(PrefetchBytes(f));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->last_run_time,
            (std::vector<int64_t>{win::FileTimeToUnixMs(132000000000000000u), win::FileTimeToUnixMs(131000000000000000u),
                                  win::FileTimeToUnixMs(133000000000000000u)}));
}

TEST(PrefetchReaderTest, NameCutAtThirtyCharactersIsCompleted) {
  PrefetchFile f = SamplePrefetchFile(30);
  // Cut at 30 characters this is A_VERY_LONG_PROGRAM_NAME_INDEE, which is still a prefix of the
  // last component of the file added below. That file supplies both the full name and the path.
  f.executable = "A_VERY_LONG_PROGRAM_NAME_INDEED_SETUP.EXE";  // 41 characters
  f.files.push_back("\\DEVICE\\HARDDISKVOLUME3\\TEMP\\A_VERY_LONG_PROGRAM_NAME_INDEED_SETUP.EXE");
  std::optional<RecentlyRunInfo> r = Read(PrefetchBytes(f));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->process_name, "A_VERY_LONG_PROGRAM_NAME_INDEED_SETUP.EXE");
  EXPECT_EQ(r->process_path, "C:\\TEMP\\A_VERY_LONG_PROGRAM_NAME_INDEED_SETUP.EXE");

  // An exact match wins over an earlier prefix match; no match leaves the path empty.
  f = SamplePrefetchFile(30);
  f.files.insert(f.files.begin(), "\\DEVICE\\HARDDISKVOLUME3\\KALVO.EXE.BAK");
  r = Read(PrefetchBytes(f));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->process_path, "C:\\PROGRAM FILES\\KALVO\\KALVO.EXE");
  f.executable = "OTHER.EXE";
  r = Read(PrefetchBytes(f));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->process_name, "OTHER.EXE");
  EXPECT_EQ(r->process_path, "");
}

// A device key replaces only up to a component boundary, so VOLUME1 does not
// claim the strings of VOLUME10; a volume of an absent drive keeps its device.
TEST(PrefetchReaderTest, DeviceKeysReplaceWholeComponents) {
  PrefetchFile f = SamplePrefetchFile(30);
  f.volumes = {{"\\DEVICE\\HARDDISKVOLUME1", 0x1A2B3C4D, {"\\DEVICE\\HARDDISKVOLUME1\\WINDOWS"}},
               {"\\DEVICE\\HARDDISKVOLUME10", 0x0BADF00D, {"\\DEVICE\\HARDDISKVOLUME10\\DATA"}},
               {"\\DEVICE\\HARDDISKVOLUME7", 0x77777777, {"\\DEVICE\\HARDDISKVOLUME7\\USB"}}};
  // With a plain prefix match the second path would turn into C:0\DATA\X.BIN. The last entry is a
  // device with nothing behind it; the end of the string counts as a boundary too, so it becomes a
  // bare C:.
  f.files = {"\\DEVICE\\HARDDISKVOLUME1\\WINDOWS\\KALVO.EXE", "\\DEVICE\\HARDDISKVOLUME10\\DATA\\X.BIN",
             "\\DEVICE\\HARDDISKVOLUME7\\USB\\Y.BIN", "\\DEVICE\\HARDDISKVOLUME1"};
  std::optional<RecentlyRunInfo> r = Read(PrefetchBytes(f));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dir_ref, (std::vector<std::string>{"C:\\WINDOWS", "D:\\DATA", "\\DEVICE\\HARDDISKVOLUME7\\USB"}));
  EXPECT_EQ(r->file_ref, (std::vector<std::string>{"C:\\WINDOWS\\KALVO.EXE", "D:\\DATA\\X.BIN",
                                                  "\\DEVICE\\HARDDISKVOLUME7\\USB\\Y.BIN", "C:"}));
}

TEST(PrefetchReaderTest, RejectionsAndTheirLines) {
  const std::string good = PrefetchBytes(SamplePrefetchFile(30));
  // The cases add a field's offset to this one: +16 and +20 are the offset and size of the
  // file-name strings, +24, +28 and +32 the offset, count and size of the volumes.
  const size_t info = testing::kPrefetchInfoAt;
  struct Case {
    const char* what;
    std::string bytes;
    std::string line;  // empty: no line
  };
  std::vector<Case> cases;
  // This case and the next are cut from a good file and refused for their length alone; 83 is one
  // byte short of the 84-byte header.
  cases.push_back({"seven bytes", good.substr(0, 7), ""});
  cases.push_back({"83 bytes", good.substr(0, 83), ""});
  {
    // Also shorter than the header, yet a message is expected: the signature is looked at before
    // the header's length.
    std::string b = good.substr(0, 40);
    // The signature sits at offset 4, behind the version. SCCB read low byte first is 0x42434353,
    // which is the 1111704403 of the message.
    b.replace(4, 4, "SCCB");
    cases.push_back({"40 bytes of another kind", b, "invalid signature 1111704403 should be 'SCCA'"});
  }
  {
    std::string b = good;
    b.replace(4, 4, "SCCB");
    cases.push_back({"signature", b, "invalid signature 1111704403 should be 'SCCA'"});
  }
  {
    std::string b = good;
    // Offset 12 holds the file's recorded size, which may not exceed the bytes at hand; here it
    // does by one.
    Put32(&b, 12, static_cast<uint32_t>(b.size() + 1));
    cases.push_back({"file size", b, "invalid file size " + std::to_string(b.size()) + " should large than " +
                                      std::to_string(b.size() + 1)});
  }
  {
    PrefetchFile f = SamplePrefetchFile(30);
    // Lies between the known versions 23 and 26, so a mere range check would let it through.
    f.version = 24;
    cases.push_back({"version 24", PrefetchBytes(f), "unknown version 24"});
  }
  {
    // One byte less than the 68 bytes that version 17 keeps behind the header.
    std::string b = PrefetchBytes(SamplePrefetchFile(17)).substr(0, 84 + 67);
    // Sets the recorded size to the cut length of 151; otherwise the file size check would refuse
    // the bytes first and log a different message.
    Put32(&b, 12, static_cast<uint32_t>(b.size()));
    cases.push_back({"version 17 of 84 + 67 bytes", b, "data size is too small"});
  }
  {
    std::string b = good;
    // The volumes do not start at offset 0, so a size as large as the whole file reaches past the
    // end.
    Put32(&b, info + 32, static_cast<uint32_t>(b.size()));  // volumes size
    cases.push_back({"volumes past the end", b, "VolumesInfoOffset + VolumesInfoSize > data.size() "});
  }
  {
    std::string b = good;
    // With entries of 96 bytes the product is 412316860320, which does not fit in 32 bits.
    Put32(&b, info + 28, 0xFFFFFFFF);  // volume count: 64-bit product
    cases.push_back({"volume count", b, "VolumesCount * VolumeEntrySize > VolumesInfoSize"});
  }
  {
    std::string b = good;
    // A file that lists no volume is refused even though its other parts are whole.
    Put32(&b, info + 28, 0);
    cases.push_back({"no volume", b, ""});
  }
  {
    std::string b = good;
    Put32(&b, info + 20, 0);  // file-name strings size
    cases.push_back({"volumes but no file-name string", b, ""});
  }
  {
    std::string b = good;
    // In 32 bits, adding a size of 16 or more to this offset would wrap around to a small number
    // and pass the check.
    Put32(&b, info + 16, 0xFFFFFFF0);  // file-name strings offset: 64-bit sum
    cases.push_back({"file-name strings past the end", b, ""});
  }
  {
    PrefetchFile f = SamplePrefetchFile(30);
    std::string b = PrefetchBytes(f);
    const uint32_t volumes_at = Get32(b, info + 24);
    // The first volume entry starts right at volumes_at, with the length of its device path at +4.
    Put32(&b, volumes_at + 4, 0);  // device path length
    cases.push_back({"empty device path", b, ""});
    std::string c = PrefetchBytes(f);
    // Doubled from characters to bytes this is 0xFFFFFFFE, which would be -2 as a signed 32-bit
    // number.
    Put32(&c, volumes_at + 4, 0x7FFFFFFF);
    cases.push_back({"device path past the block", c, ""});
  }
  // Each case gets a log capture of its own, so a message from one case cannot satisfy or spoil
  // the next.
  for (const Case& k : cases) {
    ::zc::testing::ScopedLogCapture log;
    EXPECT_FALSE(Read(k.bytes)) << k.what;
    if (!k.line.empty()) {
      EXPECT_TRUE(log.Contains(k.line)) << k.what << ": " << ::testing::PrintToString(log.messages());
    } else {
      EXPECT_TRUE(log.messages().empty()) << k.what << ": " << ::testing::PrintToString(log.messages());
    }
  }
}

// On disk each directory string is its count, its characters and a NUL the
// count leaves out; every string of every volume is read.
TEST(PrefetchReaderTest, DirectoryStringsEndInANulAsOnDisk) {
  PrefetchFile f = SamplePrefetchFile(30);
  f.volumes = {{"\\DEVICE\\HARDDISKVOLUME3", 0x1A2B3C4D, {"\\DEVICE\\HARDDISKVOLUME3\\A", "\\DEVICE\\HARDDISKVOLUME3\\B"}},
               {"\\DEVICE\\HARDDISKVOLUME10", 0x0BADF00D, {"\\DEVICE\\HARDDISKVOLUME10\\C", "\\DEVICE\\HARDDISKVOLUME10\\D"}}};
  std::string b = PrefetchBytes(f);
  const uint32_t volumes_at = Get32(b, testing::kPrefetchInfoAt + 24);
  // A volume entry holds the offset of its directory strings at +28, counted from the start of the
  // volumes block and not of the file.
  const uint32_t strings_at = volumes_at + Get32(b, volumes_at + 28);
  const std::u16string first = u"\\DEVICE\\HARDDISKVOLUME3\\A";
  const char count[2] = {static_cast<char>(first.size()), 0};
  EXPECT_EQ(b.substr(strings_at, 2), std::string(count, 2));
  // The string has 25 characters, so it fills bytes 2 to 51 and its NUL bytes 52 and 53. The count
  // at 54 is the same again because the path of B is as long as that of A.
  EXPECT_EQ(b.substr(strings_at + 2 + 2 * first.size(), 4), std::string("\0\0", 2) + std::string(count, 2))
      << "NUL, then the next count";
  std::optional<RecentlyRunInfo> r = Read(b);
  ASSERT_TRUE(r);
  // A reader that did not step over the NUL would take it for a count of 0 and miss C:\B and D:\D.
  EXPECT_EQ(r->dir_ref, (std::vector<std::string>{"C:\\A", "C:\\B", "D:\\C", "D:\\D"}));
}

TEST(PrefetchReaderTest, DirectoryStringOutsideTheBlockDropsOnlyThatVolumesList) {
  PrefetchFile f = SamplePrefetchFile(30);
  f.volumes.push_back({"\\DEVICE\\HARDDISKVOLUME10", 0x0BADF00D, {"\\DEVICE\\HARDDISKVOLUME10\\DATA"}});
  std::string b = PrefetchBytes(f);
  // Second entry's directory count: one more string than the block holds.
  const uint32_t volumes_at = Get32(b, testing::kPrefetchInfoAt + 24);
  // A version 30 volume entry takes 96 bytes, so this is the field at +32 of the second entry.
  Put32(&b, volumes_at + 96 + 32, 2);
  std::optional<RecentlyRunInfo> r = Read(b);
  ASSERT_TRUE(r);
  // D:\DATA is missing although its own string is whole: a volume's list is taken entirely or not
  // at all. The file as such is still accepted.
  EXPECT_EQ(r->dir_ref, (std::vector<std::string>{"C:\\PROGRAM FILES", "C:\\PROGRAM FILES\\KALVO",
                                                 "C:\\WINDOWS\\SYSTEM32"}));
}

TEST(PrefetchReaderTest, LastFileNameWithoutItsNulIsTaken) {
  PrefetchFile f = SamplePrefetchFile(30);
  f.files = {"\\DEVICE\\HARDDISKVOLUME3\\A.DLL", "", "\\DEVICE\\HARDDISKVOLUME3\\KALVO.EXE"};
  std::string b = PrefetchBytes(f);
  // Drop the last NUL from the strings' size.
  const size_t size_at = testing::kPrefetchInfoAt + 20;
  // One UTF-16 NUL is two bytes.
  Put32(&b, size_at, Get32(b, size_at) - 2);
  std::optional<RecentlyRunInfo> r = Read(b);
  ASSERT_TRUE(r);
  // The empty name between the two is dropped and does not end the list.
  EXPECT_EQ(r->file_ref, (std::vector<std::string>{"C:\\A.DLL", "C:\\KALVO.EXE"}));
  EXPECT_EQ(r->process_path, "C:\\KALVO.EXE");
}

TEST(RecentlyRunQuerierTest, DriveMapFromPresentDrives) {
  win::testing::MachineRootForTest root;
  for (const char* d : {"drive_c", "drive_d", "drive_e"}) std::filesystem::create_directories(root.path() / d);
  // C: and D: share a serial and the later letter wins. E: has a folder but no serial, F: a serial
  // but no folder, so neither gets an entry.
  root.WriteFile("volumes", "C: 1A2B3C4D\nD: 1A2B3C4D\nF: 0BADF00D\n");
  EXPECT_EQ(ReadDriveMap(), (DriveMap{{0x1A2B3C4D, "D:"}}));
}

TEST(RecentlyRunQuerierTest, ListsAcceptedFilesOfThePrefetchFolderInNameOrder) {
  win::testing::MachineRootForTest root;
  const auto folder = root.path() / "drive_c" / "Windows" / "Prefetch";
  // A folder with a matching name: it must not be read as a file, nor may inner.pf be found inside
  // it.
  std::filesystem::create_directories(folder / "sub.pf");
  std::string plain = PrefetchBytes(SamplePrefetchFile(30));
  testing::WriteBytes(folder / "KALVO.EXE-1234ABCD.pf", plain);
  testing::WriteBytes(folder / "a.PF", CompressedPrefetchBytes(PrefetchBytes(SamplePrefetchFile(17))));
  // SCCA stands at offset 0 here instead of 4, so this file is refused while the others are still
  // listed.
  testing::WriteBytes(folder / "bad.pf", "SCCA but not really");
  testing::WriteBytes(folder / "notes.txt", plain);
  testing::WriteBytes(folder / "sub.pf" / "inner.pf", plain);
  // Gives C: the serial of the sample's volume; without it the process path below would keep its
  // device name.
  root.WriteFile("volumes", "C: 1A2B3C4D\n");

  ::zc::testing::ScopedLogCapture log;
  std::vector<RecentlyRunInfo> list;
  EXPECT_TRUE(CollectRecentlyRun(&list));
  EXPECT_TRUE(log.Contains("parse prefetch under dir C:\\Windows\\Prefetch"));
  ASSERT_EQ(list.size(), 2u);
  // Byte order would put K (0x4B) before a (0x61); a.PF comes first only because case is ignored.
  EXPECT_EQ(list[0].file_name, "a.PF");
  EXPECT_EQ(list[0].file_path, "C:\\Windows\\Prefetch\\a.PF");
  EXPECT_EQ(list[1].file_name, "KALVO.EXE-1234ABCD.pf");
  EXPECT_EQ(list[1].process_path, "C:\\PROGRAM FILES\\KALVO\\KALVO.EXE");

  // The reply's JSON reads back into the same records.
  nlohmann::json json = ToJsonArray(list);
  EXPECT_EQ(RecentlyRunListFromJson(base::ParseJsonText(base::WriteJsonText(json))), list);
  // This record comes from the version 30 file, hence two run times.
  EXPECT_EQ(json[1]["last_run_time"], nlohmann::json::array({1555526400000, win::FileTimeToUnixMs(131999000000000000u)}));
  EXPECT_EQ(json[1]["run_counter"], 7);
}

TEST(RecentlyRunQuerierTest, HostilePrefetchFilesAreSkippedWithALine) {
  using ::zc::testing::HostileFile;
  win::testing::MachineRootForTest root;
  const auto folder = root.path() / "drive_c" / "Windows" / "Prefetch";
  testing::WriteBytes(folder / "GOOD.EXE-1.pf", PrefetchBytes(SamplePrefetchFile(30)));
  // A valid prefetch file outside the folder: were a link to it followed, the list would hold two
  // records instead of one.
  testing::WriteBytes(root.path() / "elsewhere" / "OTHER.pf", PrefetchBytes(SamplePrefetchFile(30)));
  root.WriteFile("volumes", "C: 1A2B3C4D\n");
  for (HostileFile kind : ::zc::testing::kHostileFiles) {
    SCOPED_TRACE(::zc::testing::HostileFileName(kind));
    const auto path = folder / "HOSTILE.pf";
    ASSERT_TRUE(::zc::testing::MakeHostileFile(path, kind, root.path() / "elsewhere" / "OTHER.pf"));
    ::zc::testing::ScopedLogCapture log;
    std::vector<RecentlyRunInfo> list;
    const auto run = ::zc::testing::RunBounded(std::chrono::seconds(10), [&] { CollectRecentlyRun(&list); });
    // Checked before the list is looked at, since the contents mean something only once the
    // collector has returned.
    ASSERT_TRUE(run.finished);
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].file_name, "GOOD.EXE-1.pf");
    // An empty file is read and refused by the prefetch reader's own size
    // check, which has no line.
    EXPECT_EQ(log.Contains("skip HOSTILE.pf: "), kind != HostileFile::kEmpty);
    // Clears the path for the next kind, whatever was made there; a link is removed without its
    // target.
    std::filesystem::remove_all(path);
  }
}

TEST(RecentlyRunQuerierTest, MissingFolderGivesAnEmptyList) {
  win::testing::MachineRootForTest root;
  // Starts with one record to show that a missing folder still empties the list.
  std::vector<RecentlyRunInfo> list(1);
  EXPECT_TRUE(CollectRecentlyRun(&list));
  EXPECT_TRUE(list.empty());
}

TEST(RecentlyRunInfoTest, ReaderKeepsDefaultsForMissingOrMistypedKeys) {
  // A key of the wrong type leaves its field at the default, so the text "7" gives a counter of 0.
  // Inside an array only the mistyped members are dropped, and the others close up in order.
  RecentlyRunInfo v = RecentlyRunInfoFromJson(base::ParseJsonText(
      R"({"file_name":"x.pf","dir_ref":"no","file_ref":["a",1,"b"],"run_counter":"7","last_run_time":[5,"6",7]})"));
  EXPECT_EQ(v.file_name, "x.pf");
  EXPECT_TRUE(v.dir_ref.empty());
  EXPECT_EQ(v.file_ref, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(v.run_counter, 0u);
  EXPECT_EQ(v.last_run_time, (std::vector<int64_t>{5, 7}));
  // An object where an array is expected reads as an empty list.
  EXPECT_TRUE(RecentlyRunListFromJson(base::ParseJsonText("{}")).empty());
}

}  // namespace
}  // namespace zel::plugin::system_info_querier
