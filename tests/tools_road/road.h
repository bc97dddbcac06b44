// The real program under Xvfb over a fixture machine: the product Kalvo
// found through the registry, installed under drive paths, its log and dump
// folders filled, and one product process running. A recording xdg-open on
// the program's PATH stands in for the desktop.
#ifndef TESTS_TOOLS_ROAD_ROAD_H_
#define TESTS_TOOLS_ROAD_ROAD_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "curavel/app/program_under_xvfb.h"
#include "testing/wait.h"

namespace curavel::road {

// The fixture product as the registry names it; its executable's name is
// the run's own (`Road::product_exe_name`), as the page lists every process
// of that name on the machine.
inline constexpr char kInstallDir[] = "C:\\Program Files\\Kalvo";
inline constexpr char kDataDir[] = "C:\\KalvoData";
inline constexpr char kProductVersion[] = "7.1.0";
// The product's files under its data folder (drive C: of the machine root).
inline constexpr char kLogFile[] = "KalvoData/logs/kalvo-2026-12-20.log";
inline constexpr char kDumpFile[] = "KalvoData/dumps/Kalvo-crash.dmp";
// A module of another maker recorded in that dump, and a file of it on the
// machine.
inline constexpr char kForeignModule[] = "C:\\Program Files\\Hookware\\hookware64.dll";

constexpr int kToolsTab = 3;
// The toasts' icon column and the middle of their buttons ("Show file",
// "Restart").
constexpr int kToastIconX = 757;
constexpr int kToastButtonX = 1010;

class Road {
 public:
  // `tag` names the run's folder and brand.
  explicit Road(const std::string& tag);
  ~Road();  // ends the product process; the run ends the program
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  // Why the road cannot be driven here, or empty: no Xvfb, not root (the
  // machine root is mounted for the program in a mount namespace of its own).
  const std::string& skip_reason() const { return skip_reason_; }

  // The machine root the program sees as its own, and drive C: in it.
  std::filesystem::path machine() const { return run_.root() / "machine"; }
  std::filesystem::path drive_c() const { return machine() / "drive_c"; }
  // The program's Downloads folder.
  std::filesystem::path downloads() const { return run_.root() / "home" / "Downloads"; }

  // Starts one more process named as the product's executable, with
  // `sleep`'s arguments; -1 on failure. The first one is started by the
  // constructor (`product_pid`).
  pid_t StartProductProcess(const std::string& seconds);
  pid_t product_pid() const { return product_pid_; }
  // "Kv<test pid>.exe", short enough for the kernel's process name.
  const std::string& product_exe_name() const { return product_exe_name_; }
  // Ends the constructor's product process (SIGKILL), and waits for it.
  void EndProductProcess();

  // Starts the program over the fixture as root, or as the user "nobody"
  // (not elevated), and waits for its window.
  bool Start();
  bool StartAsUser();
  // Starts the program as root elevated for the desktop user `kDesktopUid`
  // (pkexec's PKEXEC_UID), a user of a password file of the run's own (bound
  // over /etc/passwd in the program's mount namespace) whose home is
  // `user_home()`; the recording opener is made usable by that user.
  static constexpr uid_t kDesktopUid = 61234;
  std::filesystem::path user_home() const { return run_.root() / "userhome"; }
  bool StartElevatedForUser();
  // Starts the program as that desktop user itself (not elevated), with the
  // user's home and data folder, as the user's own later run.
  bool StartAsDesktopUser();

  // Opens the tools tab.
  bool OpenToolsTab();
  void Click(int x, int y);
  uint32_t Pixel(int x, int y);
  // Polls until the pixel has the colour, or until it has another colour.
  bool WaitForPixel(int x, int y, uint32_t rgb, int seconds = 60);
  bool WaitForPixelNot(int x, int y, uint32_t rgb, int seconds = 60);
  // Some pixel of the box (right and bottom outside) passes `test`; some is
  // dark text (all channels below 0x80).
  bool AnyPixel(int left, int top, int right, int bottom, const std::function<bool(uint32_t)>& test);
  bool HasDarkText(int left, int top, int right, int bottom);
  // The newest toast sits lowest in the content area's bottom-right corner:
  // the middle row of the lowest toast icon passing `test`, whose button
  // has the same middle, or -1.
  int ToastIconY(const std::function<bool(uint32_t)>& test);
  // Keeps a PNG of the window in the build's artefacts as `<name>.png`.
  void Snapshot(const std::string& name);

  // Every start of the stand-in xdg-open, its arguments joined by blanks.
  std::vector<std::string> Opened() const;
  // The program's output and logs.
  std::string Diagnostics() const { return run_.Diagnostics(); }
  std::string Logs() const { return run_.Logs(); }

  curavel::testing::ProgramUnderXvfb& run() { return run_; }

 private:
  void WriteMachine();
  bool StartWith(const std::vector<std::string>& prefix);
  // The desktop user's password file, home and opener rights, and the start
  // prefix that binds that password file over /etc/passwd.
  bool PrepareDesktopUser();
  std::vector<std::string> WithDesktopUsersPasswd() const;

  curavel::testing::ProgramUnderXvfb run_;
  std::string skip_reason_;
  std::string product_exe_name_;
  std::filesystem::path product_exe_;
  pid_t product_pid_ = -1;
  std::vector<pid_t> more_products_;
};

// The kit's wait with the road's pace: every 100 ms (each look reads the
// screen) for up to `seconds`.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  return zc::testing::WaitFor(done, std::chrono::seconds(seconds), std::chrono::milliseconds(100));
}

}  // namespace curavel::road

#endif  // TESTS_TOOLS_ROAD_ROAD_H_
