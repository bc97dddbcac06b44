/*
 * Runs each test's window code on a headless kit with a FakeShell in place of the real services.
 * SetUp starts the kit before it installs the shell, and TearDown destroys the windows while both
 * are still there. The remaining functions locate resources, find toasts and implement the fake's
 * longer methods.
 */
#include "curavel/ui/ui_test_support.h"

#include <cstdlib>

#include "curavel/ui/common/ui_notify.h"
#include "ui/global_manager.h"
#include "ui/window.h"
#include "zel_ui/gui/image/image.h"

namespace curavel {

namespace curavel_test {

std::string Resources() {
  const char* dir = std::getenv("ZC_RESOURCES");
  return dir ? dir : "resources";
}

std::string Artefacts() {
  const char* dir = std::getenv("ZC_UI_ARTEFACTS");
  return dir ? dir : ".";
}

std::vector<ItemToast*> ShownToasts(ui::TestDriver& driver) {
  std::vector<ItemToast*> out;
  auto* layer = driver.FindAs<ui::Box>("notify_layer");
  if (!layer) return out;
  for (ui::Control* child : layer->items()) {
    if (auto* toast = dynamic_cast<ItemToast*>(child)) out.push_back(toast);
  }
  return out;
}

void FakeShell::SetLanguage(const std::string& code) {
  // Choosing the language already in use notifies nobody.
  if (code == language) return;
  std::string old = language;
  language = code;
  language_changes.push_back(code);
  // Observers may remove themselves while being told, so the loop runs over a copy.
  auto copy = observers;
  for (UiLanguageObserver* observer : copy) observer->OnLanguageChanged(old, code);
}

bool FakeShell::ParseActivateMessage(const win::CopyDataMessage& message, base::CommandLine* command_line) {
  std::string text(message.bytes.begin(), message.bytes.end());
  if (message.data != 0xAB || !text.starts_with("ACTIVATE")) return false;
  // The marker is eight characters long, so "ACTIVATE --brand=a" leaves " --brand=a" to parse.
  command_line->ParseFromString(text.substr(8));
  return true;
}

void FakeShell::ReportExceptionDiagnosisEnd(const ExceptionDiagnosisSummary& summary, uint64_t id, uint64_t ms) {
  reports.push_back("diagnosis_end:" + std::to_string(id) + ":" + std::to_string(ms) + ":" +
                    std::to_string(summary.total_warnings));
}

void UiTest::SetUp() {
  ui::StartupOptions options;
  options.resources_path = Resources();
  options.headless = true;
  options.language_dir = "lang/en_US";
  ui::GlobalManager::Startup(options);
  zel_ui::InstallImageCache();
  zel_ui::ClearImageCacheForTesting();
  // Starts from a bare command line, so switches from an earlier test cannot leak in.
  base::CommandLine::Reset();
  const char* argv[] = {"zel_curavel"};
  base::CommandLine::Init(1, argv);
  SetUiServices(&shell);
}

void UiTest::TearDown() {
  // Queued tasks run while their windows still exist, and again after the windows are destroyed,
  // to finish what destruction posted. The shell is unset only later, because the main window's
  // destructor still unsubscribes from it.
  ui::GlobalManager::RunPendingTasks();
  for (ui::Window* window : ui::GlobalManager::GetWindows()) window->DestroyWindow();
  ui::GlobalManager::RunPendingTasks();
  UINotify::GetInstance()->Reset();
  ui::GlobalManager::Shutdown();
  zel_ui::ClearImageCacheForTesting();
  SetUiServices(nullptr);
  base::CommandLine::Reset();
}

std::vector<std::string> UiTest::Reports(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& r : shell.reports) {
    if (r.starts_with(prefix)) out.push_back(r);
  }
  return out;
}

}  // namespace curavel_test

}  // namespace curavel
