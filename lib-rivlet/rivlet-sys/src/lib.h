// The process-wide Rivlet library cell: loaded once from a path, never
// unloaded, never replaced.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "lib-rivlet/rivlet-sys/src/dynsys.h"

namespace rivlet {

// Why the library file did not load. `has_code` tells whether the system
// gave a reason.
struct LoadError {
  bool has_code = false;
  std::string system_text;  // the loader's own message
  std::string to_string() const;
};

// Loads the library and resolves its functions, once per process. After a
// successful load the path of later calls is not looked at; after a failed
// one the next call tries again.
std::expected<const sys::RivletSymbols*, LoadError> init_rivlet_library(const std::string& path);

// Loads without storing: the module and its table.
std::expected<sys::RivletSymbols, LoadError> load_rivlet_library(const std::string& path);

// The loaded table; a panic before a successful load.
const sys::RivletSymbols& rivlet_library();

}  // namespace rivlet
