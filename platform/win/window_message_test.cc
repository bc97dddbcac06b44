/*
 * Exercises window messages end to end in a temporary runtime directory. Some tests launch a
 * helper process whose window can be closed or killed, others serve a window in this process on a
 * Loop thread, and the last one writes raw frames that are cut short or too large. Windows made
 * here are created and destroyed through Loop::Run, because their state belongs to the loop's
 * thread. What handlers record is therefore shared between threads and goes through a mutex or an
 * atomic.
 */
#include "win/window_message.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "testing/temp_dir.h"
#include "testing/log_capture.h"
#include "testing/wait.h"
#include "win/process.h"
#include "win/runtime_dir.h"
#include "win/test_support.h"
#include "win/utf.h"

namespace win {
namespace {

using zc::testing::WaitFor;

std::vector<std::string> Warnings(const zc::testing::ScopedLogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& e : logs.entries())
    if (e.severity == logging::LOGGING_WARNING) out.push_back(e.message);
  return out;
}

// Also used unescaped as a file name under classes, so it must hold only characters that
// EscapeFileName leaves alone.
constexpr char kClass[] = "zel_curavel_standalone_{60118910-523D-11F0-B558-0800200C9A66}";

// A loop on a thread of its own, as the owner's UI loop.
class Loop {
 public:
  // The thread is declared last, so context and guard exist before run starts. The guard keeps run
  // from returning while there is no work.
  Loop() : guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  // stop abandons handlers still queued; the join must come before the context is destroyed.
  ~Loop() {
    guard_.reset();
    context_.stop();
    thread_.join();
  }
  asio::io_context& context() { return context_; }
  // Runs f on the loop and waits for it.
  template <typename F>
  void Run(F f) {
    // Must not be called from the loop's own thread, which would wait for itself. Since the caller
    // waits, f may use its locals by reference.
    std::promise<void> done;
    asio::post(context_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

class WindowMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRuntimeDirectoryForTesting(dir_.path()); }
  void TearDown() override { SetRuntimeDirectoryForTesting(std::nullopt); }

  // Starts the peer program playing a window of the class; returns its handle.
  HWND StartPeer(Process* peer) {
    *peer = LaunchProcess({{WIN_TEST_HELPER, "window", dir_.path().string(), kClass}, "", true});
    // Read byte by byte, so output after the line stays in the pipe. Returning after the line
    // means the window exists by then; 64 characters is the most it takes in.
    std::string line;
    char c;
    while (line.size() < 64 && read(peer->StdoutFd(), &c, 1) == 1 && c != '\n') line.push_back(c);
    // The handle follows the six characters of "ready ". Any other line gives 0, which the
    // callers' assertions catch.
    if (!line.starts_with("ready ")) return 0;
    return std::strtoull(line.c_str() + 6, nullptr, 16);
  }

  zc::testing::ScopedTempDir dir_;
};

TEST_F(WindowMessageTest, PeerAnswersGiveTheResultCodes) {
  Process peer;
  HWND window = StartPeer(&peer);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(FindWindow(kClass), window);
  EXPECT_TRUE(IsWindow(window));
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(window, &pid), 0u);
  EXPECT_EQ(pid, static_cast<DWORD>(peer.Pid()));

  intptr_t answer = 0;
  EXPECT_EQ(SendCopyData(window, 1, u"answer:7", 2000, &answer), kCopyDataSent);
  EXPECT_EQ(answer, 7);
  // Delivered just like the previous send; the code differs because the receiver answered 0.
  EXPECT_EQ(SendCopyData(window, 1, u"answer:0", 2000), kCopyDataAnsweredZero);
  // Too slow for the time-out given; the window is still there afterwards.
  EXPECT_EQ(SendCopyData(window, 1, u"slow:200", 50), kCopyDataTimeout);
  EXPECT_EQ(SendCopyData(0, 1, u"answer:1"), kCopyDataNullWindow);
  // The answer arrives even though the message makes the window go away, and it may go slightly
  // later, hence the wait below.
  EXPECT_EQ(SendCopyData(window, 1, u"close", 2000), kCopyDataSent);
  // The window is gone while its process lives on.
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(window); }));
  EXPECT_EQ(SendCopyData(window, 1, u"answer:1", 2000), kCopyDataWindowDestroyed);
  EXPECT_EQ(FindWindow(kClass), 0u);
  peer.Terminate();
  peer.Wait();
}

TEST_F(WindowMessageTest, EntryOfAKilledWindowCountsAsNone) {
  Process peer;
  HWND window = StartPeer(&peer);
  ASSERT_NE(window, 0u);
  // A killed process runs no destructor, so its socket and class entry both stay behind.
  peer.Terminate();
  peer.Wait();
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "classes" / kClass));  // stale entry
  EXPECT_EQ(FindWindow(kClass), 0u);
  EXPECT_FALSE(IsWindow(window));
  // Starts at 1 to show that a failed lookup overwrites it with 0.
  DWORD pid = 1;
  EXPECT_EQ(GetWindowThreadProcessId(window, &pid), 0u);
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendCopyData(window, 1, u"answer:1", 2000), kCopyDataWindowDestroyed);
}

TEST_F(WindowMessageTest, NextStartRemovesTheSocketsOfKilledWindows) {
  Process killed;
  HWND dead = StartPeer(&killed);
  ASSERT_NE(dead, 0u);
  killed.Terminate();
  killed.Wait();
  const auto windows = dir_.path() / "windows";
  size_t before = 0;
  for (const auto& e : std::filesystem::directory_iterator(windows)) before += e.path().extension() == ".sock";
  EXPECT_EQ(before, 1u) << "a killed window leaves its socket";
  // A listener of the same folder that is merely slow to accept stays.
  const auto busy = windows / "00000000000000aa.sock";
  // Nothing ever accepts on this socket. The sweep's connect is queued or gets EAGAIN, but is not
  // refused.
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, busy.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 0), 0);

  Process next;
  // The sweep runs once per process, so a fresh process is needed; in this one an earlier window
  // may have used it up.
  HWND live = StartPeer(&next);
  ASSERT_NE(live, 0u);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(windows)) left.push_back(e.path().filename().string());
  // Directory order is not fixed and the live handle is random, so both lists are sorted before
  // comparing.
  std::sort(left.begin(), left.end());
  char live_name[32];
  std::snprintf(live_name, sizeof(live_name), "%016llx.sock", static_cast<unsigned long long>(live));
  std::vector<std::string> expected = {"00000000000000aa.sock", live_name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  close(listener);
  next.Terminate();
  next.Wait();
}

TEST_F(WindowMessageTest, PayloadKeepsItsBytesUpToOneMebibyte) {
  Loop loop;
  std::mutex mutex;
  std::vector<CopyDataMessage> got;
  std::unique_ptr<MessageWindow> window;
  loop.Run([&] {
    window = MessageWindow::Create(loop.context(), kClass, [&](const CopyDataMessage& m) {
      std::lock_guard lock(mutex);
      got.push_back(m);
      return intptr_t{1};
    });
  });
  ASSERT_TRUE(window);
  HWND h = window->handle();
  EXPECT_EQ(FindWindow(kClass), h);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(getpid()));

  // Mixes in a character outside the basic plane, which takes two UTF-16 units: 7 units and the
  // NUL make 16 bytes.
  const std::u16string text = u"状态 ✓ \U0001F600";
  EXPECT_EQ(SendCopyData(h, 0xAB, text), kCopyDataSent);
  {
    // The handler fills got on the loop's thread.
    std::lock_guard lock(mutex);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, 0xABu);
    EXPECT_EQ(got[0].sender_pid, getpid());
    EXPECT_EQ(got[0].bytes, Utf16ToBytes(text, true));  // one NUL counted
  }

  std::optional<zc::testing::ScopedLogCapture> logs(std::in_place);
  // The second buffer is two bytes over the limit, 1048576 + 2 = 1048578, the number expected in
  // the warning.
  std::vector<uint8_t> max(kMaxCopyDataBytes, 0x41), over(kMaxCopyDataBytes + 2, 0x41);
  COPYDATASTRUCT cds{1, static_cast<uint32_t>(max.size()), max.data()};
  intptr_t result = 0;
  EXPECT_NE(SendMessageTimeout(h, WM_COPYDATA, 0, &cds, SMTO_ABORTIFHUNG, 5000, &result), 0);
  cds = {1, static_cast<uint32_t>(over.size()), over.data()};
  // The receiver closes after reading the header, so the sender fails while still sending or while
  // waiting for the answer.
  EXPECT_EQ(SendMessageTimeout(h, WM_COPYDATA, 0, &cds, SMTO_ABORTIFHUNG, 5000, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  std::vector<std::string> warnings = Warnings(*logs);
  logs.reset();
  {
    std::lock_guard lock(mutex);
    // Still two messages: the oversized one never got to the handler.
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got.back().bytes.size(), kMaxCopyDataBytes);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "window message of 1048578 bytes refused");
  }
  // Destroyed on the loop, where its handlers run, so none of them can be midway through.
  loop.Run([&] { window.reset(); });
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(FindWindow(kClass), 0u);
}

TEST_F(WindowMessageTest, LaterWindowTakesTheClassAndEarlierCloseLeavesIt) {
  Loop loop;
  std::unique_ptr<MessageWindow> first, second;
  loop.Run([&] {
    first = MessageWindow::Create(loop.context(), kClass, nullptr);
    second = MessageWindow::Create(loop.context(), kClass, nullptr);
  });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(FindWindow(kClass), second->handle());
  // The destructor of first reads the class entry, finds the handle of second in it and leaves the
  // file.
  loop.Run([&] { first.reset(); });
  EXPECT_EQ(FindWindow(kClass), second->handle());
  EXPECT_EQ(FindWindow("other_class"), 0u);
  // A class name too long to be kept makes no window.
  DWORD error = 0;
  // Linux file systems commonly allow 255 bytes in a name, so the class entry cannot be put in
  // place and Create takes its socket back.
  loop.Run([&] { EXPECT_EQ(MessageWindow::Create(loop.context(), std::string(300, 'x'), nullptr, &error), nullptr); });
  EXPECT_EQ(error, ERROR_INVALID_NAME);
  // A window without a handler answers 0.
  EXPECT_EQ(SendCopyData(second->handle(), 1, u"x"), kCopyDataAnsweredZero);
  loop.Run([&] { second.reset(); });
}

TEST_F(WindowMessageTest, MessageFromAnotherUserIsDropped) {
  // Changing to another uid needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  // Open the way to the socket, so only the receiver's own check stands.
  chmod(dir_.path().c_str(), 0755);
  // Made ahead of the window so that their modes can be opened up; the other user must be able to
  // reach the socket's path.
  std::filesystem::create_directory(dir_.path() / "windows");
  std::filesystem::create_directory(dir_.path() / "classes");
  chmod((dir_.path() / "windows").c_str(), 0755);
  Loop loop;
  std::atomic<int> calls{0};
  std::unique_ptr<MessageWindow> window;
  loop.Run([&] {
    window = MessageWindow::Create(loop.context(), kClass, [&](const CopyDataMessage&) {
      ++calls;
      return intptr_t{1};
    });
  });
  ASSERT_TRUE(window);
  char hex[32];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(window->handle()));
  // Create left the socket at 0600, and connecting needs write permission on it.
  chmod((dir_.path() / "windows" / (std::string(hex) + ".sock")).c_str(), 0666);

  std::optional<zc::testing::ScopedLogCapture> logs(std::in_place);
  Process sender = LaunchProcess(
      {{WIN_TEST_HELPER, "send", dir_.path().string(), hex, "65534", "answer:1"}, "", true});
  std::string out = sender.ReadOutput();
  EXPECT_EQ(sender.Wait(), 0);
  // 5 is kCopyDataWindowHung: the message is dropped, yet a bare connect still succeeds, so the
  // window counts as present.
  EXPECT_EQ(out, "5\n");  // refused while the window is there
  EXPECT_EQ(calls.load(), 0);
  loop.Run([&] { window.reset(); });
  std::vector<std::string> warnings = Warnings(*logs);
  logs.reset();
  // The send and the sender's look for the window afterwards.
  ASSERT_FALSE(warnings.empty());
  // Checks each warning and not their number, because the second connection may not have been
  // served before the window was destroyed.
  for (const std::string& w : warnings)
    EXPECT_TRUE(w.starts_with("window message from uid 65534 (pid ")) << w;
}

// A client that speaks the wire form directly, as a hostile local program would.
int RawSocket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Takes a socket made earlier, so connecting still works once the descriptor limit has been
// lowered.
bool RawConnect(int fd, const std::filesystem::path& dir, HWND h) {
  char hex[32];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(h));
  std::string path = (dir / "windows" / (std::string(hex) + ".sock")).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

// The frame header with an announced payload size.
std::string FrameHeader(uint32_t size) {
  // The offsets follow Header: magic at 0, message at 4, size at 24 after two 8-byte fields. The
  // rest stays zero.
  std::string h(32, '\0');
  const uint32_t magic = 0x4D57435A, message = WM_COPYDATA;
  std::memcpy(h.data(), &magic, 4);
  std::memcpy(h.data() + 4, &message, 4);
  std::memcpy(h.data() + 24, &size, 4);
  return h;
}

// True once the receiver has closed its end (not later than 10 s).
bool ClosedByReceiver(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return false;
  char c;
  // An end of stream or a reset both count as closed; a byte of data would mean the receiver had
  // answered.
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
  return n;
}

// Connections that never complete their frame are closed at the deadline and
// give back what they held; a real hand-off still gets through afterwards.
TEST_F(WindowMessageTest, ConnectionsThatDoNotDeliverAreClosedAndHoldNothing) {
  // Short limits keep the cases quick. They must be set before Create, which copies them into the
  // window.
  SetMessageWindowLimitsForTesting({std::chrono::milliseconds(100), std::chrono::milliseconds(20)});
  struct Case {
    const char* name;
    int connections;
    std::string sends;
    bool few_descriptors;  // the receiver runs out of descriptors (EMFILE)
  } cases[] = {
      {"idle past the deadline", 600, "", false},
      {"header only", 100, FrameHeader(16).substr(0, 20), false},
      {"announces 1 MiB, sends one byte", 300, FrameHeader(kMaxCopyDataBytes) + "x", false},
      {"announces more than the limit", 50, FrameHeader(kMaxCopyDataBytes + 1) + std::string(64, 'x'), false},
      {"more connections than descriptors", 300, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    std::atomic<int> handed{0};
    std::unique_ptr<MessageWindow> window;
    loop.Run([&] {
      window = MessageWindow::Create(loop.context(), kClass, [&](const CopyDataMessage& m) {
        // Counts just the intact final message, so a broken frame that got through would not pass
        // for it.
        if (m.bytes == Utf16ToBytes(u"hello", true)) ++handed;
        return intptr_t{1};
      });
    });
    ASSERT_TRUE(window);
    std::vector<int> fds;
    // Opened before the limit drops, so it is the receiver that runs out and not the clients.
    for (int i = 0; i < c.connections; ++i) fds.push_back(RawSocket());
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (c.few_descriptors) {
      rlimit low = saved;
      // Leaves room for about 20 more descriptors against 300 connections. The rest wait in the
      // backlog until the deadline closes earlier ones.
      low.rlim_cur = OpenDescriptors() + 20;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    }
    for (int fd : fds) {
      ASSERT_TRUE(RawConnect(fd, dir_.path(), window->handle()));
      if (!c.sends.empty()) {
        ASSERT_EQ(send(fd, c.sends.data(), c.sends.size(), MSG_NOSIGNAL), ssize_t(c.sends.size()));
      }
    }
    // Compared as text, since == on two char pointers would compare addresses.
    if (c.name == std::string_view("announces 1 MiB, sends one byte")) {
      // Room follows what arrived, not what was announced.
      EXPECT_TRUE(WaitFor([&] { return window->BufferedBytesForTesting() >= size_t(c.connections); }));
      // After one byte a connection holds that byte and the next step of 4096, so 4097 at most,
      // well under 8192.
      EXPECT_LE(window->BufferedBytesForTesting(), size_t(c.connections) * 8192);
    }
    for (int fd : fds) {
      EXPECT_TRUE(ClosedByReceiver(fd));
      close(fd);
    }
    // Put back before the final send, which needs descriptors on both ends.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(WaitFor([&] { return window->OpenConnectionsForTesting() == 0; }));
    EXPECT_EQ(window->BufferedBytesForTesting(), 0u);
    if (c.few_descriptors) {
      EXPECT_GT(window->FailedAcceptsForTesting(), 0u);
      // Waiting between attempts, not trying again at once.
      EXPECT_LT(window->FailedAcceptsForTesting(), 1000u);
    }
    // Proves that the same window still works after the bad connections.
    EXPECT_EQ(SendCopyData(window->handle(), 1, u"hello", 5000), kCopyDataSent);
    EXPECT_EQ(handed.load(), 1);
    loop.Run([&] { window.reset(); });
  }
  // Restores the defaults for windows of later tests.
  SetMessageWindowLimitsForTesting({});
}

}  // namespace
}  // namespace win
