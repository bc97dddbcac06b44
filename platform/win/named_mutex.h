// Named mutexes ("Local\..." names) as lock files with flock in the runtime
// directory: the first holder owns it, a later creator gets a handle and
// ERROR_ALREADY_EXISTS; the kernel releases the lock when the process ends.
#pragma once

#include <string>
#include <string_view>

#include "win/error_codes.h"

namespace win {

class NamedMutex {
 public:
  NamedMutex() = default;
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  // A handle exists (null handle: creation failed).
  bool IsValid() const { return valid_; }
  // This handle made the mutex and holds it.
  bool Owned() const { return owned_; }
  void Close();
  // For the holder of a mutex whose name is done with (a watchdog for one
  // process id): removes its lock file, then closes.
  void CloseAndRemove();

 private:
  friend NamedMutex CreateNamedMutex(std::string_view name, DWORD* last_error);
  int fd_ = -1;
  std::string path_;
  bool valid_ = false;
  bool owned_ = false;
};

// CreateMutexW(default security, initially owned, name). *last_error: 0 when
// this call made it, ERROR_ALREADY_EXISTS when another holder has it, or the
// failure's code (then the mutex is not valid). The "Local\" and "Global\"
// prefixes name the same place here.
NamedMutex CreateNamedMutex(std::string_view name, DWORD* last_error);

}  // namespace win
