// Readers of the process table's sources under a /proc root: the snapshot
// of all processes, and per process its image path, command line and
// mapped modules.
#ifndef PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_INFO_NT_TOOLS_H_
#define PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_INFO_NT_TOOLS_H_

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "plugins/system_info/public/records.h"

namespace zel::proc_detector {

// One process of a snapshot. Times are in 100 ns units; the create time
// counts from the Unix epoch.
struct ProcRecord {
  uint32_t pid = 0;
  uint32_t parent_pid = 0;
  uint64_t start_ticks = 0;  // identity together with the pid
  uint64_t create_time = 0;
  uint64_t cpu_time = 0;     // user + system
  uint64_t private_bytes = 0;
  uint64_t working_set = 0;
  uint64_t private_working_set = 0;
  uint32_t page_faults = 0;
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
  uint64_t read_ops = 0;
  uint64_t write_ops = 0;
  std::string comm;
};

// Machine-wide processor times summed over all processors, 100 ns units.
struct SystemTimes {
  uint64_t idle = 0;
  uint64_t kernel = 0;  // includes idle, as the interval arithmetic expects
  uint64_t user = 0;
  uint32_t processor_count = 0;
};

// Reads <proc>/stat; false when it cannot be read or has no "cpu" line.
bool ReadSystemTimes(const std::string& proc_root, SystemTimes* out);

// Reads the snapshot of every process of a /proc root, pass after pass.
// procfs answers a read of an open file several times faster than an open,
// so each process's stat, statm and io stay open while it lives (within
// half the descriptor limit). statm and status are read again only when stat
// changed: memory does not change without the resident size, the faults
// or the address space size in stat changing too. io is read every pass,
// since system calls shorter than a clock tick leave stat as it was.
class ProcessSnapshotReader {
 public:
  explicit ProcessSnapshotReader(std::string proc_root);
  ~ProcessSnapshotReader();
  ProcessSnapshotReader(const ProcessSnapshotReader&) = delete;
  ProcessSnapshotReader& operator=(const ProcessSnapshotReader&) = delete;

  // False when the folder cannot be listed. `boot` turns start ticks into
  // create times.
  bool Read(base::Time boot, std::vector<ProcRecord>* out);
  size_t kept_descriptors() const { return kept_; }

 private:
  struct Process {
    int stat = -1;
    int statm = -1;
    int io = -1;
    bool io_refused = false;  // other users' processes
    bool seen = false;
    std::string stat_text;    // of the pass that last read statm
    std::string statm_text;
    uint64_t swap_bytes = 0;
  };

  // Reads the file of `fd` again, or opens `path` and keeps it open while
  // the budget allows. A kept file that fails is closed.
  bool ReadFile(int* fd, const std::string& path, std::string* out);
  void Close(Process* process);

  std::string root_;
  size_t budget_ = 0;
  size_t kept_ = 0;
  bool swap_ = false;
  std::unordered_map<uint32_t, Process> processes_;
  std::string path_, stat_, io_, status_;
};

// One record from the texts of stat, statm and io (io may be empty).
bool ParseProcRecord(uint32_t pid, const std::string& stat, const std::string& statm, const std::string& io,
                     base::Time boot, ProcRecord* out);

// Image path (the target of exe, " (deleted)" removed); empty when it cannot
// be read. `accessible` tells whether the process could be looked into.
std::string GetProcessImagePath(const std::string& proc_root, uint32_t pid, bool* accessible);

// The arguments of cmdline (NUL-separated) as a Windows command line, so an
// argument with blanks stays one; empty when unreadable or for kernel
// threads.
std::string GetProcessCommandLine(const std::string& proc_root, uint32_t pid);
std::string JoinCommandLine(const std::string& raw);
// cmdline as it stands: readable for every process, unlike exe.
std::string ReadRawCommandLine(const std::string& proc_root, uint32_t pid);
// The program that argv[0] of `raw_cmdline` names, found as the shell finds
// it: an absolute path as it is, a bare name in the folders of
// `search_path` (PATH form); empty when it names no executable file.
std::string ResolveProgram(const std::string& raw_cmdline, std::string_view search_path);

struct ModulePathLess {
  bool operator()(const sysinfo::ProcModuleInfo& a, const sysinfo::ProcModuleInfo& b) const { return a.path < b.path; }
};
using ModuleSet = std::set<sysinfo::ProcModuleInfo, ModulePathLess>;

// File-backed mappings of the process, one per file: base = lowest address,
// size = up to the highest end. A path already in the set is not added.
void ReadModules(const std::string& proc_root, uint32_t pid, ModuleSet* modules);
void ParseModules(const std::string& maps, ModuleSet* modules);

// Owner of the process entry under /proc; false when unknown.
bool GetProcessUid(const std::string& proc_root, uint32_t pid, uint32_t* uid);

std::string BaseName(const std::string& path);

}  // namespace zel::proc_detector

#endif  // PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_INFO_NT_TOOLS_H_
