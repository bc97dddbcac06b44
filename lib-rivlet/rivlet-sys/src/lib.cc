/*
 * Opens the library, looks up each listed function and keeps the table in one cell that the call
 * wrappers read through rivlet_library(). A name that does not resolve leaves its error text in
 * its slot and does not fail the load.
 */
#include "lib-rivlet/rivlet-sys/src/lib.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "async/once_cell.h"
#include "async/panic.h"

namespace rivlet {

namespace {
zc::async::OnceCell<sys::RivletSymbols>& cell() {
  static zc::async::OnceCell<sys::RivletSymbols> c;
  return c;
}
}  // namespace

std::string LoadError::to_string() const {
  return has_code ? "LoadLibraryExW failed" : "LoadLibraryExW failed, but system did not report the error";
}

std::expected<sys::RivletSymbols, LoadError> load_rivlet_library(const std::string& path) {
  dlerror();
  // Local binding: nothing of the library leaks into the global namespace.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    return std::unexpected(LoadError{why != nullptr, why ? why : ""});
  }
  sys::RivletSymbols table;
  // Kept open on purpose, since the slots point into it.
  table.module = module;
  for (std::size_t i = 0; i < sys::kFunctionCount; ++i) {
    auto f = static_cast<sys::Fn>(i);
    // Clears any older error, so that the text read after a null result belongs to this lookup.
    dlerror();
    void* entry = dlsym(module, sys::function_name(f));
    if (entry) {
      table.slots[i].entry = entry;
    } else {
      // Read once into a variable, because dlerror() forgets its message after returning it.
      const char* why = dlerror();
      table.slots[i].error = why ? std::string("symbol lookup failed: ") + why
                                 : "symbol lookup failed, but system did not report the error";
    }
  }
  return table;
}

std::expected<const sys::RivletSymbols*, LoadError> init_rivlet_library(const std::string& path) {
  return cell().get_or_try_init([&] { return load_rivlet_library(path); });
}

const sys::RivletSymbols& rivlet_library() {
  const sys::RivletSymbols* t = cell().get();
  if (!t) zc::async::panic("called unwrap on an absent value: the Rivlet library is not loaded");
  return *t;
}

}  // namespace rivlet
