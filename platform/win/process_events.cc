/*
 * Listens on the netlink process connector and turns the kernel's fork, exec and exit messages
 * into start and stop records of named properties. Enable opens the socket and waits for the
 * kernel's acknowledgement; only then can Process loop over messages and hand records to the
 * callback until the stop descriptor fires. What the messages lack, such as image path and start
 * time, is read from /proc at once and kept per pid, because a process may be gone by its next
 * event. The property helpers store values as raw little-endian bytes.
 */
#include "win/process_events.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/boot_time.h"
#include "base/file_path.h"
#include "base/file_util.h"
#include "base/logging.h"
#include "win/messages.h"
#include "win/time.h"
#include "win/utf.h"

namespace win {

namespace {

// Limits the whole wait for the acknowledgement, not each poll within it.
constexpr int kAckWaitMs = 1000;
constexpr int kReceiveQueueBytes = 4 << 20;
constexpr char kDeleted[] = " (deleted)";

// Appends the low byte first, whatever the host's byte order: 0x01020304 with width 4 becomes 04
// 03 02 01. Clearing first means that setting a property twice replaces its value.
void Put(std::vector<uint8_t>* bytes, uint64_t value, int width) {
  bytes->clear();
  for (int i = 0; i < width; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Fields after the command name of /proc/<pid>/stat, from field 3 on.
std::vector<std::string> StatFields(pid_t pid) {
  // Read without streams: a process that ends meanwhile fails the read
  // (ESRCH), which a stream buffer would throw.
  std::string text;
  if (!base::ReadFileToString(base::FilePath("/proc/" + std::to_string(pid) + "/stat"), &text)) text.clear();
  // The command name stands in parentheses and may itself hold blanks or ')', so the split starts
  // after the last one: "7 (a) b) S 1" gives "S" and "1". The first element is thus field 3, and
  // field n sits at index n - 3.
  size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  while (rest >> field) fields.push_back(field);
  return fields;
}

// The parent is field 4, so index 1. Answers 0 when the process is already gone.
uint32_t ParentPid(pid_t pid) {
  std::vector<std::string> f = StatFields(pid);
  return f.size() > 1 ? static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10)) : 0;
}

// The event's CLOCK_MONOTONIC stamp as a FILETIME of the wall clock.
uint64_t EventFileTime(uint64_t timestamp_ns) {
  // Both clocks are read back to back, and the event's age on the monotonic clock is taken off the
  // wall clock. An event stamped 2 s before now lands 2 s before the current wall time. The
  // division by 100 turns nanoseconds into the 100 ns units of a FILETIME.
  timespec mono{}, real{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &real);
  int64_t mono_ns = mono.tv_sec * 1000000000ll + mono.tv_nsec;
  int64_t real_ns = real.tv_sec * 1000000000ll + real.tv_nsec;
  int64_t wall_ns = real_ns - (mono_ns - static_cast<int64_t>(timestamp_ns));
  return static_cast<uint64_t>(wall_ns / 100 + kFileTimeUnixEpoch);
}

// Owns the socket and the per-pid maps. The maps have no lock, so one thread at a time may run
// Process, and it must have returned before the object is destroyed.
class ConnectorSource : public ProcessEventSource {
 public:
  ~ConnectorSource() override {
    if (fd_ >= 0) close(fd_);
  }

  DWORD Enable() override {
    // A repeated call keeps the existing subscription.
    if (fd_ >= 0) return ERROR_SUCCESS;
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (fd < 0) return Win32FromErrno(errno);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = CN_IDX_PROC;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // Saved before close, which may overwrite errno.
      int err = errno;
      close(fd);
      return err == EPERM || err == EACCES ? ERROR_ACCESS_DENIED : Win32FromErrno(err);
    }
    // A busy machine forks faster than a default queue holds.
    int queue = kReceiveQueueBytes;
    // The forced variant may exceed the system's limit but needs CAP_NET_ADMIN. The plain one is
    // capped at that limit, and its result is ignored since a smaller queue still works.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    DWORD result = Listen(fd);
    if (result != ERROR_SUCCESS) {
      close(fd);
      return result;
    }
    // Set only after the acknowledgement, so Process answers ERROR_INVALID_HANDLE until an Enable
    // has succeeded.
    fd_ = fd;
    return ERROR_SUCCESS;
  }

  DWORD Process(int stop_fd, const std::function<void(const TraceEventRecord&)>& on_event) override {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Win32FromErrno(errno);
      }
      // Checked before the socket, so a stop request wins even under a steady stream of events;
      // those still queued stay unread.
      if (fds[0].revents) return ERROR_SUCCESS;
      // Never blocks, because a blocked receive would no longer notice stop_fd. With nothing to
      // read the loop goes back to poll.
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == ENOBUFS) {
          LOG(WARNING) << "process events lost (receive queue full)";
          // The subscription survives an overflow, so reading goes on with the events that follow.
          continue;
        }
        return Win32FromErrno(errno);
      }
      for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<size_t>(n));
           h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_NOOP) continue;
        auto* msg = static_cast<cn_msg*>(NLMSG_DATA(h));
        // The length check comes before the copy below, which reads a whole proc_event from the
        // message.
        if (msg->id.idx != CN_IDX_PROC || msg->id.val != CN_VAL_PROC || msg->len < sizeof(proc_event)) continue;
        // The event follows the 20-byte connector header, so it is copied
        // out to an aligned record.
        proc_event event;
        std::memcpy(&event, msg->data, sizeof event);
        Handle(event, on_event);
      }
    }
  }

 private:
  DWORD Listen(int fd) {
    // Zeroed, so that header fields not set below, such as the flags, are 0. NLMSG_SPACE includes
    // the trailing padding, while nlmsg_len counts only the header and the real payload.
    alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(uint32_t))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(uint32_t));
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = static_cast<uint32_t>(getpid());
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id = {CN_IDX_PROC, CN_VAL_PROC};
    message->seq = 1;
    message->ack = 0;
    message->len = sizeof(uint32_t);
    uint32_t op = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &op, sizeof op);
    if (send(fd, request, header->nlmsg_len, 0) < 0) return Win32FromErrno(errno);

    // The kernel answers a listen request with an acknowledgement, unless the
    // caller is outside the initial namespaces, where it ignores it.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    alignas(nlmsghdr) char buffer[4096];
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The remaining time is worked out anew on each pass, so unrelated messages can't stretch
      // the wait. From 10.900 s to 11.200 s, 1000 - 700 = 300 ms have passed and 700 are left.
      int64_t left = kAckWaitMs - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
      if (left <= 0) return ERROR_NOT_SUPPORTED;
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return r == 0 ? ERROR_NOT_SUPPORTED : Win32FromErrno(errno);
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) {
        // A full queue is no failure here: the acknowledgement may still come, and the deadline
        // ends the loop if it doesn't.
        if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS) continue;
        return Win32FromErrno(errno);
      }
      for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<size_t>(n));
           h = NLMSG_NEXT(h, n)) {
        auto* msg = static_cast<cn_msg*>(NLMSG_DATA(h));
        if (msg->id.idx != CN_IDX_PROC || msg->len < sizeof(proc_event)) continue;
        proc_event event;
        std::memcpy(&event, msg->data, sizeof event);
        // Events of other kinds can arrive ahead of the acknowledgement when the connector is
        // already active for another listener. They are dropped, as no callback exists yet.
        if (event.what != proc_event::PROC_EVENT_NONE) continue;
        int err = static_cast<int>(event.event_data.ack.err);
        if (err == 0) return ERROR_SUCCESS;
        return err == EPERM ? ERROR_ACCESS_DENIED : Win32FromErrno(err);
      }
    }
  }

  // Taken as soon as a process is seen, because the stop record needs the start time when /proc
  // may no longer have it. Stores 0 if the process is already gone.
  void Remember(pid_t pid) { create_times_[pid] = ProcessCreateTime(pid); }

  // Threads share a tgid but have their own pid, so only events whose two ids are equal concern
  // the process itself. A program started by fork and exec yields two start records, then one stop
  // record.
  void Handle(const proc_event& event, const std::function<void(const TraceEventRecord&)>& on_event) {
    switch (event.what) {
      case proc_event::PROC_EVENT_FORK: {
        const auto& f = event.event_data.fork;
        if (f.child_pid != f.child_tgid) return;  // a thread
        Remember(f.child_tgid);
        std::string image = ProcessImagePath(f.child_tgid);
        // A fresh child runs its parent's executable, so the parent's path stands in when the
        // child's can't be read.
        if (image.empty()) image = ProcessImagePath(f.parent_tgid);
        images_[f.child_tgid] = image;
        on_event(ProcessStartRecord(f.child_tgid, create_times_[f.child_tgid], f.parent_tgid, Utf8ToUtf16(image)));
        return;
      }
      case proc_event::PROC_EVENT_EXEC: {
        const auto& e = event.event_data.exec;
        if (e.process_pid != e.process_tgid) return;
        // A process forked before the subscription has no entry yet. Otherwise the stored time
        // holds, since exec keeps the pid and its start time.
        if (!create_times_.count(e.process_tgid)) Remember(e.process_tgid);
        // A process that has already ended has no executable to read: keep
        // the image read at its fork, which may have been the new one.
        std::string image = ProcessImagePath(e.process_tgid);
        if (image.empty()) image = images_[e.process_tgid];
        images_[e.process_tgid] = image;
        on_event(ProcessStartRecord(e.process_tgid, create_times_[e.process_tgid], ParentPid(e.process_tgid),
                                    Utf8ToUtf16(image)));
        return;
      }
      case proc_event::PROC_EVENT_EXIT: {
        const auto& x = event.event_data.exit;
        if (x.process_pid != x.process_tgid) return;
        // Stays 0 for a process whose fork and exec were both not seen.
        uint64_t create = 0;
        auto it = create_times_.find(x.process_tgid);
        if (it != create_times_.end()) {
          create = it->second;
          create_times_.erase(it);
        }
        // Both entries go, so a later process that gets the same pid doesn't inherit them.
        images_.erase(x.process_tgid);
        int status = static_cast<int>(x.exit_code);
        // The code has the layout of a wait status. Death by signal 11 gives code 139 and signal
        // 11; exit(3) gives 3 and 0.
        uint32_t signal = WIFSIGNALED(status) ? static_cast<uint32_t>(WTERMSIG(status)) : 0;
        uint32_t code = signal ? 128 + signal : static_cast<uint32_t>(WEXITSTATUS(status));
        on_event(ProcessStopRecord(x.process_tgid, create, EventFileTime(event.timestamp_ns), code, signal));
        return;
      }
      default:
        return;
    }
  }

  int fd_ = -1;
  std::map<pid_t, uint64_t> create_times_;
  std::map<pid_t, std::string> images_;
};

}  // namespace

DWORD TdhGetPropertySize(const TraceEventRecord& record, std::string_view name, uint32_t* size) {
  // The map compares std::string keys only, so the view is copied for the lookup.
  auto it = record.properties.find(std::string(name));
  if (it == record.properties.end()) return ERROR_NOT_FOUND;
  *size = static_cast<uint32_t>(it->second.size());
  return ERROR_SUCCESS;
}

DWORD TdhGetProperty(const TraceEventRecord& record, std::string_view name, uint32_t size, uint8_t* buffer) {
  auto it = record.properties.find(std::string(name));
  if (it == record.properties.end()) return ERROR_NOT_FOUND;
  // Nothing is written when the buffer is short. A larger one is accepted, and the bytes past the
  // value stay untouched; TdhGetPropertySize tells the exact length.
  if (size < it->second.size()) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(buffer, it->second.data(), it->second.size());
  return ERROR_SUCCESS;
}

void SetProperty32(TraceEventRecord* record, const std::string& name, uint32_t value) {
  Put(&record->properties[name], value, 4);
}

void SetProperty64(TraceEventRecord* record, const std::string& name, uint64_t value) {
  Put(&record->properties[name], value, 8);
}

// Each code unit is written low byte first, and the terminator counts in the size: "ab" takes 6
// bytes, an empty text 2.
void SetPropertyText(TraceEventRecord* record, const std::string& name, std::u16string_view text) {
  std::vector<uint8_t>& bytes = record->properties[name];
  bytes.clear();
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
}

TraceEventRecord ProcessStartRecord(uint32_t pid, uint64_t create_time, uint32_t parent_pid,
                                    std::u16string_view image) {
  TraceEventRecord r{kKernelProcessProvider, kProcessStartEventId, {}};
  SetProperty32(&r, "ProcessID", pid);
  SetProperty64(&r, "CreateTime", create_time);
  SetProperty32(&r, "ParentProcessID", parent_pid);
  SetPropertyText(&r, "ImageName", image);
  return r;
}

TraceEventRecord ProcessStopRecord(uint32_t pid, uint64_t create_time, uint64_t exit_time, uint32_t exit_code,
                                   uint32_t exit_signal) {
  TraceEventRecord r{kKernelProcessProvider, kProcessStopEventId, {}};
  SetProperty32(&r, "ProcessID", pid);
  SetProperty64(&r, "CreateTime", create_time);
  SetProperty64(&r, "ExitTime", exit_time);
  SetProperty32(&r, "ExitCode", exit_code);
  SetProperty32(&r, "ExitSignal", exit_signal);
  return r;
}

std::unique_ptr<ProcessEventSource> CreateKernelProcessEventSource() { return std::make_unique<ConnectorSource>(); }

uint64_t ProcessCreateTime(pid_t pid) {
  std::vector<std::string> f = StatFields(pid);
  // Field 22, the start in clock ticks after boot, is the 20th after the name.
  if (f.size() < 20) return 0;
  // Fields start at number 3, so field 22 is index 19.
  uint64_t ticks = std::strtoull(f[19].c_str(), nullptr, 10);
  return base::StartTimeFromTicks(base::MachineBootTime(), ticks).ToWindowsFileTime();
}

std::string ProcessImagePath(pid_t pid) {
  char buffer[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length must come from its result.
  std::string path(buffer, static_cast<size_t>(n));
  constexpr size_t kDeletedLen = sizeof kDeleted - 1;
  // The strict comparison keeps the path from being cut to nothing.
  if (path.size() > kDeletedLen && path.compare(path.size() - kDeletedLen, kDeletedLen, kDeleted) == 0)
    path.resize(path.size() - kDeletedLen);
  return path;
}

}  // namespace win
