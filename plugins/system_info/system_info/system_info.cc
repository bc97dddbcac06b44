/*
 * Answers five actions about the machine and fires a usage event from a loop that re-posts itself.
 * CPU percentage and GPU figures come from payloads of a global detector object, which the loop
 * looks up and subscribes to; the other figures are read from MachineInfo at each sample. Before
 * Init the object must be owned by a shared_ptr, or the weak pointer given to the loop is empty
 * and the first pass ends it. The context must be set by then too, since the loop keeps the one it
 * gets there.
 */
#include "plugins/system_info/system_info/system_info.h"

#include <utility>

#include "base/json_text.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/task_runner.h"
#include "src/engine/promise.h"

namespace zel::plugin::system_info {

using namespace zel::sysinfo;

namespace {

// One second, counted from the end of a pass, so the time a sample takes is added to the period.
constexpr base::TimeDelta kLoopDelay = base::Microseconds(1000000);
constexpr char kProcDetector[] = "global.proc_detector";
constexpr char kTotalUsageEvent[] = "event_info_data_total_usage";

// Holds the object only weakly, so a waiting pass does not keep it alive, while the context stays
// owned by the task until it runs.
void PostRunloop(const char* location, std::weak_ptr<SystemInfo> object, std::shared_ptr<zel::PluginContext> context) {
  base::SequencedTaskRunner::GetCurrentDefault()->PostDelayedTask(
      base::Location(location),
      base::OnceClosure([object = std::move(object), context = std::move(context)]() mutable {
        GetSystemTotalUsageRunloop(std::move(object), std::move(context));
      }),
      kLoopDelay);
}

// Accepts both separators: "/opt/kalvo/Kalvo" gives "Kalvo". A path without a separator comes back
// whole, and one that ends in a separator gives an empty name.
std::string FileNamePart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SystemInfo::SystemInfo(MachineInfo* machine, std::shared_ptr<ThirdPartySources> third_party)
    : machine_(machine ? machine : &MachineInfo::GetInstance()),
      third_party_(third_party ? std::move(third_party) : std::make_shared<SystemThirdPartySources>()) {}

SystemInfo::~SystemInfo() { cancel_flag_->store(true); }

// The old flag is set and then replaced, not reset: sequences already started with it stay
// cancelled, while later ones get a fresh flag.
void SystemInfo::RenewCancelFlag() {
  cancel_flag_->store(true);
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
}

bool SystemInfo::Init() {
  RenewCancelFlag();
  RegisterAction("action.get_system_info", &SystemInfo::OnGetSystemInfo);
  RegisterAction("action.get_system_usage", &SystemInfo::OnGetSystemUsage);
  RegisterAction("action.get_third_software", &SystemInfo::OnGetThirdSoftware);
  RegisterAction("action.get_system_manufacturer", &SystemInfo::OnGetSystemManufacturer);
  RegisterAction("action.get_system_environment", &SystemInfo::OnGetSystemEnvironment);
  PostRunloop("Init", weak_from_this(), GetContext());
  return true;
}

// Cancels sequences under way but does not end the loop. Passes go on with an empty sample until
// the object is destroyed.
void SystemInfo::Uninit() {
  RenewCancelFlag();
  stopped_ = true;
}

void GetSystemTotalUsageRunloop(std::weak_ptr<SystemInfo> object, std::shared_ptr<zel::PluginContext> context) {
  std::shared_ptr<SystemInfo> self = object.lock();
  if (!self) {
    LOG(INFO) << "stop get system info";
    return;
  }
  std::string sample;
  // The sample is taken on every pass, even while no event may be fired yet, because this call is
  // also what subscribes to the detector.
  if (self->GetSystemTotalUsage(&sample) && context) context->FireEvent(kEventSystemTotalUsage, sample);
  // From here only the weak pointer is left. If this was the last owner, the object dies now and
  // the next pass finds nothing and stops.
  self.reset();
  PostRunloop("GetSystemTotalUsageRunloop", std::move(object), std::move(context));
}

// Fills the text in every case; the result only tells whether two detector payloads have been
// parsed so far. Callers that get false still hold a complete sample, with zero CPU percentage and
// no GPUs before the first payload.
bool SystemInfo::GetSystemTotalUsage(std::string* out) {
  if (!proc_detector_ && GetContext()) {
    std::weak_ptr<SystemInfo> weak = weak_from_this();
    GetContext()->GetGlobalObject(kProcDetector, [weak](std::shared_ptr<zel::Object> handle) {
      std::shared_ptr<SystemInfo> self = weak.lock();
      // Without a handle the member stays empty, so the next sample asks again.
      if (!handle || !self) return;
      self->proc_detector_ = handle;
      handle->RegisterEventCallback(
          kTotalUsageEvent,
          [weak](std::string payload) {
            if (std::shared_ptr<SystemInfo> self = weak.lock()) self->OnTotalUsage(payload);
          },
          nullptr);
    });
  }
  SystemUsage sample;
  if (!stopped_) {
    sample.cpu = machine_->GetCpuUsage();
    // Must follow GetCpuUsage, which fills the whole record; the detector's percentage then
    // replaces the one in it.
    sample.cpu.cpu_usage_percent = total_cpu_usage_percent_;
    sample.memory = machine_->GetMemoryUsage();
    sample.disks = machine_->disks().GetDiskUsage();
    sample.gpus = gpu_usages_;
  }
  *out = base::WriteJsonText(nlohmann::json(sample));
  return total_usage_events_ >= 2;
}

void SystemInfo::OnTotalUsage(const std::string& payload) {
  nlohmann::json json = base::ParseJsonText(payload);
  // Leaves before the counter, so an unreadable payload neither counts nor disturbs the last good
  // values.
  if (json.is_discarded()) return;
  SystemTotalUsage usage = SystemTotalUsageFromJson(json);
  ++total_usage_events_;
  total_cpu_usage_percent_ = usage.cpu_usage_percent;
  // The list is replaced, not merged, so a payload with no GPUs clears the earlier ones.
  gpu_usages_ = std::move(usage.gpu_info);
}

void SystemInfo::OnGetSystemInfo(std::string, zel::ActionReplyCallback reply) {
  std::string text = base::WriteJsonText(nlohmann::json(machine_->GetSystemBasicInfo()));
  if (reply) reply(true, std::move(text));
}

void SystemInfo::OnGetSystemUsage(std::string, zel::ActionReplyCallback reply) {
  std::string text;
  bool ok = GetSystemTotalUsage(&text);
  if (reply) reply(ok, std::move(text));
}

// Works in two steps: ask the detector for the running processes, then combine the sources and
// reply. Only the second step replies, so a caller hears nothing if the object is gone or the
// sequence was cancelled in between. The payload is the path of the program whose firewall state
// is wanted, or empty.
void SystemInfo::OnGetThirdSoftware(std::string payload, zel::ActionReplyCallback reply) {
  auto procs = std::make_shared<ProcPathSet>();
  std::weak_ptr<SystemInfo> weak = weak_from_this();
  zel::StepSequence sequence(cancel_flag_);
  sequence
      .Then([weak, procs](zel::Continuation next) {
        std::shared_ptr<SystemInfo> self = weak.lock();
        if (!self || !self->GetContext()) return;
        self->GetContext()->InvokeOnGlobalObject(
            kProcDetector, "get_all_procs", std::string(), [procs, next](bool, std::string result) {
              nlohmann::json json = base::ParseJsonText(result);
              if (json.is_discarded()) {
                LOG(ERROR) << "parse exception failed";
              } else if (json.is_array()) {
                for (const nlohmann::json& item : json) procs->insert(ProcPathInfoFromJson(item));
              }
              // Also reached after a parse error, so the second step still runs, with an empty
              // process set.
              next();
            });
      })
      .Then([weak, procs, payload, reply](zel::Continuation next) {
        std::shared_ptr<SystemInfo> self = weak.lock();
        if (!self) return;
        ThirdPartySources& sources = *self->third_party_;
        ThirdSoftwareInfo info;
        sources.GetSecurityProducts(&info);
        info.drivers = sources.GetDriverServices();
        if (!payload.empty()) {
          info.current_app.name = FileNamePart(payload);
          // Starts at zero because the result of the call below is not checked.
          int32_t mask = 0;
          sources.GetFirewallAppState(payload, &mask);
          info.current_app.state = mask;
        }
        for (const SecurityProduct& found : sources.ScanSoftware(*procs, info.drivers)) {
          std::vector<SecurityProduct>* target = nullptr;
          // Types 0 and 4 go to the antivirus list and type 1 to the firewall list; other types
          // are dropped.
          if (found.type == 0 || found.type == 4) target = &info.antivirus;
          if (found.type == 1) target = &info.firewall;
          if (!target) continue;
          bool present = false;
          for (SecurityProduct& existing : *target) {
            if (sources.IsSameSoftware(existing, found)) {
              present = true;
              // An entry already listed keeps its own data and takes the scanned state only when
              // its own is -1: -1 with a found 1 becomes 1, while 0 stays 0.
              if (existing.state == -1) existing.state = found.state;
              break;
            }
          }
          // Added entries are compared with later results too, so repeats within the scan also
          // collapse.
          if (!present) target->push_back(found);
        }
        if (reply) reply(true, base::WriteJsonText(nlohmann::json(info)));
        next();
      });
  sequence.Run();
}

void SystemInfo::OnGetSystemManufacturer(std::string, zel::ActionReplyCallback reply) {
  VdiManufacturer manufacturer;
  bool ok = third_party_->GetBiosManufacturer(&manufacturer);
  if (reply) reply(ok, base::WriteJsonText(nlohmann::json(manufacturer)));
}

// A false reply means that nothing was found, and its text is then an empty array.
void SystemInfo::OnGetSystemEnvironment(std::string payload, zel::ActionReplyCallback reply) {
  std::vector<SysEnvConfig> findings = third_party_->CheckSystemEnvironment(payload);
  if (reply) reply(!findings.empty(), base::WriteJsonText(nlohmann::json(findings)));
}

}  // namespace zel::plugin::system_info
