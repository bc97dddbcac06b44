#include "curavel/ui/page/advanced_diagnostics/list_tabs.h"

#include <cctype>

#include "base/string_util.h"
#include "win/paths.h"

namespace curavel {

namespace {

constexpr const char* kFolder = "curavel/ui_page_advanced_diagnostics/";

template <typename Record, auto Field>
bool Less(const Record& a, const Record& b) {
  return a.*Field < b.*Field;
}
template <typename Record, auto Field>
bool Greater(const Record& a, const Record& b) {
  return a.*Field > b.*Field;
}
template <typename Record, auto Field>
SortColumn<Record> Column(const char* button) {
  return {button, &Less<Record, Field>, &Greater<Record, Field>};
}

void LoadRow(ui::Box* row, const char* file) { ui::WindowBuilder::Create(std::string(kFolder) + file, nullptr, row); }

ui::Label* L(ui::Box* row, const char* name) { return FindIn<ui::Label>(row, name); }

std::string Hex32(uint32_t v) { return base::StringPrintf("0x%08x", v); }

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// UTF-16 length of UTF-8 text.
size_t Utf16Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[text.size() - n + i])) !=
        std::toupper(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

const std::string& LowerWindowsDirectory() {
  static const std::string dir = LowerAscii(win::WindowsDirectory());
  return dir;
}

int64_t LastRun(const sysq::RecentlyRunInfo& r) { return r.last_run_time.empty() ? 0 : r.last_run_time.front(); }
bool LastRunLess(const sysq::RecentlyRunInfo& a, const sysq::RecentlyRunInfo& b) { return LastRun(a) < LastRun(b); }
bool LastRunGreater(const sysq::RecentlyRunInfo& a, const sysq::RecentlyRunInfo& b) { return LastRun(a) > LastRun(b); }

}  // namespace

std::string WindowsPathFileName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  if (p.size() == 1 && (p[0] == '\\' || p[0] == '/')) return path;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) p = p.substr(2);
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool ShowsLoadedFile(const std::string& path, bool pe_files_only, bool ignore_system_files) {
  if (pe_files_only) {
    if (Utf16Length(path) < 4) return false;
    if (!EndsWithIgnoringCase(path, ".dll") && !EndsWithIgnoringCase(path, ".exe")) return false;
  }
  if (!ignore_system_files) return true;
  const std::string& windows = LowerWindowsDirectory();
  if (windows.empty()) return true;
  // Compared in place: the filter runs over every loaded file of every row.
  if (path.size() < windows.size()) return true;
  for (size_t i = 0; i < windows.size(); ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != windows[i]) return true;
  }
  return false;
}

// Rows.

BlueScreenListItem::BlueScreenListItem() {
  LoadRow(this, "blue_screen_list_item.xml");
  InitDetailRow(this);
  if (ui::Label* module = L(this, "crash_module_path_label")) module_color_ = module->GetStateTextColor(ui::kControlStateNormal);
}

void BlueScreenListItem::SetInfo(const sysq::KernelDumpInfo& info) {
  SetLabelTextOrNA(L(this, "crash_time_label"), FormatLocalTime(info.crash_time));
  SetLabelTextOrNA(L(this, "dump_file_label"), info.dump_file_name);
  SetLabelTextOrNA(L(this, "bug_check_code_label"), Hex32(info.bug_check_code));
  SetLabelTextOrNA(L(this, "bug_check_string_label"), info.bug_check_string);
  std::string parameters;
  for (size_t i = 0; i < info.parameter.size(); ++i) {
    if (i > 0 && !parameters.empty()) parameters += "  ";
    parameters += info.parameter[i];
  }
  SetLabelTextOrNA(L(this, "parameter_label"), parameters);
  SetLabelTextOrNA(L(this, "full_path_label"), info.dump_file_path);
  if (ui::Label* module = L(this, "crash_module_path_label")) {
    SetLabelTextOrNA(module, info.crash_stack.symbol_name);
    module->SetTextColor(info.crash_stack.symbol_name.empty() ? module_color_ : "red");
  }
  std::string uptime = std::to_string(info.system_up_time / 1000) + "s";
  std::string title = FormatLanguageText("STRING_PROCESS_TITLE", {uptime});
  std::string boot = info.crash_time > info.system_up_time ? FormatLocalTime(info.crash_time - info.system_up_time) : "";
  SetLabelTextOrNA(L(this, "bool_time_label"), boot + " (" + title + ")");
  std::vector<std::pair<std::string, std::string>> stack;
  for (const sysq::KernelDumpStackItem& item : info.stack_info) {
    stack.emplace_back(base::StringPrintf("rsp[0x%016llx] data[0x%016llx] symbol[%s+0x%llx]",
                                          static_cast<unsigned long long>(item.rsp),
                                          static_cast<unsigned long long>(item.stack_data_item),
                                          WindowsPathFileName(item.symbol_name).c_str(),
                                          static_cast<unsigned long long>(item.mod_offset)),
                       item.symbol_name);
  }
  FillPlainLabels(FindIn<ui::ListBox>(this, "stack_list"), stack);
}

InstalledSoftwareListItem::InstalledSoftwareListItem() { LoadRow(this, "installed_software_list_item.xml"); }

void InstalledSoftwareListItem::SetInfo(const sysq::InstalledSoftwareInfo& info) {
  SetLabelTextOrNA(L(this, "display_name_label"), info.display_name);
  SetLabelTextOrNA(L(this, "registry_name_label"), info.registry_name);
  SetLabelTextOrNA(L(this, "publisher_label"), info.publisher);
  SetLabelTextOrNA(L(this, "display_version_label"), info.display_version);
  SetLabelTextOrNA(L(this, "registry_time_label"), FormatLocalTime(info.last_write_time));
  SetLabelTextOrNA(L(this, "install_date_label"), info.install_date);
}

InstalledUpdateListItem::InstalledUpdateListItem() {
  LoadRow(this, "installed_update_list_item.xml");
  InitDetailRow(this);
}

void InstalledUpdateListItem::SetInfo(const sysq::InstalledUpdateInfo& info) {
  SetLabelTextOrNA(L(this, "title_label"), info.title);
  SetLabelTextOrNA(L(this, "install_date_label"), FormatLocalTime(info.install_time));
  SetLabelTextOrNA(L(this, "operation_result_label"), info.result);
  SetLabelTextOrNA(L(this, "service_id_label"), info.service_id);
  SetLabelTextOrNA(L(this, "update_id_label"), info.update_id);
  SetLabelTextOrNA(L(this, "revision_number_label"), std::to_string(info.revision_number));
  SetLabelTextOrNA(L(this, "hresult_label"), Hex32(info.hresult));
  if (auto* description = FindIn<ui::RichEdit>(this, "description_label")) {
    description->SetText(info.description.empty() ? "N/A" : info.description);
  }
}

RecentlyCrashListItem::RecentlyCrashListItem() {
  LoadRow(this, "recently_crash_list_item.xml");
  InitDetailRow(this);
}

void RecentlyCrashListItem::SetInfo(const sysq::RecentlyCrashInfo& info) {
  SetLabelTextOrNA(L(this, "process_exe_label"), info.process_name);
  SetLabelTextOrNA(L(this, "event_name_label"), info.event_name);
  SetLabelTextOrNA(L(this, "event_time_label"), FormatLocalTime(info.event_time));
  SetLabelTextOrNA(L(this, "process_path_label"), info.process_path);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, value] : info.kv) {
    std::string text = FormatText("{}={}", {key, value});
    pairs.emplace_back(text, text);
  }
  FillPlainLabels(FindIn<ui::ListBox>(this, "detail_list"), pairs);
}

RecentlyRunListItem::RecentlyRunListItem() {
  LoadRow(this, "recently_run_list_item.xml");
  InitDetailRow(this);
}

void RecentlyRunListItem::SetInfo(const sysq::RecentlyRunInfo& info,
                                  const std::function<bool(const std::string&)>& show_file) {
  SetLabelTextOrNA(L(this, "filename_label"), info.file_name);
  SetLabelTextOrNA(L(this, "process_exe_label"), info.process_name);
  SetLabelTextOrNA(L(this, "process_path_label"), info.process_path);
  SetLabelTextOrNA(L(this, "run_counter_label"), std::to_string(info.run_counter));
  SetLabelTextOrNA(L(this, "last_run_time_label"),
                   info.last_run_time.empty() ? std::string() : FormatLocalTime(info.last_run_time.front()));
  std::string runs;
  for (size_t i = 0; i < info.last_run_time.size(); ++i) {
    if (i > 0) runs += "\r\n";
    runs += FormatLocalTime(info.last_run_time[i]);
  }
  SetLabelTextOrNA(L(this, "recent_run_label"), runs);
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& file : info.file_ref) {
    if (show_file(file)) files.emplace_back(file, file);
  }
  FillPlainLabels(FindIn<ui::ListBox>(this, "load_file_list"), files);
}

// Sort tables.

const std::vector<SortColumn<sysq::KernelDumpInfo>>& BlueScreenTraits::Columns() {
  using R = sysq::KernelDumpInfo;
  static const std::vector<SortColumn<R>> columns = {
      Column<R, &R::crash_time>("crash_time_button"),
      Column<R, &R::dump_file_name>("dump_file_button"),
      Column<R, &R::bug_check_code>("bug_check_code_button"),
      Column<R, &R::bug_check_string>("bug_check_string_button"),
  };
  return columns;
}

const std::vector<SortColumn<sysq::InstalledSoftwareInfo>>& InstalledSoftwareTraits::Columns() {
  using R = sysq::InstalledSoftwareInfo;
  static const std::vector<SortColumn<R>> columns = {
      Column<R, &R::display_name>("display_name_button"),
      Column<R, &R::registry_name>("registry_name_button"),
      Column<R, &R::display_version>("display_version_button"),
      Column<R, &R::publisher>("publisher_button"),
      Column<R, &R::last_write_time>("registry_time_button"),
      Column<R, &R::install_date>("install_date_button"),
  };
  return columns;
}

const std::vector<SortColumn<sysq::InstalledUpdateInfo>>& InstalledUpdateTraits::Columns() {
  using R = sysq::InstalledUpdateInfo;
  static const std::vector<SortColumn<R>> columns = {
      Column<R, &R::title>("title_button"),
      Column<R, &R::install_time>("install_date_button"),
      Column<R, &R::result>("operation_result_button"),
      Column<R, &R::service_id>("service_id_button"),
      Column<R, &R::update_id>("update_id_button"),
      Column<R, &R::revision_number>("revision_number_button"),
      Column<R, &R::hresult>("hresult_button"),
  };
  return columns;
}

const std::vector<SortColumn<sysq::RecentlyCrashInfo>>& RecentlyCrashTraits::Columns() {
  using R = sysq::RecentlyCrashInfo;
  static const std::vector<SortColumn<R>> columns = {
      Column<R, &R::process_name>("process_exe_button"),
      Column<R, &R::process_path>("process_path_button"),
      Column<R, &R::event_name>("event_name_button"),
      Column<R, &R::event_time>("event_time_button"),
  };
  return columns;
}

const std::vector<SortColumn<sysq::RecentlyRunInfo>>& RecentlyRunTraits::Columns() {
  using R = sysq::RecentlyRunInfo;
  static const std::vector<SortColumn<R>> columns = {
      Column<R, &R::file_name>("filename_button"),
      Column<R, &R::process_name>("process_exe_button"),
      Column<R, &R::process_path>("process_path_button"),
      Column<R, &R::run_counter>("run_counter_button"),
      {"last_run_time_button", &LastRunLess, &LastRunGreater},
  };
  return columns;
}

// Tabs with filters.

namespace {

// Select sets the flag, unselect clears it; both rebuild the rows.
template <typename Tab>
void BindFilterBox(Tab* tab, ui::CheckBox* box, bool* flag, std::function<void(Tab*)> rebuild) {
  if (!box) return;
  box->Selected(*flag, false);
  auto weak = tab->GetWeakPtr();
  for (bool value : {true, false}) {
    auto handler = [weak, tab, flag, value, rebuild](ui::EventArgs*) {
      if (!weak) return true;
      *flag = value;
      rebuild(tab);
      return true;
    };
    if (value) {
      box->AttachSelect(handler);
    } else {
      box->AttachUnSelect(handler);
    }
  }
}

}  // namespace

void InstalledSoftwareListTab::InitExtraControls() {
  auto rebuild = [](InstalledSoftwareListTab* tab) { tab->SortInfo(0); };
  BindFilterBox<InstalledSoftwareListTab>(
      this, FindIn<ui::CheckBox>(this, "show_item_without_display_name_checkbox"), &show_without_display_name_,
      rebuild);
  BindFilterBox<InstalledSoftwareListTab>(this, FindIn<ui::CheckBox>(this, "show_system_component_checkbox"),
                                          &show_system_component_, rebuild);
}

bool InstalledSoftwareListTab::ShowsRecord(const Record& record) const {
  if (record.system_component != 0 && !show_system_component_) return false;
  if (record.display_name.empty() && !show_without_display_name_) return false;
  return true;
}

void RecentlyRunListTab::InitExtraControls() {
  auto rebuild = [](RecentlyRunListTab* tab) { tab->SortInfo(0); };
  BindFilterBox<RecentlyRunListTab>(this, FindIn<ui::CheckBox>(this, "show_pe_file_only_checkbox"),
                                    &show_pe_file_only_, rebuild);
  BindFilterBox<RecentlyRunListTab>(this, FindIn<ui::CheckBox>(this, "ignore_system_file_checkbox"),
                                    &ignore_system_file_, rebuild);
}

std::function<bool(const std::string&)> RecentlyRunListTab::FileFilter() const {
  bool pe_only = show_pe_file_only_;
  bool ignore_system = ignore_system_file_;
  return [pe_only, ignore_system](const std::string& file) { return ShowsLoadedFile(file, pe_only, ignore_system); };
}

ui::Control* RecentlyRunListTab::MakeRow(const Record& record) {
  auto* row = new RecentlyRunListItem();
  row->SetInfo(record, FileFilter());
  return row;
}

bool RecentlyRunListTab::UpdateRow(ui::Control* control, const Record& record) {
  auto* row = dynamic_cast<RecentlyRunListItem*>(control);
  if (!row) return false;
  row->SetInfo(record, FileFilter());
  return true;
}

}  // namespace curavel
