// MiniDumpWriteDump of another process and MiniDumpReadDumpStream over a
// file, on the minidump records and writer parts of platform/crash.
//
// A process is opened as a pidfd and its /proc/<pid>/mem (that open is the
// kernel's ptrace access check, so a process this one may not read is not
// opened). Writing stops every thread with PTRACE_SEIZE and PTRACE_INTERRUPT,
// reads its registers with PTRACE_GETREGSET, copies memory with
// process_vm_readv (ranges the kernel refuses are left out) and lets the
// threads go again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "crash/minidump_format.h"
#include "win/error_codes.h"

namespace win {

inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;

// An open process (OpenProcess). Move-only; closes its descriptors.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  bool IsValid() const { return pidfd_ >= 0; }
  pid_t pid() const { return pid_; }
  // Whether the process still runs (a zombie counts as ended).
  bool IsAlive() const;

 private:
  friend ProcessHandle OpenProcess(DWORD access, bool inherit, DWORD pid, DWORD* error);
  void Reset();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int mem_fd_ = -1;
};

// Opens the process for querying and reading its memory; an invalid handle
// and the Win32 code in *error when it has ended or may not be read.
// Handles are never inherited here (close-on-exec).
ProcessHandle OpenProcess(DWORD access, bool inherit, DWORD pid, DWORD* error = nullptr);

// IsWow64Process: whether the program of the process is a 32-bit one (the
// ELF class of its executable). False when that cannot be read.
bool IsWow64Process(const ProcessHandle& process, bool* wow64);

// MiniDumpWriteDump with a MINIDUMP_TYPE mask, into fd from offset 0. The
// file holds system and misc information, the thread list with contexts and
// stacks, the module list and, by the mask, thread information (0x1000), the
// memory info list (0x800), the handle data (0x4, the open descriptors), and
// either all readable memory in a Memory64 list (0x2) or a memory list of
// the stacks, the modules' writable data (0x1) and private read-write memory
// (0x200). The header's Flags is the mask. False with *error when the file
// could not be written or the process had ended.
bool MiniDumpWriteDump(const ProcessHandle& process, DWORD pid, int fd, uint32_t dump_type,
                       DWORD* error = nullptr);

// MiniDumpReadDumpStream over a file read by offset: the directory entry of
// the first stream of that type. Only the header and the directory are
// checked against the file; the caller checks the stream.
std::optional<crash::md::Directory> MiniDumpReadDumpStream(int fd, uint32_t stream_type);

}  // namespace win
