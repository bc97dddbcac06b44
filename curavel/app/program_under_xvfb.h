// One run of the program on a private Xvfb server with a data root of its
// own, for the tests that drive the real window.
#ifndef CURAVEL_APP_PROGRAM_UNDER_XVFB_H_
#define CURAVEL_APP_PROGRAM_UNDER_XVFB_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/x11_input.h"
#include "testing/xvfb.h"

namespace curavel::testing {

// Row centres of the main window's tab bar (header 60, rows of 44 every 48
// from 16 below it).
constexpr int kTabX = 196;
inline int TabY(int index) { return 60 + 16 + 22 + 48 * index; }
constexpr uint32_t kSelectedRow = 0xE7EFFD;

class ProgramUnderXvfb {
 public:
  explicit ProgramUnderXvfb(const std::string& tag);
  ~ProgramUnderXvfb();  // ends what is left running and removes the root
  ProgramUnderXvfb(const ProgramUnderXvfb&) = delete;
  ProgramUnderXvfb& operator=(const ProgramUnderXvfb&) = delete;

  // Why the run cannot happen here (no Xvfb), or empty.
  const std::string& skip_reason() const { return skip_reason_; }
  const std::filesystem::path& root() const { return root_; }
  const std::string& brand() const { return brand_; }
  std::vector<std::string> Environment() const;
  // Before Start: the brand to start with (default: one made from the tag)
  // and a further "NAME=value" for everything the run spawns (it replaces
  // the run's own value of that name).
  void SetBrand(const std::string& brand) { brand_ = brand; }
  void AddEnvironment(const std::string& entry) { extra_env_.push_back(entry); }

  // Starts `args` with the run's environment; its output goes to a file of
  // the root (`output` names it), so a child left behind holds no pipe of
  // the test. -1 on failure.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& output = "output.txt");
  // As Spawn, but `args[0]` is a path, and the program runs in a network
  // namespace of its own with only loopback up (needs root, or root of a
  // user namespace); X is then reached through the server's socket file. It
  // dies with the calling thread. -1 on failure, the reason in the output.
  pid_t SpawnInOwnNetwork(const std::vector<std::string>& args);
  // Starts the program with `--brand=<brand>` and `extra`; it is ended at the
  // latest with this object.
  bool Start(const std::vector<std::string>& extra = {});
  // Takes a program started with Spawn as the run's own.
  void Adopt(pid_t pid) { pid_ = pid; }
  // Opens the display and waits for the brand's window.
  bool WaitForWindow();
  // Polls until the pixel has the colour.
  bool WaitForPixel(int x, int y, uint32_t rgb, int tries = 200);
  // Clicks a main tab and waits until it shows selected.
  bool OpenTab(int index);
  // The exit code, or -1000 when the process did not end in time.
  static int WaitExit(pid_t pid, int seconds);
  // Repeats the close request until the program ends; its exit code or -1000.
  int Close();
  // Waits for the program to end by itself; its exit code or -1000.
  int WaitForExit(int seconds);
  // The program's output and logs, for failure messages.
  std::string Diagnostics() const;
  std::string Logs() const;

  Display* display() const { return display_; }
  zc::testing::XWindowId window() const { return window_; }
  pid_t pid() const { return pid_; }

 private:
  zc::testing::XvfbServer server_{1280, 800};
  std::string skip_reason_;
  std::filesystem::path root_;
  std::string brand_;
  std::vector<std::string> extra_env_;
  pid_t pid_ = -1;
  bool ended_ = false;
  Display* display_ = nullptr;
  zc::testing::XWindowId window_ = 0;
};

}  // namespace curavel::testing

#endif  // CURAVEL_APP_PROGRAM_UNDER_XVFB_H_
