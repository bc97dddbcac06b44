/*
 * Writes a minidump of the crashed process to a file descriptor, and supplies the parts that a
 * dump of another process shares. WriteMinidump reserves the header and directory, scans the maps
 * for modules and stacks, appends the streams, and fills in the reserved space last. Data
 * generally goes out before the record that points at it, since the record needs its position. The
 * large buffers are static and shared, so two dumps must not run at once. GatherSystemFacts and
 * FillContext prepare the input that WriteMinidump and its helpers copy into the dump.
 */
#include "crash/minidump_writer.h"

#include "crash/minidump_parts.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/user.h>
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
namespace parts {

// Writes real zeros in pieces of up to 256 bytes. offset_ moves only after the loop, which is why
// each piece's position is worked out from what is left. It moves by the full size even if a write
// failed.
uint32_t FileWriter::Reserve(uint32_t size) {
  uint64_t at = offset_;
  static const char zeros[256] = {};
  uint32_t left = size;
  while (left > 0 && ok_) {
    uint32_t n = left < sizeof(zeros) ? left : sizeof(zeros);
    WriteAt(offset_ + (size - left), zeros, n);
    left -= n;
  }
  offset_ += size;
  return static_cast<uint32_t>(at);
}

// Leaves offset_ alone, so a record can be patched in later without disturbing the append
// position. After the first failure ok_ stays false and further calls write nothing.
void FileWriter::WriteAt(uint64_t at, const void* data, uint64_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0 && ok_) {
    // pwrite may take fewer bytes than asked, so the loop goes on with the rest. A result of 0
    // counts as failure, or the loop would never end.
    ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok_ = false;
      return;
    }
    p += n;
    at += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
}

// The stored length is in bytes and leaves out the NUL, so a string of n units takes 4 + 2n + 2
// bytes. WriteModuleListStream relies on that sum.
uint32_t WriteString(FileWriter& w, const char16_t* text, uint32_t units) {
  uint32_t bytes = units * 2;
  uint32_t at = w.Append(&bytes, 4);
  w.Append(text, bytes);
  char16_t nul = 0;
  w.Append(&nul, 2);
  return at;
}

namespace {

// Moves p past the digits and stops at the first other character; false means there was no digit
// at all.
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

}  // namespace

// Takes a line such as "1000-3000 r-xp 00001000 08:01 1234 /lib/a.so": start 0x1000, end 0x3000,
// offset 0x1000, inode 1234. On false, m may be partly filled.
bool ParseMapping(const char* line, size_t length, Mapping* m) {
  const char* p = line;
  const char* end = line + length;
  if (!ParseHex(p, end, &m->start) || p >= end || *p != '-') return false;
  ++p;
  if (!ParseHex(p, end, &m->end)) return false;
  SkipSpaces(p, end);
  // Only the first three permission letters are used, but all three must be there before they are
  // read.
  if (end - p < 3) return false;
  m->readable = p[0] == 'r';
  m->writable = p[1] == 'w';
  m->executable = p[2] == 'x';
  SkipField(p, end);  // perms
  if (!ParseHex(p, end, &m->offset)) return false;
  SkipSpaces(p, end);
  SkipField(p, end);  // dev
  const char* inode_start = p;
  uint64_t inode = 0;
  while (p < end && *p >= '0' && *p <= '9') inode = inode * 10 + static_cast<uint64_t>(*p++ - '0');
  // The inode is required. It is decimal, unlike the hex fields before it.
  if (p == inode_start) return false;
  m->inode = inode;
  SkipSpaces(p, end);
  // Points into the caller's line and is not NUL-terminated, so the path is good only until that
  // buffer is used for the next line. A mapping without a name has length 0.
  m->path = p;
  m->path_length = static_cast<size_t>(end - p);
  return true;
}

// An error and an empty read both answer 0, so callers compare the result with the size they need.
size_t ReadMemory(pid_t pid, uint64_t address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

const ModuleEntry* ModuleTable::At(uint64_t address) const {
  for (size_t i = 0; i < count; ++i)
    if (address >= entries[i].base && address < entries[i].end) return &entries[i];
  return nullptr;
}

// Relies on the maps being in ascending order, so that the mappings of one file follow each other
// and only the last module has to be compared.
void TakeModule(pid_t pid, const Mapping& m, ModuleTable* modules) {
  if (!IsFileMapping(m)) return;
  // A longer path is cut here, and the comparison below uses the cut form too, so its later
  // mappings still match.
  size_t raw_length = m.path_length < kMaxModuleName ? m.path_length : kMaxModuleName;
  if (modules->count > 0) {
    ModuleEntry& last = modules->entries[modules->count - 1];
    // The end moves to that of the new mapping, so gaps between segments count as part of the
    // module. With 0x1000-0x2000 and then 0x4000-0x5000 of one file, the module spans
    // 0x1000-0x5000.
    if (last.raw_length == raw_length && memcmp(last.raw, m.path, raw_length) == 0 && m.start >= last.end) {
      last.end = m.end;
      return;
    }
  }
  // A module starts with the ELF header mapped at offset 0; data files and
  // other mappings of a file are not modules.
  char magic[4];
  // The cheap tests come first; memory is read only for a readable mapping at offset 0 while the
  // table still has room.
  if (m.offset != 0 || !m.readable || modules->count >= modules->capacity ||
      ReadMemory(pid, m.start, magic, sizeof(magic)) != sizeof(magic) || memcmp(magic, ELFMAG, SELFMAG) != 0)
    return;
  ModuleEntry& e = modules->entries[modules->count++];
  e.base = m.start;
  e.end = m.end;
  memcpy(e.raw, m.path, raw_length);
  e.raw_length = raw_length;
  // Zero stands for no build id and stays so unless ReadBuildId finds one; the table's storage is
  // not cleared beforehand.
  e.build_id_length = 0;
}

// Leaves build_id_length as it was whenever something does not fit, so a module without a usable
// note is still listed, just without a CodeView record.
void ReadBuildId(pid_t pid, ModuleEntry* e, uint8_t* notes, size_t notes_size) {
  Elf64_Ehdr eh;
  // The limit of 128 matches the array below, which keeps the headers on the stack instead of the
  // heap.
  if (ReadMemory(pid, e->base, &eh, sizeof(eh)) != sizeof(eh) || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum > 128)
    return;
  Elf64_Phdr ph[128];
  size_t ph_bytes = sizeof(Elf64_Phdr) * eh.e_phnum;
  if (ReadMemory(pid, e->base + eh.e_phoff, ph, ph_bytes) != ph_bytes) return;
  // The first load segment is the one mapped at the module's base.
  uint64_t first_load = 0;
  bool have_load = false;
  for (size_t i = 0; i < eh.e_phnum && !have_load; ++i) {
    if (ph[i].p_type == PT_LOAD) {
      // This is the address that file offset 0 would have by the program headers. A
      // position-independent file usually gives 0, and a fixed one linked at 0x400000 gives
      // 0x400000 and so a bias of 0 when mapped there.
      first_load = ph[i].p_vaddr - ph[i].p_offset;
      have_load = true;
    }
  }
  if (!have_load) return;
  uint64_t bias = e->base - first_load;
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    if (ph[i].p_type != PT_NOTE) continue;
    // A segment larger than the buffer is searched only as far as the buffer reaches, and a short
    // read narrows it further.
    size_t size = ph[i].p_filesz < notes_size ? ph[i].p_filesz : notes_size;
    size = ReadMemory(pid, bias + ph[i].p_vaddr, notes, size);
    size_t at = 0;
    while (size - at >= sizeof(Elf64_Nhdr)) {
      Elf64_Nhdr nh;
      memcpy(&nh, notes + at, sizeof(nh));
      size_t name_at = at + sizeof(nh);
      // Name and descriptor are each padded to 4 bytes. A 4-byte name and a 20-byte id give 12 + 4
      // + 20 = 36 bytes for the note.
      size_t desc_at = name_at + ((nh.n_namesz + 3u) & ~3u);
      size_t next = desc_at + ((nh.n_descsz + 3u) & ~3u);
      // Ends the walk when the note runs past the bytes read or does not advance; this also keeps
      // the size - at in the loop condition from wrapping.
      if (next > size || next <= at) break;
      // The name length of 4 includes the NUL of "GNU". The descriptor must fit the entry's
      // build_id array.
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && memcmp(notes + name_at, "GNU", 4) == 0 &&
          nh.n_descsz > 0 && nh.n_descsz <= kMaxBuildId) {
        memcpy(e->build_id, notes + desc_at, nh.n_descsz);
        e->build_id_length = nh.n_descsz;
        return;
      }
      at = next;
    }
  }
}

// Called for each mapping in ascending order with a range that starts out empty. A mapping that
// holds sp sets the range; otherwise the first readable one starting at most 64 KiB above sp is
// taken, and later ones leave it alone because end is no longer 0.
void TakeStack(const Mapping& m, uint64_t sp, StackRange* range) {
  if (!m.readable) return;
  if (sp >= m.start && sp < m.end) {
    range->start = m.start;
    range->end = m.end;
  } else if (range->end == 0 && m.start > sp && m.start - sp <= 64 * 1024) {
    range->start = m.start;
    range->end = m.end;
  }
}

// There is no value for write without read, so a writable mapping is reported as read-write.
uint32_t Protection(const Mapping& m) {
  if (!m.readable && !m.writable) return m.executable ? md::kPageExecute : md::kPageNoAccess;
  if (m.executable) return m.writable ? md::kPageExecuteReadWrite : md::kPageExecuteRead;
  return m.writable ? md::kPageReadWrite : md::kPageReadOnly;
}

// Answers an empty descriptor, and writes nothing, when there is no stack range or nothing of it
// is left to copy. copy_size must not be zero, or the copy loop would not advance.
md::MemoryDescriptor WriteStack(FileWriter& w, pid_t pid, uint64_t sp, const StackRange& range,
                                uint64_t arg_start, char* copy, size_t copy_size) {
  md::MemoryDescriptor d{};
  if (range.end <= range.start) return d;
  // The x86-64 ABI lets a function use 128 bytes below sp without moving it, so those bytes may
  // hold live data.
  uint64_t from = sp >= 128 ? sp - 128 : 0;
  if (from >= range.end) return d;
  constexpr uint64_t kMaxStack = 256 * 1024;
  uint64_t to = range.end;
  if (to - from > kMaxStack) to = from + kMaxStack;
  // Program arguments lie at the top of the main thread's stack; cutting here keeps them, and
  // whatever lies above, out of the dump. For other stacks arg_start falls outside the range and
  // changes nothing.
  if (arg_start > range.start && arg_start < to) to = arg_start;
  if (to <= from) return d;
  d.start_of_memory_range = from;
  d.memory.data_size = static_cast<uint32_t>(to - from);
  d.memory.rva = static_cast<uint32_t>(w.offset());
  for (uint64_t at = from; at < to;) {
    size_t n = static_cast<size_t>(to - at < copy_size ? to - at : copy_size);
    // Ends the piece at the mapping's start, so a piece is either wholly below it and stays zero,
    // or wholly inside and is read.
    if (at < range.start && range.start - at < n) n = static_cast<size_t>(range.start - at);
    // Clearing first means that bytes the read does not deliver are zeros, not leftovers from the
    // previous piece. The size promised in the descriptor is written in any case.
    memset(copy, 0, n);
    if (at >= range.start) ReadMemory(pid, at, copy, n);
    w.Append(copy, n);
    at += n;
  }
  return d;
}

// Makes two passes over the table. The first writes names and build ids; the second converts the
// names again and adds up the same sizes, so the positions come from the running cursor. A change
// to what the first pass writes must be matched there.
md::Directory WriteModuleListStream(FileWriter& w, const ModuleTable& modules, char16_t* name) {
  // Names and CodeView records first, then the list that points at them.
  // Each module's two positions are kept in its own entry's spare fields
  // while the list is built, so no storage beyond the table is needed.
  uint32_t count = static_cast<uint32_t>(modules.count);
  uint64_t names_at = w.offset();
  for (size_t i = 0; i < modules.count; ++i) {
    const ModuleEntry& e = modules.entries[i];
    // UTF-8 never needs more UTF-16 units than it has bytes, so a name of at most kMaxModuleName
    // bytes fits the scratch buffer.
    size_t units = Utf8ToUtf16(e.raw, e.raw_length, name, kMaxModuleName);
    WriteString(w, name, static_cast<uint32_t>(units));
    if (e.build_id_length) {
      uint32_t signature = md::kCvSignatureElf;
      w.Append(&signature, 4);
      w.Append(e.build_id, e.build_id_length);
    }
  }
  uint32_t at = w.Append(&count, 4);
  // Walk the names again by their sizes to find each one's position.
  uint64_t cursor = names_at;
  for (size_t i = 0; i < modules.count; ++i) {
    const ModuleEntry& e = modules.entries[i];
    size_t units = Utf8ToUtf16(e.raw, e.raw_length, name, kMaxModuleName);
    md::Module m{};
    m.base_of_image = e.base;
    uint64_t size = e.end - e.base;
    // The field is 32 bits wide, so a span of 4 GiB or more is capped instead of losing its high
    // bits.
    m.size_of_image = static_cast<uint32_t>(size > 0xffffffffu ? 0xffffffffu : size);
    m.module_name_rva = static_cast<uint32_t>(cursor);
    // Length field, text and NUL, as WriteString lays them out: a 10-unit name moves the cursor by
    // 4 + 20 + 2 = 26.
    cursor += 4 + units * 2 + 2;
    m.version_info.signature = 0xfeef04bd;
    if (e.build_id_length) {
      // Without a build id the record stays zeroed, which readers see as an empty CodeView record.
      m.cv_record = {static_cast<uint32_t>(4 + e.build_id_length), static_cast<uint32_t>(cursor)};
      cursor += 4 + e.build_id_length;
    }
    w.Append(&m, sizeof(m));
  }
  return {md::kModuleListStream, {static_cast<uint32_t>(4 + sizeof(md::Module) * modules.count), at}};
}

md::Directory WriteSystemInfoStream(FileWriter& w, const SystemFacts& facts) {
  // Written before the record so that its position is known when csd_version_rva is filled in.
  uint32_t csd = WriteString(w, facts.csd_version, facts.csd_length);
  md::SystemInfo s{};
  s.processor_architecture = facts.architecture;
  s.processor_level = facts.processor_level;
  s.processor_revision = facts.processor_revision;
  s.number_of_processors = facts.processors;
  s.product_type = 1;
  s.major_version = facts.major;
  s.minor_version = facts.minor;
  s.build_number = facts.build;
  s.platform_id = md::kPlatformLinux;
  s.csd_version_rva = csd;
  s.cpu.other.processor_features[0] = facts.processor_features[0];
  s.cpu.other.processor_features[1] = facts.processor_features[1];
  uint32_t at = w.Append(&s, sizeof(s));
  return {md::kSystemInfoStream, {sizeof(s), at}};
}

md::Directory WriteMiscInfoStream(FileWriter& w, pid_t pid) {
  md::MiscInfo m{};
  m.size_of_info = sizeof(m);
  m.flags1 = md::kMiscInfoProcessId;
  m.process_id = static_cast<uint32_t>(pid);
  uint32_t at = w.Append(&m, sizeof(m));
  return {md::kMiscInfoStream, {sizeof(m), at}};
}

// The number of mappings is known only after the scan, so a header with count 0 goes out first and
// is overwritten at the end. If the maps file cannot be opened, the list is simply empty.
md::Directory WriteMemoryInfoListStream(FileWriter& w, const char* maps_path, const ModuleTable& modules,
                                        char* buffer, size_t buffer_size, char* line, size_t line_size) {
  md::MemoryInfoListHeader list{sizeof(md::MemoryInfoListHeader), sizeof(md::MemoryInfo), 0};
  uint64_t at = w.offset();
  w.Append(&list, sizeof(list));
  ForEachMapping(maps_path, buffer, buffer_size, line, line_size, [&](const Mapping& m) {
    md::MemoryInfo info{};
    info.base_address = m.start;
    info.allocation_base = m.start;
    info.region_size = m.end - m.start;
    info.state = md::kMemCommit;
    info.protect = info.allocation_protect = Protection(m);
    info.type = md::kMemPrivate;
    if (IsFileMapping(m)) {
      // A file mapping that starts within a module's span is reported as part of that image, with
      // the module's base as its allocation base; thus the separate segments of one library can be
      // grouped.
      const ModuleEntry* module = modules.At(m.start);
      info.type = module ? md::kMemImage : md::kMemMapped;
      if (module) info.allocation_base = module->base;
    }
    w.Append(&info, sizeof(info));
    ++list.number_of_entries;
  });
  w.WriteAt(at, &list, sizeof(list));
  return {md::kMemoryInfoListStream,
          {static_cast<uint32_t>(sizeof(list) + sizeof(md::MemoryInfo) * list.number_of_entries),
           static_cast<uint32_t>(at)}};
}

// Sets only the fields named here and leaves the rest of context as the caller passed it. Without
// an FXSAVE area, flt_save and mx_csr are untouched too; on other architectures nothing is
// written.
void FillContextFromRegisters(const user_regs_struct& regs, const void* fxsave, md::ContextAmd64* context) {
#if defined(__x86_64__)
  md::ContextAmd64& c = *context;
  c.context_flags = md::kContextAmd64Full;
  c.rax = regs.rax;
  c.rcx = regs.rcx;
  c.rdx = regs.rdx;
  c.rbx = regs.rbx;
  c.rsp = regs.rsp;
  c.rbp = regs.rbp;
  c.rsi = regs.rsi;
  c.rdi = regs.rdi;
  c.r8 = regs.r8;
  c.r9 = regs.r9;
  c.r10 = regs.r10;
  c.r11 = regs.r11;
  c.r12 = regs.r12;
  c.r13 = regs.r13;
  c.r14 = regs.r14;
  c.r15 = regs.r15;
  c.rip = regs.rip;
  c.eflags = static_cast<uint32_t>(regs.eflags);
  c.seg_cs = static_cast<uint16_t>(regs.cs);
  c.seg_ds = static_cast<uint16_t>(regs.ds);
  c.seg_es = static_cast<uint16_t>(regs.es);
  c.seg_fs = static_cast<uint16_t>(regs.fs);
  c.seg_gs = static_cast<uint16_t>(regs.gs);
  c.seg_ss = static_cast<uint16_t>(regs.ss);
  if (fxsave) {
    memcpy(c.flt_save, fxsave, sizeof(c.flt_save));
    memcpy(&c.mx_csr, c.flt_save + 24, 4);  // MXCSR sits at byte 24 of FXSAVE
  }
#else
  (void)regs;
  (void)fxsave;
  (void)context;
#endif
}

}  // namespace parts

namespace {

using namespace parts;

// Shared by both scans of the maps, which run one after the other.
char g_read_buffer[64 * 1024];
// ForEachMapping skips a longer line whole, so a mapping with such a path is missing from the
// dump's lists.
char g_line[4096];

// Used by the handler thread only, one crash per process.
ModuleEntry g_modules[kMaxModules];
StackRange g_stacks[kMaxThreads];
char16_t g_name[kMaxModuleName];
// A stack is copied through this in pieces, so the 256 KiB maximum takes at least four.
char g_copy[64 * 1024];
uint8_t g_notes[8192];

}  // namespace

// Answers the number of units written and adds no NUL. Malformed input never fails: it turns into
// U+FFFD, and conversion stops early only when out is full.
size_t Utf8ToUtf16(const char* text, size_t length, char16_t* out, size_t capacity) {
  size_t i = 0, n = 0;
  while (i < length && n < capacity) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t need = 0;
    // Only the second byte has special bounds, depending on the lead byte; later ones always range
    // from 0x80 to 0xBF.
    unsigned char lower = 0x80, upper = 0xBF;  // bounds of the second byte
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      need = 2;
      if (c == 0xE0) lower = 0xA0;  // no overlong forms
      if (c == 0xED) upper = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      need = 3;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      // Reached by a stray continuation byte, by C0 and C1, which could only start overlong forms,
      // and by F5 and above.
      out[n++] = 0xFFFD;
      ++i;
      continue;
    }
    // After the loop j is need + 1 if every continuation byte was good, and otherwise the index of
    // the one that failed. For E2 82 41 it stops at 2, and reading resumes at 41.
    size_t j = 1;
    for (; j <= need; ++j) {
      if (i + j >= length) break;
      unsigned char b = static_cast<unsigned char>(text[i + j]);
      if (b < (j == 1 ? lower : 0x80) || b > (j == 1 ? upper : 0xBF)) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (j <= need) {
      // The lead byte and the continuation bytes that fitted become one
      // replacement; reading goes on at the byte that broke the sequence.
      out[n++] = 0xFFFD;
      i += j;
      continue;
    }
    if (cp >= 0x10000) {
      // Stops before a pair that does not fit, so the output never ends in half of one.
      if (capacity - n < 2) break;
      cp -= 0x10000;
      // U+1F600 leaves 0xF600 after the subtraction: 0xD800 + 0x3D = D83D, then 0xDC00 + 0x200 =
      // DE00.
      out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(cp);
    }
    i += need + 1;
  }
  return n;
}

void GatherSystemFacts(SystemFacts* facts) { GatherSystemFacts(facts, "/proc/self/stat"); }

// Fills in what it can find out. When a query or a file fails, the fields concerned keep the
// values the caller gave them, so facts should be initialized beforehand.
void GatherSystemFacts(SystemFacts* facts, const char* stat_path) {
#if defined(__x86_64__)
  facts->architecture = md::kProcessorArchitectureAmd64;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    unsigned family = (a >> 8) & 0xF;
    unsigned model = (a >> 4) & 0xF;
    // The extended family counts only when the base family is 0xF, and the extended model supplies
    // the high four bits of the model. For eax 0x000906EA the family is 6, the model 0x9E and the
    // stepping 0xA, so the revision becomes 0x9E0A.
    if (family == 0xF) family += (a >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model |= ((a >> 16) & 0xF) << 4;
    facts->processor_level = static_cast<uint16_t>(family);
    facts->processor_revision = static_cast<uint16_t>(model << 8 | (a & 0xF));
    // EDX fills the low half and ECX the high half, so bit 0 of ECX is bit 32 here.
    facts->processor_features[0] = d | static_cast<uint64_t>(c) << 32;
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) facts->processor_features[1] = d | static_cast<uint64_t>(c) << 32;
#elif defined(__aarch64__)
  facts->architecture = md::kProcessorArchitectureArm64;
#endif
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // Kept within 1 to 255 because the field has 8 bits; an error from sysconf, which is -1, becomes
  // 1.
  facts->processors = static_cast<uint8_t>(cpus > 255 ? 255 : (cpus < 1 ? 1 : cpus));
  struct utsname u;
  if (uname(&u) == 0) {
    uint32_t parts[3] = {0, 0, 0};
    const char* p = u.release;
    // Reads up to three dotted numbers and stops at anything else: "5.15.0-91-generic" gives 5, 15
    // and 0. Missing parts stay 0.
    for (int i = 0; i < 3 && *p; ++i) {
      while (*p >= '0' && *p <= '9') parts[i] = parts[i] * 10 + static_cast<uint32_t>(*p++ - '0');
      if (*p != '.') break;
      ++p;
    }
    facts->major = parts[0];
    facts->minor = parts[1];
    facts->build = parts[2];
    char text[sizeof(facts->csd_version) / 2];
    int len = snprintf(text, sizeof(text), "%s %s %s %s", u.sysname, u.release, u.version, u.machine);
    if (len < 0) len = 0;
    // snprintf answers the length the full text would have had, so after truncation it is brought
    // back to what the buffer holds.
    if (static_cast<size_t>(len) >= sizeof(text)) len = sizeof(text) - 1;
    facts->csd_length = static_cast<uint32_t>(
        Utf8ToUtf16(text, static_cast<size_t>(len), facts->csd_version, sizeof(text) - 1));
  }
  // /proc/self/stat: arg_start is field 48, counted after the name in
  // parentheses (which may itself hold blanks).
  int fd = open(stat_path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char stat[4096];
    ssize_t n = read(fd, stat, sizeof(stat) - 1);
    close(fd);
    if (n > 0) {
      stat[n] = 0;
      // The last ')' is searched because the name may contain parentheses as well as blanks.
      const char* p = strrchr(stat, ')');
      int field = 2;
      // The name is field 2, and each blank after it starts the next field, so the loop stops with
      // p on the first digit of field 48. In a shorter line it meets the NUL first and arg_start
      // is not touched.
      while (p && *p && field < 48) {
        if (*p++ == ' ') ++field;
      }
      if (p && field == 48) {
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
        facts->arg_start = v;
      }
    }
  }
}

// The counterpart of FillContextFromRegisters for a signal handler's ucontext, with the same
// result for the general registers and rip.
void FillContext(const void* ucontext, md::ContextAmd64* context) {
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
  const greg_t* g = uc->uc_mcontext.gregs;
  md::ContextAmd64& c = *context;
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
  // The kernel packs the segment registers into one 64-bit slot, 16 bits each: cs lowest, then gs,
  // then fs.
  uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  c.seg_cs = static_cast<uint16_t>(csgsfs & 0xffff);
  c.seg_gs = static_cast<uint16_t>((csgsfs >> 16) & 0xffff);
  c.seg_fs = static_cast<uint16_t>((csgsfs >> 32) & 0xffff);
  if (uc->uc_mcontext.fpregs) {
    // The copy takes the whole FXSAVE image, so the two layouts must have the same size.
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(c.flt_save));
    memcpy(c.flt_save, uc->uc_mcontext.fpregs, sizeof(c.flt_save));
    c.mx_csr = uc->uc_mcontext.fpregs->mxcsr;
  }
#else
  (void)ucontext;
  (void)context;
#endif
}

// snapshot.threads[0] must be the crashed thread, since the exception stream is built from it. The
// result reports file writes only: if the maps cannot be read, the dump merely lacks modules and
// stacks and this still answers true.
bool WriteMinidump(int fd, const CrashSnapshot& snapshot, const SystemFacts& facts) {
  constexpr uint32_t kStreams = 7;
  const pid_t pid = snapshot.pid;
  // Loaded once, so that the thread list, the memory list and their counts agree with each other.
  const size_t thread_count = snapshot.thread_count.load();
  FileWriter w(fd);
  // Reserved as zeros and filled in at the very end. If writing fails before that, the file has no
  // signature and ParseMinidump refuses it.
  uint32_t header_rva = w.Reserve(sizeof(md::Header));
  uint32_t dir_rva = w.Reserve(sizeof(md::Directory) * kStreams);
  md::Directory dir[kStreams] = {};

  ModuleTable modules{g_modules, kMaxModules};
  // TakeStack accepts a mapping above sp only while the range is empty, so a range left from
  // earlier use would block it.
  for (size_t t = 0; t < thread_count; ++t) g_stacks[t] = {};
  ForEachMapping("/proc/self/maps", g_read_buffer, sizeof(g_read_buffer), g_line, sizeof(g_line),
                 [&](const Mapping& m) {
                   // One pass over the maps serves both the modules and the stacks of all threads.
                   TakeModule(pid, m, &modules);
                   for (size_t t = 0; t < thread_count; ++t)
                     if (snapshot.threads[t].phase.load() == ThreadSnapshot::kCaptured)
                       TakeStack(m, snapshot.threads[t].context.rsp, &g_stacks[t]);
                 });
  for (size_t i = 0; i < modules.count; ++i) ReadBuildId(pid, &g_modules[i], g_notes, sizeof(g_notes));

  // Contexts and stacks of every thread; the crashed thread's context is
  // shared with the exception stream.
  uint32_t context_size = 0;
#if defined(__x86_64__)
  // Elsewhere the size stays 0, no context is written, and the descriptors say so with size and
  // position 0.
  context_size = sizeof(md::ContextAmd64);
#endif
  static md::Thread threads[kMaxThreads];
  for (size_t t = 0; t < thread_count; ++t) {
    const ThreadSnapshot& ts = snapshot.threads[t];
    md::Thread& out = threads[t];
    out = {};
    out.thread_id = static_cast<uint32_t>(ts.tid.load());
    bool captured = ts.phase.load() == ThreadSnapshot::kCaptured;
    static const md::ContextAmd64 kNone{};
    // A thread that was not captured still gets a context, all zeros, but no stack. Its id thus
    // stays in the list.
    out.thread_context = {context_size, context_size ? w.Append(captured ? &ts.context : &kNone, context_size) : 0};
    if (captured)
      out.stack = WriteStack(w, pid, ts.context.rsp, g_stacks[t], facts.arg_start, g_copy, sizeof(g_copy));
  }
  {
    uint32_t count = static_cast<uint32_t>(thread_count);
    uint32_t at = w.Append(&count, 4);
    w.Append(threads, sizeof(md::Thread) * thread_count);
    dir[0] = {md::kThreadListStream, {static_cast<uint32_t>(4 + sizeof(md::Thread) * thread_count), at}};
  }

  // Module list: the mapped ELF files, each with its build id.
  dir[1] = WriteModuleListStream(w, modules, g_name);

  // Memory list: the stacks again, for readers that look only there.
  {
    // Counts first because the count precedes the entries. The descriptors point at the bytes
    // already written with the threads, so no stack is stored twice.
    uint32_t count = 0;
    for (size_t t = 0; t < thread_count; ++t)
      if (threads[t].stack.memory.data_size) ++count;
    uint32_t at = w.Append(&count, 4);
    for (size_t t = 0; t < thread_count; ++t)
      if (threads[t].stack.memory.data_size) w.Append(&threads[t].stack, sizeof(md::MemoryDescriptor));
    dir[2] = {md::kMemoryListStream, {4 + count * static_cast<uint32_t>(sizeof(md::MemoryDescriptor)), at}};
  }

  // Exception: signal number as the code, si_code as the flags. A signal
  // sent by a process has no fault address: the address is where the thread
  // stood, and the sender's pid and uid are the parameters.
  {
    md::ExceptionStream e{};
    const ThreadSnapshot& crashed = snapshot.threads[0];
    e.thread_id = static_cast<uint32_t>(crashed.tid.load());
    e.exception_record.exception_code = static_cast<uint32_t>(snapshot.signo);
    e.exception_record.exception_flags = static_cast<uint32_t>(snapshot.code);
    if (snapshot.code <= 0) {
      e.exception_record.exception_address = crashed.context.rip;
      e.exception_record.number_parameters = 2;
      e.exception_record.exception_information[0] = static_cast<uint64_t>(snapshot.sender_pid);
      e.exception_record.exception_information[1] = static_cast<uint64_t>(snapshot.sender_uid);
    } else if (snapshot.signo == SIGTRAP && snapshot.fault_address == 0 && crashed.context.rip != 0) {
      // A breakpoint (int3) reports no address and leaves the instruction
      // pointer after it: the address is that of the instruction.
      const uint64_t rip = crashed.context.rip;
      // 0xCC is the one-byte int3 opcode. With that byte at 0x401000 and rip at 0x401001, the
      // address reported is 0x401000; otherwise rip is kept.
      e.exception_record.exception_address = *reinterpret_cast<const uint8_t*>(rip - 1) == 0xCC ? rip - 1 : rip;
    } else {
      e.exception_record.exception_address = snapshot.fault_address;
    }
    e.thread_context = threads[0].thread_context;
    uint32_t at = w.Append(&e, sizeof(e));
    dir[3] = {md::kExceptionStream, {sizeof(e), at}};
  }

  dir[4] = WriteSystemInfoStream(w, facts);
  dir[5] = WriteMiscInfoStream(w, pid);
  // Memory info list: every mapping with its protection and kind.
  dir[6] = WriteMemoryInfoListStream(w, "/proc/self/maps", modules, g_read_buffer, sizeof(g_read_buffer), g_line,
                                     sizeof(g_line));

  md::Header h{};
  h.signature = md::kSignature;
  h.version = md::kVersion;
  h.number_of_streams = kStreams;
  h.stream_directory_rva = dir_rva;
  h.time_date_stamp = static_cast<uint32_t>(time(nullptr));
  h.flags = md::kMiniDumpWithFullMemoryInfo;
  // The header and directory go into their reserved places now that the positions of all seven
  // streams are known.
  w.WriteAt(header_rva, &h, sizeof(h));
  w.WriteAt(dir_rva, dir, sizeof(dir));
  return w.ok();
}

}  // namespace crash
