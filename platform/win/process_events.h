// Process start and stop events of the kernel, as an event-trace provider
// delivers them: records of named properties read the way the trace-data
// helpers read them. The kernel's source is the netlink process connector,
// which needs CAP_NET_ADMIN in the initial namespaces.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/error_codes.h"

namespace win {

inline constexpr char kKernelProcessProvider[] = "Microsoft-Windows-Kernel-Process";
inline constexpr uint16_t kProcessStartEventId = 1;
inline constexpr uint16_t kProcessStopEventId = 2;

struct TraceEventRecord {
  std::string provider;
  uint16_t event_id = 0;
  std::map<std::string, std::vector<uint8_t>> properties;
};

// Property readers: ERROR_NOT_FOUND for a name the record lacks,
// ERROR_INSUFFICIENT_BUFFER when `size` is short.
DWORD TdhGetPropertySize(const TraceEventRecord& record, std::string_view name, uint32_t* size);
DWORD TdhGetProperty(const TraceEventRecord& record, std::string_view name, uint32_t size, uint8_t* buffer);

// Property builders: 32-bit and FILETIME values little-endian, texts as
// NUL-terminated UTF-16LE.
void SetProperty32(TraceEventRecord* record, const std::string& name, uint32_t value);
void SetProperty64(TraceEventRecord* record, const std::string& name, uint64_t value);
void SetPropertyText(TraceEventRecord* record, const std::string& name, std::u16string_view text);

// Kernel-Process event 1: "ProcessID", "CreateTime", "ParentProcessID",
// "ImageName". Event 2: "ProcessID", "CreateTime", "ExitTime", "ExitCode"
// (128 + signal for a death by signal) and "ExitSignal" (0 for an exit).
TraceEventRecord ProcessStartRecord(uint32_t pid, uint64_t create_time, uint32_t parent_pid,
                                    std::u16string_view image);
TraceEventRecord ProcessStopRecord(uint32_t pid, uint64_t create_time, uint64_t exit_time, uint32_t exit_code,
                                   uint32_t exit_signal);

class ProcessEventSource {
 public:
  virtual ~ProcessEventSource() = default;
  // Subscribes: 0; ERROR_ACCESS_DENIED without the right to listen;
  // ERROR_NOT_SUPPORTED when the kernel leaves the request unanswered (a pid
  // or user namespace other than the initial one).
  virtual DWORD Enable() = 0;
  // Hands each event to `on_event` until `stop_fd` becomes readable; 0, or
  // the error that ended the reading.
  virtual DWORD Process(int stop_fd, const std::function<void(const TraceEventRecord&)>& on_event) = 0;
};

std::unique_ptr<ProcessEventSource> CreateKernelProcessEventSource();

// A process's start as a FILETIME, from /proc (0 when it is gone).
uint64_t ProcessCreateTime(pid_t pid);
// The process's executable, " (deleted)" cut; empty when unreadable.
std::string ProcessImagePath(pid_t pid);

}  // namespace win
