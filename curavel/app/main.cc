// The entry of zel_curavel: brings the program's services up in a fixed
// order, runs the UI loop and takes them down again in reverse.
#include <openssl/crypto.h>

#include <cstdio>

#include "base/base_paths.h"
#include "base/command_line.h"
#include "base/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "curavel/app/shell_ui_services.h"
#include "curavel/app_constants.h"
#include "curavel/application_instance.h"
#include "curavel/brand_info_wrapper.h"
#include "curavel/command_line_usage.h"
#include "curavel/data_helper.h"
#include "curavel/event_reporter_wrapper.h"
#include "curavel/feature_language.h"
#include "curavel/hardware_index_converter.h"
#include "curavel/log_helper.h"
#include "curavel/ui/page/hardware_information/ui_tab_hardware_information.h"
#include "curavel/ui/page/advanced_diagnostics/advanced_diagnostics_page.h"
#include "curavel/ui/page/exception_diagnosis/ui_tab_exception_diagnosis.h"
#include "curavel/ui/page/network_diagnosis/tab_network_diagnosis.h"
#include "curavel/ui/page/tab_tools/tab_tools_ui.h"
#include "curavel/ui/ui_main.h"
#include "ui/global_manager.h"
#include "win/process.h"
#include "win/cert_trust_source.h"
#include "win/system_proxy_source.h"
#include "zel_ui/core/application/application.h"
#include "zel_ui/gui/image/image.h"

namespace curavel {

namespace {

// The resources folder beside the program, with a trailing separator.
std::string ResourcesFolder() {
  base::FilePath exe_dir;
  base::PathService::Get(base::DIR_EXE, &exe_dir);
  return exe_dir.Append("resources").value() + "/";
}

// Debugging other users' processes needs no token change here: ptrace
// rights follow the effective user, so the answer is whether that is root.
bool EnableDebugPrivilege() { return win::IsProcessElevated(); }

// The window kit takes text through its own input context; there is no
// separate input method to switch off.
bool DisableInputMethod() { return true; }

}  // namespace

int RunProgram(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  if (auto text = EarlyExitText(*base::CommandLine::ForCurrentProcess())) {
    std::fputs(text->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  ApplicationInstance* app = ApplicationInstance::GetInstance();
  if (!app->CheckSingleInstance()) return 1;

  const bool users_profile = UseElevatedUsersProfile();
  RegisterPathProvider();
  LogHelper::Start(GetLogDir());
  LOG(INFO) << "====== begin [" << curavel::kVersion << "] ======";
  if (users_profile) LOG(INFO) << "elevated in the profile of the desktop user " << win::DesktopUser().value_or(0);

  // Sockets need no start-up call on this platform.
  LOG(INFO) << "EnableDebugPrivilege:" << (EnableDebugPrivilege() ? 1 : 0);
  LOG(INFO) << "ImmDisableIME:" << (DisableInputMethod() ? 1 : 0);

  // "proxy-system" reads the user's connection settings record.
  win::InstallSystemProxySource();
  // TLS connections also trust the roots the user imported.
  win::InstallCertStoreTrustSource();

  {
    zel_ui::Application ui_app;
    app->Init();
    EventReporterWrapper::GetInstance()->ReportStartup();

    ui::GlobalManager::Startup(ResourcesFolder(), nullptr, "themes", "lang\\" + app->GetLanguage(),
                               &ui_app.io_context());
    zel_ui::InstallImageCache();

    ShellUiServices services;
    SetUiServices(&services);

    BrandInfoWrapper::GetInstance();
    FeatureLanguage::GetInstance()->Init(app->GetEngine());
    HardwareIndexConverter::GetInstance()->Init(app->GetEngine());

    GetTopPageFactories().hardware_information = &CreateTabHardwareInformationUI;
    InstallAdvancedDiagnosticsPage();
    InstallNetworkDiagnosisPage();
    InstallToolsPage();
    InstallExceptionDiagnosisPage();
    LOG(INFO) << "Create UI";
    auto* window = new CuravelMainUI();
    BrandInfoWrapper::GetInstance()->BrandInfoInit(app->GetEngine());

    LOG(INFO) << "Create and show window";
    bool shown = window->CreateMainWindow();
    window->CenterWindow();
    window->ShowWindow(true, true);
    window->ActivateWindow();
    // The instance that asked for this restart may end now.
    if (shown) AnnounceRestartStarted();

    // A logout or Ctrl+C closes the window, so the run ends the usual way.
    ScopedCloseOnTerminationSignals signals(ui_app.io_context(), [weak = window->GetWeakPtr()] {
      if (auto* w = weak.get()) w->Close();
    });

    LOG(INFO) << "Exec application";
    zel_ui::Application::Exec();

    LOG(INFO) << "Exit application";
    ui::GlobalManager::Shutdown();
    SetUiServices(nullptr);

    HardwareIndexConverter::GetInstance()->Uninit();
    FeatureLanguage::GetInstance()->Uninit();
    BrandInfoWrapper::GetInstance()->Uninit();

    app->ReleaseEngine();

    LOG(INFO) << "====== end ======";
    app->ReleaseInstanceMutex();
    app->RestartIfNeeded();
    zel_ui::SetUITaskRunner(nullptr);
  }
  return 0;
}

}  // namespace curavel

int main(int argc, char** argv) {
  // Library threads (analytics, network checks) may still use OpenSSL while
  // the process ends; its state must not be torn down under them at exit.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  return curavel::RunProgram(argc, argv);
}
