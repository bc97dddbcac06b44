/*
 * Builds a fake machine on disk, starts the program against it in a mount namespace of its own,
 * and reads the result back from window pixels and from a file of recorded opens. The constructor
 * lays out the machine and starts the product process, or sets a skip reason that callers must
 * check before starting anything. Each start variant hands StartWith a command prefix that runs
 * after the machine is mounted and before the program. Clicks and pixel reads need the window that
 * a successful start has waited for.
 */
#include "tests/tools_road/road.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "plugins/tools_kit/test/dump_fixture.h"
#include "testing/temp_dir.h"

namespace curavel::road {

namespace fs = std::filesystem;

namespace {

// The user the unelevated runs drop to.
constexpr uid_t kNobody = 65534;

// Replaces a file that already exists, and writes the text byte for byte. A folder that cannot be
// made throws, while a failed write goes unreported.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Mounts the machine root ($0) where the program looks for it, in the mount
// namespace of the run alone, then runs the rest.
constexpr const char* kMountMachine =
    "mount -t tmpfs tmpfs /var/lib && mkdir -p /var/lib/zel_curavel/machine && "
    "mount --bind \"$0\" /var/lib/zel_curavel/machine && exec \"$@\"";

}  // namespace

Road::Road(const std::string& tag) : run_(tag), product_exe_name_("Kv" + std::to_string(::getpid()) + ".exe") {
  if (!run_.skip_reason().empty()) {
    skip_reason_ = run_.skip_reason();
    return;
  }
  if (::geteuid() != 0) {
    skip_reason_ = "needs root: the fixture machine is mounted for the program in a mount namespace of its own";
    return;
  }
  // Must come before the Spawn below: it sets product_exe_ and puts the executable there.
  WriteMachine();
  // The desktop's opener records what it was asked to open.
  fs::path bin = run_.root() / "bin";
  WriteText(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (run_.root() / "opened.txt").string() + "\"\n");
  // Mode 0711 is enough for root. Another user's shell must also read the script to run it, so
  // PrepareDesktopUser adds the read bits.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  run_.AddEnvironment("PATH=" + bin.string() + ":/usr/bin:/bin");
  product_pid_ = run_.Spawn({product_exe_.string(), "600"}, "product.txt");
  if (product_pid_ < 0) skip_reason_ = "the product process did not start";
}

// The body runs before run_ is destroyed, so the product processes are ended and reaped while the
// run still exists.
Road::~Road() {
  EndProductProcess();
  for (pid_t pid : more_products_) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

void Road::WriteMachine() {
  const fs::path c = drive_c();
  WriteText(machine() / "registry.reg",
            "[HKLM\\SOFTWARE\\Kalvo]\n"
            "\"InstallDir\"=sz:\"C:\\\\Program Files\\\\Kalvo\"\n"
            "\"ExeFileName\"=sz:\"" + product_exe_name_ + "\"\n"
            "\"DataDir\"=sz:\"C:\\\\KalvoData\"\n"
            "\"Version\"=sz:\"" + std::string(kProductVersion) + "\"\n"
            "\"LocaleName\"=sz:\"Kalvo\"\n");
  WriteText(c / "Program Files/Kalvo/current.ini", std::string(kProductVersion) + "\n");
  product_exe_ = c / "Program Files/Kalvo" / kProductVersion / product_exe_name_;
  fs::create_directories(product_exe_.parent_path());
  // A copy of sleep under the product's name gives a real process with that executable name, which
  // lives for the seconds passed as its argument.
  fs::copy_file("/bin/sleep", product_exe_, fs::copy_options::overwrite_existing);
  WriteText(c / "Program Files/Hookware/hookware64.dll", "MZ");
  WriteText(c / kLogFile, "1220/101500.000:INFO:main.cc(12)] Kalvo started\n");
  WriteText(c / "KalvoData/logs/update/update.log", "update checked\n");
  WriteText(c / kDumpFile, zel::plugin::tools_kit::testing::ModuleListDump(
                               {std::string(kInstallDir) + "\\" + kProductVersion + "\\" + product_exe_name_,
                                "C:\\Windows\\System32\\ntdll.dll", kForeignModule}));
  // Folders the unelevated runs write to.
  fs::create_directories(run_.root() / "data");
  fs::create_directories(downloads());
}

// The destructor kills and reaps each pid kept here, so a caller must not reap it itself: the
// number could by then belong to another process.
pid_t Road::StartProductProcess(const std::string& seconds) {
  pid_t pid = run_.Spawn({product_exe_.string(), seconds}, "product.txt");
  if (pid > 0) more_products_.push_back(pid);
  return pid;
}

void Road::EndProductProcess() {
  // The guard matters beyond a repeated call: kill with -1 signals every process root may reach,
  // and with 0 the test's own process group.
  if (product_pid_ <= 0) return;
  ::kill(product_pid_, SIGKILL);
  ::waitpid(product_pid_, nullptr, 0);
  product_pid_ = -1;
}

// The shell takes the machine root as $0 and mounts it, then runs "$@": the prefix, followed by
// the program and its brand. Mounting needs root, so a prefix may drop rights only after that.
// unshare, the shells and setpriv each exec the next command without forking, so the spawned pid
// ends up being the program's.
bool Road::StartWith(const std::vector<std::string>& prefix) {
  std::vector<std::string> args = {"unshare", "-m", "sh", "-c", kMountMachine, machine().string()};
  args.insert(args.end(), prefix.begin(), prefix.end());
  args.push_back(ZEL_CURAVEL);
  args.push_back("--brand=" + run_.brand());
  pid_t pid = run_.Spawn(args);
  if (pid <= 0) return false;
  run_.Adopt(pid);
  return run_.WaitForWindow();
}

bool Road::Start() { return StartWith({}); }

bool Road::StartAsUser() {
  std::error_code ec;
  // chown is not recursive: only these folders change hands, and anything already inside keeps its
  // owner.
  for (const fs::path& dir : {run_.root() / "home", run_.root() / "data", downloads()}) {
    fs::create_directories(dir, ec);
    ::chown(dir.c_str(), kNobody, kNobody);
  }
  // Root's supplementary groups would survive the change of ids, hence --clear-groups. The closing
  // -- keeps setpriv from reading the program's --brand as its own option.
  return StartWith({"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                    "--clear-groups", "--"});
}

bool Road::PrepareDesktopUser() {
  const std::string passwd = zc::testing::ReadFileToString("/etc/passwd");
  if (passwd.empty()) return false;
  const std::string id = std::to_string(kDesktopUid);
  // Built from the test's own /etc/passwd, which stays untouched, so a second start on the same
  // road writes the entry afresh instead of doubling it.
  WriteText(run_.root() / "passwd", passwd + "zcdesk:x:" + id + ":" + id + "::" + user_home().string() + ":/bin/sh\n");
  fs::create_directories(user_home());
  ::chown(user_home().c_str(), kDesktopUid, kDesktopUid);
  fs::permissions(user_home(), fs::perms::owner_all);
  // The opener runs as that user, through the task host.
  fs::permissions(run_.root() / "bin" / "xdg-open", fs::perms::others_read | fs::perms::group_read,
                  fs::perm_options::add);
  // Append mode creates the file without emptying it, so opens recorded by an earlier start
  // survive. The chmod gives the exact mode whatever the umask, letting the user's opener append
  // to a file root made.
  std::ofstream(run_.root() / "opened.txt", std::ios::app).close();
  ::chmod((run_.root() / "opened.txt").c_str(), 0666);
  return true;
}

// Here $0 is the password file that PrepareDesktopUser must have written already, and "$@" is
// whatever follows in the command.
std::vector<std::string> Road::WithDesktopUsersPasswd() const {
  return {"sh", "-c", "mount --bind \"$0\" /etc/passwd && exec \"$@\"", (run_.root() / "passwd").string()};
}

bool Road::StartElevatedForUser() {
  if (!PrepareDesktopUser()) return false;
  run_.AddEnvironment("PKEXEC_UID=" + std::to_string(kDesktopUid));
  return StartWith(WithDesktopUsersPasswd());
}

bool Road::StartAsDesktopUser() {
  if (!PrepareDesktopUser()) return false;
  // The user's own environment: the home and the data folder in it.
  run_.AddEnvironment("HOME=" + user_home().string());
  run_.AddEnvironment("XDG_DATA_HOME=" + (user_home() / ".local/share").string());
  std::vector<std::string> prefix = WithDesktopUsersPasswd();
  const std::string id = std::to_string(kDesktopUid);
  // setpriv goes after the bind mount, which still needs root. The whole chain is unshare, machine
  // mount, passwd mount, setpriv, program.
  prefix.insert(prefix.end(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  return StartWith(prefix);
}

bool Road::OpenToolsTab() {
  // The first click may come before the window takes input.
  for (int i = 0; i < 6; ++i) {
    if (run_.OpenTab(kToolsTab)) return true;
  }
  return false;
}

void Road::Click(int x, int y) { zc::testing::Click(run_.display(), run_.window(), x, y); }

uint32_t Road::Pixel(int x, int y) { return zc::testing::WindowPixel(run_.display(), run_.window(), x, y); }

bool Road::WaitForPixel(int x, int y, uint32_t rgb, int seconds) {
  return WaitFor([&] { return Pixel(x, y) == rgb; }, seconds);
}

bool Road::WaitForPixelNot(int x, int y, uint32_t rgb, int seconds) {
  return WaitFor([&] { return Pixel(x, y) != rgb; }, seconds);
}

// An empty capture yields false, the same as no match, so polling callers simply look again.
bool Road::AnyPixel(int left, int top, int right, int bottom, const std::function<bool(uint32_t)>& test) {
  for (uint32_t rgb : zc::testing::WindowPixels(run_.display(), run_.window(), left, top, right - left, bottom - top)) {
    if (test(rgb)) return true;
  }
  return false;
}

bool Road::HasDarkText(int left, int top, int right, int bottom) {
  return AnyPixel(left, top, right, bottom, [](uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) < 0x80 && ((rgb >> 8) & 0xFF) < 0x80 && (rgb & 0xFF) < 0x80;
  });
}

// Reads a strip 9 pixels wide, x 753 to 761, and scans it from the bottom up. If rows 360 to 379
// of the strip pass, lowest is 379 and highest 360, their middle is 369, and the result is 669 in
// window coordinates. The scan stops at the first row without a hit from 354 upwards, so smaller
// gaps inside an icon do not cut it short.
int Road::ToastIconY(const std::function<bool(uint32_t)>& test) {
  constexpr int kTop = 300, kBottom = 705;
  std::vector<uint32_t> column =
      zc::testing::WindowPixels(run_.display(), run_.window(), kToastIconX - 4, kTop, 9, kBottom - kTop);
  if (column.empty()) return -1;
  int lowest = -1, highest = -1;
  for (int y = kBottom - kTop - 1; y >= 0; --y) {
    bool hit = false;
    // The pixels lie row by row, 9 to a row, so row 2, x 3 is element 21.
    for (int x = 0; x < 9; ++x) hit = hit || test(column[static_cast<size_t>(y) * 9 + x]);
    if (hit && lowest < 0) lowest = y;
    if (hit) highest = y;
    // The icon is 20 high: past a gap, the next toast begins.
    if (!hit && lowest >= 0 && lowest - y > 24) break;
  }
  return lowest < 0 ? -1 : kTop + (lowest + highest) / 2;
}

void Road::Snapshot(const std::string& name) {
  fs::create_directories(ZC_ARTEFACTS);
  zc::testing::SaveWindowPng(run_.display(), run_.window(), std::string(ZC_ARTEFACTS) + "/" + name + ".png");
}

// Gives an empty list when nothing has been recorded or the file does not exist yet, so callers
// can poll its size.
std::vector<std::string> Road::Opened() const {
  std::vector<std::string> lines;
  std::ifstream in(run_.root() / "opened.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace curavel::road
