/*
 * Fills a three-section diagnosis card: modules found in the process, security products with their
 * drivers, and the firewall. Create builds the controls from the layout; Init must follow, since
 * it looks up the sections, lists and buttons that the later calls write to. Each Show call
 * empties its lists, adds fresh rows and then sets the result state of its sections. The module
 * rows keep their own data, and a click on the block button collects paths from those rows and
 * hands them to the controller. The controller is held weakly, so clicks check that it still
 * exists.
 */
#include "curavel/ui/page/exception_diagnosis/third_party_card.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/exception_diagnosis/card_style.h"
#include "ui/builder.h"
#include "ui/controls.h"

namespace curavel {

namespace mb = zel::plugin::module_block;

namespace {

constexpr char kNullText[] = "STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_NULL";

// A control that is missing from the layout, or is not a label, is skipped silently.
void SetLabel(ui::Box* row, const char* name, const std::string& text) {
  if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(name))) label->SetText(text);
}

// One row may stand for several modules: type 0 rows gather an application's modules, type 1 rows
// hold a single path.
struct BlockItemInfo {
  // Set by the map whose module created the row. It picks the mark and colour, and OnDllBlockClick
  // passes on only rows that have it.
  bool from_unblock = false;
  bool placeholder = false;
  int32_t type = 0;
  std::string app_name;
  std::set<std::string> features;
  // Full paths, because the controller receives them as they are; the base names are made only for
  // display.
  std::set<std::string> modules;
};

// A row of the module list.
class BlockItem : public ui::HBox {
 public:
  explicit BlockItem(BlockItemInfo info) : info_(std::move(info)) {}
  std::string GetType() const override { return "BlockItem"; }
  const BlockItemInfo& info() const { return info_; }
  void Fill() {
    if (auto* icon = FindSubControl("icon")) icon->SetBkImage(RowMarkIcon(info_.from_unblock));
    SetLabel(this, "item_1", info_.app_name);
    if (auto* detail = dynamic_cast<ui::Label*>(FindSubControl("item_2"))) {
      detail->SetText(DetailText());
      detail->SetTextColor(RowMarkColor(info_.from_unblock));
      detail->SetVisible(!info_.placeholder);
    }
    // Rows offer no buttons of their own here; blocking and unblocking go through the card's
    // dll_block and dll_unblock.
    for (const char* name : {"block_btn", "openurl_btn"}) {
      if (auto* button = FindSubControl(name)) button->SetVisible(false);
    }
  }

 private:
  // Modules with base names x.dll and y.dll give "x.dll,y.dll " followed by the boost tip for a
  // nonzero type, or by the feature sentence for type 0. Without features the text ends at the
  // space.
  std::string DetailText() const {
    std::string names;
    for (const std::string& module : info_.modules) {
      if (!names.empty()) names += ",";
      names += BaseName(module);
    }
    names += " ";
    if (info_.type != 0) return names + GetLanguageText("STRING_TAB_BLOCK_MODULE_TEXT_DETECT_BOOST_TIPS");
    if (info_.features.empty()) return names;
    return names + FormatLanguageText("STRING_TAB_BLOCK_MODULE_TEXT_INJECT_DETAIL",
                                      {GetUiServices()->GetFeatureNames(info_.features)});
  }

  BlockItemInfo info_;
};

// Filled before it joins the list: no re-layout per text, and the mark's
// image loads when first drawn.
template <typename Row>
Row* AddRow(ui::Box* list, Row* row, const char* layout) {
  // This has to come first: Fill finds its controls by name among the children built here.
  ui::WindowBuilder::Create(layout, nullptr, row);
  row->Fill();
  list->Add(row);
  return row;
}

// A row of the security and firewall lists.
void AddSoftRow(ui::Box* list, bool warning, const std::string& first, const std::string& second) {
  AddMarkedRow(list, warning, first, second, RowMarkColor(warning));
}

// A map's entries in UTF-16 order of their keys.
std::vector<const std::pair<const std::string, mb::BlockModuleInfo>*> InUtf16Order(
    const std::map<std::string, mb::BlockModuleInfo>& map) {
  // The pointers refer to the caller's map, so the result is valid only while that map lives and
  // keeps its entries. The order matters to ShowBlockModules, where the first module of an
  // application supplies the row's features.
  std::map<std::string, const std::pair<const std::string, mb::BlockModuleInfo>*, Utf16Less> sorted;
  for (const auto& entry : map) sorted.emplace(entry.first, &entry);
  std::vector<const std::pair<const std::string, mb::BlockModuleInfo>*> out;
  out.reserve(sorted.size());
  for (const auto& [key, entry] : sorted) out.push_back(entry);
  return out;
}

}  // namespace

bool Utf16Less::operator()(const std::string& a, const std::string& b) const {
  // UTF-8 bytes sort as code points; UTF-16 differs only where a character
  // beyond U+FFFF (surrogates, lead byte F0..F4) meets one of U+E000..U+FFFF
  // (lead byte EE or EF). Compared in place, without converting.
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  // One string is a prefix of the other, so the shorter sorts first. Equal strings give false,
  // which std::map needs to recognise equal keys.
  if (i == n) return a.size() < b.size();
  // The first difference may fall on a continuation byte, so step back to the lead byte. In valid
  // UTF-8 the bytes before i are equal, so the same start serves both strings.
  size_t start = i;
  while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80) --start;
  auto lead_a = static_cast<unsigned char>(a[start]);
  auto lead_b = static_cast<unsigned char>(b[start]);
  bool high_a = lead_a == 0xEE || lead_a == 0xEF;
  bool high_b = lead_b == 0xEE || lead_b == 0xEF;
  // Example: U+1F600 is F0 9F 98 80 and U+FF21 is EF BC A1. By bytes the first is larger, but in
  // UTF-16 it begins with D83D, below FF21, so it must sort first.
  if (lead_a >= 0xF0 && high_b) return true;
  if (lead_b >= 0xF0 && high_a) return false;
  // The casts matter where char is signed: there C3 would be negative and sort before the letter z
  // (7A).
  return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
}

// Every value other than 0 and -1 reads as off. Antivirus and firewall products share this
// mapping.
std::string SecurityStateText(int32_t state) {
  if (state == 0) return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_ON");
  if (state == -1) return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_UNKNOWN");
  return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_OFF");
}

std::string ServiceStateName(int32_t state) {
  // The order follows the Windows service states, from SERVICE_STOPPED (1) to SERVICE_PAUSED (7),
  // so state 4 reads index 3, "running".
  static constexpr const char* kNames[] = {"stopped", "starting", "stopping", "running",
                                           "about to continue", "pausing", "paused"};
  // Guards the index below: 0, 8 or a negative state yields "unknown" instead of reading outside
  // the table.
  if (state < 1 || state > 7) return "unknown";
  return kNames[state - 1];
}

ThirdPartyCard* ThirdPartyCard::Create(base::WeakPtr<BlockModuleControllerBase> controller) {
  auto* card = new ThirdPartyCard(std::move(controller));
  ui::WindowBuilder::Create(kThirdPartyCardLayout, nullptr, card);
  return card;
}

ThirdPartyCard::ThirdPartyCard(base::WeakPtr<BlockModuleControllerBase> controller)
    : controller_(std::move(controller)) {}

ThirdPartyCard::~ThirdPartyCard() = default;

ThirdPartyCard::Section ThirdPartyCard::FindSection(const std::string& name) {
  auto* box = dynamic_cast<ui::Box*>(FindSubControl(name));
  Section section{box, CardFrame::Find(box, "content_div")};
  // All three sections share one handler, which offers the sender to each frame in turn.
  section.frame.BindButtons(ui::BindForSupportsWeakPtr(&ThirdPartyCard::OnSectionButtonClick, this));
  return section;
}

void ThirdPartyCard::Init() {
  module_ = FindSection("third_module");
  secures_ = FindSection("secures");
  firewall_ = FindSection("firewall");
  // Searched inside the section's box because the firewall section uses the same control name for
  // its own list.
  module_list_ = dynamic_cast<ui::Box*>(FindIn(module_.box, "result_content_div_list"));
  dll_block_div_ = FindIn(module_.box, "dll_block_div");
  dll_block_ = FindIn(dll_block_div_, "dll_block");
  dll_unblock_ = FindIn(module_.box, "dll_unblock");
  products_ = CardList::Find(secures_.box, "result_content_div_secures");
  drivers_ = CardList::Find(secures_.box, "result_content_div_drivers");
  firewall_list_ = dynamic_cast<ui::Box*>(FindIn(firewall_.box, "result_content_div_list"));

  if (dll_block_) dll_block_->AttachClick(ui::BindForSupportsWeakPtr(&ThirdPartyCard::OnDllBlockClick, this));
  if (dll_unblock_) dll_unblock_->AttachClick(ui::BindForSupportsWeakPtr(&ThirdPartyCard::OnDllUnblockClick, this));
  for (const CardList* list : {&products_, &drivers_}) {
    list->BindButtons(ui::BindForSupportsWeakPtr(&ThirdPartyCard::OnListButtonClick, this));
  }
  if (dll_block_div_) dll_block_div_->SetVisible(false);
}

void ThirdPartyCard::SetState(CardState state) {
  for (const Section* section : {&module_, &secures_, &firewall_}) section->frame.SetState(state);
}

void ThirdPartyCard::ShowBlockModules(const mb::BlockModuleLists& lists) {
  if (dll_block_div_) dll_block_div_->SetVisible(false);
  if (module_list_) {
    module_list_->RemoveAll();
    // The placeholder depends on the maps themselves, not on the rows: maps holding only types
    // other than 0 and 1 leave the list without rows.
    if (lists.block.empty() && lists.unblock.empty()) {
      BlockItemInfo info;
      info.placeholder = true;
      info.app_name = GetLanguageText(kNullText);
      AddRow(module_list_, new BlockItem(std::move(info)), kModuleRowLayout);
    } else {
      // Keyed by application name for type 0 and by path for type 1. If the block map has x.dll
      // and the unblock map y.dll, both type 0 of application Foo, one row Foo lists both, with
      // from_unblock false because the block map is read first.
      std::map<std::string, BlockItemInfo, Utf16Less> rows;
      for (const auto* map : {&lists.block, &lists.unblock}) {
        bool from_unblock = map == &lists.unblock;
        for (const auto* entry : InUtf16Order(*map)) {
          const std::string& path = entry->first;
          const mb::BlockModuleInfo& module = entry->second;
          if (module.type != 0 && module.type != 1) continue;
          const std::string& key = module.type == 0 ? module.app_name : path;
          auto it = rows.find(key);
          if (it != rows.end()) {
            // A normal module joins its application's row whatever map the
            // row came from; a boost module is one row per path.
            if (module.type == 0) it->second.modules.insert(path);
            continue;
          }
          BlockItemInfo info;
          info.from_unblock = from_unblock;
          info.type = module.type;
          info.app_name = module.app_name;
          // Taken from the first module of the row; modules that join later add their path but not
          // their features.
          if (module.type == 0) info.features = module.feature;
          info.modules.insert(path);
          rows.emplace(key, std::move(info));
        }
      }
      for (auto& [key, info] : rows) AddRow(module_list_, new BlockItem(std::move(info)), kModuleRowLayout);
      if (dll_block_div_) dll_block_div_->SetVisible(false);
    }
  }
  // Judged by the whole unblock map, including entries whose type got no row.
  module_.frame.ShowResult(ResultState(!lists.unblock.empty()));
}

void ThirdPartyCard::ShowSecuritySoftware(const zel::sysinfo::ThirdSoftwareInfo& info, bool firewall_listed,
                                          int32_t secure_warnings, int32_t firewall_warning) {
  if (products_.list) {
    products_.list->RemoveAll();
    if (info.antivirus.empty()) AddSoftRow(products_.list, false, GetLanguageText(kNullText), "");
    for (const auto& product : info.antivirus) {
      // A product is marked when it is on or its state is unknown; one that is off is listed
      // unmarked.
      AddSoftRow(products_.list, product.state == 0 || product.state == -1, product.name,
                 SecurityStateText(product.state));
    }
  }
  if (drivers_.list) {
    drivers_.list->RemoveAll();
    if (info.drivers.empty()) AddSoftRow(drivers_.list, false, GetLanguageText(kNullText), "");
    // Each driver is marked whatever its state. Path C:\d\foo.sys, server name foo and state 4
    // give "C:\d\foo.sys  [The foo is running]".
    for (const auto& driver : info.drivers) {
      // A fixed pattern: the outside texts are only ever its arguments.
      AddSoftRow(drivers_.list, true, driver.product_name,
                 driver.full_path + "  [The " + driver.server_name + " is " + ServiceStateName(driver.state) + "]");
    }
  }
  products_.SetShown(true);
  drivers_.SetShown(true);
  // The warning counts come from the caller and are not derived from the rows added above.
  secures_.frame.ShowResult(ResultState(secure_warnings != 0));

  if (firewall_list_) {
    firewall_list_->RemoveAll();
    if (info.firewall.empty()) AddSoftRow(firewall_list_, false, GetLanguageText(kNullText), "");
    for (const auto& product : info.firewall) {
      AddSoftRow(firewall_list_, false, product.name, SecurityStateText(product.state));
    }
    // The current application's row follows the products, or the placeholder when there are none.
    // In this list it alone can be marked.
    if (firewall_listed) {
      const auto& app = info.current_app;
      std::string text;
      if (app.state == 0) {
        text = GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_FIREWALL_BLOCK");
      } else {
        // The Windows firewall profile bits. State 5 is 1 + 4, so the text names the domain and
        // public profiles joined by "+"; a nonzero state with none of these bits leaves the
        // parentheses empty.
        static constexpr std::pair<int32_t, const char*> kProfiles[] = {
            {1, "STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_FIREWALL_DOMAIN"},
            {2, "STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_FIREWALL_PRIVATE"},
            {4, "STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_FIREWALL_PUBLIC"}};
        std::string profiles;
        for (const auto& [bit, id] : kProfiles) {
          if (!(app.state & bit)) continue;
          if (!profiles.empty()) profiles += "+";
          profiles += GetLanguageText(id);
        }
        text = GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_FIREWALL_ALLOW") + ":(" + profiles + ")";
      }
      AddSoftRow(firewall_list_, app.state == 0, app.name, text);
    }
  }
  firewall_.frame.ShowResult(ResultState(firewall_warning != 0));
}

bool ThirdPartyCard::OnDllBlockClick(ui::EventArgs*) {
  BlockModuleControllerBase* controller = controller_.get();
  if (!module_list_ || !controller) return true;
  // Paths are split by row type because the controller takes the two kinds as separate sets. With
  // no matching rows it is still called, with both sets empty.
  std::set<std::string> normal;
  std::set<std::string> boost;
  for (ui::Control* child : module_list_->items()) {
    auto* row = dynamic_cast<BlockItem*>(child);
    if (!row || row->info().placeholder || !row->info().from_unblock) continue;
    const BlockItemInfo& info = row->info();
    if (info.type == 0) normal.insert(info.modules.begin(), info.modules.end());
    else if (info.type == 1) boost.insert(info.modules.begin(), info.modules.end());
  }
  controller->DllBlock(normal, boost, false, false);
  return true;
}

bool ThirdPartyCard::OnDllUnblockClick(ui::EventArgs*) {
  if (BlockModuleControllerBase* controller = controller_.get()) controller->DllUnBlock();
  return true;
}

bool ThirdPartyCard::OnSectionButtonClick(ui::EventArgs* args) {
  ui::Control* sender = args ? args->pSender : nullptr;
  for (const Section* section : {&module_, &secures_, &firewall_}) section->frame.OnButtonClick(sender);
  return true;
}

bool ThirdPartyCard::OnListButtonClick(ui::EventArgs* args) {
  // Without event arguments the lists are still called, with a null sender.
  ui::Control* sender = args ? args->pSender : nullptr;
  for (const CardList* list : {&products_, &drivers_}) list->OnButtonClick(sender);
  return true;
}

}  // namespace curavel
