// The minidump file format: the records this layer writes and its tests read.
// All integers are little-endian; records are packed as stored in the file.
#ifndef CRASH_MINIDUMP_FORMAT_H_
#define CRASH_MINIDUMP_FORMAT_H_

#include <cstdint>

namespace crash::md {

// Lays out the on-disk records of a minidump as packed structs, with the constants that go into
// their fields. A file starts with a Header, which gives the count and position of the Directory
// entries; each entry names a stream type and locates the stream's bytes. Streams hold lists or
// single records, and these point on to names, contexts and stacks by offset from the start of the
// file. The structs are copied to and from the file as raw bytes, so field order, width and
// packing are the format itself, and the size checks at the end guard them.
inline constexpr uint32_t kSignature = 0x504d444d;  // "MDMP"
// The reader compares this with the low 16 bits of Header::version only; the upper half may hold
// anything.
inline constexpr uint32_t kVersion = 0xa793;

// Stored in Directory::stream_type. The reader steps over a type it does not handle, provided the
// stream's bytes lie inside the file.
enum StreamType : uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kMemory64ListStream = 9,
  kHandleDataStream = 12,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
  kMiscInfoStream = 15,
  kMemoryInfoListStream = 16,
  kThreadInfoListStream = 17,
};

// Header Flags (MINIDUMP_TYPE): the memory info list is the one optional
// content these dumps hold.
inline constexpr uint64_t kMiniDumpWithFullMemoryInfo = 0x00000800;
// The other MINIDUMP_TYPE bits a dump of another process acts on.
inline constexpr uint64_t kMiniDumpWithDataSegs = 0x00000001;
inline constexpr uint64_t kMiniDumpWithFullMemory = 0x00000002;
inline constexpr uint64_t kMiniDumpWithHandleData = 0x00000004;
inline constexpr uint64_t kMiniDumpWithPrivateReadWriteMemory = 0x00000200;
inline constexpr uint64_t kMiniDumpWithThreadInfo = 0x00001000;

// CodeView record of a Linux module: this signature, then the ELF build id.
inline constexpr uint32_t kCvSignatureElf = 0x4270454c;  // 'BpEL'

// MINIDUMP_MEMORY_INFO values.
inline constexpr uint32_t kMemCommit = 0x1000;
// A mapping gets one of these three types: private when no file backs it, image when a file
// mapping starts inside a known module, mapped for other files.
inline constexpr uint32_t kMemPrivate = 0x20000;
inline constexpr uint32_t kMemMapped = 0x40000;
inline constexpr uint32_t kMemImage = 0x1000000;
// These are alternatives, not bits to combine: Protection picks one value for a mapping.
inline constexpr uint32_t kPageNoAccess = 0x01;
inline constexpr uint32_t kPageReadOnly = 0x02;
inline constexpr uint32_t kPageReadWrite = 0x04;
inline constexpr uint32_t kPageExecute = 0x10;
inline constexpr uint32_t kPageExecuteRead = 0x20;
inline constexpr uint32_t kPageExecuteReadWrite = 0x40;

inline constexpr uint16_t kProcessorArchitectureAmd64 = 9;
inline constexpr uint16_t kProcessorArchitectureArm64 = 12;
inline constexpr uint32_t kPlatformLinux = 0x8201;

// CONTEXT_AMD64 | CONTROL | INTEGER | SEGMENTS | FLOATING_POINT
inline constexpr uint32_t kContextAmd64Full = 0x0010000f;

#pragma pack(push, 1)
// The size comes before the position. The rva is a 32-bit offset from the start of the file, so
// data reached through it must begin below 4 GiB.
struct LocationDescriptor {
  uint32_t data_size;
  uint32_t rva;
};

// start_of_memory_range is an address in the dumped process, while memory.rva is where the copied
// bytes lie in the file.
struct MemoryDescriptor {
  uint64_t start_of_memory_range;
  LocationDescriptor memory;
};

struct Header {
  uint32_t signature;
  uint32_t version;
  uint32_t number_of_streams;
  uint32_t stream_directory_rva;
  uint32_t checksum;
  uint32_t time_date_stamp;
  uint64_t flags;
};

// At 12 bytes an entry, a one-entry directory right after the 32-byte header ends at offset 44.
struct Directory {
  uint32_t stream_type;
  LocationDescriptor location;
};

struct Thread {
  uint32_t thread_id;
  uint32_t suspend_count;
  uint32_t priority_class;
  uint32_t priority;
  uint64_t teb;
  MemoryDescriptor stack;
  LocationDescriptor thread_context;
};

struct FixedFileInfo {
  uint32_t signature;
  uint32_t struct_version;
  uint32_t file_version_hi;
  uint32_t file_version_lo;
  uint32_t product_version_hi;
  uint32_t product_version_lo;
  uint32_t file_flags_mask;
  uint32_t file_flags;
  uint32_t file_os;
  uint32_t file_type;
  uint32_t file_subtype;
  uint32_t file_date_hi;
  uint32_t file_date_lo;
};

// Packing matters here: the fields add up to 108 bytes, and natural alignment of the 64-bit
// members would pad that to 112 and shift the list entries after the first.
struct Module {
  uint64_t base_of_image;
  uint32_t size_of_image;
  uint32_t checksum;
  uint32_t time_date_stamp;
  uint32_t module_name_rva;
  FixedFileInfo version_info;
  LocationDescriptor cv_record;
  LocationDescriptor misc_record;
  uint64_t reserved0;
  uint64_t reserved1;
};

struct Exception {
  uint32_t exception_code;
  uint32_t exception_flags;
  uint64_t exception_record;
  uint64_t exception_address;
  // Tells how many slots of exception_information hold a value; the array keeps its full 15 slots
  // in the file either way.
  uint32_t number_parameters;
  uint32_t unused_alignment;
  uint64_t exception_information[15];
};

struct ExceptionStream {
  uint32_t thread_id;
  uint32_t alignment;
  Exception exception_record;
  // May locate the same bytes as the thread's own entry in the thread list, so the context is
  // stored once.
  LocationDescriptor thread_context;
};

struct SystemInfo {
  uint16_t processor_architecture;
  uint16_t processor_level;
  uint16_t processor_revision;
  uint8_t number_of_processors;
  uint8_t product_type;
  uint32_t major_version;
  uint32_t minor_version;
  uint32_t build_number;
  uint32_t platform_id;
  uint32_t csd_version_rva;
  uint16_t suite_mask;
  uint16_t reserved2;
  // CPU_INFORMATION: the x86 form (vendor, cpuid 1 eax/edx) for 32-bit x86;
  // every other architecture, AMD64 included, the feature form.
  union {
    struct {
      uint32_t vendor_id[3];
      uint32_t version_information;
      uint32_t feature_information;
      uint32_t amd_extended_cpu_features;
    } x86;
    // Both forms take 24 bytes, so the choice between them does not change the record's size. The
    // writer fills this one.
    struct {
      uint64_t processor_features[2];
      uint8_t unused[8];
    } other;
  } cpu;
};

struct MiscInfo {
  uint32_t size_of_info;
  // Says which of the fields below are meaningful. The writer sets only the process id bit, and
  // the times stay zero.
  uint32_t flags1;
  uint32_t process_id;
  uint32_t process_create_time;
  uint32_t process_user_time;
  uint32_t process_kernel_time;
};
inline constexpr uint32_t kMiscInfoProcessId = 0x1;

// Entries are found by size_of_header and size_of_entry, so either may be larger than the struct
// known here. The count is 64 bits wide, unlike the 32 bits in ThreadInfoListHeader.
struct MemoryInfoListHeader {
  uint32_t size_of_header;
  uint32_t size_of_entry;
  uint64_t number_of_entries;
};

struct Memory64ListHeader {
  uint64_t number_of_memory_ranges;
  uint64_t base_rva;  // the ranges' bytes follow each other from here
};

// A range has no position of its own: it is base_rva plus the sizes of the ranges before it. With
// base_rva 0x5000 and sizes 0x1000 and 0x2000, the second range starts at 0x6000.
struct MemoryDescriptor64 {
  uint64_t start_of_memory_range;
  uint64_t data_size;
};

struct ThreadInfoListHeader {
  uint32_t size_of_header;
  uint32_t size_of_entry;
  uint32_t number_of_entries;
};

struct ThreadInfo {
  uint32_t thread_id;
  uint32_t dump_flags;
  uint32_t dump_error;
  uint32_t exit_status;
  uint64_t create_time;  // FILETIME
  uint64_t exit_time;
  uint64_t kernel_time;  // 100 ns units
  uint64_t user_time;
  uint64_t start_address;
  uint64_t affinity;
};

struct HandleDataHeader {
  uint32_t size_of_header;
  uint32_t size_of_descriptor;
  uint32_t number_of_descriptors;
  uint32_t reserved;
};

struct HandleDescriptor {
  uint64_t handle;
  // The reader takes an rva of zero, here or in object_name_rva, as no name.
  uint32_t type_name_rva;
  uint32_t object_name_rva;
  uint32_t attributes;
  uint32_t granted_access;
  uint32_t handle_count;
  uint32_t pointer_count;
};

struct MemoryInfo {
  uint64_t base_address;
  uint64_t allocation_base;
  uint32_t allocation_protect;
  uint32_t alignment1;
  uint64_t region_size;
  uint32_t state;
  uint32_t protect;
  uint32_t type;
  uint32_t alignment2;
};

// The AMD64 thread context, 1232 bytes.
struct ContextAmd64 {
  uint64_t p_home[6];
  uint32_t context_flags;
  uint32_t mx_csr;
  uint16_t seg_cs, seg_ds, seg_es, seg_fs, seg_gs, seg_ss;
  uint32_t eflags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t flt_save[512];  // FXSAVE layout
  uint8_t vector_register[26 * 16];
  uint64_t vector_control;
  uint64_t debug_control;
  uint64_t last_branch_to_rip;
  uint64_t last_branch_from_rip;
  uint64_t last_exception_to_rip;
  uint64_t last_exception_from_rip;
};
#pragma pack(pop)

static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(Module) == 108);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(MiscInfo) == 24);
static_assert(sizeof(MemoryInfoListHeader) == 16);
static_assert(sizeof(MemoryInfo) == 48);
static_assert(sizeof(Memory64ListHeader) == 16);
static_assert(sizeof(MemoryDescriptor64) == 16);
static_assert(sizeof(ThreadInfoListHeader) == 12);
static_assert(sizeof(ThreadInfo) == 64);
static_assert(sizeof(HandleDataHeader) == 16);
static_assert(sizeof(HandleDescriptor) == 32);
static_assert(sizeof(ContextAmd64) == 1232);

}  // namespace crash::md

#endif  // CRASH_MINIDUMP_FORMAT_H_
