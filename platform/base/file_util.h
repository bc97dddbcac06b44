// Files and folders over POSIX. Every operation answers with a value
// (bool or File::Error); on a false answer errno holds the system's cause.
#ifndef BASE_FILE_UTIL_H_
#define BASE_FILE_UTIL_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_path.h"

namespace base {

using FileTime = std::chrono::system_clock::time_point;

class File {
 public:
  enum Flags : uint32_t {
    FLAG_OPEN = 1 << 0,            // Opens an existing file.
    FLAG_CREATE = 1 << 1,          // Creates a new file; fails if it exists.
    FLAG_OPEN_ALWAYS = 1 << 2,     // Opens, creating it when missing.
    FLAG_CREATE_ALWAYS = 1 << 3,   // Creates, replacing an existing file.
    FLAG_OPEN_TRUNCATED = 1 << 4,  // Opens an existing file, emptied.
    FLAG_READ = 1 << 5,
    FLAG_WRITE = 1 << 6,
    FLAG_APPEND = 1 << 7,
    // Sharing modes of other systems; files here are always shared.
    FLAG_WIN_SHARE_DELETE = 1 << 8,
    FLAG_WIN_EXCLUSIVE_READ = 1 << 9,
    FLAG_WIN_EXCLUSIVE_WRITE = 1 << 10,
  };

  enum Error {
    FILE_OK = 0,
    FILE_ERROR_FAILED = -1,
    FILE_ERROR_IN_USE = -2,
    FILE_ERROR_EXISTS = -3,
    FILE_ERROR_NOT_FOUND = -4,
    FILE_ERROR_ACCESS_DENIED = -5,
    FILE_ERROR_TOO_MANY_OPENED = -6,
    FILE_ERROR_NO_MEMORY = -7,
    FILE_ERROR_NO_SPACE = -8,
    FILE_ERROR_NOT_A_DIRECTORY = -9,
    FILE_ERROR_INVALID_OPERATION = -10,
    FILE_ERROR_SECURITY = -11,
    FILE_ERROR_ABORT = -12,
    FILE_ERROR_NOT_A_FILE = -13,
    FILE_ERROR_NOT_EMPTY = -14,
    FILE_ERROR_INVALID_URL = -15,
    FILE_ERROR_IO = -16,
  };

  struct Info {
    int64_t size = 0;
    bool is_directory = false;
    bool is_symbolic_link = false;
    FileTime last_modified;
    FileTime last_accessed;
    // Birth time where the file system records it, else the status change
    // time.
    FileTime creation_time;
  };

  File() = default;
  File(const FilePath& path, uint32_t flags);
  // Takes ownership of an open descriptor.
  explicit File(int fd);
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  void Initialize(const FilePath& path, uint32_t flags);
  bool IsValid() const { return fd_ >= 0; }
  Error error_details() const { return error_; }
  // errno of the failed open, 0 when it succeeded.
  int os_error() const { return os_error_; }
  int GetPlatformFile() const { return fd_; }
  int TakePlatformFile();
  void Close();

  // Byte counts, or -1 on error. Write and WriteAtCurrentPos write
  // everything unless an error occurs.
  int Read(int64_t offset, char* data, int size);
  int ReadAtCurrentPos(char* data, int size);
  int Write(int64_t offset, const char* data, int size);
  int WriteAtCurrentPos(const char* data, int size);
  bool WriteAtCurrentPosAndCheck(std::string_view data);
  int64_t Seek(int64_t offset);  // from the start; -1 on error
  int64_t GetLength() const;
  bool SetLength(int64_t length);
  bool Flush();
  bool GetInfo(Info* info) const;

  static Error OSErrorToFileError(int saved_errno);
  static std::string ErrorToString(Error error);

 private:
  int fd_ = -1;
  Error error_ = FILE_ERROR_FAILED;
  int os_error_ = 0;
};

bool PathExists(const FilePath& path);
bool DirectoryExists(const FilePath& path);
bool IsDirectoryEmpty(const FilePath& path);

// Creates the folder and any missing parents (mode 0700). True when it
// exists as a folder afterwards. Below the profile root (SetProfileOwner)
// every folder on the way must be a folder, not a link, of the profile's
// owner; new ones are given to that owner.
bool CreateDirectory(const FilePath& path);
bool CreateDirectoryAndGetError(const FilePath& path, File::Error* error);

// An elevated run that works in a desktop user's profile: what it makes
// below `root` belongs to that user (uid:gid), as the user's own run would
// make it. An empty root ends it. Files made through File (with a create
// flag), WriteFile, AppendToFile, CopyFile and WriteFileAtomically are given
// away here, and a link in a file's place there is not written through; a
// writer that opens files itself calls AdoptNewFile.
void SetProfileOwner(const FilePath& root, uid_t uid, gid_t gid);
// Gives the file open as `fd` at `path` to the profile's owner when the path
// lies below the profile root and this process owns the file, which has no
// second name (a hard link). A file written by other means (a crash
// handler's plain system calls) is opened and given away afterwards.
void AdoptNewFile(int fd, const FilePath& path);

// Deletes a file, a symbolic link or an empty folder. A missing path counts
// as deleted.
bool DeleteFile(const FilePath& path);
// Deletes a path and, for a folder, everything below it. Symbolic links
// are removed, never followed.
bool DeletePathRecursively(const FilePath& path);

bool GetFileInfo(const FilePath& path, File::Info* info);
bool GetFileSize(const FilePath& path, int64_t* size);
bool TouchFile(const FilePath& path, FileTime last_accessed,
               FileTime last_modified);

bool ReadFileToString(const FilePath& path, std::string* contents);
// Reads at most `max_size` bytes; false (with the first `max_size` bytes in
// `*contents`) when the file is longer.
bool ReadFileToStringWithMaxSize(const FilePath& path, std::string* contents,
                                 size_t max_size);

// Creates or replaces the file with `data`.
bool WriteFile(const FilePath& path, std::string_view data);
bool AppendToFile(const FilePath& path, std::string_view data);
// Writes `data` to a temporary file beside `path`, flushes it and renames it
// over `path`, so readers see either the old or the new content; the file
// and then its folder are synced, so a power loss leaves one of the two. An
// existing file keeps its permission bits; a new one gets new_file_mode less
// the umask (by default private).
bool WriteFileAtomically(const FilePath& path, std::string_view data,
                         unsigned new_file_mode = 0600);

// Renames `from` to `to`, replacing a file at `to`.
bool ReplaceFile(const FilePath& from, const FilePath& to, File::Error* error);
bool Move(const FilePath& from, const FilePath& to);
// Copies one file's content (replacing `to`); folders are refused.
bool CopyFile(const FilePath& from, const FilePath& to);

bool GetCurrentDirectory(FilePath* path);
bool SetCurrentDirectory(const FilePath& path);
// The absolute, resolved form of an existing path; empty when it fails.
FilePath MakeAbsoluteFilePath(const FilePath& path);

bool GetTempDir(FilePath* path);
// A new private folder "<prefix>XXXXXX" in the temporary folder or `dir`.
bool CreateNewTempDirectory(std::string_view prefix, FilePath* new_dir);
bool CreateTemporaryDirInDir(const FilePath& dir, std::string_view prefix,
                             FilePath* new_dir);
// A new empty private file in `dir`.
bool CreateTemporaryFileInDir(const FilePath& dir, FilePath* temp_file);

}  // namespace base

#endif  // BASE_FILE_UTIL_H_
