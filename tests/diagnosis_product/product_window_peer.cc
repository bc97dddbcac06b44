// Plays a product's window for the diagnosis status messages.
//   product_window_peer <runtime dir> <class> <mode>
// Prints "ready <handle in hex>", then one line per message:
//   "message data=<dwData> cb=<cbData> units=<UTF-16 units> nul=<0|1> text=<text>"
// and answers by mode: "1" with 1, "0" with 0, "late" with 1 after 1500 ms,
// "gone" closes the window before any message. Runs until killed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "win/runtime_dir.h"
#include "win/utf.h"
#include "win/window_message.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string mode = argv[3];
  win::SetRuntimeDirectoryForTesting(std::filesystem::path(argv[1]));
  asio::io_context loop;
  auto guard = asio::make_work_guard(loop);
  std::unique_ptr<win::MessageWindow> window =
      win::MessageWindow::Create(loop, argv[2], [&](const win::CopyDataMessage& m) {
        std::u16string units = win::BytesToUtf16(m.bytes.data(), m.bytes.size());
        bool nul = !units.empty() && units.back() == u'\0';
        if (nul) units.pop_back();
        std::printf("message data=%llu cb=%zu units=%zu nul=%d text=%s\n", static_cast<unsigned long long>(m.data),
                    m.bytes.size(), units.size(), nul ? 1 : 0, win::Utf16ToUtf8(units).c_str());
        std::fflush(stdout);
        if (mode == "0") return intptr_t{0};
        if (mode == "late") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return intptr_t{1};
      });
  if (!window) return 1;
  std::printf("ready %llx\n", static_cast<unsigned long long>(window->handle()));
  std::fflush(stdout);
  if (mode == "gone") window.reset();
  loop.run();
  return 0;
}
