/*
 * Checks the byte layout of the codec, the write timing of KvStore, and how Stores opens a folder.
 * Expected file contents are built with the codec's own encoders, whose layout the first tests fix
 * by hand. The file tests work in a temporary folder with a FakeClock, so gaps, record keys and
 * the names of temporary and set-aside files can be computed exactly.
 */
#include "tallykit/db/store.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tallykit/db/codec.h"
#include "tallykit/db/stores.h"
#include "tallykit/runtime/runtime.h"
#include "tallykit/testsupport/harness.h"
#include "testing/hostile_files.h"

namespace tallyer {
namespace {

using zc::testing::WaitFor;
using tallyer_test::TempDir;

std::string U64(uint64_t v) { return EncodeU64(v); }

// An absent file reads as an empty string, which some tests use to show that nothing was written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed when the statement ends.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the list comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StoreCodec, LaysOutEntriesAndListsLittleEndian) {
  EntryMap entries{{"freq_level", EncodeU8(2)}};
  std::string bytes = EncodeStore(entries, {});
  std::string expected = U64(1) + U64(10) + "freq_level" + U64(1) + std::string(1, '\x02') + U64(0);
  // 8 for the entry count, 8 + 10 for the key, 8 + 1 for the value and 8 for the list count make
  // 43.
  ASSERT_EQ(bytes.size(), 43u);
  EXPECT_EQ(bytes, expected);
  // The explicit length keeps the zero bytes, at which a plain literal would end. The last byte,
  // 0x0a, is the key length 10.
  EXPECT_EQ(bytes.substr(0, 9), std::string("\x01\0\0\0\0\0\0\0\x0a", 9));

  // Two empty maps still write both counts, 8 bytes each.
  EXPECT_EQ(EncodeStore({}, {}), std::string(16, '\0'));

  ListMap lists{{"k", {"a", "bc"}}};
  EXPECT_EQ(EncodeStore({}, lists), U64(0) + U64(1) + U64(1) + "k" + U64(2) + U64(1) + "a" + U64(2) + "bc");
  auto back = DecodeStore(EncodeStore(entries, lists));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries, entries);
  EXPECT_EQ(back->lists, lists);
}

TEST(StoreCodec, ValueEncodingsNeedExactLengths) {
  EXPECT_EQ(EncodeText("ab"), U64(2) + "ab");
  EXPECT_EQ(DecodeText(EncodeText("ab")), "ab");
  EXPECT_EQ(DecodeU64(U64(0x0102030405060708)), 0x0102030405060708u);
  EXPECT_EQ(DecodeU8(EncodeU8(7)), 7);
  // A number is not a text, a text is not a byte, trailing bytes are wrong.
  EXPECT_FALSE(DecodeText(U64(7)));
  // The text "x" takes 9 bytes, its length and one character, while a byte value must be exactly
  // 1.
  EXPECT_FALSE(DecodeU8(EncodeText("x")));
  EXPECT_FALSE(DecodeU64(EncodeU8(1)));
  EXPECT_FALSE(DecodeText(EncodeText("ab") + "z"));
}

TEST(StoreCodec, RejectsTruncatedAndHostileFiles) {
  // The cuts follow this 43-byte layout: the key covers bytes 16 to 25, so 20 falls inside it, and
  // the list count starts at 35. In the wrapping case the key length is 2^64 - 4; added to
  // position 16 it would give 12, which looks like a place inside the file.
  std::string good = EncodeStore({{"freq_level", EncodeU8(2)}}, {});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"cut in the first count", good.substr(0, 5)},
      {"cut in a key", good.substr(0, 20)},
      {"cut before the list count", good.substr(0, 35)},
      {"bytes left over", good + "x"},
      {"count far beyond the file", U64(UINT64_MAX) + U64(0)},
      {"key length that wraps", U64(1) + U64(UINT64_MAX - 3) + "abcd" + U64(0)},
      {"value length past the end", U64(1) + U64(1) + "k" + U64(1000) + "v" + U64(0)},
      {"list element count beyond the file", U64(0) + U64(1) + U64(1) + "k" + U64(UINT64_MAX / 2)},
  };
  for (auto& c : cases) EXPECT_FALSE(DecodeStore(c.bytes)) << c.name;
}

// outside is the target of the link and is passed only for the kLinkOut case.
bool Hostile(const std::string& path, zc::testing::HostileFile kind, const std::string& outside = {}) {
  return zc::testing::MakeHostileFile(path, kind, outside);
}

// The clock belongs to the fixture, so it outlives the stores that a test body creates and that
// refer to it.
class StoreFileTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  TempDir dir_;
};

TEST_F(StoreFileTest, WritesAtMostEveryHundredMsAndDefersTheRest) {
  std::string path = dir_ / "s.db2";
  KvStore store(path, KvStore::Policy::kPeriodic, {}, clock_);
  Runtime rt(clock_, 1, 1);  // ends before the store it writes
  // Answering true tells the store that a write is on its way, so it does not ask for a second
  // one.
  store.SetScheduler([&](int64_t d, std::function<void()> fn) {
    rt.PostDelayed(d, std::move(fn));
    return true;
  });
  ASSERT_TRUE(store.SetByte("a", 1));
  std::string first = ReadAll(path);
  EXPECT_EQ(first, EncodeStore({{"a", EncodeU8(1)}}, {}));

  clock_.Advance(50);
  ASSERT_TRUE(store.SetByte("b", 2));
  EXPECT_EQ(ReadAll(path), first) << "second change 50 ms later is not written at once";
  ASSERT_EQ(rt.TimerDeadlines().size(), 1u);
  // The first write happened at NowMs() - 50. The store asks for a delay of 101 - 50 = 51 ms,
  // which puts the deadline 101 ms after that write.
  EXPECT_EQ(rt.TimerDeadlines()[0], clock_.NowMs() - 50 + 101);

  // Now 101 ms after the first write, just past the gap, so DeferredWrite writes and does not
  // reschedule.
  clock_.Advance(51);
  std::string both = EncodeStore({{"a", EncodeU8(1)}, {"b", EncodeU8(2)}}, {});
  EXPECT_TRUE(WaitFor([&] { return ReadAll(path) == both; })) << "the deferred write lands";
  std::vector<std::string> files = FilesIn(dir_.path());
  EXPECT_EQ(files, std::vector<std::string>{"s.db2"}) << "no temporary file stays behind";
}

TEST_F(StoreFileTest, RemovingAnAbsentKeyWritesNothing) {
  std::string path = dir_ / "s.db2";
  KvStore store(path, KvStore::Policy::kPeriodic, {}, clock_);
  // Remove returns before it applies the write policy when the key is absent, so no file appears.
  ASSERT_TRUE(store.Remove("nothing"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Only the number before the bar counts, and the comparison is strict: 999 and 1000 go, 1001
// stays. "abc|c" and "nobar" have no time to compare and are kept.
TEST_F(StoreFileTest, RemovesRecordsOlderThanTheCutoffByTheirKeyTime) {
  std::string path = dir_ / "e.db2";
  KvStore store(path, KvStore::Policy::kPeriodic, {}, clock_);
  for (const char* k : {"1000|a", "1001|b", "abc|c", "nobar", "999|d"}) ASSERT_TRUE(store.SetText(k, "x"));
  ASSERT_TRUE(store.RemoveOlderThan(1001));
  std::vector<std::string> keys;
  store.Visit([&](const std::string& k, const std::optional<std::string>&) {
    keys.push_back(k);
    return true;
  });
  // Visit follows byte order of the keys, so digits come before letters.
  EXPECT_EQ(keys, (std::vector<std::string>{"1001|b", "abc|c", "nobar"}));
  // No scheduler is set, so a change held back by the gap needs some later write to reach the
  // file. RemoveOlderThan ends with WriteNow, which ignores the gap.
  auto on_disk = KvStore::ReadFile(path);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->entries.size(), 3u) << "the removal is written at once";
}

TEST_F(StoreFileTest, RecordKeysAreSecondsBarUuid) {
  KvStore store("", KvStore::Policy::kNever, {}, clock_);
  ASSERT_TRUE(store.AddRecord("{}"));
  std::string key;
  store.Visit([&](const std::string& k, const std::optional<std::string>& v) {
    key = k;
    EXPECT_EQ(v, "{}");
    // Stops after the first entry; the store holds just one.
    return false;
  });
  // Ten digits of seconds, the bar, and the 36 characters of a UUID.
  ASSERT_EQ(key.size(), 10u + 1 + 36);
  EXPECT_EQ(key.substr(0, 11), std::to_string(clock_.NowSecs()) + "|");
  // In a UUID's text the version digit has index 14, after 8 digits, a dash, 4 digits and a dash;
  // the 11 skips the seconds and the bar.
  EXPECT_EQ(key[11 + 14], '4') << "version 4 UUID";
}

TEST_F(StoreFileTest, SetDbDirCreatesTheDirectoryAndOpensFourStores) {
  Stores stores(clock_);
  std::string dir = dir_ / "a/b/c";
  stores.SetDbDir(dir);
  ASSERT_TRUE(stores.open());
  EXPECT_EQ(stores.path(StoreId::kCache), dir + "/tallyer.cache2");
  EXPECT_EQ(stores.path(StoreId::kSession), dir + "/session.db2");
  ASSERT_TRUE(stores.cache()->SetByte("freq_level", 2));
  // The same single entry as in the layout test, hence 43 bytes.
  EXPECT_EQ(ReadAll(dir + "/tallyer.cache2").size(), 43u);
}

// A host elevated in a user's profile: the folders and files the library
// makes in that user's folder are the user's, and a link planted at the
// temporary file's name is not written through.
TEST_F(StoreFileTest, WhatRootMakesInAUsersFolderIsThatUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  constexpr uid_t kUser = 65534;
  const std::string home = dir_ / "home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
  const std::string outside = dir_ / "outside";
  WriteAll(outside, "keep");
  const std::string dir = home + "/data/event";  // both made by the library
  Stores stores(clock_);
  stores.SetDbDir(dir);
  ASSERT_TRUE(stores.open());
  // Planted under the very name WriteLocked will pick for this second, and only after the folder
  // is opened, since opening clears leftover temporaries. The write has to unlink it and create
  // its own file.
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/tallyer.cache2.temp." + std::to_string(clock_.NowSecs())).c_str()), 0);
  ASSERT_TRUE(stores.cache()->SetByte("freq_level", 2));
  for (const std::string& path : {home + "/data", dir, dir + "/" + kLockFileName, dir + "/tallyer.cache2"}) {
    struct stat st {};
    // lstat looks at the entry itself, so a link at one of these names would show up as a link.
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, kUser) << path;
    EXPECT_FALSE(S_ISLNK(st.st_mode)) << path;
  }
  // Had the write gone through the link, this file would hold the store's bytes.
  EXPECT_EQ(ReadAll(outside), "keep");
  EXPECT_EQ(ReadAll(dir + "/tallyer.cache2").size(), 43u);

  // Root's own folder keeps root's files.
  Stores own(clock_);
  own.SetDbDir(dir_ / "own");
  ASSERT_TRUE(own.cache()->SetByte("freq_level", 2));
  struct stat st {};
  ASSERT_EQ(lstat((dir_ / "own/tallyer.cache2").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(StoreFileTest, InvalidDirectoryTextsDoNothing) {
  Stores stores(clock_);
  stores.SetDbDir("");
  // These two bytes are not valid UTF-8.
  stores.SetDbDir(std::string("\xff\xfe", 2));
  EXPECT_FALSE(stores.open());
  ASSERT_TRUE(stores.Open());  // as Tallyer_init does: memory only
  EXPECT_EQ(stores.cache()->policy(), KvStore::Policy::kNever);
}

TEST_F(StoreFileTest, LoadsAndRewritesAGoodFile) {
  std::string bytes = EncodeStore({{"device_id", U64(7001)}}, {});
  WriteAll(dir_ / "tallyer.cache2", bytes);
  Stores stores(clock_);
  stores.SetDbDir(dir_.path());
  EXPECT_EQ(stores.cache()->GetNumber("device_id"), 7001u);
  EXPECT_EQ(stores.cache()->policy(), KvStore::Policy::kPeriodic);
  // Opening alone leaves the contents of a good file as they were.
  EXPECT_EQ(ReadAll(dir_ / "tallyer.cache2"), bytes);
  EXPECT_EQ(ReadAll(dir_ / "tallyer.db2"), "") << "absent files are created only at the first write";
}

TEST_F(StoreFileTest, UnreadableFileIsSetAsideNotOverwritten) {
  // The whole encoding has 42 bytes. The key ends at byte 17, so a cut at 20 falls inside the
  // value's length and DecodeStore refuses it.
  std::string truncated = EncodeStore({{"k", EncodeText("v")}}, {}).substr(0, 20);
  WriteAll(dir_ / "tallyer.db2", truncated);
  Stores stores(clock_);
  stores.SetDbDir(dir_.path());
  EXPECT_EQ(stores.event()->size(), 0u);
  ASSERT_TRUE(stores.event()->SetText("x", "y"));
  EXPECT_EQ(ReadAll(dir_ / "tallyer.db2"), EncodeStore({{"x", EncodeText("y")}}, {}));
  // The set-aside name carries the clock's seconds, which lets the test work it out.
  std::string aside = dir_ / ("tallyer.db2.unreadable." + std::to_string(clock_.NowSecs()));
  EXPECT_EQ(ReadAll(aside), truncated);
}

// What can sit at a store path besides a store file. Each is set aside and
// the store starts empty and writes a regular file; nothing blocks or throws.
TEST_F(StoreFileTest, WhatIsNotAReadableRegularFileIsSetAside) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& path)> make;
  } cases[] = {
      {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      // Reading /proc/self/mem at offset 0 fails with EIO.
      {"read error", [](const std::string& p) { return symlink("/proc/self/mem", p.c_str()) == 0; }},
      {"unreadable",
       [](const std::string& p) {
         // The contents are a valid store, so only the missing permission can keep the entry from
         // loading.
         WriteAll(p, EncodeStore({{"k", EncodeText("v")}}, {}));
         return chmod(p.c_str(), 0) == 0;
       }},
      {"endless (/dev/zero)", [](const std::string& p) { return Hostile(p, zc::testing::HostileFile::kEndless); }},
      {"1 TiB sparse", [](const std::string& p) { return Hostile(p, zc::testing::HostileFile::kHugeSparse); }},
      {"empty", [](const std::string& p) { return Hostile(p, zc::testing::HostileFile::kEmpty); }},
      // A store of someone else's, linked into the folder, is not read.
      {"link out of the folder",
       [](const std::string& p) {
         const std::string outside = p + ".elsewhere";
         // Also a valid store: if the link were followed, the event store would hold one entry,
         // not none.
         WriteAll(outside, EncodeStore({{"k", EncodeText("v")}}, {}));
         return Hostile(p, zc::testing::HostileFile::kLinkOut, outside);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "unreadable" && geteuid() == 0) continue;  // root reads it
    // A folder for each case, because the set-aside name depends only on the store name and the
    // second and would otherwise repeat.
    TempDir dir;
    std::string path = dir / "tallyer.db2";
    ASSERT_TRUE(c.make(path));
    Stores stores(clock_);
    // Opening a FIFO or reading an endless file could block for good, so the call gets a time
    // limit.
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] { stores.SetDbDir(dir.path()); });
    ASSERT_TRUE(run.finished);
    // The same 64 MiB as kMaxStoreFileBytes: neither the endless nor the sparse file may be taken
    // into memory whole.
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    ASSERT_TRUE(stores.open());
    EXPECT_EQ(stores.event()->size(), 0u);
    EXPECT_EQ(stores.event()->policy(), KvStore::Policy::kPeriodic);
    ASSERT_TRUE(stores.event()->SetText("x", "y"));
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The write has put a regular file in place of whatever was there.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadAll(path), EncodeStore({{"x", EncodeText("y")}}, {}));
    std::string aside = dir / ("tallyer.db2.unreadable." + std::to_string(clock_.NowSecs()));
    // lstat again, so that a link set aside is found itself, whatever it points to.
    EXPECT_EQ(lstat(aside.c_str(), &st), 0) << "the old one is kept aside";
  }
}

TEST_F(StoreFileTest, OpeningRemovesTemporariesAWriteLeftBehind) {
  std::string good = EncodeStore({{"device_id", U64(7)}}, {});
  WriteAll(dir_ / "tallyer.cache2", good);
  // Each name is a store's file name, ".temp." and digits only. The next group breaks that
  // pattern: no digits, a letter after them, or a name that is no store's.
  for (const char* name : {"tallyer.cache2.temp.1700000000", "tallyer.db2.temp.1700000001", "custom.db2.temp.5"})
    WriteAll(dir_ / name, "partial");
  // Not a temporary of a store: kept.
  for (const char* name : {"tallyer.cache2.temp.", "tallyer.cache2.temp.12x", "other.db2.temp.1", "notes.txt"})
    WriteAll(dir_ / name, "keep");
  Stores stores(clock_);
  stores.SetDbDir(dir_.path());
  EXPECT_EQ(stores.cache()->GetNumber("device_id"), 7u);
  EXPECT_EQ(FilesIn(dir_.path()),
            (std::vector<std::string>{"notes.txt", "other.db2.temp.1", "tallyer.cache2", "tallyer.cache2.temp.",
                                      "tallyer.cache2.temp.12x", "tallyer.lock"}));

  // A second user of the directory leaves the holder's temporaries alone.
  WriteAll(dir_ / "tallyer.db2.temp.1700000002", "in use");
  // The first Stores is still in scope and holds the folder, so this temporary could belong to a
  // write in progress.
  Stores second(clock_);
  second.SetDbDir(dir_.path());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "tallyer.db2.temp.1700000002"));
}

// The second user reads the cache but starts with no events, so the same record is not held by
// both. Its own changes succeed in memory and never reach the files.
TEST_F(StoreFileTest, SecondUserOfADirectoryKeepsItsStoresInMemory) {
  WriteAll(dir_ / "tallyer.cache2", EncodeStore({{"device_id", U64(42)}}, {}));
  WriteAll(dir_ / "tallyer.db2", EncodeStore({{"1|a", EncodeText("{}")}}, {}));
  Stores first(clock_);
  first.SetDbDir(dir_.path());
  Stores second(clock_);
  second.SetDbDir(dir_.path());
  ASSERT_TRUE(second.open());
  EXPECT_EQ(second.cache()->GetNumber("device_id"), 42u) << "identities are read";
  EXPECT_EQ(second.cache()->policy(), KvStore::Policy::kNever);
  EXPECT_EQ(second.event()->size(), 0u) << "records stay with the first user";
  ASSERT_TRUE(second.event()->SetText("2|b", "{}"));
  auto on_disk = KvStore::ReadFile(dir_ / "tallyer.db2");
  ASSERT_TRUE(on_disk);
  // Just "1|a", the record of the first user; "2|b" stayed in memory.
  EXPECT_EQ(on_disk->entries.size(), 1u);
}

}  // namespace
}  // namespace tallyer
