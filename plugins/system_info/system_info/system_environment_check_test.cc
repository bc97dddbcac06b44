/*
 * Runs the registry checks against a machine root built from registry text, so each expectation
 * follows from the keys a case writes down. Whole checks go through Findings, which flattens the
 * results to strings, while layer cleaning, layer merging and directory comparison are called
 * directly with literal input. The root is a local object and has to be declared before the
 * Findings calls that depend on it.
 */
#include "plugins/system_info/system_info/system_environment_check.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "win/test_support.h"

namespace zel::plugin::system_info {
namespace {

using sysinfo::SysEnvConfig;

// Also holds the return value to its rule: true exactly when at least one finding was added. A
// debugger finding without a second value becomes "0|d.exe|", so the last bar stays even when
// nothing follows it.
std::vector<std::string> Findings(const std::string& path) {
  std::vector<SysEnvConfig> found;
  bool any = CheckSystemEnvironment(path, &found);
  EXPECT_EQ(any, !found.empty());
  std::vector<std::string> out;
  for (const SysEnvConfig& f : found) out.push_back(std::to_string(f.key) + "|" + f.value1 + "|" + f.value2);
  return out;
}

constexpr char kIfeo[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
constexpr char kLayers[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// Builds one section of registry text: the key in brackets, then the values. The values must end
// with their own newline, because cases join several sections by plain concatenation.
std::string Ifeo(const std::string& hive, const std::string& exe, const std::string& values) {
  return "[" + hive + "\\" + kIfeo + "\\" + exe + "]\n" + values;
}

// The 0x200 bit is taken out of the flags before they are reported and shows only as a log line:
// 0x200 leaves 0 and gives no finding, 0x202 leaves 0x2. Hives are not mixed value by value: when
// the machine key has a debugger, the user's GlobalFlag of 2 is not reported either.
TEST(SystemEnvironmentTest, ImageFileExecutionOptions) {
  struct Case {
    const char* what;
    std::string registry;
    std::vector<std::string> findings;
    bool silent_exit_note;
  } cases[] = {
      {"silent process exit alone", Ifeo("HKLM", "kalvo.exe", "\"GlobalFlag\"=dword:0x200\n"), {}, true},
      {"other flags beside it", Ifeo("HKLM", "kalvo.exe", "\"GlobalFlag\"=dword:0x202\n"), {"1|0x2|"}, true},
      {"debugger and flags",
       Ifeo("HKLM", "KALVO.EXE", "\"Debugger\"=sz:\"vsjitdebugger.exe\"\n\"GlobalFlag\"=dword:0x1000\n"),
       {"0|vsjitdebugger.exe|", "1|0x1000|"},
       false},
      {"32-bit view when the default view has none",
       std::string("[HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\kalvo.exe]\n"
           "\"Debugger\"=sz:\"dbg32.exe\"\n"),
       {"0|dbg32.exe|"},
       false},
      {"the local machine hides the current user",
       Ifeo("HKLM", "kalvo.exe", "\"Debugger\"=sz:\"machine.exe\"\n") +
           Ifeo("HKCU", "kalvo.exe", "\"Debugger\"=sz:\"user.exe\"\n\"GlobalFlag\"=dword:2\n"),
       {"0|machine.exe|"},
       false},
      {"an empty machine key lets the user's count",
       Ifeo("HKLM", "kalvo.exe", "\"Debugger\"=sz:\"\"\n\"GlobalFlag\"=dword:0\n") +
           Ifeo("HKCU", "kalvo.exe", "\"Debugger\"=sz:\"user.exe\"\n"),
       {"0|user.exe|"},
       false},
      {"values of other types", Ifeo("HKLM", "kalvo.exe", "\"Debugger\"=dword:1\n\"GlobalFlag\"=sz:\"2\"\n"), {}, false},
      {"another program", Ifeo("HKLM", "other.exe", "\"Debugger\"=sz:\"x.exe\"\n"), {}, false},
  };
  // Root and log capture are made anew for each case, so neither keys nor log lines carry over to
  // the next one.
  for (const Case& c : cases) {
    win::testing::MachineRootForTest root(c.registry);
    zc::testing::ScopedLogCapture logs;
    EXPECT_EQ(Findings("C:\\Program Files\\Kalvo\\kalvo.exe"), c.findings) << c.what;
    EXPECT_EQ(logs.Contains("IFEO Config has silent process exit"), c.silent_exit_note) << c.what;
  }
}

TEST(SystemEnvironmentTest, CleaningLayerTexts) {
  // In "b" the markers ~ and $ go, the double space shrinks to one and the second RUNASADMIN is
  // dropped. In "c" both A and B already occur inside the kept text "AB", so neither is added.
  CompatLayerMap layers = {{"a", "~ A"}, {"b", "~ RUNASADMIN  WIN7RTM $ RUNASADMIN"}, {"c", "AB A B"}, {"d", "~"},
                           {"e", ""}};
  CleanCompatLayerFlags(&layers);
  EXPECT_EQ(layers["a"], "A");
  EXPECT_EQ(layers["b"], "RUNASADMIN WIN7RTM");
  EXPECT_EQ(layers["c"], "AB") << "tokens inside kept text are dropped";
  EXPECT_EQ(layers["d"], "");
  EXPECT_EQ(layers["e"], "");

  // Merging joins the texts of an equal key with a space and leaves the markers in; removing them
  // is left to the cleaning step.
  CompatLayerMap target = {{"x", "~ A"}};
  MergeCompatLayers(&target, {{"x", "$ A B"}, {"y", "C"}});
  EXPECT_EQ(target, (CompatLayerMap{{"x", "~ A $ A B"}, {"y", "C"}}));
}

// The relation holds in both directions, parent to child and child to parent. KalvoX begins with
// the same characters as Kalvo but is a different component, so a plain prefix comparison would
// fail here.
TEST(SystemEnvironmentTest, SameOrAncestorDirectories) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Program Files\\Kalvo", "c:\\program files\\KALVO", true},
      {"C:\\Program Files\\Kalvo", "C:\\Program Files\\Kalvo\\bin", true},
      {"C:\\Program Files\\Kalvo\\bin", "C:\\Program Files\\Kalvo", true},
      {"C:\\Program Files\\Kalvo", "C:\\Program Files\\KalvoX", false},
      {"C:\\Program Files\\Kalvo", "C:\\Program Files\\Other", false},
      {"C:\\Kalvo", "D:\\Kalvo", false},
      {"C:\\Kalvo", "C:\\Other", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSameOrAncestorDir(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(SystemEnvironmentTest, CompatibilityLayersOfEveryHiveAndView) {
  std::string registry =
      std::string("[HKCU\\") + kLayers + "]\n"
      "\"C:\\\\Program Files\\\\Kalvo\\\\Kalvo.exe\"=sz:\"~ A\"\n"
      "\"C:\\\\Other\\\\kalvo.exe\"=sz:\"WIN8RTM\"\n"
      "\"C:\\\\Program Files\\\\Kalvo\\\\tools\\\\kalvo.exe\"=expand_sz:\"%X% HIGHDPIAWARE\"\n"
      "\"C:\\\\Program Files\\\\Kalvo\\\\only.exe\"=sz:\"~\"\n"
      "\"C:\\\\Program Files\\\\Kalvo\\\\number.exe\"=dword:1\n"
      "[HKLM\\" + kLayers + "]\n"
      "\"c:\\\\program files\\\\kalvo\\\\kalvo.exe\"=sz:\"$ A B\"\n"
      "[HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers]\n"
      "\"C:\\\\Program Files\\\\kalvo.exe\"=sz:\"WINXPSP3\"\n";
  win::testing::MachineRootForTest root(registry);
  // The HKCU text "~ A" and the HKLM text "$ A B" fall under one lower-case path and clean to "A
  // B". Findings come in path order, where "kalvo.exe" precedes "kalvo\" because a dot sorts
  // before a backslash. The expand_sz text keeps %X% unexpanded.
  EXPECT_EQ(Findings("C:\\Program Files\\Kalvo\\KALVO.EXE"),
            (std::vector<std::string>{"2|WINXPSP3|c:\\program files\\kalvo.exe",
                                      "2|A B|c:\\program files\\kalvo\\kalvo.exe",
                                      "2|%X% HIGHDPIAWARE|c:\\program files\\kalvo\\tools\\kalvo.exe"}));
  EXPECT_EQ(Findings("C:\\Other\\kalvo.exe"), (std::vector<std::string>{"2|WIN8RTM|c:\\other\\kalvo.exe"}));
  // The file name matches several entries, but none of their directories contains this one or lies
  // below it.
  EXPECT_TRUE(Findings("C:\\Unrelated\\kalvo.exe").empty());
  EXPECT_TRUE(Findings("C:\\Program Files\\Kalvo\\only.exe").empty()) << "a value of only \"~\"";
  // A dword under the Layers key is not taken as a layer text.
  EXPECT_TRUE(Findings("C:\\Program Files\\Kalvo\\number.exe").empty());
}

// The order is fixed: debugger, then flags, then layers. An empty path gives no findings even
// though the registry holds some.
TEST(SystemEnvironmentTest, FindingsInTheirOrder) {
  win::testing::MachineRootForTest root(Ifeo("HKLM", "kalvo.exe", "\"Debugger\"=sz:\"d.exe\"\n\"GlobalFlag\"=dword:0x10\n") +
                                        "[HKCU\\" + kLayers + "]\n\"C:\\\\Kalvo\\\\kalvo.exe\"=sz:\"RUNASADMIN\"\n");
  EXPECT_EQ(Findings("C:\\Kalvo\\kalvo.exe"),
            (std::vector<std::string>{"0|d.exe|", "1|0x10|", "2|RUNASADMIN|c:\\kalvo\\kalvo.exe"}));
  EXPECT_TRUE(Findings("").empty());
}

}  // namespace
}  // namespace zel::plugin::system_info
