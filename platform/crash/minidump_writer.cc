#include "crash/minidump_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace crash {
namespace {

// Sequential file writer over pwrite.
class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  // Reserves size bytes (zeroed) and answers their offset.
  uint32_t Reserve(uint32_t size) {
    uint32_t at = offset_;
    static const char zeros[256] = {};
    uint32_t left = size;
    while (left > 0 && ok_) {
      uint32_t n = left < sizeof(zeros) ? left : sizeof(zeros);
      WriteAt(offset_ + (size - left), zeros, n);
      left -= n;
    }
    offset_ += size;
    return at;
  }
  uint32_t Append(const void* data, uint32_t size) {
    uint32_t at = offset_;
    WriteAt(at, data, size);
    offset_ += size;
    return at;
  }
  void WriteAt(uint32_t at, const void* data, uint32_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && ok_) {
      ssize_t n = pwrite(fd_, p, size, at);
      if (n <= 0) {
        ok_ = false;
        return;
      }
      p += n;
      at += static_cast<uint32_t>(n);
      size -= static_cast<uint32_t>(n);
    }
  }
  uint32_t offset() const { return offset_; }
  bool ok() const { return ok_; }

 private:
  int fd_;
  uint32_t offset_ = 0;
  bool ok_ = true;
};

uint32_t WriteString(FileWriter& w, const char16_t* text, uint32_t units) {
  uint32_t bytes = units * 2;
  uint32_t at = w.Append(&bytes, 4);
  w.Append(text, bytes);
  char16_t nul = 0;
  w.Append(&nul, 2);
  return at;
}

// One mapping line of /proc/self/maps.
struct Mapping {
  uint64_t start = 0, end = 0, offset = 0, inode = 0;
  bool readable = false;
  const char* path = nullptr;
  size_t path_length = 0;
};

bool ParseHex(const char*& p, const char* end, uint64_t* out) {
  uint64_t v = 0;
  const char* begin = p;
  while (p < end) {
    char c = *p;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = (v << 4) | static_cast<uint64_t>(d);
    ++p;
  }
  *out = v;
  return p != begin;
}

void SkipSpaces(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
}

void SkipField(const char*& p, const char* end) {
  while (p < end && *p != ' ') ++p;
  SkipSpaces(p, end);
}

bool ParseMapping(const char* line, size_t length, Mapping* m) {
  const char* p = line;
  const char* end = line + length;
  if (!ParseHex(p, end, &m->start) || p >= end || *p != '-') return false;
  ++p;
  if (!ParseHex(p, end, &m->end)) return false;
  SkipSpaces(p, end);
  m->readable = p < end && *p == 'r';
  SkipField(p, end);  // perms
  if (!ParseHex(p, end, &m->offset)) return false;
  SkipSpaces(p, end);
  SkipField(p, end);  // dev
  const char* inode_start = p;
  uint64_t inode = 0;
  while (p < end && *p >= '0' && *p <= '9') inode = inode * 10 + static_cast<uint64_t>(*p++ - '0');
  if (p == inode_start) return false;
  m->inode = inode;
  SkipSpaces(p, end);
  m->path = p;
  m->path_length = static_cast<size_t>(end - p);
  return true;
}

constexpr size_t kMaxModules = 1024;
constexpr size_t kMaxModuleName = 512;
struct ModuleEntry {
  uint64_t base, end;
  char16_t name[kMaxModuleName];
  uint32_t name_length;
  char raw[kMaxModuleName];
  size_t raw_length;
};
// Used by the handler thread only, one crash per process.
ModuleEntry g_modules[kMaxModules];
char g_read_buffer[64 * 1024];
char g_line[4096];
char g_stack_copy[256 * 1024];

struct MapsScan {
  size_t module_count = 0;
  uint64_t sp = 0;
  bool have_stack = false;
  uint64_t stack_start = 0, stack_end = 0;
};

void TakeMapping(const Mapping& m, MapsScan* scan) {
  if (m.readable && scan->sp >= m.start && scan->sp < m.end) {
    scan->have_stack = true;
    scan->stack_start = m.start;
    scan->stack_end = m.end;
  } else if (!scan->have_stack && m.readable && m.start > scan->sp &&
             m.start - scan->sp <= 64 * 1024 && scan->stack_end == 0) {
    // The pointer ran into the guard below the stack: take the stack above it.
    scan->stack_start = m.start;
    scan->stack_end = m.end;
  }
  if (m.inode == 0 || m.path_length == 0 || m.path[0] != '/') return;
  size_t raw_length = m.path_length < kMaxModuleName - 1 ? m.path_length : kMaxModuleName - 1;
  if (scan->module_count > 0) {
    ModuleEntry& last = g_modules[scan->module_count - 1];
    if (last.raw_length == raw_length && memcmp(last.raw, m.path, raw_length) == 0) {
      if (m.end > last.end) last.end = m.end;
      return;
    }
  }
  if (scan->module_count >= kMaxModules) return;
  ModuleEntry& e = g_modules[scan->module_count++];
  e.base = m.start - (m.offset <= m.start ? m.offset : 0);
  e.end = m.end;
  memcpy(e.raw, m.path, raw_length);
  e.raw_length = raw_length;
  // Paths are bytes; take them as Latin-1 unless they are plain UTF-8 ASCII.
  uint32_t n = 0;
  for (size_t i = 0; i < raw_length; ++i) {
    unsigned char c = static_cast<unsigned char>(m.path[i]);
    if (c < 0x80) {
      e.name[n++] = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < raw_length) {
      e.name[n++] = static_cast<char16_t>(((c & 0x1F) << 6) | (m.path[i + 1] & 0x3F));
      ++i;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < raw_length) {
      e.name[n++] = static_cast<char16_t>(((c & 0x0F) << 12) | ((m.path[i + 1] & 0x3F) << 6) |
                                          (m.path[i + 2] & 0x3F));
      i += 2;
    } else {
      e.name[n++] = u'?';
    }
  }
  e.name_length = n;
}

void ScanMaps(MapsScan* scan) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t line_length = 0;
  bool overlong = false;
  for (;;) {
    ssize_t n = read(fd, g_read_buffer, sizeof(g_read_buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = g_read_buffer[i];
      if (c == '\n') {
        Mapping m;
        if (!overlong && ParseMapping(g_line, line_length, &m)) TakeMapping(m, scan);
        line_length = 0;
        overlong = false;
      } else if (line_length < sizeof(g_line)) {
        g_line[line_length++] = c;
      } else {
        overlong = true;
      }
    }
  }
  close(fd);
}

}  // namespace

void GatherSystemFacts(SystemFacts* facts) {
#if defined(__x86_64__)
  facts->architecture = md::kProcessorArchitectureAmd64;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    facts->vendor_id[0] = b;
    facts->vendor_id[1] = d;
    facts->vendor_id[2] = c;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    facts->version_information = a;
    facts->feature_information = d;
  }
#elif defined(__aarch64__)
  facts->architecture = md::kProcessorArchitectureArm64;
#endif
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  facts->processors = static_cast<uint8_t>(cpus > 255 ? 255 : (cpus < 1 ? 1 : cpus));
  struct utsname u;
  if (uname(&u) == 0) {
    uint32_t parts[3] = {0, 0, 0};
    const char* p = u.release;
    for (int i = 0; i < 3 && *p; ++i) {
      while (*p >= '0' && *p <= '9') parts[i] = parts[i] * 10 + static_cast<uint32_t>(*p++ - '0');
      if (*p != '.') break;
      ++p;
    }
    facts->major = parts[0];
    facts->minor = parts[1];
    facts->build = parts[2];
    char text[sizeof(facts->csd_version) / 2];
    int len = snprintf(text, sizeof(text), "%s %s %s %s", u.sysname, u.release, u.version,
                       u.machine);
    if (len < 0) len = 0;
    if (static_cast<size_t>(len) >= sizeof(text)) len = sizeof(text) - 1;
    for (int i = 0; i < len; ++i) facts->csd_version[i] = static_cast<unsigned char>(text[i]);
    facts->csd_length = static_cast<uint32_t>(len);
  }
}

void FillSnapshotContext(const void* ucontext, CrashSnapshot* s) {
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
  const greg_t* g = uc->uc_mcontext.gregs;
  md::ContextAmd64& c = s->context;
  c.context_flags = md::kContextAmd64Full;
  c.rax = static_cast<uint64_t>(g[REG_RAX]);
  c.rcx = static_cast<uint64_t>(g[REG_RCX]);
  c.rdx = static_cast<uint64_t>(g[REG_RDX]);
  c.rbx = static_cast<uint64_t>(g[REG_RBX]);
  c.rsp = static_cast<uint64_t>(g[REG_RSP]);
  c.rbp = static_cast<uint64_t>(g[REG_RBP]);
  c.rsi = static_cast<uint64_t>(g[REG_RSI]);
  c.rdi = static_cast<uint64_t>(g[REG_RDI]);
  c.r8 = static_cast<uint64_t>(g[REG_R8]);
  c.r9 = static_cast<uint64_t>(g[REG_R9]);
  c.r10 = static_cast<uint64_t>(g[REG_R10]);
  c.r11 = static_cast<uint64_t>(g[REG_R11]);
  c.r12 = static_cast<uint64_t>(g[REG_R12]);
  c.r13 = static_cast<uint64_t>(g[REG_R13]);
  c.r14 = static_cast<uint64_t>(g[REG_R14]);
  c.r15 = static_cast<uint64_t>(g[REG_R15]);
  c.rip = static_cast<uint64_t>(g[REG_RIP]);
  c.eflags = static_cast<uint32_t>(g[REG_EFL]);
  uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  c.seg_cs = static_cast<uint16_t>(csgsfs & 0xffff);
  c.seg_gs = static_cast<uint16_t>((csgsfs >> 16) & 0xffff);
  c.seg_fs = static_cast<uint16_t>((csgsfs >> 32) & 0xffff);
  if (uc->uc_mcontext.fpregs) {
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(c.flt_save));
    memcpy(c.flt_save, uc->uc_mcontext.fpregs, sizeof(c.flt_save));
    c.mx_csr = uc->uc_mcontext.fpregs->mxcsr;
  }
  s->stack_pointer = c.rsp;
  s->instruction_pointer = c.rip;
#else
  (void)ucontext;
  (void)s;
#endif
}

bool WriteMinidump(int fd, const CrashSnapshot& snapshot, const SystemFacts& facts,
                   uint32_t minidump_type) {
  constexpr uint32_t kStreams = 6;
  FileWriter w(fd);
  uint32_t header_rva = w.Reserve(sizeof(md::Header));
  uint32_t dir_rva = w.Reserve(sizeof(md::Directory) * kStreams);
  md::Directory dir[kStreams] = {};

  MapsScan scan;
  scan.sp = snapshot.stack_pointer;
  ScanMaps(&scan);

  // Thread context, shared by the thread list and the exception stream.
#if defined(__x86_64__)
  uint32_t context_size = sizeof(md::ContextAmd64);
  uint32_t context_rva = w.Append(&snapshot.context, context_size);
#else
  uint32_t context_size = 0;
  uint32_t context_rva = 0;
#endif

  // Stack memory: from just below the pointer (red zone) up to the stack's end.
  md::MemoryDescriptor stack{};
  if (scan.stack_end > scan.stack_start) {
    uint64_t from = snapshot.stack_pointer >= 128 ? snapshot.stack_pointer - 128 : 0;
    if (from < scan.stack_start) from = scan.stack_start;
    uint64_t to = scan.stack_end;
    constexpr uint64_t kMaxStack = 256 * 1024;
    if (to - from > kMaxStack) to = from + kMaxStack;
    if (to > from) {
      // Copied through the kernel: the stack may hold poisoned or vanished
      // bytes, which must not fault or trip a checker here.
      iovec local{g_stack_copy, static_cast<size_t>(to - from)};
      iovec remote{reinterpret_cast<void*>(from), static_cast<size_t>(to - from)};
      ssize_t got = process_vm_readv(snapshot.pid, &local, 1, &remote, 1, 0);
      if (got > 0) {
        stack.start_of_memory_range = from;
        stack.memory.data_size = static_cast<uint32_t>(got);
        stack.memory.rva = w.Append(g_stack_copy, stack.memory.data_size);
      }
    }
  }

  // Thread list: the crashed thread.
  {
    md::Thread t{};
    t.thread_id = static_cast<uint32_t>(snapshot.tid);
    t.stack = stack;
    t.thread_context = {context_size, context_rva};
    uint32_t count = 1;
    uint32_t at = w.Append(&count, 4);
    w.Append(&t, sizeof(t));
    dir[0] = {md::kThreadListStream, {4 + sizeof(t), at}};
  }

  // Module list from the file mappings.
  {
    uint32_t names[kMaxModules];
    for (size_t i = 0; i < scan.module_count; ++i)
      names[i] = WriteString(w, g_modules[i].name, g_modules[i].name_length);
    uint32_t count = static_cast<uint32_t>(scan.module_count);
    uint32_t at = w.Append(&count, 4);
    for (size_t i = 0; i < scan.module_count; ++i) {
      md::Module m{};
      m.base_of_image = g_modules[i].base;
      uint64_t size = g_modules[i].end - g_modules[i].base;
      m.size_of_image = static_cast<uint32_t>(size > 0xffffffffu ? 0xffffffffu : size);
      m.module_name_rva = names[i];
      m.version_info.signature = 0xfeef04bd;
      w.Append(&m, sizeof(m));
    }
    dir[1] = {md::kModuleListStream,
              {static_cast<uint32_t>(4 + sizeof(md::Module) * scan.module_count), at}};
  }

  // Memory list: the stack again, for readers that look only there.
  {
    uint32_t count = stack.memory.data_size ? 1 : 0;
    uint32_t at = w.Append(&count, 4);
    if (count) w.Append(&stack, sizeof(stack));
    dir[2] = {md::kMemoryListStream, {4 + count * static_cast<uint32_t>(sizeof(stack)), at}};
  }

  // Exception: signal number as the code, si_code as the flags.
  {
    md::ExceptionStream e{};
    e.thread_id = static_cast<uint32_t>(snapshot.tid);
    e.exception_record.exception_code = static_cast<uint32_t>(snapshot.signo);
    e.exception_record.exception_flags = static_cast<uint32_t>(snapshot.code);
    e.exception_record.exception_address = snapshot.fault_address;
    e.thread_context = {context_size, context_rva};
    uint32_t at = w.Append(&e, sizeof(e));
    dir[3] = {md::kExceptionStream, {sizeof(e), at}};
  }

  // System information.
  {
    uint32_t csd = WriteString(w, facts.csd_version, facts.csd_length);
    md::SystemInfo s{};
    s.processor_architecture = facts.architecture;
    s.number_of_processors = facts.processors;
    s.product_type = 1;
    s.major_version = facts.major;
    s.minor_version = facts.minor;
    s.build_number = facts.build;
    s.platform_id = md::kPlatformLinux;
    s.csd_version_rva = csd;
    memcpy(s.vendor_id, facts.vendor_id, sizeof(s.vendor_id));
    s.version_information = facts.version_information;
    s.feature_information = facts.feature_information;
    uint32_t at = w.Append(&s, sizeof(s));
    dir[4] = {md::kSystemInfoStream, {sizeof(s), at}};
  }

  {
    md::MiscInfo m{};
    m.size_of_info = sizeof(m);
    m.flags1 = md::kMiscInfoProcessId;
    m.process_id = static_cast<uint32_t>(snapshot.pid);
    uint32_t at = w.Append(&m, sizeof(m));
    dir[5] = {md::kMiscInfoStream, {sizeof(m), at}};
  }

  md::Header h{};
  h.signature = md::kSignature;
  h.version = md::kVersion;
  h.number_of_streams = kStreams;
  h.stream_directory_rva = dir_rva;
  h.time_date_stamp = static_cast<uint32_t>(time(nullptr));
  h.flags = minidump_type;
  w.WriteAt(header_rva, &h, sizeof(h));
  w.WriteAt(dir_rva, dir, sizeof(dir));
  return w.ok();
}

}  // namespace crash
