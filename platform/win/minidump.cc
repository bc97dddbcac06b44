/*
 * Writes a minidump of a running Linux process and finds streams in a finished one. OpenProcess
 * pins the target with a pidfd and its open mem file. MiniDumpWriteDump checks that handle, stops
 * the threads through a ThreadStopper, collects modules and stacks in one walk over the maps file
 * and appends stream after stream. Header and directory get their room first and their content
 * last, when the place of each stream is known. The stopper's destructor releases the threads on
 * every return path. MiniDumpReadDumpStream walks the same header and directory.
 */
#include "win/minidump.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/boot_time.h"
#include "crash/minidump_parts.h"
#include "crash/minidump_writer.h"
#include "win/messages.h"
#include "win/time.h"

namespace win {

namespace md = crash::md;
using crash::parts::FileWriter;
using crash::parts::Mapping;
using crash::parts::ModuleEntry;
using crash::parts::ModuleTable;
using crash::parts::StackRange;

// The members must already hold their empty values here, because the assignment begins with Reset,
// which closes every descriptor that is not negative.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept { *this = std::move(other); }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  // Without this test a self-move would close the handle's own descriptors.
  if (this != &other) {
    Reset();
    // After Reset this side is empty, so the swap leaves the source empty and its destructor has
    // nothing to close.
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    std::swap(mem_fd_, other.mem_fd_);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() { Reset(); }

void ProcessHandle::Reset() {
  // 0 is a valid descriptor; only negative values mean "none". Setting both back to -1 makes a
  // second Reset harmless.
  if (pidfd_ >= 0) close(pidfd_);
  if (mem_fd_ >= 0) close(mem_fd_);
  pid_ = -1;
  pidfd_ = mem_fd_ = -1;
}

namespace {

std::string ProcPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// The process state letter of a stat file ('Z' zombie, 'X' dead), 0 when
// the file cannot be read.
char StatState(const std::string& stat_path) {
  int fd = open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  // The name in parentheses may itself hold spaces and parentheses, so the last ')' is the one to
  // trust: in "12 (a) b) S 1" the letter after it is S.
  const char* p = strrchr(text, ')');
  return p && p[1] == ' ' ? p[2] : 0;
}

}  // namespace

bool ProcessHandle::IsAlive() const {
  if (pidfd_ < 0) return false;
  // Signal 0 delivers nothing and only checks the target. A zombie that has not been reaped still
  // accepts it, which is why the state letter is read as well.
  if (syscall(SYS_pidfd_send_signal, pidfd_, 0, nullptr, 0) != 0) return false;
  char state = StatState(ProcPath(pid_, "stat"));
  // An unreadable stat file counts as ended.
  return state != 0 && state != 'Z' && state != 'X';
}

// The access mask and the inherit flag are ignored: the handle always holds a pidfd and a
// read-only mem file, both closed on exec.
ProcessHandle OpenProcess(DWORD, bool, DWORD pid, DWORD* error) {
  auto fail = [&](int err) {
    // "No such process" becomes ERROR_INVALID_PARAMETER, as Windows reports an unknown pid; other
    // failures go through the general errno mapping. A null error pointer is allowed.
    if (error) *error = err == ESRCH || err == ENOENT ? ERROR_INVALID_PARAMETER : Win32FromErrno(err);
    return ProcessHandle();
  };
  // pid_t is signed, so a larger value would turn negative in the cast below.
  if (pid == 0 || pid > 0x7fffffff) return fail(ESRCH);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) return fail(errno);
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  // From here on the descriptors belong to this object, and its destructor closes them on the
  // early returns below.
  ProcessHandle handle;
  handle.pid_ = static_cast<pid_t>(pid);
  handle.pidfd_ = pidfd;
  // Opening mem is the kernel's check that this process may read that one.
  handle.mem_fd_ = open(ProcPath(handle.pid_, "mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (handle.mem_fd_ < 0) return fail(errno);
  // The pidfd pins the process: a pid reused after it ended is not taken.
  if (!handle.IsAlive()) return fail(ESRCH);
  if (error) *error = ERROR_SUCCESS;
  return handle;
}

// Judges by the class byte in the ELF header of the target's executable: a 32-bit file gives true.
// The output is written only when the function returns true.
bool IsWow64Process(const ProcessHandle& process, bool* wow64) {
  if (!process.IsValid()) return false;
  int fd = open(ProcPath(process.pid(), "exe").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char ident[EI_NIDENT];
  bool read_all = pread(fd, ident, sizeof(ident), 0) == static_cast<ssize_t>(sizeof(ident));
  close(fd);
  // A file shorter than the 16 identification bytes or without the ELF magic gives no answer
  // rather than a guess.
  if (!read_all || memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  if (ident[EI_CLASS] == ELFCLASS32) *wow64 = true;
  else if (ident[EI_CLASS] == ELFCLASS64) *wow64 = false;
  else return false;
  return true;
}

namespace {

// One thread of the target, stopped while the dump is written.
struct StoppedThread {
  pid_t tid = 0;
  // True while this process traces the thread and therefore owes it a detach.
  bool seized = false;
  // True once context is filled. The stack pointer and stack may be used only then.
  bool captured = false;
  int pending_signal = 0;  // a signal the stop took, handed back at detach
  md::ContextAmd64 context{};
  StackRange stack;
};

std::vector<pid_t> ListThreads(pid_t pid) {
  std::vector<pid_t> tids;
  DIR* dir = opendir(ProcPath(pid, "task").c_str());
  if (!dir) return tids;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long tid = strtol(e->d_name, &end, 10);
    // Drops "." and "..", where strtol reads no digits, and names with anything after the number.
    if (end != e->d_name && *end == 0 && tid > 0) tids.push_back(static_cast<pid_t>(tid));
  }
  closedir(dir);
  std::sort(tids.begin(), tids.end());
  return tids;
}

// Seizes and interrupts every thread, again for threads started meanwhile.
// The process itself cannot be traced by its own threads: its threads are
// then listed without registers.
class ThreadStopper {
 public:
  explicit ThreadStopper(pid_t pid) : pid_(pid) {
    const bool self = pid == getpid();
    // A thread that still runs can start another after the listing was read, so the list is read
    // again until a round brings nothing new. With three threads and no newcomers the second round
    // ends it; the limit of four keeps a process that spawns constantly from holding the loop.
    for (int round = 0; round < 4; ++round) {
      bool added = false;
      for (pid_t tid : ListThreads(pid)) {
        if (std::any_of(threads_.begin(), threads_.end(), [&](const StoppedThread& t) { return t.tid == tid; }))
          continue;
        added = true;
        StoppedThread t;
        t.tid = tid;
        // Seizing attaches without stopping the thread or sending it a signal; the interrupt then
        // stops it. A thread that cannot be seized still enters the list, without registers.
        if (!self && ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0) {
          t.seized = true;
          if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0) WaitForStop(&t);
        }
        threads_.push_back(t);
      }
      if (!added) break;
    }
    // The main thread first, as the system lists it.
    std::stable_partition(threads_.begin(), threads_.end(), [&](const StoppedThread& t) { return t.tid == pid_; });
  }

  // The threads stay stopped as long as this object lives. Detaching resumes each one and delivers
  // the signal passed along, 0 meaning none; a signal taken by the stop would otherwise be lost to
  // the target.
  ~ThreadStopper() {
    for (StoppedThread& t : threads_)
      if (t.seized)
        ptrace(PTRACE_DETACH, t.tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(t.pending_signal)));
  }

  std::vector<StoppedThread>& threads() { return threads_; }

 private:
  void WaitForStop(StoppedThread* t) {
    for (;;) {
      int status = 0;
      // __WALL is needed because threads made by clone do not report to a plain waitpid.
      pid_t got = waitpid(t->tid, &status, __WALL);
      if (got < 0 && errno == EINTR) continue;
      // The thread ended before it stopped, so there is nothing left to detach.
      if (got != t->tid || !WIFSTOPPED(status)) {
        t->seized = false;  // it ended
        return;
      }
      int sig = WSTOPSIG(status);
      // The interrupt shows as a trap with the stop event; any other stop
      // holds a signal that must be delivered later.
      if (!(sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_STOP)) t->pending_signal = sig;
      break;
    }
#if defined(__x86_64__)
    user_regs_struct regs{};
    iovec io{&regs, sizeof(regs)};
    // Registers can be read only while the thread is stopped. On failure captured stays false, and
    // so it does on other processors, where this block is not built.
    if (ptrace(PTRACE_GETREGSET, t->tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0) return;
    user_fpregs_struct fp{};
    iovec fp_io{&fp, sizeof(fp)};
    bool have_fp = ptrace(PTRACE_GETREGSET, t->tid, reinterpret_cast<void*>(NT_PRFPREG), &fp_io) == 0;
    // Missing floating-point state is passed as null and does not cost the thread its general
    // registers.
    crash::parts::FillContextFromRegisters(regs, have_fp ? &fp : nullptr, &t->context);
    t->captured = true;
#endif
  }

  pid_t pid_;
  std::vector<StoppedThread> threads_;
};

// Fields of a stat file after the name in parentheses, counted from 3.
std::vector<std::string> StatFields(const std::string& path) {
  std::vector<std::string> fields;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fields;
  char text[4096];
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return fields;
  text[n] = 0;
  const char* p = strrchr(text, ')');
  if (!p) return fields;
  // The placeholders make an index equal to the field number of the proc manual: for "12 (a b) S
  // 1" fields[3] is "S" and fields[4] is "1".
  fields.resize(3);  // 0: unused, 1: pid, 2: name
  std::string current;
  for (++p; *p; ++p) {
    if (*p == ' ' || *p == '\n') {
      // The blank right after the parenthesis yields no field, since empty pieces are dropped.
      if (!current.empty()) fields.push_back(current);
      current.clear();
    } else {
      current.push_back(*p);
    }
  }
  if (!current.empty()) fields.push_back(current);
  return fields;
}

uint64_t Field(const std::vector<std::string>& fields, size_t index) {
  // A field that is not there reads as 0, so a thread that ended meanwhile gets zero times and
  // does not fail the dump.
  return index < fields.size() ? strtoull(fields[index].c_str(), nullptr, 10) : 0;
}

md::ThreadInfo ThreadInfoOf(pid_t pid, const StoppedThread& t, base::Time boot) {
  md::ThreadInfo info{};
  info.thread_id = static_cast<uint32_t>(t.tid);
  if (!t.captured) info.dump_flags = 0x1;  // MINIDUMP_THREAD_INFO_ERROR_THREAD
  std::vector<std::string> f = StatFields(ProcPath(pid, ("task/" + std::to_string(t.tid) + "/stat").c_str()));
  const uint64_t ticks = base::ClockTicksPerSecond();
  // Clock ticks become units of 100 ns: at 100 ticks a second, 250 ticks are 250 * 10000000 / 100
  // = 25000000, that is 2.5 seconds.
  info.user_time = Field(f, 14) * 10000000 / ticks;
  info.kernel_time = Field(f, 15) * 10000000 / ticks;
  // A boot time at the epoch is taken as unknown, and create_time stays 0.
  if (boot != base::Time::UnixEpoch())
    info.create_time = base::StartTimeFromTicks(boot, Field(f, 22)).ToWindowsFileTime();
  cpu_set_t set;
  CPU_ZERO(&set);
  // The mask has 64 bits, so processors from number 64 on are left out. If the call fails, the
  // mask stays 0.
  if (sched_getaffinity(t.tid, sizeof(set), &set) == 0)
    for (int cpu = 0; cpu < 64; ++cpu)
      if (CPU_ISSET(cpu, &set)) info.affinity |= uint64_t{1} << cpu;
  return info;
}

// The descriptor's kind, as the handle type the system names.
const char16_t* HandleTypeName(const std::string& target) {
  // Links of open descriptors without a path read like "socket:[123]" or "pipe:[45]". Whatever
  // matches no prefix counts as a file, an unreadable, empty target included.
  if (target.starts_with("socket:")) return u"Socket";
  if (target.starts_with("pipe:")) return u"Pipe";
  if (target.starts_with("anon_inode:")) return u"Event";
  return u"File";
}

uint32_t WriteUtf8String(FileWriter& w, const std::string& text) {
  // UTF-16 never needs more units than UTF-8 has bytes (two bytes make one unit, four make two),
  // so this size with one extra for a NUL is enough.
  std::vector<char16_t> units(text.size() + 1);
  size_t n = crash::Utf8ToUtf16(text.data(), text.size(), units.data(), units.size());
  return crash::parts::WriteString(w, units.data(), static_cast<uint32_t>(n));
}

// The strings are written first, because each descriptor carries the offsets of its two names.
// Header and descriptors follow as one block, and the stream's size covers only that block.
md::Directory WriteHandleData(FileWriter& w, pid_t pid) {
  struct Entry {
    uint64_t fd;
    std::string target;
  };
  std::vector<Entry> entries;
  std::string dir_path = ProcPath(pid, "fd");
  if (DIR* dir = opendir(dir_path.c_str())) {
    while (dirent* e = readdir(dir)) {
      char* end = nullptr;
      unsigned long long fd = strtoull(e->d_name, &end, 10);
      if (end == e->d_name || *end != 0) continue;
      char target[4096];
      ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof(target));
      // readlinkat adds no NUL, so its result gives the length. A link that cannot be read keeps
      // its entry, with an empty target and thus no object name.
      entries.push_back({fd, n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string()});
    }
    closedir(dir);
  }
  // readdir promises no order; sorting lists the handles by number.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.fd < b.fd; });
  std::vector<md::HandleDescriptor> descriptors;
  for (const Entry& e : entries) {
    md::HandleDescriptor d{};
    d.handle = e.fd;
    const char16_t* type = HandleTypeName(e.target);
    d.type_name_rva = crash::parts::WriteString(w, type, static_cast<uint32_t>(std::char_traits<char16_t>::length(type)));
    if (!e.target.empty()) d.object_name_rva = WriteUtf8String(w, e.target);
    d.handle_count = 1;
    descriptors.push_back(d);
  }
  md::HandleDataHeader h{sizeof(h), sizeof(md::HandleDescriptor), static_cast<uint32_t>(descriptors.size()), 0};
  uint32_t at = w.Append(&h, sizeof(h));
  w.Append(descriptors.data(), descriptors.size() * sizeof(md::HandleDescriptor));
  return {md::kHandleDataStream,
          {static_cast<uint32_t>(sizeof(h) + descriptors.size() * sizeof(md::HandleDescriptor)), at}};
}

constexpr DWORD kErrorWriteFault = 29;  // ERROR_WRITE_FAULT
// Also the least size of the buffer handed to CopyRange, which reads up to this much at once.
constexpr size_t kCopyChunk = 1 << 20;
constexpr uint64_t kPage = 4096;

// Copies [start, end) of the target to the file, chunk by chunk; calls
// range(start, size) for every run of bytes that the kernel gave, leaving out
// pages it refused; range answers false when no further run may be opened.
template <typename Range>
void CopyRange(FileWriter& w, pid_t pid, uint64_t start, uint64_t end, char* buffer, Range range) {
  // The open run: bytes from run_start on that are already in the file but not yet reported
  // through range.
  uint64_t run_start = start, run_size = 0;
  for (uint64_t at = start; at < end && w.ok();) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(end - at, kCopyChunk));
    size_t got = crash::parts::ReadMemory(pid, at, buffer, want);
    if (got) {
      w.Append(buffer, got);
      run_size += got;
      at += got;
    }
    if (got < want) {
      // Close the run and go on after the refused page.
      if (run_size && !range(run_start, run_size)) return;
      // Goes to the start of the next page, so the loop advances even when nothing was read:
      // 0x5000 and 0x5800 both lead to 0x6000. With pages A, B and C and B refused, range is
      // called for A and then for C.
      at = (at + kPage) & ~(kPage - 1);
      run_start = at;
      run_size = 0;
    }
  }
  // Reports the run still open at the end; its answer no longer matters.
  if (run_size) range(run_start, run_size);
}

}  // namespace

bool MiniDumpWriteDump(const ProcessHandle& process, DWORD pid_value, int fd, uint32_t dump_type, DWORD* error) {
  auto fail = [&](DWORD code) {
    if (error) *error = code;
    return false;
  };
  // The pid is given twice, as in the Windows call, and both must name the same process.
  if (!process.IsValid() || static_cast<DWORD>(process.pid()) != pid_value) return fail(ERROR_INVALID_HANDLE);
  const pid_t pid = process.pid();
  if (!process.IsAlive()) return fail(ERROR_INVALID_PARAMETER);
  // Must live until the last memory is copied, so that registers, stacks and memory belong to the
  // same moment.
  ThreadStopper stopper(pid);
  std::vector<StoppedThread>& threads = stopper.threads();
  // Asked again because the process may have ended while its threads were being stopped. Up to
  // here nothing has been written to the file.
  if (threads.empty() || !process.IsAlive()) return fail(ERROR_INVALID_PARAMETER);

  crash::SystemFacts facts;
  crash::GatherSystemFacts(&facts, ProcPath(pid, "stat").c_str());

  const std::string maps_path = ProcPath(pid, "maps");
  std::vector<char> read_buffer(64 * 1024), line(4096);
  std::vector<ModuleEntry> module_storage(crash::parts::kMaxModules);
  // Points into module_storage, so that vector must not be resized while the table is in use.
  ModuleTable modules{module_storage.data(), module_storage.size()};
  // Filled in step with paths: index i in both is the same mapping, which the choice of memory
  // ranges below relies on. The copies drop their path pointers, so nothing refers to the walk's
  // line buffer afterwards.
  std::vector<Mapping> mappings;
  std::vector<std::string> paths;  // keeps the mapping paths of the list above
  crash::parts::ForEachMapping(maps_path.c_str(), read_buffer.data(), read_buffer.size(), line.data(), line.size(),
                               [&](const Mapping& m) {
                                 crash::parts::TakeModule(pid, m, &modules);
                                 for (StoppedThread& t : threads)
                                   if (t.captured) crash::parts::TakeStack(m, t.context.rsp, &t.stack);
                                 Mapping copy = m;
                                 copy.path = nullptr;
                                 copy.path_length = 0;
                                 mappings.push_back(copy);
                                 paths.emplace_back(m.path, m.path_length);
                               });
  std::vector<uint8_t> notes(8192);
  for (size_t i = 0; i < modules.count; ++i)
    crash::parts::ReadBuildId(pid, &module_storage[i], notes.data(), notes.size());

  std::vector<md::Directory> dir;
  // At most eight streams are added below. The directory's room is fixed here, before the first
  // stream, so raise this number before adding streams beyond nine, or the final directory write
  // would run over stream data.
  const uint32_t max_streams = 9;
  FileWriter w(fd);
  uint32_t header_rva = w.Reserve(sizeof(md::Header));
  uint32_t dir_rva = w.Reserve(sizeof(md::Directory) * max_streams);

  // Threads: contexts, stacks, then the list.
  std::vector<char> copy(kCopyChunk);
  std::vector<md::Thread> list;
  // An all-zero context for threads without registers, so that every list entry still points to a
  // full-sized record.
  static const md::ContextAmd64 kNone{};
  for (StoppedThread& t : threads) {
    md::Thread out{};
    out.thread_id = static_cast<uint32_t>(t.tid);
    out.thread_context = {sizeof(md::ContextAmd64), w.Append(t.captured ? &t.context : &kNone, sizeof(md::ContextAmd64))};
    // Without registers there is no stack pointer to start from, so the thread's stack entry stays
    // empty.
    if (t.captured)
      out.stack = crash::parts::WriteStack(w, pid, t.context.rsp, t.stack, facts.arg_start, copy.data(), 64 * 1024);
    list.push_back(out);
  }
  {
    // The stream is a 4-byte count directly followed by the records; its size, here and in the
    // memory list below, is 4 plus the records.
    uint32_t count = static_cast<uint32_t>(list.size());
    uint32_t at = w.Append(&count, 4);
    w.Append(list.data(), list.size() * sizeof(md::Thread));
    dir.push_back({md::kThreadListStream, {static_cast<uint32_t>(4 + list.size() * sizeof(md::Thread)), at}});
  }
  if (dump_type & md::kMiniDumpWithThreadInfo) {
    base::Time boot = base::MachineBootTime();
    md::ThreadInfoListHeader h{sizeof(h), sizeof(md::ThreadInfo), static_cast<uint32_t>(threads.size())};
    uint32_t at = w.Append(&h, sizeof(h));
    // One record per thread, in the order of the thread list; the header's count depends on that.
    for (const StoppedThread& t : threads) {
      md::ThreadInfo info = ThreadInfoOf(pid, t, boot);
      w.Append(&info, sizeof(info));
    }
    dir.push_back({md::kThreadInfoListStream,
                   {static_cast<uint32_t>(sizeof(h) + threads.size() * sizeof(md::ThreadInfo)), at}});
  }
  {
    std::vector<char16_t> name(crash::parts::kMaxModuleName);
    dir.push_back(crash::parts::WriteModuleListStream(w, modules, name.data()));
  }
  dir.push_back(crash::parts::WriteSystemInfoStream(w, facts));
  dir.push_back(crash::parts::WriteMiscInfoStream(w, pid));
  if (dump_type & md::kMiniDumpWithFullMemoryInfo)
    dir.push_back(crash::parts::WriteMemoryInfoListStream(w, maps_path.c_str(), modules, read_buffer.data(),
                                                          read_buffer.size(), line.data(), line.size()));
  if (dump_type & md::kMiniDumpWithHandleData) dir.push_back(WriteHandleData(w, pid));

  if (dump_type & md::kMiniDumpWithFullMemory) {
    // All readable memory. The list goes before the bytes (its place is a
    // 32-bit offset), sized for every mapping plus room for ranges split by
    // refused pages; the bytes follow, past 4 GiB when need be.
    size_t readable = 0;
    // Adds 1 for each readable mapping.
    for (const Mapping& m : mappings) readable += m.readable;
    // An unbroken mapping takes one range; the other 256 are for mappings split by refused pages.
    const size_t capacity = readable + 256;
    uint64_t list_at = w.offset();
    w.Reserve(static_cast<uint32_t>(sizeof(md::Memory64ListHeader) + capacity * sizeof(md::MemoryDescriptor64)));
    std::vector<md::MemoryDescriptor64> ranges;
    // The second value is the offset just behind the reserved list, where the memory starts.
    // Descriptors carry no offsets of their own: a reader finds a range by adding up the sizes
    // before it. Nothing but these copies may therefore be appended until the loop ends, in the
    // order of ranges.
    md::Memory64ListHeader h{0, w.offset()};
    for (const Mapping& m : mappings) {
      if (!m.readable) continue;
      CopyRange(w, pid, m.start, m.end, copy.data(), [&](uint64_t start, uint64_t size) {
        ranges.push_back({start, size});
        return ranges.size() < capacity;
      });
      // The reserved room is full, so the remaining mappings are left out.
      if (ranges.size() >= capacity) break;
    }
    // Only the ranges in use are counted and sized; the rest of the reserved room stays as a gap
    // before the memory.
    h.number_of_memory_ranges = ranges.size();
    w.WriteAt(list_at, &h, sizeof(h));
    w.WriteAt(list_at + sizeof(h), ranges.data(), ranges.size() * sizeof(md::MemoryDescriptor64));
    dir.push_back({md::kMemory64ListStream,
                   {static_cast<uint32_t>(sizeof(h) + ranges.size() * sizeof(md::MemoryDescriptor64)),
                    static_cast<uint32_t>(list_at)}});
  } else {
    // The stacks, and by the mask the modules' writable data (with the
    // zero-filled part that follows a module) and private read-write memory.
    std::vector<md::MemoryDescriptor> ranges;
    for (const md::Thread& t : list)
      if (t.stack.memory.data_size) ranges.push_back(t.stack);
    // These descriptors hold 32-bit offsets. A mapping that would end beyond the limit is skipped
    // whole, while a smaller one after it may still fit.
    constexpr uint64_t kLimit = 0xffffffffull;
    for (size_t i = 0; i < mappings.size(); ++i) {
      const Mapping& m = mappings[i];
      if (!m.readable || !m.writable) continue;
      // Data inside a module, or an unnamed mapping that begins right where a module ends. The
      // test for 0 keeps start - 1 from wrapping around.
      bool module_data = (modules.At(m.start) != nullptr) || (m.start > 0 && modules.At(m.start - 1) && paths[i].empty());
      // Unnamed memory and the heap. The main stack has a name of its own and does not match;
      // captured stacks are in the list already.
      bool private_rw = paths[i].empty() || paths[i] == "[heap]";
      // Module data is excluded from the private memory, so it is taken only when its own flag is
      // set.
      bool take = ((dump_type & md::kMiniDumpWithDataSegs) && module_data) ||
                  ((dump_type & md::kMiniDumpWithPrivateReadWriteMemory) && private_rw && !module_data);
      if (!take || w.offset() + (m.end - m.start) > kLimit) continue;
      CopyRange(w, pid, m.start, m.end, copy.data(), [&](uint64_t start, uint64_t size) {
        // The run has just been appended when this is called, so it begins size bytes before the
        // current end.
        uint64_t rva = w.offset() - size;
        ranges.push_back({start, {static_cast<uint32_t>(size), static_cast<uint32_t>(rva)}});
        return true;
      });
    }
    uint32_t count = static_cast<uint32_t>(ranges.size());
    uint32_t at = w.Append(&count, 4);
    w.Append(ranges.data(), ranges.size() * sizeof(md::MemoryDescriptor));
    dir.push_back({md::kMemoryListStream,
                   {static_cast<uint32_t>(4 + ranges.size() * sizeof(md::MemoryDescriptor)), at}});
  }

  md::Header h{};
  h.signature = md::kSignature;
  h.version = md::kVersion;
  h.number_of_streams = static_cast<uint32_t>(dir.size());
  h.stream_directory_rva = dir_rva;
  h.time_date_stamp = static_cast<uint32_t>(time(nullptr));
  h.flags = dump_type;
  w.WriteAt(header_rva, &h, sizeof(h));
  w.WriteAt(dir_rva, dir.data(), dir.size() * sizeof(md::Directory));
  // Write errors are not checked stream by stream; the writer's state is tested here once for the
  // whole dump. The file then stays behind incomplete, and the caller has to deal with it.
  if (!w.ok()) return fail(kErrorWriteFault);
  if (error) *error = ERROR_SUCCESS;
  return true;
}

std::optional<md::Directory> MiniDumpReadDumpStream(int fd, uint32_t stream_type) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  md::Header h;
  // Only the low 16 bits of the version are compared, as the high half is specific to the writer.
  if (pread(fd, &h, sizeof(h), 0) != static_cast<ssize_t>(sizeof(h)) || h.signature != md::kSignature ||
      (h.version & 0xffff) != md::kVersion)
    return std::nullopt;
  // Counted in 64 bits, so that offset plus index times entry size cannot wrap for any count found
  // in the header.
  for (uint64_t i = 0; i < h.number_of_streams; ++i) {
    uint64_t at = h.stream_directory_rva + i * sizeof(md::Directory);
    // A count larger than the directory ends the search at the first entry that would pass the end
    // of the file.
    if (at + sizeof(md::Directory) > size) return std::nullopt;
    md::Directory entry;
    if (pread(fd, &entry, sizeof(entry), static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof(entry)))
      return std::nullopt;
    // The first entry of the wanted type is returned; a later one of the same type is not seen.
    if (entry.stream_type == stream_type) return entry;
  }
  return std::nullopt;
}

}  // namespace win
