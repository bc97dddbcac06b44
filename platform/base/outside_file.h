// The one way to open and read a file that someone else controls: the
// product, the user, another program or a failing disk. The open never
// blocks (a FIFO or a device is refused before anything is read), only
// regular files within the caller's size cap are accepted, read errors come
// back as values and nothing throws. Readers map the error to their own
// failure path (a log line, a skipped file, an empty list).
#ifndef BASE_OUTSIDE_FILE_H_
#define BASE_OUTSIDE_FILE_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/file_path.h"
#include "base/file_util.h"

namespace base {

enum class OutsideFileError {
  kNone = 0,
  kNotFound,      // no such file, or a folder on the way is missing
  kAccessDenied,  // no read right
  kLink,          // a symbolic link where the caller refuses links
  kNotRegular,    // a folder, FIFO, socket or device
  kTooLarge,      // larger than the caller's cap
  kIo,            // the open or a read failed (EIO and the like)
  kFailed,        // any other cause (errno says which)
};

struct OutsideFileOptions {
  // The largest size accepted, in bytes; choose it from what a real file of
  // the kind can be. A file at this size is accepted, one byte more refused.
  int64_t max_size = 0;
  // Where the file's folder is the trust boundary (a folder of dumps, logs
  // or rules that others can write), a symbolic link as the file's own name
  // is refused. Set true only where the user named the file and a link to a
  // file elsewhere is what they meant.
  bool follow_links = false;
};

// What a refused or failed open or read gives: the cause and the system's
// errno where there is one.
struct OutsideFileStatus {
  OutsideFileError error = OutsideFileError::kNone;
  int os_error = 0;
  // For kTooLarge: the cap, in bytes, that the file went beyond.
  int64_t max_size = 0;

  bool ok() const { return error == OutsideFileError::kNone; }
  // os_error, or for a refusal without one the nearest errno (EFBIG for
  // kTooLarge, EINVAL for kNotRegular, ELOOP for kLink), for readers whose
  // log line carries a system error; 0 when ok.
  int ErrnoValue() const;
  // For log lines: "not a regular file", "larger than 4194304 bytes",
  // "read failed: Input/output error".
  std::string ToString() const;
};

// An open file, ready for blocking reads from its start.
struct OpenedOutsideFile {
  File file;          // valid only when status.ok()
  int64_t size = 0;   // the size fstat gave at the open
  OutsideFileStatus status;

  bool ok() const { return status.ok(); }
};

// Opens read-only (close-on-exec, non-blocking during the open), refuses
// anything but a regular file (and a link unless options.follow_links) and
// sizes beyond options.max_size, then clears the non-blocking flag.
OpenedOutsideFile OpenOutsideFile(const FilePath& path,
                                  const OutsideFileOptions& options);
OpenedOutsideFile OpenOutsideFile(const std::filesystem::path& path,
                                  const OutsideFileOptions& options);
// The same open of `name` relative to the open folder `dir_fd` (openat), for
// walks that hold each folder open so that no folder on the way can be
// swapped for a link between the listing and the open.
OpenedOutsideFile OpenOutsideFileAt(int dir_fd, const std::string& name,
                                    const OutsideFileOptions& options);

// The whole content. A file that grows past options.max_size while it is
// read (or a special file reporting size 0 that keeps giving bytes) is
// refused as kTooLarge; nothing beyond the cap is ever held.
struct OutsideFileContent {
  std::string data;   // empty unless status.ok()
  OutsideFileStatus status;

  bool ok() const { return status.ok(); }
};

OutsideFileContent ReadOutsideFile(const FilePath& path,
                                   const OutsideFileOptions& options);
OutsideFileContent ReadOutsideFile(const std::filesystem::path& path,
                                   const OutsideFileOptions& options);

// Reads the rest of an opened outside file, at most `max_size` bytes, with
// the same rules as ReadOutsideFile.
OutsideFileContent ReadOpenedOutsideFile(OpenedOutsideFile& opened,
                                         int64_t max_size);

}  // namespace base

#endif  // BASE_OUTSIDE_FILE_H_
