// The security, maker and environment actions on engine threads, over one
// machine fixture: Security Center and WMI records, registry, signed files
// under drive C:, DMI, a rule file with the test's key and a stand-in
// process detector.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/json_text.h"
#include "plugins/system_info/common/rule_db.h"
#include "plugins/system_info/system_info/security_products.h"
#include "plugins/system_info/system_info/system_info.h"
#include "plugins/system_info/system_info/test/engine_invoke.h"
#include "plugins/system_info/system_info/test/signed_files.h"
#include "plugins/system_info/system_info/third_party_software_db.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"
#include "testing/temp_dir.h"
#include "win/test_support.h"

namespace zel::plugin::system_info {
namespace {

using sysinfo::SecurityProduct;

// Used on both sides: the test scrambles the rule file with it and passes it in the options, so
// the configuration folder needs no key setting.
const std::vector<uint8_t> kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Kalvo has an uninstall entry and a kernel driver (type 1). Vinter is a service with its own
// process (type 16), which keeps it out of the expected driver list. Both quoted commands carry
// arguments, so the scan has to cut the image path out of them before it can look for the file.
constexpr char kRegistry[] = R"(
[HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kalvo]
"UninstallString"=sz:"\"C:\\Program Files\\Kalvo\\Uninst.exe\" /S"
"DisplayName"=sz:"Kalvo Antivirus"
[HKLM\SYSTEM\CurrentControlSet\Services\kalvoflt]
"Type"=dword:1
"ImagePath"=expand_sz:"\\SystemRoot\\System32\\drivers\\kalvoflt.sys"
[HKLM\SYSTEM\CurrentControlSet\Services\Vinter]
"Type"=dword:16
"ImagePath"=sz:"\"C:\\Program Files\\Vinter\\vinter.exe\" -svc"
"DisplayName"=sz:"Vinter Service"
[HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\DomainProfile]
"DefaultInboundAction"=dword:1
"DefaultOutboundAction"=dword:1
[HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\StandardProfile]
"DefaultInboundAction"=dword:1
"DefaultOutboundAction"=dword:1
[HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\FirewallRules]
"{1}"=sz:"v2.30|Action=Allow|Active=TRUE|Dir=Out|Profile=Private|App=C:\\Program Files\\Kalvo\\kalvo.exe|Name=Kalvo|"
[HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\kalvo.exe]
"GlobalFlag"=dword:0x202
[HKCU\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers]
"C:\\Program Files\\Kalvo\\kalvo.exe"=sz:"~ RUNASADMIN"
)";

// Kalvo is looked up through its uninstall key and Vinter through its service key, with type 4
// making Vinter a firewall as well. The rule named Never lists a running file and accepts any
// signature but has no match_rules, and the evaluation loops over those, so it yields no product.
constexpr char kRules[] = R"({"software_list": [
  {"app_name": "Kalvo", "file_name": ["kalvo.exe"], "sys_name": ["kalvoflt.sys"],
   "signature": ["Kalvo Software"], "product_name": ["Kalvo Kernel"],
   "match_rules": [{"note": "uninstall", "value": 1, "key": ["Kalvo"]}]},
  {"app_name": "Vinter", "signature": ["Vinter Ltd"], "type": 4,
   "match_rules": [{"note": "service", "value": 2, "key": ["Vinter"]}]},
  {"app_name": "Never", "file_name": ["kalvo.exe"], "signature": ["anymatch"]}
]})";

// Answers "get_all_procs" with a fixed process list.
class FakeDetector : public zel::PluginObject {
 public:
  explicit FakeDetector(std::string procs) : procs_(std::move(procs)) {}
  // The reply is given at once, within the action call, and carries the JSON text of the process
  // list unchanged.
  bool Init() override {
    RegisterAction("get_all_procs", [this](zel::PluginObject*, std::string, zel::ActionReplyCallback reply) {
      reply(true, procs_);
    });
    return true;
  }
  void Uninit() override {}

 private:
  std::string procs_;
};

class Factory : public zel::PluginObjectFactory {
 public:
  Factory(SystemThirdPartySources::Options options, std::string procs)
      : options_(std::move(options)), procs_(std::move(procs)) {}
  // One factory serves both registered types. Each system_info object gets its own sources, built
  // from a copy of the same options.
  std::shared_ptr<zel::PluginObject> Create(std::string type, std::string) override {
    if (type == "system_info")
      return std::make_shared<SystemInfo>(nullptr, std::make_shared<SystemThirdPartySources>(options_));
    if (type == "proc_detector") return std::make_shared<FakeDetector>(procs_);
    return nullptr;
  }
  bool IsLightObject(std::string) override { return false; }

 private:
  SystemThirdPartySources::Options options_;
  std::string procs_;
};

using test::InvokeAndWait;

TEST(ThirdPartyEndToEndTest, OneMachineThroughTheEngine) {
  win::testing::MachineRootForTest root(kRegistry);
  // Brand Guard comes with a state and a path, the WMI firewall with just a name. That gap lets
  // the test show how a rule detection fills in the state of an entry that is already listed.
  root.WriteFile("security_center.json", R"({
      "wsc": {"providers": {"4": {"products": [{"name": "Brand Guard", "state": 0,
                                                "path": "C:\\Program Files\\Brand\\guard.exe"}]}}},
      "wmi": {"FirewallProduct": {"objects": [{"displayName": "Vinter Firewall"}]}}})");
  root.WriteFile("firewall.json", R"({"current_profiles": 3})");
  // State 4 is what the driver scan takes as running.
  root.WriteFile("service_states.json", R"({"kalvoflt": 4})");
  root.WriteFile("sys/class/dmi/id/sys_vendor", "Kalvo Systems\n");
  root.WriteFile("sys/class/dmi/id/product_name", "KV-100\n");
  test::SignedFiles files;
  const std::filesystem::path c = root.path() / "drive_c";
  ASSERT_TRUE(files.Write(c / "Program Files/Kalvo/Uninst.exe", "Kalvo Antivirus", "Kalvo Software"));
  // The driver is unsigned on purpose: the rule has to accept it by its product name, Kalvo
  // Kernel.
  ASSERT_TRUE(files.Write(c / "Windows/System32/drivers/kalvoflt.sys", "Kalvo Kernel", ""));
  ASSERT_TRUE(files.Write(c / "Program Files/Vinter/vinter.exe", "Vinter", "Vinter Ltd"));
  // A host path rather than a drive C: path. The scan reports process paths as it received them,
  // so this exact string returns in the expected antivirus list.
  const std::string process = (root.path() / "opt/kalvo/kalvo.exe").string();
  ASSERT_TRUE(files.Write(process, "Kalvo Antivirus", "Kalvo Software"));
  std::string rules(kRules);
  // Descrambling plain text gives the stored form, because applying the transformation twice with
  // one key restores the input. The loader's own pass therefore yields the rules again.
  std::vector<uint8_t> scrambled =
      DescrambleBuffer(BuildScrambleTable(kKey), std::vector<uint8_t>(rules.begin(), rules.end()));
  root.WriteFile("config/" + std::string(kSoftwareDetectFile), std::string(scrambled.begin(), scrambled.end()));
  ResetServiceEnumBufferSizeForTesting();

  // No rule names bash, so it checks that an unrelated process adds nothing to the result.
  nlohmann::json procs = nlohmann::json::array({{{"name", "bash"}, {"path", "/bin/bash"}},
                                                {{"name", "kalvo.exe"}, {"path", process}}});
  auto callbacks = zel::ThreadTaskRunner::Start("test_callback_runner");
  auto engine = zel::EngineImplement::Create(callbacks);
  auto factory = std::make_shared<Factory>(
      SystemThirdPartySources::Options{
          .sys_root = (root.path() / "sys").string(), .config_dir = root.path() / "config", .key = kKey},
      procs.dump());
  ASSERT_TRUE(engine->RegisterPluginObjectFactory("system_info", factory));
  ASSERT_TRUE(engine->RegisterPluginObjectFactory("proc_detector", factory));
  ASSERT_TRUE(engine->RegisterGlobalPluginObject("global.system_info", "system_info", ""));
  ASSERT_TRUE(engine->RegisterGlobalPluginObject("global.proc_detector", "proc_detector", ""));
  // The object arrives through a callback. Waiting on the future keeps the promise, captured by
  // reference, alive until it has been set.
  std::promise<std::shared_ptr<zel::Object>> found;
  engine->GetGlobalObject("global.system_info", [&](std::shared_ptr<zel::Object> o) { found.set_value(o); });
  std::shared_ptr<zel::Object> system_info = found.get_future().get();
  ASSERT_NE(system_info, nullptr);

  const std::string app = "C:\\Program Files\\Kalvo\\kalvo.exe";
  auto [ok, text] = InvokeAndWait(system_info, "action.get_third_software", app);
  ASSERT_TRUE(ok) << text;
  sysinfo::ThirdSoftwareInfo info = sysinfo::ThirdSoftwareInfoFromJson(base::ParseJsonText(text));
  // Kalvo is found by uninstall key, driver and process. The process path wins and its display
  // name comes from the uninstall key; a running process gives state 0. Vinter is found by its
  // service alone, so it has the rule's app_name, the lower-case normalized path and state 1.
  EXPECT_EQ(info.antivirus, (std::vector<SecurityProduct>{
                                {"Brand Guard", "C:\\Program Files\\Brand\\guard.exe", 4, 0},
                                {"Kalvo Antivirus", process, 0, 0},
                                {"Vinter", "c:\\program files\\vinter\\vinter.exe", 0, 1}}))
      << text;
  // The WMI entry had no state; the detection of the same product gives it one.
  EXPECT_EQ(info.firewall, (std::vector<SecurityProduct>{{"Vinter Firewall", "", 1, 1}})) << text;
  // The driver has no DisplayName value, hence the empty second field, and its path is reported as
  // the registry holds it, not normalized.
  EXPECT_EQ(info.drivers, (std::vector<sysinfo::ServiceStatusInfo>{
                              {"kalvoflt", "", "\\SystemRoot\\System32\\drivers\\kalvoflt.sys", 4}}));
  EXPECT_EQ(info.current_app, (sysinfo::CurrentAppInfo{"kalvo.exe", 2})) << "the private profile's allow rule";

  auto [maker_ok, maker] = InvokeAndWait(system_info, "action.get_system_manufacturer", "");
  EXPECT_TRUE(maker_ok);
  EXPECT_EQ(sysinfo::VdiManufacturerFromJson(base::ParseJsonText(maker)),
            (sysinfo::VdiManufacturer{"Kalvo Systems", "KV-100"}));

  auto [env_ok, env] = InvokeAndWait(system_info, "action.get_system_environment", app);
  EXPECT_TRUE(env_ok);
  // GlobalFlag 0x202 is expected back as 0x2, and the layer text loses its leading tilde. The path
  // of the second entry is in lower case although the action was given mixed case.
  EXPECT_EQ(sysinfo::SysEnvConfigListFromJson(base::ParseJsonText(env)),
            (std::vector<sysinfo::SysEnvConfig>{{1, "0x2", ""}, {2, "RUNASADMIN", "c:\\program files\\kalvo\\kalvo.exe"}}));
  // Neither registry section names this program. The action then fails, yet still answers with an
  // empty JSON array that callers can parse.
  auto [none_ok, none] = InvokeAndWait(system_info, "action.get_system_environment", "C:\\Other\\other.exe");
  EXPECT_FALSE(none_ok);
  EXPECT_EQ(none, "[]");

  // The object reference and the engine are released before the runner that was handed to the
  // engine for its callbacks is stopped.
  system_info.reset();
  engine.reset();
  callbacks->Stop();
}

}  // namespace
}  // namespace zel::plugin::system_info
