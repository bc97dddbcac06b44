// INI profile files as the Windows profile functions read and write them:
// sections and keys found without regard to case, other sections and lines
// kept, values read into a buffer of a given size in UTF-16 units.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace win {

// GetPrivateProfileStringW: the value of section/key, or the default when the
// file, section or key is missing. Blanks around the value are dropped and one
// pair of enclosing quotes is removed. The result holds at most
// buffer_units - 1 UTF-16 units (127 for the usual 128).
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, size_t buffer_units,
                                    const std::filesystem::path& file);

// WritePrivateProfileStringW: sets the key (nullopt value removes it; nullopt
// key removes the section). A missing file is created, its folder is not. The
// file is replaced by renaming a complete new one over it.
bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value,
                               const std::filesystem::path& file);

}  // namespace win
