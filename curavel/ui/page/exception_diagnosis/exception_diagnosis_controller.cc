/*
 * Runs the diagnosis as independent parts, each asking a plug-in object, and brings their answers
 * together into one result. A part waits until its object is known to be present or absent, and
 * replies carry the number of their run, so those of a replaced run are dropped. The Judge
 * functions mark a part done, count its warnings and show its card; the Finish functions also
 * store its record and call UpdateAnalyzeStatus, which closes the diagnosis after the last part.
 * Restoring a saved result feeds its record through the same Judge functions. The rest tells the
 * launching product about start, cancel, restart and finish, and packs report and log.
 */
#include "curavel/ui/page/exception_diagnosis/exception_diagnosis_controller.h"

#include <unistd.h>

#include <utility>

#include "base/bind.h"
#include "base/command_line.h"
#include "base/json_text.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "base/task_runner.h"
#include "base/time.h"
#include "curavel/event_reporter_wrapper.h"
#include "curavel/ui/bottom_item/network_settings.h"
#include "curavel/ui/common/shell_open.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "plugins/common/record_fields.h"
#include "plugins/tools_kit/public/tools_kit_records.h"

namespace curavel {

namespace sysinfo = zel::sysinfo;
namespace mb = zel::plugin::module_block;
namespace nh = zel::plugin::network_hardware;
namespace vd = zel::plugin::vespin_detector;
using nlohmann::json;

namespace {

// Belongs to the process, not to a controller: a second controller does not send the restart
// message or start the automatic diagnosis again.
bool g_first_brand_notification = true;

// The system root that JudgeHardware uses to find the system volume; shared by all controllers,
// and replaceable so that a test can choose another mount point.
std::string& SystemRoot() {
  static std::string root = "/";
  return root;
}

// Null as long as the command line has not been set up; the two helpers below then answer as if no
// switch were given.
const base::CommandLine* ProcessCommandLine() {
  return base::CommandLine::InitializedForCurrentProcess() ? base::CommandLine::ForCurrentProcess() : nullptr;
}

std::string SwitchValue(const char* name) {
  const base::CommandLine* command_line = ProcessCommandLine();
  return command_line ? command_line->GetSwitchValueASCII(name) : std::string();
}

bool HasSwitch(const char* name) {
  const base::CommandLine* command_line = ProcessCommandLine();
  return command_line && command_line->HasSwitch(name);
}

// Flattens the result into the record for the event report. The lists hold one entry per disk and
// per GPU, in the order of the average.
ExceptionDiagnosisSummary SummaryOf(const DiagnosisResult& result) {
  ExceptionDiagnosisSummary s;
  const DiagnosisWarnings& w = result.warnings;
  s.total_warnings = w.total_warnings;
  s.block_module_warnings = w.third_module;
  s.secure_software_warnings = w.secure_software;
  s.firewall_warnings = w.firewall;
  s.vdi_warnings = w.vdi;
  s.net_warnings = w.network;
  s.system_usage_warnings = w.hardware;
  const sysinfo::SystemUsage& usage = result.system_usage.usage_avg;
  s.cpu_usage = usage.cpu.cpu_usage_percent;
  s.physical_memory_available = usage.memory.physical_memory_available_bytes;
  s.physical_memory_total = usage.memory.physical_memory_total_bytes;
  s.page_file_available = usage.memory.page_file_available_bytes;
  s.page_file_total = usage.memory.page_file_total_bytes;
  for (const auto& disk : usage.disks) s.disk_usages.push_back(disk.active_time_usage_percent);
  for (const auto& gpu : usage.gpus) {
    s.gpu_usages.push_back({gpu.gpu_usage_3d_percent, gpu.gpu_usage_copy_percent, gpu.gpu_usage_encode_percent,
                            gpu.gpu_usage_decode_percent});
  }
  return s;
}

}  // namespace

ExceptionDiagnosisController::ExceptionDiagnosisController(ExceptionDiagnosisView* page) : page_(page) {}

ExceptionDiagnosisController::~ExceptionDiagnosisController() = default;

void ExceptionDiagnosisController::SetSystemRootForTesting(const std::string& root) { SystemRoot() = root; }

void ExceptionDiagnosisController::ResetFirstBrandNotificationForTesting() { g_first_brand_notification = true; }

base::WeakPtr<ExceptionDiagnosisController> ExceptionDiagnosisController::Weak() { return base::AsWeakPtr(this); }

// Runs a task now or keeps it until its object has arrived. Absent counts as known, so a task must
// check its object for null itself. The guard is tested when the task runs, not when it is queued:
// a task of run 3 still waiting when a cancel makes it run 4 does nothing. That also lets tasks
// use their controller pointer directly, because a destroyed controller stops them here.
void ExceptionDiagnosisController::WhenKnown(Arrival arrival, std::vector<std::function<void()>>* waiting,
                                             uint64_t run, std::function<void()> task) {
  auto guarded = [weak = Weak(), run, task = std::move(task)] {
    ExceptionDiagnosisController* self = weak.get();
    if (self && self->run_id_ == run) task();
  };
  if (arrival == Arrival::kPending) waiting->push_back(std::move(guarded));
  else guarded();
}

// The rule list has just two states here, known or pending; tasks wait until OnDbAppsKnown is
// called.
void ExceptionDiagnosisController::WhenDbKnown(uint64_t run, std::function<void()> task) {
  WhenKnown(db_apps_known() ? Arrival::kPresent : Arrival::kPending, &waiting_db_, run, std::move(task));
}

// The list is moved out before anything runs, because a task may queue another one; that one then
// lands in the emptied member and not in the vector being walked. The clear is needed since a
// moved-from vector has no promised content.
void ExceptionDiagnosisController::RunWaiting(std::vector<std::function<void()>>* waiting) {
  std::vector<std::function<void()>> tasks = std::move(*waiting);
  waiting->clear();
  for (auto& task : tasks) task();
}

void ExceptionDiagnosisController::OnDbAppsKnown() { RunWaiting(&waiting_db_); }

// Requests the plug-in objects; the answers come through callbacks that hold the controller
// weakly. A null object is recorded as absent, which lets the waiting parts end without findings.
// The tools object has no such state because no part waits for it: saving simply does nothing
// until it is there.
bool ExceptionDiagnosisController::Init() {
  std::shared_ptr<zel::Engine> engine = GetUiServices()->GetEngine();
  if (engine) {
    auto weak = Weak();
    engine->GetGlobalObject("global.system_info", [weak](std::shared_ptr<zel::Object> object) {
      ExceptionDiagnosisController* self = weak.get();
      if (!self) return;
      self->system_info_ = std::move(object);
      // Has to be set before the waiting tasks run: RunHardwareAnalyze looks at it again and would
      // queue itself once more if it still read as pending.
      self->system_info_arrival_ = self->system_info_ ? Arrival::kPresent : Arrival::kAbsent;
      if (self->system_info_) self->PluginDllSystemInitDone();
      RunWaiting(&self->waiting_system_info_);
    });
    engine->GetGlobalObject("tools_kit", [weak](std::shared_ptr<zel::Object> object) {
      ExceptionDiagnosisController* self = weak.get();
      if (!self || !object) return;
      self->tools_ = std::move(object);
      self->PluginDllToolsKitInitDone();
    });
    engine->GetGlobalObject("global.vespin_detector", [weak](std::shared_ptr<zel::Object> object) {
      ExceptionDiagnosisController* self = weak.get();
      if (!self) return;
      self->vespin_ = std::move(object);
      self->vespin_arrival_ = self->vespin_ ? Arrival::kPresent : Arrival::kAbsent;
      // The proxy switches are applied before the waiting network steps start their requests.
      if (self->vespin_) self->InitVespinProxy();
      RunWaiting(&self->waiting_vespin_);
    });
    engine->CreateObject("network_hardware_detect_task", "", [weak](std::shared_ptr<zel::Object> object) {
      ExceptionDiagnosisController* self = weak.get();
      if (!self) return;
      self->network_hardware_ = std::move(object);
      self->network_hardware_arrival_ = self->network_hardware_ ? Arrival::kPresent : Arrival::kAbsent;
      RunWaiting(&self->waiting_network_hardware_);
    });
  } else {
    // Without an engine no callback will ever set these, and the parts would wait for good.
    system_info_arrival_ = vespin_arrival_ = network_hardware_arrival_ = Arrival::kAbsent;
  }
  threshold_ = ThresholdsInForce();
  return BlockModuleControllerBase::Init();
}

// The running detector request is cancelled while the detector is still held, as
// CancelVespinNetwork does nothing once the pointer is reset.
void ExceptionDiagnosisController::Uninit() {
  BlockModuleControllerBase::Uninit();
  tools_.reset();
  system_info_.reset();
  network_hardware_.reset();
  CancelVespinNetwork();
  vespin_.reset();
}

// Samples are collected from the moment the object arrives, whether a diagnosis runs or not, so a
// later one may find enough of them waiting.
void ExceptionDiagnosisController::PluginDllSystemInitDone() {
  auto weak = Weak();
  system_info_->RegisterEventCallback(
      "event.system_total_usage",
      [weak](std::string payload) {
        if (ExceptionDiagnosisController* self = weak.get()) self->OnUsageSample(payload);
      },
      nullptr);
}

// New samples go to the back, where AverageNewestSamples expects the newest, and the oldest fall
// off the front above the limit. A cancel or reset does not clear them, since they describe the
// machine and not a run.
void ExceptionDiagnosisController::OnUsageSample(const std::string& payload) {
  usage_samples_.push_back(SystemUsageFromJson(base::ParseJsonText(payload)));
  while (usage_samples_.size() > static_cast<size_t>(kUsageSampleLimit)) usage_samples_.pop_front();
}

void ExceptionDiagnosisController::PluginDllToolsKitInitDone() {
  auto weak = Weak();
  tools_->RegisterEventCallback(
      "event.parse.userdata",
      [weak](std::string payload) {
        if (ExceptionDiagnosisController* self = weak.get()) self->OnParsedUserData(payload);
      },
      nullptr);
}

// The start tick identifies this diagnosis in the reports and is the base of their durations. A
// rerun that goes to RunDiagnosis directly keeps it, so the reported duration then counts from the
// user's click.
void ExceptionDiagnosisController::StartDiagnosis(bool restart) {
  UiServices* shell = GetUiServices();
  diagnosis_start_tick_ = shell->TickCountMs();
  shell->ReportClickWithRestart("start_diagnosis", diagnosis_start_tick_, restart);
  RunDiagnosis();
}

// The cancel comes first because it raises the run number that the parts then capture; it is not
// reported, as nobody cancelled. The running status must be set before the first part starts: with
// objects absent, parts finish inside these calls, and setting it afterwards would overwrite the
// final status.
void ExceptionDiagnosisController::RunDiagnosis() {
  CancelDiagnosis(false);
  OnAnalyzeStatusChanged(kAnalyzeRunning);
  RunThirdAnalyze();
  RunNetworkHardware(run_id_);
  RunVDIAnalyze();
  RunSystemEnvironmentAnalyze();
  RunHardwareAnalyze(std::nullopt);
}

// Ends the current run, if any, and returns to idle. Reporting needs a start tick, so a cancel
// before the first diagnosis is not reported.
void ExceptionDiagnosisController::CancelDiagnosis(bool report) {
  UiServices* shell = GetUiServices();
  if (report && diagnosis_start_tick_ != 0) {
    shell->ReportClickWithDuration("cancel_diagnosis", diagnosis_start_tick_,
                                   shell->TickCountMs() - diagnosis_start_tick_);
  }
  // From here on, replies and queued tasks of the old run fail their check, so they cannot write
  // into the result cleared next.
  ++run_id_;
  ResetDiagnosisResult();
  OnAnalyzeStatusChanged(kAnalyzeIdle);
  CancelNetworkHardware();
  CancelVespinNetwork();
}

// Clears counts, done marks and record together; a mark left behind would let the next run close
// before that part has answered. The emptied record is also handed to the tools object.
void ExceptionDiagnosisController::ResetDiagnosisResult() {
  third_module_warnings_ = secure_software_warnings_ = firewall_warnings_ = 0;
  vdi_warnings_ = sys_env_warnings_ = network_warnings_ = hardware_warnings_ = 0;
  completion_bits_ = 0;
  vdi_done_ = network_done_ = sys_env_done_ = hardware_done_ = false;
  result_ = DiagnosisResult();
  SaveDiagnosisUserData();
}

// The system-environment count is not part of the sum. Findings there alone still end with
// kAnalyzeGood, though their number is stored in the result.
int32_t ExceptionDiagnosisController::GetTotalWarnings() const {
  return third_module_warnings_ + secure_software_warnings_ + firewall_warnings_ + hardware_warnings_ +
         network_warnings_ + vdi_warnings_;
}

void ExceptionDiagnosisController::SaveDiagnosisUserData() {
  if (!tools_) return;
  zel::plugin::tools_kit::UserDataItem item{"diagnosis", base::WriteJsonText(DiagnosisResultToJson(result_))};
  tools_->Invoke("action.add.userdata", base::WriteJsonText(json(item)), nullptr);
}

// Called by each part after it has stored its record; all calls but the one that finds everything
// done return at once. In completion_bits_, 1 stands for the third-party modules and 2 for the
// security software, so a value of 2 alone fails the test against 3.
void ExceptionDiagnosisController::UpdateAnalyzeStatus() {
  if ((completion_bits_ & 3u) != 3u || !vdi_done_ || !network_done_ || !sys_env_done_ || !hardware_done_) return;
  int32_t total = GetTotalWarnings();
  // Filled by position, so the order must follow the fields of DiagnosisWarnings.
  result_.warnings = {total,          third_module_warnings_, secure_software_warnings_, firewall_warnings_,
                      vdi_warnings_,  network_warnings_,      hardware_warnings_,        sys_env_warnings_};
  // Without a page the counts are still stored, but no status, message or report follows.
  if (!page_) return;
  OnAnalyzeStatusChanged(total != 0 ? kAnalyzeWarnings : kAnalyzeGood);
  UiServices* shell = GetUiServices();
  shell->ReportExceptionDiagnosisEnd(SummaryOf(result_), diagnosis_start_tick_,
                                     shell->TickCountMs() - diagnosis_start_tick_);
}

// Idle is shown on the page but not sent. Running becomes a start message, and either outcome,
// good or with warnings, a finish message.
void ExceptionDiagnosisController::OnAnalyzeStatusChanged(int32_t status) {
  status_ = status;
  if (page_) page_->SetDiagnosisStatus(status);
  if (status == kAnalyzeIdle || !CanSendMsgToBiz()) return;
  ConstructMsgContent(status == kAnalyzeRunning ? MsgType::kStart : MsgType::kFinish, SendStep(nullptr));
}

// ---- third-party modules and security software ----

void ExceptionDiagnosisController::RunThirdAnalyze() {
  RunAnalyzeSecureSoftware();
  uint64_t run = run_id_;
  // The check waits for the rule list, so its answer and the security
  // software's are judged against the same list.
  WhenDbKnown(run, [this, run] {
    auto weak = Weak();
    // The function lets the asker find out whether the run is still the current one. The answer
    // itself comes in through OnBlockModulesResult.
    bool sent = RunModuleBlockCheck(false, [weak, run] { return weak && weak->run_id_ == run; });
    // If nothing was sent, no answer will come; empty lists take its place so that this part can
    // still be marked done.
    if (!sent) {
      LOG(INFO) << "no module_block, no third-party modules";
      OnBlockModulesResult(mb::BlockModuleLists());
    }
  });
}

// Waits twice: for the system object to ask, and for the rule list to judge, because drivers are
// kept or dropped by that list. Text that cannot be parsed counts as an empty answer, so the part
// still ends.
void ExceptionDiagnosisController::RunAnalyzeSecureSoftware() {
  uint64_t run = run_id_;
  WhenKnown(system_info_arrival_, &waiting_system_info_, run, [this, run] {
    if (!system_info_) {
      LOG(INFO) << "no system info, no security software";
      WhenDbKnown(run, [this] { FinishSecureSoftware({}); });
      return;
    }
    auto weak = Weak();
    system_info_->Invoke("action.get_third_software", GetUiServices()->GetCurrentBrandInfo().absolute_path,
                         [weak, run](bool, std::string text) {
                           ExceptionDiagnosisController* self = weak.get();
                           // Checked again although WhenKnown did so before the request: the run
                           // may have changed while the reply was under way.
                           if (!self || self->run_id_ != run) return;
                           json parsed = base::ParseJsonText(text);
                           sysinfo::ThirdSoftwareInfo info =
                               parsed.is_discarded() ? sysinfo::ThirdSoftwareInfo() : ThirdSoftwareInfoFromJson(parsed);
                           self->WhenDbKnown(run, [self, info = std::move(info)] { self->FinishSecureSoftware(info); });
                         });
  });
}

// Takes its own copy because judging filters the driver list. The page gets the products with
// their paths, and the paths are cleared just afterwards, so the stored record goes without them.
void ExceptionDiagnosisController::FinishSecureSoftware(sysinfo::ThirdSoftwareInfo info) {
  JudgeSecureSoftware(&info);
  for (auto& product : info.antivirus) product.path.clear();
  for (auto& product : info.firewall) product.path.clear();
  result_.secure_software = std::move(info);
  UpdateAnalyzeStatus();
}

// Shared by the live diagnosis and Restore, and therefore neither stores the record nor closes the
// diagnosis; the caller does both. After it, `info` holds just the drivers that the rule list
// attributes to an application.
void ExceptionDiagnosisController::JudgeSecureSoftware(sysinfo::ThirdSoftwareInfo* info) {
  completion_bits_ |= 2u;
  SecurityJudgement judged = curavel::JudgeSecuritySoftware(info, [this](const std::string& name, std::string* app) {
    return FindModuleDbApp(name, app, nullptr, nullptr);
  });
  secure_software_warnings_ = judged.secure_software;
  firewall_warnings_ = judged.firewall;
  if (page_) page_->ShowSecuritySoftwareResult(*info, !info->firewall.empty());
}

// An answer that arrives while the page reports no active diagnosis is dropped before anything is
// counted or stored.
void ExceptionDiagnosisController::OnBlockModulesResult(const mb::BlockModuleLists& lists) {
  if (!page_ || !page_->IsDiagnosisActive()) return;
  ShowBlockModules(lists);
  result_.block_module.block = ModuleMapToEntries(lists.block);
  result_.block_module.unblock = ModuleMapToEntries(lists.unblock);
  UpdateAnalyzeStatus();
}

void ExceptionDiagnosisController::ShowBlockModules(const mb::BlockModuleLists& lists) {
  completion_bits_ |= 1u;
  // Just the modules not blocked count as warnings; the blocked ones are shown as well but do not
  // count.
  third_module_warnings_ = static_cast<int32_t>(lists.unblock.size());
  if (page_) page_->ShowBlockModulesResult(lists);
}

// ---- virtual desktop ----

void ExceptionDiagnosisController::RunVDIAnalyze() {
  uint64_t run = run_id_;
  WhenKnown(system_info_arrival_, &waiting_system_info_, run, [this, run] {
    // An empty maker and product match nothing, so an absent object ends this part as "no virtual
    // machine".
    if (!system_info_) {
      LOG(INFO) << "no system info, no virtual desktop check";
      FinishVdi({});
      return;
    }
    auto weak = Weak();
    system_info_->Invoke("action.get_system_manufacturer", "", [weak, run](bool, std::string text) {
      ExceptionDiagnosisController* self = weak.get();
      if (!self || self->run_id_ != run) return;
      json parsed = base::ParseJsonText(text);
      self->FinishVdi(parsed.is_discarded() ? sysinfo::VdiManufacturer() : VdiManufacturerFromJson(parsed));
    });
  });
}

// The two lists are stored beside the answer, so a restored result is judged by the lists it was
// made with, even if the built-in ones have changed since.
void ExceptionDiagnosisController::FinishVdi(const sysinfo::VdiManufacturer& bios) {
  result_.vdi.manufacturer = VmManufacturerList();
  result_.vdi.productname = VmProductList();
  result_.vdi.is_vm = JudgeVdi(bios, VmManufacturerList(), VmProductList());
  result_.vdi.bios = bios;
  UpdateAnalyzeStatus();
}

// Sets the count just when a machine is found and never back to 0; it relies on
// ResetDiagnosisResult having run before.
bool ExceptionDiagnosisController::JudgeVdi(const sysinfo::VdiManufacturer& bios,
                                            const std::vector<std::string>& makers,
                                            const std::vector<std::string>& products) {
  vdi_done_ = true;
  bool is_vm = IsVirtualMachine(bios, makers, products);
  if (is_vm) vdi_warnings_ = 1;
  if (page_) page_->ShowVdiResult(bios, is_vm);
  return is_vm;
}

// ---- system environment ----

void ExceptionDiagnosisController::RunSystemEnvironmentAnalyze() {
  uint64_t run = run_id_;
  // Read once before waiting, so that the query and the name shown in the rows refer to the same
  // program.
  std::string path = GetUiServices()->GetCurrentBrandInfo().absolute_path;
  WhenKnown(system_info_arrival_, &waiting_system_info_, run, [this, run, path] {
    if (!system_info_) {
      LOG(INFO) << "no system info, no system environment check";
      FinishSystemEnvironment(path, {});
      return;
    }
    auto weak = Weak();
    system_info_->Invoke("action.get_system_environment", path, [weak, run, path](bool, std::string text) {
      ExceptionDiagnosisController* self = weak.get();
      if (!self || self->run_id_ != run) return;
      json parsed = base::ParseJsonText(text);
      self->FinishSystemEnvironment(
          path, parsed.is_discarded() ? std::vector<sysinfo::SysEnvConfig>() : SysEnvConfigListFromJson(parsed));
    });
  });
}

// The entries are stored after judging and so hold the shortened file names, and the program is
// stored by file name as well.
void ExceptionDiagnosisController::FinishSystemEnvironment(const std::string& exe_path,
                                                           std::vector<sysinfo::SysEnvConfig> configs) {
  std::string exe_name = PathFileName(exe_path);
  JudgeSystemEnvironment(exe_name, &configs);
  result_.sys_env = {exe_name, std::move(configs)};
  UpdateAnalyzeStatus();
}

// Each row counts as one warning. Judging an entry a second time changes nothing: "dbg.exe -p" has
// no folder left to cut. After a restore the row therefore shows this short form in place of the
// full command.
void ExceptionDiagnosisController::JudgeSystemEnvironment(const std::string& exe_name,
                                                          std::vector<sysinfo::SysEnvConfig>* configs) {
  sys_env_done_ = true;
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  // JudgeHardware has the same situation.
  std::vector<SysEnvItemInfo> rows = curavel::JudgeSystemEnvironment(
      exe_name, configs, [](const std::string& id) { return GetLanguageText(id); });
  if (page_) page_->ShowSystemEnvironmentResult(rows);
  sys_env_warnings_ = static_cast<int32_t>(rows.size());
}

// ---- hardware ----

void ExceptionDiagnosisController::RunHardwareAnalyze(std::optional<uint64_t> run_arg) {
  // Without an argument this is a fresh start for the current run. The delayed and the queued
  // calls pass the run they began with, so the comparison below can end them once another run has
  // taken over.
  uint64_t run = run_arg.value_or(run_id_);
  if (system_info_arrival_ == Arrival::kPending) {
    WhenKnown(system_info_arrival_, &waiting_system_info_, run, [this, run] { RunHardwareAnalyze(run); });
    return;
  }
  if (run != run_id_) return;
  if (!system_info_) {
    LOG(INFO) << "no system info, couldn't detect hardware";
    // Nothing measured: the part ends without findings.
    hardware_done_ = true;
    hardware_warnings_ = 0;
    if (page_) page_->ShowHardwareResult(sysinfo::SystemUsage(), threshold_, HardwareWarningFlags());
    UpdateAnalyzeStatus();
    return;
  }
  if (usage_samples_.size() < static_cast<size_t>(kUsageSampleCount)) {
    // Waits one second for each missing sample: with 3 of 5 present the next try comes after 2
    // seconds. That try counts again and waits once more if samples are still missing.
    int64_t wait_s = kUsageSampleCount - static_cast<int64_t>(usage_samples_.size());
    auto runner = base::SingleThreadTaskRunner::GetCurrentDefault();
    if (runner) {
      // The weak pointer is bound instead of `this`, as the controller may be gone when the delay
      // ends.
      runner->PostDelayedTask(FROM_HERE, base::BindOnce([](base::WeakPtr<ExceptionDiagnosisController> weak,
                                                           uint64_t run) {
                                if (ExceptionDiagnosisController* self = weak.get()) self->RunHardwareAnalyze(run);
                              }, Weak(), run),
                              base::Seconds(wait_s));
    }
    return;
  }
  usage_avg_ = AverageNewestSamples(usage_samples_, kUsageSampleCount);
  // The limits are stored with the average, so Restore judges the old numbers by the limits of
  // their time.
  result_.system_usage = {threshold_, usage_avg_};
  JudgeHardware(usage_avg_, threshold_);
  UpdateAnalyzeStatus();
}

// Takes the threshold as an argument because Restore passes the saved one in place of threshold_.
// The data folder, the system root and the disk types are looked up at the time of the call.
void ExceptionDiagnosisController::JudgeHardware(const sysinfo::SystemUsage& average,
                                                 const HardwareThreshold& threshold) {
  UiServices* shell = GetUiServices();
  HardwareWarningFlags flags;
  hardware_warnings_ = curavel::JudgeHardware(
      average, threshold, shell->GetCurrentBrandInfo().data_dir, SystemRoot(),
      [shell](const std::string& device_id) { return shell->FindDisk(device_id).type; }, &flags);
  if (page_) page_->ShowHardwareResult(average, threshold, flags);
  hardware_done_ = true;
}

// ---- network ----

void ExceptionDiagnosisController::InitVespinProxy() {
  // This reply serves the log alone; the configuration below does not depend on it.
  vespin_->Invoke("get_proxy_config", "", [](bool, std::string text) {
    LOG(INFO) << "default proxy: " << ProxyReplyForLog(text);
  });
  network::settings::ProxyConfig config;
  // The first switch found decides, in the order system proxy, no proxy, given proxy. With none of
  // them the proxy setting is left as it is.
  if (HasSwitch("proxy-system")) {
    config.type = network::settings::kSystem;
  } else if (HasSwitch("no-proxy-server")) {
    config.type = network::settings::kNoProxy;
  } else if (HasSwitch("proxy-server")) {
    config.type = network::settings::kHttp;
    std::string value = SwitchValue("proxy-server");
    network::settings::ParseProxyRules(value, config);
    // A value without a usable host and port is logged without its credentials and not applied.
    if (config.host.empty() || config.port == 0) {
      LOG(INFO) << "Abnormal proxy: " << ProxyForLog(value);
      return;
    }
  } else {
    LOG(INFO) << "int no proxy";
    return;
  }
  // User name and password are emptied before the configuration is applied, so none reach the
  // setting from here.
  config.username.clear();
  config.password.clear();
  network::settings::SetProxyConfig(config);
}

// First link of the network chain: hardware status, then environment, then domain checks, each
// started from the reply to the one before. Where a link fails, FinishNetworkDiagnosis is called
// with what has been gathered up to there, so that the part still ends.
void ExceptionDiagnosisController::RunNetworkHardware(uint64_t run) {
  WhenKnown(network_hardware_arrival_, &waiting_network_hardware_, run, [this, run] {
    if (!network_hardware_) {
      LOG(ERROR) << "no network hardware task, network part without findings";
      FinishNetworkDiagnosis({}, {}, {});
      return;
    }
    auto weak = Weak();
    network_hardware_->Invoke("run", "", [weak, run](bool, std::string text) {
      ExceptionDiagnosisController* self = weak.get();
      if (!self || self->run_id_ != run) return;
      json parsed = base::ParseJsonText(text);
      if (parsed.is_discarded()) {
        LOG(ERROR) << "parse result failed";
        self->FinishNetworkDiagnosis({}, {}, {});
        return;
      }
      nh::NetworkHardwareStatus status = nh::NetworkHardwareStatusFromJson(parsed);
      // The detector is waited for after the hardware status is known, so its absence does not
      // cost that status.
      self->WhenKnown(self->vespin_arrival_, &self->waiting_vespin_, run, [self, run, status] {
        if (!self->vespin_) {
          LOG(ERROR) << "no network detector, network part without environment";
          self->FinishNetworkDiagnosis(status, {}, {});
          return;
        }
        self->RunEnvDetect(run, status);
      });
    });
  });
}

void ExceptionDiagnosisController::RunEnvDetect(uint64_t run, const nh::NetworkHardwareStatus& status) {
  auto weak = Weak();
  vespin_->Invoke("get_network_enviroment", "", [weak, run, status](bool, std::string text) {
    ExceptionDiagnosisController* self = weak.get();
    if (!self || self->run_id_ != run) return;
    json parsed = base::ParseJsonText(text);
    if (parsed.is_discarded()) {
      LOG(ERROR) << "parse result failed";
      self->FinishNetworkDiagnosis(status, {}, {});
      return;
    }
    // Such a reply is not the result but the number of the request, kept for CancelVespinNetwork.
    // The chain goes on when this callback receives the environment itself.
    if (parsed.is_object() && parsed.contains("action_request_id")) {
      record_fields::ReadValue(parsed.at("action_request_id"), &self->vespin_task_id_, record_fields::kSkipping);
      return;
    }
    self->RunDomainDetect(run, status, vd::NetworkEnvResultFromJson(parsed));
  });
}

void ExceptionDiagnosisController::RunDomainDetect(uint64_t run, const nh::NetworkHardwareStatus& status,
                                                   const vd::NetworkEnvResult& env) {
  // One available way, IPv4, IPv6 or HTTP, is enough to go on. With none of them the domain checks
  // are skipped, and hardware status and environment are still shown.
  if (!status.ipv4_available && !status.ipv6_available && !status.http_available) {
    FinishNetworkDiagnosis(status, env, {});
    return;
  }
  std::string params =
      base::WriteJsonText(BuildDomainDetectParams(GetUiServices()->GetCurrentGeoConfig(), DefaultDetectHosts()));
  auto weak = Weak();
  vespin_->Invoke("domain_detect", params, [weak, run, status, env](bool, std::string text) {
    ExceptionDiagnosisController* self = weak.get();
    if (!self || self->run_id_ != run) return;
    json parsed = base::ParseJsonText(text);
    if (parsed.is_discarded()) {
      LOG(ERROR) << "parse result failed";
      self->FinishNetworkDiagnosis(status, env, {});
      return;
    }
    if (parsed.is_object() && parsed.contains("action_request_id")) {
      // Replaces the number of the environment request, so a cancel now addresses the domain
      // check.
      record_fields::ReadValue(parsed.at("action_request_id"), &self->vespin_task_id_, record_fields::kSkipping);
      return;
    }
    self->FinishNetworkDiagnosis(status, env, vd::DomainDetectInfoListFromJson(parsed));
  });
}

// The record keeps just the checks with a warning, failed ones first. Judging that list again
// gives the same rows and the same count, which Restore relies on: of ten checks with two failed
// and one slow, three are stored and three are counted again.
void ExceptionDiagnosisController::FinishNetworkDiagnosis(const nh::NetworkHardwareStatus& status,
                                                          const vd::NetworkEnvResult& env,
                                                          const std::vector<vd::DomainDetectInfo>& domains) {
  result_.net.basic_net = env;
  result_.net.hardware_status = status;
  std::vector<vd::HttpDetectInfo> checks;
  checks.reserve(domains.size());
  for (const auto& domain : domains) checks.push_back(domain.domaindetect);
  result_.net.detect_url = AnalyzeDomainResults(status, env, checks);
  UpdateAnalyzeStatus();
}

// The checks are analysed even without a page, because the warning count and the returned list are
// needed for the result.
std::vector<vd::HttpDetectInfo> ExceptionDiagnosisController::AnalyzeDomainResults(
    const nh::NetworkHardwareStatus& status, const vd::NetworkEnvResult& env,
    const std::vector<vd::HttpDetectInfo>& checks) {
  network_done_ = true;
  NetDiagnosisCardData card;
  std::vector<vd::HttpDetectInfo> warned = AnalyzeDomainChecks(checks, &card.connect_results);
  if (page_) {
    card.basic_net = env;
    card.hardware_status = status;
    page_->ShowNetworkResult(card);
  }
  network_warnings_ = static_cast<int32_t>(warned.size());
  return warned;
}

// Sent on each cancel, also when no task may be running. A reply that still comes from the old run
// is dropped by its run number.
void ExceptionDiagnosisController::CancelNetworkHardware() {
  if (!network_hardware_) return;
  network_hardware_->Invoke("cancel", "", [](bool, std::string) { LOG(INFO) << "CancelNetworkHardware"; });
}

void ExceptionDiagnosisController::CancelVespinNetwork() {
  // A number of 0 means that no request has reported one yet, so there is nothing to name in the
  // cancel request.
  if (!vespin_ || vespin_task_id_ == 0) return;
  json request = {{"request_id", static_cast<uint32_t>(vespin_task_id_)}};
  vespin_->Invoke("vespin_cancel_task", base::WriteJsonText(request), [](bool ok, std::string text) {
    LOG(INFO) << "cancel detect success: " << ok << " result: " << text;
  });
}

// ---- restore and brand changes ----

void ExceptionDiagnosisController::OnParsedUserData(const std::string& payload) {
  // A payload that does not parse, or whose value is no JSON object, is ignored, and the result on
  // the page stays.
  zel::plugin::tools_kit::ParsedUserData parsed;
  if (!zel::plugin::tools_kit::ParseParsedUserData(payload, &parsed)) return;
  json value = base::ParseJsonText(parsed.json_value);
  if (!value.is_object()) return;
  DiagnosisResult restored = DiagnosisResultFromUserData(value, DiagnosisResult());
  // The drivers are judged against the rule list, as in a live diagnosis.
  auto weak = Weak();
  // Queued directly and not through WhenDbKnown: a restore belongs to no run, and the run check
  // there would drop it if a diagnosis were started or cancelled during the wait.
  auto restore = [weak, restored = std::move(restored)] {
    if (ExceptionDiagnosisController* self = weak.get()) self->Restore(restored);
  };
  if (db_apps_known()) restore();
  else waiting_db_.push_back(std::move(restore));
}

void ExceptionDiagnosisController::Restore(DiagnosisResult restored) {
  // Must come first: it clears the counts and marks that the calls below set, and shuts out
  // replies of a diagnosis still running.
  CancelDiagnosis(true);
  // Judging changes the list it is given, so a copy is judged and the saved record stays as it
  // was; the same goes for the environment entries below.
  sysinfo::ThirdSoftwareInfo security = restored.secure_software;
  JudgeSecureSoftware(&security);
  JudgeVdi(restored.vdi.bios, restored.vdi.manufacturer, restored.vdi.productname);
  JudgeHardware(restored.system_usage.usage_avg, restored.system_usage.threshold);
  AnalyzeDomainResults(restored.net.hardware_status, restored.net.basic_net, restored.net.detect_url);
  mb::BlockModuleLists lists{EntriesToModuleMap(restored.block_module.block),
                             EntriesToModuleMap(restored.block_module.unblock)};
  ShowBlockModules(lists);
  std::vector<sysinfo::SysEnvConfig> configs = restored.sys_env.configs;
  JudgeSystemEnvironment(restored.sys_env.app_name, &configs);
  // The restored record is what the page shows: report, package and send
  // button carry it.
  result_ = std::move(restored);
  // All parts have been marked done by now, so this closes the diagnosis at once. It writes
  // freshly counted warnings into the record and, with a page, reports and sends the finish
  // message like a live run.
  UpdateAnalyzeStatus();
}

// The first notification of the process is special: it sends the restart message and may start a
// diagnosis. Later ones drop the present result, which belongs to the former product, unless the
// change comes from a restore; the result then has to stay.
void ExceptionDiagnosisController::OnBrandInfoChanged(const zel::plugin::brand_info::BasicBrandInfo& brand,
                                                      bool restored) {
  if (g_first_brand_notification) {
    g_first_brand_notification = false;
    SendRestartMsgToBizIfNeed();
    if (HasSwitch("diagnose-on-start")) {
      // Comes before the start because the start message sent from there already reads
      // finish_source_.
      SetAutoDiagnoseSource();
      StartDiagnosis(false);
    } else if (status_ == kAnalyzeRunning) {
      // Started before the product was known: its parts asked about no
      // product, so the user's diagnosis runs again for this one.
      RunDiagnosis();
    } else {
      CancelDiagnosis(true);
    }
  } else if (!restored) {
    CancelDiagnosis(true);
  }
  if (page_) page_->OnBrandChanged(brand);
}

void ExceptionDiagnosisController::OnResultGreat() {
  UiServices* shell = GetUiServices();
  shell->ReportClick("result_great", diagnosis_start_tick_);
  shell->ShowToast(GetLanguageText("STRING_SUCCESS"), kToastNormal, nullptr, 2000);
}

void ExceptionDiagnosisController::OnResultLousy() {
  UiServices* shell = GetUiServices();
  shell->ReportClick("result_lousy", diagnosis_start_tick_);
  if (!task_proxy_) return;
  OpenFeedbackAddress(task_proxy_, shell->GetCurrentBrandInfo().feedback);
}

// ---- messages to the launching product ----

bool ExceptionDiagnosisController::CanSendMsgToBiz() const {
  // Tests just that both switches are there. Whether they hold valid hexadecimal numbers shows
  // later, in ReadMsgSwitches.
  return !SwitchValue("msg-handle").empty() && !SwitchValue("msg-id").empty();
}

bool ExceptionDiagnosisController::ReadMsgSwitches(uint64_t* window, uint64_t* id) const {
  return ParseHexSwitchValue(SwitchValue("msg-handle"), window) && ParseHexSwitchValue(SwitchValue("msg-id"), id);
}

// Builds the message and hands it to `next`, normally a SendStep, with false and an empty text if
// it cannot be built.
void ExceptionDiagnosisController::ConstructMsgContent(MsgType type, Continuation next) {
  switch (type) {
    case MsgType::kStart:
      ConstructSimpleMsgContent("ConstructStartMsgContent", type, StartMsgContent(finish_source_), std::move(next));
      break;
    case MsgType::kCancel:
      ConstructSimpleMsgContent("ConstructCancelMsgContent", type, CancelMsgContent(), std::move(next));
      break;
    case MsgType::kRestart:
      ConstructSimpleMsgContent("ConstructRestartMsgContent", type, RestartMsgContent(SwitchValue("previous-pid")),
                                std::move(next));
      break;
    case MsgType::kFinish:
      ConstructFinishMsgContent(finish_source_, std::move(next));
      // The source holds for one finish message, so a later diagnosis counts as a normal one
      // again. Resetting it while the package is still being written does no harm, as the builder
      // received its own copy.
      finish_source_ = kNormalDiagnose;
      break;
  }
}

// `builder` is used for the log lines alone. The window is parsed here to make sure that the
// message can be delivered; SendStep reads it again for the sending.
void ExceptionDiagnosisController::ConstructSimpleMsgContent(const char* builder, MsgType type, json content,
                                                             Continuation next) {
  uint64_t window = 0, id = 0;
  if (!ReadMsgSwitches(&window, &id)) {
    LOG(ERROR) << builder << " msg hwnd or msg id empty";
    if (next) next(false, "");
    return;
  }
  if (!next) {
    LOG(ERROR) << builder << " callback is nullptr";
    return;
  }
  next(true, BuildBizStatusMessage(type, content, static_cast<uint64_t>(::getpid()), id));
}

// A normal diagnosis sends its message at once with an empty file name. For the other sources the
// result is saved and packed first, and the message follows from the callback with the name of the
// package.
void ExceptionDiagnosisController::ConstructFinishMsgContent(FinishSource source, Continuation next) {
  uint64_t window = 0, id = 0;
  if (!ReadMsgSwitches(&window, &id)) {
    LOG(ERROR) << "ConstructFinishMsgContent msg hwnd or msg id empty";
    if (next) next(false, "");
    return;
  }
  if (!next) {
    LOG(ERROR) << "ConstructFinishMsgContent callback is nullptr";
    return;
  }
  if (source == kNormalDiagnose) {
    next(true, BuildBizStatusMessage(MsgType::kFinish, FinishMsgContent(source, ""),
                                     static_cast<uint64_t>(::getpid()), id));
    return;
  }
  // Captures values and no controller pointer, so it may run after the controller is gone; the
  // check for that lies in the continuation.
  SaveLatestDiagnosisResult([source, id, next = std::move(next)](bool ok, std::string package_file) {
    if (!ok || package_file.empty()) {
      LOG(ERROR) << "ConstructFinishMsgContent::callback, save latest diagnosis result failed";
      next(false, "");
      return;
    }
    next(true, BuildBizStatusMessage(MsgType::kFinish, FinishMsgContent(source, package_file),
                                     static_cast<uint64_t>(::getpid()), id));
  });
}

// Makes the last link, which sends the built text. `page_done` may be null, as it is for the
// automatic messages. It gets 6 when no message could be built or addressed, otherwise the code of
// the sending; if the controller is gone, it is not called.
ExceptionDiagnosisController::Continuation ExceptionDiagnosisController::SendStep(std::function<void(int)> page_done) {
  return [weak = Weak(), page_done = std::move(page_done)](bool ok, std::string text) {
    ExceptionDiagnosisController* self = weak.get();
    if (!self) return;
    uint64_t window = 0, id = 0;
    if (!ok || !self->ReadMsgSwitches(&window, &id)) {
      if (page_done) page_done(6);
      return;
    }
    GetUiServices()->SendCopyDataMessage(text, window, id, [page_done](int code) {
      if (page_done) page_done(code);
    });
  };
}

// Just tells the launching product; the run itself is not stopped here.
void ExceptionDiagnosisController::OnCancelDiagnoseButtonClick() {
  if (!CanSendMsgToBiz()) {
    LOG(INFO) << "OnCancelDiagnoseButtonClick should not send msg";
    return;
  }
  ConstructMsgContent(MsgType::kCancel, SendStep(nullptr));
}

void ExceptionDiagnosisController::OnSendMsgToBizButtonClick(std::function<void(int)> done) {
  if (!done) {
    LOG(ERROR) << "OnSendMsgToBizButtonClick callback is nullptr";
    return;
  }
  if (!CanSendMsgToBiz()) {
    LOG(INFO) << "OnSendMsgToBizButtonClick should not send msg";
    done(6);
    return;
  }
  // Set right before building, so that the finish message takes the path with a package and not
  // that of a normal diagnosis.
  finish_source_ = kClickSend;
  ConstructMsgContent(MsgType::kFinish, SendStep(std::move(done)));
}

void ExceptionDiagnosisController::SendRestartMsgToBizIfNeed() {
  if (!CanSendMsgToBiz()) {
    LOG(INFO) << "SendRestartMsgToBizIfNeed shouldn't send msg";
    return;
  }
  // The message names the previous process, so without that switch there is nothing to tell.
  if (SwitchValue("previous-pid").empty()) {
    LOG(INFO) << "SendRestartMsgToBizIfNeed previous pid empty, no need send msg";
    return;
  }
  ConstructMsgContent(MsgType::kRestart, SendStep(nullptr));
}

// ---- saving and packing ----

void ExceptionDiagnosisController::SaveLatestDiagnosisResult(std::function<void(bool, std::string)> done) {
  LOG(INFO) << "SaveLatestDiagnosisResult";
  UiServices* shell = GetUiServices();
  // Comes before the save, so that what the pages contribute can be part of the report.
  shell->CollectPagesUserData();
  if (!tools_) {
    LOG(ERROR) << "SaveLatestDiagnosisResult tools_imp_ is nullptr";
    done(false, "");
    return;
  }
  std::string report = shell->GetDiagnosisFilePath();
  std::string package = shell->GetDataPackagePath(shell->GetCurrentBrandInfo().name);
  if (report.empty() || package.empty()) {
    LOG(ERROR) << "SaveLatestDiagnosisResult no report or package path";
    done(false, "");
    return;
  }
  zel::plugin::tools_kit::PacketFilesParam param;
  param.dst_full_path = package;
  param.src_files.push_back({"", report, {report}});
  std::string log = shell->GetLogFilePath();
  // The log is optional, while a missing report or package path has already ended the call above.
  if (!log.empty()) param.src_files.push_back({"", log, {log}});
  // The callbacks below each hold a copy of `finish`, so they share the one `done` through this
  // pointer. It is moved out and emptied before it is called; a second reply finds it empty, and
  // `done` runs at most once.
  auto holder = std::make_shared<std::function<void(bool, std::string)>>(std::move(done));
  auto finish = [holder](bool ok, std::string file) {
    if (!*holder) return;
    auto callback = std::move(*holder);
    *holder = nullptr;
    callback(ok, std::move(file));
  };
  // Packed only once the report is written, so the package holds it. The
  // reply holds the object weakly: an object keeps its pending replies.
  std::weak_ptr<zel::Object> weak_tools = tools_;
  tools_->Invoke("action.save.userdata", report,
                [weak_tools, param = std::move(param), finish](bool ok, std::string) {
                  std::shared_ptr<zel::Object> tools = weak_tools.lock();
                  // The object may have been released while the report was being written; the weak
                  // pointer then yields null and the packing ends as failed.
                  if (!ok || !tools) {
                    LOG(ERROR) << "SaveLatestDiagnosisResult save user data failed";
                    finish(false, "");
                    return;
                  }
                  tools->Invoke("action.packet.files", base::WriteJsonText(json(param)),
                                [finish](bool ok, std::string text) {
                                  // The caller receives the bare file name of the package, not its
                                  // full path.
                                  if (ok) finish(true, PathFileName(text));
                                  else finish(false, "");
                                });
                });
}

}  // namespace curavel
