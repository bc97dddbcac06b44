/*
 * Checks the module scan at three depths. The first tests call the classifier directly on files
 * written into temporary Windows and native roots; the next drive the actions through a fake
 * context that holds each nested call until the test answers it, which makes order, failure and
 * cancellation controllable. The last one runs a real engine against a real child process. They
 * share a small rule database, written in its scrambled form, with one Windows and one native
 * module name.
 */
#include "plugins/module_block/module_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/json_text.h"
#include "base/process.h"
#include "plugins/system_info/common/rule_db.h"
#include "plugins/system_info/common/test/fake_context.h"
#include "plugins/system_info/process_detector/proc_detector.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"
#include "testing/log_capture.h"
#include "testing/pe_writer.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "win/catalog.h"
#include "win/process.h"
#include "win/test_support.h"
#include "win/utf.h"

namespace zel::plugin::module_block {

// Stands outside the unnamed namespace because googletest finds it by argument-dependent lookup in
// the namespace of the type. It prints the number of features, so two records that differ only in
// feature texts look alike in a failure message.
void PrintTo(const BlockModuleInfo& info, std::ostream* os) {
  *os << "{" << info.type << ", \"" << info.app_name << "\", \"" << info.open_url << "\", " << info.feature.size()
      << " features}";
}

namespace {

// Used both to write the rule file and to open it; the two must agree or no rule would be read.
const std::vector<uint8_t> kKey(16, 0x21);

// A rule database of its own in a temp folder.
ModuleBlockDb::Options WriteRules(const zc::testing::ScopedTempDir& dir) {
  // "ScreenHook.dll" is in mixed case on purpose, since the scan looks names up in lower case.
  // "Input" has no open_url, which has to come back as an empty string.
  const std::string rules = R"({"appList": [
    {"app_name": "Recorder", "open_url": "https://r.example", "modules": ["ScreenHook.dll"], "feature": ["capture"]},
    {"app_name": "Input", "modules": ["imehook.so"], "feature": ["ime", "text"]}]})";
  std::vector<uint8_t> bytes(rules.begin(), rules.end());
  // The descrambling step is run over plain text to produce the stored form, so the helper relies
  // on the same step with the same key turning it back.
  bytes = system_info::DescrambleBuffer(system_info::BuildScrambleTable(kKey), bytes);
  // The view is given its length, because scrambled bytes may include a zero that would end a C
  // string early.
  dir.WriteFile("config/ModuleDetect.dat", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  dir.WriteFile("config/third_party_feature.json", R"({"capture": {"default": "Capture"}})");
  return {.config_dir = dir.path() / "config", .key = kKey};
}

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string PeWith(std::vector<std::pair<std::string, std::string>> strings) {
  zc::testing::VersionResource version;
  version.tables.push_back({.strings = std::move(strings)});
  return Bytes(zc::testing::WritePeImage({.version = version}));
}

class ClassifyTest : public ::testing::Test {
 protected:
  // Reads config_ and native_ while building block_, so those members must stay declared before
  // it. Files written under root_ in "drive_c" are what "C:\" paths lead to; native paths are
  // looked up under native_.
  ClassifyTest() : block_({.db = WriteRules(config_), .native_root = native_.path()}) {}

  std::map<std::string, BlockModuleInfo> Classify(const std::vector<std::string>& paths,
                                                  const std::string& install_dir = "") {
    FoundPaths found;
    // Builds the same pair as a real scan: lower-case key, first spelling as value. Paths that
    // differ only in case collapse into one entry here.
    for (const std::string& p : paths) found.emplace(win::ToLowerUtf8(p), p);
    return block_.ClassifyModules(found, install_dir);
  }

  win::testing::MachineRootForTest root_;
  zc::testing::ScopedTempDir config_;
  zc::testing::ScopedTempDir native_;
  ModuleBlock block_;
};

TEST_F(ClassifyTest, RuleMatchWinsEvenForMissingFilesInSkippedPlaces) {
  root_.WriteFile("drive_c/Program Files/Kalvo/screenhook.dll", PeWith({{"ProductName", "Kalvo"}}));
  // Only the first path has a file, and it lies in the install folder; the others would fail the
  // driver store or existence test. The rule match comes earlier, so four are listed.
  // "imehook.so.1" is not the listed name "imehook.so", falls through to the file test and is
  // dropped.
  auto classified = Classify({"C:\\Program Files\\Kalvo\\screenhook.dll",
                              "\\SystemRoot\\System32\\DriverStore\\FileRepository\\x\\SCREENHOOK.DLL",
                              "c:\\windows\\system32\\gone\\screenhook.dll", "/opt/kalvo/imehook.so",
                              "/opt/kalvo/sub/imehook.so.1"},
                             "C:\\Program Files\\Kalvo");
  BlockModuleInfo recorder{0, "Recorder", "https://r.example", {"capture"}};
  std::map<std::string, BlockModuleInfo> expected = {
      {"c:\\program files\\kalvo\\screenhook.dll", recorder},
      {"\\systemroot\\system32\\driverstore\\filerepository\\x\\screenhook.dll", recorder},
      {"c:\\windows\\system32\\gone\\screenhook.dll", recorder},
      {"/opt/kalvo/imehook.so", {0, "Input", "", {"ime", "text"}}},
  };
  EXPECT_EQ(classified, expected);
}

TEST_F(ClassifyTest, FoldersAndExistenceDecideBeforeAnyFileIsRead) {
  // This file and the two driver store files exist and carry no vendor text, so nothing but the
  // folder tests can keep them out. The install folder is passed with a trailing backslash, which
  // must make no difference.
  root_.WriteFile("drive_c/Program Files/Kalvo/plugin.dll", PeWith({{"ProductName", "Kalvo Plugin"}}));
  root_.WriteFile("drive_c/Windows/System32/DriverStore/FileRepository/gpu/umd.dll", PeWith({}));
  root_.WriteFile("drive_c/Windows/SysWOW64/DriverStore/umd32.dll", PeWith({}));
  root_.WriteFile("drive_c/Program Files/Tool/tool.dll", PeWith({{"ProductName", "Tool"}}));
  auto classified = Classify({
      "C:\\Program Files\\Kalvo\\plugin.dll",                                  // the product's own folder
      "c:\\windows\\system32\\driverstore\\filerepository\\gpu\\umd.dll",      // driver store
      "c:\\windows\\syswow64\\driverstore\\umd32.dll",                         // 32-bit driver store
      "c:\\program files\\tool\\missing.dll",                                  // no file
      "c:\\program files\\tool\\tool.dll",
  }, "C:\\Program Files\\Kalvo\\");
  EXPECT_EQ(classified, (std::map<std::string, BlockModuleInfo>{
                            {"c:\\program files\\tool\\tool.dll", {1, "Tool", "", {}}}}));
  // Without an install folder the product's own module is reported too.
  EXPECT_TRUE(Classify({"C:\\Program Files\\Kalvo\\plugin.dll"}).contains("c:\\program files\\kalvo\\plugin.dll"));
}

// A running product names its own file by the path its process sees, which
// need not be the install folder's path: the folder itself decides.
TEST_F(ClassifyTest, TheProductsOwnFilesAreNeverListedByWhateverPathTheyAreNamed) {
  root_.WriteFile("drive_c/Program Files/Kalvo/7.1.0/Kv1.exe", PeWith({{"ProductName", "Kalvo"}}));
  root_.WriteFile("drive_c/Program Files/Tool/tool.dll", PeWith({{"ProductName", "Tool"}}));
  // The link makes "/machine_c" and "C:\" one folder under two names. The first path does not
  // begin with the install folder's text, so it can be dropped only by comparing the folders
  // themselves. tool.dll, reached through the same link but outside the install folder, shows that
  // the link alone drops nothing.
  std::filesystem::create_directory_symlink(root_.path() / "drive_c", native_.path() / "machine_c");
  auto classified = Classify({"/machine_c/Program Files/Kalvo/7.1.0/Kv1.exe",  // the process's own name
                              "C:\\Program Files\\Kalvo\\7.1.0\\Kv1.exe",
                              "/machine_c/Program Files/Tool/tool.dll"},
                             "C:\\Program Files\\Kalvo");
  EXPECT_EQ(classified, (std::map<std::string, BlockModuleInfo>{
                            {"/machine_c/program files/tool/tool.dll", {1, "Tool", "", {}}}}));
}

TEST_F(ClassifyTest, WindowsDirectoryModulesDroppedByVendorTextSignerOrCatalog) {
  root_.WriteFile("drive_c/Windows/System32/ms.dll",
                  PeWith({{"ProductName", "Shell"}, {"LegalCopyright", "© Microsoft Corporation"}}));
  root_.WriteFile("drive_c/Windows/System32/nv.dll", PeWith({{"ProductName", "GeForce NVIDIA Helper"}}));
  root_.WriteFile("drive_c/Windows/System32/intel.dll", PeWith({{"LegalCopyright", "(C) INTEL Corp."}}));
  // Neither the product name nor a signature points to a vendor here. The module is dropped
  // because its SHA-256 stands in a catalog file.
  auto catalog = root_.WriteFile("drive_c/Windows/System32/cat.dll", PeWith({{"ProductName", "Catalogued"}}));
  root_.WriteFile("catroot/oem1.cat", win::FileSha256Hex(catalog) + "\n");
  root_.WriteFile("drive_c/Windows/System32/kalvo.dll", PeWith({{"ProductName", "Kalvo Shell Ext"}}));
  // Has no version resource to read, so it passes the vendor tests and is listed under its own
  // file name.
  root_.WriteFile("drive_c/Windows/System32/bare.dll", "not an image");
  // A system place outside the Windows folder: WindowsApps below Program Files gets the same
  // vendor tests.
  root_.WriteFile("drive_c/Program Files/WindowsApps/App/store.dll", PeWith({{"LegalCopyright", "Microsoft"}}));
  // The same Microsoft DLL outside the system places has no vendor test.
  root_.WriteFile("drive_c/Program Files/Vendor/ms.dll",
                  PeWith({{"ProductName", "Shell"}, {"LegalCopyright", "© Microsoft Corporation"}}));

  // A signer name alone drops a module.
  zc::testing::TestCa::Options ca_options;
  // The leaf certificate's common name is what the signer test reads, so the vendor has to be
  // named here.
  ca_options.leaf_subject = {{"CN", "Advanced Micro Devices, Inc."}};
  std::unique_ptr<zc::testing::TestCa> ca = zc::testing::TestCa::Create(ca_options);
  ASSERT_TRUE(ca);
  // "Radeon Settings" does not name the vendor, which leaves the signature as the sole difference
  // between amd.dll and its unsigned copy.
  auto unsigned_file = config_.WriteFile("amd_unsigned.dll", PeWith({{"ProductName", "Radeon Settings"}}));
  std::string error;
  ASSERT_TRUE(zc::testing::SignPeFile(unsigned_file, root_.path() / "drive_c/Windows/System32/amd.dll",
                                      ca->leaf_cert_path(), ca->leaf_key_path(), false, &error))
      << error;
  // The counterpart of amd.dll: same content, same folder, no signature. It has to stay in the
  // list, or the signed one could have been dropped for another reason.
  std::filesystem::copy_file(unsigned_file, root_.path() / "drive_c/Windows/System32/amd_unsigned.dll");

  auto classified = Classify({"c:\\windows\\system32\\ms.dll", "c:\\windows\\system32\\nv.dll",
                              "c:\\windows\\system32\\intel.dll", "c:\\windows\\system32\\cat.dll",
                              "c:\\windows\\system32\\amd.dll", "c:\\windows\\system32\\amd_unsigned.dll",
                              "c:\\windows\\system32\\kalvo.dll", "c:\\windows\\system32\\bare.dll",
                              "c:\\program files\\windowsapps\\app\\store.dll", "c:\\program files\\vendor\\ms.dll"});
  EXPECT_EQ(classified, (std::map<std::string, BlockModuleInfo>{
                            {"c:\\windows\\system32\\amd_unsigned.dll", {1, "Radeon Settings", "", {}}},
                            {"c:\\windows\\system32\\kalvo.dll", {1, "Kalvo Shell Ext", "", {}}},
                            {"c:\\windows\\system32\\bare.dll", {1, "bare.dll", "", {}}},
                            {"c:\\program files\\vendor\\ms.dll", {1, "Shell", "", {}}}}));
}

TEST_F(ClassifyTest, SystemRootAndSysWow64KeepTheCollectedKey) {
  root_.WriteFile("drive_c/Windows/System32/Kalvo.dll", PeWith({{"ProductName", "Kalvo 64"}}));
  root_.WriteFile("drive_c/Windows/SysWOW64/wow.dll", PeWith({{"ProductName", "Kalvo 32"}}));
  root_.WriteFile("drive_c/Windows/SysWOW64/ms32.dll", PeWith({{"LegalCopyright", "Microsoft"}}));
  auto classified = Classify({"\\SystemRoot\\System32\\Kalvo.dll", "C:\\Windows\\System32\\wow.dll",
                              "c:\\windows\\system32\\ms32.dll", "\\??\\C:\\Windows\\System32\\wow.dll"});
  EXPECT_EQ(classified, (std::map<std::string, BlockModuleInfo>{
                            {"\\systemroot\\system32\\kalvo.dll", {1, "Kalvo 64", "", {}}},
                            {"c:\\windows\\system32\\wow.dll", {1, "Kalvo 32", "", {}}},
                            {"\\??\\c:\\windows\\system32\\wow.dll", {1, "Kalvo 32", "", {}}}}));
}

TEST_F(ClassifyTest, NativeModulesUnderUsrDroppedWhenThePackageDatabaseListsThem) {
  native_.WriteFile("usr/lib/x86_64-linux-gnu/libpkg.so.1", "package bytes");
  native_.WriteFile("usr/lib/x86_64-linux-gnu/libloose.so.1", "loose bytes");
  // Its listed checksum below is that of libpkg, so the package database knows the path but not
  // these bytes. The module must count as foreign.
  native_.WriteFile("usr/lib/x86_64-linux-gnu/libedited.so.1", "edited bytes");
  native_.WriteFile("opt/Tool/libTool.so", "tool bytes");
  // The same bytes as the packaged library, but in /opt, where the package database is not
  // consulted. It therefore stays listed.
  native_.WriteFile("opt/Tool/libpkg.so.1", "package bytes");
  // The target is relative and resolves against the link's own folder, so it stays inside the
  // temporary root.
  std::filesystem::create_symlink("usr/lib", native_.path() / "lib");
  const std::string md5 = win::FileMd5Hex(native_.path() / "usr/lib/x86_64-linux-gnu/libpkg.so.1");
  // The package lists libpkg under "lib/" although the file lies in "usr/lib/". Both spellings are
  // asked below and both must be recognised as packaged.
  native_.WriteFile("var/lib/dpkg/info/libpkg1:amd64.md5sums",
                    md5 + "  lib/x86_64-linux-gnu/libpkg.so.1\n" + md5 + "  usr/lib/x86_64-linux-gnu/libedited.so.1\n");
  // "/opt/Tool/libTool.so" and "/opt/tool/libtool.so" share one key. The first spelling is kept,
  // and that is the one on disk, so the module is found and named "libTool.so".
  auto classified = Classify({"/usr/lib/x86_64-linux-gnu/libpkg.so.1", "/lib/x86_64-linux-gnu/libpkg.so.1",
                              "/usr/lib/x86_64-linux-gnu/libloose.so.1", "/usr/lib/x86_64-linux-gnu/libedited.so.1",
                              "/opt/Tool/libTool.so", "/opt/tool/libtool.so", "/opt/Tool/libpkg.so.1"});
  EXPECT_EQ(classified, (std::map<std::string, BlockModuleInfo>{
                            {"/usr/lib/x86_64-linux-gnu/libloose.so.1", {1, "libloose.so.1", "", {}}},
                            {"/usr/lib/x86_64-linux-gnu/libedited.so.1", {1, "libedited.so.1", "", {}}},
                            {"/opt/tool/libtool.so", {1, "libTool.so", "", {}}},
                            {"/opt/tool/libpkg.so.1", {1, "libpkg.so.1", "", {}}}}))
      << "only the system place asks the package database; the lower-case twin is no file";
}

TEST(ModuleBlockDataTest, BlockedPathsKeepTheirEarlierRecordAndSplitTheLists) {
  // UpdateResults and GetResults do not touch the database, so a folder that does not exist will
  // do.
  ModuleBlockData data{ModuleBlockDb({.config_dir = "/nonexistent"})};
  const BlockModuleInfo a{1, "A", "", {}}, b{0, "B", "u", {"f"}}, c{1, "C", "", {}};
  data.UpdateResults("/opt/kalvo/Kalvo", {}, {{"a", a}, {"b", b}});
  // Covers each case of a blocked path: "a" is in this scan and gets marked, "b" is only in the
  // earlier one and is carried over, "gone" is in neither and vanishes. "c" is new and not
  // blocked, which makes three results.
  data.UpdateResults("/opt/kalvo/Kalvo2", {"b", "a", "gone"}, {{"a", a}, {"c", c}});
  EXPECT_EQ(data.exe_path, "/opt/kalvo/Kalvo2");
  auto results = data.GetResults();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results["a"].blocked);
  EXPECT_TRUE(results["b"].blocked) << "kept from the earlier scan";
  EXPECT_EQ(results["b"].info, b);
  EXPECT_FALSE(results["c"].blocked);
  EXPECT_EQ(MakeBlockModuleLists(results),
            (BlockModuleLists{.block = {{"a", a}, {"b", b}}, .unblock = {{"c", c}}}));
  // With no blocked paths nothing is carried over, so an empty scan clears the results.
  data.UpdateResults("", {}, {});
  EXPECT_TRUE(data.GetResults().empty());
}

// The plug-in on a fake engine context that holds the nested calls' replies.
class ModuleBlockActionTest : public ::testing::Test {
 protected:
  // One nested call the plug-in has made and still waits for. Holding its reply lets a test choose
  // when, in which order and with what text it is answered.
  struct Pending {
    std::string name, action, payload;
    ActionReplyCallback reply;
  };

  void SetUp() override {
    // Must be owned by a shared_ptr: a scan takes a weak pointer to its object and would end at
    // its first step without one.
    block_ = std::make_shared<ModuleBlock>(ModuleBlock::Options{.db = WriteRules(config_), .native_root = native_.path()});
    context_->invoke_handler = [this](std::string name, std::string action, std::string payload, ActionReplyCallback reply) {
      pending_.push_back({name, action, payload, std::move(reply)});
    };
    // The context comes before any scan, as the steps send their nested calls through it; Init
    // then registers the action names that DispatchAction looks up.
    block_->SetContext(context_);
    ASSERT_TRUE(block_->Init());
  }

  void Get(const std::string& payload) {
    block_->DispatchAction("action.get_block_modules", payload, [this](bool ok, std::string text) {
      replies_.emplace_back(ok, std::move(text));
    });
  }

  // Answers the oldest nested call.
  void Answer(bool ok, const std::string& text) {
    ASSERT_FALSE(pending_.empty());
    // Taken out of the queue before it is answered. The reply runs the chain's next step at once,
    // which may push a new call into pending_ and would invalidate a reference to the front
    // element.
    Pending p = std::move(pending_.front());
    pending_.erase(pending_.begin());
    p.reply(ok, text);
  }

  win::testing::MachineRootForTest root_;
  zc::testing::ScopedTempDir config_;
  zc::testing::ScopedTempDir native_;
  std::shared_ptr<sysinfo::test::FakeContext> context_ = std::make_shared<sysinfo::test::FakeContext>();
  std::shared_ptr<ModuleBlock> block_;
  std::vector<Pending> pending_;
  std::vector<std::pair<bool, std::string>> replies_;
};

TEST_F(ModuleBlockActionTest, ScanAsksProcessesThenDumpsAndListsEachPathOnce) {
  native_.WriteFile("opt/Tool/libTool.so", "x");
  native_.WriteFile("opt/Tool/libOther.so", "y");
  zc::testing::ScopedLogCapture logs;
  // The dump folder and install folder travel in the same request; the first goes to the second
  // nested call, the second is used in the classification alone.
  Get(R"({"exe_path": "/opt/kalvo/Kalvo", "exe_dmp_dir": "/var/dumps", "install_dir": "/opt/kalvo"})");
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_EQ(pending_[0].name, "global.proc_detector");
  EXPECT_EQ(pending_[0].action, "get_proc_mods");
  EXPECT_EQ(pending_[0].payload, R"({"pid":0,"proc_name":"Kalvo"})");
  // libown.so lies in the install folder and must go; imehook.so has no file but matches a rule
  // and stays; the entry without a path is skipped.
  Answer(true, R"([{"mod_base":1,"size":2,"name":"libTool.so","path":"/opt/Tool/libTool.so"},)"
               R"({"path":"/opt/kalvo/libown.so"},{"path":"/opt/Tool/imehook.so"},{"name":"no path"}])");
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_EQ(pending_[0].name, "tools_kit");
  EXPECT_EQ(pending_[0].action, "action.analyze.dump.modules");
  EXPECT_EQ(pending_[0].payload, R"({"exe_dmp_dir":"/var/dumps","exe_name":"Kalvo"})");
  // The first answer only moves the chain on to the dumps; the caller hears nothing until both
  // sources have answered.
  EXPECT_TRUE(replies_.empty());
  // The upper-case path shares its key with the one already collected from the process, so it adds
  // no entry and does not replace the spelling that exists on disk. The number is not a path and
  // is passed over.
  Answer(true, R"(["/OPT/TOOL/LIBTOOL.SO", "/opt/Tool/libOther.so", 5])");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_TRUE(replies_[0].first);
  EXPECT_EQ(replies_[0].second,
            R"({"block_info":{},"unblock_info":{"/opt/tool/imehook.so":{"app_name":"Input","feature":["ime","text"],)"
            R"("open_url":"","type":0},"/opt/tool/libother.so":{"app_name":"libOther.so","feature":[],"open_url":"",)"
            R"("type":1},"/opt/tool/libtool.so":{"app_name":"libTool.so","feature":[],"open_url":"","type":1}}})");
  EXPECT_TRUE(logs.Contains("[action.get_block_modules] ret:1"));
}

TEST_F(ModuleBlockActionTest, InterleavedScansEachReplyWithTheirOwnModules) {
  native_.WriteFile("opt/a/liba.so", "a");
  native_.WriteFile("opt/b/libb.so", "b");
  Get(R"({"exe_path": "/opt/a/A"})");
  Get(R"({"exe_path": "/opt/b/B"})");
  ASSERT_EQ(pending_.size(), 2u);
  // Both calls are moved out before the queue is cleared, so that B can be answered before A. The
  // second queries then arrive in that order, B first.
  Pending a = std::move(pending_[0]), b = std::move(pending_[1]);
  pending_.clear();
  b.reply(true, R"([{"path": "/opt/b/libb.so"}])");
  a.reply(true, R"([{"path": "/opt/a/liba.so"}])");
  ASSERT_EQ(pending_.size(), 2u);
  EXPECT_NE(pending_[0].payload.find("\"B\""), std::string::npos) << "B's chain asked first";
  Answer(true, "[]");
  Answer(true, "[]");
  ASSERT_EQ(replies_.size(), 2u);
  // Gives an empty list for a reply that cannot be parsed, so the comparison below fails instead
  // of reading an empty optional.
  auto keys = [](const std::string& text) {
    std::vector<std::string> out;
    std::optional<BlockModuleLists> lists = ParseBlockModuleLists(text);
    if (!lists) return out;
    for (const auto& [key, info] : lists->unblock) out.push_back(key);
    return out;
  };
  // The replies come in the order the chains finished, not the order of the requests, and neither
  // contains the other scan's module.
  EXPECT_EQ(keys(replies_[0].second), (std::vector<std::string>{"/opt/b/libb.so"}));
  EXPECT_EQ(keys(replies_[1].second), (std::vector<std::string>{"/opt/a/liba.so"}));
}

TEST_F(ModuleBlockActionTest, FailedOrUnreadableNestedRepliesStillAnswerSuccess) {
  struct Case {
    bool proc_ok;
    const char* proc;
    bool dump_ok;
    const char* dump;
    // How often "parse exception failed" is expected. A failed call is not parsed and logs
    // nothing, so the first case has 0; "{}" is no array and "not json" is no JSON, one line each,
    // which makes 2.
    int parse_errors;
  } cases[] = {
      {false, "", false, "", 0},
      {true, "{}", true, "not json", 2},
      {true, "[]", true, "[]", 0},
  };
  for (const Case& c : cases) {
    replies_.clear();
    zc::testing::ScopedLogCapture logs;
    Get("{}");
    // at() throws if no call was made, where an index would read past the end of the vector.
    EXPECT_EQ(pending_.at(0).payload, R"({"pid":0,"proc_name":""})") << "no exe_path: the query is by pid 0";
    Answer(c.proc_ok, c.proc);
    Answer(c.dump_ok, c.dump);
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0], (std::pair<bool, std::string>{true, R"({"block_info":{},"unblock_info":{}})"}));
    size_t errors = 0;
    for (const std::string& m : logs.messages()) errors += m == "parse exception failed";
    EXPECT_EQ(errors, static_cast<size_t>(c.parse_errors)) << c.proc;
  }
}

TEST_F(ModuleBlockActionTest, PayloadThatIsNoObjectIsRefused) {
  for (const char* payload : {"", "not json", "[1]", "\"text\""}) {
    replies_.clear();
    zc::testing::ScopedLogCapture logs;
    Get(payload);
    // Comparing the whole list also proves that the refusal is sent exactly once.
    EXPECT_EQ(replies_, (std::vector<std::pair<bool, std::string>>{{false, "parse exception"}})) << payload;
    EXPECT_TRUE(logs.Contains("parse exception"));
    EXPECT_FALSE(logs.Contains("ret:"));
    EXPECT_TRUE(pending_.empty());
  }
  // Members of another type read as missing.
  Get(R"({"exe_path": 5, "exe_dmp_dir": ["x"]})");
  // Both members have the wrong type, yet the request is an object and therefore accepted; the
  // name is simply empty.
  EXPECT_EQ(pending_.at(0).payload, R"({"pid":0,"proc_name":""})");
}

TEST_F(ModuleBlockActionTest, NoReplyAfterUninitOrOnceTheObjectIsGone) {
  Get(R"({"exe_path": "/opt/kalvo/Kalvo"})");
  // Moves the chain to its second step, so that Uninit falls between the dump query and its
  // answer.
  Answer(true, "[]");
  block_->Uninit();
  // The object still exists here, so the answer is read, but the step that would classify and
  // reply does not run: the chain carries the flag that Uninit cancelled.
  Answer(true, "[]");
  EXPECT_TRUE(replies_.empty());
  EXPECT_TRUE(pending_.empty()) << "the chain stopped";

  // A scan started after Uninit's renewal runs; its object then goes away.
  Get(R"({"exe_path": "/opt/kalvo/Kalvo"})");
  std::weak_ptr<ModuleBlock> weak = block_;
  block_.reset();
  // Expires although a nested call is still waiting, which shows that neither the chain nor the
  // held reply owns the object.
  EXPECT_TRUE(weak.expired());
  // The late answer finds the object gone and returns before it asks for the next step.
  Answer(true, "[]");
  EXPECT_TRUE(pending_.empty());
  EXPECT_TRUE(replies_.empty());
}

TEST_F(ModuleBlockActionTest, DatabaseActionsAnswerAtOnceAndOtherNamesFail) {
  std::vector<std::pair<bool, std::string>> got;
  // Can capture the local list by reference because these four calls answer before DispatchAction
  // returns.
  auto keep = [&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); };
  zc::testing::ScopedLogCapture logs;
  block_->DispatchAction("action.get_db_modules", "ignored", keep);
  block_->DispatchAction("action.get_feature_db_modules", "", keep);
  // This name and the next are not registered by Init, so they get a failure with an empty text.
  block_->DispatchAction("action.block_modules", "{}", keep);
  block_->DispatchAction("action.unblock_modules", "{}", keep);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<bool, std::string>{
                        true, R"([{"app_name":"Recorder","feature":["capture"],"modules":["ScreenHook.dll"],)"
                              R"("open_url":"https://r.example"},{"app_name":"Input","feature":["ime","text"],)"
                              R"("modules":["imehook.so"],"open_url":""}])"}));
  // The rule folder gives "capture" a default text and nothing else; the three language entries
  // are still written, as empty strings.
  EXPECT_EQ(got[1], (std::pair<bool, std::string>{
                        true, R"({"capture":{"default":"Capture","i18n":{"en-US":"","ja-JP":"","zh-CN":""}}})"}));
  EXPECT_EQ(got[2], (std::pair<bool, std::string>{false, ""}));
  EXPECT_EQ(got[3], (std::pair<bool, std::string>{false, ""}));
  EXPECT_TRUE(logs.Contains("[action.get_db_modules] ret:1"));
  EXPECT_TRUE(logs.Contains("[action.get_feature_db_modules] ret:1"));
}

TEST(ModuleBlockInitTest, LogsWhetherTheProcessIsElevated) {
  for (bool elevated : {true, false}) {
    win::SetElevatedForTesting(elevated);
    // May live on the stack, since Init takes no weak pointer to the object; a scan would need a
    // shared_ptr.
    ModuleBlock block({.db = {.config_dir = "/nonexistent"}});
    zc::testing::ScopedLogCapture logs;
    ASSERT_TRUE(block.Init());
    EXPECT_TRUE(logs.Contains(std::string("Disable DllBlock IsElevated:") + (elevated ? "1" : "0")));
  }
  // Clears the forced value so that it does not reach into later tests.
  win::SetElevatedForTesting(std::nullopt);
}

// A tools kit that reports the modules the test names for any dump folder.
class FakeToolsKit : public zel::PluginObject {
 public:
  explicit FakeToolsKit(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  bool Init() override {
    // Answers inside the call, so the scan's last step can follow directly from the dump query.
    RegisterAction("action.analyze.dump.modules", [this](PluginObject*, std::string, ActionReplyCallback reply) {
      reply(true, base::WriteJsonText(nlohmann::json(paths_)));
    });
    return true;
  }
  void Uninit() override {}

 private:
  std::vector<std::string> paths_;
};

// One factory serves the three plug-in types of the engine test; the function it is given picks
// the object by type name.
class TestFactory : public zel::PluginObjectFactory {
 public:
  explicit TestFactory(std::function<std::shared_ptr<zel::PluginObject>(const std::string&)> make)
      : make_(std::move(make)) {}
  std::shared_ptr<zel::PluginObject> Create(std::string type, std::string) override { return make_(type); }
  bool IsLightObject(std::string) override { return false; }

 private:
  std::function<std::shared_ptr<zel::PluginObject>(const std::string&)> make_;
};

TEST(ModuleBlockScanTest, RunningProductAndItsDumpsThroughTheEngine) {
  zc::testing::ScopedTempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  // The process id makes the name unique to this run. Modules are asked for by process name, so a
  // fixed name could bring in those of another test running at the same time.
  const std::string name = "Kalvo" + std::to_string(getpid());
  const std::filesystem::path product = dir.path() / name;
  std::filesystem::copy_file(ZEL_TEST_CHILD, product);
  // Stands for a dump that recorded the product's path in capitals. No such file exists on a
  // case-sensitive disk, so it must merge with the path from the running process instead of
  // forming an entry of its own.
  std::string upper = product.string();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  base::Process child = base::LaunchProcess({product.string()}, base::LaunchOptions());
  ASSERT_TRUE(child.IsValid());

  zc::testing::ScopedTempDir config;
  ModuleBlockDb::Options db = WriteRules(config);
  auto callbacks = zel::ThreadTaskRunner::Start("test_callback_runner");
  auto engine = zel::EngineImplement::Create(callbacks);
  // Captures the rule options and the upper-case path by reference; both are locals that outlive
  // the engine, which is reset at the end of the test.
  auto factory = std::make_shared<TestFactory>([&](const std::string& type) -> std::shared_ptr<zel::PluginObject> {
    if (type == "proc_detector") return std::make_shared<zel::plugin::proc_detector::ProcDetector>();
    if (type == "tools_kit") return std::make_shared<FakeToolsKit>(std::vector<std::string>{upper, "/opt/none/x.so"});
    // The native root stays at its default "/", so the child's libraries are checked against the
    // machine's real package database.
    return std::make_shared<ModuleBlock>(ModuleBlock::Options{.db = db});
  });
  for (const char* type : {"proc_detector", "tools_kit", "module_block"}) ASSERT_TRUE(engine->RegisterPluginObjectFactory(type, factory));
  // The two global objects must carry exactly the names the scan calls, "global.proc_detector" and
  // "tools_kit".
  ASSERT_TRUE(engine->RegisterGlobalPluginObject("global.proc_detector", "proc_detector", ""));
  ASSERT_TRUE(engine->RegisterGlobalPluginObject("tools_kit", "tools_kit", ""));
  std::promise<std::shared_ptr<zel::Object>> created;
  engine->CreateObject("module_block", "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
  std::shared_ptr<zel::Object> block = created.get_future().get();
  ASSERT_NE(block, nullptr);

  // Leaves out install_dir on purpose: with it, the product's own file would be dropped and there
  // would be nothing to look for.
  const std::string payload = base::WriteJsonText({{"exe_path", product.string()}, {"exe_dmp_dir", dir.path().string()}});
  std::optional<BlockModuleLists> lists;
  const std::string key = win::ToLowerUtf8(product.string());
  // The child may not yet show up among the running processes at the first scan. Then only the
  // upper-case path is collected, no file matches it and the key is absent, so the scan is
  // repeated, up to 100 times with a pause of 100 ms.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Shared with the callback, so a reply that arrives after a timed-out wait still finds a
    // promise to fill.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    block->Invoke("action.get_block_modules", payload,
                  [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
    auto future = answer->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto [ok, text] = future.get();
    ASSERT_TRUE(ok);
    lists = ParseBlockModuleLists(text);
    ASSERT_TRUE(lists);
    // The product's loaded libraries lie under /usr and the package database
    // lists them; the dump's path is the product itself in other letters.
    for (const auto& [path, info] : lists->unblock) EXPECT_FALSE(path.starts_with("/usr/lib/")) << path;
    if (lists->unblock.contains(key)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(lists);
  EXPECT_TRUE(lists->block.empty());
  ASSERT_TRUE(lists->unblock.contains(key));
  EXPECT_EQ(lists->unblock.at(key), (BlockModuleInfo{1, name, "", {}})) << "listed once, named by its file";
  EXPECT_FALSE(lists->unblock.contains("/opt/none/x.so")) << "no such file";
  child.Terminate(true);
  // The engine goes before the runner it was created with, so the runner is still there while the
  // engine shuts down.
  engine.reset();
  callbacks->Stop();
}

}  // namespace
}  // namespace zel::plugin::module_block
