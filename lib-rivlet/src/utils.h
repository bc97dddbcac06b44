#pragma once

#include <string>
#include <string_view>

namespace rivlet {

// Empties `buffer`, writes `text` and one NUL into it, and returns it as a
// NUL-terminated string.
const char* format_c_string(std::string& buffer, std::string_view text);

}  // namespace rivlet
