// Loading shared libraries. Libraries stay loaded until the process ends:
// code and data handed out from them (function pointers, strings, objects
// with vtables) must never dangle.
#ifndef BASE_NATIVE_LIBRARY_H_
#define BASE_NATIVE_LIBRARY_H_

#include <string>
#include <string_view>

#include "base/file_path.h"

namespace base {

using NativeLibrary = void*;

struct NativeLibraryLoadError {
  std::string message;  // the loader's own text
  std::string ToString() const { return message; }
};

// Loads the library (resolving all symbols now) and answers its handle, or
// null with the loader's message in `*error` (when given).
NativeLibrary LoadNativeLibrary(const FilePath& path,
                                NativeLibraryLoadError* error);

// Address of an exported symbol, or null.
void* GetFunctionPointerFromNativeLibrary(NativeLibrary library,
                                          std::string_view name);

// Does nothing: libraries are never unloaded (see above).
void UnloadNativeLibrary(NativeLibrary library);

// "name" -> "libname.so".
std::string GetNativeLibraryName(std::string_view name);
// "name" -> "name.so", the file name of a plug-in module.
std::string GetLoadableModuleName(std::string_view name);

}  // namespace base

#endif  // BASE_NATIVE_LIBRARY_H_
