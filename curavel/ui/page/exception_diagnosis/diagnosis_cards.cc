/*
 * Builds three diagnosis cards, for hardware, network and system environment, and turns measured
 * results into their rows. A Create function makes a card from its layout, Init looks up its named
 * controls, and ShowResult clears old rows, adds new ones and sets the card's overall state. Init
 * has to come before ShowResult, which uses the pointers it stored; where a lookup gave null, that
 * part of the output is skipped. Warning decisions about hardware arrive ready made in flags
 * matched to the measurements by position, while the network card works out its own from the data.
 */
#include "curavel/ui/page/exception_diagnosis/diagnosis_cards.h"

#include <algorithm>
#include <iterator>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "base/utf_string_conversions.h"
#include "curavel/network_result_texts.h"
#include "curavel/ui/page/exception_diagnosis/card_style.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "plugins/net_detector/public/network_detect_records.h"
#include "ui/builder.h"

namespace curavel {

namespace {

// The code reaches controls in these layouts by name, so a control renamed in a layout is no
// longer found and its text or image is left unset without an error.
constexpr char kHardwareLayout[] = "curavel/ui_exception_diagnosis/ui_hardware_diagnosis.xml";
constexpr char kHardwareRowLayout[] = "curavel/ui_exception_diagnosis/ui_hardware_diagnosis_item.xml";
constexpr char kNetLayout[] = "curavel/ui_exception_diagnosis/ui_net_diagnosis.xml";
constexpr char kNetRowLayout[] = "curavel/ui_exception_diagnosis/ui_net_diagnosis_item.xml";
constexpr char kNetConnectRowLayout[] = "curavel/ui_exception_diagnosis/ui_net_diagnosis_item_connect.xml";
constexpr char kSysEnvLayout[] = "curavel/ui_exception_diagnosis/ui_system_environment_diagnosis.xml";

// Shorthand for a lookup by string id; the result is text ready to show.
std::string Text(const std::string& id) { return GetLanguageText(id); }

// Yields null for a null box, a name that is not found, or a control of another type than T, so
// callers test the result before using it.
template <typename T = ui::Control>
T* Find(ui::Box* box, const char* name) {
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

void SetLabel(ui::Box* row, const char* name, const std::string& text) {
  if (auto* label = Find<ui::Label>(row, name)) label->SetText(text);
}

// Text and colour are set together, so a found label never shows new text in the colour of an
// earlier state.
void SetColoredLabel(ui::Box* row, const char* name, const std::string& text, const char* color) {
  if (auto* label = Find<ui::Label>(row, name)) {
    label->SetText(text);
    label->SetTextColor(color);
  }
}

void SetMark(ui::Box* row, bool warning) {
  if (ui::Control* icon = Find(row, "icon")) icon->SetBkImage(RowMarkIcon(warning));
}

void Show(ui::Control* control, bool visible) {
  if (control) control->SetVisible(visible);
}

// Of a total: available × 100 / total in single precision, 0 without a total.
float Percent(float part, float total) { return total == 0 ? 0.0f : part * 100 / total; }

// "<total> <available>: <free> <percent>%", added to `out`.
void AppendSizeAndAvailable(std::string& out, float total, const std::string& available, float free_bytes,
                            float percent) {
  // Builds on what `out` already holds, so callers clear their buffer first. With a quarter free,
  // the text ends in " 25.00%".
  AppendByteSize(out, total);
  out += ' ';
  out += available;
  out += ": ";
  AppendByteSize(out, free_bytes);
  fmt::format_to(std::back_inserter(out), FMT_COMPILE(" {:.2f}%"), static_cast<double>(percent));
}

// Filled before it joins the list: texts and the mark then cost no re-layout
// of the card, and the mark's image loads when first drawn.
class UIHardwareDiagnosisItem : public ui::HBox {
 public:
  // The layout has to be built into this row before the lookups, since they search its children.
  // The pointers found are kept for Fill and SetProgress.
  UIHardwareDiagnosisItem() {
    ui::WindowBuilder::Create(kHardwareRowLayout, nullptr, this);
    icon_ = Find(this, "icon");
    key_ = Find<ui::Label>(this, "key_label");
    value_ = Find<ui::Label>(this, "value_label");
    bar_ = Find<ui::Progress>(this, "item_progress");
    words_ = Find<ui::Label>(this, "warning_words");
  }
  std::string GetType() const override { return "UIHardwareDiagnosisItem"; }
  // The words are written only for a warning; otherwise that label keeps what the layout gave it,
  // and the caller's `words` have no effect.
  void Fill(bool warning, const std::string& key, const std::string& value, const std::string& words) {
    if (icon_) icon_->SetBkImage(RowMarkIcon(warning));
    if (key_) key_->SetText(key);
    if (value_) {
      value_->SetText(value);
      value_->SetTextColor(RowMarkColor(warning));
    }
    if (warning && words_) words_->SetText(words);
  }
  void SetProgress(double value) {
    if (bar_) bar_->SetValue(value);
  }

 private:
  ui::Control* icon_ = nullptr;
  ui::Label* key_ = nullptr;
  ui::Label* value_ = nullptr;
  ui::Progress* bar_ = nullptr;
  ui::Label* words_ = nullptr;
};

// Keeps its texts as members because the labels are written in Init, not in the constructor. The
// mark and the value's colour both come from `warning_`.
class UINetDiagnosisItem : public ui::HBox {
 public:
  UINetDiagnosisItem(bool warning, std::string key, std::string value)
      : warning_(warning), key_(std::move(key)), value_(std::move(value)) {
    ui::WindowBuilder::Create(kNetRowLayout, nullptr, this);
  }
  std::string GetType() const override { return "UINetDiagnosisItem"; }
  void Init() override {
    SetMark(this, warning_);
    SetLabel(this, "key_label", key_);
    SetColoredLabel(this, "value_label", value_, RowMarkColor(warning_));
  }

 private:
  bool warning_;
  std::string key_;
  std::string value_;
};

// Shows one connection record, copied into the row so that Init can read it later. It takes no
// warning flag: icon and result colour are those of a warning for every record.
class UINetDiagnosisResultConnectItem : public ui::VBox {
 public:
  explicit UINetDiagnosisResultConnectItem(NetConnectResult record) : record_(std::move(record)) {
    ui::WindowBuilder::Create(kNetConnectRowLayout, nullptr, this);
  }
  std::string GetType() const override { return "UINetDiagnosisResultConnectItem"; }
  void Init() override {
    if (ui::Control* icon = Find(this, "icon")) icon->SetBkImage(kRowIconWarning);
    SetLabel(this, "link", record_.url);
    SetLabel(this, "delay", record_.delay);
    SetLabel(this, "ip", record_.ip);
    SetLabel(this, "city", record_.location);
    SetLabel(this, "lsp", record_.isp);
    SetLabel(this, "analyze", record_.factor);
    SetColoredLabel(this, "result", record_.result, RowMarkColor(true));
    // Without a detail the label is left alone, so no heading with nothing after the colon
    // appears.
    if (!record_.detail.empty()) {
      SetLabel(this, "detail_desc",
               Text("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_CONNECT_RESULT_ERROR_DESC") + ": " + record_.detail);
    }
  }

 private:
  NetConnectResult record_;
};

// The separator goes before every part but the first: "a" and "b" with ";" give "a;b", one part
// stays as it is, and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string IpText(bool available, const char* protocol) {
  return FormatLanguageText(available ? "STRING_IP_DETECT_SUCCESS" : "STRING_IP_DETECT_FAILED", {protocol});
}

// Takes the preferred address, else the first of the list, else the "not detected" text, so the
// pattern always gets something to insert when that text exists. With no preferred address and a
// list of two, the first one is shown.
std::string AddressLine(const char* pattern_id, const std::string& preferred, const std::vector<std::string>& all) {
  std::string address = !preferred.empty() ? preferred : !all.empty() ? all.front() : std::string();
  if (address.empty()) address = Text("STRING_NETWORK_ADAPTER_ADDRESS_NOT_DETECTED");
  return FormatLanguageText(pattern_id, {address});
}

// Gives one string of three lines: IPv4, IPv6, gateways. Only one address per protocol is shown,
// but all gateways are, joined with ";".
std::string AdapterAddressText(const zel::plugin::network_hardware::NetworkAdapterInfo& adapter) {
  std::string gateways = adapter.gateways.empty() ? Text("STRING_NETWORK_ADAPTER_ADDRESS_NOT_DETECTED")
                                                  : Join(adapter.gateways, ";");
  return AddressLine("STRING_NETWORK_ADAPTER_IPV4_ADDRESS", adapter.prefered_ipv4, adapter.ipv4_address) + "\n" +
         AddressLine("STRING_NETWORK_ADAPTER_IPV6_ADDRESS", adapter.prefered_ipv6, adapter.ipv6_address) + "\n" +
         FormatLanguageText("STRING_NETWORK_ADAPTER_GATEWAY_ADDRESS", {gateways});
}

}  // namespace

// Only the codes listed have a string of their own, with the number as the end of its id: 10 gives
// STRING_NETWORK_DRIVER_CODE_10. Any other, such as 12, goes through the unknown pattern, which
// receives the number. A code added to the list needs a matching language string.
std::string NetworkDriverStateText(int32_t state) {
  switch (state) {
    case 0: case 10: case 22: case 28: case 31: case 32: case 43: case 56:
      return Text("STRING_NETWORK_DRIVER_CODE_" + std::to_string(state));
    default:
      return FormatLanguageText("STRING_NETWORK_DRIVER_CODE_UNKNOWN", {std::to_string(state)});
  }
}

// Every card.

DiagnosisCardBase::~DiagnosisCardBase() = default;

// Shared first step of each card's Init. The frame must be found before its buttons can be bound
// to OnToggle.
void DiagnosisCardBase::InitCard(const char* content_name) {
  frame_ = CardFrame::Find(this, content_name);
  frame_.BindButtons(ui::BindForSupportsWeakPtr(&DiagnosisCardBase::OnToggle, this));
}

// Hands the clicked control to the frame, which does the work; missing event data becomes a null
// sender.
bool DiagnosisCardBase::OnToggle(ui::EventArgs* args) {
  frame_.OnButtonClick(args ? args->pSender : nullptr);
  return true;
}

// Hardware.

UIHardwareDiagnosis::~UIHardwareDiagnosis() = default;

// Returns a plain pointer and keeps no copy, so the caller has to place the card or delete it.
UIHardwareDiagnosis* CreateHardwareDiagnosisCard() {
  auto* card = new UIHardwareDiagnosis();
  ui::WindowBuilder::Create(kHardwareLayout, nullptr, card);
  return card;
}

void UIHardwareDiagnosis::Init() {
  InitCard("result_content");
  list_ = Find<ui::Box>(this, "result_content_div_list");
}

// Adds rows in a fixed order: CPU, physical memory, page file, each disk followed by its volumes,
// then GPUs. Values come from `u`, the limits quoted in warning words from `t`, and the decision
// to warn from `w`; nothing is compared with a limit here.
void UIHardwareDiagnosis::ShowResult(const zel::sysinfo::SystemUsage& u, const HardwareThreshold& t,
                                     const HardwareWarningFlags& w) {
  if (list_) list_->RemoveAll();
  // One set of buffers for every row's texts.
  std::string key, value, words;
  // Empties the buffer before giving an iterator that appends to it; without the clear, a row
  // would start with the text of the row before.
  auto to = [](std::string& text) {
    text.clear();
    return std::back_inserter(text);
  };
  // Reads the shared key, value and words, so all three must be set for the current row before
  // this is called.
  auto add = [&](bool warning, float figure) {
    if (!list_) return;
    auto* row = new UIHardwareDiagnosisItem();
    row->Fill(warning, key, value, words);
    // A figure at or below the threshold leaves the bar as the layout made it.
    if (figure > kProgressThreshold) row->SetProgress(figure);
    list_->Add(row);
  };
  const std::string usage = Text("STRING_TAB_SYSTEM_INFO_USAGE");
  const std::string available = Text("STRING_TAB_SYSTEM_INFO_AVAILABLE");

  // `key`, `value` and `words` are written by separate calls, and `add` then copies them into the
  // row's labels.
  fmt::format_to(to(key), FMT_COMPILE("CPU {}"), usage);
  fmt::format_to(to(value), FMT_COMPILE("{:.2f}%"), double{u.cpu.cpu_usage_percent});
  fmt::format_to(to(words), FMT_COMPILE("{} {:.0f}%"), Text("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_CPU"),
                 double{t.cpu_usage_percent});
  add(w.cpu, u.cpu.cpu_usage_percent);

  // The text gives the free share, the bar the used share. With 16 GB in total and 4 GB available,
  // the text ends in 25.00% and the bar gets 100 - 25 = 75. A total of 0 counts as 0% free, so the
  // bar gets 100.
  auto memory_row = [&](bool warning, const char* key_id, uint64_t total, uint64_t free_bytes,
                        const char* words_id) {
    float free = Percent(static_cast<float>(free_bytes), static_cast<float>(total));
    key = Text(key_id);
    value.clear();
    AppendSizeAndAvailable(value, static_cast<float>(total), available, static_cast<float>(free_bytes), free);
    words = Text(words_id);
    add(warning, 100 - free);
  };
  const zel::sysinfo::MemoryUsage& m = u.memory;
  memory_row(w.memory, "STRING_TAB_SYSTEM_INFO_PHYSICAL_MEMORY", m.physical_memory_total_bytes,
             m.physical_memory_available_bytes, "STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_MEMORY");
  memory_row(w.page_file, "STRING_TAB_SYSTEM_INFO_PAGE_FILE", m.page_file_total_bytes, m.page_file_available_bytes,
             "STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_PAGE_FILE");

  // These texts are the same for every disk and volume, so they are looked up once before the
  // loops.
  const std::string disk_word = Text("STRING_TAB_SYSTEM_INFO_DISK");
  const std::string active_time = Text("STRING_TAB_SYSTEM_INFO_ACTIVE_TIME");
  const std::string lack_disk_time = Text("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_DISK_TIME");
  const std::string volume_word = Text("STRING_TAB_SYSTEM_INFO_DISK_VOLUME");
  const std::string lack_capacity = Text("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_DISK_CAPACITY");
  const std::string lack_type = Text("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_DISK_TYPE");
  // Counts volumes across all disks, because the volume flags form one flat list. If the first
  // disk has two volumes, the first volume of the second disk uses flag 2. It must therefore not
  // be reset for each disk.
  size_t v = 0;
  // A disk without a flag at its position gets no row, and its volumes are skipped too: three
  // disks with two flags show two. The bound also keeps `w.disk_time[i]` in range.
  for (size_t i = 0; i < u.disks.size() && i < w.disk_time.size(); ++i) {
    const zel::sysinfo::DiskUsage& disk = u.disks[i];
    fmt::format_to(to(key), FMT_COMPILE("{} {} {}"), disk_word, int64_t{disk.disk_index}, active_time);
    fmt::format_to(to(value), FMT_COMPILE("{:.2f}%"), double{disk.active_time_usage_percent});
    fmt::format_to(to(words), FMT_COMPILE("{} {}%"), lack_disk_time, double{t.disk_usage_percent});
    add(w.disk_time[i], disk.active_time_usage_percent);
    for (const zel::sysinfo::VolumeUsage& volume : disk.volumes) {
      // Both flag lists are read at `v`, so the shorter one sets the limit. `v` stays there after
      // the break, so later disks add no volume rows either.
      if (v >= w.volume_capacity.size() || v >= w.disk_type.size()) break;
      float free = Percent(static_cast<float>(volume.free_bytes), static_cast<float>(volume.capacity_bytes));
      key.clear();
      key += volume_word;
      key += " (";
      key += volume.mount_point;
      key += ')';
      value.clear();
      AppendSizeAndAvailable(value, static_cast<float>(volume.capacity_bytes), available,
                             static_cast<float>(volume.free_bytes), free);
      // Only one reason fits in the row, and capacity comes before disk type when both flags are
      // set. The empty string replaces words left from the previous row.
      words = w.volume_capacity[v] ? lack_capacity : w.disk_type[v] ? lack_type : std::string();
      add(w.volume_capacity[v] || w.disk_type[v], 100 - free);
      ++v;
    }
  }

  // The number in the key is the position in the list, starting at GPU0, and the same position
  // selects the flag.
  for (size_t i = 0; i < u.gpus.size() && i < w.gpu.size(); ++i) {
    const zel::sysinfo::GpuUsage& gpu = u.gpus[i];
    // The value lists all four engines, but the bar can show one figure, so it takes the busiest:
    // 30, 5, 80 and 0 give 80.
    float top = std::max({gpu.gpu_usage_3d_percent, gpu.gpu_usage_copy_percent, gpu.gpu_usage_encode_percent,
                          gpu.gpu_usage_decode_percent});
    fmt::format_to(to(key), FMT_COMPILE("GPU{} {}"), static_cast<int64_t>(i), usage);
    fmt::format_to(to(value), FMT_COMPILE("{:.1f}%(3d) {:.1f}%(cp) {:.1f}%(en) {:.1f}%(de)"),
                   double{gpu.gpu_usage_3d_percent}, double{gpu.gpu_usage_copy_percent},
                   double{gpu.gpu_usage_encode_percent}, double{gpu.gpu_usage_decode_percent});
    fmt::format_to(to(words), FMT_COMPILE("{} {}%"), Text("STRING_TAB_EXCEPTION_DIAGNOSIS_HARDWARE_LACK_GPU"),
                   double{t.gpu_usage_percent});
    add(w.gpu[i], top);
  }

  // An empty list gives false, so a machine with no entries of a kind raises no warning for it.
  auto any = [](const std::vector<bool>& flags) { return std::find(flags.begin(), flags.end(), true) != flags.end(); };
  bool warning = w.cpu || w.memory || w.page_file || any(w.disk_time) || any(w.volume_capacity) || any(w.gpu);
  ShowResultState(ResultState(warning));
}

// Network.

UINetDiagnosis::~UINetDiagnosis() = default;

UINetDiagnosis* CreateNetDiagnosisCard() {
  auto* card = new UINetDiagnosis();
  ui::WindowBuilder::Create(kNetLayout, nullptr, card);
  return card;
}

// All sections share one click handler. The search starts in the card's content, which must have
// been found by then.
CardList UINetDiagnosis::FindSection(const char* name) {
  CardList section = CardList::Find(content(), name);
  section.BindButtons(ui::BindForSupportsWeakPtr(&UINetDiagnosis::OnSectionToggle, this));
  return section;
}

// InitCard goes first because FindSection searches within the content it locates. The content
// starts hidden.
void UINetDiagnosis::Init() {
  InitCard("result_content");
  hardware_ = FindSection("result_content_div_hardware");
  netconfig_ = FindSection("result_content_div_netconfig");
  connect_ = FindSection("result_content_div_connect");
  Show(content(), false);
}

// Does not work out which section was clicked: the sender is offered to all three in turn.
bool UINetDiagnosis::OnSectionToggle(ui::EventArgs* args) {
  for (const CardList* section : {&hardware_, &netconfig_, &connect_}) section->OnButtonClick(args->pSender);
  return true;
}

// Appends only, so the caller clears the list beforehand. The section is made visible and opened
// even when it has no list to fill.
void UINetDiagnosis::FillRows(const CardList& section, const std::vector<Row>& rows) {
  if (section.list) {
    for (const Row& row : rows) section.list->Add(new UINetDiagnosisItem(row.warning, row.key, row.value));
  }
  Show(section.box, true);
  section.SetShown(true);
}

// Fills the hardware, configuration and connection sections in turn. The lists are emptied first,
// so a repeated call replaces the earlier result.
void UINetDiagnosis::ShowResult(const NetDiagnosisCardData& d) {
  using zel::plugin::vespin_detector::IpWithInfo;
  const zel::plugin::network_hardware::NetworkHardwareStatus& hw = d.hardware_status;

  if (hardware_.list) hardware_.list->RemoveAll();
  std::vector<Row> rows;
  // A negative state adds no driver row. 0 gives a row without a warning, any other state a row
  // with one.
  if (hw.network_driver_state >= 0) {
    rows.push_back({hw.network_driver_state != 0, Text("STRING_NETWORK_DRIVER_DETECT"),
                    NetworkDriverStateText(hw.network_driver_state)});
  }
  if (hw.default_adapter_info.empty()) {
    rows.push_back({true, Text("STRING_NETWORK_ADAPTER_INFO"), Text("STRING_NETWORK_ADAPTER_NOT_DETECTED")});
  } else {
    // Only the first default adapter is described, even if there are several.
    const auto& adapter = hw.default_adapter_info.front();
    rows.push_back({false, Text("STRING_NETWORK_ADAPTER_INFO"), AdapterAddressText(adapter)});
    rows.push_back({false, Text("STRING_ADAPTER_INFO"), adapter.description + "(" + adapter.type + ")"});
    // -1 stands for no signal figure, so the row is left out; a strength of 0 is still shown as
    // "0%".
    if (adapter.wifi_signal_strength != -1) {
      rows.push_back({false, Text("STRING_WIFI_SIGNAL_STRENGTH"), std::to_string(adapter.wifi_signal_strength) + "%"});
    }
  }
  std::string connectivity = IpText(hw.ipv4_available, "Ipv4") + ", " + IpText(hw.ipv6_available, "Ipv6");
  // The echo that would have checked it could not be sent: the network
  // page's sentence says why.
  if (hw.icmp_needs_admin) connectivity += "\n" + Text("STRING_TAB_NETWORK_DIAGNOSIS_ICMP_ADMIN_ONLY");
  // One working protocol is enough: IPv4 available and IPv6 not gives no warning, though the text
  // names both outcomes. An echo that needs administrator rights marks the row whatever the two
  // flags say.
  rows.push_back({(!hw.ipv4_available && !hw.ipv6_available) || hw.icmp_needs_admin,
                  Text("STRING_NETWORK_CONNECTIVITY_TEST"), connectivity});
  std::string internet = Text(hw.dns_available ? "STRING_DNS_DIAGNOSIS_SUCCESS" : "STRING_DNS_DIAGNOSIS_FAILED");
  // The comma is added only after a DNS text that is not empty, so the line cannot begin with one.
  if (!internet.empty()) internet += ", ";
  internet += Text(hw.http_available ? "STRING_HTTPS_DIAGNOSIS_SUCCESS" : "STRING_HTTPS_DIAGNOSIS_FAILED");
  // The mark follows HTTP alone; the DNS outcome appears only in the text.
  rows.push_back({!hw.http_available, Text("STRING_NETWORK_INTERNET_TEST"), internet});
  FillRows(hardware_, rows);

  if (netconfig_.list) netconfig_.list->RemoveAll();
  // The vector is used again for the next section; without this, the hardware rows would be
  // repeated there.
  rows.clear();
  std::vector<std::string> local;
  for (const IpWithInfo& entry : d.basic_net.clientip.private_ips) local.push_back(entry.ip);
  rows.push_back({false, Text("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_LOCAL_IP_TITLE"), Join(local, ", ")});
  rows.push_back({false, Text("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_LOCAL_DNS_TITLE"),
                  Join(d.basic_net.dns.dns_server, ", ")});
  // Entries joined with one blank. Without any the check did not succeed:
  // the network page's words, with the warning.
  std::vector<std::string> public_ips;
  for (const IpWithInfo& entry : d.basic_net.clientip.public_ips) {
    public_ips.push_back(entry.ip + FormatIpInfoSuffix(entry.ipinfo));
  }
  rows.push_back({public_ips.empty(), Text("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_PUBLIC_IP_TITLE"),
                  public_ips.empty() ? Text("STRING_TAB_NETWORK_DIAGNOSIS_PUBLIC_IP_UNKNOWN") : Join(public_ips, " ")});
  UiServices* services = GetUiServices();
  // If the UI services are not available, the search runs with an empty domain list instead of
  // being skipped.
  std::vector<std::string> hosts =
      FindHostsEntries(d.basic_net.host,
                       services ? services->GetCurrentGeoConfig().domain_white_list : std::vector<std::string>());
  // The row exists only when entries were found, and is then always a warning, with one entry per
  // line.
  if (!hosts.empty()) {
    rows.push_back({true, Text("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_HOSTS_WARNNING_TITLE"), Join(hosts, "\n")});
  }
  FillRows(netconfig_, rows);

  Show(connect_.box, true);
  ui::Box* body = Find<ui::Box>(connect_.box, "result_content_div_list_body");
  if (body) {
    body->RemoveAll();
    for (const NetConnectResult& result : d.connect_results) body->Add(new UINetDiagnosisResultConnectItem(result));
  }
  // The connection section is shown and opened only if there are records. The same test sets the
  // state of the whole card, so warnings on rows of the other two sections stay on those rows.
  bool any_connection = !d.connect_results.empty();
  Show(connect_.box, any_connection);
  if (any_connection) connect_.SetShown(true);
  ShowResultState(ResultState(any_connection));
}

// System environment.

UISystemEnvironmentDiagnosis::~UISystemEnvironmentDiagnosis() = default;

UISystemEnvironmentDiagnosis* CreateSystemEnvironmentDiagnosisCard() {
  auto* card = new UISystemEnvironmentDiagnosis();
  ui::WindowBuilder::Create(kSysEnvLayout, nullptr, card);
  return card;
}

// The content control has another name in this layout than in the other two cards.
void UISystemEnvironmentDiagnosis::Init() {
  InitCard("content_div");
  list_ = Find<ui::Box>(this, "result_content_div_list");
}

// Takes finished rows in UTF-16 and converts them to UTF-8 for the labels, keeping their order.
void UISystemEnvironmentDiagnosis::ShowResult(const std::vector<SysEnvItemInfo>& rows) {
  if (list_) {
    list_->RemoveAll();
    // The second text is always in the warning colour.
    if (rows.empty()) {
      // Puts one unmarked row with a fixed text in the list, so an empty result does not leave the
      // card blank.
      AddMarkedRow(list_, false, Text("STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_NULL"), "", kRowColorWarning);
    }
    for (const SysEnvItemInfo& row : rows) {
      // Any flag other than 0 marks the row.
      AddMarkedRow(list_, row.flag != 0, base::UTF16ToUTF8(row.title), base::UTF16ToUTF8(row.value), kRowColorWarning);
    }
  }
  // The card's state depends on whether there are rows at all, not on their flags: a single row
  // with flag 0 already counts.
  ShowResultState(ResultState(!rows.empty()));
}

}  // namespace curavel
