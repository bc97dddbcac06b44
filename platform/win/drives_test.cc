/*
 * Checks the drive functions against a test machine root: folders named drive_<letter> decide the
 * bits of the drive mask, and the volumes file supplies the serial numbers. Both tests build their
 * own root first and then query it.
 */
#include "win/drives.h"

#include <gtest/gtest.h>

#include "win/test_support.h"

namespace win {
namespace {

TEST(DrivesTest, LettersAreTheRootsDriveFolders) {
  testing::MachineRootForTest root;
  EXPECT_EQ(GetLogicalDrives(), 0u);
  for (const char* d : {"drive_c", "drive_d", "drive_z"}) std::filesystem::create_directories(root.path() / d);
  root.WriteFile("drive_e", "a file, not a drive");
  // drive_e is a plain file, so bit 4 stays clear and the mask is 4 + 8 + 0x2000000 = 0x200000C.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 25));
}

TEST(DrivesTest, SerialNumbersComeFromTheVolumesFile) {
  testing::MachineRootForTest root;
  for (const char* d : {"drive_c", "drive_d", "drive_e", "drive_f"})
    std::filesystem::create_directories(root.path() / d);
  root.WriteFile("volumes",
                     "C: 1A2B3C4D\r\n"
                     "  d:\tffffffff  \n"
                     "E: not-hex\n"
                     "F: 123456789\n"  // nine digits
                     "garbage\n"
                     "G: 00000007\n");
  struct Case {
    const char* root;
    bool ok;
    DWORD serial_or_error;
  } cases[] = {
      {"C:\\", true, 0x1A2B3C4D},
      {"c:/", true, 0x1A2B3C4D},
      {"D:\\", true, 0xFFFFFFFF},
      {"E:\\", false, ERROR_NOT_READY},
      {"F:\\", false, ERROR_NOT_READY},
      {"G:\\", false, ERROR_PATH_NOT_FOUND},  // a line but no drive
      {"H:\\", false, ERROR_PATH_NOT_FOUND},
      {"C:", false, ERROR_INVALID_NAME},
      {"C:\\Windows", false, ERROR_INVALID_NAME},
      {"1:\\", false, ERROR_INVALID_NAME},
  };
  for (const Case& k : cases) {
    DWORD serial = 0;
    // Clearing the last error keeps a code left by an earlier row from satisfying this one.
    SetLastError(0);
    ASSERT_EQ(GetVolumeInformation(k.root, &serial), k.ok) << k.root;
    // The column holds the serial number for a row that succeeds and the last error otherwise.
    EXPECT_EQ(k.ok ? serial : GetLastError(), k.serial_or_error) << k.root;
  }
}

}  // namespace
}  // namespace win
