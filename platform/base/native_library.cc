/*
 * Wraps the dynamic loader: one call opens a library, another looks up symbols in it, and
 * unloading is a no-op, so handles stay valid.
 */
#include "base/native_library.h"

#include <dlfcn.h>

namespace base {

NativeLibrary LoadNativeLibrary(const FilePath& path,
                                NativeLibraryLoadError* error) {
  // RTLD_NODELETE keeps the image even if someone calls dlclose.
  void* handle =
      dlopen(path.value().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle && error) {
    // dlerror clears the pending message as it returns it, so it is called once.
    const char* msg = dlerror();
    error->message = msg ? msg : "unknown error";
  }
  return handle;
}

void* GetFunctionPointerFromNativeLibrary(NativeLibrary library,
                                          std::string_view name) {
  if (!library) return nullptr;
  // A string_view need not end in a null, which dlsym requires.
  return dlsym(library, std::string(name).c_str());
}

void UnloadNativeLibrary(NativeLibrary) {}

std::string GetNativeLibraryName(std::string_view name) {
  return "lib" + std::string(name) + ".so";
}

std::string GetLoadableModuleName(std::string_view name) {
  return std::string(name) + ".so";
}

}  // namespace base
