// The pieces of the minidump writer that a dump of another process reuses:
// the file writer, the maps scanner, the module scan, stacks and the shared
// streams. None of them allocates: buffers come from the caller, so the crash
// path keeps its static storage.
#ifndef CRASH_MINIDUMP_PARTS_H_
#define CRASH_MINIDUMP_PARTS_H_

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "crash/minidump_format.h"
#include "crash/minidump_writer.h"

struct user_regs_struct;

namespace crash::parts {

// Sequential file writer over pwrite. Offsets are 64-bit so bulk memory may
// lie past 4 GiB; the records that name a position take the low 32 bits and
// are written before that point.
class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  // Reserves size bytes (zeroed) and answers their offset.
  uint32_t Reserve(uint32_t size);
  uint32_t Append(const void* data, uint64_t size) {
    uint64_t at = offset_;
    WriteAt(at, data, size);
    offset_ += size;
    return static_cast<uint32_t>(at);
  }
  void WriteAt(uint64_t at, const void* data, uint64_t size);
  uint64_t offset() const { return offset_; }
  bool ok() const { return ok_; }

 private:
  int fd_;
  uint64_t offset_ = 0;
  bool ok_ = true;
};

// A MINIDUMP_STRING: length, UTF-16 text, a terminating NUL.
uint32_t WriteString(FileWriter& w, const char16_t* text, uint32_t units);

// One line of a maps file.
struct Mapping {
  uint64_t start = 0, end = 0, offset = 0, inode = 0;
  bool readable = false, writable = false, executable = false;
  const char* path = nullptr;
  size_t path_length = 0;
};

bool ParseMapping(const char* line, size_t length, Mapping* m);
inline bool IsFileMapping(const Mapping& m) { return m.inode != 0 && m.path_length > 0 && m.path[0] == '/'; }
uint32_t Protection(const Mapping& m);

// Calls take(mapping) for every line of the maps file at path, reading
// through buffer and assembling lines in line (longer lines are skipped).
template <typename Take>
void ForEachMapping(const char* path, char* buffer, size_t buffer_size, char* line, size_t line_size,
                    Take take) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t line_length = 0;
  bool overlong = false;
  for (;;) {
    ssize_t n = read(fd, buffer, buffer_size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buffer[i];
      if (c == '\n') {
        Mapping m;
        if (!overlong && ParseMapping(line, line_length, &m)) take(m);
        line_length = 0;
        overlong = false;
      } else if (line_length < line_size) {
        line[line_length++] = c;
      } else {
        overlong = true;
      }
    }
  }
  close(fd);
}

// Reads memory of pid through the kernel: a vanished page or a refused range
// gives a short read instead of a fault.
size_t ReadMemory(pid_t pid, uint64_t address, void* out, size_t size);

inline constexpr size_t kMaxModules = 1024;
inline constexpr size_t kMaxModuleName = 512;
inline constexpr size_t kMaxBuildId = 64;
struct ModuleEntry {
  uint64_t base, end;
  char raw[kMaxModuleName];
  size_t raw_length;
  uint8_t build_id[kMaxBuildId];
  size_t build_id_length;
};

// A list of modules in caller storage.
struct ModuleTable {
  ModuleEntry* entries;
  size_t capacity;
  size_t count = 0;
  const ModuleEntry* At(uint64_t address) const;
};

// Adds a mapping to the module table: a file mapped from offset 0 that starts
// with the ELF magic opens a module; further mappings of the same file extend
// the last one.
void TakeModule(pid_t pid, const Mapping& m, ModuleTable* modules);
// The GNU build id from the module's program headers in memory.
void ReadBuildId(pid_t pid, ModuleEntry* e, uint8_t* notes, size_t notes_size);

struct StackRange {
  uint64_t start = 0, end = 0;
};

// The stack mapping of a stack pointer (after an overflow, the one just above
// the guard gap).
void TakeStack(const Mapping& m, uint64_t sp, StackRange* range);

// Appends a thread's stack, from the red zone below sp up to the stack's end
// (at most 256 KiB), stopping below arg_start; unreadable bytes below the
// mapping are written as zeros. copy is the bounce buffer.
md::MemoryDescriptor WriteStack(FileWriter& w, pid_t pid, uint64_t sp, const StackRange& range,
                                uint64_t arg_start, char* copy, size_t copy_size);

// The module list stream; name is scratch of kMaxModuleName units.
md::Directory WriteModuleListStream(FileWriter& w, const ModuleTable& modules, char16_t* name);
md::Directory WriteSystemInfoStream(FileWriter& w, const SystemFacts& facts);
md::Directory WriteMiscInfoStream(FileWriter& w, pid_t pid);
// The memory info list: every line of the maps file at path.
md::Directory WriteMemoryInfoListStream(FileWriter& w, const char* maps_path, const ModuleTable& modules,
                                        char* buffer, size_t buffer_size, char* line, size_t line_size);

// An AMD64 context from ptrace's general registers and FXSAVE area (may be
// null).
void FillContextFromRegisters(const user_regs_struct& regs, const void* fxsave, md::ContextAmd64* context);

}  // namespace crash::parts

#endif  // CRASH_MINIDUMP_PARTS_H_
