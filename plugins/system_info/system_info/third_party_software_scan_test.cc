/*
 * Checks the software scan from the bottom up: path clean-up and file verification first, then
 * each lookup in the registry, the drivers and the processes, then whole scans through the rule
 * database, and last the comparison of two products. The fixture supplies one set of registry keys
 * and signed files, and most tests vary only the rule, so a changed result points to the rule.
 * Registry text, files on disk and expected paths have to agree, because a lookup counts only when
 * the file its entry names exists and verifies.
 */
#include "plugins/system_info/system_info/third_party_software_scan.h"

#include <gtest/gtest.h>

#include "plugins/system_info/common/rule_db.h"
#include "plugins/system_info/system_info/test/signed_files.h"
#include "testing/log_capture.h"
#include "win/test_support.h"

namespace zel::plugin::system_info {
namespace {

using sysinfo::SecurityProduct;
using sysinfo::ServiceStatusInfo;

// Each entry stands for one branch: Kalvo in the native uninstall key, Vinter in the 32-bit view,
// Gone under the user hive without a file on disk. The services differ in Type: 1 for the driver,
// 16 (0x10) for KalvoSvc, and 256 for Odd, which shares KalvoSvc's image so that only its type can
// rule it out.
constexpr char kRegistry[] = R"(
[HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kalvo]
"UninstallString"=sz:"\"C:\\Program Files\\Kalvo\\Uninst.exe\" /S /quiet"
"DisplayName"=sz:"Kalvo Antivirus 5"
[HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Vinter]
"UninstallString"=sz:"C:\\Program Files (x86)\\Vinter\\remove.exe"
"DisplayName"=sz:"Vinter Firewall"
[HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Gone]
"UninstallString"=sz:"C:\\Gone\\gone.exe"
[HKLM\SYSTEM\CurrentControlSet\Services\kalvoflt]
"Type"=dword:1
"ImagePath"=expand_sz:"\\SystemRoot\\System32\\drivers\\kalvoflt.sys"
"DisplayName"=sz:"Kalvo Filter"
[HKLM\SYSTEM\CurrentControlSet\Services\KalvoSvc]
"Type"=dword:16
"ImagePath"=sz:"\"C:\\Program Files\\Kalvo\\kalvosvc.exe\" -service"
"DisplayName"=sz:"Kalvo Service"
[HKLM\SYSTEM\CurrentControlSet\Services\Odd]
"Type"=dword:256
"ImagePath"=sz:"C:\\Program Files\\Kalvo\\kalvosvc.exe"
)";

class ScanTest : public testing::Test {
 protected:
  // The root must exist before files are written into it. Files under drive_c are reached by drive
  // paths, while process_ lies outside it and is reached by its plain path. The driver shares
  // Kalvo's signer but has another product name, which lets tests tell the two checks apart.
  ScanTest() : root_(kRegistry) {
    const std::filesystem::path c = root_.path() / "drive_c";
    EXPECT_TRUE(files_.Write(c / "Program Files/Kalvo/Uninst.exe", "Kalvo Antivirus", "Kalvo Software"));
    EXPECT_TRUE(files_.Write(c / "Program Files/Kalvo/kalvosvc.exe", "Kalvo Antivirus", "Kalvo Software"));
    EXPECT_TRUE(files_.Write(c / "Program Files/Kalvo/kalvo.exe", "Kalvo Antivirus", "Kalvo Software"));
    EXPECT_TRUE(files_.Write(c / "Windows/System32/drivers/kalvoflt.sys", "Kalvo Kernel", "Kalvo Software"));
    EXPECT_TRUE(files_.Write(c / "Program Files (x86)/Vinter/remove.exe", "", ""));
    process_ = (root_.path() / "opt/kalvo/kalvo.exe").string();
    EXPECT_TRUE(files_.Write(process_, "Kalvo Antivirus", "Kalvo Software"));
  }

  // The spelling differs on purpose: "KALVO.EXE" and "KalvoFlt.sys" have to match lower-case
  // process and driver files. The only product name is the driver's, so Kalvo's other files can
  // pass only by signer. The key list starts with one that does not exist, so a lookup must go on
  // to the next.
  SoftwareRule KalvoRule() const {
    return {.app_name = "Kalvo",
            .file_name = {"KALVO.EXE"},
            .sys_name = {"KalvoFlt.sys"},
            .signature = {"Kalvo Software"},
            .product_name = {"Kalvo Kernel"},
            .match_rules = {{.value = 1, .key = {"Missing", "Kalvo"}}}};
  }

  win::testing::MachineRootForTest root_;
  test::SignedFiles files_;
  std::string process_;
};

TEST_F(ScanTest, NormalizeImagePath) {
  // Expanded prefixes keep their own capitals while the rest is lower-cased, and the comparison is
  // exact. Arguments are dropped after a closing quote or after .exe, so "k.exe /x" ends at k.exe,
  // but "run.bat -x" stays whole. A directory called a.sys must not end the path early, and an
  // unclosed quote is accepted.
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {
      {"\"C:\\Program Files\\Kalvo\\Uninst.exe\" /S /quiet", "c:\\program files\\kalvo\\uninst.exe"},
      {"  \"C:\\A\\b.EXE", "c:\\a\\b.exe"},
      {"\\SystemRoot\\System32\\drivers\\kalvoflt.sys", "C:\\Windows\\system32\\drivers\\kalvoflt.sys"},
      {"System32\\drivers\\k.sys", "C:\\Windows\\system32\\drivers\\k.sys"},
      {"syswow64\\k.exe", "C:\\Windows\\syswow64\\k.exe"},
      {"\\??\\C:\\Drivers\\k.sys", "c:\\drivers\\k.sys"},
      {"%ProgramFiles%\\Kalvo\\k.exe /x", "C:\\Program Files\\kalvo\\k.exe"},
      {"%Unknown%\\k.exe", "%unknown%\\k.exe"},
      {"C:\\Tools\\run.bat -x", "c:\\tools\\run.bat -x"},
      {"C:\\a.sys\\b.exe", "c:\\a.sys\\b.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeImagePath(c.text), c.path) << c.text;
}

TEST_F(ScanTest, VerifySoftwareFileBySignerOrProductName) {
  const std::string file = "C:\\Program Files\\Kalvo\\kalvo.exe";
  // Either list is enough to verify the file. Signers compare with case, so "kalvo software"
  // fails, and two empty lists verify nothing; accepting any file takes an explicit "anymatch".
  struct Case {
    std::vector<std::string> signers;
    std::vector<std::string> products;
    bool verified;
  } cases[] = {
      {{"Other", "Kalvo Software"}, {}, true},
      {{"kalvo software"}, {}, false},
      {{"anymatch"}, {}, true},
      {{}, {"Kalvo Antivirus"}, true},
      {{}, {"anymatch"}, true},
      {{"Other"}, {"Other"}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    std::string product;
    EXPECT_EQ(VerifySoftwareFile(file, c.signers, c.products, &product), c.verified);
    EXPECT_EQ(product, "Kalvo Antivirus") << "the product name is always read";
  }
  // Starting from "old" shows that the output is overwritten and not left as the caller had it.
  std::string product = "old";
  EXPECT_TRUE(VerifySoftwareFile("C:\\Program Files (x86)\\Vinter\\remove.exe", {}, {"anymatch"}, &product));
  EXPECT_EQ(product, "");
}

TEST_F(ScanTest, UninstallKeysInTheirOrderOfPlaces) {
  std::string path, name;
  // The name returned is the registry's DisplayName, not the product name stored in the file.
  ASSERT_TRUE(ScanRegFormUninstall({"Missing", "Kalvo"}, KalvoRule(), &path, &name));
  EXPECT_EQ(path, "c:\\program files\\kalvo\\uninst.exe");
  EXPECT_EQ(name, "Kalvo Antivirus 5");

  SoftwareRule any = {.product_name = {"anymatch"}};
  ASSERT_TRUE(ScanRegFormUninstall({"Vinter"}, any, &path, &name)) << "the 32-bit view";
  EXPECT_EQ(path, "c:\\program files (x86)\\vinter\\remove.exe");
  EXPECT_FALSE(ScanRegFormUninstall({"Gone"}, any, &path, &name)) << "its file does not exist";
  // The first existing file decides: Vinter's file does not verify by signer.
  EXPECT_FALSE(ScanRegFormUninstall({"Vinter", "Kalvo"}, KalvoRule(), &path, &name));
}

// kalvoflt.sys does carry the signer asked for, so the first refusal comes from the service type
// and not from the file. The upper-case key afterwards shows that service names match without
// case.
TEST_F(ScanTest, DriverServicesOnlyByProductName) {
  std::string path, name;
  SoftwareRule by_signer = {.signature = {"Kalvo Software"}};
  EXPECT_FALSE(ScanRegFormServices({"kalvoflt"}, by_signer, &path, &name)) << "type 1 ignores the signer";
  SoftwareRule by_product = {.product_name = {"Kalvo Kernel"}};
  ASSERT_TRUE(ScanRegFormServices({"KALVOFLT"}, by_product, &path, &name));
  EXPECT_EQ(path, "C:\\Windows\\system32\\drivers\\kalvoflt.sys");
  EXPECT_EQ(name, "Kalvo Filter");
  ASSERT_TRUE(ScanRegFormServices({"KalvoSvc"}, by_signer, &path, &name)) << "type 0x10 by signer";
  EXPECT_EQ(path, "c:\\program files\\kalvo\\kalvosvc.exe");
  EXPECT_FALSE(ScanRegFormServices({"Odd"}, {.product_name = {"anymatch"}}, &path, &name)) << "other types";
}

TEST_F(ScanTest, RunningDriversAndProcesses) {
  std::vector<ServiceStatusInfo> drivers = {
      {"other", "", "\\SystemRoot\\System32\\drivers\\other.sys", 4},
      {"kalvoflt", "", "\\SystemRoot\\System32\\drivers\\kalvoflt.sys", 4},
  };
  std::string path, product;
  bool running = false;
  ASSERT_TRUE(ScanThirdPartySoftwareItemFromRunSys(drivers, KalvoRule(), &path, &product, &running));
  EXPECT_TRUE(running);
  EXPECT_EQ(path, "C:\\Windows\\system32\\drivers\\kalvoflt.sys");
  EXPECT_EQ(product, "Kalvo Kernel");

  // The set is ordered and made unique by path alone, so two processes called kalvo.exe can both
  // be in it. The one without a file must not be chosen.
  ProcPathSet procs = {{"bash", "/bin/bash"}, {"kalvo.exe", process_}, {"kalvo.exe", "/nonexistent/kalvo.exe"}};
  ASSERT_TRUE(ScanThirdPartySoftwareItemFromRunExe(procs, KalvoRule(), &path, &product));
  EXPECT_EQ(path, process_);
  EXPECT_EQ(product, "Kalvo Antivirus");
}

// In the expected rows state 1 means installed and 0 means running. A match rule with value 1
// looks in the uninstall keys and reports the DisplayName, while value 2 looks in the services and
// reports app_name. The second row stays at 1 despite the running process because its rule lists
// no file_name. Type 4 yields two entries, with types 0 and 1.
TEST_F(ScanTest, DetectionsAndTheirStates) {
  struct Case {
    const char* what;
    SoftwareRule rule;
    bool with_process;
    std::vector<SecurityProduct> found;
  } cases[] = {
      {"no match rules: never detected, even running",
       {.app_name = "Kalvo", .file_name = {"kalvo.exe"}, .signature = {"anymatch"}},
       true,
       {}},
      {"uninstall entry only: installed, not running",
       {.app_name = "Kalvo", .signature = {"Kalvo Software"}, .match_rules = {{.value = 1, .key = {"Kalvo"}}}},
       true,
       {{"Kalvo Antivirus 5", "c:\\program files\\kalvo\\uninst.exe", 0, 1}}},
      {"also running: the process path",
       {.app_name = "Kalvo",
        .file_name = {"kalvo.exe"},
        .signature = {"Kalvo Software"},
        .match_rules = {{.value = 1, .key = {"Kalvo"}}}},
       true,
       {{"Kalvo Antivirus 5", "", 0, 0}}},
      {"type 4: an antivirus and a firewall entry",
       {.app_name = "Kalvo", .signature = {"anymatch"}, .type = 4, .match_rules = {{.value = 2, .key = {"KalvoSvc"}}}},
       false,
       {{"Kalvo", "c:\\program files\\kalvo\\kalvosvc.exe", 0, 1},
        {"Kalvo", "c:\\program files\\kalvo\\kalvosvc.exe", 1, 1}}},
      {"the second match rule finds it",
       {.app_name = "Kalvo",
        .product_name = {"Kalvo Kernel"},
        .match_rules = {{.value = 2, .key = {"Missing"}}, {.value = 2, .key = {"kalvoflt"}}}},
       false,
       {{"Kalvo", "C:\\Windows\\system32\\drivers\\kalvoflt.sys", 0, 1}}},
  };
  for (Case& c : cases) {
    for (SecurityProduct& p : c.found) {
      // A row without a path expects the process's path, which shows that a running process
      // replaces the path from the uninstall entry.
      if (p.path.empty()) p.path = process_;
    }
    ProcPathSet procs;
    if (c.with_process) procs.insert({"kalvo.exe", process_});
    zc::testing::ScopedTempDir config;
    const std::vector<uint8_t> key(16, 7);
    std::vector<SecurityProduct> found;
    // The database is built before its file is written, so the rules have to be read by Scan and
    // not by the constructor.
    ThirdPartySoftwareDb db({.config_dir = config.path(), .key = key});
    // The rule goes in through a file, as the scan reads it.
    nlohmann::json rule = {{"app_name", c.rule.app_name}, {"file_name", c.rule.file_name},
                           {"sys_name", c.rule.sys_name}, {"signature", c.rule.signature},
                           {"product_name", c.rule.product_name}, {"type", c.rule.type},
                           {"match_rules", nlohmann::json::array()}};
    for (const MatchRule& m : c.rule.match_rules)
      rule["match_rules"].push_back({{"note", m.note}, {"value", m.value}, {"key", m.key}});
    std::string text = nlohmann::json({{"software_list", {rule}}}).dump();
    // Descrambling the plain text produces the scrambled file, which relies on the transform
    // undoing itself under the same table. The key must be the one given to the database above.
    std::vector<uint8_t> bytes = DescrambleBuffer(BuildScrambleTable(key), std::vector<uint8_t>(text.begin(), text.end()));
    config.WriteFile(kSoftwareDetectFile, std::string(bytes.begin(), bytes.end()));
    // The result is true even for the first row, which finds nothing, so callers must look at the
    // list to learn whether there was a detection.
    EXPECT_TRUE(db.Scan({}, procs, &found)) << c.what;
    ASSERT_EQ(found.size(), c.found.size()) << c.what;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].name, c.found[i].name) << c.what;
      EXPECT_EQ(found[i].path, c.found[i].path) << c.what;
      EXPECT_EQ(found[i].type, c.found[i].type) << c.what;
      EXPECT_EQ(found[i].state, c.found[i].state) << c.what;
    }
  }
}

TEST_F(ScanTest, SameSoftware) {
  // The log text shows which comparison decided: same directory, one directory inside the other,
  // same product name in the files, or one name within the other, all but the product name shown
  // here to ignore case. The driver row stays different although both files share a signer.
  struct Case {
    SecurityProduct a, b;
    bool same;
    const char* log;
  } cases[] = {
      {{"Kalvo", "C:\\Program Files\\Kalvo\\a.exe"}, {"Other", "c:\\program files\\KALVO\\b.exe"}, true,
       "same by path:Kalvo, Other"},
      {{"Kalvo", "C:\\Program Files\\Kalvo\\a.exe"}, {"Other", "C:\\Program Files\\Kalvo\\bin\\b.exe"}, true,
       "same by parent:"},
      {{"Kalvo", "C:\\Program Files\\Kalvo\\kalvo.exe"},
       {"Other", "C:\\Windows\\System32\\drivers\\kalvoflt.sys"}, false, nullptr},
      {{"Kalvo", "C:\\Program Files\\Kalvo\\kalvo.exe"}, {"Other", process_}, true, "same by product name:"},
      {{"Acme", ""}, {"acme Antivirus", "C:\\x\\y.exe"}, true, "same by name:Acme, acme Antivirus"},
      {{"Kalvo", "C:\\A\\a.exe"}, {"Vinter", "C:\\B\\b.exe"}, false, nullptr},
      // A nameless detection no longer matches every product.
      {{"Kalvo", "C:\\A\\a.exe"}, {"", "C:\\B\\b.exe"}, false, nullptr},
      {{"", ""}, {"Kalvo", ""}, false, nullptr},
  };
  for (const Case& c : cases) {
    zc::testing::ScopedLogCapture logs;
    EXPECT_EQ(IsSameSoftware(c.a, c.b), c.same) << c.a.name << " | " << c.b.name;
    if (c.log) {
      EXPECT_TRUE(logs.Contains(c.log)) << c.log;
    }
  }

  // "kalvo" matches the longer listed name, so containment works in both directions, and the
  // differing types (4 and 0) do not prevent a match. Vinter's known state 0 must survive the new
  // 1.
  std::vector<SecurityProduct> list = {{"Vinter", "", 4, 0}, {"Kalvo Antivirus", "", 4, -1}};
  EXPECT_TRUE(ContainsSameSoftware(&list, {"kalvo", "", 0, 1}));
  EXPECT_EQ(list[1].state, 1) << "a state of -1 takes the detection's";
  EXPECT_TRUE(ContainsSameSoftware(&list, {"vinter", "", 0, 1}));
  EXPECT_EQ(list[0].state, 0);
  EXPECT_FALSE(ContainsSameSoftware(&list, {"", "", 0, 1}));
}

}  // namespace
}  // namespace zel::plugin::system_info
