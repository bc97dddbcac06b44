/*
 * Runs the hardware page: it fetches three global objects from the engine and spreads their
 * replies and events over the basic panel, the usage strip and the process tables. Live data is
 * also kept in user_data_, which is handed out when the page is asked to collect it. A saved
 * record is replayed through the same dispatch methods; while replaying_ is set, live usage and
 * process events are dropped, until LeaveReplay rebuilds the strip. Callbacks hold a weak pointer,
 * as the page may be gone when they run.
 */
#include "curavel/ui/page/hardware_information/ui_tab_hardware_information.h"

#include <fmt/format.h>

#include "base/json_text.h"
#include "base/logging.h"
#include "curavel/hardware_index_converter.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "ui/builder.h"

namespace curavel {

using nlohmann::json;
using zel::plugin::brand_info::BasicBrandInfo;
using zel::plugin::system_info::ParseSystemBasicInfo;
using zel::plugin::system_info::SystemBasicInfo;
using zel::sysinfo::DiskUsage;
using zel::sysinfo::GpuUsage;
using zel::sysinfo::ProcUsageInfo;
using zel::sysinfo::SystemUsage;

namespace {

using Weak = base::WeakPtr<ui::PlaceHolder>;

// The cast holds because the weak pointers passed in come from the page itself. A page that is
// gone gives null, so each caller tests the result.
TabHardwareInformationUI* Page(const Weak& weak) { return static_cast<TabHardwareInformationUI*>(weak.get()); }

// Drops the oldest entries beyond the limit: with 62 entries and a limit of 60 the first two go.
template <typename T>
void TrimFront(std::vector<T>* list, size_t limit) {
  if (list->size() > limit) list->erase(list->begin(), list->begin() + static_cast<ptrdiff_t>(list->size() - limit));
}

}  // namespace

ui::Box* CreateTabHardwareInformationUI() {
  auto* page = new TabHardwareInformationUI();
  ui::WindowBuilder::Create(kHardwarePageLayout, nullptr, page);
  return page;
}

TabHardwareInformationUI::TabHardwareInformationUI() {
  Weak weak = GetWeakPtr();
  GetUiServices()->AddCurrentBrandObserver(this, [weak](const BasicBrandInfo& brand, bool) {
    TabHardwareInformationUI* page = Page(weak);
    // A brand change during replay is not passed on, since SendBrandInfo would reset the brand
    // curves just replayed.
    if (page && !page->replaying_) page->SendBrandInfo(brand);
  });
}

TabHardwareInformationUI::~TabHardwareInformationUI() {
  // The observer is registered under this pointer, so it has to be removed under the same one
  // before the page goes away.
  GetUiServices()->RemoveCurrentBrandObserver(this);
  system_info_.reset();
  proc_detector_.reset();
  tools_.reset();
}

void TabHardwareInformationUI::Init() {
  brand_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("proc_info_list_brand"));
  brand_empty_ = FindSubControl("proc_info_brand_empty");
  top_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("proc_info_list_top_n"));
  gpu_header_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("proc_info_title_list_gpu"));
  // The header comes before the engine objects are requested, because it settles the sort key that
  // the detector's callback sends.
  InitProcessHeader();
  InitPerfTabs();
  // The panel shows the loading state until a reply to the system information request fills it or
  // marks it as failed.
  ShowPanelState(true, false);

  std::shared_ptr<zel::Engine> engine = GetUiServices()->GetEngine();
  if (!engine) return;
  Weak weak = GetWeakPtr();
  engine->GetGlobalObject("tools_kit", [weak](std::shared_ptr<zel::Object> object) {
    TabHardwareInformationUI* page = Page(weak);
    if (!page || !object) return;
    page->tools_ = object;
    object->RegisterEventCallback(
        "event.parse.userdata",
        [weak](std::string payload) {
          if (TabHardwareInformationUI* p = Page(weak)) p->OnParseUserData(payload);
        },
        nullptr);
  });
  engine->GetGlobalObject("global.proc_detector", [weak](std::shared_ptr<zel::Object> object) {
    TabHardwareInformationUI* page = Page(weak);
    if (!page || !object) return;
    using Handler = void (TabHardwareInformationUI::*)(const std::string&);
    // Each event name is paired with its handler so that one loop registers all three. The
    // callbacks copy the handler, as this array ends with the enclosing function.
    const std::pair<const char*, Handler> events[] = {
        {"event_info_data_total_usage", &TabHardwareInformationUI::OnTotalUsage},
        {"event_info_data_brand", &TabHardwareInformationUI::OnBrandProcesses},
        {"event_info_data_top_n", &TabHardwareInformationUI::OnTopProcesses},
    };
    for (const auto& [event, handler] : events) {
      object->RegisterEventCallback(
          event,
          [weak, handler](std::string payload) {
            if (TabHardwareInformationUI* p = Page(weak)) (p->*handler)(payload);
          },
          nullptr);
    }
    // The object is stored after its events are registered and before the two calls below: both
    // return at once without it, and the answers arrive through those events.
    page->proc_detector_ = object;
    page->SendQueryInfo();
    page->RequestProcInfo();
  });
  engine->GetGlobalObject("global.system_info", [weak](std::shared_ptr<zel::Object> object) {
    TabHardwareInformationUI* page = Page(weak);
    if (!page || !object) return;
    page->system_info_ = object;
    object->RegisterEventCallback(
        "event.system_total_usage",
        [weak](std::string payload) {
          if (TabHardwareInformationUI* p = Page(weak)) p->OnSystemUsage(payload);
        },
        nullptr);
    // This first reply is also stored in the record, unlike the one LeaveReplay asks for.
    page->RequestSystemInfo(true);
  });
}

void TabHardwareInformationUI::SetPos(ui::UiRect rc) {
  // The first pass places the header, and FitGpuColumns measures those positions. The second pass
  // is run at most once, so a width that keeps changing cannot loop.
  ui::Box::SetPos(rc);
  // The GPU columns follow the width the header got; once more with theirs.
  if (FitGpuColumns()) ui::Box::SetPos(rc);
}

// With keep_in_record the reply is stored in user_data_ and shown; without it the reply only
// restores the display after a replay.
void TabHardwareInformationUI::RequestSystemInfo(bool keep_in_record) {
  if (!system_info_) return;
  Weak weak = GetWeakPtr();
  system_info_->Invoke("action.get_system_info", "", [weak, keep_in_record](bool ok, std::string text) {
    TabHardwareInformationUI* page = Page(weak);
    if (!page) {
      LOG(INFO) << "get system info failed";
      return;
    }
    if (keep_in_record) {
      page->OnSystemInfoReply(ok, text);
      return;
    }
    // Leaving replay: the panel and the columns follow the machine again;
    // the record already holds its facts.
    std::optional<SystemBasicInfo> info = ok ? ParseSystemBasicInfo(text) : std::nullopt;
    if (!info) {
      LOG(INFO) << "get system info failed";
      // The failed state is shown only while the panel is still unfilled; otherwise the facts
      // already there stay visible.
      if (!page->basic_info_filled_) page->ShowPanelState(false, true);
      return;
    }
    // Replay set the converter to the saved machine's GPUs, so it has to be set back before the
    // next live sample makes GPU tabs from it.
    HardwareIndexConverter::GetInstance()->Update(*info);
    page->ResetGpuHeaders(*info);
    page->UpdateBasicInfo(*info);
  });
}

void TabHardwareInformationUI::OnSystemInfoReply(bool ok, const std::string& text) {
  std::optional<SystemBasicInfo> info = ok ? ParseSystemBasicInfo(text) : std::nullopt;
  if (!info) {
    LOG(INFO) << "get system info failed";
    if (!basic_info_filled_) ShowPanelState(false, true);
    return;
  }
  // Kept so that SaveUserData can write the machine's facts next to its samples.
  user_data_.basic_info = *info;
  ResetGpuHeaders(*info);
  UpdateBasicInfo(*info);
}

void TabHardwareInformationUI::ShowPanelState(bool loading, bool failed) {
  if (ui::Control* control = FindSubControl("sys_info_loading")) control->SetVisible(loading);
  if (ui::Control* control = FindSubControl("sys_info_failed")) control->SetVisible(failed);
}

// ---------------------------------------------------------------------------
// Usage strip.

void TabHardwareInformationUI::InitPerfTabs() {
  // The lookup is needed only the first time; ResetPerfTabs empties these two controls but keeps
  // them.
  if (!perf_strip_ || !perf_content_) {
    perf_strip_ = dynamic_cast<ui::ListBox*>(FindSubControl("hardware_perf_tab"));
    perf_content_ = dynamic_cast<ui::Box*>(FindSubControl("hardware_perf_content"));
  }
  if (!perf_strip_ || !perf_content_) return;
  TabItemInfo cpu;
  cpu.sub_text = "CPU";
  cpu.recover_enabled = false;
  cpu.creator = &TabUsageUI::InitControl<TabCPUUsageUI>;
  TabItemInfo memory;
  memory.text_id = "STRING_TAB_SYSTEM_INFO_MEMORY";
  memory.recover_enabled = false;
  memory.creator = &TabUsageUI::InitControl<TabMemUsageUI>;
  // The order is fixed: DispatchSystemUsage and DispatchBrandProcesses expect CPU at index 0 and
  // memory at index 1.
  AddPerfTab(std::move(cpu), true);
  AddPerfTab(std::move(memory), true);
  // This method runs again after each reset of the strip, so the old handler is taken off first;
  // otherwise handlers would pile up on the same control.
  perf_strip_->DetachEvent(ui::kEventSelect);
  perf_strip_->AttachSelect(ui::BindForSupportsWeakPtr(&TabHardwareInformationUI::OnPerfTabSelected, this));
  perf_strip_->SetVisible(true);
  perf_strip_->SelectItem(0, false, true);
}

void TabHardwareInformationUI::ResetPerfTabs() {
  // Clearing both flags lets the next sample make the disk and GPU tabs anew, possibly for another
  // machine with other counts.
  gpu_tabs_made_ = false;
  disk_tabs_made_ = false;
  // The three lists hold plain pointers to the tabs, so they are emptied before the controls
  // themselves are removed.
  gpu_tabs_.clear();
  disk_tabs_.clear();
  perf_tabs_.clear();
  if (perf_content_) perf_content_->RemoveAll();
  if (perf_strip_) perf_strip_->RemoveAll();
  InitPerfTabs();
}

// Besides building the strip item, this stores its usage label in the entry, where AddPerfTab
// picks it up.
ui::ListContainerElement* TabHardwareInformationUI::CreatePerfTabItem(TabItemInfo& entry) {
  auto* item = new ui::ListContainerElement();
  ui::WindowBuilder::Create(kPerfTabItemLayout, nullptr, item);
  if (auto* icon = dynamic_cast<ui::Label*>(item->FindSubControl("item_icon")); icon && !entry.icon.empty())
    icon->SetBkImage(entry.icon);
  if (auto* title = dynamic_cast<ui::Label*>(item->FindSubControl("item_title"))) {
    // A text id takes precedence over sub_text: the memory tab is named by id, while CPU, disks
    // and GPUs carry ready text.
    if (!entry.text_id.empty()) title->SetTextId(entry.text_id);
    else title->SetText(entry.sub_text);
  }
  entry.usage_label = dynamic_cast<ui::Label*>(item->FindSubControl("item_usage"));
  return item;
}

// The strip item, the content and the perf_tabs_ entry are added together, so one index stands for
// all three; OnPerfTabSelected depends on that. Both perf_strip_ and perf_content_ must be set,
// which the callers ensure.
ui::Box* TabHardwareInformationUI::AddPerfTab(TabItemInfo entry, bool visible) {
  perf_strip_->Add(CreatePerfTabItem(entry));
  ui::Box* content = entry.creator();
  entry.content = content;
  // The label exists only once CreatePerfTabItem has run, so the item has to be made before this
  // step.
  if (auto* tab = dynamic_cast<TabUsageUI*>(content)) tab->SetValueLabel(entry.usage_label);
  content->SetVisible(visible);
  perf_content_->Add(content);
  perf_tabs_.push_back(std::move(entry));
  return content;
}

bool TabHardwareInformationUI::OnPerfTabSelected(ui::EventArgs* args) {
  if (!args) return true;
  int64_t index = args->wParam;
  // An index outside the tabs, such as a negative one when nothing is selected, leaves the shown
  // tab as it is.
  if (index < 0 || static_cast<size_t>(index) >= perf_tabs_.size()) return true;
  ui::Control* shown = perf_tabs_[static_cast<size_t>(index)].content;
  for (const TabItemInfo& entry : perf_tabs_) {
    if (entry.content) entry.content->SetVisible(entry.content == shown);
  }
  return true;
}

// Records one live sample and then shows it. The record is left untouched during replay.
void TabHardwareInformationUI::OnSystemUsage(const std::string& payload) {
  if (replaying_) return;
  json value = base::ParseJsonText(payload);
  if (value.is_discarded() || !value.is_object()) {
    LOG(WARNING) << "system usage dropped: not an object";
    return;
  }
  SystemUsage usage = zel::sysinfo::SystemUsageFromJson(value);
  const size_t limit = static_cast<size_t>(history_limit_);
  user_data_.system_usage_array.push_back(usage);
  TrimFront(&user_data_.system_usage_array, limit);
  // One brand entry is added for every sample, repeating the latest processes if no new ones have
  // come. The two arrays thus stay aligned, which replay uses to pair them.
  user_data_.brand_info_array.push_back(latest_brand_);
  TrimFront(&user_data_.brand_info_array, limit);
  UpdateBasicInfoUsage(usage);
  DispatchSystemUsage(usage);
}

// The tabs with fixed positions come first, then the disks and then the GPUs, since UpdateGpuTabs
// waits for the disk tabs.
void TabHardwareInformationUI::DispatchSystemUsage(const SystemUsage& usage) {
  if (perf_tabs_.size() >= 2) {
    if (auto* cpu = dynamic_cast<TabCPUUsageUI*>(perf_tabs_[0].content)) cpu->UpdateUsage(usage);
    if (auto* memory = dynamic_cast<TabMemUsageUI*>(perf_tabs_[1].content)) memory->UpdateUsage(usage.memory);
  }
  UpdateDiskTabs(usage.disks);
  UpdateGpuTabs(usage.gpus);
}

void TabHardwareInformationUI::UpdateDiskTabs(const std::vector<DiskUsage>& disks) {
  // A live sample without disks is ignored, so the tabs are made from the first one that has some.
  // In replay an empty list is taken as final, so that the GPU tabs can still follow.
  if (disks.empty() && !replaying_) return;
  if (!perf_strip_ || !perf_content_) return;
  if (!disk_tabs_made_) {
    // The tabs are made once per strip; a disk that first appears in a later sample gets no tab
    // until the strip is reset.
    disk_tabs_made_ = true;
    for (const DiskUsage& disk : disks) {
      TabItemInfo entry;
      entry.sub_text = fmt::format("{} {}", GetLanguageText("STRING_TAB_SYSTEM_INFO_DISK"), disk.disk_index);
      entry.recover_enabled = false;
      entry.creator = &TabUsageUI::InitControl<TabDiskUsageUI>;
      auto* tab = static_cast<TabDiskUsageUI*>(AddPerfTab(std::move(entry), false));
      tab->SetDeviceId(disk.device_id);
      disk_tabs_.push_back(tab);
    }
    // The new tabs have an unnamed brand curve, so the current brand is sent again to name it.
    SendBrandInfo(GetUiServices()->GetCurrentBrandInfo());
  }
  for (TabDiskUsageUI* tab : disk_tabs_) {
    for (const DiskUsage& disk : disks) tab->UpdateUsage(disk);
  }
}

void TabHardwareInformationUI::UpdateGpuTabs(const std::vector<GpuUsage>& gpus) {
  // Waiting for the disks keeps the strip in the order CPU, memory, disks, GPUs. The flag also
  // implies that the strip and content controls exist, as it is set only after that check.
  if (!disk_tabs_made_) return;
  HardwareIndexConverter* converter = HardwareIndexConverter::GetInstance();
  uint64_t count = converter->GetGpuIndexCount();
  // During live use a count of zero means that the GPUs are not known yet, so the tabs are tried
  // again with the next sample.
  if (count == 0 && !replaying_) return;
  if (!gpu_tabs_made_) {
    gpu_tabs_made_ = true;
    for (uint64_t i = 0; i < count; ++i) {
      TabItemInfo entry;
      entry.sub_text = fmt::format("GPU {}", i);
      entry.recover_enabled = false;
      entry.creator = &TabGPUUsageUI::InitControl;
      auto* tab = static_cast<TabGPUUsageUI*>(AddPerfTab(std::move(entry), false));
      // The title shows the position i, but samples are matched by the index the converter gives
      // for it; the two can differ.
      tab->SetAdapterIndex(converter->GetGpuIndexAt(i));
      gpu_tabs_.push_back(tab);
    }
    SendBrandInfo(GetUiServices()->GetCurrentBrandInfo());
  }
  for (TabGPUUsageUI* tab : gpu_tabs_) {
    for (const GpuUsage& gpu : gpus) tab->UpdateUsage(gpu);
  }
}

// Only stores the brand's sums in the tabs; they become visible with the next DispatchSystemUsage.
// Disk tabs are left out, as they have no brand value.
void TabHardwareInformationUI::DispatchBrandProcesses(const std::vector<ProcUsageInfo>& processes) {
  if (perf_tabs_.size() >= 2) {
    if (auto* cpu = dynamic_cast<TabCPUUsageUI*>(perf_tabs_[0].content)) cpu->UpdateBrandUsage(processes);
    if (auto* memory = dynamic_cast<TabMemUsageUI*>(perf_tabs_[1].content)) memory->UpdateBrandUsage(processes);
  }
  for (TabGPUUsageUI* tab : gpu_tabs_) tab->UpdateBrandUsage(processes);
}

void TabHardwareInformationUI::ReportTargetRunningTime(const std::vector<ProcUsageInfo>& processes) {
  uint64_t longest = 0;
  for (const ProcUsageInfo& p : processes) longest = std::max(longest, p.running_time_us);
  // The longest running time is passed on in milliseconds: 5,000,000 microseconds become 5000. An
  // empty list reports 0.
  GetUiServices()->SetTargetProcessInfo(longest / 1000);
}

// ---------------------------------------------------------------------------
// Process events.

void TabHardwareInformationUI::OnBrandProcesses(const std::string& payload) {
  if (replaying_) return;
  std::vector<ProcUsageInfo> processes;
  if (!ParseProcessList(payload, &processes)) {
    LOG(WARNING) << "brand processes dropped: not an array";
    return;
  }
  // The copy kept for the record goes through WithoutPaths, while the table below still gets the
  // processes as they were received.
  latest_brand_ = WithoutPaths(processes);
  DispatchBrandProcesses(processes);
  ReportTargetRunningTime(processes);
  ShowBrandProcesses(processes, IsBrandListFolded());
}

void TabHardwareInformationUI::ShowBrandProcesses(const std::vector<ProcUsageInfo>& processes, bool fold) {
  // An empty list is never folded, so it reaches UpdateProcessList as empty, which clears the
  // table and shows the empty state.
  if (fold && !processes.empty()) {
    UpdateProcessList(brand_list_, {FoldProcesses(processes)});
  } else {
    UpdateProcessList(brand_list_, processes);
  }
}

void TabHardwareInformationUI::OnTopProcesses(const std::string& payload) {
  if (replaying_) return;
  std::vector<ProcUsageInfo> processes;
  if (!ParseProcessList(payload, &processes)) {
    LOG(WARNING) << "top processes dropped: not an array";
    return;
  }
  // Only the latest top list is kept, not a history, so a replay shows the one that was current at
  // saving.
  user_data_.top_n_info = WithoutPaths(processes);
  UpdateProcessList(top_list_, processes);
}

void TabHardwareInformationUI::OnTotalUsage(const std::string& payload) {
  if (replaying_) return;
  json value = base::ParseJsonText(payload);
  if (value.is_discarded() || !value.is_object()) {
    LOG(WARNING) << "total usage dropped: not an object";
    return;
  }
  user_data_.proc_usage = zel::sysinfo::SystemTotalUsageFromJson(value);
  UpdateProcessHeader(user_data_.proc_usage);
}

// ---------------------------------------------------------------------------
// User data and replay.

void TabHardwareInformationUI::HandleMessageTemplate(ui::EventArgs& msg) {
  // Page notifications are consumed here, whether or not they are acted on; the other messages go
  // to the base class.
  if (msg.Type != PageNotifyEvent) {
    ui::Box::HandleMessageTemplate(msg);
    return;
  }
  if (msg.wParam == kPageNotifyCollectUserData) {
    SaveUserData();
  } else if (msg.wParam == kPageNotifyRecoverState && msg.lParam == 0) {
    LeaveReplay();
  }
}

void TabHardwareInformationUI::SaveUserData() {
  if (!tools_) {
    LOG(INFO) << "not tools impl, not save ui data";
    return;
  }
  // The record is written as JSON text inside a JSON string value, so whoever reads it back has to
  // parse twice, as OnParseUserData does.
  json item = {{"key", kHardwareUserDataKey}, {"json_value", base::WriteJsonText(HardwareUserDataToJson(user_data_))}};
  tools_->Invoke("action.add.userdata", base::WriteJsonText(item), nullptr);
}

// Shows a saved record in place of the live machine. Text that does not parse at either level
// returns before anything on the page has changed.
void TabHardwareInformationUI::OnParseUserData(const std::string& payload) {
  json event = base::ParseJsonText(payload);
  if (event.is_discarded()) return;
  json document = base::ParseJsonText(base::JsonString(event, "json_value"));
  if (document.is_discarded()) return;
  // Stands in for a record that lacks this page's key. The replay then still runs, with what
  // HardwareUserDataFromJson makes of a null value.
  static const json kMissing;
  const json* saved_value = &kMissing;
  if (document.is_object()) {
    auto it = document.find(kHardwareUserDataKey);
    if (it != document.end()) saved_value = &*it;
  }
  // The saved record stays in a local variable, so user_data_ keeps the live machine's data for a
  // later save.
  HardwareUserData saved = HardwareUserDataFromJson(*saved_value);

  // Set before the rest, because the disk and GPU tabs treat empty lists differently in replay and
  // live events must stay out.
  replaying_ = true;
  ResetPerfTabs();
  // The converter must know the saved GPUs before samples are dispatched, as UpdateGpuTabs takes
  // the number and the indexes of its tabs from it.
  HardwareIndexConverter::GetInstance()->Update(saved.basic_info);
  ResetGpuHeaders(saved.basic_info);
  UpdateBasicInfo(saved.basic_info);
  const auto& samples = saved.system_usage_array;
  const auto& brands = saved.brand_info_array;
  if (!samples.empty()) UpdateBasicInfoUsage(samples.back());
  // Both arrays are aligned at their newest end. With 5 samples and 3 brand entries the surplus is
  // 2: samples 0 and 1 are drawn without brand values, then brand entry 0 goes with sample 2 and
  // entry 2 with sample 4.
  size_t surplus = samples.size() > brands.size() ? samples.size() - brands.size() : 0;
  for (size_t i = 0; i < surplus; ++i) DispatchSystemUsage(samples[i]);
  for (size_t j = 0; j < brands.size() && surplus + j < samples.size(); ++j) {
    // The processes go first, because the sample after them draws the sums they leave in the tabs.
    DispatchBrandProcesses(brands[j]);
    DispatchSystemUsage(samples[surplus + j]);
  }
  UpdateProcessHeader(saved.proc_usage);
  UpdateProcessList(top_list_, saved.top_n_info);
  if (!brands.empty()) {
    // The tables show only the newest entry, and the brand's processes are listed one by one here,
    // without folding.
    UpdateProcessList(brand_list_, brands.back());
    ReportTargetRunningTime(brands.back());
  }
}

void TabHardwareInformationUI::LeaveReplay() {
  // The strip is rebuilt also without the system-information object; only
  // asking again needs it.
  replaying_ = false;
  // The replayed curves go with the old tabs. CPU and memory tabs return at once, disk and GPU
  // tabs with the next live samples.
  ResetPerfTabs();
  // False, since the record in user_data_ was not touched by the replay and only the display has
  // to be restored.
  RequestSystemInfo(false);
}

}  // namespace curavel
