/*
 * Reads 64-bit kernel dump files into records: bug check, parameters, loaded modules and the stack
 * slots that point into a module. CollectKernelDumps finds the folder, ReadKernelDumpFile vets a
 * file by size and header, and ParseDump does the decoding over DumpBytes, so files and memory
 * buffers share one parser. Failed reads set a flag in DumpBytes and yield zeros, which lets
 * ParseDump read in groups and test the flag afterwards. Results are built in a copy and handed
 * over at the end, so a rejected dump leaves the caller's record as it was.
 */
#include "plugins/system_info/system_info_querier/kernel_dump_querier.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <queue>
#include <system_error>
#include <utility>

#include "base/logging.h"
#include "base/outside_file.h"
#include "base/string_util.h"
#include "plugins/system_info/system_info_querier/querier_files.h"
#include "plugins/system_info/system_info_querier/query_action.h"
#include "win/path_resolver.h"
#include "win/paths.h"
#include "win/registry.h"
#include "win/time.h"
#include "win/utf.h"

namespace zel::plugin::system_info_querier {

namespace {

using u128 = unsigned __int128;

// Rows are found by binary search, so a new code has to go in at its sorted place and appear once.
struct BugCheck {
  uint32_t code;
  const char* name;
};

// Sorted by code.
constexpr BugCheck kBugChecks[] = {
    {0x1, "APC_INDEX_MISMATCH"},
    {0x2, "DEVICE_QUEUE_NOT_BUSY"},
    {0x3, "INVALID_AFFINITY_SET"},
    {0x4, "INVALID_DATA_ACCESS_TRAP"},
    {0x5, "INVALID_PROCESS_ATTACH_ATTEMPT"},
    {0x6, "INVALID_PROCESS_DETACH_ATTEMPT"},
    {0x7, "INVALID_SOFTWARE_INTERRUPT"},
    {0x8, "IRQL_NOT_DISPATCH_LEVEL"},
    {0x9, "IRQL_NOT_GREATER_OR_EQUAL"},
    {0xA, "IRQL_NOT_LESS_OR_EQUAL"},
    {0xB, "NO_EXCEPTION_HANDLING_SUPPORT"},
    {0xC, "MAXIMUM_WAIT_OBJECTS_EXCEEDED"},
    {0xD, "MUTEX_LEVEL_NUMBER_VIOLATION"},
    {0xE, "NO_USER_MODE_CONTEXT"},
    {0xF, "SPIN_LOCK_ALREADY_OWNED"},
    {0x10, "SPIN_LOCK_NOT_OWNED"},
    {0x11, "THREAD_NOT_MUTEX_OWNER"},
    {0x12, "TRAP_CAUSE_UNKNOWN"},
    {0x13, "EMPTY_THREAD_REAPER_LIST"},
    {0x14, "CREATE_DELETE_LOCK_NOT_LOCKED"},
    {0x15, "LAST_CHANCE_CALLED_FROM_KMODE"},
    {0x16, "CID_HANDLE_CREATION"},
    {0x17, "CID_HANDLE_DELETION"},
    {0x18, "REFERENCE_BY_POINTER"},
    {0x19, "BAD_POOL_HEADER"},
    {0x1A, "MEMORY_MANAGEMENT"},
    {0x1B, "PFN_SHARE_COUNT"},
    {0x1C, "PFN_REFERENCE_COUNT"},
    {0x1D, "NO_SPIN_LOCK_AVAILABLE"},
    {0x1E, "KMODE_EXCEPTION_NOT_HANDLED"},
    {0x1F, "SHARED_RESOURCE_CONV_ERROR"},
    {0x20, "KERNEL_APC_PENDING_DURING_EXIT"},
    {0x21, "QUOTA_UNDERFLOW"},
    {0x22, "FILE_SYSTEM"},
    {0x23, "FAT_FILE_SYSTEM"},
    {0x24, "NTFS_FILE_SYSTEM"},
    {0x25, "NPFS_FILE_SYSTEM"},
    {0x26, "CDFS_FILE_SYSTEM"},
    {0x27, "RDR_FILE_SYSTEM"},
    {0x28, "CORRUPT_ACCESS_TOKEN"},
    {0x29, "SECURITY_SYSTEM"},
    {0x2A, "INCONSISTENT_IRP"},
    {0x2B, "PANIC_STACK_SWITCH"},
    {0x2C, "PORT_DRIVER_INTERNAL"},
    {0x2D, "SCSI_DISK_DRIVER_INTERNAL"},
    {0x2E, "DATA_BUS_ERROR"},
    {0x2F, "INSTRUCTION_BUS_ERROR"},
    {0x30, "SET_OF_INVALID_CONTEXT"},
    {0x31, "PHASE0_INITIALIZATION_FAILED"},
    {0x32, "PHASE1_INITIALIZATION_FAILED"},
    {0x33, "UNEXPECTED_INITIALIZATION_CALL"},
    {0x34, "CACHE_MANAGER"},
    {0x35, "NO_MORE_IRP_STACK_LOCATIONS"},
    {0x36, "DEVICE_REFERENCE_COUNT_NOT_ZERO"},
    {0x37, "FLOPPY_INTERNAL_ERROR"},
    {0x38, "SERIAL_DRIVER_INTERNAL"},
    {0x39, "SYSTEM_EXIT_OWNED_MUTEX"},
    {0x3A, "SYSTEM_UNWIND_PREVIOUS_USER"},
    {0x3B, "SYSTEM_SERVICE_EXCEPTION"},
    {0x3C, "INTERRUPT_UNWIND_ATTEMPTED"},
    {0x3D, "INTERRUPT_EXCEPTION_NOT_HANDLED"},
    {0x3E, "MULTIPROCESSOR_CONFIGURATION_NOT_SUPPORTED"},
    {0x3F, "NO_MORE_SYSTEM_PTES"},
    {0x40, "TARGET_MDL_TOO_SMALL"},
    {0x41, "MUST_SUCCEED_POOL_EMPTY"},
    {0x42, "ATDISK_DRIVER_INTERNAL"},
    {0x43, "NO_SUCH_PARTITION"},
    {0x44, "MULTIPLE_IRP_COMPLETE_REQUESTS"},
    {0x45, "INSUFFICIENT_SYSTEM_MAP_REGS"},
    {0x46, "DEREF_UNKNOWN_LOGON_SESSION"},
    {0x47, "REF_UNKNOWN_LOGON_SESSION"},
    {0x48, "CANCEL_STATE_IN_COMPLETED_IRP"},
    {0x49, "PAGE_FAULT_WITH_INTERRUPTS_OFF"},
    {0x4A, "IRQL_GT_ZERO_AT_SYSTEM_SERVICE"},
    {0x4B, "STREAMS_INTERNAL_ERROR"},
    {0x4C, "FATAL_UNHANDLED_HARD_ERROR"},
    {0x4D, "NO_PAGES_AVAILABLE"},
    {0x4E, "PFN_LIST_CORRUPT"},
    {0x4F, "NDIS_INTERNAL_ERROR"},
    {0x50, "PAGE_FAULT_IN_NONPAGED_AREA"},
    {0x51, "REGISTRY_ERROR"},
    {0x52, "MAILSLOT_FILE_SYSTEM"},
    {0x53, "NO_BOOT_DEVICE"},
    {0x54, "LM_SERVER_INTERNAL_ERROR"},
    {0x55, "DATA_COHERENCY_EXCEPTION"},
    {0x56, "INSTRUCTION_COHERENCY_EXCEPTION"},
    {0x57, "XNS_INTERNAL_ERROR"},
    {0x58, "FTDISK_INTERNAL_ERROR"},
    {0x59, "PINBALL_FILE_SYSTEM"},
    {0x5A, "CRITICAL_SERVICE_FAILED"},
    {0x5B, "SET_ENV_VAR_FAILED"},
    {0x5C, "HAL_INITIALIZATION_FAILED"},
    {0x5D, "UNSUPPORTED_PROCESSOR"},
    {0x5E, "OBJECT_INITIALIZATION_FAILED"},
    {0x5F, "SECURITY_INITIALIZATION_FAILED"},
    {0x60, "PROCESS_INITIALIZATION_FAILED"},
    {0x61, "HAL1_INITIALIZATION_FAILED"},
    {0x62, "OBJECT1_INITIALIZATION_FAILED"},
    {0x63, "SECURITY1_INITIALIZATION_FAILED"},
    {0x64, "SYMBOLIC_INITIALIZATION_FAILED"},
    {0x65, "MEMORY1_INITIALIZATION_FAILED"},
    {0x66, "CACHE_INITIALIZATION_FAILED"},
    {0x67, "CONFIG_INITIALIZATION_FAILED"},
    {0x68, "FILE_INITIALIZATION_FAILED"},
    {0x69, "IO1_INITIALIZATION_FAILED"},
    {0x6A, "LPC_INITIALIZATION_FAILED"},
    {0x6B, "PROCESS1_INITIALIZATION_FAILED"},
    {0x6C, "REFMON_INITIALIZATION_FAILED"},
    {0x6D, "SESSION1_INITIALIZATION_FAILED"},
    {0x6E, "SESSION2_INITIALIZATION_FAILED"},
    {0x6F, "SESSION3_INITIALIZATION_FAILED"},
    {0x70, "SESSION4_INITIALIZATION_FAILED"},
    {0x72, "ASSIGN_DRIVE_LETTERS_FAILED"},
    {0x73, "CONFIG_LIST_FAILED"},
    {0x74, "BAD_SYSTEM_CONFIG_INFO"},
    {0x75, "CANNOT_WRITE_CONFIGURATION"},
    {0x76, "PROCESS_HAS_LOCKED_PAGES"},
    {0x77, "KERNEL_STACK_INPAGE_ERROR"},
    {0x78, "PHASE0_EXCEPTION"},
    {0x79, "MISMATCHED_HAL"},
    {0x7A, "KERNEL_DATA_INPAGE_ERROR"},
    {0x7B, "INACCESSIBLE_BOOT_DEVICE"},
    {0x7C, "BUGCODE_NDIS_DRIVER"},
    {0x7D, "INSTALL_MORE_MEMORY"},
    {0x7E, "SYSTEM_THREAD_EXCEPTION_NOT_HANDLED"},
    {0x7F, "UNEXPECTED_KERNEL_MODE_TRAP"},
    {0x80, "NMI_HARDWARE_FAILURE"},
    {0x81, "SPIN_LOCK_INIT_FAILURE"},
    {0x82, "DFS_FILE_SYSTEM"},
    {0x85, "SETUP_FAILURE"},
    {0x8B, "MBR_CHECKSUM_MISMATCH"},
    {0x8E, "KERNEL_MODE_EXCEPTION_NOT_HANDLED"},
    {0x8F, "PP0_INITIALIZATION_FAILED"},
    {0x90, "PP1_INITIALIZATION_FAILED"},
    {0x92, "UP_DRIVER_ON_MP_SYSTEM"},
    {0x93, "INVALID_KERNEL_HANDLE"},
    {0x94, "KERNEL_STACK_LOCKED_AT_EXIT"},
    {0x96, "INVALID_WORK_QUEUE_ITEM"},
    {0x97, "BOUND_IMAGE_UNSUPPORTED"},
    {0x98, "END_OF_NT_EVALUATION_PERIOD"},
    {0x99, "INVALID_REGION_OR_SEGMENT"},
    {0x9A, "SYSTEM_LICENSE_VIOLATION"},
    {0x9B, "UDFS_FILE_SYSTEM"},
    {0x9C, "MACHINE_CHECK_EXCEPTION"},
    {0x9E, "USER_MODE_HEALTH_MONITOR"},
    {0x9F, "DRIVER_POWER_STATE_FAILURE"},
    {0xA0, "INTERNAL_POWER_ERROR"},
    {0xA1, "PCI_BUS_DRIVER_INTERNAL"},
    {0xA2, "MEMORY_IMAGE_CORRUPT"},
    {0xA3, "ACPI_DRIVER_INTERNAL"},
    {0xA4, "CNSS_FILE_SYSTEM_FILTER"},
    {0xA5, "ACPI_BIOS_ERROR"},
    {0xA7, "BAD_EXHANDLE"},
    {0xAC, "HAL_MEMORY_ALLOCATION"},
    {0xB1, "BGI_DETECTED_VIOLATION"},
    {0xB4, "VIDEO_DRIVER_INIT_FAILURE"},
    {0xB8, "ATTEMPTED_SWITCH_FROM_DPC"},
    {0xB9, "CHIPSET_DETECTED_ERROR"},
    {0xBA, "SESSION_HAS_VALID_VIEWS_ON_EXIT"},
    {0xBB, "NETWORK_BOOT_INITIALIZATION_FAILED"},
    {0xBC, "NETWORK_BOOT_DUPLICATE_ADDRESS"},
    {0xBD, "INVALID_HIBERNATED_STATE"},
    {0xBE, "ATTEMPTED_WRITE_TO_READONLY_MEMORY"},
    {0xBF, "MUTEX_ALREADY_OWNED"},
    {0xC1, "SPECIAL_POOL_DETECTED_MEMORY_CORRUPTION"},
    {0xC2, "BAD_POOL_CALLER"},
    {0xC4, "DRIVER_VERIFIER_DETECTED_VIOLATION"},
    {0xC5, "DRIVER_CORRUPTED_EXPOOL"},
    {0xC6, "DRIVER_CAUGHT_MODIFYING_FREED_POOL"},
    {0xC7, "TIMER_OR_DPC_INVALID"},
    {0xC8, "IRQL_UNEXPECTED_VALUE"},
    {0xC9, "DRIVER_VERIFIER_IOMANAGER_VIOLATION"},
    {0xCA, "PNP_DETECTED_FATAL_ERROR"},
    {0xCB, "DRIVER_LEFT_LOCKED_PAGES_IN_PROCESS"},
    {0xCC, "PAGE_FAULT_IN_FREED_SPECIAL_POOL"},
    {0xCD, "PAGE_FAULT_BEYOND_END_OF_ALLOCATION"},
    {0xCE, "DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS"},
    {0xCF, "TERMINAL_SERVER_DRIVER_MADE_INCORRECT_MEMORY_REFERENCE"},
    {0xD0, "DRIVER_CORRUPTED_MMPOOL"},
    {0xD1, "DRIVER_IRQL_NOT_LESS_OR_EQUAL"},
    {0xD2, "BUGCODE_ID_DRIVER"},
    {0xD3, "DRIVER_PORTION_MUST_BE_NONPAGED"},
    {0xD4, "SYSTEM_SCAN_AT_RAISED_IRQL_CAUGHT_IMPROPER_DRIVER_UNLOAD"},
    {0xD5, "DRIVER_PAGE_FAULT_IN_FREED_SPECIAL_POOL"},
    {0xD6, "DRIVER_PAGE_FAULT_BEYOND_END_OF_ALLOCATION"},
    {0xD7, "DRIVER_UNMAPPING_INVALID_VIEW"},
    {0xD8, "DRIVER_USED_EXCESSIVE_PTES"},
    {0xD9, "LOCKED_PAGES_TRACKER_CORRUPTION"},
    {0xDA, "SYSTEM_PTE_MISUSE"},
    {0xDB, "DRIVER_CORRUPTED_SYSPTES"},
    {0xDC, "DRIVER_INVALID_STACK_ACCESS"},
    {0xDE, "POOL_CORRUPTION_IN_FILE_AREA"},
    {0xDF, "IMPERSONATING_WORKER_THREAD"},
    {0xE0, "ACPI_BIOS_FATAL_ERROR"},
    {0xE1, "WORKER_THREAD_RETURNED_AT_BAD_IRQL"},
    {0xE2, "MANUALLY_INITIATED_CRASH"},
    {0xE3, "RESOURCE_NOT_OWNED"},
    {0xE4, "WORKER_INVALID"},
    {0xE6, "DRIVER_VERIFIER_DMA_VIOLATION"},
    {0xE7, "INVALID_FLOATING_POINT_STATE"},
    {0xE8, "INVALID_CANCEL_OF_FILE_OPEN"},
    {0xE9, "ACTIVE_EX_WORKER_THREAD_TERMINATION"},
    {0xEA, "THREAD_STUCK_IN_DEVICE_DRIVER"},
    {0xEB, "DIRTY_MAPPED_PAGES_CONGESTION"},
    {0xEC, "SESSION_HAS_VALID_SPECIAL_POOL_ON_EXIT"},
    {0xED, "UNMOUNTABLE_BOOT_VOLUME"},
    {0xEF, "CRITICAL_PROCESS_DIED"},
    {0xF0, "STORAGE_MINIPORT_ERROR"},
    {0xF1, "SCSI_VERIFIER_DETECTED_VIOLATION"},
    {0xF2, "HARDWARE_INTERRUPT_STORM"},
    {0xF3, "DISORDERLY_SHUTDOWN"},
    {0xF4, "CRITICAL_OBJECT_TERMINATION"},
    {0xF5, "FLTMGR_FILE_SYSTEM"},
    {0xF6, "PCI_VERIFIER_DETECTED_VIOLATION"},
    {0xF7, "DRIVER_OVERRAN_STACK_BUFFER"},
    {0xF8, "RAMDISK_BOOT_INITIALIZATION_FAILED"},
    {0xF9, "DRIVER_RETURNED_STATUS_REPARSE_FOR_VOLUME_OPEN"},
    {0xFA, "HTTP_DRIVER_CORRUPTED"},
    {0xFC, "ATTEMPTED_EXECUTE_OF_NOEXECUTE_MEMORY"},
    {0xFD, "DIRTY_NOWRITE_PAGES_CONGESTION"},
    {0xFE, "BUGCODE_USB_DRIVER"},
    {0xFF, "RESERVE_QUEUE_OVERFLOW"},
    {0x100, "LOADER_BLOCK_MISMATCH"},
    {0x101, "CLOCK_WATCHDOG_TIMEOUT"},
    {0x102, "DPC_WATCHDOG_TIMEOUT"},
    {0x103, "MUP_FILE_SYSTEM"},
    {0x104, "AGP_INVALID_ACCESS"},
    {0x105, "AGP_GART_CORRUPTION"},
    {0x106, "AGP_ILLEGALLY_REPROGRAMMED"},
    {0x108, "THIRD_PARTY_FILE_SYSTEM_FAILURE"},
    {0x109, "CRITICAL_STRUCTURE_CORRUPTION"},
    {0x10A, "APP_TAGGING_INITIALIZATION_FAILED"},
    {0x10C, "FSRTL_EXTRA_CREATE_PARAMETER_VIOLATION"},
    {0x10D, "WDF_VIOLATION"},
    {0x10E, "VIDEO_MEMORY_MANAGEMENT_INTERNAL"},
    {0x111, "RECURSIVE_NMI"},
    {0x112, "MSRPC_STATE_VIOLATION"},
    {0x113, "VIDEO_DXGKRNL_FATAL_ERROR"},
    {0x114, "VIDEO_SHADOW_DRIVER_FATAL_ERROR"},
    {0x115, "AGP_INTERNAL"},
    {0x116, "VIDEO_TDR_FAILURE"},
    {0x117, "VIDEO_TDR_TIMEOUT_DETECTED"},
    {0x119, "VIDEO_SCHEDULER_INTERNAL_ERROR"},
    {0x11A, "EM_INITIALIZATION_FAILURE"},
    {0x11B, "DRIVER_RETURNED_HOLDING_CANCEL_LOCK"},
    {0x11C, "ATTEMPTED_WRITE_TO_CM_PROTECTED_STORAGE"},
    {0x11D, "EVENT_TRACING_FATAL_ERROR"},
    {0x11E, "TOO_MANY_RECURSIVE_FAULTS"},
    {0x11F, "INVALID_DRIVER_HANDLE"},
    {0x120, "BITLOCKER_FATAL_ERROR"},
    {0x121, "DRIVER_VIOLATION"},
    {0x122, "WHEA_INTERNAL_ERROR"},
    {0x123, "CRYPTO_SELF_TEST_FAILURE"},
    {0x124, "WHEA_UNCORRECTABLE_ERROR"},
    {0x125, "NMR_INVALID_STATE"},
    {0x126, "NETIO_INVALID_POOL_CALLER"},
    {0x127, "PAGE_NOT_ZERO"},
    {0x128, "WORKER_THREAD_RETURNED_WITH_BAD_IO_PRIORITY"},
    {0x129, "WORKER_THREAD_RETURNED_WITH_BAD_PAGING_IO_PRIORITY"},
    {0x12A, "MUI_NO_VALID_SYSTEM_LANGUAGE"},
    {0x12B, "FAULTY_HARDWARE_CORRUPTED_PAGE"},
    {0x12C, "EXFAT_FILE_SYSTEM"},
    {0x12D, "VOLSNAP_OVERLAPPED_TABLE_ACCESS"},
    {0x12E, "INVALID_MDL_RANGE"},
    {0x12F, "VHD_BOOT_INITIALIZATION_FAILED"},
    {0x130, "DYNAMIC_ADD_PROCESSOR_MISMATCH"},
    {0x131, "INVALID_EXTENDED_PROCESSOR_STATE"},
    {0x132, "RESOURCE_OWNER_POINTER_INVALID"},
    {0x133, "DPC_WATCHDOG_VIOLATION"},
    {0x134, "DRIVE_EXTENDER"},
    {0x135, "REGISTRY_FILTER_DRIVER_EXCEPTION"},
    {0x136, "VHD_BOOT_HOST_VOLUME_NOT_ENOUGH_SPACE"},
    {0x137, "WIN32K_HANDLE_MANAGER"},
    {0x138, "GPIO_CONTROLLER_DRIVER_ERROR"},
    {0x139, "KERNEL_SECURITY_CHECK_FAILURE"},
    {0x13A, "KERNEL_MODE_HEAP_CORRUPTION"},
    {0x13B, "PASSIVE_INTERRUPT_ERROR"},
    {0x13C, "INVALID_IO_BOOST_STATE"},
    {0x13D, "CRITICAL_INITIALIZATION_FAILURE"},
    {0x140, "STORAGE_DEVICE_ABNORMALITY_DETECTED"},
    {0x143, "PROCESSOR_DRIVER_INTERNAL"},
    {0x144, "BUGCODE_USB3_DRIVER"},
    {0x145, "SECURE_BOOT_VIOLATION"},
    {0x147, "ABNORMAL_RESET_DETECTED"},
    {0x149, "REFS_FILE_SYSTEM"},
    {0x14A, "KERNEL_WMI_INTERNAL"},
    {0x14B, "SOC_SUBSYSTEM_FAILURE"},
    {0x14C, "FATAL_ABNORMAL_RESET_ERROR"},
    {0x14D, "EXCEPTION_SCOPE_INVALID"},
    {0x14E, "SOC_CRITICAL_DEVICE_REMOVED"},
    {0x14F, "PDC_WATCHDOG_TIMEOUT"},
    {0x150, "TCPIP_AOAC_NIC_ACTIVE_REFERENCE_LEAK"},
    {0x151, "UNSUPPORTED_INSTRUCTION_MODE"},
    {0x152, "INVALID_PUSH_LOCK_FLAGS"},
    {0x153, "KERNEL_LOCK_ENTRY_LEAKED_ON_THREAD_TERMINATION"},
    {0x154, "UNEXPECTED_STORE_EXCEPTION"},
    {0x155, "OS_DATA_TAMPERING"},
    {0x157, "KERNEL_THREAD_PRIORITY_FLOOR_VIOLATION"},
    {0x158, "ILLEGAL_IOMMU_PAGE_FAULT"},
    {0x159, "HAL_ILLEGAL_IOMMU_PAGE_FAULT"},
    {0x15A, "SDBUS_INTERNAL_ERROR"},
    {0x15B, "WORKER_THREAD_RETURNED_WITH_SYSTEM_PAGE_PRIORITY_ACTIVE"},
    {0x160, "WIN32K_ATOMIC_CHECK_FAILURE"},
    {0x162, "KERNEL_AUTO_BOOST_INVALID_LOCK_RELEASE"},
    {0x163, "WORKER_THREAD_TEST_CONDITION"},
    {0x164, "WIN32K_CRITICAL_FAILURE"},
    {0x16C, "INVALID_RUNDOWN_PROTECTION_FLAGS"},
    {0x16D, "INVALID_SLOT_ALLOCATOR_FLAGS"},
    {0x16E, "ERESOURCE_INVALID_RELEASE"},
    {0x170, "CLUSTER_CSV_CLUSSVC_DISCONNECT_WATCHDOG"},
    {0x171, "CRYPTO_LIBRARY_INTERNAL_ERROR"},
    {0x173, "COREMSGCALL_INTERNAL_ERROR"},
    {0x174, "COREMSG_INTERNAL_ERROR"},
    {0x178, "ELAM_DRIVER_DETECTED_FATAL_ERROR"},
    {0x17B, "PROFILER_CONFIGURATION_ILLEGAL"},
    {0x17E, "MICROCODE_REVISION_MISMATCH"},
    {0x187, "VIDEO_DWMINIT_TIMEOUT_FALLBACK_BDD"},
    {0x189, "BAD_OBJECT_HEADER"},
    {0x18B, "SECURE_KERNEL_ERROR"},
    {0x18C, "HYPERGUARD_VIOLATION"},
    {0x18D, "SECURE_FAULT_UNHANDLED"},
    {0x18E, "KERNEL_PARTITION_REFERENCE_VIOLATION"},
    {0x191, "PF_DETECTED_CORRUPTION"},
    {0x192, "KERNEL_AUTO_BOOST_LOCK_ACQUISITION_WITH_RAISED_IRQL"},
    {0x196, "LOADER_ROLLBACK_DETECTED"},
    {0x197, "WIN32K_SECURITY_FAILURE"},
    {0x199, "KERNEL_STORAGE_SLOT_IN_USE"},
    {0x19A, "WORKER_THREAD_RETURNED_WHILE_ATTACHED_TO_SILO"},
    {0x19B, "TTM_FATAL_ERROR"},
    {0x19C, "WIN32K_POWER_WATCHDOG_TIMEOUT"},
    {0x1A0, "TTM_WATCHDOG_TIMEOUT"},
    {0x1A2, "WIN32K_CALLOUT_WATCHDOG_BUGCHECK"},
    {0x1AA, "EXCEPTION_ON_INVALID_STACK"},
    {0x1AB, "UNWIND_ON_INVALID_STACK"},
    {0x1C6, "FAST_ERESOURCE_PRECONDITION_VIOLATION"},
    {0x1C7, "STORE_DATA_STRUCTURE_CORRUPTION"},
    {0x1C8, "MANUALLY_INITIATED_POWER_BUTTON_HOLD"},
    {0x1CA, "SYNTHETIC_WATCHDOG_TIMEOUT"},
    {0x1CB, "INVALID_SILO_DETACH"},
    {0x1CD, "INVALID_CALLBACK_STACK_ADDRESS"},
    {0x1CE, "INVALID_KERNEL_STACK_ADDRESS"},
    {0x1CF, "HARDWARE_WATCHDOG_TIMEOUT"},
    {0x1D0, "ACPI_FIRMWARE_WATCHDOG_TIMEOUT"},
    {0x1D2, "WORKER_THREAD_INVALID_STATE"},
    {0x1D3, "WFP_INVALID_OPERATION"},
    {0x1D5, "DRIVER_PNP_WATCHDOG"},
    {0x1D6, "WORKER_THREAD_RETURNED_WITH_NON_DEFAULT_WORKLOAD_CLASS"},
    {0x1D7, "EFS_FATAL_ERROR"},
    {0x1D8, "UCMUCSI_FAILURE"},
    {0x1D9, "HAL_IOMMU_INTERNAL_ERROR"},
    {0x1DA, "HAL_BLOCKED_PROCESSOR_INTERNAL_ERROR"},
    {0x1DB, "IPI_WATCHDOG_TIMEOUT"},
    {0x1DC, "DMA_COMMON_BUFFER_VECTOR_ERROR"},
    {0x1DD, "BUGCODE_MBBADAPTER_DRIVER"},
    {0x1DE, "BUGCODE_WIFIADAPTER_DRIVER"},
    {0x1DF, "PROCESSOR_START_TIMEOUT"},
    {0x1E4, "VIDEO_DXGKRNL_SYSMM_FATAL_ERROR"},
    {0x1E9, "ILLEGAL_ATS_INITIALIZATION"},
    {0x1EA, "SECURE_PCI_CONFIG_SPACE_ACCESS_VIOLATION"},
    {0x1EB, "DAM_WATCHDOG_TIMEOUT"},
    {0x1ED, "HANDLE_ERROR_ON_CRITICAL_THREAD"},
    {0x1F1, "KASAN_ENLIGHTENMENT_VIOLATION"},
    {0x1F2, "KASAN_ILLEGAL_ACCESS"},
    {0xBFE, "BC_BLUETOOTH_VERIFIER_FAULT"},
    {0xBFF, "BC_BTHMINI_VERIFIER_FAULT"},
    {0x20001, "HYPERVISOR_ERROR"},
    {0x1000007E, "SYSTEM_THREAD_EXCEPTION_NOT_HANDLED_M"},
    {0x1000007F, "UNEXPECTED_KERNEL_MODE_TRAP_M"},
    {0x1000008E, "KERNEL_MODE_EXCEPTION_NOT_HANDLED_M"},
    {0x100000EA, "THREAD_STUCK_IN_DEVICE_DRIVER_M"},
    {0x4000008A, "THREAD_TERMINATE_HELD_MUTEX"},
    {0x400000AD, "VIDEO_DRIVER_DEBUG_REPORT_REQUEST"},
    {0xDEADDEAD, "MANUALLY_INITIATED_CRASH1"},
};

// The fields of the block after the header are read from 0x2028 to 0x207C; the last one ends at
// 0x2080, which is this size plus kTriageSize.
constexpr size_t kHeaderSize = 0x2000;
constexpr size_t kTriageSize = 0x80;
// The furthest field read from an entry is 8 bytes at 0x88, ending at 0x90, or 144.
constexpr uint64_t kDriverEntrySize = 144;
// An address of 8 bytes, a file position of 4 at offset 8 and a length of 4 at offset 12.
constexpr uint64_t kDataBlockSize = 16;

// The names of a driver list are UNICODE_STRINGs, at most 32767 characters;
// a longer count is no driver name, and is not read.
constexpr uint64_t kMaxDriverNameUnits = 32767;

// A dump's bytes, read as the parser asks for them: a file is never read
// whole, only the header and the records the parse reaches.
class DumpBytes {
 public:
  explicit DumpBytes(uint64_t size) : size_(size) {}
  virtual ~DumpBytes() = default;
  uint64_t size() const { return size_; }
  // Sticky: a read failed or fell outside; the file is then left out.
  bool failed() const { return failed_; }

  // Testing at > size_ first keeps size_ - at from wrapping. On failure the output is zeroed, so
  // callers get a defined value and can go on until they test failed().
  void Read(uint64_t at, void* out, size_t n) {
    if (at > size_ || size_ - at < n || !ReadRange(at, static_cast<char*>(out), n)) {
      failed_ = true;
      std::memset(out, 0, n);
    }
  }
  // The bytes are copied unchanged into the integer, so the host has to share the dump's byte
  // order.
  uint32_t U32(uint64_t at) {
    uint32_t v;
    Read(at, &v, 4);
    return v;
  }
  uint64_t U64(uint64_t at) {
    uint64_t v;
    Read(at, &v, 8);
    return v;
  }

 protected:
  // Called after Read has checked the range against the size, so implementations need not repeat
  // that test; false marks the dump as failed.
  virtual bool ReadRange(uint64_t at, char* out, size_t n) = 0;

 private:
  uint64_t size_;
  bool failed_ = false;
};

class BufferBytes : public DumpBytes {
 public:
  // Keeps a view, so the caller's buffer has to outlive this object.
  explicit BufferBytes(std::string_view data) : DumpBytes(data.size()), data_(data) {}

 private:
  bool ReadRange(uint64_t at, char* out, size_t n) override {
    std::memcpy(out, data_.data() + at, n);
    return true;
  }
  std::string_view data_;
};

// An open dump file read in blocks through a small cache: the stack scan
// reads 8 bytes at a time, mostly from the same block.
class FileBytes : public DumpBytes {
 public:
  // The file is held by reference and has to outlive this object; the size is fixed here and not
  // asked for again.
  FileBytes(base::File& file, uint64_t size) : DumpBytes(size), file_(file) {}

 private:
  static constexpr uint64_t kBlockSize = 64 * 1024;
  // Eight blocks of 64 KiB bound the cache at 512 KiB however large the dump is.
  static constexpr size_t kBlocks = 8;
  struct Block {
    // Marks an empty slot. No real block has this index, since a 64-bit position divided by 65536
    // stays below 2 to the power of 48.
    uint64_t index = UINT64_MAX;
    size_t length = 0;
    std::vector<char> bytes;
  };

  // Copies piece by piece, since a range may cross a block border: 8 bytes at 65532 take 4 from
  // block 0 and 4 from block 1.
  bool ReadRange(uint64_t at, char* out, size_t n) override {
    while (n > 0) {
      const Block* block = Load(at / kBlockSize);
      if (!block) return false;
      const size_t offset = static_cast<size_t>(at % kBlockSize);
      if (offset >= block->length) return false;
      const size_t take = std::min(n, block->length - offset);
      std::memcpy(out, block->bytes.data() + offset, take);
      out += take;
      at += take;
      n -= take;
    }
    return true;
  }

  const Block* Load(uint64_t index) {
    // A block has one possible slot, so blocks 1 and 9 displace each other.
    Block& block = cache_[index % kBlocks];
    if (block.index == index) return &block;
    // Cleared before the bytes are overwritten; if the read fails halfway, the slot cannot pass
    // for its old block.
    block.index = UINT64_MAX;
    block.bytes.resize(kBlockSize);
    const uint64_t start = index * kBlockSize;
    // The last block may be shorter: in a file of 100000 bytes, block 1 starts at 65536 and wants
    // 34464. The subtraction cannot wrap because Read has checked the position.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize, size() - start));
    size_t got = 0;
    // One read may return fewer bytes than asked for, so it repeats until the block is full.
    while (got < want) {
      const int n = file_.Read(static_cast<int64_t>(start + got), block.bytes.data() + got, static_cast<int>(want - got));
      if (n <= 0) return nullptr;  // a read error, or the file shrank
      got += static_cast<size_t>(n);
    }
    // Set once the bytes are complete, making the slot a hit from here on.
    block.index = index;
    block.length = got;
    return &block;
  }

  base::File& file_;
  Block cache_[kBlocks];
};

// Which of a list of ranges [start, end) holds a value, the first in list
// order winning where ranges overlap; built in n log n, answered in log n.
class FirstRangeIndex {
 public:
  struct Range {
    uint64_t start;
    // Wider than the start so that a range reaching past the 64-bit limit keeps its true end.
    u128 end;
  };

  // Sweeps over the sorted borders and records which range wins from one border to the next.
  // Ranges 0 = [10, 30) and 1 = [20, 40) give the segments 10 to 0, 20 to 0, 30 to 1 and 40 to
  // none.
  explicit FirstRangeIndex(const std::vector<Range>& ranges) {
    std::vector<size_t> by_start;
    std::vector<u128> bounds;
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (ranges[i].end <= ranges[i].start) continue;
      by_start.push_back(i);
      bounds.push_back(ranges[i].start);
      bounds.push_back(ranges[i].end);
    }
    std::sort(by_start.begin(), by_start.end(),
              [&](size_t a, size_t b) { return ranges[a].start < ranges[b].start; });
    std::sort(bounds.begin(), bounds.end());
    // One segment per border is enough, and equal borders would give segments of no length.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    // Active ranges by list position; ended ones leave when they reach the top.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> active;
    size_t next = 0;
    // At a border, ranges that start there join before ended ones leave. The queue's top is the
    // lowest list position, so it is the winner; an ended range further down does no harm, as it
    // is dropped before it can win.
    for (u128 bound : bounds) {
      while (next < by_start.size() && ranges[by_start[next]].start <= bound) active.push(by_start[next++]);
      while (!active.empty() && ranges[active.top()].end <= bound) active.pop();
      segments_.push_back({bound, active.empty() ? kNone : active.top()});
    }
  }

  // Takes the last segment that starts at or below the value. With the ranges 10 to 30 and 20 to
  // 40, 25 finds range 0, 35 finds range 1, and 5 or 45 finds nothing.
  std::optional<size_t> Find(uint64_t value) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), static_cast<u128>(value),
                               [](u128 v, const Segment& s) { return v < s.start; });
    // The value lies below the first border, or there are no segments; prev would have nothing to
    // step back to.
    if (it == segments_.begin()) return std::nullopt;
    size_t index = std::prev(it)->index;
    if (index == kNone) return std::nullopt;
    return index;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  struct Segment {
    u128 start;
    size_t index;
  };
  std::vector<Segment> segments_;
};

bool EndsWithExe(std::string_view name) {
  // Five characters ask for a name before the extension, so ".exe" by itself does not count.
  return name.size() >= 5 && base::EndsWith(name, ".exe", base::CompareCase::INSENSITIVE_ASCII);
}

}  // namespace

std::string BugCheckName(uint32_t code) {
  // The search lands on the first code not below the one asked for, so equality has to be tested:
  // 0x71 is not in the table and lands on 0x72, which gives an empty name.
  auto it = std::lower_bound(std::begin(kBugChecks), std::end(kBugChecks), code,
                             [](const BugCheck& b, uint32_t c) { return b.code < c; });
  return it != std::end(kBugChecks) && it->code == code ? it->name : "";
}

std::vector<uint32_t> NamedBugCheckCodes() {
  std::vector<uint32_t> codes;
  for (const BugCheck& b : kBugChecks) codes.push_back(b.code);
  return codes;
}

namespace {

// Returns false for a wrong shape as well as for failed reads; ReadKernelDumpFile tells them apart
// by failed(). Bounds are tested before the loops and allocations that depend on them, so that a
// count taken from the file is limited by the file's size.
bool ParseDump(DumpBytes& d, KernelDumpInfo* info) {
  const uint64_t size = d.size();
  if (size < kHeaderSize) return false;
  char signature[8];
  d.Read(0, signature, sizeof(signature));
  if (d.failed() || std::memcmp(signature, "PAGEDU64", 8) != 0) return false;
  // Starting from the caller's record carries over what it has set, such as the file name and
  // size.
  KernelDumpInfo out = *info;
  // These offsets lie within the header size tested above, so one look at failed() after the group
  // is enough.
  out.bug_check_code = d.U32(0x38);
  out.bug_check_string = BugCheckName(out.bug_check_code);
  for (int i = 0; i < 4; ++i) out.parameter[i] = base::StringPrintf("0x%016llx", static_cast<unsigned long long>(d.U64(0x40 + 8 * i)));
  out.processors_count = d.U32(0x34);
  out.major_version = d.U32(0x08);
  out.minor_version = d.U32(0x0C);
  out.crash_time = win::FileTimeToUnixMs(d.U64(0xFA8));
  // Divides by 10000 in two steps, so 600000000 becomes 60000.
  out.system_up_time = (static_cast<int64_t>(d.U64(0x1030)) / 10) / 1000;
  if (d.failed() || size - kHeaderSize < kTriageSize) return false;

  // Held in 64 bits so that the sums and products of 32-bit values below cannot wrap.
  const uint64_t stack_offset = d.U32(0x2028);
  const uint64_t stack_size = d.U32(0x202C);
  const uint64_t drivers_offset = d.U32(0x2030);
  const uint64_t driver_count = d.U32(0x2034);
  const uint64_t stack_top = d.U64(0x2048);
  const uint64_t blocks_offset = d.U32(0x2078);
  const uint64_t block_count = d.U32(0x207C);

  // Limits driver_count by the file's size before the loop: a table of 10 drivers needs 1440 bytes
  // after its offset.
  if (size < drivers_offset + kDriverEntrySize * driver_count) return false;
  // Each name has its own place in a real dump, so all of them together fit
  // in the file; more is a file built to make the list explode.
  uint64_t name_bytes = 0;
  std::vector<FirstRangeIndex::Range> module_ranges;
  for (uint64_t i = 0; i < driver_count; ++i) {
    const uint64_t entry = drivers_offset + kDriverEntrySize * i;
    const uint64_t name_at = d.U32(entry);
    // Room for the 4-byte count and at least one 2-byte character.
    if (size < name_at + 6) return false;
    // One unit more than the stored count, to take in a terminator: a count of 3 gives 4 units, or
    // 8 bytes starting at name_at + 4.
    const uint64_t units = static_cast<uint64_t>(d.U32(name_at)) + 1;
    if (size < name_at + 4 + 2 * units) return false;
    name_bytes += 2 * units;
    // Tested before the buffer is allocated. The sum also covers drivers that point to one shared
    // name, which would pass the bounds test one by one.
    if (name_bytes > size || units > kMaxDriverNameUnits + 1) return false;
    std::vector<uint8_t> bytes(2 * units);
    d.Read(name_at + 4, bytes.data(), bytes.size());
    if (d.failed()) return false;
    // Trailing NULs are stripped next, including the extra unit taken above.
    std::u16string name = win::BytesToUtf16(bytes.data(), bytes.size());
    while (!name.empty() && name.back() == u'\0') name.pop_back();
    KernelDumpModuleInfo module;
    module.path = win::Utf16ToUtf8(name);
    module.start_address = d.U64(entry + 0x38);
    module.size = d.U64(entry + 0x48);
    module.end_address = module.start_address + module.size;
    module.timestamp = win::FileTimeToUnixMs(d.U64(entry + 0x88));
    // Ranges and mod_info grow in step, so a position found in the index is also the module's
    // position in mod_info.
    module_ranges.push_back({module.start_address, static_cast<u128>(module.start_address) + module.size});
    out.mod_info.push_back(std::move(module));
  }

  if (d.failed() || size < blocks_offset + kDataBlockSize * block_count) return false;
  std::vector<FirstRangeIndex::Range> block_ranges;
  for (uint64_t i = 0; i < block_count; ++i) {
    const uint64_t at = blocks_offset + kDataBlockSize * i;
    // The list position is the block's number in the file, which translate uses to find the block
    // again. The end is summed in 128 bits, so it cannot wrap.
    block_ranges.push_back({d.U64(at), static_cast<u128>(d.U64(at)) + d.U32(at + 12)});
  }
  // Failed reads would have left zeros in the ranges, so it stops before building the index.
  if (d.failed()) return false;
  const FirstRangeIndex blocks(block_ranges);
  const FirstRangeIndex modules(module_ranges);
  const u128 stack_end = static_cast<u128>(stack_top) + stack_size;

  // The file position of an address whose 8 bytes lie inside the file.
  auto translate = [&](uint64_t address) -> std::optional<uint64_t> {
    // Zero is ruled out first, so a block that starts at 0 cannot match it.
    if (address == 0) return std::nullopt;
    uint64_t position;
    // Data blocks come before the saved stack, so where the two overlap the block's bytes are
    // used.
    if (std::optional<size_t> block = blocks.Find(address)) {
      const uint64_t at = blocks_offset + kDataBlockSize * *block;
      // The distance into the block is added to its file position: a block for address 0x1000
      // stored at 0x3000 puts 0x1010 at 0x3010.
      position = d.U32(at + 8) + (address - d.U64(at));
    } else if (address >= stack_top && address < stack_end) {
      position = stack_offset + (address - stack_top);
    } else {
      return std::nullopt;
    }
    // The order matters: a position past the end would make size - position wrap.
    if (position > size || size - position < 8) return std::nullopt;
    return position;
  };
  // The pointer goes into out.mod_info, which stays unchanged from here to the end of the scan.
  auto module_of = [&](uint64_t value) -> const KernelDumpModuleInfo* {
    if (value == 0) return nullptr;
    std::optional<size_t> index = modules.Find(value);
    return index ? &out.mod_info[*index] : nullptr;
  };

  // Slots below the top of stack are passed over; at most one slot per 8
  // bytes of file is visited, and the listed names stay within a multiple of
  // the file's size.
  const uint64_t stack_pointer = d.U64(0x3E0);
  // One step of 8 past the highest 64-bit address would wrap to the bottom; in 128 bits the loop
  // ends instead.
  u128 slot = stack_pointer;
  // Rounds up in steps of 8 to keep the stack pointer's alignment: from 0x1004 with a top of
  // 0x1010 the gap is 12, which becomes 16, so the scan starts at 0x1014.
  if (slot < stack_top) slot += (static_cast<u128>(stack_top) - slot + 7) / 8 * 8;
  uint64_t slots_left = size / 8;
  // Many slots may point into one module with a long path, and its text is copied into each item;
  // 16 times the size limits a 1 MiB dump to 16 MiB of names.
  const uint64_t name_budget = 16 * size;
  uint64_t listed_name_bytes = 0;
  bool chosen = false;
  for (; slot < stack_end && slots_left > 0; slot += 8, --slots_left) {
    std::optional<uint64_t> position = translate(static_cast<uint64_t>(slot));
    // A slot without bytes in the file is stepped over but still uses up one of slots_left, as the
    // loop header counts it.
    if (!position) continue;
    const uint64_t value = d.U64(*position);
    const KernelDumpModuleInfo* module = module_of(value);
    if (!module) continue;
    KernelDumpStackItem item{static_cast<uint64_t>(slot), value, value - module->start_address, module->path};
    // The first hit outside an .exe becomes the crash position, and hits before it are thrown
    // away. Hits in a.exe, b.sys, c.exe, d.sys leave b.sys, c.exe and d.sys in the list with b.sys
    // as crash_stack; if only .exe modules are hit, they stay listed.
    if (!chosen && !EndsWithExe(item.symbol_name)) {
      out.stack_info.clear();
      listed_name_bytes = 0;
      out.crash_stack = item;
      chosen = true;
    }
    listed_name_bytes += item.symbol_name.size();
    // Ends the scan but keeps the dump, with the items gathered so far.
    if (listed_name_bytes > name_budget) break;
    out.stack_info.push_back(std::move(item));
  }
  if (!chosen) {
    // With no such hit, falls back on the address stored at 0x440, if its bytes are in the dump
    // and it lies in a module that is not an .exe.
    const uint64_t ip = d.U64(0x440);
    const KernelDumpModuleInfo* module = translate(ip) ? module_of(ip) : nullptr;
    // The item's first field is 0 because the address did not come from a stack slot.
    if (module && !EndsWithExe(module->path))
      out.crash_stack = KernelDumpStackItem{0, ip, ip - module->start_address, module->path};
  }
  // Covers the reads of the scan and the fallback; past this point the caller's record is
  // replaced.
  if (d.failed()) return false;
  *info = std::move(out);
  return true;
}

}  // namespace

// Shares ParseDump with the file route, but applies no limit of volume or declared size, and
// leaves the file name, path and size to the caller.
bool ParseKernelDump(std::string_view data, KernelDumpInfo* info) {
  BufferBytes bytes(data);
  return ParseDump(bytes, info);
}

// The registry setting wins if it can be read; a key that does not open, a missing value and a
// failed read end in the MiniDump folder under the Windows directory.
std::string KernelDumpFolder() {
  // Worked out at the first call and kept for the life of the process.
  static const std::string default_folder = win::WindowsDirectory() + "\\MiniDump";
  win::RegKey key;
  win::LONG code = key.Open(win::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\CrashControl", win::KEY_READ);
  if (code != win::ERROR_SUCCESS) {
    LOG(ERROR) << "open reg key get error:" << code;
    return default_folder;
  }
  std::string folder;
  code = key.ReadValue("MinidumpDir", &folder);
  if (code == win::ERROR_SUCCESS) return folder;
  if (code != win::ERROR_FILE_NOT_FOUND) LOG(WARNING) << "read MinidumpDir failed, error " << code;
  return default_folder;
}

KernelDumpInfoQuerier::~KernelDumpInfoQuerier() = default;

bool KernelDumpInfoQuerier::Init() {
  RegisterQueryAction<KernelDumpInfo>(this, &CollectKernelDumps);
  return true;
}

void KernelDumpInfoQuerier::Uninit() {}

namespace {

// Where the 64-bit kernel dump header declares the whole dump's size (0 in
// dumps that do not say).
constexpr uint64_t kRequiredDumpSpaceAt = 0xFA0;

// Total capacity, not free space, counted in f_frsize units; 0 when the volume cannot be asked.
uint64_t VolumeSize(const std::filesystem::path& folder) {
  struct statvfs vfs {};
  if (statvfs(folder.c_str(), &vfs) != 0) return 0;
  return static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
}

// A dump file of the folder, which others can write: no link, a regular
// file no larger than its volume and than its header declares. Files that
// are no 64-bit kernel dump are left out here, without a line. Only the
// header and the records the parse reaches are read.
bool ReadKernelDumpFile(const std::filesystem::path& path, uint64_t volume_size, KernelDumpInfo* info) {
  // The cap at INT64_MAX keeps the cast to a signed limit from turning negative.
  base::OpenedOutsideFile file =
      base::OpenOutsideFile(path, {.max_size = static_cast<int64_t>(std::min<uint64_t>(volume_size, INT64_MAX))});
  if (!file.ok()) {
    LOG(WARNING) << "skip " << path.filename().string() << ": " << file.status.ToString();
    return false;
  }
  // Just long enough to include the 8-byte size field at 0xFA0, so 4008 bytes.
  char header[kRequiredDumpSpaceAt + 8];
  // The size test comes first and asks for the full 0x2000 bytes, more than is read here.
  if (file.size < static_cast<int64_t>(kHeaderSize) ||
      file.file.Read(0, header, sizeof(header)) != static_cast<int>(sizeof(header)) ||
      std::memcmp(header, "PAGEDU64", 8) != 0)
    return false;
  uint64_t declared;
  std::memcpy(&declared, header + kRequiredDumpSpaceAt, sizeof(declared));
  // A declared size of 0 sets no limit; otherwise a file may be smaller than declared but not
  // larger.
  if (declared != 0 && static_cast<uint64_t>(file.size) > declared) {
    LOG(WARNING) << "skip " << path.filename().string() << ": larger than its header declares";
    return false;
  }
  // Set before parsing because ParseDump copies the record on entry and hands that copy back.
  info->dump_file_size = static_cast<uint64_t>(file.size);
  FileBytes bytes(file.file, static_cast<uint64_t>(file.size));
  if (ParseDump(bytes, info)) return true;
  // Tells a read that failed from a shape that ParseDump turned down; the latter passes without a
  // line.
  if (bytes.failed()) LOG(WARNING) << "skip " << path.filename().string() << ": read failed";
  return false;
}

}  // namespace

// True on both ways out: a folder that does not resolve gives an empty list, and a dump that
// cannot be used costs its own record.
bool CollectKernelDumps(std::vector<KernelDumpInfo>* list) {
  list->clear();
  const std::string folder = KernelDumpFolder();
  LOG(INFO) << "parse dump under dir " << folder;
  std::optional<std::filesystem::path> dir = win::ResolveWindowsPath(folder);
  if (!dir) return true;
  // The listing order of the folder, as Windows gives it.
  const std::vector<std::string> names = ListFilesEndingWith(*dir, ".dmp");
  // Asked once for the whole folder, and not at all if there is nothing to read.
  const uint64_t volume_size = names.empty() ? 0 : VolumeSize(*dir);
  for (const std::string& name : names) {
    // A new record per file, so a dump that fails leaves nothing behind for the next.
    KernelDumpInfo info;
    info.dump_file_name = name;
    // The record keeps the folder in its Windows form, while the file is opened through the
    // resolved path.
    info.dump_file_path = JoinWindowsPath(folder, name);
    if (ReadKernelDumpFile(*dir / name, volume_size, &info)) list->push_back(std::move(info));
  }
  return true;
}

}  // namespace zel::plugin::system_info_querier
