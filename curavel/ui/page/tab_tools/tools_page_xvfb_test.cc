// The tools page in a real window on a private Xvfb server, with the real
// engine and plug-ins: a child process named as the brand's executable shows
// up in the dump dialog and gets a dump, and the process monitor reports how
// a second one ends. The
// scenario runs in a forked child, as the window kit is process-wide.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/json_text.h"
#include "base/process.h"
#include "curavel/object_factory.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/page/tab_tools/tab_tools_ui.h"
#include "curavel/ui/page/tab_tools/tool_dialogs.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "curavel/ui_thread.h"
#include "testing/temp_dir.h"
#include "testing/x11_input.h"
#include "testing/xvfb.h"
#include "ui/global_manager.h"
#include "win/process.h"
#include "win/test_support.h"
#include "zel_ui/core/application/application.h"
#include "zel_ui/gui/image/image.h"

// X11 last: its macros clash with the headers above.
#include <X11/Xlib.h>

namespace curavel {

namespace curavel_test {
namespace {

namespace fs = std::filesystem;

constexpr int kSkip = 77;
constexpr const char* kAppName = "ZcToolsApp";

// The fake shell over the real engine.
class RealEngineShell : public FakeShell {
 public:
  std::shared_ptr<zel::Engine> GetEngine() override { return real_engine; }
  std::shared_ptr<zel::Engine> real_engine;
};

TabToolsUI* FindToolsPage(ui::Control* control) {
  if (auto* found = dynamic_cast<TabToolsUI*>(control)) return found;
  if (auto* box = dynamic_cast<ui::Box*>(control)) {
    for (ui::Control* child : box->items()) {
      if (auto* found = FindToolsPage(child)) return found;
    }
  }
  return nullptr;
}

ui::ListBox* ListIn(ui::Control* root, const char* section) {
  auto* box = dynamic_cast<ui::Box*>(root);
  auto* part = box ? dynamic_cast<ui::Box*>(box->FindSubControl(section)) : nullptr;
  return part ? dynamic_cast<ui::ListBox*>(part->FindSubControl("monitor_process_list")) : nullptr;
}

// The whole scenario; answers 0, kSkip or the step that failed.
int RunInChild(const std::string& dump_png, const std::string& monitor_png) {
  zc::testing::XvfbServer server(1280, 800);
  if (!server.skip_reason().empty()) return kSkip;
  setenv("DISPLAY", server.display().c_str(), 1);

  // The plug-ins' registry and records go to a machine root of the test.
  win::testing::MachineRootForTest machine_root;
  zc::testing::ScopedTempDir temp;
  fs::path app = temp.path() / kAppName;
  std::error_code ec;
  fs::copy_file("/bin/sleep", app, ec);
  if (ec) return 10;
  fs::permissions(app, fs::perms::owner_all, ec);
  base::Process product = base::LaunchProcess({app.string(), "300"}, base::LaunchOptions());
  if (!product.IsValid()) return 11;

  int result = 12;
  {
    zel_ui::Application ui_app;
    zel_ui::InstallImageCache();
    ui::GlobalManager::Startup(Resources() + "/", nullptr, "themes", "lang\\en_US", &ui_app.io_context());
    base::CommandLine::Reset();
    const char* argv[] = {"zel_curavel"};
    base::CommandLine::Init(1, argv);
    RealEngineShell shell;
    shell.real_engine = zel::CreateEngine(std::make_shared<UITaskRunner>());
    shell.real_engine->LoadPluginFromFunction(RegisterPluginObjectClasses, {});
    shell.current.name = "xvfb_brand";
    shell.current.exe_filename = std::string(kAppName) + ".exe";
    fs::path downloads = temp.path() / "Downloads";
    fs::create_directories(downloads, ec);
    shell.downloads = downloads.string();
    SetUiServices(&shell);
    // As the hardware page does for the current brand.
    shell.real_engine->GetGlobalObject("global.proc_detector", [](std::shared_ptr<zel::Object> detector) {
      if (!detector) return;
      nlohmann::json brand = {{"name", std::string(kAppName) + ".exe"}, {"path", ""}};
      detector->Invoke("set_brand_info", base::WriteJsonText(brand), nullptr);
    });

    GetTopPageFactories() = {};
    // The cards' ids: 13 the dump card, 15 the monitor card.
    ResetToolItemIdsForTesting();
    InstallToolsPage();
    auto* window = new CuravelMainUI();
    if (!window->CreateMainWindow()) return 13;
    window->CenterWindow();
    window->ShowWindow(true, true);

    Display* probe = XOpenDisplay(server.display().c_str());
    if (!probe) return 14;
    zc::testing::IgnoreXErrors();
    zc::testing::XWindowId id = 0;
    TabToolsUI* page = nullptr;
    base::Process second;
    int step = 0;
    int waited = 0;
    std::function<void()> tick = [&] {
      waited += 200;
      if (waited > 30000) {
        result = 20 + step;
        zel_ui::Application::QuitWhenIdle();
        return;
      }
      if (step == 0) {
        id = zc::testing::FindWindowByClass(probe, shell.GetWindowClassName());
        if (id && zc::testing::WindowViewable(probe, id) && waited >= 600) {
          auto* tabs = dynamic_cast<ui::ListBox*>(window->FindControl("main_tab"));
          if (tabs) tabs->SelectItem(3);
          step = 1;
        }
      } else if (step == 1) {
        page = FindToolsPage(window->GetRoot());
        auto* list = page ? dynamic_cast<ui::ListBox*>(page->FindSubControl("tools_list_diagnosis")) : nullptr;
        if (list) {
          window->SendNotify(list, ui::kEventClick, 13, kToolItemClickTag);
          step = 2;
        }
      } else if (step == 2) {
        MsgBoxDump* dump = page->dump_dialog();
        auto* rows = dump ? dynamic_cast<ui::ListBox*>(dump->FindSubControl("proc_info_list_dump")) : nullptr;
        auto* row = rows && rows->GetCount() > 0 ? dynamic_cast<ItemDumpProcInfo*>(rows->GetItemAt(0)) : nullptr;
        if (row && row->info().pid == static_cast<uint32_t>(product.Pid())) {
          step = 3;  // painted on the next turn
        }
      } else if (step == 3) {
        zc::testing::SaveWindowPng(probe, id, dump_png);
        if (auto* create = page->dump_dialog()->FindSubControl("btn_create_dump")) {
          window->SendNotify(create, ui::kEventClick);
        }
        step = 30;
      } else if (step == 30) {
        // The mini dump of the product lands in the Downloads folder.
        std::error_code ec;
        for (const auto& dir : fs::directory_iterator(downloads, ec)) {
          if (fs::exists(dir.path() / ("dump-" + std::to_string(product.Pid()) + ".dmp"))) step = 31;
        }
      } else if (step == 31) {
        page->dump_dialog()->Close();
        auto* list = dynamic_cast<ui::ListBox*>(page->FindSubControl("tools_list_system_monitor"));
        window->SendNotify(list, ui::kEventClick, 15, kToolItemClickTag);
        MsgBoxProcessMonitor* monitor = page->monitor_dialog();
        if (!monitor) {
          result = 33;
          zel_ui::Application::QuitWhenIdle();
          return;
        }
        if (auto* start = monitor->FindSubControl("btn_monitor_start")) window->SendNotify(start, ui::kEventClick);
        step = 4;
      } else if (step == 4) {
        MsgBoxProcessMonitor* monitor = page->monitor_dialog();
        if (monitor && monitor->FindSubControl("btn_monitor_stop")->IsVisible()) {
          // The monitor names only processes started while it watches.
          second = base::LaunchProcess({app.string(), "0.3"}, base::LaunchOptions());
          step = 5;
        } else if (!win::IsProcessElevated() && waited > 3000) {
          // Without root the monitor refuses; the picture shows its toast.
          zc::testing::SaveWindowPng(probe, id, monitor_png);
          result = kSkip;
          zel_ui::Application::QuitWhenIdle();
          return;
        }
      } else if (step == 5) {
        MsgBoxProcessMonitor* monitor = page->monitor_dialog();
        ui::ListBox* normal = ListIn(monitor, "process_result");
        ui::ListBox* kernel = ListIn(monitor, "kernel_process_result");
        if ((normal && normal->GetCount() > 0) || (kernel && kernel->GetCount() > 0)) step = 6;
      } else if (step == 6) {
        result = zc::testing::SaveWindowPng(probe, id, monitor_png) ? 0 : 36;
        if (MsgBoxProcessMonitor* monitor = page->monitor_dialog()) {
          if (auto* close = monitor->FindSubControl("msg_cls_btn")) window->SendNotify(close, ui::kEventClick);
        }
        zel_ui::Application::QuitWhenIdle();
        return;
      }
      ui::GlobalManager::Timers().AddTimer([&] { tick(); }, 200, 1);
    };
    ui::GlobalManager::Timers().AddTimer([&] { tick(); }, 200, 1);
    zel_ui::Application::Exec();
    product.Terminate(true);
    if (second.IsValid()) second.Terminate(true);
    for (ui::Window* w : ui::GlobalManager::GetWindows()) w->DestroyWindow();
    XCloseDisplay(probe);
  }
  return result;
}

TEST(ToolsPageXvfbTest, DumpAndMonitorDialogsWithTheRealPlugins) {
  if (zc::testing::FindXvfb().empty()) GTEST_SKIP() << "Xvfb is not installed";
  fs::create_directories(Artefacts());
  std::string dump_png = Artefacts() + "/tools_page_xvfb_dump.png";
  std::string monitor_png = Artefacts() + "/tools_page_xvfb.png";
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The engine's threads and the kit stay in the child, which never returns.
  if (child == 0) {
    // Its own process group: whatever it starts (Xvfb, the product) ends
    // with it below, also when it crashes.
    ::setpgid(0, 0);
    ::_exit(RunInChild(dump_png, monitor_png));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::kill(-child, SIGKILL);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  int code = WEXITSTATUS(status);
  if (code == kSkip) GTEST_SKIP() << "no Xvfb, or the exit monitor needs root";
  EXPECT_EQ(code, 0) << "failed at step code " << code;
  EXPECT_TRUE(fs::exists(dump_png));
  EXPECT_TRUE(fs::exists(monitor_png));
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
