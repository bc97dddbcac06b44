// The Windows environment the system's texts are expanded with. It is a table
// of its own, never the process environment: built-in values for the Windows
// folders and the user, then the lines of <machine root>/environment
// (Name=Value), then what SetEnvironmentVariable changed in this process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace win {

// Names are found without regard to case.
std::optional<std::string> GetEnvironmentVariable(std::string_view name);
// nullopt removes the variable.
void SetEnvironmentVariable(std::string_view name, std::optional<std::string> value);
// Drops the changes made by SetEnvironmentVariable.
void ResetEnvironmentForTesting();

// ExpandEnvironmentStringsW: "%NAME%" of a defined variable is replaced; an
// unknown name stays as written, and its closing "%" may open the next name.
// Writes into dst when the result fits in size units (NUL included) and returns
// the units needed, NUL included.
uint32_t ExpandEnvironmentStrings(std::u16string_view src, char16_t* dst, uint32_t size);
std::string ExpandEnvironmentStrings(std::string_view src);

}  // namespace win
