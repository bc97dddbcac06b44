/*
 * Wraps POSIX files and folders in an owning File class and free functions that report failure
 * through their return values. File::Initialize turns flags into an open call and keeps the
 * outcome both as errno and as a File::Error; the whole-file read, write and copy helpers are
 * built on it. A process-wide profile owner, set by SetProfileOwner and guarded by a mutex,
 * changes how File, CreateDirectoryAndGetError and WriteFileAtomically create things below its
 * root, where new files and folders are handed to that owner. It has to be set before the calls it
 * is meant to affect.
 */
#include "base/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace base {

namespace {

// Whether the path lies below the profile root (SetProfileOwner).
bool BelowProfileRoot(const FilePath& path);

FileTime FromTimespec(const struct timespec& ts) {
  return FileTime(std::chrono::duration_cast<FileTime::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

struct timespec ToTimespec(FileTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      t.time_since_epoch())
                      .count();
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  long rem = static_cast<long>(ns % 1000000000);
  // Division rounds toward zero, but tv_nsec must lie in 0 to 999999999. A time of -1 ns gives
  // tv_sec 0 and rem -1, corrected to tv_sec -1 and tv_nsec 999999999.
  if (rem < 0) {
    rem += 1000000000;
    --ts.tv_sec;
  }
  ts.tv_nsec = rem;
  return ts;
}

// Retries a system call interrupted by a signal.
template <typename F>
auto NoEintr(F f) {
  // The callable must return a signed value with -1 for failure and leave errno set, as the loop
  // reads both.
  decltype(f()) r;
  do {
    r = f();
  } while (r == -1 && errno == EINTR);
  return r;
}

// Fills `info` from statx and answers false, with `info` untouched, when the path cannot be
// examined. With `follow` false a link is still described by its target, but marked as a link; a
// dangling link keeps its own data.
bool StatToInfo(const char* path, bool follow, File::Info* info) {
  struct statx sx;
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(AT_FDCWD, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  auto ts = [](const struct statx_timestamp& t) {
    struct timespec s;
    s.tv_sec = t.tv_sec;
    s.tv_nsec = t.tv_nsec;
    return FromTimespec(s);
  };
  info->size = static_cast<int64_t>(sx.stx_size);
  info->is_directory = S_ISDIR(sx.stx_mode);
  info->is_symbolic_link = S_ISLNK(sx.stx_mode);
  info->last_modified = ts(sx.stx_mtime);
  info->last_accessed = ts(sx.stx_atime);
  // Not every file system records a birth time. The mask tells whether the field was filled in; if
  // not, the status change time is used.
  info->creation_time =
      (sx.stx_mask & STATX_BTIME) ? ts(sx.stx_btime) : ts(sx.stx_ctime);
  if (!follow && info->is_symbolic_link) {
    // Report what the link points at when it resolves.
    File::Info target;
    // The nested call follows links, so it cannot come back to this branch. It fills a separate
    // Info, so a failure keeps the link's own values.
    if (StatToInfo(path, true, &target)) {
      target.is_symbolic_link = true;
      *info = target;
    }
  }
  return true;
}

// Loops because write may accept only part of the data. On failure the bytes already written stay
// in the file.
bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        NoEintr([&] { return ::write(fd, data.data() + done, data.size() - done); });
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Removes a file, link or whole folder tree, depth first. Something already missing counts as
// deleted, and a failure on one entry does not stop work on its siblings.
bool DeleteTree(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a link to a folder is unlinked and the folder's contents
  // are left alone.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT;
  DIR* dir = opendir(path.c_str());
  bool ok = true;
  if (dir) {
    // Names are collected and the folder closed before descending, so entries are not removed
    // under a running readdir and open descriptors do not pile up with depth.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    closedir(dir);
    for (const auto& name : names) ok &= DeleteTree(path + "/" + name);
  }
  // Tried even if opendir failed, since an empty folder that cannot be read may still be
  // removable.
  if (rmdir(path.c_str()) != 0 && errno != ENOENT) ok = false;
  return ok;
}

}  // namespace

// ---- File ----

File::File(const FilePath& path, uint32_t flags) { Initialize(path, flags); }

// Takes ownership: the descriptor is closed by this object unless TakePlatformFile releases it
// first.
File::File(int fd) : fd_(fd), error_(fd >= 0 ? FILE_OK : FILE_ERROR_FAILED) {}

File::File(File&& other) noexcept
    : fd_(other.fd_), error_(other.error_), os_error_(other.os_error_) {
  // Without this both objects would close the same descriptor. The moved-from object keeps its
  // error values.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // On self-assignment, Close would lose the very descriptor about to be taken over.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    error_ = other.error_;
    os_error_ = other.os_error_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

// Opens `path`, closing any file held before. On failure fd_ is -1 and os_error_ keeps the errno;
// on success both error fields are reset.
void File::Initialize(const FilePath& path, uint32_t flags) {
  Close();
  int open_flags = O_CLOEXEC;
  // O_EXCL makes creation fail with EEXIST if the name is taken, even by a dangling link.
  if (flags & FLAG_CREATE) open_flags |= O_CREAT | O_EXCL;
  if (flags & FLAG_CREATE_ALWAYS) open_flags |= O_CREAT | O_TRUNC;
  if (flags & FLAG_OPEN_ALWAYS) open_flags |= O_CREAT;
  if (flags & FLAG_OPEN_TRUNCATED) open_flags |= O_TRUNC;
  const bool read = flags & FLAG_READ;
  // FLAG_APPEND implies write access, so callers need not add FLAG_WRITE.
  const bool write = flags & (FLAG_WRITE | FLAG_APPEND);
  if (read && write)
    open_flags |= O_RDWR;
  else if (write)
    open_flags |= O_WRONLY;
  else
    open_flags |= O_RDONLY;
  if (flags & FLAG_APPEND) open_flags |= O_APPEND;
  // In the user's profile a link in the file's place is the user's to set:
  // never written through.
  if ((open_flags & O_CREAT) && BelowProfileRoot(path)) open_flags |= O_NOFOLLOW;
  if ((open_flags & (O_CREAT | O_TRUNC)) && !write) {
    // Creating or truncating needs write access.
    open_flags = (open_flags & ~O_RDONLY) | (read ? O_RDWR : O_WRONLY);
  }
  // The mode is reduced by the umask: 0666 under umask 022 gives 0644.
  fd_ = NoEintr([&] { return ::open(path.value().c_str(), open_flags, 0666); });
  if (fd_ < 0) {
    // errno is copied at once, before another call can change it.
    os_error_ = errno;
    error_ = OSErrorToFileError(os_error_);
    return;
  }
  // O_CREAT may also have opened an existing file, so AdoptNewFile decides by the file's owner and
  // link count.
  if (open_flags & O_CREAT) AdoptNewFile(fd_, path);
  os_error_ = 0;
  error_ = FILE_OK;
}

// Hands the descriptor to the caller, who must close it; this object becomes invalid and its
// destructor does nothing.
int File::TakePlatformFile() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void File::Close() {
  // Resetting fd_ makes a second Close do nothing, and keeps a number the system may reuse from
  // being closed again.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Reads at a given offset without moving the file position. The result is below `size` only at the
// end of the file; an error gives -1 even after some bytes were read.
int File::Read(int64_t offset, char* data, int size) {
  if (!IsValid() || size < 0) return -1;
  int done = 0;
  while (done < size) {
    const ssize_t n = NoEintr(
        [&] { return ::pread(fd_, data + done, size - done, offset + done); });
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

// Like Read, but starts at the file position and advances it, so successive calls walk through the
// file.
int File::ReadAtCurrentPos(char* data, int size) {
  if (!IsValid() || size < 0) return -1;
  int done = 0;
  while (done < size) {
    const ssize_t n = NoEintr([&] { return ::read(fd_, data + done, size - done); });
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

// Writes at an offset without moving the file position. On Linux a file opened with FLAG_APPEND
// gets the data at its end, whatever the offset.
int File::Write(int64_t offset, const char* data, int size) {
  if (!IsValid() || size < 0) return -1;
  int done = 0;
  while (done < size) {
    const ssize_t n = NoEintr(
        [&] { return ::pwrite(fd_, data + done, size - done, offset + done); });
    if (n < 0) return -1;
    done += static_cast<int>(n);
  }
  return done;
}

// Answers `size` or -1, with no partial count; after -1 the file may hold part of the data.
int File::WriteAtCurrentPos(const char* data, int size) {
  if (!IsValid() || size < 0) return -1;
  return WriteAll(fd_, std::string_view(data, size)) ? size : -1;
}

bool File::WriteAtCurrentPosAndCheck(std::string_view data) {
  return IsValid() && WriteAll(fd_, data);
}

int64_t File::Seek(int64_t offset) {
  if (!IsValid()) return -1;
  // The offset counts from the start of the file, and the result is the new position.
  return ::lseek(fd_, offset, SEEK_SET);
}

int64_t File::GetLength() const {
  struct stat st;
  if (!IsValid() || fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::SetLength(int64_t length) {
  // Growing a file fills the new part with zeros; the file position does not move.
  return IsValid() && NoEintr([&] { return ftruncate(fd_, length); }) == 0;
}

// fdatasync waits for the data and the metadata needed to read it back, such as the size, but not
// for timestamps.
bool File::Flush() { return IsValid() && fdatasync(fd_) == 0; }

bool File::GetInfo(Info* info) const {
  struct stat st;
  if (!IsValid() || fstat(fd_, &st) != 0) return false;
  info->size = st.st_size;
  info->is_directory = S_ISDIR(st.st_mode);
  // open has already followed any link, so the descriptor refers to the target.
  info->is_symbolic_link = false;
  info->last_modified = FromTimespec(st.st_mtim);
  info->last_accessed = FromTimespec(st.st_atim);
  // fstat has no birth time, so this is the status change time. GetFileInfo prefers the birth
  // time, so the two can differ for one file.
  info->creation_time = FromTimespec(st.st_ctim);
  return true;
}

// Several errno values share one Error, so the exact cause survives only in os_error_. Values not
// listed, such as ELOOP from a refused link, become FILE_ERROR_FAILED.
File::Error File::OSErrorToFileError(int saved_errno) {
  switch (saved_errno) {
    case 0:
      return FILE_OK;
    case EACCES:
    case EISDIR:
    case EROFS:
    case EPERM:
      return FILE_ERROR_ACCESS_DENIED;
    case EBUSY:
    case ETXTBSY:
      return FILE_ERROR_IN_USE;
    case EEXIST:
      return FILE_ERROR_EXISTS;
    case EIO:
      return FILE_ERROR_IO;
    case ENOENT:
      return FILE_ERROR_NOT_FOUND;
    case ENFILE:
    case EMFILE:
      return FILE_ERROR_TOO_MANY_OPENED;
    case ENOMEM:
      return FILE_ERROR_NO_MEMORY;
    case ENOSPC:
      return FILE_ERROR_NO_SPACE;
    case ENOTDIR:
      return FILE_ERROR_NOT_A_DIRECTORY;
    case ENOTEMPTY:
      return FILE_ERROR_NOT_EMPTY;
    default:
      return FILE_ERROR_FAILED;
  }
}

std::string File::ErrorToString(Error error) {
  // Without a default label a compiler can warn about an enumerator missing here; the return after
  // the switch covers values outside the enum.
  switch (error) {
    case FILE_OK: return "FILE_OK";
    case FILE_ERROR_FAILED: return "FILE_ERROR_FAILED";
    case FILE_ERROR_IN_USE: return "FILE_ERROR_IN_USE";
    case FILE_ERROR_EXISTS: return "FILE_ERROR_EXISTS";
    case FILE_ERROR_NOT_FOUND: return "FILE_ERROR_NOT_FOUND";
    case FILE_ERROR_ACCESS_DENIED: return "FILE_ERROR_ACCESS_DENIED";
    case FILE_ERROR_TOO_MANY_OPENED: return "FILE_ERROR_TOO_MANY_OPENED";
    case FILE_ERROR_NO_MEMORY: return "FILE_ERROR_NO_MEMORY";
    case FILE_ERROR_NO_SPACE: return "FILE_ERROR_NO_SPACE";
    case FILE_ERROR_NOT_A_DIRECTORY: return "FILE_ERROR_NOT_A_DIRECTORY";
    case FILE_ERROR_INVALID_OPERATION: return "FILE_ERROR_INVALID_OPERATION";
    case FILE_ERROR_SECURITY: return "FILE_ERROR_SECURITY";
    case FILE_ERROR_ABORT: return "FILE_ERROR_ABORT";
    case FILE_ERROR_NOT_A_FILE: return "FILE_ERROR_NOT_A_FILE";
    case FILE_ERROR_NOT_EMPTY: return "FILE_ERROR_NOT_EMPTY";
    case FILE_ERROR_INVALID_URL: return "FILE_ERROR_INVALID_URL";
    case FILE_ERROR_IO: return "FILE_ERROR_IO";
  }
  return "FILE_ERROR_FAILED";
}

// ---- free functions ----

bool PathExists(const FilePath& path) {
  // access follows links, so a dangling link counts as not existing, as does a path whose folders
  // may not be searched.
  return !path.empty() && access(path.value().c_str(), F_OK) == 0;
}

bool DirectoryExists(const FilePath& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return !path.empty() && stat(path.value().c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

bool IsDirectoryEmpty(const FilePath& path) {
  DIR* dir = opendir(path.value().c_str());
  // A folder that is missing or cannot be read also gives false, so false does not prove there are
  // entries.
  if (!dir) return false;
  bool empty = true;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

namespace {

// Whose profile it is and where it starts. BelowRoot relies on the root having no trailing
// separator.
struct ProfileOwner {
  std::string root;  // without a trailing separator
  uid_t uid;
  gid_t gid;
};
std::mutex g_profile_mutex;
std::optional<ProfileOwner> g_profile_owner;

// Returns a copy, so the lock is not held during file system calls; an operation keeps using the
// owner it started with even if SetProfileOwner runs meanwhile.
std::optional<ProfileOwner> CurrentProfileOwner() {
  std::lock_guard lock(g_profile_mutex);
  return g_profile_owner;
}

// The part of `path` below the root ("" for the root itself), or nullopt
// when it lies elsewhere.
std::optional<std::string> BelowRoot(const ProfileOwner& owner, const std::string& path) {
  if (path == owner.root) return std::string();
  // The separator test keeps out siblings that share a prefix. With root "/home/u" (7 characters),
  // "/home/u/x" gives "x", but "/home/user2" has 's' at index 7 and is refused.
  if (path.size() > owner.root.size() + 1 && path.compare(0, owner.root.size(), owner.root) == 0 &&
      path[owner.root.size()] == '/')
    return path.substr(owner.root.size() + 1);
  return std::nullopt;
}

// One folder of the profile: an existing one must be the owner's own folder,
// a missing one is made and given to the owner. The errno of a refusal.
int ProfileFolder(const ProfileOwner& owner, const std::string& dir) {
  // Making the folder first and reading EEXIST afterwards leaves no gap between a check and the
  // creation.
  if (mkdir(dir.c_str(), 0700) == 0) {
    // Ownership is changed through a descriptor opened with O_NOFOLLOW, so it applies to a real
    // folder and not to a link's target.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const int r = fchown(fd, owner.uid, owner.gid);
    // Saved because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return r == 0 ? 0 : e;
  }
  if (errno != EEXIST) return errno;
  struct stat st;
  // lstat, unlike stat, shows a link as a link, which the next test refuses with ELOOP.
  if (lstat(dir.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Someone else's folder in the profile is no place to put the user's files.
  if (st.st_uid != owner.uid) return EACCES;
  return 0;
}

bool BelowProfileRoot(const FilePath& path) {
  std::optional<ProfileOwner> owner = CurrentProfileOwner();
  // Tests whether BelowRoot found a value, not whether it is empty, so the root itself counts too.
  return owner && BelowRoot(*owner, path.value());
}

}  // namespace

// An empty root switches the profile rules off. Ownership of files and folders that already exist
// is not changed here.
void SetProfileOwner(const FilePath& root, uid_t uid, gid_t gid) {
  std::lock_guard lock(g_profile_mutex);
  if (root.empty()) {
    g_profile_owner.reset();
    return;
  }
  // The trailing separator is removed because BelowRoot expects the next character of a path to be
  // the separator.
  g_profile_owner = ProfileOwner{root.StripTrailingSeparators().value(), uid, gid};
}

// Gives a newly created file below the profile root to the profile's owner. The caller keeps `fd`
// open, and gets no word if the change of owner fails: the file then stays with its present owner.
void AdoptNewFile(int fd, const FilePath& path) {
  if (fd < 0) return;
  std::optional<ProfileOwner> owner = CurrentProfileOwner();
  if (!owner || !BelowRoot(*owner, path.value())) return;
  // The checks read the open descriptor, not the path, so they describe the same file that fchown
  // changes. A file the owner already has needs no change.
  struct stat st;
  // Only a file of this process's own with no second name: a link another
  // user made to a file of ours is not given away.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || st.st_uid == owner->uid || st.st_nlink != 1) return;
  if (fchown(fd, owner->uid, owner->gid) != 0) return;
}

// Makes `path` and its missing parents; an existing folder is a success. Below the profile root
// each folder also has to pass ProfileFolder. On failure both `error`, if given, and errno carry
// the reason, and folders made so far remain.
bool CreateDirectoryAndGetError(const FilePath& path, File::Error* error) {
  auto fail = [error](int e) {
    if (error) *error = File::OSErrorToFileError(e);
    // Set last, so callers of CreateDirectory, which passes no `error`, can still read the cause.
    errno = e;
    return false;
  };
  if (path.empty()) return fail(ENOENT);
  // Comes before the DirectoryExists shortcut, which follows links and does not look at owners.
  if (std::optional<ProfileOwner> owner = CurrentProfileOwner()) {
    const std::string target = path.StripTrailingSeparators().value();
    if (std::optional<std::string> rest = BelowRoot(*owner, target)) {
      // From the profile root inwards, each folder checked or made.
      std::string dir = owner->root;
      // The root itself is checked or made first. Its parent must exist, since mkdir makes a
      // single level.
      if (int e = ProfileFolder(*owner, dir); e != 0) return fail(e);
      size_t at = 0;
      while (at < rest->size()) {
        size_t end = rest->find('/', at);
        if (end == std::string::npos) end = rest->size();
        // Skips empty pieces: for "a//b" the ranges are 0-1, 2-2 and 3-4, so only "a" and "b" are
        // used.
        if (end > at) {
          dir += "/" + rest->substr(at, end - at);
          if (int e = ProfileFolder(*owner, dir); e != 0) return fail(e);
        }
        at = end + 1;
      }
      if (error) *error = File::FILE_OK;
      return true;
    }
  }
  if (DirectoryExists(path)) {
    if (error) *error = File::FILE_OK;
    return true;
  }
  // Create from the outermost missing folder inwards.
  std::vector<FilePath> missing;
  // Walks up until a folder exists. For "/a/b/c" with only "/a" present, the list is "/a/b/c",
  // "/a/b", and is then made in reverse.
  for (FilePath p = path.StripTrailingSeparators();; p = p.DirName()) {
    if (DirectoryExists(p)) break;
    missing.push_back(p);
    // "/" and "." are their own DirName; without this stop the walk would not end.
    if (p.DirName() == p) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->value().c_str(), 0700) == 0) continue;
    // Kept because DirectoryExists makes a system call that can change errno.
    const int e = errno;
    // Another thread or process may have created it meanwhile.
    if (!DirectoryExists(*it)) return fail(e == EEXIST ? ENOTDIR : e);
  }
  if (error) *error = File::FILE_OK;
  return true;
}

bool CreateDirectory(const FilePath& path) {
  return CreateDirectoryAndGetError(path, nullptr);
}

// Removes a file, a link itself or an empty folder; a folder with entries fails. A path that is
// already gone counts as success.
bool DeleteFile(const FilePath& path) {
  if (path.empty()) return false;
  struct stat st;
  if (lstat(path.value().c_str(), &st) != 0) return errno == ENOENT;
  const int r = S_ISDIR(st.st_mode) ? rmdir(path.value().c_str())
                                    : unlink(path.value().c_str());
  return r == 0 || errno == ENOENT;
}

bool DeletePathRecursively(const FilePath& path) {
  if (path.empty()) return false;
  return DeleteTree(path.value());
}

// Describes the target of a link, so is_symbolic_link is false here and a dangling link fails.
bool GetFileInfo(const FilePath& path, File::Info* info) {
  return !path.empty() && StatToInfo(path.value().c_str(), true, info);
}

bool GetFileSize(const FilePath& path, int64_t* size) {
  File::Info info;
  if (!GetFileInfo(path, &info)) return false;
  *size = info.size;
  return true;
}

bool TouchFile(const FilePath& path, FileTime last_accessed,
               FileTime last_modified) {
  // utimensat expects the access time first and the modification time second.
  const struct timespec times[2] = {ToTimespec(last_accessed),
                                    ToTimespec(last_modified)};
  return utimensat(AT_FDCWD, path.value().c_str(), times, 0) == 0;
}

// Reads up to the end of the file rather than trusting a reported size. `contents` may be null to
// test only whether the file can be read within the limit.
bool ReadFileToStringWithMaxSize(const FilePath& path, std::string* contents,
                                 size_t max_size) {
  if (contents) contents->clear();
  File file(path, File::FLAG_OPEN | File::FLAG_READ);
  if (!file.IsValid()) return false;
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n =
        NoEintr([&] { return ::read(file.GetPlatformFile(), buf, sizeof(buf)); });
    if (n < 0) return false;
    if (n == 0) break;
    // Cannot wrap around, because data never grows past max_size. A file of exactly max_size bytes
    // succeeds: room is 0, but the next read returns 0.
    const size_t room = max_size - data.size();
    if (static_cast<size_t>(n) > room) {
      // Too long: with a limit of 10 and 12 bytes read, the caller gets the first 10 and false.
      // After a read error `contents` stays empty instead.
      data.append(buf, room);
      if (contents) *contents = std::move(data);
      return false;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  if (contents) *contents = std::move(data);
  return true;
}

bool ReadFileToString(const FilePath& path, std::string* contents) {
  return ReadFileToStringWithMaxSize(path, contents,
                                     std::numeric_limits<size_t>::max());
}

// Truncates on opening, so a failed write leaves a shortened file; WriteFileAtomically keeps the
// old contents in that case.
bool WriteFile(const FilePath& path, std::string_view data) {
  File file(path, File::FLAG_CREATE_ALWAYS | File::FLAG_WRITE);
  return file.IsValid() && file.WriteAtCurrentPosAndCheck(data);
}

bool AppendToFile(const FilePath& path, std::string_view data) {
  // In append mode the system moves to the end before each write, so data added by others
  // meanwhile is not overwritten.
  File file(path, File::FLAG_OPEN_ALWAYS | File::FLAG_APPEND);
  return file.IsValid() && file.WriteAtCurrentPosAndCheck(data);
}

// Writes a temporary file beside `path` and renames it over the target, so readers see the old or
// the new contents, not a mixture. If `path` is a link, the link itself is replaced.
bool WriteFileAtomically(const FilePath& path, std::string_view data, unsigned new_file_mode) {
  if (path.empty()) return false;
  const FilePath dir = path.DirName();
  // A fresh name each time; created here with the mode a new file should
  // have, so the umask applies as to any other new file.
  std::string tmpl;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) return false;
    // The suffix keeps the file in the target's folder, as rename cannot cross file systems.
    tmpl = path.value() + ".tmp-";
    // The subtraction leaves out the terminating null, giving 36 characters: a byte of 40 picks
    // index 4, 'e'.
    for (unsigned char r : random) tmpl.push_back(kChars[r % (sizeof(kChars) - 1)]);
    fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                static_cast<mode_t>(new_file_mode & 07777));
    // Only a name already taken is worth another attempt.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  struct stat old;
  // An existing file's permission bits carry over, and fchmod is not subject to the umask. This
  // comes before AdoptNewFile because fchmod needs ownership or privilege.
  if (stat(path.value().c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
  AdoptNewFile(fd, path);
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  bool ok = WriteAll(fd, data) && fsync(fd) == 0;
  const int e = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && rename(tmpl.c_str(), path.value().c_str()) == 0) {
    // Make the rename itself durable.
    const int dfd = ::open(dir.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is already in place, so trouble with syncing the folder does not change the result.
    if (dfd >= 0) {
      fsync(dfd);
      ::close(dfd);
    }
    return true;
  }
  // If ok is still true the rename failed and errno is its own; it is saved before unlink can
  // change it.
  const int saved = ok ? errno : e;
  unlink(tmpl.c_str());
  errno = saved;
  return false;
}

// An existing `to` is replaced in one step. There is no fallback to copying: across file systems
// rename fails with EXDEV, reported as FILE_ERROR_FAILED.
bool ReplaceFile(const FilePath& from, const FilePath& to, File::Error* error) {
  if (rename(from.value().c_str(), to.value().c_str()) == 0) {
    if (error) *error = File::FILE_OK;
    return true;
  }
  if (error) *error = File::OSErrorToFileError(errno);
  return false;
}

bool Move(const FilePath& from, const FilePath& to) {
  return ReplaceFile(from, to, nullptr);
}

bool CopyFile(const FilePath& from, const FilePath& to) {
  // The source is opened and checked before the destination, so a missing source does not truncate
  // an existing `to`.
  File in(from, File::FLAG_OPEN | File::FLAG_READ);
  if (!in.IsValid()) return false;
  File::Info info;
  // Linux lets a folder be opened for reading, so it has to be ruled out here.
  if (!in.GetInfo(&info) || info.is_directory) {
    errno = EISDIR;
    return false;
  }
  File out(to, File::FLAG_CREATE_ALWAYS | File::FLAG_WRITE);
  if (!out.IsValid()) return false;
  char buf[65536];
  while (true) {
    const int n = in.ReadAtCurrentPos(buf, sizeof(buf));
    if (n < 0) return false;
    if (n == 0) return true;
    // A failure midway leaves a partial `to` behind.
    if (out.WriteAtCurrentPos(buf, n) != n) return false;
  }
}

bool GetCurrentDirectory(FilePath* path) {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof(buf))) return false;
  *path = FilePath(buf);
  return true;
}

// The current directory belongs to the whole process, so this changes what relative paths mean in
// every thread.
bool SetCurrentDirectory(const FilePath& path) {
  return chdir(path.value().c_str()) == 0;
}

// realpath resolves links and ".." against the file system, so the path must exist; on failure the
// result is empty.
FilePath MakeAbsoluteFilePath(const FilePath& path) {
  char buf[PATH_MAX];
  if (!realpath(path.value().c_str(), buf)) return FilePath();
  return FilePath(buf);
}

bool GetTempDir(FilePath* path) {
  // An empty TMPDIR is treated like an unset one.
  const char* tmp = getenv("TMPDIR");
  *path = FilePath(tmp && *tmp ? tmp : "/tmp");
  return true;
}

bool CreateTemporaryDirInDir(const FilePath& dir, std::string_view prefix,
                             FilePath* new_dir) {
  // mkdtemp needs the six X characters at the very end and overwrites them in place, so tmpl has
  // to be a writable string. The folder is made with mode 0700.
  std::string tmpl = dir.Append(std::string(prefix) + "XXXXXX").value();
  if (!mkdtemp(tmpl.data())) return false;
  *new_dir = FilePath(tmpl);
  return true;
}

bool CreateNewTempDirectory(std::string_view prefix, FilePath* new_dir) {
  FilePath tmp;
  if (!GetTempDir(&tmp)) return false;
  return CreateTemporaryDirInDir(tmp, prefix.empty() ? "zc" : prefix, new_dir);
}

// Creates an empty file and returns only its name, so the caller opens it again and is responsible
// for deleting it. Creating it here is what reserves the name.
bool CreateTemporaryFileInDir(const FilePath& dir, FilePath* temp_file) {
  std::string tmpl = dir.Append(".zc_tmp_XXXXXX").value();
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  *temp_file = FilePath(tmpl);
  return true;
}

}  // namespace base
