/*
 * Builds the diagnosis page from its layout, forwards the user's clicks to the controller and
 * paints what the controller reports back. A click never changes the diagnosis status here: the
 * handler calls the controller, which answers through SetDiagnosisStatus and the Show...Result
 * methods. The stored status links the two directions, because it decides what the next click on
 * the analyze button means. Controls and cards are looked up or created once in Init and may stay
 * null when the layout lacks them, so later code tests each pointer before use.
 */
#include "curavel/ui/page/exception_diagnosis/ui_tab_exception_diagnosis.h"

#include "base/logging.h"
#include "curavel/ui/page/block_module/msgbox_block.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "ui/builder.h"
#include "ui/window.h"

namespace curavel {

namespace {

constexpr char kLayout[] = "curavel/ui_exception_diagnosis/ui_exception_diagnosis.xml";
constexpr char kGreatImage[] = "ui_exception_diagnosis\\great.svg";
constexpr char kGreatDisabledImage[] = "ui_exception_diagnosis\\great_disabled.svg";
constexpr int kSendFailedToastMs = 2000;

// Idle and any unknown status share the initial picture through the default branch, so a new
// status value still gives a valid icon.
const char* TitleImage(int32_t status) {
  switch (status) {
    case kAnalyzeRunning: return "ui_exception_diagnosis\\diagnose_doing.svg";
    case kAnalyzeGood: return "ui_exception_diagnosis\\diagnose_normal.svg";
    case kAnalyzeWarnings: return "ui_exception_diagnosis\\diagnose_warning.svg";
    default: return "ui_exception_diagnosis\\diagnose_init.svg";
  }
}

}  // namespace

// The controller gets a plain pointer to this page while the base classes are already built but
// Init has not run, so no control or card exists yet.
TabExceptionDiagnosisUI::TabExceptionDiagnosisUI()
    : controller_(std::make_shared<ExceptionDiagnosisController>(this)) {}

// Uninit comes before the reset because the controller is shared: dropping this reference need not
// destroy it, and it was given a plain pointer to a page that is now going away.
TabExceptionDiagnosisUI::~TabExceptionDiagnosisUI() {
  controller_->Uninit();
  controller_.reset();
}

ui::ScrollableBox* CreateTabExceptionDiagnosisPage() {
  auto* page = new TabExceptionDiagnosisUI();
  ui::WindowBuilder::Create(kLayout, nullptr, page);
  page->EnableScrollBar(true, false);
  return page;
}

// The lambda captures nothing and builds a new page on each call, so the factory can serve several
// windows one after another.
void InstallExceptionDiagnosisPage() {
  GetTopPageFactories().exception_diagnosis = [] { return CreateTabExceptionDiagnosisPage(); };
}

// The name is read anew on every call, so texts built later follow the current brand. Without UI
// services it is empty, and the texts are then formatted with an empty name.
std::string TabExceptionDiagnosisUI::DisplayName() const {
  UiServices* services = GetUiServices();
  return services ? services->GetCurrentBrandInfo().display_name : std::string();
}

// The order matters. The controller is initialised before the button setup asks it whether results
// can be sent, the cards are created before anything sets their state, and the idle status comes
// last because it writes to all of these controls. Each dynamic_cast gives null when the name is
// absent or belongs to another control type.
void TabExceptionDiagnosisUI::Init() {
  controller_->Init();
  btn_analyze_ = dynamic_cast<ui::Button*>(FindSubControl("btn_analyze"));
  btn_send_result_ = dynamic_cast<ui::Button*>(FindSubControl("btn_send_result"));
  if (btn_send_result_ && !controller_->CanSendMsgToBiz()) btn_send_result_->SetVisible(false);
  btn_great_ = dynamic_cast<ui::ButtonBox*>(FindSubControl("btn_great"));
  if (btn_great_) {
    btn_great_->SetKeyboardEnabled(false);
    btn_great_ico_ = btn_great_->FindSubControl("btn_great_ico");
  }
  btn_lousy_ = dynamic_cast<ui::ButtonBox*>(FindSubControl("btn_lousy"));
  text_title_ = dynamic_cast<ui::Label*>(FindSubControl("text_title"));
  ico_title_ = dynamic_cast<ui::Label*>(FindSubControl("ico_title"));
  analyze_list_ = dynamic_cast<ui::Box*>(FindSubControl("analyze_list"));
  // The third-party and virtual-desktop cards fill their slots of the layout.
  if (auto* slot = dynamic_cast<ui::Box*>(FindSubControl("third_diagnosis"))) {
    // The card receives only a weak pointer, so it does not keep the controller alive after the
    // page has let go of it.
    third_card_ = ThirdPartyCard::Create(controller_->AsWeakPtr());
    slot->Add(third_card_);
  }
  if (auto* slot = dynamic_cast<ui::Box*>(FindSubControl("vdi_diagnosis"))) {
    vdi_card_ = VdiCard::Create();
    slot->Add(vdi_card_);
  }
  controller_->SetBlockDialogFactory(&ShowBlockDialog);
  // These cards are appended behind whatever the layout already put into the list. With the two
  // slots for the third-party and virtual-desktop cards at positions 0 and 1, they land at 2, 3
  // and 4.
  if (analyze_list_) {
    sys_env_card_ = CreateSystemEnvironmentDiagnosisCard();
    analyze_list_->Add(sys_env_card_);
    net_card_ = CreateNetDiagnosisCard();
    analyze_list_->Add(net_card_);
    hardware_card_ = CreateHardwareDiagnosisCard();
    analyze_list_->Add(hardware_card_);
  }
  if (btn_analyze_) btn_analyze_->AttachClick(ui::BindForSupportsWeakPtr(&TabExceptionDiagnosisUI::OnBtnAnalyze, this));
  if (btn_send_result_) {
    btn_send_result_->AttachClick(ui::BindForSupportsWeakPtr(&TabExceptionDiagnosisUI::OnBtnSendResult, this));
  }
  if (btn_great_) btn_great_->AttachClick(ui::BindForSupportsWeakPtr(&TabExceptionDiagnosisUI::OnBtnGreat, this));
  if (btn_lousy_) btn_lousy_->AttachClick(ui::BindForSupportsWeakPtr(&TabExceptionDiagnosisUI::OnBtnLousy, this));
  SetDiagnosisStatus(kAnalyzeIdle);
}

// Only the initial and running looks are sent through here; a card's result look comes with its
// own result call, so finishing a diagnosis leaves the cards as those calls set them.
void TabExceptionDiagnosisUI::SetCardsState(CardState state) {
  if (sys_env_card_) sys_env_card_->SetState(state);
  if (net_card_) net_card_->SetState(state);
  if (hardware_card_) hardware_card_->SetState(state);
  if (third_card_) third_card_->SetState(state);
  if (vdi_card_) vdi_card_->SetState(state);
}

// Button state and icon change together so that they cannot disagree. A click on the button
// switches both off, and only the idle status switches them on again.
void TabExceptionDiagnosisUI::SetGreatUsable(bool usable) {
  if (!btn_great_) return;
  btn_great_->SetEnabled(usable);
  if (btn_great_ico_) btn_great_ico_->SetBkImage(usable ? kGreatImage : kGreatDisabledImage);
}

// The status is stored first, even an unknown one, because OnBtnAnalyze and OnBrandChanged act on
// it. An unknown value changes no text or button and only brings back the initial icon.
void TabExceptionDiagnosisUI::SetDiagnosisStatus(int32_t status) {
  status_ = status;
  const bool can_send = controller_ && controller_->CanSendMsgToBiz();
  switch (status) {
    case kAnalyzeIdle:
      if (btn_analyze_) btn_analyze_->SetTextId("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_START");
      if (btn_send_result_) btn_send_result_->SetVisible(false);
      if (text_title_ && controller_) {
        text_title_->SetText(FormatProductText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_INIT", DisplayName()));
      }
      SetGreatUsable(true);
      if (btn_great_) btn_great_->SetVisible(false);
      if (btn_lousy_) btn_lousy_->SetVisible(false);
      SetCardsState(CardState::kInit);
      break;
    // The rating buttons are not touched here, so a restart has to pass through idle, which hides
    // them and makes the great button usable again.
    case kAnalyzeRunning:
      if (btn_analyze_) btn_analyze_->SetTextId("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_CANCEL");
      if (btn_send_result_) btn_send_result_->SetVisible(false);
      if (text_title_) text_title_->SetText(GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_WORKING"));
      SetCardsState(CardState::kRunning);
      break;
    case kAnalyzeGood:
    case kAnalyzeWarnings:
      if (btn_analyze_) btn_analyze_->SetTextId("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_RESTART");
      // Idle and running have hidden the button, so without a product to send to it simply stays
      // hidden. It is enabled again because an earlier send may have left it disabled.
      if (btn_send_result_ && can_send) {
        btn_send_result_->SetVisible(true);
        btn_send_result_->SetEnabled(true);
      }
      if (text_title_) {
        // The warning count is read from the controller at this moment, so it must be complete
        // before the status is set. A total of 7 puts "7" into the title.
        text_title_->SetText(status == kAnalyzeGood
                                 ? GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_NORMAL")
                                 : FormatLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_WARNING",
                                                      {std::to_string(GetTotalWarnings())}));
      }
      if (btn_great_) btn_great_->SetVisible(true);
      if (btn_lousy_) btn_lousy_->SetVisible(true);
      break;
    default:
      break;
  }
  if (ico_title_) ico_title_->SetBkImage(TitleImage(status));
}

void TabExceptionDiagnosisUI::OnBrandChanged(const zel::plugin::brand_info::BasicBrandInfo& brand) {
  // Of the titles only the idle one contains the brand name, so a running or finished title is
  // left alone. The send button is relabelled in any status, even while hidden.
  if (status_ == kAnalyzeIdle && text_title_) {
    text_title_->SetText(FormatProductText("STRING_TAB_EXCEPTION_DIAGNOSIS_TITLE_INIT", brand.display_name));
  }
  if (btn_send_result_) {
    btn_send_result_->SetText(
        FormatProductText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_RESULT", brand.display_name));
  }
}

void TabExceptionDiagnosisUI::ShowSecuritySoftwareResult(const zel::sysinfo::ThirdSoftwareInfo& info,
                                                         bool has_firewall) {
  // The card takes the two warning counts from the controller along with the data, so the
  // controller must have counted them before it makes this call.
  if (third_card_ && controller_) {
    third_card_->ShowSecuritySoftware(info, has_firewall, controller_->GetSecureSoftwareWarnings(),
                                      controller_->GetFirewallWarnings());
  }
}

void TabExceptionDiagnosisUI::ShowBlockModulesResult(const zel::plugin::module_block::BlockModuleLists& lists) {
  if (third_card_) third_card_->ShowBlockModules(lists);
}

void TabExceptionDiagnosisUI::ShowVdiResult(const zel::sysinfo::VdiManufacturer& bios, bool is_vm) {
  if (vdi_card_) vdi_card_->ShowResult(bios, is_vm);
}

void TabExceptionDiagnosisUI::ShowHardwareResult(const zel::sysinfo::SystemUsage& average,
                                                 const HardwareThreshold& threshold,
                                                 const HardwareWarningFlags& flags) {
  if (hardware_card_) hardware_card_->ShowResult(average, threshold, flags);
}

void TabExceptionDiagnosisUI::ShowNetworkResult(const NetDiagnosisCardData& data) {
  if (net_card_ && controller_) net_card_->ShowResult(data);
}

void TabExceptionDiagnosisUI::ShowSystemEnvironmentResult(const std::vector<SysEnvItemInfo>& rows) {
  if (sys_env_card_) sys_env_card_->ShowResult(rows);
}

bool TabExceptionDiagnosisUI::OnBtnAnalyze(ui::EventArgs*) {
  if (!controller_) return true;
  switch (status_) {
    case kAnalyzeIdle:
      controller_->StartDiagnosis(false);
      break;
    case kAnalyzeRunning:
      controller_->CancelDiagnosis(true);
      controller_->OnCancelDiagnoseButtonClick();
      break;
    // Both finished statuses land here and start with true, which marks a restart; the first start
    // from idle passes false.
    default:
      controller_->StartDiagnosis(true);
      break;
  }
  return true;
}

bool TabExceptionDiagnosisUI::OnBtnSendResult(ui::EventArgs*) {
  LOG(INFO) << "OnBtnSendResult";
  if (btn_send_result_) {
    if (ui::Window* window = GetWindow()) window->ClearHover();
    // Disabling the button before the request goes out keeps a second click from starting another
    // send while the reply is pending.
    btn_send_result_->SetEnabled(false);
    btn_send_result_->SetText(GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SENDING"));
  }
  if (controller_) {
    // The reply can arrive after the page is gone, so the callback holds a weak pointer and does
    // nothing when it is empty. The downcast holds because the pointer was taken from this very
    // page.
    auto weak = GetWeakPtr();
    controller_->OnSendMsgToBizButtonClick([weak](int code) {
      if (auto* page = static_cast<TabExceptionDiagnosisUI*>(static_cast<ui::Control*>(weak.get()))) {
        page->OnSendResultReply(code);
      }
    });
  }
  return true;
}

// Code 0 closes the main window and returns early, so the button is not restored. Every other code
// shows a toast and makes the button usable for another try; 3 and 4 share one text, and codes
// without a case, such as 1 or 99, get the general failure text.
void TabExceptionDiagnosisUI::OnSendResultReply(int code) {
  std::string text;
  switch (code) {
    case 0:
      UINotify::GetInstance()->CloseMainWindow();
      return;
    case 2:
      text = GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED_TIMEOUT");
      break;
    case 3:
    case 4:
      text = FormatProductText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED_CLOSE", DisplayName());
      break;
    case 5:
      text = FormatProductText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED_HUNG", DisplayName());
      break;
    default:
      text = GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_FAILED");
      break;
  }
  if (UiServices* services = GetUiServices()) services->ShowToast(text, kToastError, nullptr, kSendFailedToastMs);
  if (btn_send_result_) {
    btn_send_result_->SetEnabled(true);
    btn_send_result_->SetText(FormatProductText("STRING_TAB_EXCEPTION_DIAGNOSIS_BTN_SEND_RESULT", DisplayName()));
  }
}

bool TabExceptionDiagnosisUI::OnBtnGreat(ui::EventArgs*) {
  SetGreatUsable(false);
  if (controller_) controller_->OnResultGreat();
  return true;
}

bool TabExceptionDiagnosisUI::OnBtnLousy(ui::EventArgs*) {
  if (controller_) controller_->OnResultLousy();
  return true;
}

void TabExceptionDiagnosisUI::HandleMessageTemplate(ui::EventArgs& msg) {
  // Page notifications end here even when their code is unknown; they do not reach the base class.
  if (msg.Type == PageNotifyEvent) {
    if (msg.wParam == kPageNotifyRecoverState) {
      const bool recover = msg.lParam != 0;
      if (btn_analyze_) btn_analyze_->SetEnabled(!recover);
      // Leaving recover mode also cancels, which takes a restored result off the page and returns
      // it to idle.
      if (!recover && controller_) controller_->CancelDiagnosis(true);
    } else if (msg.wParam == kPageNotifyCollectUserData) {
      if (controller_) controller_->SaveDiagnosisUserData();
    }
    return;
  }
  if (msg.Type == ProductRequestEvent) {
    if (controller_) {
      // The source is set before the running check, so a diagnosis already under way is also
      // marked as requested by the product, although it is not started again.
      controller_->SetAutoDiagnoseSource();
      if (controller_->GetAnalyzeStatus() != kAnalyzeRunning) controller_->StartDiagnosis(true);
    }
    return;
  }
  TabContent::HandleMessageTemplate(msg);
}

}  // namespace curavel
