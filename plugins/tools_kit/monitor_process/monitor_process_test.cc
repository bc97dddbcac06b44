/*
 * Checks the monitor from its actions down to the events it fires, first with scripted sources and
 * then with the real kernel. An action goes through Invoke, the source's records reach the plugin
 * on the session's thread, and RecordingContext parses the fired payloads and lets the test wait
 * for them. The fixture supplies its own registry root and sets the elevation. Kernel tests fork a
 * stub, hold it on a pipe and release it once its start is known.
 */
#include "plugins/tools_kit/monitor_process/monitor_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "base/json_text.h"
#include "plugins/tools_kit/monitor_process/exit_info_util.h"
#include "plugins/tools_kit/monitor_process/monitor_process_evt_imp.h"
#include "testing/log_capture.h"
#include "testing/wait.h"
#include "win/event_log.h"
#include "win/messages.h"
#include "win/process.h"
#include "win/process_events.h"
#include "win/registry.h"
#include "win/test_support.h"
#include "win/time.h"
#include "win/trace_sessions.h"
#include "win/utf.h"

namespace zel::plugin::monitor_process {
namespace {

// The options key has to be present, since setting the flag opens it before it creates a program's
// subkey.
constexpr char kOptionsKey[] =
    "[HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options]\n";
// FILETIME ticks of 100 ns in one second.
constexpr uint64_t kSecond = 10000000;

// Events fired from any thread, waited for by the test.
class RecordingContext : public zel::PluginContext {
 public:
  // Can run on another thread than the test's, hence the lock. A payload that does not parse fails
  // the test and is not stored, so it also leaves WaitFor short of its count.
  void FireEvent(std::string event, std::string payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(event, kEventMonitorProcess);
    std::optional<ProcessExitInfo> info = ParseProcessExitInfo(payload);
    EXPECT_TRUE(info) << payload;
    if (info) events_.push_back(*info);
    cv_.notify_all();
  }
  void CreateObject(std::string, std::string, ObjectCallback) override {}
  void GetGlobalObject(std::string, ObjectCallback) override {}
  void InvokeOnGlobalObject(std::string, std::string, std::string, ActionReplyCallback) override {}

  // Returns what has arrived once count is reached or ten seconds have passed. The result can be
  // shorter or longer than count, so callers check it.
  std::vector<ProcessExitInfo> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ProcessExitInfo> events_;
};

// Hands its records over once the session reads, then waits for the stop.
class FakeSource : public win::ProcessEventSource {
 public:
  FakeSource(win::DWORD enable, std::vector<win::TraceEventRecord> records)
      : enable_(enable), records_(std::move(records)) {}
  win::DWORD Enable() override { return enable_; }
  win::DWORD Process(int stop_fd, const std::function<void(const win::TraceEventRecord&)>& on_event) override {
    for (const auto& r : records_) on_event(r);
    // Cleared so that another Process call on this source does not replay them. The wait without a
    // timeout then keeps the consumer loop from coming round again before the stop.
    records_.clear();
    pollfd p{stop_fd, POLLIN, 0};
    poll(&p, 1, -1);
    return 0;
  }

 private:
  win::DWORD enable_;
  std::vector<win::TraceEventRecord> records_;
};

MonitorProcessImp::SourceFactory Fake(win::DWORD enable, std::vector<win::TraceEventRecord> records = {}) {
  // The captured records are copied into each new source, so a second start on the same monitor
  // plays the full list again.
  return [=] { return std::make_unique<FakeSource>(enable, records); };
}

win::TraceEventRecord SelfExit(const std::u16string& pid) {
  win::TraceEventRecord r{kProcessExitMonitorProvider, 3000, {}};
  win::SetPropertyText(&r, "param1", u"C:\\app.exe");
  win::SetPropertyText(&r, "param2", u"7x");
  win::SetPropertyText(&r, "ExitingProcessId", pid);
  return r;
}

struct Reply {
  bool ok = false;
  std::string text;
};

// The callback writes to a local by reference, so this works only for actions that answer before
// DispatchAction returns. Without an answer the reply stays false and empty.
Reply Invoke(MonitorProcess& monitor, const char* action, std::string payload) {
  Reply reply;
  monitor.DispatchAction(action, std::move(payload), [&](bool ok, std::string text) {
    reply.ok = ok;
    reply.text = std::move(text);
  });
  return reply;
}

std::string ReplyOf(uint32_t code) {
  return base::WriteJsonText({{"error_code", code}, {"error_code_text", win::FormatNtMessage(code)}});
}

uint32_t GlobalFlag(const char* name) {
  win::RegKey key(win::HKEY_LOCAL_MACHINE,
                  std::string("Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\") + name,
                  win::KEY_READ);
  // Stays when no value is read, which lets a test tell a missing value from one that is zero.
  uint32_t value = 0xFFFFFFFF;
  key.ReadValueDW("GlobalFlag", &value);
  return value;
}

class MonitorProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { win::SetElevatedForTesting(true); }
  // The overrides are set outside the fixture object and would reach later tests if they were not
  // taken back here.
  void TearDown() override {
    win::SetElevatedForTesting(std::nullopt);
    win::SetSystemTimeSourceForTesting(nullptr);
  }

  std::shared_ptr<MonitorProcess> Make(MonitorProcessImp::SourceFactory factory) {
    auto monitor = std::make_shared<MonitorProcess>(std::move(factory));
    monitor->SetContext(context_);
    EXPECT_TRUE(monitor->Init());
    return monitor;
  }

  // App.exe begins with 0x1001, which lacks the silent-exit bit 0x200, so a test can see the other
  // bits survive: 0x1001 | 0x200 is 0x1201.
  win::testing::MachineRootForTest root_{std::string(kOptionsKey) +
                                         "[HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File "
                                         "Execution Options\\App.exe]\n\"GlobalFlag\"=dword:0x1001\n"};
  std::shared_ptr<RecordingContext> context_ = std::make_shared<RecordingContext>();
};

// Records what the session hands on.
struct RecordingNotify : MonitorProcessImp::MonitorProcessNotify {
  void OnSelfExit(const SelfExitEvent& e) override { log.push_back("self " + win::Utf16ToUtf8(e.exiting_process_id)); }
  void OnCrossExit(const CrossExitEvent& e) override {
    log.push_back("cross " + win::Utf16ToUtf8(e.exiting_process_id) + " by " + win::Utf16ToUtf8(e.initiating_process_id));
  }
  void OnProcessStart(const ProcessStartEvent& e) override { log.push_back("start " + std::to_string(e.process_id)); }
  void OnProcessStop(const ProcessStopEvent& e) override {
    log.push_back("stop " + std::to_string(e.process_id) + " " + win::Utf16ToUtf8(e.image_name) + " " +
                  std::to_string(e.exit_code));
  }
  // Has no lock: the test that uses it stops the session before it dispatches, so the calls come
  // from a single thread.
  std::vector<std::string> log;
};

// Twelve records give seven log lines. The stop of 10 matches App.exe despite the other case and
// path form. Five stops are left out: 11 is another program, 99 has no stored name, 12 and 13 lost
// theirs to their silent exits, and 10 comes a second time.
TEST_F(MonitorProcessTest, DispatchNamesStopsOfTheWatchedProgramOnly) {
  RecordingNotify notify;
  MonitorProcessImp imp(&notify, Fake(0));
  ASSERT_EQ(imp.StartMonitor(u"C:\\Tools\\App.exe"), 0u);
  imp.StopMonitor();  // the watched name stays for the dispatch below
  win::TraceEventRecord cross{kProcessExitMonitorProvider, 3001, {}};
  win::SetPropertyText(&cross, "ExitingProcessId", u"12");
  win::SetPropertyText(&cross, "InitiatingProcessId", u"4");
  const win::TraceEventRecord records[] = {
      win::ProcessStartRecord(10, 1, 1, u"\\Device\\HarddiskVolume3\\x\\APP.EXE"),
      win::ProcessStartRecord(11, 1, 1, u"/usr/bin/other"),
      win::ProcessStartRecord(12, 1, 1, u"/opt/app.exe"),
      win::ProcessStartRecord(13, 1, 1, u"/opt/app.exe"),
      win::ProcessStopRecord(10, 1, 2, 3, 0),
      win::ProcessStopRecord(11, 1, 2, 0, 0),
      win::ProcessStopRecord(99, 1, 2, 0, 0),  // started before the session
      SelfExit(u"13"),
      cross,
      win::ProcessStopRecord(12, 1, 2, 0, 0),  // its name went with the silent exit
      win::ProcessStopRecord(13, 1, 2, 0, 0),
      win::ProcessStopRecord(10, 1, 2, 0, 0),  // already taken
  };
  for (const auto& r : records) imp.Dispatch(r);
  EXPECT_EQ(notify.log, (std::vector<std::string>{"start 10", "start 11", "start 12", "start 13",
                                                   "stop 10 \\Device\\HarddiskVolume3\\x\\APP.EXE 3", "self 13",
                                                   "cross 12 by 4"}));
}

// An unknown status gives 0 even when a signal is set. A known plain exit and crash signals such
// as SIGSEGV give 1, signals commonly sent to end a process, such as SIGTERM, give 2, and SIGUSR1
// and SIGPIPE give 0.
TEST(ExitTypeTest, TheExitStatusTellsWhoEndedTheProcess) {
  struct Case {
    bool known;
    uint32_t signal;
    int32_t type;
  };
  for (Case c : {Case{false, 0, 0}, Case{false, SIGKILL, 0}, Case{true, 0, 1}, Case{true, SIGSEGV, 1},
                 Case{true, SIGABRT, 1}, Case{true, SIGBUS, 1}, Case{true, SIGFPE, 1}, Case{true, SIGILL, 1},
                 Case{true, SIGKILL, 2}, Case{true, SIGTERM, 2}, Case{true, SIGINT, 2}, Case{true, SIGHUP, 2},
                 Case{true, SIGUSR1, 0}, Case{true, SIGPIPE, 0}})
    EXPECT_EQ(ExitTypeOfStop(c.known, c.signal), c.type) << c.known << " " << c.signal;
}

// The refusal has to come before any side effect: no session exists and the flag keeps 0x1001. A
// stop with nothing started still answers 0.
TEST_F(MonitorProcessTest, NotElevatedAnswersFiveAndStartsNothing) {
  win::SetElevatedForTesting(false);
  auto monitor = Make(Fake(0));
  Reply r = Invoke(*monitor, kActionStart, "{\"exe_file_name\":\"App.exe\"}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, ReplyOf(5));
  EXPECT_EQ(win::QueryTraceSession(kSessionName), std::nullopt);
  EXPECT_EQ(GlobalFlag("App.exe"), 0x1001u);
  r = Invoke(*monitor, kActionStop, "");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, ReplyOf(0));
  monitor->Uninit();
}

// Enable fails after the session has been opened, so the start has to close it again. The bit is
// set only after Enable succeeds, hence the unchanged 0x1001. ERROR_ACCESS_DENIED is the 5 in the
// reply.
TEST_F(MonitorProcessTest, ARefusedListenerStopsTheSessionWithItsCode) {
  zc::testing::ScopedLogCapture log;
  auto monitor = Make(Fake(win::ERROR_ACCESS_DENIED));
  Reply r = Invoke(*monitor, kActionStart, "{\"exe_file_name\":\"App.exe\"}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, ReplyOf(5));
  EXPECT_TRUE(log.Contains("StartMonitor EnableTrace KernelProcess :5"));
  EXPECT_EQ(win::QueryTraceSession(kSessionName), std::nullopt);
  EXPECT_EQ(GlobalFlag("App.exe"), 0x1001u);
  monitor->Uninit();
}

TEST_F(MonitorProcessTest, WatchingSetsTheSilentExitBitAndAStopClearsIt) {
  auto monitor = Make(Fake(0, {win::ProcessStartRecord(10, 0, 1, u"/opt/app.exe"),
                               win::ProcessStopRecord(10, 116444736000000000, 116444736000000000 + 3 * kSecond, 0, 0)}));
  Reply r = Invoke(*monitor, kActionStart, "{\"exe_file_name\":\"App.exe\"}");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, ReplyOf(0));
  EXPECT_EQ(GlobalFlag("App.exe"), 0x1201u);
  ASSERT_TRUE(win::QueryTraceSession(kSessionName));
  EXPECT_EQ(win::QueryTraceSession(kSessionName)->owner_pid, getpid());
  std::vector<ProcessExitInfo> events = context_->WaitFor(1);
  ASSERT_EQ(events.size(), 1u);
  // The stop record ends 3 * kSecond after its create time, which gives a run of 3000 ms. The exit
  // time counts from that same base and so reads as 3 s.
  EXPECT_EQ(events[0], (ProcessExitInfo{1, 0, 10, 0, 3, 3000, "/opt/app.exe", "", ""}));
  // A second start replaces the first; a name never seen gets the bit alone.
  EXPECT_TRUE(Invoke(*monitor, kActionStart, "{\"exe_file_name\":\"new.exe\"}").ok);
  EXPECT_EQ(GlobalFlag("App.exe"), 0x1001u);
  EXPECT_EQ(GlobalFlag("new.exe"), 0x200u);
  EXPECT_TRUE(Invoke(*monitor, kActionStop, "").ok);
  // Zero and not the 0xFFFFFFFF of GlobalFlag: the stop clears the bit but leaves the value in
  // place.
  EXPECT_EQ(GlobalFlag("new.exe"), 0u);
  EXPECT_EQ(win::QueryTraceSession(kSessionName), std::nullopt);
  // Not JSON: the empty name, no registry change.
  EXPECT_TRUE(Invoke(*monitor, kActionStart, "{").ok);
  EXPECT_TRUE(Invoke(*monitor, kActionStop, "").ok);
  monitor->Uninit();
}

// Log entries found for a stop are fired newest first and, when they name an exiting process, in
// place of the kernel stop. With ids 40 and 41 in the log the stop of 50 is not seen. An entry
// without an id fires as 0 and the stop follows it.
TEST_F(MonitorProcessTest, LogEntriesReplaceTheStopOrJoinIt) {
  constexpr uint64_t kNow = 133500000000000000;
  win::SetSystemTimeSourceForTesting([] { return kNow; });
  struct Entry {
    uint64_t record_id;
    uint16_t event_id;
    const char* exiting_pid;  // null: absent
  };
  struct Case {
    const char* name;
    std::vector<Entry> log;
    std::vector<uint32_t> fired;  // exit_process_id of each event, in order
  };
  const Case cases[] = {
      {"no entry", {}, {50}},
      {"one self exit", {{1, 3000, "50"}}, {50}},
      {"twice within the window, newer first", {{1, 3000, "40"}, {2, 3001, "41"}}, {41, 40}},
      {"without an exiting pid the stop follows", {{1, 3000, nullptr}}, {0, 50}},
  };
  for (const Case& c : cases) {
    win::testing::MachineRootForTest root;
    for (const Entry& e : c.log) {
      win::EventLogEntry entry{e.record_id, kProcessExitMonitorProvider, e.event_id, kNow, {{"param1", "C:\\App.exe"}}};
      if (e.exiting_pid) entry.data["ExitingProcessId"] = e.exiting_pid;
      win::AppendEventLogEntry("Application", entry);
    }
    context_ = std::make_shared<RecordingContext>();
    auto monitor = Make(Fake(0));
    ProcessStopEvent stop;
    stop.process_id = 50;
    stop.exit_time = kNow;
    stop.image_name = u"/x/app.exe";
    // Called directly, without a start, so no session or source record takes part in what is
    // fired.
    monitor->OnProcessStop(stop);
    std::vector<ProcessExitInfo> events = context_->WaitFor(c.fired.size());
    monitor->Uninit();  // drains the history thread
    // The first wait returns at the expected count, so this second one, after the drain, is what
    // catches an event too many.
    events = context_->WaitFor(c.fired.size());
    std::vector<uint32_t> pids;
    for (const auto& e : events) pids.push_back(e.exit_process_id);
    EXPECT_EQ(pids, c.fired) << c.name;
    if (events.size() == 2 && c.log.size() == 2) {
      // The newer entry is the 3001 one, which counts as ended by another process. It has no
      // param3, so the code text is empty.
      EXPECT_EQ(events[0].exit_type, 2);
      EXPECT_EQ(events[0].exit_code_text, "");
    }
  }
}

// The kernel's source, telling the test when it has handed on a start.
class ObservedStarts {
 public:
  void Add(uint32_t pid, std::u16string image) {
    std::lock_guard<std::mutex> lock(mutex_);
    starts_.emplace_back(pid, std::move(image));
    cv_.notify_all();
  }
  // The fork's record and then the exec's, naming `image`.
  bool WaitForExec(uint32_t pid, const std::u16string& image) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      std::vector<std::u16string> images;
      for (const auto& [p, i] : starts_)
        if (p == pid) images.push_back(i);
      // Right after a fork the child still has the parent's image, so the wait is for a further
      // start that names the expected one.
      return images.size() >= 2 && images.back() == image;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<uint32_t, std::u16string>> starts_;
};

class ObservingSource : public win::ProcessEventSource {
 public:
  explicit ObservingSource(std::shared_ptr<ObservedStarts> starts)
      : real_(win::CreateKernelProcessEventSource()), starts_(std::move(starts)) {}
  win::DWORD Enable() override { return real_->Enable(); }
  win::DWORD Process(int stop_fd, const std::function<void(const win::TraceEventRecord&)>& on_event) override {
    return real_->Process(stop_fd, [&](const win::TraceEventRecord& r) {
      // The monitor gets the record first. When WaitForExec returns, the image is therefore
      // already stored and the following stop can be matched to it.
      on_event(r);
      if (r.event_id != win::kProcessStartEventId) return;
      uint32_t pid = 0;
      std::memcpy(&pid, r.properties.at("ProcessID").data(), 4);
      const std::vector<uint8_t>& b = r.properties.at("ImageName");
      std::u16string image;
      // The bound i + 3 leaves out the last two bytes, which hold the terminating zero unit: six
      // bytes with "AB" and a zero are read at i = 0 and 2.
      for (size_t i = 0; i + 3 < b.size(); i += 2) image.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
      starts_->Add(pid, image);
    });
  }

 private:
  std::unique_ptr<win::ProcessEventSource> real_;
  std::shared_ptr<ObservedStarts> starts_;
};

// The real kernel: as root with the process connector, else skipped.
class MonitorProcessKernelTest : public MonitorProcessTest {
 protected:
  void SetUp() override {
    MonitorProcessTest::SetUp();
    // Tries a throwaway source, so that a machine without the needed rights skips these tests
    // instead of failing them.
    win::DWORD enabled = win::CreateKernelProcessEventSource()->Enable();
    if (enabled != 0) GTEST_SKIP() << "the process connector answers " << enabled;
  }

  // Runs the stub under watch; the events fired for its exit.
  std::vector<ProcessExitInfo> RunStub(std::vector<const char*> args, pid_t* pid) {
    auto starts = std::make_shared<ObservedStarts>();
    auto monitor = Make([starts] { return std::make_unique<ObservingSource>(starts); });
    EXPECT_TRUE(Invoke(*monitor, kActionStart, "{\"exe_file_name\":\"monitor_process_exit_stub\"}").ok);
    int input[2];
    EXPECT_EQ(pipe(input), 0);
    pid_t child = fork();
    if (child == 0) {
      dup2(input[0], 0);
      // The child must not keep a write end of its own, or the pipe would stay open after the
      // parent closes its end and the input would never end.
      close(input[1]);
      // A leak check at exit clones a tracer process of the same image.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      args.insert(args.begin(), MONITOR_EXIT_STUB);
      args.push_back(nullptr);
      execv(MONITOR_EXIT_STUB, const_cast<char**>(args.data()));
      // Reached only if the exec fails; _exit ends the child without running the test program's
      // exit handlers.
      _exit(127);
    }
    close(input[0]);
    // Let it end only once its start has been read, as a running program is.
    EXPECT_TRUE(starts->WaitForExec(static_cast<uint32_t>(child), win::Utf8ToUtf16(MONITOR_EXIT_STUB)));
    close(input[1]);
    waitpid(child, nullptr, 0);
    std::vector<ProcessExitInfo> events = context_->WaitFor(1);
    Invoke(*monitor, kActionStop, "");
    monitor->Uninit();
    *pid = child;
    return events;
  }

  ProcessExitInfo RunStubForItsStop(std::vector<const char*> args) {
    pid_t child = 0;
    std::vector<ProcessExitInfo> events = RunStub(std::move(args), &child);
    EXPECT_EQ(events.size(), 1u);
    // Keeps the checks below from reading events[0] of an empty list; the size check above has
    // already failed the test.
    if (events.empty()) return {};
    EXPECT_EQ(events[0].exit_type, 1);  // it ended itself
    EXPECT_EQ(events[0].exit_process_id, static_cast<uint32_t>(child));
    EXPECT_EQ(events[0].process_name, MONITOR_EXIT_STUB);
    EXPECT_LT(events[0].running_time_ms, 60000u);
    // Moves FILETIME ticks to the 1970 base and cuts them to seconds. The checks below accept an
    // exit that is at most 60 s old and not in the future.
    uint64_t now_s = (win::GetSystemTimeAsFileTime() - 116444736000000000) / kSecond;
    EXPECT_LE(events[0].exit_time_s, now_s);
    EXPECT_GE(events[0].exit_time_s + 60, now_s);
    return events[0];
  }
};

TEST_F(MonitorProcessKernelTest, AStubsExitIsOneKernelStop) {
  ProcessExitInfo info = RunStubForItsStop({"exit", "3"});
  EXPECT_EQ(info.exit_code, 3u);
  EXPECT_EQ(info.exit_code_text, win::FormatNtMessage(3));
}

TEST_F(MonitorProcessKernelTest, ADeathBySignalReadsAsTheSignal) {
  ProcessExitInfo info = RunStubForItsStop({"segv"});
  // 128 plus the signal number, 11 for SIGSEGV. The text then names the signal instead of being
  // the system message for the code.
  EXPECT_EQ(info.exit_code, 139u);
  EXPECT_EQ(info.exit_code_text, "Segmentation fault");
}

// A process that runs when the watch starts is reported at its end too, and
// the way it ended gives the exit type.
TEST_F(MonitorProcessKernelTest, AProgramRunningBeforeTheStartIsReportedWithHowItEnded) {
  struct Case {
    const char* name;
    int signal;  // 0: the stub exits with 3
    uint32_t exit_code;
    int32_t exit_type;
  };
  for (const Case& c : {Case{"exits", 0, 3, 1}, Case{"terminated", SIGTERM, 128 + SIGTERM, 2},
                        Case{"killed", SIGKILL, 128 + SIGKILL, 2}, Case{"hung up", SIGHUP, 128 + SIGHUP, 2}}) {
    SCOPED_TRACE(c.name);
    context_ = std::make_shared<RecordingContext>();
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    // Taken before the fork, while ran_ms is taken after the wait, so the span covers the child's
    // whole life and bounds the reported run time from above.
    auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      dup2(input[0], 0);
      close(input[1]);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      execl(MONITOR_EXIT_STUB, MONITOR_EXIT_STUB, "exit", "3", nullptr);
      _exit(127);
    }
    close(input[0]);
    // The program is surely past its exec when the watch starts.
    EXPECT_TRUE(zc::testing::WaitFor([&] { return win::ProcessImagePath(child) == MONITOR_EXIT_STUB; }));
    // A run time the exit must report.
    usleep(300000);
    auto monitor = Make(nullptr);
    // Here the watched name ends in .exe, while RunStub leaves that out; both have to match the
    // stub.
    EXPECT_TRUE(Invoke(*monitor, kActionStart, "{\"exe_file_name\":\"monitor_process_exit_stub.exe\"}").ok);
    // Sent while the pipe is still open, so that the signal and not the end of the input ends the
    // stub. SIGTERM, 15, then reads as 143.
    if (c.signal != 0) kill(child, c.signal);
    close(input[1]);
    waitpid(child, nullptr, 0);
    auto ran_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::vector<ProcessExitInfo> events = context_->WaitFor(1);
    Invoke(*monitor, kActionStop, "");
    monitor->Uninit();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].exit_type, c.exit_type);
    EXPECT_EQ(events[0].exit_code, c.exit_code);
    EXPECT_EQ(events[0].exit_process_id, static_cast<uint32_t>(child));
    EXPECT_EQ(events[0].process_name, MONITOR_EXIT_STUB);
    EXPECT_GE(events[0].running_time_ms, 300u);
    // Start times come from the exact boot: no whole second too long.
    EXPECT_LE(events[0].running_time_ms, static_cast<uint64_t>(ran_ms.count()) + 100u);
  }
}

// The entry is written before the run and stamped with the present time. Its exiting id 1 is not
// the child's, yet it takes the place of the kernel stop, so one event arrives with type 2 and the
// terminator's path from param2.
TEST_F(MonitorProcessKernelTest, ASeededCrossExitReplacesTheStop) {
  win::AppendEventLogEntry("Application", win::EventLogEntry{9, kProcessExitMonitorProvider, 3001,
                                                             win::GetSystemTimeAsFileTime(),
                                                             {{"param1", "C:\\monitor_process_exit_stub"},
                                                              {"param2", "C:\\killer.exe"},
                                                              {"param3", "1"},
                                                              {"ExitingProcessId", "1"}}});
  pid_t child = 0;
  std::vector<ProcessExitInfo> events = RunStub({}, &child);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].exit_type, 2);
  EXPECT_EQ(events[0].terminate_process_name, "C:\\killer.exe");
}

}  // namespace
}  // namespace zel::plugin::monitor_process
