#include "win/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "win/messages.h"
#include "win/runtime_dir.h"

namespace win {

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), valid_(other.valid_), owned_(other.owned_) {
  other.fd_ = -1;
  other.valid_ = other.owned_ = false;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    valid_ = other.valid_;
    owned_ = other.owned_;
    other.fd_ = -1;
    other.valid_ = other.owned_ = false;
  }
  return *this;
}

NamedMutex::~NamedMutex() { Close(); }

void NamedMutex::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  valid_ = owned_ = false;
  path_.clear();
}

void NamedMutex::CloseAndRemove() {
  // Only the holder removes the file, while it still holds the lock; a
  // creator that opened it meanwhile sees the removal and opens afresh.
  if (owned_ && !path_.empty()) unlink(path_.c_str());
  Close();
}

NamedMutex CreateNamedMutex(std::string_view name, DWORD* last_error) {
  DWORD ignored;
  DWORD& error = last_error ? *last_error : ignored;
  error = ERROR_SUCCESS;
  NamedMutex m;
  if (name.empty()) {  // an unnamed mutex is always new
    m.valid_ = m.owned_ = true;
    return m;
  }
  for (std::string_view prefix : {"Local\\", "Global\\"}) {
    if (name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  auto dir = RuntimeSubdirectory("mutex", &error);
  if (!dir) return m;
  std::string path = (*dir / (EscapeFileName(name) + ".lock")).string();
  for (int attempt = 0;; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      error = Win32FromErrno(errno);
      return m;
    }
    m.fd_ = fd;
    m.valid_ = true;
    m.path_ = path;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The holder before may have removed the file between our open and
      // our lock (CloseAndRemove): a lock on a removed file holds nothing.
      struct stat held {}, named {};
      if (attempt < 16 && (fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 ||
                           held.st_ino != named.st_ino || held.st_dev != named.st_dev)) {
        m.Close();
        continue;
      }
      m.owned_ = true;
    } else if (errno == EWOULDBLOCK) {
      error = ERROR_ALREADY_EXISTS;
    } else {
      error = Win32FromErrno(errno);
      m.Close();
    }
    return m;
  }
}

}  // namespace win
