/*
 * Turns system records (kernel dumps, installed software, updates, crashes, recent runs) into list
 * rows, and gives each list its sort orders. A row's constructor loads its layout and looks up its
 * controls once; SetInfo then writes one record into them and may run again on the same row with
 * another record. The Columns tables pair button names with an ascending and a descending
 * comparison. Two tabs add check boxes: the software tab's boxes decide which records appear,
 * while the recent-run tab's boxes decide which loaded files a row lists. Their handlers store a
 * flag first and rebuild the rows after it, since the filters read those flags.
 */
#include "curavel/ui/page/advanced_diagnostics/list_tabs.h"

#include <cctype>

#include "base/string_util.h"
#include "win/paths.h"

namespace curavel {

namespace {

constexpr const char* kFolder = "curavel/ui_page_advanced_diagnostics/";

// Field is a pointer to member fixed at compile time, so each instance is a plain function whose
// address can go into a SortColumn. The comparison is strict: two records with equal fields give
// false here and in Greater. Text fields compare byte by byte, so "Zip" comes before "app".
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
  // The order is button, ascending, descending. The handwritten last_run_time_button entry in
  // RecentlyRunTraits::Columns has to follow the same order.
  return {button, &Less<Record, Field>, &Greater<Record, Field>};
}

// Row constructors call this before any lookup, because the named controls come from the layout
// loaded here.
void LoadRow(ui::Box* row, const char* file) { ui::WindowBuilder::Create(std::string(kFolder) + file, nullptr, row); }

// A row looks its labels up once, when it is built: a sort over thousands
// of reused rows then only sets texts.
template <size_t N>
std::array<ui::Label*, N> FindLabels(ui::Box* row, const std::array<const char*, N>& names) {
  // Result i belongs to names[i], so the order of the names in a constructor fixes the index that
  // SetInfo uses. Reordering one without the other puts texts under the wrong heading.
  std::array<ui::Label*, N> labels{};
  for (size_t i = 0; i < N; ++i) labels[i] = FindIn<ui::Label>(row, names[i]);
  return labels;
}

// Pads to eight digits, so 0x9f becomes 0x0000009f.
std::string Hex32(uint32_t v) { return base::StringPrintf("0x%08x", v); }

// Changes only A to Z. The bytes of multi-byte UTF-8 characters are all 0x80 or above, so they
// pass through untouched and the length stays the same.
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
    // Continuation bytes (binary 10xxxxxx) belong to a character already counted at its lead byte.
    if ((c & 0xC0) == 0x80) continue;
    // A lead byte of 0xF0 or more starts a four-byte character, which takes a surrogate pair in
    // UTF-16. A name of one two-byte letter followed by ".dll" is 6 bytes long but counts 1 + 4 =
    // 5.
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  // Must come before the loop: with a shorter text the unsigned text.size() - n would wrap round
  // and index far outside the string.
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    // The casts matter because std::toupper is undefined for negative values, which a plain char
    // holding a UTF-8 byte can be.
    if (std::toupper(static_cast<unsigned char>(text[text.size() - n + i])) !=
        std::toupper(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

const std::string& LowerWindowsDirectory() {
  // Read and lowered on the first call only; the returned reference stays valid because the string
  // is static.
  static const std::string dir = LowerAscii(win::WindowsDirectory());
  return dir;
}

// The first entry stands for the latest run. A program with no recorded times counts as 0, so it
// sorts ahead of positive times in ascending order.
int64_t LastRun(const sysq::RecentlyRunInfo& r) { return r.last_run_time.empty() ? 0 : r.last_run_time.front(); }
// The sort key is computed, not a plain field, so the Less and Greater templates cannot express
// it.
bool LastRunLess(const sysq::RecentlyRunInfo& a, const sysq::RecentlyRunInfo& b) { return LastRun(a) < LastRun(b); }
bool LastRunGreater(const sysq::RecentlyRunInfo& a, const sysq::RecentlyRunInfo& b) { return LastRun(a) > LastRun(b); }

}  // namespace

// Trailing separators are dropped first, then a drive prefix, then everything up to the last
// separator. "C:\Temp\" gives "Temp", "C:x.sys" gives "x.sys", "C:\" gives an empty string, and a
// bare name comes back unchanged.
std::string WindowsPathFileName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  // The loop above stops at one character, so a path made only of separators ends up here and is
  // returned as it was passed in.
  if (p.size() == 1 && (p[0] == '\\' || p[0] == '/')) return path;
  // Without this step "C:x.sys", which has no separator, would keep its drive letter.
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) p = p.substr(2);
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Each enabled filter can only hide a file; with both flags off every path is shown. The extension
// test runs first, so a rejected name never reaches the directory comparison.
bool ShowsLoadedFile(const std::string& path, bool pe_files_only, bool ignore_system_files) {
  if (pe_files_only) {
    if (Utf16Length(path) < 4) return false;
    if (!EndsWithIgnoringCase(path, ".dll") && !EndsWithIgnoringCase(path, ".exe")) return false;
  }
  if (!ignore_system_files) return true;
  const std::string& windows = LowerWindowsDirectory();
  // An empty directory would match as a prefix of every path and hide them all, so an unknown
  // directory turns this filter off.
  if (windows.empty()) return true;
  // Compared in place: the filter runs over every loaded file of every row.
  if (path.size() < windows.size()) return true;
  // With the directory "c:\windows", the path "C:\Windows\System32\ntdll.dll" matches in all ten
  // leading characters and is hidden, while "D:\app\a.dll" differs at the first one and is shown.
  for (size_t i = 0; i < windows.size(); ++i) {
    char c = path[i];
    // Must fold exactly as LowerAscii does, since the other side of the comparison went through
    // it.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != windows[i]) return true;
  }
  return false;
}

// Rows.

BlueScreenListItem::BlueScreenListItem() {
  LoadRow(this, "blue_screen_list_item.xml");
  InitDetailRow(this);
  labels_ = FindLabels<8>(this, {"crash_time_label", "dump_file_label", "bug_check_code_label", "bug_check_string_label",
                                 "parameter_label", "full_path_label", "crash_module_path_label", "bool_time_label"});
  stack_list_ = FindIn<ui::ListBox>(this, "stack_list");
  // Has to be read here, before the first SetInfo can turn the label red.
  if (ui::Label* module = labels_[6]) module_color_ = module->GetStateTextColor(ui::kControlStateNormal);
}

// Every control is written on each call, even for empty fields, so nothing from the previous
// record stays visible in a reused row.
void BlueScreenListItem::SetInfo(const sysq::KernelDumpInfo& info) {
  SetLabelTextOrNA(labels_[0], FormatLocalTime(info.crash_time));
  SetLabelTextOrNA(labels_[1], info.dump_file_name);
  SetLabelTextOrNA(labels_[2], Hex32(info.bug_check_code));
  SetLabelTextOrNA(labels_[3], info.bug_check_string);
  std::string parameters;
  for (size_t i = 0; i < info.parameter.size(); ++i) {
    // The separator waits until some text exists, so empty leading parameters add no blanks: "",
    // "a", "b" gives "a  b".
    if (i > 0 && !parameters.empty()) parameters += "  ";
    parameters += info.parameter[i];
  }
  SetLabelTextOrNA(labels_[4], parameters);
  SetLabelTextOrNA(labels_[5], info.dump_file_path);
  if (ui::Label* module = labels_[6]) {
    SetLabelTextOrNA(module, info.crash_stack.symbol_name);
    // Red marks a dump that names a crash symbol. The other branch is needed as well, or a reused
    // row would stay red.
    module->SetTextColor(info.crash_stack.symbol_name.empty() ? module_color_ : "red");
  }
  // The uptime is in milliseconds and integer division drops the rest: 90500 becomes "90s".
  std::string uptime = std::to_string(info.system_up_time / 1000) + "s";
  std::string title = FormatLanguageText("STRING_PROCESS_TITLE", {uptime});
  // Boot time is crash time minus uptime, both in the same unit. When the uptime is not smaller
  // than the crash time, the difference is no usable time and the text stays empty.
  std::string boot = info.crash_time > info.system_up_time ? FormatLocalTime(info.crash_time - info.system_up_time) : "";
  SetLabelTextOrNA(labels_[7], boot + " (" + title + ")");
  std::vector<std::pair<std::string, std::string>> stack;
  for (const sysq::KernelDumpStackItem& item : info.stack_info) {
    // The casts make the arguments match %llx whatever integer types the record uses. The line
    // shows only the file name of the symbol, while the second string of the pair keeps it in
    // full.
    stack.emplace_back(base::StringPrintf("rsp[0x%016llx] data[0x%016llx] symbol[%s+0x%llx]",
                                          static_cast<unsigned long long>(item.rsp),
                                          static_cast<unsigned long long>(item.stack_data_item),
                                          WindowsPathFileName(item.symbol_name).c_str(),
                                          static_cast<unsigned long long>(item.mod_offset)),
                       item.symbol_name);
  }
  FillPlainLabels(stack_list_, stack);
}

// The only row of the five without InitDetailRow: it has labels alone and no nested list or
// description to fill.
InstalledSoftwareListItem::InstalledSoftwareListItem() {
  LoadRow(this, "installed_software_list_item.xml");
  labels_ = FindLabels<6>(this, {"display_name_label", "registry_name_label", "publisher_label", "display_version_label",
                                 "registry_time_label", "install_date_label"});
}

void InstalledSoftwareListItem::SetInfo(const sysq::InstalledSoftwareInfo& info) {
  SetLabelTextOrNA(labels_[0], info.display_name);
  SetLabelTextOrNA(labels_[1], info.registry_name);
  SetLabelTextOrNA(labels_[2], info.publisher);
  SetLabelTextOrNA(labels_[3], info.display_version);
  SetLabelTextOrNA(labels_[4], FormatLocalTime(info.last_write_time));
  // Already text in the record, so it is shown as stored; only the registry time goes through
  // FormatLocalTime.
  SetLabelTextOrNA(labels_[5], info.install_date);
}

InstalledUpdateListItem::InstalledUpdateListItem() {
  LoadRow(this, "installed_update_list_item.xml");
  InitDetailRow(this);
  labels_ = FindLabels<7>(this, {"title_label", "install_date_label", "operation_result_label", "service_id_label",
                                 "update_id_label", "revision_number_label", "hresult_label"});
  description_ = FindIn<ui::RichEdit>(this, "description_label");
}

void InstalledUpdateListItem::SetInfo(const sysq::InstalledUpdateInfo& info) {
  SetLabelTextOrNA(labels_[0], info.title);
  SetLabelTextOrNA(labels_[1], FormatLocalTime(info.install_time));
  SetLabelTextOrNA(labels_[2], info.result);
  SetLabelTextOrNA(labels_[3], info.service_id);
  SetLabelTextOrNA(labels_[4], info.update_id);
  SetLabelTextOrNA(labels_[5], std::to_string(info.revision_number));
  SetLabelTextOrNA(labels_[6], Hex32(info.hresult));
  // This control is a RichEdit and not a Label, so the "N/A" fallback is spelled out here.
  if (description_) description_->SetText(info.description.empty() ? "N/A" : info.description);
}

RecentlyCrashListItem::RecentlyCrashListItem() {
  LoadRow(this, "recently_crash_list_item.xml");
  InitDetailRow(this);
  labels_ = FindLabels<4>(this, {"process_exe_label", "event_name_label", "event_time_label", "process_path_label"});
  detail_list_ = FindIn<ui::ListBox>(this, "detail_list");
}

void RecentlyCrashListItem::SetInfo(const sysq::RecentlyCrashInfo& info) {
  SetLabelTextOrNA(labels_[0], info.process_name);
  SetLabelTextOrNA(labels_[1], info.event_name);
  SetLabelTextOrNA(labels_[2], FormatLocalTime(info.event_time));
  SetLabelTextOrNA(labels_[3], info.process_path);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, value] : info.kv) {
    // Each pair becomes one line such as "key=value", and the same text fills both halves of the
    // entry.
    std::string text = FormatText("{}={}", {key, value});
    pairs.emplace_back(text, text);
  }
  FillPlainLabels(detail_list_, pairs);
}

RecentlyRunListItem::RecentlyRunListItem() {
  LoadRow(this, "recently_run_list_item.xml");
  InitDetailRow(this);
  labels_ = FindLabels<6>(this, {"filename_label", "process_exe_label", "process_path_label", "run_counter_label",
                                 "last_run_time_label", "recent_run_label"});
  load_file_list_ = FindIn<ui::ListBox>(this, "load_file_list");
}

// show_file is called once for each referenced file during this call and is not kept, so a changed
// filter takes effect only when SetInfo runs again.
void RecentlyRunListItem::SetInfo(const sysq::RecentlyRunInfo& info,
                                  const std::function<bool(const std::string&)>& show_file) {
  SetLabelTextOrNA(labels_[0], info.file_name);
  SetLabelTextOrNA(labels_[1], info.process_name);
  SetLabelTextOrNA(labels_[2], info.process_path);
  SetLabelTextOrNA(labels_[3], std::to_string(info.run_counter));
  // The empty check guards front(), which is undefined on an empty vector.
  SetLabelTextOrNA(labels_[4], info.last_run_time.empty() ? std::string() : FormatLocalTime(info.last_run_time.front()));
  std::string runs;
  for (size_t i = 0; i < info.last_run_time.size(); ++i) {
    // One run per line in stored order, so the first line repeats the time shown in
    // last_run_time_label.
    if (i > 0) runs += "\r\n";
    runs += FormatLocalTime(info.last_run_time[i]);
  }
  SetLabelTextOrNA(labels_[5], runs);
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& file : info.file_ref) {
    if (show_file(file)) files.emplace_back(file, file);
  }
  FillPlainLabels(load_file_list_, files);
}

// Sort tables.

const std::vector<SortColumn<sysq::KernelDumpInfo>>& BlueScreenTraits::Columns() {
  using R = sysq::KernelDumpInfo;
  // Built on the first call and then shared, so callers may hold the reference. Sorting uses the
  // raw fields, not the label texts: crash_time orders by its value, not by its formatted date.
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
  // revision_number compares as a number although the row shows it as text, so 9 comes before 10
  // in ascending order.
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
  // A layout without this box leaves the flag at its default, and the filter still applies.
  if (!box) return;
  // Runs before the handlers are attached, so showing the initial state cannot start a rebuild.
  box->Selected(*flag, false);
  // The handlers also hold the raw tab and a pointer to one of its members. Both die with the tab,
  // so the weak pointer must be tested before either is used.
  auto weak = tab->GetWeakPtr();
  for (bool value : {true, false}) {
    // value is captured by copy, giving one handler that stores true and one that stores false.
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
  // The two tests are independent: a system component without a display name appears only when
  // both boxes are ticked.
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
  // The flags are copied into the lambda, so a filter needs no live tab and never changes once
  // made. MakeRow and UpdateRow therefore ask for a new one each time.
  bool pe_only = show_pe_file_only_;
  bool ignore_system = ignore_system_file_;
  return [pe_only, ignore_system](const std::string& file) { return ShowsLoadedFile(file, pe_only, ignore_system); };
}

// Overridden because this row's SetInfo needs the file filter as a second argument. The tab code
// here keeps no pointer to the new row; it passes to the caller.
ui::Control* RecentlyRunListTab::MakeRow(const Record& record) {
  auto* row = new RecentlyRunListItem();
  row->SetInfo(record, FileFilter());
  return row;
}

bool RecentlyRunListTab::UpdateRow(ui::Control* control, const Record& record) {
  auto* row = dynamic_cast<RecentlyRunListItem*>(control);
  // A control of another type, or null, is left untouched, and false tells the caller that it was
  // not refilled.
  if (!row) return false;
  row->SetInfo(record, FileFilter());
  return true;
}

}  // namespace curavel
