/*
 * Opens and reads files under a size cap, accepting regular files only and reporting failure
 * through a status. Control runs in two stages: the open stage checks type and size on the
 * descriptor, then the read stage counts the bytes that really arrive, since the file may change
 * in between. The path overloads and the one-call readers funnel into these two. A status keeps
 * the kind of error and, where a system call failed, its errno.
 */
#include "base/outside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace base {

namespace {

// An os_error of 0 means that no system call failed; ToString then adds no system text and
// ErrnoValue picks a code from the kind.
OutsideFileStatus Fail(OutsideFileError error, int os_error = 0) {
  return OutsideFileStatus{error, os_error};
}

OutsideFileStatus TooLarge(int64_t cap) {
  return OutsideFileStatus{OutsideFileError::kTooLarge, 0, cap};
}

OutsideFileError FromOpenErrno(int e, bool follow_links) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return OutsideFileError::kNotFound;
    case EACCES:
    case EPERM:
      return OutsideFileError::kAccessDenied;
    case ELOOP:
      // With O_NOFOLLOW this is the link itself; else a loop of links.
      return follow_links ? OutsideFileError::kFailed : OutsideFileError::kLink;
    // A directory opens for reading without error, so it is turned away by the S_ISREG test after
    // the open, not here.
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return OutsideFileError::kNotRegular;
    case EFBIG:
    case EOVERFLOW:
      return OutsideFileError::kTooLarge;
    case EIO:
      return OutsideFileError::kIo;
    default:
      return OutsideFileError::kFailed;
  }
}

// Sizes beyond this are never asked for; keeps the +1 below from wrapping.
constexpr int64_t kLargestCap = int64_t{1} << 60;

}  // namespace

int OutsideFileStatus::ErrnoValue() const {
  if (os_error != 0) return os_error;
  switch (error) {
    case OutsideFileError::kNone: return 0;
    case OutsideFileError::kNotFound: return ENOENT;
    case OutsideFileError::kAccessDenied: return EACCES;
    case OutsideFileError::kLink: return ELOOP;
    case OutsideFileError::kNotRegular: return EINVAL;
    case OutsideFileError::kTooLarge: return EFBIG;
    case OutsideFileError::kIo:
    case OutsideFileError::kFailed: return EIO;
  }
  return EIO;
}

std::string OutsideFileStatus::ToString() const {
  std::string text;
  switch (error) {
    case OutsideFileError::kNone:
      return "ok";
    case OutsideFileError::kNotFound:
      text = "not found";
      break;
    case OutsideFileError::kAccessDenied:
      text = "access denied";
      break;
    case OutsideFileError::kLink:
      text = "a symbolic link, not followed";
      break;
    case OutsideFileError::kNotRegular:
      text = "not a regular file";
      break;
    case OutsideFileError::kTooLarge:
      text = "larger than " + std::to_string(max_size) + " bytes";
      break;
    case OutsideFileError::kIo:
      text = "read failed";
      break;
    case OutsideFileError::kFailed:
      text = "cannot be opened";
      break;
  }
  if (os_error != 0) {
    text += ": ";
    text += std::strerror(os_error);
  }
  return text;
}

OpenedOutsideFile OpenOutsideFileAt(int dir_fd, const std::string& name,
                                    const OutsideFileOptions& options) {
  OpenedOutsideFile out;
  if (name.empty()) {
    out.status = Fail(OutsideFileError::kNotFound);
    return out;
  }
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the type test can
  // reject it; O_NOCTTY keeps a terminal from becoming the controlling one.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Applies to the last part of the path only; links in earlier directories are still followed.
  if (!options.follow_links) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    out.status = Fail(FromOpenErrno(e, options.follow_links), e);
    // Filled in here because EFBIG and EOVERFLOW map to kTooLarge, whose text prints max_size.
    out.status.max_size = std::clamp<int64_t>(options.max_size, 0, kLargestCap);
    return out;
  }
  File file(fd);
  struct stat st;
  // Asking the descriptor, not the name, means the type and size belong to the very file that is
  // read later.
  if (fstat(fd, &st) != 0) {
    out.status = Fail(OutsideFileError::kIo, errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.status = Fail(OutsideFileError::kNotRegular);
    return out;
  }
  // A negative limit becomes 0, which admits only empty files; a size equal to the cap passes.
  const int64_t cap = std::clamp<int64_t>(options.max_size, 0, kLargestCap);
  if (st.st_size > cap) {
    out.status = TooLarge(cap);
    return out;
  }
  // Reads of a regular file never wait for a writer; the flag only kept
  // the open itself from waiting on a FIFO.
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    out.status = Fail(OutsideFileError::kFailed, errno);
    return out;
  }
  out.file = std::move(file);
  out.size = st.st_size;
  return out;
}

OpenedOutsideFile OpenOutsideFile(const FilePath& path,
                                  const OutsideFileOptions& options) {
  return OpenOutsideFileAt(AT_FDCWD, path.value(), options);
}

OpenedOutsideFile OpenOutsideFile(const std::filesystem::path& path,
                                  const OutsideFileOptions& options) {
  return OpenOutsideFile(FilePath(path.native()), options);
}

// Reads from the descriptor's current position and leaves the file with the caller, so a second
// call goes on where the first stopped. A failure drops the partial data.
OutsideFileContent ReadOpenedOutsideFile(OpenedOutsideFile& opened,
                                         int64_t max_size) {
  OutsideFileContent out;
  if (!opened.ok() || !opened.file.IsValid()) {
    out.status = opened.ok() ? Fail(OutsideFileError::kFailed) : opened.status;
    return out;
  }
  const size_t cap =
      static_cast<size_t>(std::clamp<int64_t>(max_size, 0, kLargestCap));
  // Room for the size fstat gave and one byte more, which tells a file
  // that grew (or a special file reporting 0) from one that ended.
  const size_t first =
      std::min(static_cast<size_t>(std::max<int64_t>(opened.size, 0)), cap) + 1;
  std::string data;
  // For size 100 and cap 1000 this is 101 bytes: one read may take 100, and the next, asking for
  // the spare byte, returns 0 and ends the loop without growing the buffer.
  data.resize(first);
  size_t got = 0;
  const int fd = opened.file.GetPlatformFile();
  while (true) {
    if (got == data.size()) {
      if (got > cap) {
        out.status = TooLarge(static_cast<int64_t>(cap));
        return out;
      }
      // Here got <= cap, so the new size exceeds got and read is not asked for 0 bytes, whose
      // answer would look like the end of the file. With cap 1000 and a reported size of 0 the
      // buffer goes from 1 to 1001; filling it proves the file too large.
      data.resize(std::min(cap + 1, std::max<size_t>(data.size() * 2, 65536)));
    }
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.status = Fail(OutsideFileError::kIo, errno);
      return out;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > cap) {
    out.status = TooLarge(static_cast<int64_t>(cap));
    return out;
  }
  data.resize(got);
  out.data = std::move(data);
  return out;
}

OutsideFileContent ReadOutsideFile(const FilePath& path,
                                   const OutsideFileOptions& options) {
  OpenedOutsideFile opened = OpenOutsideFile(path, options);
  if (!opened.ok()) {
    OutsideFileContent out;
    out.status = opened.status;
    return out;
  }
  // The same limit is applied twice: to the size from fstat at the open, then to the bytes read.
  return ReadOpenedOutsideFile(opened, options.max_size);
}

OutsideFileContent ReadOutsideFile(const std::filesystem::path& path,
                                   const OutsideFileOptions& options) {
  return ReadOutsideFile(FilePath(path.native()), options);
}

}  // namespace base
