/*
 * Translates codes by searching constant tables and by one switch: Win32, HRESULT and NTSTATUS
 * values to message text, errno values to Win32 codes, locale ids to names. Find does the exact
 * search in both message tables; SystemMessage adds a second try for HRESULTs that wrap a Win32
 * code, and the Format functions trim the text and turn a missing one into an empty string.
 * NTSTATUS lookups fall back to the system table. Nothing here keeps mutable state;
 * LCIDToLocaleName alone sets the last error.
 */
#include "win/messages.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "win/utf.h"

namespace win {

namespace {

// One table row. The code is unsigned 32-bit so that values from 0x80000000 up compare without
// sign trouble. The text may hold inserts such as %1, %hs or 0x%p that nobody fills in, so it has
// to be handled as plain data and not passed on as a format string.
struct Text {
  uint32_t code;
  const char* text;
};

// The system's texts, as its message table holds them.
constexpr Text kSystem[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {232, "The pipe is being closed."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {740, "The requested operation requires elevation."},
    {995, "The I/O operation has been aborted because of either a thread exit or an "
          "application request."},
    {997, "Overlapped I/O operation is in progress."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1020, "An attempt was made to create a symbolic link in a registry key that already has "
           "subkeys or values."},
    {1060, "The specified service does not exist as an installed service."},
    {1062, "The service has not been started."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1155, "No application is associated with the specified file for this operation."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1314, "A required privilege is not held by the client."},
    {1326, "The user name or password is incorrect."},
    {1400, "Invalid window handle."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1460, "This operation returned because the timeout period expired."},
    {4200, "The GUID passed was not recognized as valid by a WMI data provider."},
    {4201, "The instance name passed was not recognized as valid by a WMI data provider."},
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004004u, "Operation aborted"},
    {0x80004005u, "Unspecified error"},
    {0x8000FFFFu, "Catastrophic failure"},
    {0x80040154u, "Class not registered"},
    {0x800401F0u, "CoInitialize has not been called."},
};

// Kept apart from the system table so that a plain system lookup of an NTSTATUS value such as
// 0xC0000005 finds nothing. Several texts have line breaks inside; trimming works on the ends and
// leaves those in place.
constexpr Text kNtStatus[] = {
    {0x80000003u, "{EXCEPTION}\r\nBreakpoint\r\nA breakpoint has been reached."},
    {0xC0000005u, "The instruction at 0x%p referenced memory at 0x%p. The memory could not "
                  "be %s."},
    {0xC000000Du, "An invalid parameter was passed to a service or function."},
    {0xC0000017u, "{Not Enough Quota}\r\nNot enough virtual memory or paging file quota is "
                  "available to complete the specified operation."},
    {0xC000001Du, "{EXCEPTION}\r\nIllegal Instruction\r\nAn attempt was made to execute an "
                  "illegal instruction."},
    {0xC0000022u, "{Access Denied}\r\nA process has requested access to an object, but has "
                  "not been granted those access rights."},
    {0xC0000094u, "{EXCEPTION}\r\nInteger division by zero."},
    {0xC0000096u, "{EXCEPTION}\r\nPrivileged instruction."},
    {0xC00000FDu, "A new guard page for the stack cannot be created."},
    {0xC0000135u, "The code execution cannot proceed because %hs was not found. Reinstalling "
                  "the program may fix this problem."},
    {0xC000013Au, "{Application Exit by CTRL+C}\r\nThe application terminated as a result of "
                  "a CTRL+C."},
    {0xC0000142u, "{DLL Initialization Failed}\r\nInitialization of the dynamic link library "
                  "%hs failed. The process is terminating abnormally."},
    {0xC0000374u, "A heap has been corrupted."},
    {0xC0000409u, "The system detected an overrun of a stack-based buffer in this "
                  "application. This overrun could potentially allow a malicious user to gain "
                  "control of this application."},
};

// Taking the array by reference lets the compiler deduce its length, so a new row needs no other
// change. The scan is linear: rows may stand in any order, and the first of two rows with the same
// code would win.
template <size_t N>
std::optional<std::string> Find(const Text (&table)[N], uint32_t code) {
  for (const Text& t : table)
    if (t.code == code) return std::string(t.text);
  return std::nullopt;
}

std::string TrimLineBreaks(std::string s) {
  size_t b = s.find_first_not_of("\r\n");
  // A text of nothing but line breaks has no first character to keep; without this exit the
  // arithmetic below would run on npos.
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of("\r\n");
  // For "\r\nab\r\n" b is 2 and e is 3, so two characters from position 2 are kept: "ab".
  return s.substr(b, e - b + 1);
}

// The low ten bits of an lcid are the language and the bits above them the regional variant:
// 0x0407, 0x0807 and 0x0C07 are all German, for de-DE, de-CH and de-AT.
struct Locale {
  uint32_t lcid;
  const char* name;
};

// Both lookups need an exact id, so a variant without a row is unknown even when its language has
// other rows. Spanish has two rows for Spain: 0x040A with the traditional sort and 0x0C0A.
constexpr Locale kLocales[] = {
    {0x0401, "ar-SA"}, {0x0402, "bg-BG"}, {0x0403, "ca-ES"}, {0x0404, "zh-TW"},
    {0x0405, "cs-CZ"}, {0x0406, "da-DK"}, {0x0407, "de-DE"}, {0x0408, "el-GR"},
    {0x0409, "en-US"}, {0x040A, "es-ES_tradnl"}, {0x040B, "fi-FI"}, {0x040C, "fr-FR"},
    {0x040D, "he-IL"}, {0x040E, "hu-HU"}, {0x0410, "it-IT"}, {0x0411, "ja-JP"},
    {0x0412, "ko-KR"}, {0x0413, "nl-NL"}, {0x0414, "nb-NO"}, {0x0415, "pl-PL"},
    {0x0416, "pt-BR"}, {0x0418, "ro-RO"}, {0x0419, "ru-RU"}, {0x041A, "hr-HR"},
    {0x041B, "sk-SK"}, {0x041D, "sv-SE"}, {0x041E, "th-TH"}, {0x041F, "tr-TR"},
    {0x0420, "ur-PK"}, {0x0421, "id-ID"}, {0x0422, "uk-UA"}, {0x0424, "sl-SI"},
    {0x0425, "et-EE"}, {0x0426, "lv-LV"}, {0x0427, "lt-LT"}, {0x0429, "fa-IR"},
    {0x042A, "vi-VN"}, {0x042D, "eu-ES"}, {0x0439, "hi-IN"}, {0x043E, "ms-MY"},
    {0x0445, "bn-IN"}, {0x0456, "gl-ES"}, {0x0464, "fil-PH"}, {0x0804, "zh-CN"},
    {0x0807, "de-CH"}, {0x0809, "en-GB"}, {0x080A, "es-MX"}, {0x080C, "fr-BE"},
    {0x0813, "nl-BE"}, {0x0816, "pt-PT"}, {0x0C04, "zh-HK"}, {0x0C07, "de-AT"},
    {0x0C09, "en-AU"}, {0x0C0A, "es-ES"}, {0x0C0C, "fr-CA"}, {0x1004, "zh-SG"},
    {0x1009, "en-CA"}, {0x100C, "fr-CH"}, {0x1404, "zh-MO"}, {0x1409, "en-NZ"},
    {0x4009, "en-IN"},
};

}  // namespace

std::optional<std::string> SystemMessage(uint32_t code) {
  // The whole code is tried first, which serves plain Win32 codes and HRESULTs with a row of their
  // own, such as 0x80004005.
  if (auto t = Find(kSystem, code)) return t;
  // 0x80070005 passes the mask and is looked up again as 5, "Access is denied." An HRESULT of
  // another facility, say 0x80040155, does not pass and gives nullopt.
  if ((code & 0xFFFF0000u) == 0x80070000u) return Find(kSystem, code & 0xFFFFu);
  return std::nullopt;
}

std::optional<std::string> NtStatusMessage(uint32_t code) { return Find(kNtStatus, code); }

std::string FormatSystemMessage(uint32_t code) {
  // The table does have a text for 0, and SystemMessage returns it; here success is meant to read
  // as empty.
  if (code == 0) return {};
  auto t = SystemMessage(code);
  return t ? TrimLineBreaks(*t) : std::string();
}

std::string FormatNtMessage(uint32_t code) {
  if (code == 0) return {};
  // The NTSTATUS table goes first; a code it lacks, such as 2, is then read as a system code.
  if (auto t = NtStatusMessage(code)) return TrimLineBreaks(*t);
  return FormatSystemMessage(code);
}

std::string HexCode(uint32_t code) {
  char buf[16];
  // The longest result is "0x" with eight digits and the NUL, 11 of the 16 bytes.
  std::snprintf(buf, sizeof(buf), "0x%x", code);
  return buf;
}

// Several errno values share one result, so the mapping cannot be turned back. On Linux
// EWOULDBLOCK equals EAGAIN and ENOTSUP equals EOPNOTSUPP; they are covered already, and a case of
// their own would not compile.
DWORD Win32FromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // Windows also answers "access denied" when a directory is opened as if it were a file.
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY: return ERROR_BUSY;
    // This is 183, not the 80 of ERROR_FILE_EXISTS; callers that compare codes must expect 183.
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL:
    case ESRCH: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // This is 1460, not the 258 that a wait call returns on timeout.
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_CANCELLED;
    case EINTR: return ERROR_OPERATION_ABORTED;
    case EIO: return ERROR_IO_DEVICE;
    case EAGAIN: return ERROR_NO_SYSTEM_RESOURCES;
    default: return ERROR_GEN_FAILURE;
  }
}

// The unnamed last parameter is ignored. Sizes are counted in UTF-16 units, not bytes.
int LCIDToLocaleName(uint32_t lcid, char16_t* name, int size, uint32_t) {
  for (const Locale& l : kLocales) {
    if (l.lcid != lcid) continue;
    std::u16string text = Utf8ToUtf16(l.name);
    // The NUL counts as well: "en-US" needs 6.
    int needed = static_cast<int>(text.size() + 1);
    // Answered before the buffer is looked at, so a size query may pass a null name.
    if (size == 0) return needed;
    // A negative size ends here too. Nothing has been written to the buffer at this point, so
    // there is no cut-off name.
    if (!name || size < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = 0;
    return needed;
  }
  // Reached when no row has the id, whatever the size, so a size query for an unknown id fails as
  // well.
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// Reports an unknown id by the empty string alone and leaves the last error as it was.
std::string LocaleNameFromLcid(uint32_t lcid) {
  for (const Locale& l : kLocales)
    if (l.lcid == lcid) return l.name;
  return {};
}

}  // namespace win
