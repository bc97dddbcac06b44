// Drive letters and volume serial numbers. A drive exists when the machine
// root holds its folder (drive_c for C:); serial numbers come from
// <root>/volumes, one "C: 1A2B3C4D" line per drive (hexadecimal). A drive
// without a line there does not answer for its volume, as an empty drive.
#pragma once

#include <string_view>

#include "win/error_codes.h"

namespace win {

inline constexpr DWORD ERROR_NOT_READY = 21;

// Bit 0 for A: up to bit 25 for Z:.
DWORD GetLogicalDrives();

// The serial number of the volume whose root is given ("C:\"). False with the
// last error set: ERROR_INVALID_NAME for another form, ERROR_PATH_NOT_FOUND
// for a missing drive, ERROR_NOT_READY for a drive without a serial number.
bool GetVolumeInformation(std::string_view root_path_name, DWORD* volume_serial_number);

}  // namespace win
