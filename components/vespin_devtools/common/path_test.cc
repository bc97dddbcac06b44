/*
 * Checks how the product's registry key is matched and how the data directory is read through it.
 * The lookup tests build a registry tree from text with MachineRootForTest, call GetHostDataDir
 * and compare the path. Some also capture the log, because a missing product key, a missing value
 * and an empty value all give the same empty path.
 */
#include "components/vespin_devtools/common/path.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "win/test_support.h"

namespace vespin_common {
namespace {

TEST(HostPathTest, RegistryNameMatching) {
  struct Case {
    const char* subkey;
    const char* name;
    bool match;
  } cases[] = {
      {"Osprel", "Osprel", true},       {"Osprel-2024", "Osprel", true},
      {"Osprel-", "Osprel", true},      {"Osprel2", "Osprel", false},
      {"Osprel_x", "Osprel", false},    {"osprel", "Osprel", false},
      {"Ospre", "Osprel", false},       {"Kalvo-beta", "Kalvo", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesRegistryName(c.subkey, c.name), c.match) << c.subkey << " / " << c.name;
  }
  EXPECT_EQ(GetRegistryName(0), "Kalvo");
  EXPECT_EQ(GetRegistryName(1), "Osprel");
  EXPECT_EQ(GetRegistryName(2), "");
  EXPECT_EQ(GetDefaultHostConfig()["network"]["geo_config"]["JP"], "network_config_jp.json");
}

TEST(HostPathTest, OverseaEditionOfTheCurrentUser) {
  // Osprel2 comes first and holds a value, so a plain prefix match would return C:\wrong. Paths
  // are escaped twice, for C++ and for the registry text, so four backslashes stand for one.
  win::testing::MachineRootForTest root(
      "[HKCU\\Software\\Osprel2]\n\"DataDir\"=sz:\"C:\\\\wrong\"\n"
      "[HKCU\\Software\\Osprel-intl]\n\"DataDir\"=sz:\"C:\\\\Users\\\\u\\\\Osprel\"\n"
      "[HKLM\\Software\\Kalvo]\n\"DataDir\"=sz:\"C:\\\\machine\"\n");
  EXPECT_EQ(GetHostDataDir().value(), "C:\\Users\\u\\Osprel");
}

TEST(HostPathTest, UserKeyWithoutDataDirDoesNotAskTheMachine) {
  // Both roots have the product key but the user's lacks DataDir: the root is chosen by key, not
  // by value.
  win::testing::MachineRootForTest root(
      "[HKCU\\Software\\Kalvo]\n\"Other\"=sz:\"x\"\n"
      "[HKLM\\Software\\Kalvo]\n\"DataDir\"=sz:\"C:\\\\machine\"\n");
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(GetHostDataDir().value(), "");
  EXPECT_TRUE(log.Contains("Read registry value failed, path = Kalvo, key = DataDir"));
}

TEST(HostPathTest, MachineKeyWhenTheUserHasNone) {
  win::testing::MachineRootForTest root(
      "[HKLM\\Software\\Kalvo]\n\"DataDir\"=sz:\"C:\\\\machine\"\n");
  EXPECT_EQ(GetHostDataDir().value(), "C:\\machine");
}

TEST(HostPathTest, NoProductKeyIsEmptyAndQuiet) {
  // Having no product key logs nothing, unlike a product key without DataDir.
  win::testing::MachineRootForTest root("[HKCU\\Software\\Other]\n");
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(GetHostDataDir().value(), "");
  EXPECT_TRUE(log.messages().empty());
}

TEST(HostPathTest, EmptyDataDirIsLogged) {
  win::testing::MachineRootForTest root("[HKCU\\Software\\Osprel]\n\"DataDir\"=sz:\"\"\n");
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(GetHostDataDir().value(), "");
  EXPECT_TRUE(log.Contains("DataDiris empty"));
}

}  // namespace
}  // namespace vespin_common
