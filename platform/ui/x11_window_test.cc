// Starts the fixture window on a private Xvfb server, checks what the X
// server sees (window class, icon, pixels, input, a file drop) and keeps a PNG grabbed
// from the server as a test artefact. Runs in a child process so that the
// X connection and the real UI loop do not outlive the test.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "base/run_loop.h"
#include "base/single_thread_task_executor.h"
#include "testing/x11_input.h"
#include "testing/xvfb.h"
#include "ui/test_support.h"

// X11 last: its macros clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

// Runs a window of the kit as a real X client and checks it from outside through a second
// connection. The parent forks and reads the verdict from the child's exit code. In the child, a
// timer tick on the UI loop steps through a small state machine: wait for the window, check icon
// and pixel and send input, wait for its effect, serve a file drop, close. Ticks poll instead of
// blocking, because the window under test needs the same loop to handle its events.
extern char** environ;

namespace ui {
namespace {

namespace fs = std::filesystem;
using testing_support::Artefacts;
using testing_support::FixtureWindow;
using testing_support::Resources;

// Kept apart from 0 and from the failure codes used below, 10 to 12, 20 to 24 and 31 to 33.
constexpr int kSkip = 77;


void SendDnd(Display* d, ::Window target, ::Window source, const char* type, long l1, long l2, long l3,
             long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = XInternAtom(d, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(source);
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &ev);
  XFlush(d);
}

// Plays a drag source dropping one file on the window.
void StartDrop(Display* d, ::Window target, ::Window source) {
  XSetSelectionOwner(d, XInternAtom(d, "XdndSelection", False), source, CurrentTime);
  // The protocol version sits in the top byte of l[1], here 5 as the window announces in
  // XdndAware.
  SendDnd(d, target, source, "XdndEnter", 5L << 24, static_cast<long>(XInternAtom(d, "text/uri-list", False)), 0,
          0);
  int rx = 0, ry = 0;
  ::Window child;
  XTranslateCoordinates(d, target, DefaultRootWindow(d), 100, 100, &rx, &ry, &child);
  // Packs the root position as the backend unpacks it, x above the low 16 bits. The backend should
  // arrive back at (100, 100) inside the window.
  SendDnd(d, target, source, "XdndPosition", 0, (static_cast<long>(rx) << 16) | ry, CurrentTime,
          static_cast<long>(XInternAtom(d, "XdndActionCopy", False)));
  SendDnd(d, target, source, "XdndDrop", 0, CurrentTime, 0, 0);
}

// Answers the window's request for the dropped data; true once the window
// reported the drop finished.
bool ServeDrop(Display* d) {
  bool finished = false;
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == SelectionRequest) {
      const XSelectionRequestEvent& r = ev.xselectionrequest;
      // Exercises the list parser: an escaped space, a comment and a foreign scheme. Only "/tmp/zc
      // drop/a.json" should come out.
      std::string data = "file:///tmp/zc%20drop/a.json\r\n# comment\r\nhttp://example.invalid/x\r\n";
      // The property has to be written before the notification, because the window reads it as
      // soon as that arrives.
      XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      XEvent n{};
      n.xselection.type = SelectionNotify;
      n.xselection.requestor = r.requestor;
      n.xselection.selection = r.selection;
      n.xselection.target = r.target;
      n.xselection.property = r.property;
      n.xselection.time = r.time;
      XSendEvent(d, r.requestor, False, NoEventMask, &n);
      XFlush(d);
    } else if (ev.type == ClientMessage && ev.xclient.message_type == XInternAtom(d, "XdndFinished", False)) {
      finished = true;
    }
  }
  return finished;
}

// The whole scenario; answers an exit code (0 good, kSkip, else a step).
int RunInChild(const std::string& png) {
  // Declared outside the inner block, so the server outlives the executor and both X connections'
  // use of it.
  zc::testing::XvfbServer server(1024, 768);
  if (!server.skip_reason().empty()) return kSkip;
  // The backend opens the default display, which Xlib takes from DISPLAY, so this must precede
  // Create.
  setenv("DISPLAY", server.display().c_str(), 1);

  int result = 10;
  {
    base::SingleThreadTaskExecutor executor(base::MessagePumpType::UI);
    base::RunLoop run_loop;
    testing_support::InstallDecodingImageLoader();
    // As the program starts the kit: Windows-style folder names.
    GlobalManager::Startup(Resources(), nullptr, "themes", "lang\\ja_JP", &executor.io_context());

    auto* window = new FixtureWindow();
    if (!window->Create(nullptr, "フィクスチャ fixture")) return 11;
    window->SetIcon("..\\public\\toast\\warning.svg");
    window->CenterWindow();
    window->ShowWindow(true, true);
    bool clicked = false;
    window->FindControl("ok")->AttachClick([&](EventArgs*) {
      clicked = true;
      return true;
    });

    // A separate connection acts as another client: it inspects the window, sends input and owns
    // the drag source.
    Display* probe = XOpenDisplay(server.display().c_str());
    if (!probe) return 12;
    ::Window id = 0;
    ::Window source = XCreateSimpleWindow(probe, DefaultRootWindow(probe), 0, 0, 1, 1, 0, 0, 0);
    bool finished = false;
    int step = 0;
    int waited = 0;
    std::function<void()> tick = [&] {
      waited += 100;
      if (waited > 8000) {
        // Tells where the run got stuck: 23 means the drop was never completed within 8000 ms of
        // ticks.
        result = 20 + step;
        run_loop.QuitWhenIdle();
        return;
      }
      if (step == 0) {
        id = zc::testing::FindWindowByClass(probe, "ZcFixtureWindow");
        // Being viewable does not prove that anything is painted yet, so at least five ticks must
        // pass before the pixel is read.
        if (id && zc::testing::WindowViewable(probe, id) && waited >= 500) {
          step = 1;
        }
      } else if (step == 1) {
        // The window class is the class name; the icon property is set.
        Atom type;
        int format;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads just the first two items, width and height. Format 32 data comes back as unsigned
        // longs.
        XGetWindowProperty(probe, id, XInternAtom(probe, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                           &type, &format, &items, &after, &data);
        bool icon = data && items == 2 && reinterpret_cast<unsigned long*>(data)[0] == 64;
        if (data) XFree(data);
        if (!icon) {
          result = 31;
          run_loop.QuitWhenIdle();
          return;
        }
        // What the server shows.
        bool painted = zc::testing::WindowPixel(probe, id, 2, 0) == 0xF4F6FA;
        // Saved before the colour is judged, so a failed check still leaves a picture to look at.
        zc::testing::SaveWindowPng(probe, id, png);
        if (!painted) {
          result = 32;
          run_loop.QuitWhenIdle();
          return;
        }
        const UiRect& ok = window->FindControl("ok")->GetPos();
        zc::testing::Click(probe, id, (ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
        const UiRect& edit = window->FindControl("edit")->GetPos();
        // The click comes before the key so that the edit field has the focus when "a" arrives.
        zc::testing::Click(probe, id, edit.left + 10, (edit.top + edit.bottom) / 2);
        zc::testing::PressKey(probe, id, XK_a);
        step = 2;
      } else if (step == 2) {
        auto* edit = dynamic_cast<RichEdit*>(window->FindControl("edit"));
        if (clicked && edit && edit->GetText() == "a") {
          step = 3;
          StartDrop(probe, id, source);
        }
      } else if (step == 3) {
        // ServeDrop reports the end only once, so it is remembered. The files reach the owner
        // after that message is sent, hence the wait for both.
        if (ServeDrop(probe)) finished = true;
        if (finished && !window->dropped.empty()) {
          if (window->dropped != std::vector<std::string>{"/tmp/zc drop/a.json"}) {
            result = 33;
            run_loop.QuitWhenIdle();
            return;
          }
          step = 4;
          window->Close(1);
        }
      } else if (step == 4) {
        if (GlobalManager::GetWindows().empty()) {
          result = 0;
          run_loop.QuitWhenIdle();
          return;
        }
      }
      // Paths that settle the result return before this line, so no new tick is queued after a
      // quit.
      GlobalManager::Timers().AddTimer([&] { tick(); }, 100, 1);
    };
    GlobalManager::Timers().AddTimer([&] { tick(); }, 100, 1);
    run_loop.Run();
    for (Window* w : GlobalManager::GetWindows()) w->DestroyWindow();
    GlobalManager::Shutdown();
    XCloseDisplay(probe);
  }
  return result;
}

TEST(X11WindowTest, FixtureWindowUnderXvfb) {
  if (zc::testing::FindXvfb().empty()) GTEST_SKIP() << "Xvfb is not installed";
  fs::create_directories(Artefacts());
  std::string png = Artefacts() + "/x11_fixture.png";
  // Output still buffered would be copied into the child and could appear twice.
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit keeps the child from running the test runner's remaining code and exit handlers.
  if (child == 0) ::_exit(RunInChild(png));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code below has a meaning only if the child ended normally, so a crash is reported
  // here with its signal.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  int code = WEXITSTATUS(status);
  if (code == kSkip) GTEST_SKIP() << "Xvfb did not start";
  EXPECT_EQ(code, 0) << "failed at step code " << code;
  EXPECT_TRUE(fs::exists(png));
}

}  // namespace
}  // namespace ui
