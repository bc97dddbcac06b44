// Win32 error codes, NTSTATUS and HRESULT values the system observes.
#pragma once

#include <cstdint>

namespace win {

using DWORD = uint32_t;
using LONG = int32_t;
using HRESULT = int32_t;
using NTSTATUS = int32_t;

// The Win32 codes run in ascending order. A function that returns its DWORD directly, such as
// AppendEventLogEntry, uses 0 for success, so callers compare with this value.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
// Two codes stand for lack of memory, 8 and 14. HresultFromWin32 turns 14 into 0x8007000E, which
// equals E_OUTOFMEMORY, but 8 into 0x80070008, which does not.
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_MORE_DATA = 234;
// Not the same value as ERROR_TIMEOUT (1460); a caller that handles time-outs from several sources
// has to compare with both.
inline constexpr DWORD WAIT_TIMEOUT = 258;
// Marks the normal end of an enumeration: EvtNext sets it when no entries are left, so a reading
// loop treats it as done and not as a failure.
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_ELEVATION_REQUIRED = 740;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_NO_TOKEN = 1008;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
// AppendEventLogEntry returns this when the channel's file cannot be opened or written.
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_KEY_HAS_CHILDREN = 1020;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr DWORD ERROR_LOGON_FAILURE = 1326;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_WMI_GUID_NOT_FOUND = 4200;
inline constexpr DWORD ERROR_WMI_INSTANCE_NOT_FOUND = 4201;

inline constexpr HRESULT S_OK = 0;
// Not negative, so it counts as success. Test an HRESULT by its sign; a comparison with S_OK would
// take S_FALSE for a failure.
inline constexpr HRESULT S_FALSE = 1;
// The unsigned literal does not fit int32_t, so the cast spells out the conversion: 0x80004001
// becomes -2147467263. The set top bit is what makes failures negative.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// 0x57 is 87, so this is what HresultFromWin32 gives for ERROR_INVALID_PARAMETER.
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// The certificate functions' errors.
inline constexpr HRESULT CRYPT_E_NOT_FOUND = static_cast<HRESULT>(0x80092004u);
// Outside the 0x8007 range, so no Win32 code converts to it: ERROR_ALREADY_EXISTS (183) becomes
// 0x800700B7, a different value.
inline constexpr HRESULT CRYPT_E_EXISTS = static_cast<HRESULT>(0x80092005u);

// HRESULT_FROM_WIN32.
constexpr HRESULT HresultFromWin32(DWORD code) {
  // Zero stays S_OK, and a value with the top bit set is taken for an HRESULT and passes
  // unchanged, so converting twice gives the same result. Otherwise the low 16 bits go under
  // 0x8007: 5 becomes 0x80070005, E_ACCESSDENIED.
  return code == 0 || (code & 0x80000000u)
             ? static_cast<HRESULT>(code)
             : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// A top digit of 8 marks a warning and C an error. Both are negative as int32_t, so a sign test
// catches a breakpoint together with the faults below.
inline constexpr NTSTATUS STATUS_BREAKPOINT = static_cast<NTSTATUS>(0x80000003u);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_ILLEGAL_INSTRUCTION = static_cast<NTSTATUS>(0xC000001Du);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_INTEGER_DIVIDE_BY_ZERO = static_cast<NTSTATUS>(0xC0000094u);
inline constexpr NTSTATUS STATUS_PRIVILEGED_INSTRUCTION = static_cast<NTSTATUS>(0xC0000096u);
inline constexpr NTSTATUS STATUS_STACK_OVERFLOW = static_cast<NTSTATUS>(0xC00000FDu);
inline constexpr NTSTATUS STATUS_CONTROL_C_EXIT = static_cast<NTSTATUS>(0xC000013Au);
inline constexpr NTSTATUS STATUS_HEAP_CORRUPTION = static_cast<NTSTATUS>(0xC0000374u);
inline constexpr NTSTATUS STATUS_STACK_BUFFER_OVERRUN = static_cast<NTSTATUS>(0xC0000409u);

// The calling thread's last error, for the functions that report through it.
DWORD GetLastError();
void SetLastError(DWORD code);

}  // namespace win
