/*
 * Watches one program by name and tells a sink about process starts, that program's stops and
 * silent exits. A start clears any earlier run, opens the trace session, enables the source, sets
 * the silent-exit bit, notes processes already running and then launches the consumer thread. That
 * thread feeds Dispatch, which maps process ids to image names because a stop is matched to its
 * image by id. The maps and the watched name are shared under one lock. A stop signals an eventfd
 * and joins the thread before the source goes.
 */
#include "plugins/tools_kit/monitor_process/monitor_process_imp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/logging.h"
#include "plugins/tools_kit/monitor_process/exit_info_util.h"
#include "plugins/tools_kit/monitor_process/monitor_process_evt_imp.h"
#include "win/messages.h"
#include "win/os_version.h"
#include "win/process_events.h"
#include "win/registry.h"
#include "win/trace_sessions.h"
#include "win/utf.h"

namespace zel::plugin::monitor_process {

namespace {

constexpr char kImageOptions[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";
constexpr char kGlobalFlag[] = "GlobalFlag";
constexpr int kRetryWaitMs = 200;

// Asks for the size first, then fills a buffer of that size. If either call fails the result is
// nullopt, which Number turns into 0 and Text into an empty string.
std::optional<std::vector<uint8_t>> ReadEventProperty(const win::TraceEventRecord& record, const char* name) {
  uint32_t size = 0;
  win::DWORD status = win::TdhGetPropertySize(record, name, &size);
  if (status != 0) {
    LOG(INFO) << "TdhGetPropertySize ret:" << status << ", name:" << name;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(size);
  status = win::TdhGetProperty(record, name, size, bytes.data());
  if (status != 0) {
    LOG(INFO) << "TdhGetProperty ret:" << status << ", name:" << name;
    return std::nullopt;
  }
  return bytes;
}

// Copies at most width bytes into the low end of a zeroed value, which relies on little-endian
// order: 34 12 00 00 reads as 0x1234. The width must not exceed 8.
uint64_t Number(const win::TraceEventRecord& record, const char* name, size_t width) {
  std::optional<std::vector<uint8_t>> bytes = ReadEventProperty(record, name);
  uint64_t v = 0;
  if (bytes) std::memcpy(&v, bytes->data(), std::min(width, bytes->size()));
  return v;
}

std::u16string Text(const win::TraceEventRecord& record, const char* name) {
  std::optional<std::vector<uint8_t>> bytes = ReadEventProperty(record, name);
  std::u16string text;
  if (!bytes) return text;
  // Joins byte pairs low byte first up to a zero unit, so 41 00 42 00 00 00 gives "AB". The bound
  // i + 1 drops an odd last byte.
  for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
    char16_t c = static_cast<char16_t>((*bytes)[i] | (*bytes)[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

std::string KeyPath(const std::u16string& name) { return kImageOptions + win::Utf16ToUtf8(name); }

}  // namespace

// For 10.0 the build decides: 10.0.22000 answers false and 10.0.22621 true, while 10.1 passes with
// any build. Without version facts the answer is false.
bool SystemHasRealTimeSilentExit() {
  win::OsVersionFacts facts = win::GetOsVersionFacts();
  if (!facts.version_ex) return false;
  const win::OsVersionNumbers& v = *facts.version_ex;
  return v.major > 10 || (v.major == 10 && (v.minor > 0 || v.build >= 22621));
}

MonitorProcessImp::MonitorProcessImp(MonitorProcessNotify* notify, SourceFactory factory)
    : silent_exit_supported_(SystemHasRealTimeSilentExit()), notify_(notify), factory_(std::move(factory)) {
  if (!factory_) factory_ = [] { return win::CreateKernelProcessEventSource(); };
}

MonitorProcessImp::~MonitorProcessImp() {
  notify_ = nullptr;
  // Joins the consumer thread, which uses this object's members and must be gone before they are
  // destroyed.
  StopMonitor();
}

// Changes one bit and keeps the others: 0x1001 becomes 0x1201 and goes back to 0x1001. An empty
// name returns 0 and leaves the registry alone.
uint32_t MonitorProcessImp::SetSilentProcessExitFlag(const std::u16string& name, bool enable) {
  if (name.empty()) return 0;
  win::RegKey options;
  win::LONG r = options.Open(win::HKEY_LOCAL_MACHINE, kImageOptions, win::KEY_WRITE);
  if (r != 0) return static_cast<uint32_t>(r);
  win::RegKey key;
  const win::REGSAM access = win::KEY_READ | win::KEY_CREATE_SUB_KEY | win::KEY_SET_VALUE;
  uint32_t flag = 0;
  if (enable) {
    r = key.Create(win::HKEY_LOCAL_MACHINE, KeyPath(name), access);
    if (r != 0) return static_cast<uint32_t>(r);
    // Another type or size counts as absent.
    if (key.ReadValueDWOrBinary(kGlobalFlag, &flag) != 0) flag = 0;
    return static_cast<uint32_t>(key.WriteValue(kGlobalFlag, flag | kMonitorSilentProcessExit));
  }
  // Clearing opens the subkey but does not create it: a program without one has no bit to clear,
  // which counts as success.
  r = key.Open(win::HKEY_LOCAL_MACHINE, KeyPath(name), access);
  if (r == win::ERROR_FILE_NOT_FOUND) return 0;
  if (r != 0) return static_cast<uint32_t>(r);
  win::DWORD type = 0;
  std::vector<uint8_t> raw;
  if (key.ReadRaw(kGlobalFlag, &type, &raw) != 0) return 0;
  if (raw.size() >= 4) std::memcpy(&flag, raw.data(), 4);
  return static_cast<uint32_t>(key.WriteValue(kGlobalFlag, flag & ~kMonitorSilentProcessExit));
}

uint32_t MonitorProcessImp::StartMonitor(const std::u16string& exe_name) {
  // A second start replaces the first one whole.
  StopMonitor();
  stop_event_ = eventfd(0, EFD_CLOEXEC);
  if (stop_event_ < 0) {
    uint32_t error = win::Win32FromErrno(errno);
    LOG(INFO) << "StartMonitor CreateEvent :" << error;
    StopMonitor();
    return error;
  }
  win::TraceSession session{kSessionName, "", "", getpid()};
  uint32_t r = win::StartTraceSession(session);
  // A session of this name already exists, so it is stopped and the start is tried once more.
  if (r == win::ERROR_ALREADY_EXISTS) {
    win::StopTraceSession(kSessionName);
    r = win::StartTraceSession(session);
  }
  if (r != 0) {
    LOG(INFO) << "StartMonitor StartTrace :" << r;
    StopMonitor();
    return r;
  }
  session_ = true;
  if (silent_exit_supported_) {
    // No source delivers the silent-exit provider here.
    uint32_t e = win::ERROR_WMI_GUID_NOT_FOUND;
    LOG(INFO) << "StartMonitor EnableTrace ProcessExitMonitor :" << e;
    silent_exit_supported_ = false;
  }
  LOG(INFO) << "Support Silent ProcessExit :" << silent_exit_supported_;
  source_ = factory_();
  r = source_ ? source_->Enable() : win::ERROR_NOT_SUPPORTED;
  if (r != 0) {
    LOG(INFO) << "StartMonitor EnableTrace KernelProcess :" << r;
    StopMonitor();
    return r;
  }
  // Stored only once the source is enabled, so on the failure paths above StopMonitor finds an
  // empty name and skips the registry.
  exe_name_ = exe_name;
  // The result is only logged: a refused registry write does not fail the start.
  uint32_t flag = SetSilentProcessExitFlag(exe_name, true);
  {
    std::lock_guard<std::mutex> lock(lock_);
    monitored_name_ = std::u16string(LastPathComponent(exe_name));
    process_names_.clear();
    running_create_times_.clear();
  }
  // After the source listens, so that an exit from now on is not missed.
  RememberRunningProcesses();
  LOG(INFO) << "StartMonitor SetSilentProcessExitFlag :" << flag;
  consumer_thread_ = std::thread([this] { ConsumerLoop(); });
  return 0;
}

// Copes with a half-finished start and with repeated calls, since its steps check for what they
// undo. It waits for the consumer thread, which also runs the sink's callbacks, so it must not be
// called from there.
void MonitorProcessImp::StopMonitor() {
  SetSilentProcessExitFlag(exe_name_, false);
  if (stop_event_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stop_event_, &one, sizeof one);
  }
  if (session_) win::StopTraceSession(kSessionName);
  session_ = false;
  // The source and the eventfd are released after the join because the loop uses both until it
  // ends.
  if (consumer_thread_.joinable()) consumer_thread_.join();
  source_.reset();
  if (stop_event_ >= 0) close(stop_event_);
  stop_event_ = -1;
  exe_name_.clear();
}

// Nothing here reads the eventfd, so once written it stays readable for later polls. A poll error
// or a missing eventfd also counts as a stop.
bool MonitorProcessImp::StopSignalled(int timeout_ms) const {
  pollfd p{stop_event_, POLLIN, 0};
  return stop_event_ < 0 || poll(&p, 1, timeout_ms) != 0;
}

void MonitorProcessImp::ConsumerLoop() {
  // The start has named the running processes for the first round.
  for (bool first = true;; first = false) {
    if (!StopSignalled(0)) {
      if (!first) {
        {
          // Starts and stops may have passed unseen between two rounds. An old entry could then
          // give a reused process id the wrong image.
          std::lock_guard<std::mutex> lock(lock_);
          process_names_.clear();
          running_create_times_.clear();
        }
        RememberRunningProcesses();
      }
      source_->Process(stop_event_, [this](const win::TraceEventRecord& r) { Dispatch(r); });
    }
    // Paces the retries at 200 ms after Process has returned, and ends at once when the stop is
    // signalled.
    if (StopSignalled(kRetryWaitMs)) break;
  }
  std::lock_guard<std::mutex> lock(lock_);
  process_names_.clear();
  running_create_times_.clear();
}

void MonitorProcessImp::RememberRunningProcesses() {
  std::u16string watched;
  {
    std::lock_guard<std::mutex> lock(lock_);
    watched = monitored_name_;
  }
  if (watched.empty()) return;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    uint32_t pid = 0;
    if (!ReadDecimal(win::Utf8ToUtf16(it->path().filename().string()), &pid) || pid == 0) continue;
    std::u16string image = win::Utf8ToUtf16(win::ProcessImagePath(static_cast<pid_t>(pid)));
    if (image.empty() || !WatchedNameMatches(image, watched)) continue;
    uint64_t created = win::ProcessCreateTime(static_cast<pid_t>(pid));
    std::lock_guard<std::mutex> lock(lock_);
    // A start seen meanwhile is the newer news.
    if (process_names_.emplace(pid, image).second) running_create_times_[pid] = created;
  }
}

void MonitorProcessImp::Dispatch(const win::TraceEventRecord& record) {
  // Drops the name of a process whose silent exit is reported, so that its later kernel stop finds
  // no name and is not reported again.
  auto forget = [this](const std::u16string& pid_text) {
    uint32_t pid = 0;
    if (!ReadDecimal(pid_text, &pid)) return;
    std::lock_guard<std::mutex> lock(lock_);
    process_names_.erase(pid);
  };
  if (record.provider == kProcessExitMonitorProvider) {
    if (record.event_id == 3000) {
      SelfExitEvent e{Text(record, "param1"), Text(record, "param2"), Text(record, "ExitingProcessId"),
                      Text(record, "param3")};
      forget(e.exiting_process_id);
      if (notify_) notify_->OnSelfExit(e);
    } else if (record.event_id == 3001) {
      CrossExitEvent e{Text(record, "param1"), Text(record, "param2"),           Text(record, "param3"),
                       Text(record, "ExitingProcessId"), Text(record, "param4"), Text(record, "InitiatingProcessId")};
      forget(e.exiting_process_id);
      if (notify_) notify_->OnCrossExit(e);
    }
    return;
  }
  if (record.provider != win::kKernelProcessProvider) return;
  if (record.event_id == win::kProcessStartEventId) {
    ProcessStartEvent e;
    e.process_id = static_cast<uint32_t>(Number(record, "ProcessID", 4));
    e.create_time = Number(record, "CreateTime", 8);
    e.parent_process_id = static_cast<uint32_t>(Number(record, "ParentProcessID", 4));
    e.image_name = Text(record, "ImageName");
    if (e.process_id != 0) {
      std::lock_guard<std::mutex> lock(lock_);
      // Stored whatever the program is, since the filter is applied at the stop. A later start for
      // the same id, as after an exec, overwrites the image.
      process_names_[e.process_id] = e.image_name;
      running_create_times_.erase(e.process_id);
    }
    if (notify_) notify_->OnProcessStart(e);
  } else if (record.event_id == win::kProcessStopEventId) {
    ProcessStopEvent e;
    e.process_id = static_cast<uint32_t>(Number(record, "ProcessID", 4));
    e.create_time = Number(record, "CreateTime", 8);
    e.exit_time = Number(record, "ExitTime", 8);
    e.exit_code = static_cast<uint32_t>(Number(record, "ExitCode", 4));
    // The property's presence is what separates a plain exit from an unknown status, since both
    // leave exit_signal at 0.
    if (record.properties.count("ExitSignal")) {
      e.exit_signal = static_cast<uint32_t>(Number(record, "ExitSignal", 4));
      e.exit_status_known = true;
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = process_names_.find(e.process_id);
      // Without a stored name the stop is dropped. Taking the entry out below means that a
      // repeated stop record for the same id ends here too.
      if (it == process_names_.end()) return;
      e.image_name = std::move(it->second);
      process_names_.erase(it);
      auto started = running_create_times_.find(e.process_id);
      if (started != running_create_times_.end()) {
        if (e.create_time == 0) e.create_time = started->second;
        running_create_times_.erase(started);
      }
    }
    bool watched = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      watched = WatchedNameMatches(e.image_name, monitored_name_);
    }
    if (watched && notify_) notify_->OnProcessStop(e);
  }
}

}  // namespace zel::plugin::monitor_process
