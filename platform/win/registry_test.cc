/*
 * Runs the registry calls and their wrappers against trees given as text. Each test builds a
 * MachineRootForTest from such a text, acts on it through handles, RegKey or the iterators, and
 * compares names, values, sizes and error codes with what the text holds. SubKeys and ReadText
 * turn a whole lookup into a plain value, failures included, so that one comparison covers opening
 * and reading. The elevation flag, the clock and the environment are shared by the process, so a
 * test that changes one has to leave it reset for the next.
 */
#include "win/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "win/environment.h"
#include "win/process.h"
#include "win/test_support.h"
#include "win/time.h"
#include "win/utf.h"

namespace win {
namespace {

using testing::MachineRootForTest;

// Lists the sub-key names in the order the registry enumerates them. A key that cannot be opened
// gives the one entry "<not opened>", so it differs from a key that opens but has no sub-keys,
// which gives an empty list.
std::vector<std::string> SubKeys(HKEY root, std::string_view path, REGSAM view = 0) {
  std::vector<std::string> out;
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, Utf8ToUtf16(path), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return {"<not opened>"};
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    // The count goes in as the buffer's room and comes back as the name's length, so it must be
    // set again on each round. Otherwise a short name would shrink the room for the next one.
    DWORD units = 256;
    if (RegEnumKeyEx(key, i, name, &units, nullptr) != ERROR_SUCCESS) break;
    out.push_back(Utf16ToUtf8(std::u16string_view(name, units)));
  }
  RegCloseKey(key);
  return out;
}

// A failed read comes back as "<error N>", so a mismatch in a test prints the code and not just an
// empty text.
std::string ReadText(HKEY root, std::string_view path, std::string_view value, REGSAM view = 0) {
  RegKey key(root, path, KEY_READ | view);
  std::string out;
  LONG r = key.ReadValue(value, &out);
  return r == ERROR_SUCCESS ? out : "<error " + std::to_string(r) + ">";
}

// Tests start elevated because write access to machine keys is refused without it. ErrorCodes
// turns the flag off halfway, and TearDown clears the override whatever state the test left it in.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetElevatedForTesting(true); }
  void TearDown() override {
    SetElevatedForTesting(std::nullopt);
    // WritesPersistAndStampLastWriteTimes installs a clock that refers to a local variable of the
    // test. It must be dropped here, before a later test asks for the time.
    SetSystemTimeSourceForTesting(nullptr);
  }
};

TEST_F(RegistryTest, ThirtyTwoBitViewRedirectsSoftwareOfTheMachineOnly) {
  // The same value name holds a different text in each place, so the text that comes back tells
  // which key was really read.
  MachineRootForTest root(R"(
[HKLM\SOFTWARE\Vendor]
"Where"=sz:"native"
[HKLM\SOFTWARE\WOW6432Node\Vendor]
"Where"=sz:"wow"
[HKLM\SYSTEM\Setup]
"Where"=sz:"system"
[HKCU\SOFTWARE\Vendor]
"Where"=sz:"user"
)");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "Where"), "native");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "Where", KEY_WOW64_64KEY), "native");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "Where", KEY_WOW64_32KEY), "wow");
  // Naming the redirect folder itself does not redirect twice.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "software\\wow6432node\\Vendor", "Where", KEY_WOW64_32KEY),
            "wow");
  // The 32-bit flag is without effect outside SOFTWARE of the machine hive: neither SYSTEM nor the
  // user's SOFTWARE is redirected.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup", "Where", KEY_WOW64_32KEY), "system");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, "SOFTWARE\\Vendor", "Where", KEY_WOW64_32KEY), "user");
  // SOFTWARE itself opened in the 32-bit view lists the 32-bit keys.
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_WOW64_32KEY),
            std::vector<std::string>{"Vendor"});
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE"), (std::vector<std::string>{"Vendor", "WOW6432Node"}));
  // A key opened in the 32-bit view and a path below it.
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ | KEY_WOW64_32KEY, &software), 0);
  // ReadText passes no view flag here, so "wow" can come only from the handle: a path below a key
  // opened in the 32-bit view stays in that part of the tree.
  EXPECT_EQ(ReadText(software, "Vendor", "Where"), "wow");
  RegCloseKey(software);
  // Created in the 32-bit view: lands under WOW6432Node.
  RegKey made;
  ASSERT_EQ(made.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_ALL_ACCESS | KEY_WOW64_32KEY), 0);
  // Read back without the flag to see where the key really is. "New" comes before "Vendor" because
  // the names are sorted, not because of when they were made.
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node"),
            (std::vector<std::string>{"New", "Vendor"}));
}

TEST_F(RegistryTest, NamesFoundWithoutCaseKeepTheirCase) {
  MachineRootForTest root(R"(
[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion]
"ProductName"=sz:"Windows 10 Pro"
[HKLM\Software\Straße\ÄÖÜ]
)");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "software\\MICROSOFT\\windows nt\\currentversion",
                     "PRODUCTNAME"),
            "Windows 10 Pro");
  // Case is matched letter by letter: "ß" does not become "SS", so STRASSE names another key. The
  // next lines show that letters outside ASCII, such as "Ä" and "ä", do match each other.
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\STRASSE"), std::vector<std::string>{"<not opened>"});
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\straße"), std::vector<std::string>{"ÄÖÜ"});
  // An empty list, not "<not opened>", is the proof that the key was found under its lower-case
  // name.
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\straße\\äöü"), std::vector<std::string>{});
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft"), std::vector<std::string>{"Windows NT"});

  // Writing a value under another spelling keeps the first name; creating a
  // key that exists in another case opens it.
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION",
                       KEY_ALL_ACCESS),
            0);
  ASSERT_EQ(key.WriteValue("productname", "Other"), 0);
  char16_t name[64];
  DWORD units = 64;
  ASSERT_EQ(RegEnumValue(key.Handle(), 0, name, &units, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::u16string(name, units), u"ProductName");
  // Still one entry: Create walked the existing keys in spite of the upper-case path and added no
  // second "WINDOWS NT".
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft"), std::vector<std::string>{"Windows NT"});
}

TEST_F(RegistryTest, SubKeysSortedByUpperCaseValuesInCreationOrder) {
  // Keys and values are listed out of order on purpose. "aZ" and "a_b" tell the two ways of
  // folding case apart: 'Z' is 0x5A, '_' is 0x5F and 'z' is 0x7A, so comparing in lower case would
  // put "a_b" first. The value names are in neither alphabetical nor reverse order, so only
  // creation order can give the expected list.
  MachineRootForTest root(R"(
[HKCU\K\b]
[HKCU\K\a_b]
[HKCU\K\C]
[HKCU\K\aZ]
[HKCU\K\A]
[HKCU\K]
"zeta"=dword:1
"Alpha"=dword:2
"mid"=dword:3
)");
  // '_' sorts after 'Z' once letters are upper case.
  EXPECT_EQ(SubKeys(HKEY_CURRENT_USER, "K"),
            (std::vector<std::string>{"A", "aZ", "a_b", "b", "C"}));
  RegKey key(HKEY_CURRENT_USER, "K", KEY_READ);
  std::vector<std::string> values;
  char16_t name[32];
  for (DWORD i = 0;; ++i) {
    DWORD units = 32;
    if (RegEnumValue(key.Handle(), i, name, &units, nullptr, nullptr, nullptr) != 0) break;
    values.push_back(Utf16ToUtf8(std::u16string_view(name, units)));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha", "mid"}));
}

TEST_F(RegistryTest, EnumerationAndQueryReportBufferSizes) {
  MachineRootForTest root(R"(
[HKCU\K\abcdef]
[HKCU\K]
"v"=hex:01,02,03,04,05
)");
  RegKey key(HKEY_CURRENT_USER, "K", KEY_READ);
  char16_t name[8] = {};
  DWORD units = 6;  // no room for the NUL
  EXPECT_EQ(RegEnumKeyEx(key.Handle(), 0, name, &units, nullptr), ERROR_MORE_DATA);
  // Seven units hold the six of "abcdef" and the NUL. On success the count comes back as 6,
  // without the NUL, while the name in the buffer is terminated.
  units = 7;
  EXPECT_EQ(RegEnumKeyEx(key.Handle(), 0, name, &units, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(units, 6u);
  EXPECT_EQ(std::u16string(name), u"abcdef");
  EXPECT_EQ(RegEnumKeyEx(key.Handle(), 1, name, &units, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD type = 0, size = 0;
  // With no data buffer the call succeeds and reports just the type and the size, which is how a
  // caller learns how much room to provide.
  EXPECT_EQ(RegQueryValueEx(key.Handle(), u"v", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, REG_BINARY);
  uint8_t data[5];
  // One byte too few: the call fails but still sets the size to the 5 bytes needed, so the caller
  // can try again with the right room.
  size = 4;
  EXPECT_EQ(RegQueryValueEx(key.Handle(), u"v", &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  size = 5;
  EXPECT_EQ(RegQueryValueEx(key.Handle(), u"v", &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(data[4], 5);
  EXPECT_EQ(RegQueryValueEx(key.Handle(), u"missing", &type, data, &size), ERROR_FILE_NOT_FOUND);

  DWORD sub_keys = 0, max_sub = 0, values = 0, max_name = 0, max_len = 0;
  ASSERT_EQ(RegQueryInfoKey(key.Handle(), &sub_keys, &max_sub, &values, &max_name, &max_len, nullptr), 0);
  EXPECT_EQ(sub_keys, 1u);
  // The longest sub-key name is counted in characters without the NUL, 6 for "abcdef", while the
  // longest value data below is counted in bytes.
  EXPECT_EQ(max_sub, 6u);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(max_len, 5u);
}

TEST_F(RegistryTest, ErrorCodes) {
  // The sizes matter more than the contents. "One" is one character and a NUL, so 4 bytes like a
  // dword; "Text" takes 8 bytes; "Short" has the dword type, 4, but only 2 bytes.
  MachineRootForTest root(R"(
[HKLM\SOFTWARE\App]
"Text"=sz:"abc"
"One"=sz:"1"
"Dword"=dword:7
"Bin4"=hex:01,00,00,00
"Bin8"=hex:01,00,00,00,00,00,00,00
"Short"=hex(4):01,00
"Q"=qword:0x100000000
"Expand"=expand_sz:"%SystemRoot%\\system32"
"Multi"=multi_sz:"one","two"
)");
  RegKey app(HKEY_LOCAL_MACHINE, "SOFTWARE\\App", KEY_READ);
  ASSERT_TRUE(app.Valid());
  uint32_t dw = 0;
  int64_t q = 0;
  std::string text;
  std::vector<std::string> list;
  // The calls in the table run from top to bottom as it is filled in. For the 32-bit reads, data
  // over 4 bytes gives ERROR_MORE_DATA whatever its type, so "Text" with 8 bytes fails that way,
  // while "One" with exactly 4 bytes gets as far as the type and gives ERROR_CANTREAD.
  struct Case {
    const char* what;
    LONG got;
    LONG want;
  } cases[] = {
      {"missing key", RegKey().Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", KEY_READ), ERROR_FILE_NOT_FOUND},
      {"missing value", app.ReadValue("Nope", &text), ERROR_FILE_NOT_FOUND},
      {"dword", app.ReadValueDW("Dword", &dw), ERROR_SUCCESS},
      {"binary of 4 as dword", app.ReadValueDW("Bin4", &dw), ERROR_CANTREAD},
      {"binary of 4 where binary is asked for", app.ReadValueDWOrBinary("Bin4", &dw), ERROR_SUCCESS},
      {"dword where binary is asked for", app.ReadValueDWOrBinary("Dword", &dw), ERROR_SUCCESS},
      {"text of 4 bytes where binary is asked for", app.ReadValueDWOrBinary("One", &dw), ERROR_CANTREAD},
      {"binary of 8 where binary is asked for", app.ReadValueDWOrBinary("Bin8", &dw), ERROR_MORE_DATA},
      {"text of 4 bytes as dword", app.ReadValueDW("One", &dw), ERROR_CANTREAD},
      {"longer text as dword", app.ReadValueDW("Text", &dw), ERROR_MORE_DATA},
      {"dword of 2 bytes", app.ReadValueDW("Short", &dw), ERROR_CANTREAD},
      {"binary of 8 as dword", app.ReadValueDW("Bin8", &dw), ERROR_MORE_DATA},
      {"qword", app.ReadInt64("Q", &q), ERROR_SUCCESS},
      {"dword as text", app.ReadValue("Dword", &text), ERROR_CANTREAD},
      {"multi", app.ReadValues("Multi", &list), ERROR_SUCCESS},
      {"text as multi", app.ReadValues("Text", &list), ERROR_CANTREAD},
      {"write on a read-only handle", app.WriteValue("x", 1u), ERROR_ACCESS_DENIED},
      {"enumerate past the end",
       RegEnumValue(app.Handle(), 99, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS},
      {"closed handle", RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x7777})), ERROR_INVALID_HANDLE},
  };
  // EXPECT and not ASSERT, so one wrong code does not hide the others; the label says which case
  // failed.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The value needs 33 bits, so a read cut to 32 bits would give 0 and be noticed.
  EXPECT_EQ(q, 0x100000000);
  EXPECT_EQ(list, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\App", "Expand"), "C:\\Windows\\system32");

  // Machine keys need elevation for write access.
  SetElevatedForTesting(false);
  EXPECT_EQ(RegKey().Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\App", KEY_SET_VALUE), ERROR_ACCESS_DENIED);
  // Create is refused even with KEY_READ, since the key does not exist and making it would change
  // the machine hive.
  EXPECT_EQ(RegKey().Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_READ), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegKey().Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\App", KEY_READ), ERROR_SUCCESS);
  RegKey user;
  // The user hive needs no elevation. The fixture has no keys under HKCU, so this also makes the
  // missing SOFTWARE on the way to Mine.
  EXPECT_EQ(user.Create(HKEY_CURRENT_USER, "SOFTWARE\\Mine", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(user.WriteValue("x", 1u), ERROR_SUCCESS);

  // A key deleted under an open handle.
  RegKey doomed;
  ASSERT_EQ(doomed.Create(HKEY_CURRENT_USER, "SOFTWARE\\Mine\\Doomed", KEY_ALL_ACCESS), 0);
  EXPECT_EQ(RegDeleteKeyEx(HKEY_CURRENT_USER, u"SOFTWARE\\Mine", 0), ERROR_ACCESS_DENIED);  // has sub-keys
  EXPECT_EQ(RegDeleteKeyEx(HKEY_CURRENT_USER, u"SOFTWARE\\Mine\\Doomed", 0), ERROR_SUCCESS);
  // The handle outlives the key, and writing through it reports ERROR_KEY_DELETED instead of
  // bringing the key back. Naming the path again finds nothing.
  EXPECT_EQ(doomed.WriteValue("x", 1u), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyEx(HKEY_CURRENT_USER, u"SOFTWARE\\Mine\\Doomed", 0), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, LongExpandedTextDoesNotFit) {
  // 1100 characters take 2200 bytes even before the NUL. The other text of 1023 characters takes
  // exactly 2048 with it, the largest that fits.
  std::string long_text(1100, 'x');
  MachineRootForTest root("[HKCU\\K]\n\"Long\"=expand_sz:\"" + long_text + "\"\n\"Fits\"=expand_sz:\"" +
                          std::string(1023, 'y') + "\"\n");
  RegKey key(HKEY_CURRENT_USER, "K", KEY_READ);
  std::string out;
  // 2200 bytes do not fit the 2048-byte read buffer; 1023 units plus NUL do.
  EXPECT_EQ(key.ReadValue("Long", &out), ERROR_MORE_DATA);
  EXPECT_EQ(key.ReadValue("Fits", &out), ERROR_SUCCESS);
  EXPECT_EQ(out.size(), 1023u);
  SetEnvironmentVariable("Big", std::string(1000, 'z'));
  // The stored text is just 10 characters, but it expands to 2000. The limit therefore holds for
  // the expanded text too, not only for the stored bytes.
  ASSERT_EQ(RegKey(HKEY_CURRENT_USER, "K", KEY_SET_VALUE).WriteValue("Two", "%Big%%Big%", REG_EXPAND_SZ), 0);
  EXPECT_EQ(key.ReadValue("Two", &out), ERROR_MORE_DATA);
  // Takes "Big" out of the environment again, so that later tests do not see it.
  ResetEnvironmentForTesting();
}

TEST_F(RegistryTest, FixtureCarriesTypesAndTimesAndSurvivesARoundTrip) {
  MachineRootForTest root(R"(; a comment
[HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\App] 2019-04-17T18:40:00Z
"DisplayName"=sz:"App \"quoted\" C:\\dir"
@=sz:"default"
"Nul"=sz:"a\0b"
"Big"=qword:18446744073709551615
"Empty"=multi_sz:
"Raw"=hex(0):
[HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Other] 132000000000000001
[HKEY_CLASSES_ROOT\.txt]
@=sz:"txtfile"
[HKU\S-1-5-18\Environment]
"TEMP"=expand_sz:"%SystemRoot%\\TEMP"
)");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ".TXT", ""), "txtfile");
  EXPECT_EQ(ReadText(HKEY_USERS, "s-1-5-18\\environment", "Temp"), "C:\\Windows\\TEMP");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                         u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ, &key),
            0);
  char16_t name[64];
  DWORD units = 64;
  uint64_t time = 0;
  ASSERT_EQ(RegEnumKeyEx(key, 0, name, &units, &time), 0);
  // The date in the fixture is this number of 100 ns ticks. The second key gives its time as a
  // plain number one tick later, to show that both notations are read and that no digit is lost.
  EXPECT_EQ(time, 132000000000000000u);
  units = 64;
  ASSERT_EQ(RegEnumKeyEx(key, 1, name, &units, &time), 0);
  EXPECT_EQ(time, 132000000000000001u);
  RegCloseKey(key);

  std::string path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, path, "DisplayName"), "App \"quoted\" C:\\dir");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, path, ""), "default");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, path, "Nul"), "a");  // up to the first NUL

  std::string text = SaveRegistryText();
  EXPECT_NE(text.find("2019-04-17T18:40:00Z"), std::string::npos) << text;
  // The time given as a number is saved as a date with seven decimals; one tick is the last of
  // them.
  EXPECT_NE(text.find("2019-04-17T18:40:00.0000001Z"), std::string::npos) << text;
  // Loading the saved text into an empty root gives the same text.
  MachineRootForTest other;
  ASSERT_TRUE(LoadRegistryText(text, nullptr));
  // Saved text is compared with saved text, not with the fixture, because saving normalises it:
  // comments go, short hive names become long ones and sub-keys are sorted.
  EXPECT_EQ(SaveRegistryText(), text);
}

TEST_F(RegistryTest, BadFixtureLineNamesTheLineAndChangesNothing) {
  MachineRootForTest root("[HKCU\\K]\n\"a\"=dword:1\n");
  std::string error;
  EXPECT_FALSE(LoadRegistryText("[HKCU\\L]\n\"b\"=dword:0x100000000\n", &error));
  EXPECT_EQ(error, "line 2: bad number");
  // The remaining texts each break another rule: an unknown hive, a value before any key, an
  // unknown type and a byte that is not hex.
  EXPECT_FALSE(LoadRegistryText("[HKXX\\L]\n", &error));
  EXPECT_FALSE(LoadRegistryText("\"b\"=dword:1\n", &error));
  EXPECT_FALSE(LoadRegistryText("[HKCU\\L]\n\"b\"=word:1\n", &error));
  EXPECT_FALSE(LoadRegistryText("[HKCU\\L]\n\"b\"=hex:1,zz\n", &error));
  // The parser has already added L by the time it fails on the value below it. Seeing K alone
  // shows that the half-filled tree did not replace the current one.
  EXPECT_EQ(SubKeys(HKEY_CURRENT_USER, ""), std::vector<std::string>{"K"});
}

TEST_F(RegistryTest, UnreadableFileIsSetAsideNotOverwritten) {
  // "nonsense" has no type before a colon, so the parser refuses the file. The hive then reads as
  // empty.
  MachineRootForTest root("[HKCU\\K]\n\"a\"=nonsense\n");
  EXPECT_EQ(SubKeys(HKEY_CURRENT_USER, ""), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(root.path() / "registry.reg.unreadable"));
}

TEST_F(RegistryTest, WritesPersistAndStampLastWriteTimes) {
  uint64_t now = 130000000000000000;
  // The clock reads the variable by reference, so adding to "now" further down moves the
  // registry's time forward.
  SetSystemTimeSourceForTesting([&] { return now; });
  // An old time of 100 ticks, so that the change made by adding a child cannot be missed.
  MachineRootForTest root("[HKCU\\Parent] 100\n");
  RegKey key;
  bool created = false;
  HKEY raw = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Parent\\Child", KEY_ALL_ACCESS, &raw, &created), 0);
  EXPECT_TRUE(created);
  RegCloseKey(raw);
  // Same path in another case: the key is opened, not made again, and "created" must go back to
  // false.
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"parent\\child", KEY_ALL_ACCESS, &raw, &created), 0);
  EXPECT_FALSE(created);
  RegCloseKey(raw);

  uint64_t parent_time = 0;
  RegKey parent(HKEY_CURRENT_USER, "Parent", KEY_READ);
  RegQueryInfoKey(parent.Handle(), nullptr, nullptr, nullptr, nullptr, nullptr, &parent_time);
  EXPECT_EQ(parent_time, now);  // a new sub-key touches its parent

  now += 50;
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Parent\\Child", KEY_ALL_ACCESS), 0);
  ASSERT_EQ(key.WriteValue("Flag", 0x200u), 0);
  uint64_t child_time = 0;
  char16_t name[16];
  DWORD units = 16;
  // The handle on Parent was opened before the write, yet it reports the child's new time, so
  // handles look at the live tree and not at a copy.
  ASSERT_EQ(RegEnumKeyEx(parent.Handle(), 0, name, &units, &child_time), 0);
  EXPECT_EQ(child_time, now);

  // Another process (a fresh load of the same root) sees the change.
  SetMachineRoot(root.path());
  RegKey again(HKEY_CURRENT_USER, "Parent\\Child", KEY_READ);
  uint32_t flag = 0;
  EXPECT_EQ(again.ReadValueDW("Flag", &flag), 0);
  EXPECT_EQ(flag, 0x200u);
  // Dwords are saved in decimal, so 0x200 is found as 512.
  EXPECT_NE(zc::testing::ReadFileToString(root.path() / "registry.reg").find("\"Flag\"=dword:512"), std::string::npos);

  ASSERT_EQ(again.Open(HKEY_CURRENT_USER, "Parent", KEY_ALL_ACCESS), 0);
  EXPECT_EQ(again.DeleteKey("Child"), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(HKEY_CURRENT_USER, "Parent"), std::vector<std::string>{});
}

TEST_F(RegistryTest, IteratorsVisitFromTheLastIndexDown) {
  MachineRootForTest root(R"(
[HKCU\Software\Kalvo]
[HKCU\Software\alpha]
[HKCU\Software\Osprel-intl]
[HKCU\Software]
"first"=dword:1
"second"=sz:"two"
)");
  std::vector<std::string> keys;
  RegistryKeyIterator it(HKEY_CURRENT_USER, "software");
  EXPECT_EQ(it.SubkeyCount(), 3u);
  for (; it.Valid(); ++it) keys.push_back(it.Name());
  // The sorted order is alpha, Kalvo, Osprel-intl, and the walk goes from index 2 to 0. Going
  // down, the removal of the current entry would not shift the ones still to come.
  EXPECT_EQ(keys, (std::vector<std::string>{"Osprel-intl", "Kalvo", "alpha"}));
  std::vector<std::string> values;
  for (RegistryValueIterator v(HKEY_CURRENT_USER, "Software"); v.Valid(); ++v)
    values.push_back(v.Name() + ":" + std::to_string(v.Type()) + ":" + std::to_string(v.Value().size()));
  // Each entry is name, type and size in bytes: "two" with its NUL is 4 characters of 2 bytes, so
  // 8, and the dword has type 4 and 4 bytes.
  EXPECT_EQ(values, (std::vector<std::string>{"second:1:8", "first:4:4"}));
  // A key that cannot be opened gives an iterator that is invalid from the start, so a loop over
  // it simply does nothing.
  EXPECT_FALSE(RegistryKeyIterator(HKEY_CURRENT_USER, "Missing").Valid());
}

}  // namespace
}  // namespace win
