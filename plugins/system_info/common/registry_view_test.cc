/*
 * Walks registry contents set up from text and checks the names, times and log lines that come
 * out. Each test builds its own root before opening a key, and the fixture captures the log so
 * that error lines can be compared exactly or shown to be absent.
 */
#include "plugins/system_info/common/registry_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "win/test_support.h"
#include "win/utf.h"

namespace zel::plugin::system_info {
namespace {

class RegistryViewTest : public ::testing::Test {
 protected:
  // Keeps just the error lines, so messages of other severities cannot upset the exact
  // comparisons.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : logs_.entries())
      if (e.severity == logging::LOGGING_ERROR) out.push_back(e.message);
    return out;
  }

  struct Walked {
    std::vector<std::string> names;
    std::vector<uint64_t> times;
  };
  static Walked Walk(win::HKEY key) {
    Walked w;
    // The first entry is there as soon as the view is built, so the end is tested before anything
    // is read.
    for (RegistryView view(key); !view.ended(); view.Next()) {
      w.names.push_back(win::Utf16ToUtf8(view.name()));
      w.times.push_back(view.last_write_time());
    }
    return w;
  }

  zc::testing::ScopedLogCapture logs_;
};

TEST_F(RegistryViewTest, WalksSubKeysInOrderWithTheirTimes) {
  win::testing::MachineRootForTest root(R"(
[HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\zeta] 2020-01-01T00:00:00Z
[HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Alpha] 132000000000000000
[HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Old32]
)");
  const std::u16string path = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  ScopedRegistryKey native(OpenRegistryKey(win::HKEY_LOCAL_MACHINE, path, win::KEY_READ));
  Walked w = Walk(native.get());
  // zeta is written first above, yet Alpha comes out first: the order is that of the names, not of
  // creation.
  EXPECT_EQ(w.names, (std::vector<std::string>{"Alpha", "zeta"}));
  // 2020-01-01 is 13222310400 seconds after the start of 1601, which in 100 ns units gives the
  // second number; the first was given raw.
  EXPECT_EQ(w.times, (std::vector<uint64_t>{132000000000000000u, 132223104000000000u}));

  ScopedRegistryKey wow(
      OpenRegistryKey(win::HKEY_LOCAL_MACHINE, path, win::KEY_READ | win::KEY_WOW64_32KEY));
  EXPECT_EQ(Walk(wow.get()).names, std::vector<std::string>{"Old32"});
  EXPECT_TRUE(errors().empty());
}

TEST_F(RegistryViewTest, EmptyKeyAndNullKeyEndAtOnceWithoutALine) {
  win::testing::MachineRootForTest root("[HKCU\\Empty]\n");
  ScopedRegistryKey key(OpenRegistryKey(win::HKEY_CURRENT_USER, u"Empty", win::KEY_READ));
  ASSERT_NE(key.get(), nullptr);
  EXPECT_TRUE(RegistryView(key.get()).ended());
  // A null key ends the walk before the registry is called, hence no error line.
  EXPECT_TRUE(RegistryView(nullptr).ended());
  EXPECT_TRUE(errors().empty());
}

TEST_F(RegistryViewTest, FailedOpenLogsTheCode) {
  win::testing::MachineRootForTest root;
  EXPECT_EQ(OpenRegistryKey(win::HKEY_CURRENT_USER, u"Missing", win::KEY_READ), nullptr);
  // Code 2 is ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(errors(), std::vector<std::string>{"open reg key get error:2"});
}

TEST_F(RegistryViewTest, BufferGrowsForLongNamesUpTo2048Units) {
  const std::string name64(64, 'a');     // needs 65 units: read after growing to 128
  const std::string name2047(2047, 'b');  // fits the largest buffer with its NUL
  const std::string name2048(2048, 'c');  // never fits
  win::testing::MachineRootForTest root("[HKCU\\K\\" + name64 + "]\n[HKCU\\K\\" + name2047 +
                                        "]\n[HKCU\\K\\" + name2048 + "]\n[HKCU\\K\\d]\n");
  ScopedRegistryKey key(OpenRegistryKey(win::HKEY_CURRENT_USER, u"K", win::KEY_READ));
  Walked w = Walk(key.get());
  // The sub-key d is absent because the walk stops at the 2048-unit name instead of skipping it.
  EXPECT_EQ(w.names, (std::vector<std::string>{name64, name2047}));
  // Index 2 is the third name, and 234 is ERROR_MORE_DATA, reported once the buffer cannot double
  // again.
  EXPECT_EQ(errors(), std::vector<std::string>{"RegEnumKeyExW 2 get error 234"});
}

TEST_F(RegistryViewTest, OtherEnumerationErrorEndsTheWalkWithALine) {
  win::testing::MachineRootForTest root("[HKCU\\K\\a]\n");
  // Opened without the right to enumerate.
  ScopedRegistryKey key(OpenRegistryKey(win::HKEY_CURRENT_USER, u"K", win::KEY_QUERY_VALUE));
  EXPECT_TRUE(RegistryView(key.get()).ended());
  // Code 5 is ERROR_ACCESS_DENIED, met at index 0 while the view is being constructed.
  EXPECT_EQ(errors(), std::vector<std::string>{"RegEnumKeyExW 0 get error 5"});
}

}  // namespace
}  // namespace zel::plugin::system_info
