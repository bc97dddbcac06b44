// The five lists of the advanced diagnostics page: their rows, their traits
// for the shared frame and the tabs themselves.
#ifndef CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_LIST_TABS_H_
#define CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_LIST_TABS_H_

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "curavel/ui/page/advanced_diagnostics/list_tab_frame.h"
#include "plugins/system_info/public/querier_records.h"
#include "plugins/system_info/public/recently_run_info.h"

namespace curavel {

namespace sysq = zel::plugin::system_info_querier;

// The last component of a Windows path ("E:\drivers\x.sys" gives "x.sys").
std::string WindowsPathFileName(const std::string& path);

// Whether a loaded file of a recently run program is listed.
bool ShowsLoadedFile(const std::string& path, bool pe_files_only, bool ignore_system_files);

// Shows one kernel dump, including its stack lines. SetInfo may be called repeatedly, each call
// replacing the previous dump.
class BlueScreenListItem : public ui::ListContainerElement {
 public:
  BlueScreenListItem();
  void SetInfo(const sysq::KernelDumpInfo& info);

 private:
  // Indexed by position, in the order of the names listed in the constructor. Index 6 is the crash
  // module, whose colour changes with the record.
  std::array<ui::Label*, 8> labels_{};
  // Found by name in the loaded layout and not created by this class; SetInfo refills it with one
  // line per stack item.
  ui::ListBox* stack_list_ = nullptr;
  // The layout's colour of the crash module, given back when a reused row
  // shows a dump without one.
  std::string module_color_;
};

// Shows one installed program using labels only, with no detail controls.
class InstalledSoftwareListItem : public ui::ListContainerElement {
 public:
  InstalledSoftwareListItem();
  void SetInfo(const sysq::InstalledSoftwareInfo& info);

 private:
  std::array<ui::Label*, 6> labels_{};
};

// Shows one update; its result code appears in hexadecimal and its description in a separate rich
// text control.
class InstalledUpdateListItem : public ui::ListContainerElement {
 public:
  InstalledUpdateListItem();
  void SetInfo(const sysq::InstalledUpdateInfo& info);

 private:
  std::array<ui::Label*, 7> labels_{};
  // Tested for null before use, so a layout without this control still shows the labels.
  ui::RichEdit* description_ = nullptr;
};

// Shows one crash event, with the event's key and value pairs as "key=value" lines in a nested
// list.
class RecentlyCrashListItem : public ui::ListContainerElement {
 public:
  RecentlyCrashListItem();
  void SetInfo(const sysq::RecentlyCrashInfo& info);

 private:
  std::array<ui::Label*, 4> labels_{};
  ui::ListBox* detail_list_ = nullptr;
};

// Shows one program with its run times and the files it loaded. It is the only row whose content
// depends on tab settings as well as on the record.
class RecentlyRunListItem : public ui::ListContainerElement {
 public:
  RecentlyRunListItem();
  // show_file returns true for each loaded file to be listed. It is called without a check, so it
  // must hold a function: calling an empty std::function throws.
  void SetInfo(const sysq::RecentlyRunInfo& info, const std::function<bool(const std::string&)>& show_file);

 private:
  std::array<ui::Label*, 6> labels_{};
  // Holds only the files that passed show_file in the latest SetInfo, so it can be empty although
  // the record names files.
  ui::ListBox* load_file_list_ = nullptr;
};

// Compile-time description of one list for ListTab: the record and row types, the names and start
// values, and the JSON conversions. All members are static, so no object is needed. The other four
// traits offer the same set of names, and a new list has to do so too.
struct BlueScreenTraits {
  using Record = sysq::KernelDumpInfo;
  using Row = BlueScreenListItem;
  static constexpr const char* kQuerierType = "kernel_dump_querier";
  static constexpr const char* kUserDataKey = "blue_screen_list";
  static constexpr const char* kLayout = "curavel/ui_page_advanced_diagnostics/blue_screen_list_tab.xml";
  static constexpr const char* kListName = "blue_screen_list";
  // True for the dump, crash and recent-run lists, false for software and updates.
  static constexpr bool kNeedsElevation = true;
  static constexpr int kInitialSortType = 1;
  static Record ReadRecord(const nlohmann::json& j) { return sysq::KernelDumpInfoFromJson(j); }
  // The sysq:: qualifier is needed: inside the struct a plain ToJson(r) would find this member and
  // call itself.
  static nlohmann::json ToJson(const Record& r) { return sysq::ToJson(r); }
  // Defined in the .cc file, where the comparison templates and the Column helper live.
  static const std::vector<SortColumn<Record>>& Columns();
};

struct InstalledSoftwareTraits {
  using Record = sysq::InstalledSoftwareInfo;
  using Row = InstalledSoftwareListItem;
  static constexpr const char* kQuerierType = "installed_software_querier";
  static constexpr const char* kUserDataKey = "installed_software_list";
  static constexpr const char* kLayout = "curavel/ui_page_advanced_diagnostics/installed_software_list_tab.xml";
  static constexpr const char* kListName = "installed_software_list";
  static constexpr bool kNeedsElevation = false;
  static constexpr int kInitialSortType = 1;
  static Record ReadRecord(const nlohmann::json& j) { return sysq::InstalledSoftwareInfoFromJson(j); }
  static nlohmann::json ToJson(const Record& r) { return sysq::ToJson(r); }
  static const std::vector<SortColumn<Record>>& Columns();
};

struct InstalledUpdateTraits {
  using Record = sysq::InstalledUpdateInfo;
  using Row = InstalledUpdateListItem;
  static constexpr const char* kQuerierType = "installed_update_querier";
  static constexpr const char* kUserDataKey = "installed_update_list";
  static constexpr const char* kLayout = "curavel/ui_page_advanced_diagnostics/installed_update_list_tab.xml";
  // The update tab's layout names its list like the software tab's.
  static constexpr const char* kListName = "installed_software_list";
  static constexpr bool kNeedsElevation = false;
  static constexpr int kInitialSortType = 1;
  static Record ReadRecord(const nlohmann::json& j) { return sysq::InstalledUpdateInfoFromJson(j); }
  static nlohmann::json ToJson(const Record& r) { return sysq::ToJson(r); }
  static const std::vector<SortColumn<Record>>& Columns();
};

// The crash row also has a detail list, but its key and value pairs take no part in sorting;
// Columns covers only the process, path, event name and event time.
struct RecentlyCrashTraits {
  using Record = sysq::RecentlyCrashInfo;
  using Row = RecentlyCrashListItem;
  static constexpr const char* kQuerierType = "recently_crash_querier";
  static constexpr const char* kUserDataKey = "recently_crash_list";
  static constexpr const char* kLayout = "curavel/ui_page_advanced_diagnostics/recently_crash_list_tab.xml";
  static constexpr const char* kListName = "recently_crash_list";
  static constexpr bool kNeedsElevation = true;
  static constexpr int kInitialSortType = 1;
  static Record ReadRecord(const nlohmann::json& j) { return sysq::RecentlyCrashInfoFromJson(j); }
  static nlohmann::json ToJson(const Record& r) { return sysq::ToJson(r); }
  static const std::vector<SortColumn<Record>>& Columns();
};

struct RecentlyRunTraits {
  using Record = sysq::RecentlyRunInfo;
  using Row = RecentlyRunListItem;
  static constexpr const char* kQuerierType = "recently_run_querier";
  static constexpr const char* kUserDataKey = "recently_run_list";
  static constexpr const char* kLayout = "curavel/ui_page_advanced_diagnostics/recently_run_list_tab.xml";
  static constexpr const char* kListName = "recently_run_list";
  static constexpr bool kNeedsElevation = true;
  // The other four lists start with 1.
  static constexpr int kInitialSortType = 2;
  static Record ReadRecord(const nlohmann::json& j) { return sysq::RecentlyRunInfoFromJson(j); }
  static nlohmann::json ToJson(const Record& r) { return sysq::ToJson(r); }
  static const std::vector<SortColumn<Record>>& Columns();
};

// Adds no controls or filters, so the behaviour comes from ListTab and the traits alone.
class BlueScreenListTab : public ListTab<BlueScreenTraits> {
 public:
  std::string GetType() const override { return "BlueScreenListTab"; }
};

// Filters whole records: a hidden program gets no row at all.
class InstalledSoftwareListTab : public ListTab<InstalledSoftwareTraits> {
 public:
  std::string GetType() const override { return "InstalledSoftwareListTab"; }

 protected:
  void InitExtraControls() override;
  // Hides system components and nameless entries unless the matching flag is set. It only reads
  // the flags, so they must be stored before the rows are rebuilt.
  bool ShowsRecord(const Record& record) const override;

 private:
  // Both flags start false, so the list opens with the fewest entries. The check box handlers
  // write to them through pointers, so they have to remain members of the tab.
  bool show_without_display_name_ = false;
  bool show_system_component_ = false;
};

class InstalledUpdateListTab : public ListTab<InstalledUpdateTraits> {
 public:
  std::string GetType() const override { return "InstalledUpdateListTab"; }
};

class RecentlyCrashListTab : public ListTab<RecentlyCrashTraits> {
 public:
  std::string GetType() const override { return "RecentlyCrashListTab"; }
};

// Filters inside the rows and not the records: a program keeps its row even when all its loaded
// files are hidden. For that reason it overrides how rows are made and updated and leaves
// ShowsRecord alone.
class RecentlyRunListTab : public ListTab<RecentlyRunTraits> {
 public:
  std::string GetType() const override { return "RecentlyRunListTab"; }

 protected:
  void InitExtraControls() override;
  ui::Control* MakeRow(const Record& record) override;
  // Refills an existing row under the current flags, and returns false when the control is not a
  // RecentlyRunListItem.
  bool UpdateRow(ui::Control* control, const Record& record) override;

 private:
  std::function<bool(const std::string&)> FileFilter() const;
  // Both flags start true, so at first a row lists only .dll and .exe files that ShowsLoadedFile
  // does not place under the Windows directory. Clearing a box widens the list.
  bool show_pe_file_only_ = true;
  bool ignore_system_file_ = true;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_LIST_TABS_H_
