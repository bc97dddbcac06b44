// The diagnosis controller with the real window-message sender, talking to
// a peer program that plays the launching product's window.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/json_text.h"
#include "base/process.h"
#include "base/string_number_conversions.h"
#include "base/thread_pool.h"
#include "curavel/ipc/window_message.h"
#include "curavel/test/shell_test_support.h"
#include "curavel/ui/page/exception_diagnosis/exception_diagnosis_controller.h"
#include "curavel/ui/ui_test_support.h"
#include "testing/temp_dir.h"
#include "win/runtime_dir.h"

namespace curavel {
namespace {

using curavel_test::FakeObject;
using curavel_test::Invocation;
using nlohmann::json;

// The fake shell with the program's own sender.
class SendingShell : public curavel_test::FakeShell {
 public:
  void SendCopyDataMessage(const std::string& text, win::HWND window, uint64_t id,
                           std::function<void(int)> done) override {
    // The qualified name is needed: unqualified, it would find this method instead of the free
    // function. An empty `done` is allowed, and the code is then dropped.
    curavel::SendCopyDataMessage(text, window, id, base::BindOnce([](std::function<void(int)> done, int code) {
                                   if (done) done(code);
                                 }, std::move(done)));
  }
};

// Hands out the same `task` object for every creation request, synchronously, so a test can answer
// its calls through `engine_->task`.
class TaskEngine : public curavel_test::FakeEngine {
 public:
  void CreateObject(std::string, std::string, zel::ObjectCallback callback) override { callback(task); }
  std::shared_ptr<FakeObject> task = std::make_shared<FakeObject>();
};

// One parsed message line from the peer. `cb` counts bytes, while `units` counts two-byte units
// without the terminating null.
struct Message {
  uint64_t data = 0;
  size_t cb = 0;
  size_t units = 0;
  bool nul = false;
  std::string text;
};

// Runs the peer program and reads its standard output line by line. The constructor waits up to
// ten seconds for the ready line; without one the handle stays 0, which tests check before relying
// on it.
class Peer {
 public:
  Peer(const std::string& dir, const std::string& mode) {
    base::LaunchOptions options;
    options.capture_stdout = true;
    process_ = base::LaunchProcess({PEER_PROGRAM, dir, "ZelProductTestWindow", mode}, options);
    fd_ = process_.TakeStdoutFd();
    std::string ready = ReadLine(std::chrono::seconds(10));
    // The handle follows in hexadecimal, so "ready 1a2b" gives 0x1a2b.
    if (ready.starts_with("ready ")) base::HexStringToUInt64(ready.substr(6), &handle_);
  }
  ~Peer() {
    process_.Terminate(true);
    if (fd_ >= 0) ::close(fd_);
  }
  win::HWND handle() const { return handle_; }

  // The next message line, or nothing within the time.
  std::optional<Message> NextMessage(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    // A timeout, the end of output and a line of another kind all give nothing, and the other line
    // is consumed.
    std::string line = ReadLine(wait);
    if (!line.starts_with("message ")) return std::nullopt;
    Message m;
    size_t text = line.find(" text=");
    std::sscanf(line.c_str(), "message data=%lu cb=%zu units=%zu nul=%d", &m.data, &m.cb, &m.units,
                reinterpret_cast<int*>(&nul_scratch_));
    m.nul = nul_scratch_ != 0;
    // The text is the last field and runs to the end of the line, so it may contain spaces.
    m.text = line.substr(text + 6);
    return m;
  }

 private:
  // Returns one line without its line feed, or an empty string on timeout, end of output or error.
  // Bytes after the line feed stay in `buffer_` for the next call: reading "one\ntw" returns "one"
  // and keeps "tw". A complete buffered line is returned even when no time is left.
  std::string ReadLine(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      // The deadline is fixed on entry, so output arriving in pieces does not extend the wait.
      // Stopping at zero also keeps a negative timeout, which would block without limit, from
      // reaching poll.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof(chunk));
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  base::Process process_;
  int fd_ = -1;
  std::string buffer_;
  win::HWND handle_ = 0;
  int nul_scratch_ = 0;
};

class DiagnosisProductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::SetRuntimeDirectoryForTesting(dir_.path());
    // The pool is created once per process and reused by later tests.
    if (!base::ThreadPoolInstance::Get()) base::ThreadPoolInstance::CreateAndStartWithDefaultParams("test");
    engine_ = std::make_shared<TaskEngine>();
    shell_.engine = engine_;
    system_info_ = engine_->Add("global.system_info");
    tools_ = engine_->Add("tools_kit");
    module_block_ = engine_->Add("module_block");
    shell_.current.name = "brand";
    SetUiServices(&shell_);
    ExceptionDiagnosisController::ResetFirstBrandNotificationForTesting();
  }
  void TearDown() override {
    // The controller goes first, while the shell and the services it was given still exist.
    controller_.reset();
    // Kept replies may hold their own object (the packing step does).
    for (auto& [name, object] : engine_->objects) object->calls.clear();
    // The task is a member of the engine and was not registered through `Add`, so the loop above
    // does not reach it.
    engine_->task->calls.clear();
    SetUiServices(nullptr);
    SetCopyDataMessageTimeoutForTesting(0);
    win::SetRuntimeDirectoryForTesting(std::nullopt);
  }
  // Builds a controller as if launched by `peer`, then answers its first module request and feeds
  // it usage samples. The command line is installed first so that the controller sees the
  // switches, and Init must already have issued the module request.
  void Start(Peer& peer, std::vector<std::string> extra) {
    char handle[32];
    std::snprintf(handle, sizeof(handle), "%llx", static_cast<unsigned long long>(peer.handle()));
    std::vector<std::string> args = {std::string("--msg-handle=0x") + handle, "--msg-id=1234"};
    args.insert(args.end(), extra.begin(), extra.end());
    command_line_.emplace(args);
    controller_ = std::make_unique<ExceptionDiagnosisController>(&view_);
    controller_->Init();
    module_block_->Calls("action.get_db_modules")[0]->reply(true, "[]");
    // Both figures are 8 GiB: 8 << 30 = 8589934592 bytes.
    json sample = {{"memory", {{"physical_memory_available_bytes", 8ull << 30}, {"page_file_available_bytes", 8ull << 30}}}};
    for (int i = 0; i < 5; ++i) system_info_->Fire("event.system_total_usage", sample.dump());
  }
  // The newest recorded call of `action`, or null when there was none. Most callers use the result
  // unchecked, so the controller must have made the request by then.
  Invocation* Last(const std::shared_ptr<FakeObject>& object, const std::string& action) {
    auto calls = object->Calls(action);
    return calls.empty() ? nullptr : calls.back();
  }
  void FinishParts() {
    Last(system_info_, "action.get_third_software")->reply(true, "{}");
    Last(system_info_, "action.get_system_manufacturer")->reply(true, "{}");
    Last(system_info_, "action.get_system_environment")->reply(true, "[]");
    Last(module_block_, "action.get_block_modules")->reply(true, "{}");
    // No connectivity: the network part ends after the hardware check.
    Last(engine_->task, "run")->reply(true, "{}");
  }
  // Answers the two packing steps in order; the packing request is looked up only after the save
  // has been answered.
  void Pack() {
    Last(tools_, "action.save.userdata")->reply(true, "");
    // The finish message is expected to carry only the file name, without the "/data/b/" part.
    Last(tools_, "action.packet.files")->reply(true, "/data/b/brand_curavel_data_2026-01-02T03-04-05.zip");
  }
  // Checks the wire form and gives the JSON.
  json Received(Peer& peer) {
    std::optional<Message> m = peer.NextMessage();
    EXPECT_TRUE(m);
    // A null JSON value still accepts `[]`, so the caller's comparisons fail normally after a
    // missing message.
    if (!m) return json();
    // The launch switch `--msg-id=1234` is read as hexadecimal: 0x1234 = 4096 + 512 + 48 + 4 =
    // 4660.
    EXPECT_EQ(m->data, 4660u);
    EXPECT_TRUE(m->nul);
    // The byte count includes the terminating null: the text {"a":1} has 7 units, so `cb` is (7 +
    // 1) * 2 = 16.
    EXPECT_EQ(m->cb, (m->units + 1) * 2);
    return base::ParseJsonText(m->text);
  }
  // Clicks the send button and returns the code it reports, or -1 if none arrives. When the click
  // leads to saving and packing, the fakes answer those steps here.
  int SendButton() {
    std::optional<int> code;
    controller_->OnSendMsgToBizButtonClick([&](int c) { code = c; });
    if (Last(tools_, "action.packet.files") == nullptr || !code) {
      if (Invocation* save = Last(tools_, "action.save.userdata")) {
        save->reply(true, "");
        Last(tools_, "action.packet.files")->reply(true, "/d/brand_x.zip");
      }
    }
    // The code may arrive later through the UI thread's loop, so the loop runs until the callback
    // has set it.
    ui_.RunUntil([&] { return code.has_value(); });
    return code.value_or(-1);
  }

  zc::testing::ScopedTempDir dir_;
  shell_test::ScopedUIThread ui_;
  std::optional<shell_test::ScopedCommandLine> command_line_;
  SendingShell shell_;
  std::shared_ptr<TaskEngine> engine_;
  std::shared_ptr<FakeObject> system_info_, tools_, module_block_;
  class NullView : public ExceptionDiagnosisView {
   public:
    // Keeps just enough state for the controller to read back what it set; any nonzero status
    // counts as active.
    void SetDiagnosisStatus(int32_t status) override { active = status != 0; }
    bool IsDiagnosisActive() override { return active; }
    void OnBrandChanged(const zel::plugin::brand_info::BasicBrandInfo&) override {}
    void ShowSecuritySoftwareResult(const zel::sysinfo::ThirdSoftwareInfo&, bool) override {}
    void ShowBlockModulesResult(const zel::plugin::module_block::BlockModuleLists&) override {}
    void ShowVdiResult(const zel::sysinfo::VdiManufacturer&, bool) override {}
    void ShowHardwareResult(const zel::sysinfo::SystemUsage&, const HardwareThreshold&,
                            const HardwareWarningFlags&) override {}
    void ShowNetworkResult(const NetDiagnosisCardData&) override {}
    void ShowSystemEnvironmentResult(const std::vector<SysEnvItemInfo>&) override {}
    bool active = false;
  } view_;
  // Declared last so that it is destroyed first: it holds a pointer to `view_` and works with the
  // members above.
  std::unique_ptr<ExceptionDiagnosisController> controller_;
};

TEST_F(DiagnosisProductTest, DiagnoseOnStartThenARestartAndTheCancelButton) {
  Peer peer(dir_.path().string(), "1");
  ASSERT_NE(peer.handle(), 0u);
  Start(peer, {"--diagnose-on-start"});
  shell_.NotifyCurrentBrand(shell_.current, false);
  json start = Received(peer);
  EXPECT_EQ(start["state"], "start");
  EXPECT_EQ(start["content"], json({{"scene", "auto_pack_result"}}));
  // The controller runs inside the test, so the sender is this process and not the peer.
  EXPECT_EQ(start["sender"]["pid"], static_cast<uint64_t>(::getpid()));
  EXPECT_EQ(start["request_id"], 4660);
  FinishParts();
  Pack();
  json finish = Received(peer);
  EXPECT_EQ(finish["content"],
            json({{"result_file_name", "brand_curavel_data_2026-01-02T03-04-05.zip"}, {"source", "auto_diagnose"}}));
  EXPECT_EQ(finish["request_id"], start["request_id"]);

  // A diagnosis started by hand reports the scene "normal", where the one from the launch switch
  // reported "auto_pack_result".
  controller_->StartDiagnosis(true);
  EXPECT_EQ(Received(peer)["content"], json({{"scene", "normal"}}));
  // The two calls together must produce a single cancel message; a second one would be caught by
  // the final check.
  controller_->CancelDiagnosis(true);
  controller_->OnCancelDiagnoseButtonClick();
  json cancel = Received(peer);
  EXPECT_EQ(cancel["state"], "cancel");
  EXPECT_TRUE(cancel["content"].is_null());
  // A brand change sends nothing.
  shell_.NotifyCurrentBrand(shell_.current, false);
  // When this passes it uses up the whole wait, hence 300 ms in place of the ten-second default.
  EXPECT_FALSE(peer.NextMessage(std::chrono::milliseconds(300)));
}

TEST_F(DiagnosisProductTest, PreviousPidAfterARestart) {
  Peer peer(dir_.path().string(), "1");
  Start(peer, {"--previous-pid=5344"});
  shell_.NotifyCurrentBrand(shell_.current, false);
  json restart = Received(peer);
  EXPECT_EQ(restart["state"], "restart");
  // The pid is passed on as the string from the switch, not as a number.
  EXPECT_EQ(restart["content"], json({{"previous_pid", "5344"}}));
}

TEST_F(DiagnosisProductTest, SendButtonCodes) {
  SetCopyDataMessageTimeoutForTesting(500);
  struct {
    const char* mode;
    int code;
  } cases[] = {{"1", 0}, {"0", 6}, {"late", 2}, {"gone", 4}};
  // Each mode gets its own peer and therefore a new handle, so the controller is started again
  // each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Peer peer(dir_.path().string(), c.mode);
    ASSERT_NE(peer.handle(), 0u);
    Start(peer, {});
    EXPECT_EQ(SendButton(), c.code);
    // The codes 0, 6 and 2 all go with a message that the peer did receive, so a nonzero code does
    // not mean nothing arrived. Only "gone" has no message to read.
    if (std::string(c.mode) != "gone") {
      EXPECT_EQ(Received(peer)["content"]["source"], "click_send");
    }
    // Assigning in Start would build the next controller before destroying this one; the reset
    // keeps the two from overlapping and ends this one before its peer.
    controller_.reset();
  }
}

}  // namespace
}  // namespace curavel
