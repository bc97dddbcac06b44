// Message texts of Win32 codes, NTSTATUS and HRESULT values, as the system's
// message tables give them (inserts left as written), and the code helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "win/error_codes.h"

namespace win {

// FormatMessage(FROM_SYSTEM | IGNORE_INSERTS): the system table holds Win32
// codes and a few HRESULTs; an HRESULT of the Win32 facility (0x8007xxxx)
// gives the text of its Win32 code. No trailing line break; nullopt when the
// table has no text.
std::optional<std::string> SystemMessage(uint32_t code);
// The native-API library's table (NTSTATUS).
std::optional<std::string> NtStatusMessage(uint32_t code);

// The text of a code, CR and LF trimmed from both ends; empty for 0 and for
// codes without a text. FormatNtMessage looks in the NTSTATUS table first.
std::string FormatSystemMessage(uint32_t code);
std::string FormatNtMessage(uint32_t code);

// "0x" and lower-case hexadecimal digits without leading zeros ("0x0" for 0),
// as NTSTATUS and HRESULT values are logged.
std::string HexCode(uint32_t code);

// The closest Win32 code for an errno value (ERROR_GEN_FAILURE when none fits).
DWORD Win32FromErrno(int err);

// LCIDToLocaleName: writes the name and its NUL into name when size units
// suffice and returns the units written; size 0 returns the units needed.
// 0 with the last error ERROR_INVALID_PARAMETER (unknown id) or
// ERROR_INSUFFICIENT_BUFFER.
int LCIDToLocaleName(uint32_t lcid, char16_t* name, int size, uint32_t flags);
// The name, or empty for an unknown id.
std::string LocaleNameFromLcid(uint32_t lcid);

}  // namespace win
