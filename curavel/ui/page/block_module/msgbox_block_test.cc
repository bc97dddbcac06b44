/*
 * Drives the block dialog inside a real main window: a controller opens it, the test clicks its
 * controls, and the outcome is read from the recorded choices, the payloads that reached the fake
 * "module_block" object, the toasts and the number of items in the dialog layer. The fixture puts
 * a recording step between the dialog and the controller, so one click is seen both as the
 * dialog's answer and as the controller's action. Window and layer have to exist before a dialog
 * is asked for, since the dialog is shown in that layer.
 */
#include "curavel/ui/page/block_module/msgbox_block.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "plugins/module_block/public/module_block_records.h"

namespace curavel {
namespace curavel_test {
namespace {

namespace mb = zel::plugin::module_block;

// Parsing with exceptions off turns malformed text into a discarded JSON value, so parsing itself
// cannot throw out of the test. The result is a set, which makes comparisons independent of order.
std::set<std::string> BlockedPaths(const std::string& payload) {
  mb::BlockModuleParam param;
  EXPECT_TRUE(mb::ReadFields(nlohmann::json::parse(payload, nullptr, false), &param, record_fields::kFailing)) << payload;
  return param.dll_paths;
}

// The tests look at what the controller sends, not at what it hears back, so both notifications
// are empty.
class Controller : public BlockModuleControllerBase {
 public:
  void OnBlockModulesResult(const mb::BlockModuleLists&) override {}
  void OnBrandInfoChanged(const zel::plugin::brand_info::BasicBrandInfo&, bool) override {}
};

class MsgBoxBlockTest : public UiTest {
 protected:
  // The fake object and the current product are in place before the controller's Init, and the
  // factory is replaced last, on an initialised controller.
  void SetUp() override {
    UiTest::SetUp();
    module_block = shell.engine->Add("module_block");
    shell.current.absolute_path = "C:\\App\\app.exe";
    window = new CuravelMainUI();
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    layer = driver->FindAs<ui::Box>("window_layer");
    // Dialog() and the count checks dereference the layer, so set-up stops here when the layout
    // has none.
    ASSERT_NE(layer, nullptr);
    controller = std::make_unique<Controller>();
    ASSERT_TRUE(controller->Init());
    // The real dialog, with the choice it reports recorded on the way.
    controller->SetBlockDialogFactory([this](BlockDialogRequest request) {
      // Taken out before on_confirm is overwritten. The new callback holds its own copy and so
      // does not depend on the request, which is moved away below.
      auto forward = std::move(request.on_confirm);
      request.on_confirm = [this, forward](bool normal, bool boost) {
        choices.emplace_back(normal, boost);
        // Calling an empty std::function would throw.
        if (forward) forward(normal, boost);
      };
      return ShowBlockDialog(std::move(request));
    });
  }
  void TearDown() override {
    // The controller goes before the shell is torn down. A test may have reset it already; a
    // second reset does nothing.
    controller.reset();
    UiTest::TearDown();
  }
  MsgBoxBlock* Dialog() { return layer->GetCount() ? dynamic_cast<MsgBoxBlock*>(layer->GetItemAt(0)) : nullptr; }
  // Both groups hold a control named "checkbox", so the group's box is found first and searched on
  // its own. Call this only while a dialog is open.
  ui::Control* InDialog(const std::string& div, const std::string& name) {
    auto* box = dynamic_cast<ui::Box*>(Dialog()->FindSubControl(div));
    return box ? box->FindSubControl(name) : nullptr;
  }
  // A missing check box also reads as unticked.
  bool Checked(const std::string& div) {
    auto* check = dynamic_cast<ui::CheckBox*>(InDialog(div, "checkbox"));
    return check && check->IsSelected();
  }
  void Press(const std::string& name) {
    ASSERT_TRUE(driver->Click(name));
    driver->RunPending();
  }
  // One entry per recorded call, so the size is the number of block requests.
  std::vector<std::string> Blocked() {
    std::vector<std::string> out;
    for (Invocation* call : module_block->Calls("action.block_modules")) out.push_back(call->payload);
    return out;
  }

  std::shared_ptr<FakeObject> module_block;
  CuravelMainUI* window = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
  ui::Box* layer = nullptr;
  std::unique_ptr<Controller> controller;
  std::vector<std::pair<bool, bool>> choices;
};

TEST_F(MsgBoxBlockTest, OnlyBoostModulesConfirmedUntickedGiveNothingAndTheWarning) {
  controller->DllBlock({}, {"D:\\Boost\\speed.dll", "D:\\Boost\\fast.dll"}, false, false);
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_EQ(driver->Text("msg_title"), "Block these modules?");
  EXPECT_FALSE(driver->IsVisible("detect_normal_div"));
  EXPECT_TRUE(driver->IsShown("detect_boost_div"));
  // Given as speed, fast and shown as fast, speed: the text is in sorted order and has lost the
  // directories.
  EXPECT_EQ(driver->Text("detect_boost_dlls"), "fast.dll,speed.dll");
  EXPECT_EQ(driver->Text("detect_boost_tips"), "(may be a game booster module)");
  EXPECT_FALSE(Checked("detect_boost_div"));

  Press("btn_right_text");
  // Confirming with nothing chosen still calls back, with {false, false}; the warning toast is
  // checked apart from that answer.
  EXPECT_EQ(choices, (std::vector<std::pair<bool, bool>>{{false, false}}));
  ASSERT_EQ(shell.toasts.size(), 1u);
  EXPECT_EQ(shell.toasts[0].text, "Choose the modules to block first");
  EXPECT_EQ(shell.toasts[0].type, kToastWarning);
  EXPECT_TRUE(Blocked().empty());
  EXPECT_EQ(layer->GetCount(), 0u);
  EXPECT_FALSE(driver->Exists("msg_title"));
}

TEST_F(MsgBoxBlockTest, OnlyNormalModulesConfirmedAtOnceBlockThem) {
  controller->DllBlock({"C:\\Hook\\hook.dll"}, {}, false, false);
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_FALSE(driver->IsVisible("detect_boost_div"));
  EXPECT_EQ(driver->Text("detect_normal_dlls"), "hook.dll");
  // The normal group starts ticked, so confirming without another click reports {true, false}.
  EXPECT_TRUE(Checked("detect_normal_div"));
  Press("btn_right_text");
  EXPECT_EQ(choices, (std::vector<std::pair<bool, bool>>{{true, false}}));
  ASSERT_EQ(Blocked().size(), 1u);
  EXPECT_EQ(BlockedPaths(Blocked()[0]), std::set<std::string>{"C:\\Hook\\hook.dll"});
  EXPECT_TRUE(shell.toasts.empty());
  EXPECT_EQ(layer->GetCount(), 0u);
}

TEST_F(MsgBoxBlockTest, BothGroupsWithBoostTickedAndNormalUnticked) {
  controller->DllBlock({"C:\\Hook\\hook.dll", "C:\\Hook\\x64\\hook64.dll"}, {"D:\\Boost\\speed.dll"}, false, false);
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_TRUE(driver->IsShown("detect_normal_div"));
  EXPECT_TRUE(driver->IsShown("detect_boost_div"));
  EXPECT_EQ(driver->Text("detect_normal_dlls"), "hook.dll,hook64.dll");
  std::filesystem::create_directories(Artefacts());
  ASSERT_TRUE(driver->Snapshot(Artefacts() + "/msgbox_block.png"));

  // Clicked by control, as the name "checkbox" is not unique. Boost starts unticked and normal
  // ticked, so one click on each turns {true, false} into {false, true}.
  ASSERT_TRUE(driver->Click(InDialog("detect_boost_div", "checkbox")));
  ASSERT_TRUE(driver->Click(InDialog("detect_normal_div", "checkbox")));
  EXPECT_TRUE(Checked("detect_boost_div"));
  EXPECT_FALSE(Checked("detect_normal_div"));
  Press("btn_right_text");
  EXPECT_EQ(choices, (std::vector<std::pair<bool, bool>>{{false, true}}));
  ASSERT_EQ(Blocked().size(), 1u);
  EXPECT_EQ(BlockedPaths(Blocked()[0]), std::set<std::string>{"D:\\Boost\\speed.dll"});
}

TEST_F(MsgBoxBlockTest, CancelNeverCallsBack) {
  // The last argument ticks the boost group from the start.
  controller->DllBlock({"C:\\Hook\\hook.dll"}, {"D:\\Boost\\speed.dll"}, false, true);
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_TRUE(Checked("detect_boost_div"));  // the initial state as asked
  Press("btn_left_text");
  EXPECT_EQ(layer->GetCount(), 0u);
  EXPECT_TRUE(choices.empty());
  EXPECT_TRUE(Blocked().empty());
  EXPECT_TRUE(shell.toasts.empty());
}

TEST_F(MsgBoxBlockTest, ConfirmAfterTheControllerIsGoneOnlyCloses) {
  controller->DllBlock({"C:\\Hook\\hook.dll"}, {}, false, false);
  controller.reset();
  Press("btn_right_text");
  // The recording callback belongs to the fixture and still runs; the controller's own callback,
  // run after it, must then send nothing.
  EXPECT_EQ(choices.size(), 1u);
  EXPECT_TRUE(Blocked().empty());
  EXPECT_EQ(layer->GetCount(), 0u);
}

TEST_F(MsgBoxBlockTest, ADialogWithoutCallbackClosesOnConfirm) {
  // Called directly, past the recording factory, with a null callback that confirm has to skip.
  ASSERT_TRUE(ShowBlockDialog({"Title", "a.dll", "", false, nullptr}));
  EXPECT_EQ(driver->Text("msg_title"), "Title");
  Press("btn_right_text");
  EXPECT_EQ(layer->GetCount(), 0u);
}

}  // namespace
}  // namespace curavel_test
}  // namespace curavel
