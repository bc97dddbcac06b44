/*
 * Checks the hand-off payload and the sending of WM_COPYDATA messages, first without a window and
 * then against a live one. The parser tests build messages in memory and compare the verdict, the
 * outputs and the logged warnings. The sending tests serve a window on its own thread, send from
 * the test's side and compare the result code with what the handler received. The fixture points
 * the runtime directory at a temporary folder and has a thread pool running before a message is
 * sent.
 */
#include "curavel/ipc/window_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/logging.h"
#include "base/thread.h"
#include "base/thread_pool.h"
#include "base/utf_string_conversions.h"
#include "curavel/test/shell_test_support.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "win/runtime_dir.h"

namespace curavel {

namespace {

// Splits each UTF-16 unit into two bytes, low byte first, whatever the host's byte order: 0x65E5
// becomes E5 65. No NUL is added; callers that need one use WithNul.
win::CopyDataMessage Message(uint64_t id, const std::u16string& units) {
  win::CopyDataMessage m;
  m.data = id;
  for (char16_t c : units) {
    m.bytes.push_back(static_cast<uint8_t>(c & 0xff));
    m.bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return m;
}

std::u16string WithNul(std::u16string text) {
  // push_back makes the NUL count in size(), so Message turns it into two bytes; appending it as a
  // plain literal would add nothing.
  text.push_back(u'\0');
  return text;
}

TEST(ActivateMessageTest, BuiltTextParsesBack) {
  std::u16string text = BuildActivateText(u"/home/u/dir", u"/opt/zel_curavel --brand=acme \"a b\"");
  base::CommandLine cl(base::CommandLine::NO_PROGRAM);
  base::FilePath dir;
  ASSERT_TRUE(ParseActivateMessage(Message(0xAB, WithNul(text)), &cl, &dir));
  EXPECT_EQ(dir.value(), "/home/u/dir");
  EXPECT_EQ(cl.GetSwitchValueASCII("brand"), "acme");
  // The quotes have to hold "a b" together as one argument, and the switch must not be counted as
  // an argument.
  ASSERT_EQ(cl.GetArgs().size(), 1u);
  EXPECT_EQ(cl.GetArgs()[0], "a b");
}

TEST(ActivateMessageTest, SizesTagsAndNuls) {
  const std::u16string activate = u"ACTIVATE";
  struct Case {
    const char* name;
    win::CopyDataMessage message;
    bool ok;
    const char* log;  // expected warning text, or nullptr for none
  };
  // Builds exactly n bytes, odd counts included, which Message cannot do. Even indexes take a
  // unit's low byte, odd ones 0: n = 22 gives the 8 letters and 3 NULs, n = 19 ends halfway
  // through the second NUL.
  auto bytes_of = [](size_t n) {
    win::CopyDataMessage m;
    m.data = 0xAB;
    std::u16string units = u"ACTIVATE";
    units.append(u"\0\0\0\0\0\0", 6);
    for (size_t i = 0; i < n; ++i) m.bytes.push_back(i / 2 < units.size() && i % 2 == 0 ? static_cast<uint8_t>(units[i / 2]) : 0);
    return m;
  };
  Case cases[] = {
      {"20 bytes", Message(0xAB, activate + std::u16string(2, u'\0')), true,
       "Invalid format for start command"},
      {"19 bytes", bytes_of(19), false, "Invalid WM_COPYDATA, length = 19"},
      {"21 bytes", bytes_of(21), false, "Invalid WM_COPYDATA, length = 21"},
      {"23 bytes", bytes_of(23), false, "Invalid WM_COPYDATA, length = 23"},
      {"22 bytes", bytes_of(22), true, nullptr},
      {"wrong tag", Message(0xAC, WithNul(BuildActivateText(u"d", u"c"))), false,
       "Invalid WM_COPYDATA, cds->dwData = 172"},
      {"other word", Message(0xAB, WithNul(BuildActivateText(u"d", u"c")).replace(0, 8, u"ACTIVATX")),
       false, nullptr},
      {"no nul", Message(0xAB, u"ACTIVATEACTIVATE"), false, "first null = "},
      {"nul first", Message(0xAB, std::u16string(1, u'\0') + u"ACTIVATEACTIVATE"), false,
       "first null = 0"},
      {"no second nul", Message(0xAB, activate + u'\0' + u"directoryonly"), false,
       "we need a string in 4 parts"},
  };
  for (Case& c : cases) {
    zc::testing::ScopedLogCapture logs;
    base::CommandLine cl(base::CommandLine::NO_PROGRAM);
    base::FilePath dir;
    EXPECT_EQ(ParseActivateMessage(c.message, &cl, &dir), c.ok) << c.name;
    bool warned = false;
    for (const auto& e : logs.entries())
      if (e.severity == logging::LOGGING_WARNING) warned = true;
    // A row without a log text must stay silent at warning level, whether it is refused ("other
    // word") or accepted ("22 bytes").
    if (c.log) {
      EXPECT_TRUE(logs.Contains(c.log)) << c.name;
    } else {
      EXPECT_FALSE(warned) << c.name;
    }
    // 8 letters and 2 NULs make 20 bytes: accepted in spite of the warning, with both outputs left
    // empty.
    if (std::string(c.name) == "20 bytes") {
      EXPECT_TRUE(dir.empty());
      EXPECT_TRUE(cl.argv().empty() || cl.GetProgram().empty());
    }
  }
}

// A window of a class served on a thread of its own.
class TestWindow {
 public:
  explicit TestWindow(std::function<intptr_t(const win::CopyDataMessage&)> handler)
      : thread_("test window") {
    thread_.Start();
    std::promise<void> made;
    thread_.task_runner()->PostTask(FROM_HERE, base::BindOnce([&] {
      window_ = win::MessageWindow::Create(thread_.io_context(), "test_class", handler);
      made.set_value();
    }));
    // The task uses this frame's locals by reference and sets window_ on the other thread, so the
    // constructor must not return, nor handle() be read, before it has run.
    made.get_future().wait();
  }
  ~TestWindow() { Destroy(); }
  void Destroy() {
    // Makes a second call harmless: a test may call Destroy itself and the destructor calls it
    // again.
    if (!thread_.IsRunning()) return;
    thread_.task_runner()->PostTask(FROM_HERE, base::BindOnce([this] { window_.reset(); }));
    thread_.Stop();
  }
  win::HWND handle() const { return window_ ? window_->handle() : 0; }

 private:
  base::Thread thread_;
  std::unique_ptr<win::MessageWindow> window_;
};

class SendCopyDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::SetRuntimeDirectoryForTesting(dir_.path());
    // The pool is shared by the whole process and TearDown leaves it running, so a later test
    // finds it and must not create another.
    if (!base::ThreadPoolInstance::Get()) base::ThreadPoolInstance::CreateAndStartWithDefaultParams("test");
  }
  void TearDown() override { win::SetRuntimeDirectoryForTesting(std::nullopt); }

  // Turns the asynchronous send into a plain call by running the UI thread's loop until the
  // callback has stored its code. -1 is not a code of the sender, so it can only mean that no
  // result came.
  int Send(const std::string& text, win::HWND window, uint64_t id) {
    std::optional<int> result;
    SendCopyDataMessage(text, window, id, base::BindOnce([&](int r) { result = r; }));
    ui_.RunUntil([&] { return result.has_value(); });
    return result.value_or(-1);
  }

  zc::testing::ScopedTempDir dir_;
  shell_test::ScopedUIThread ui_;
};

TEST_F(SendCopyDataTest, ResultCodes) {
  // Atomic because the test changes it while the window's thread may read it; the plain variables
  // below are read only after Send has returned.
  std::atomic<intptr_t> answer{1};
  std::vector<uint8_t> got;
  uint64_t got_id = 0;
  TestWindow window([&](const win::CopyDataMessage& m) {
    got = m.bytes;
    got_id = m.data;
    return answer.load();
  });
  ASSERT_NE(window.handle(), 0u);
  {
    zc::testing::ScopedLogCapture logs;
    EXPECT_EQ(Send("x", 0, 1), 3);
    EXPECT_TRUE(logs.Contains("[IPC] msg_hwnd is null"));
  }
  // Non-ASCII text arrives as the same characters in UTF-16 with one NUL.
  EXPECT_EQ(Send("état 日本", window.handle(), 77), 0);
  // Seven characters and the NUL make 8 units, so 16 bytes are expected.
  std::u16string expected = WithNul(u"état 日本");
  ASSERT_EQ(got.size(), expected.size() * 2);
  EXPECT_EQ(Message(77, expected).bytes, got);
  EXPECT_EQ(got_id, 77u);

  // The handler still runs, but its answer of 0 must come back as code 6 and not as success.
  answer = 0;
  {
    zc::testing::ScopedLogCapture logs;
    EXPECT_EQ(Send("{}", window.handle(), 1), 6);
    EXPECT_TRUE(logs.Contains("[IPC] send message failed, business error"));
  }
  // Kept in advance, because handle() gives 0 after Destroy and a null window would test code 3
  // instead of 4.
  win::HWND gone = window.handle();
  window.Destroy();
  EXPECT_EQ(Send("{}", gone, 1), 4);
}

TEST_F(SendCopyDataTest, ActivateReachesTheWindow) {
  // ActivateRunningInstance takes no text, so the brand that the window receives has to come from
  // this process's command line.
  shell_test::ScopedCommandLine cl({"--brand=acme", "--lang=ja"});
  std::optional<bool> parsed;
  std::string brand;
  TestWindow window([&](const win::CopyDataMessage& m) {
    base::CommandLine received(base::CommandLine::NO_PROGRAM);
    base::FilePath dir;
    parsed = ParseActivateMessage(m, &received, &dir);
    brand = received.GetSwitchValueASCII("brand");
    return intptr_t{1};
  });
  EXPECT_EQ(ActivateRunningInstance(window.handle()), 0);
  EXPECT_EQ(parsed, std::optional<bool>(true));
  EXPECT_EQ(brand, "acme");
  EXPECT_EQ(ActivateRunningInstance(0), 1);
}

}  // namespace

}  // namespace curavel
