// Peer program of win_tests.
//   window <runtime dir> <class>    plays a window; answers "answer:N" with N,
//                                   "slow:MS" with 1 after MS ms, "close" with 1
//                                   and then closes the window; prints
//                                   "ready <handle>" and runs until killed
//   send <runtime dir> <handle> <uid> <text>
//                                   drops to uid (when root), sends, prints the code
//   whoami                          prints "uid euid gid egid groups..."
//   mutex <runtime dir> <name>      prints the creation's last error, holds the
//                                   mutex until killed
//   settings <machine root> <data home> <uid> <value or ->
//                                   drops to uid (when root), runs with the
//                                   program's roots and XDG_DATA_HOME=<data home>,
//                                   writes HKCU\Software\ZelTest "lang" (unless
//                                   "-") and HKLM\SOFTWARE\ZelTest "written";
//                                   prints both codes, then HKCU "lang" and
//                                   HKLM "machine" as read
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/executor_work_guard.hpp>

#include "win/machine_root.h"
#include "win/named_mutex.h"
#include "win/registry.h"
#include "win/runtime_dir.h"
#include "win/utf.h"
#include "win/window_message.h"

namespace {

int Window(const char* dir, const char* cls) {
  win::SetRuntimeDirectoryForTesting(std::filesystem::path(dir));
  asio::io_context loop;
  auto guard = asio::make_work_guard(loop);
  std::unique_ptr<win::MessageWindow> window;
  window = win::MessageWindow::Create(loop, cls, [&](const win::CopyDataMessage& m) {
    std::string text = win::Utf16ToUtf8(win::BytesToUtf16(m.bytes.data(), m.bytes.size()));
    if (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.starts_with("answer:")) return static_cast<intptr_t>(std::atoll(text.c_str() + 7));
    if (text.starts_with("slow:")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str() + 5)));
      return intptr_t{1};
    }
    if (text == "close") {
      asio::post(loop, [&] { window.reset(); });
      return intptr_t{1};
    }
    return intptr_t{0};
  });
  if (!window) return 1;
  std::printf("ready %llx\n", static_cast<unsigned long long>(window->handle()));
  std::fflush(stdout);
  loop.run();
  return 0;
}

int Send(const char* dir, const char* handle, const char* uid, const char* text) {
  uid_t target = static_cast<uid_t>(std::atol(uid));
  if (geteuid() == 0 && target != 0) {
    if (setgroups(0, nullptr) != 0 || setgid(target) != 0 || setuid(target) != 0) return 2;
  }
  win::SetRuntimeDirectoryForTesting(std::filesystem::path(dir));
  int code = win::SendCopyData(std::strtoull(handle, nullptr, 16), 7, win::Utf8ToUtf16(text), 2000);
  std::printf("%d\n", code);
  return 0;
}

int WhoAmI() {
  std::printf("%u %u %u %u", getuid(), geteuid(), getgid(), getegid());
  gid_t groups[256];
  int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i) std::printf(" %u", groups[i]);
  std::printf("\n");
  return 0;
}

int Mutex(const char* dir, const char* name) {
  win::SetRuntimeDirectoryForTesting(std::filesystem::path(dir));
  win::DWORD error = 0;
  win::NamedMutex m = win::CreateNamedMutex(name, &error);
  std::printf("%u\n", error);
  std::fflush(stdout);
  while (true) pause();
}

int Settings(const char* machine_root, const char* data_home, const char* uid, const char* value) {
  uid_t target = static_cast<uid_t>(std::atol(uid));
  if (geteuid() == 0 && target != 0) {
    if (setgroups(0, nullptr) != 0 || setgid(target) != 0 || setuid(target) != 0) return 2;
  }
  setenv("XDG_DATA_HOME", data_home, 1);
  win::UseProgramRoots(machine_root);
  long user_code = 0;
  if (std::string(value) != "-") {
    win::RegKey user;
    user_code = user.Create(win::HKEY_CURRENT_USER, "Software\\ZelTest", win::KEY_ALL_ACCESS);
    if (user_code == 0) user_code = user.WriteValue("lang", value);
  }
  win::RegKey machine;
  long machine_code =
      machine.Create(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\ZelTest", win::KEY_ALL_ACCESS);
  if (machine_code == 0) machine_code = machine.WriteValue("written", "by " + std::string(uid));
  std::string lang, seeded;
  win::RegKey(win::HKEY_CURRENT_USER, "Software\\ZelTest", win::KEY_READ).ReadValue("lang", &lang);
  win::RegKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\ZelTest", win::KEY_READ)
      .ReadValue("machine", &seeded);
  std::printf("%ld %ld %s %s\n", user_code, machine_code, lang.c_str(), seeded.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "window" && argc == 4) return Window(argv[2], argv[3]);
  if (mode == "send" && argc == 6) return Send(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "whoami") return WhoAmI();
  if (mode == "mutex" && argc == 4) return Mutex(argv[2], argv[3]);
  if (mode == "settings" && argc == 6) return Settings(argv[2], argv[3], argv[4], argv[5]);
  return 64;
}
