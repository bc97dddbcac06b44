/*
 * Builds NUL-terminated strings in a caller's buffer, which must outlive the pointer.
 */
#include "lib-rivlet/src/utils.h"

namespace rivlet {

const char* format_c_string(std::string& buffer, std::string_view text) {
  buffer.clear();
  buffer.append(text);
  buffer.push_back('\0');
  return buffer.c_str();
}

}  // namespace rivlet
