// The third-party card of the exception diagnosis page: modules found in the
// product (with the entry points for blocking them), security software and
// the firewall, each a collapsible section.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_THIRD_PARTY_CARD_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_THIRD_PARTY_CARD_H_

#include <cstdint>
#include <string>

#include "base/weak_ptr.h"
#include "curavel/ui/page/block_module/block_module_controller_base.h"
#include "curavel/ui/page/exception_diagnosis/card_style.h"
#include "plugins/module_block/public/module_block_records.h"
#include "plugins/system_info/public/records.h"
#include "ui/box.h"
#include "ui/types.h"

namespace curavel {

inline constexpr char kThirdPartyCardLayout[] = "curavel/ui_exception_diagnosis/ui_third_diagnsosis.xml";
inline constexpr char kModuleRowLayout[] = "curavel/ui_exception_diagnosis/ui_third_diagnsosis_module.xml";

// Orders UTF-8 texts by their UTF-16 code units (so letter case matters and
// characters beyond U+FFFF sort below U+E000..U+FFFF).
struct Utf16Less {
  bool operator()(const std::string& a, const std::string& b) const;
};

// The text of a security product's state: on (0), unknown (-1) or off.
std::string SecurityStateText(int32_t state);
// The Windows service state's plain name ("running" for 4, "unknown" for
// values outside 1..7).
std::string ServiceStateName(int32_t state);

class ThirdPartyCard : public ui::VBox {
 public:
  // A new card filled from its layout; `controller` blocks and unblocks.
  static ThirdPartyCard* Create(base::WeakPtr<BlockModuleControllerBase> controller);

  explicit ThirdPartyCard(base::WeakPtr<BlockModuleControllerBase> controller);
  ~ThirdPartyCard() override;
  std::string GetType() const override { return "ThirdPartyCard"; }
  void Init() override;

  // kInit collapses every section and gives the idle look, kRunning the
  // running look; the results set the others.
  void SetState(CardState state);
  void ShowSecuritySoftware(const zel::sysinfo::ThirdSoftwareInfo& info, bool firewall_listed,
                            int32_t secure_warnings, int32_t firewall_warning);
  void ShowBlockModules(const zel::plugin::module_block::BlockModuleLists& lists);

  // Click handlers; each answers true.
  bool OnDllBlockClick(ui::EventArgs* args);
  bool OnDllUnblockClick(ui::EventArgs* args);
  bool OnSectionButtonClick(ui::EventArgs* args);
  bool OnListButtonClick(ui::EventArgs* args);

 private:
  // A section: its box and its frame.
  struct Section {
    ui::Box* box = nullptr;
    CardFrame frame;
  };
  Section FindSection(const std::string& name);

  base::WeakPtr<BlockModuleControllerBase> controller_;
  Section module_;
  Section secures_;
  Section firewall_;
  ui::Box* module_list_ = nullptr;
  ui::Control* dll_block_div_ = nullptr;
  ui::Control* dll_block_ = nullptr;
  ui::Control* dll_unblock_ = nullptr;
  CardList products_;
  CardList drivers_;
  ui::Box* firewall_list_ = nullptr;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_THIRD_PARTY_CARD_H_
