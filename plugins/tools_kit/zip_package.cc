/*
 * Packs files or whole folder trees into a zip archive and reports what was left out. PackFiles
 * takes listed paths, PackLogDirs walks folders first; both end in WriteSources, which fills a
 * hidden part file and renames it to the target only once the archive is complete. Each source is
 * opened, deflated into a staging file and only then copied in as one raw entry, so a failed read
 * leaves no half entry behind. A source that cannot be opened or read may get one more try through
 * a temporary copy. The size cap and test hooks are process-wide.
 */
#include "plugins/tools_kit/zip_package.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "base/file_util.h"
#include "base/logging.h"
#include "base/outside_file.h"
#include "base/time.h"
#include "base/utf_string_conversions.h"
#include "win/messages.h"
#include "win/path_resolver.h"

namespace zel::plugin::tools_kit {

namespace fs = std::filesystem;

namespace {

// OpenSource reads it anew for each open, so a new cap takes effect even in the middle of a
// running pack, from the next file on.
std::atomic<int64_t> g_file_size_cap{kDefaultPackFileSizeCap};

// Guards the four variables below. Hooks are called with it held and it is not recursive, so a
// hook must not call the setters or start a pack itself.
std::mutex g_hook_mutex;
ZipOpenHook g_open_hook;
ZipReadHook g_read_hook;
std::optional<uint64_t> g_write_limit;
std::string g_temp_dir;

// Zero means that no error is faked and the real open goes ahead; any other value is taken as the
// errno of a failed open.
int HookedOpenError(const std::string& path) {
  std::lock_guard lock(g_hook_mutex);
  return g_open_hook ? g_open_hook(path) : 0;
}

int HookedReadError(const std::string& path, uint64_t offset) {
  std::lock_guard lock(g_hook_mutex);
  return g_read_hook ? g_read_hook(path, offset) : 0;
}

std::optional<uint64_t> WriteLimit() {
  std::lock_guard lock(g_hook_mutex);
  return g_write_limit;
}

// The folder set for tests wins over the system's. The inner block ends the lock before the file
// system is asked.
std::string TempDir() {
  {
    std::lock_guard lock(g_hook_mutex);
    if (!g_temp_dir.empty()) return g_temp_dir;
  }
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : dir.string();
}

// Splits at both kinds of slash and drops empty parts, so Windows and POSIX paths compare alike. A
// leading slash is kept as a component "/" of its own: "/a//b" gives "/", "a", "b", and "C:\a\b"
// gives "C:", "a", "b".
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  std::string current;
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) out.push_back("/");
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

bool IsDrive(const std::string& c) {
  return c.size() == 2 && c[1] == ':' && std::isalpha(static_cast<unsigned char>(c[0]));
}

// Only a drive in first place ignores case: "c:" matches "C:", but "Logs" does not match "logs".
bool SameComponent(const std::string& a, const std::string& b, bool first) {
  if (first && IsDrive(a) && IsDrive(b)) return std::tolower(a[0]) == std::tolower(b[0]);
  return a == b;
}

// Joins components with "/", leaving out roots, drives, "." and "..".
std::string SafeName(const std::vector<std::string>& components, size_t from) {
  std::string name;
  for (size_t i = from; i < components.size(); ++i) {
    const std::string& c = components[i];
    // ".." is dropped, not resolved: "C:\a\..\b.txt" becomes "a/b.txt". No name made here can
    // start at a root or climb out of the folder it is unpacked to. The drive test uses the index
    // in the whole list, not the distance from `from`.
    if (c == "/" || c == "." || c == ".." || (i == 0 && IsDrive(c))) continue;
    if (!name.empty()) name += '/';
    name += c;
  }
  return name;
}

std::string FileName(const std::string& path) {
  std::vector<std::string> c = Components(path);
  return c.empty() ? std::string() : base::ScrubUTF8(c.back());
}

// Works on the text alone and answers with forward slashes: "C:\logs\x" gives "C:/logs", "/a.txt"
// gives "/", and a path of one component or none gives ".".
std::string ParentFolder(const std::string& path) {
  std::vector<std::string> c = Components(path);
  if (c.size() <= 1) return ".";
  std::string parent;
  for (size_t i = 0; i + 1 < c.size(); ++i) {
    if (c[i] == "/") {
      parent = "/";
      continue;
    }
    if (!parent.empty() && parent.back() != '/') parent += '/';
    parent += c[i];
  }
  return parent;
}

win::DWORD Win32Code(int os_error) { return win::Win32FromErrno(os_error); }

// Entry date: birth time where the file system keeps one, else the last
// write, in local time.
void GetFileZipTime(int fd, zip_fileinfo* info) {
  info->tmz_date = {};
  struct statx sx;
  time_t when = 0;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    when = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  } else {
    // The date stays all zeros; a missing time does not stop the file from being packed.
    return;
  }
  base::Time::Exploded local;
  base::Time::FromTimeT(when).LocalExplode(&local);
  if (!local.HasValidValues()) return;
  info->tmz_date.tm_sec = static_cast<uInt>(local.second);
  info->tmz_date.tm_min = static_cast<uInt>(local.minute);
  info->tmz_date.tm_hour = static_cast<uInt>(local.hour);
  info->tmz_date.tm_mday = static_cast<uInt>(local.day_of_month);
  // The zip library counts months from 0, Exploded from 1. The year is passed in full, which the
  // library accepts.
  info->tmz_date.tm_mon = static_cast<uInt>(local.month - 1);
  info->tmz_date.tm_year = static_cast<uInt>(local.year);
}

// write may take only part of the data, so the rest is offered again. A return of 0 counts as
// failure, since looping on it might never end.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// ---- the archive file, written through our own descriptor ----

struct ArchiveFile {
  int fd = -1;
  // Total of the bytes handed over, not the length of the file: minizip seeks back to fill in an
  // entry's header when the entry is closed, and those bytes count again.
  uint64_t written = 0;
};

// What is returned here comes back as `stream` in the other callbacks. It is the ArchiveFile that
// WriteSources passes as the opaque pointer; the file is open already, so name and mode are
// ignored.
voidpf ZCALLBACK ArchiveOpen(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK ArchiveRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* file = static_cast<ArchiveFile*>(stream);
  ssize_t n;
  do n = read(file->fd, buf, size);
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<uLong>(n);
}

uLong ZCALLBACK ArchiveWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* file = static_cast<ArchiveFile*>(stream);
  // The test limit acts like a full disk. With a limit of 100 and 90 bytes written, 10 more pass
  // and 11 fail, with nothing of the 11 written.
  if (std::optional<uint64_t> limit = WriteLimit(); limit && file->written + size > *limit) {
    errno = ENOSPC;
    // Any count other than `size` tells minizip that the write failed.
    return 0;
  }
  if (!WriteAll(file->fd, static_cast<const char*>(buf), size)) return 0;
  file->written += size;
  return size;
}

ZPOS64_T ZCALLBACK ArchiveTell(voidpf, voidpf stream) {
  off_t at = lseek(static_cast<ArchiveFile*>(stream)->fd, 0, SEEK_CUR);
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

long ZCALLBACK ArchiveSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  int whence = origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END : SEEK_SET;
  return lseek(static_cast<ArchiveFile*>(stream)->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

// The descriptor stays ours: it is closed after zipClose.
int ZCALLBACK ArchiveClose(voidpf, voidpf) { return 0; }
int ZCALLBACK ArchiveError(voidpf, voidpf) { return 0; }

// The version digit opens the third group and the variant bits open the fourth, so the text looks
// like xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx. That is 36 characters, plus the terminator that
// makes up the 37 of the buffer.
std::string RandomUuid() {
  std::random_device device;
  std::mt19937_64 generator((static_cast<uint64_t>(device()) << 32) ^ device());
  uint64_t hi = generator(), lo = generator();
  hi = (hi & ~0xF000ull) | 0x4000ull;                      // version 4
  lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);     // variant 1
  char text[37];
  snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
           static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
           static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return text;
}

// An unnamed file for compressed data: beside the archive, else in the
// temporary folder.
int OpenStagingFile(const fs::path& beside) {
  // O_TMPFILE makes a file without a name, which vanishes when its descriptor is closed. Not every
  // file system supports it, hence the second folder and then the named file below.
  for (const fs::path& dir : {beside, fs::path(TempDir())}) {
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  std::string name = TempDir() + "/zc_stage_" + RandomUuid();
  int fd = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Unlinked while still open, so this file too goes away with its descriptor and no caller has a
  // name to clean up.
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// ---- one file into one entry ----

struct Staged {
  uint64_t size = 0;        // bytes read from the source
  uint64_t compressed = 0;  // bytes in the staging file
  uint32_t crc = 0;
};

enum class StageResult { kDone, kReadFailed, kStageFailed };

// Streams raw deflate data to a descriptor it does not own. Call ok first, then Feed and
// SetRunLength as needed, and Finish once at the end; written is the full compressed size only
// after Finish. zlib's state points back at `zs_`, so the object must stay where it was built.
class Deflater {
 public:
  Deflater(int out_fd) : out_fd_(out_fd) {
    // Negative window bits leave out the zlib header and trailer, as zip entries hold bare deflate
    // data.
    ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&zs_);
  }
  bool ok() const { return ok_; }
  uint64_t written() const { return written_; }

  // `size` must fit zlib's 32-bit count; callers pass at most 1 MiB.
  bool Feed(const char* data, size_t size) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_.avail_in = static_cast<uInt>(size);
    do {
      if (!Step(Z_NO_FLUSH)) return false;
    } while (zs_.avail_out == 0);
    return zs_.avail_in == 0;
  }
  // Runs of zeros (holes of a sparse file) are coded run by run, which is
  // many times quicker than the matcher.
  bool SetRunLength(bool run_length) {
    int strategy = run_length ? Z_RLE : Z_DEFAULT_STRATEGY;
    if (strategy == strategy_) return true;
    // Changing the strategy can first push out data compressed under the old one. Z_BUF_ERROR says
    // that the output buffer was too small for it, so the call is repeated with an emptied buffer
    // until zlib answers Z_OK. Feed has used up its input by then, so `next_in` holds nothing that
    // could be coded twice.
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(out_);
      zs_.avail_out = sizeof(out_);
      int r = deflateParams(&zs_, Z_DEFAULT_COMPRESSION, strategy);
      if (!Flush()) return false;
      if (r == Z_OK) break;
      if (r != Z_BUF_ERROR) return false;
    }
    strategy_ = strategy;
    return true;
  }
  bool Finish() {
    zs_.avail_in = 0;
    int r;
    // Z_FINISH has to be repeated with fresh output space until Z_STREAM_END; stopping sooner
    // would cut off the end of the stream.
    do {
      zs_.next_out = reinterpret_cast<Bytef*>(out_);
      zs_.avail_out = sizeof(out_);
      r = deflate(&zs_, Z_FINISH);
      if (r == Z_STREAM_ERROR || !Flush()) return false;
    } while (r != Z_STREAM_END);
    return true;
  }

 private:
  bool Step(int flush) {
    zs_.next_out = reinterpret_cast<Bytef*>(out_);
    zs_.avail_out = sizeof(out_);
    // Z_BUF_ERROR is let through: it only means that this call could make no progress.
    if (deflate(&zs_, flush) == Z_STREAM_ERROR) return false;
    return Flush();
  }
  bool Flush() {
    // Holds only if `avail_out` was reset to the full buffer before the zlib call, as each caller
    // does.
    size_t produced = sizeof(out_) - zs_.avail_out;
    if (produced && !WriteAll(out_fd_, out_, produced)) return false;
    written_ += produced;
    return true;
  }

  z_stream zs_{};
  int out_fd_;
  bool ok_ = false;
  int strategy_ = Z_DEFAULT_STRATEGY;
  uint64_t written_ = 0;
  char out_[1 << 16];
};

// Deflates up to `size` bytes of the source into the staging file. Holes
// are not read: they are zeros, coded as runs. A source cut short meanwhile
// ends where it ends.
StageResult Stage(int src, const std::string& source, uint64_t size, int staging, Staged* out, int* os_error) {
  // On the heap because the object carries a 64 KiB output buffer.
  auto deflater = std::make_unique<Deflater>(staging);
  if (!deflater->ok()) return StageResult::kStageFailed;
  // Kept between calls, one per thread, so that packing many small files does not allocate 1 MiB
  // each time.
  static thread_local std::vector<char> buffer(1 << 20);
  static const std::vector<char> zeros(1 << 20);
  // Checksum of one full block of zeros, worked out once and reused for each full block of a hole.
  static const uint32_t zeros_crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()),
                                                                static_cast<uInt>(zeros.size())));
  uLong crc = crc32(0, nullptr, 0);
  uint64_t at = 0;
  while (at < size) {
    // Moves the descriptor's file position, which is harmless here because the reads below are
    // preads with their own offset.
    off_t data = lseek(src, static_cast<off_t>(at), SEEK_DATA);
    // If the file system cannot tell holes from data, the call fails and the position counts as
    // data, so the bytes are simply read.
    uint64_t data_at = data < 0 ? at : std::min<uint64_t>(data, size);
    if (data < 0 && errno == ENXIO) {
      // A hole to the end, or the end itself when the file was cut short.
      struct stat st;
      if (fstat(src, &st) != 0 || static_cast<uint64_t>(st.st_size) <= at) break;
      data_at = std::min<uint64_t>(st.st_size, size);
    }
    // A hole of 2.5 MiB is fed as two blocks of 1 MiB and one of 0.5 MiB. The full blocks only
    // combine the stored checksum with the running one; the last is summed byte by byte.
    if (data_at > at) {
      if (!deflater->SetRunLength(true)) return StageResult::kStageFailed;
      for (; at < data_at;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(data_at - at, zeros.size()));
        if (!deflater->Feed(zeros.data(), n)) return StageResult::kStageFailed;
        crc = n == zeros.size() ? crc32_combine(crc, zeros_crc, static_cast<z_off_t>(n))
                                : crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(n));
        at += n;
      }
      // Starts over at the top to look for data from the new position, or to end when the hole
      // reached `size`.
      continue;
    }
    off_t hole = lseek(src, static_cast<off_t>(at), SEEK_HOLE);
    // The lower bound of at + 1 guarantees progress even if the file changed and a hole is now
    // reported right at `at`. Without hole support the rest up to `size` is one stretch of data.
    const uint64_t data_end = hole < 0 ? size : std::clamp<uint64_t>(hole, at + 1, size);
    if (!deflater->SetRunLength(false)) return StageResult::kStageFailed;
    while (at < data_end) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(data_end - at, buffer.size()));
      ssize_t n;
      if (int hooked = HookedReadError(source, at)) {
        errno = hooked;
        n = -1;
      } else {
        n = pread(src, buffer.data(), want, static_cast<off_t>(at));
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *os_error = errno;
        return StageResult::kReadFailed;
      }
      if (n == 0) {
        // The file became shorter than it was when opened. Lowering `size` ends the outer loop as
        // well, and what was read so far becomes the entry.
        size = at;
        break;
      }
      if (!deflater->Feed(buffer.data(), static_cast<size_t>(n))) return StageResult::kStageFailed;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
      at += static_cast<uint64_t>(n);
    }
  }
  if (!deflater->Finish()) return StageResult::kStageFailed;
  // May be less than the size asked for, so the entry must be closed with this value and not with
  // the size seen at the open.
  out->size = at;
  out->compressed = deflater->written();
  out->crc = static_cast<uint32_t>(crc);
  return StageResult::kDone;
}

// A file a folder's walk found: opened again relative to the walked folder,
// one folder at a time, so that no folder on the way can have been swapped
// for a link since the listing.
struct WalkedFile {
  // Shared by the files of one walk: the top folder's descriptor stays open until the last Source
  // that refers to it is gone.
  std::shared_ptr<const base::File> root;
  std::vector<std::string> folders;  // from the root to the file's folder
  std::string name;
};

// One file to pack: the name its entry is made from and where it is read.
struct Source {
  std::string name_path;
  // Empty when the path could not be resolved; WriteSources reports such a source and does not try
  // to open it.
  std::optional<fs::path> file;  // its path: opened by it unless walked, and named in hooks
  std::optional<WalkedFile> walked;
};

// Keeps links and missing folders apart from other failures, because AddFileToZip refuses a link
// outright but lets other open errors go on to the copy.
base::OutsideFileStatus FolderOpenStatus(int os_error) {
  switch (os_error) {
    case ELOOP: return {base::OutsideFileError::kLink, os_error};
    case ENOENT:
    case ENOTDIR: return {base::OutsideFileError::kNotFound, os_error};
    case EACCES:
    case EPERM: return {base::OutsideFileError::kAccessDenied, os_error};
    default: return {base::OutsideFileError::kFailed, os_error};
  }
}

// The folder `folders` below the open folder `root`, each opened relative
// to its parent and never through a link; invalid with errno set on failure.
base::File OpenFolderBelow(int root, const std::vector<std::string>& folders) {
  int at = root;
  base::File current;
  if (folders.empty()) {
    // The caller gets a descriptor of its own and can close it without closing `root`. Both share
    // one read position, though, so a second listing through `root` would start where the first
    // one stopped; WalkFolder lists the top folder once.
    int fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? base::File() : base::File(fd);
  }
  for (const std::string& folder : folders) {
    int fd;
    do fd = openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // With O_DIRECTORY a link answers ENOTDIR: name it a link.
      struct stat st;
      if (errno == ENOTDIR && fstatat(at, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
      return base::File();
    }
    // The parent was needed only for the openat above. From here on `at` borrows the descriptor
    // that `current` holds, while `root` remains the caller's.
    current = base::File(fd);
    at = fd;
  }
  return current;
}

base::OpenedOutsideFile OpenSource(const Source& source) {
  const base::OutsideFileOptions options{.max_size = PackFileSizeCap(), .follow_links = false};
  // A listed file is opened by its path, a walked one through its folders. The size cap and the
  // refusal of links apply to both.
  if (!source.walked) return base::OpenOutsideFile(*source.file, options);
  const WalkedFile& walked = *source.walked;
  base::File folder = OpenFolderBelow(walked.root->GetPlatformFile(), walked.folders);
  if (!folder.IsValid()) {
    base::OpenedOutsideFile failed;
    failed.status = FolderOpenStatus(errno);
    return failed;
  }
  return base::OpenOutsideFileAt(folder.GetPlatformFile(), walked.name, options);
}

enum class Added {
  kYes,
  kNo,          // left out; `reason` says why when it is a loss
  kNeedCopy,    // the open or a read failed: a copy may still work
  kArchiveBad,  // the archive could not be written: the pack fails
};

// Nothing touches the archive before staging has succeeded, so results up to that point leave it
// intact. `from.file` must be set. On kNo and kNeedCopy `reason` holds the text for the report, or
// is empty for an empty file.
Added AddFileToZip(zipFile zip, const Source& from, bool first_open, const std::string& entry,
                   const std::string& display, const fs::path& staging_dir, std::string* reason) {
  const fs::path& file = *from.file;
  // The hook is asked for the first open only; otherwise a faked error would fail the attempt with
  // the copy too.
  int hooked = first_open ? HookedOpenError(file.string()) : 0;
  base::OpenedOutsideFile source;
  if (hooked) {
    source.status = {base::OutsideFileError::kFailed, hooked};
  } else {
    source = OpenSource(from);
  }
  if (!source.ok()) {
    // Links, special files and files over the cap are refused for good with kNo, so the copy step
    // cannot bring them in after all. Other errors ask for a copy.
    switch (source.status.error) {
      case base::OutsideFileError::kLink:
        LOG(WARNING) << "Left out link :" << display;
        *reason = kLeftOutLink;
        return Added::kNo;
      case base::OutsideFileError::kNotRegular:
        LOG(WARNING) << "Left out, not a regular file :" << display;
        *reason = kLeftOutNotRegular;
        return Added::kNo;
      case base::OutsideFileError::kTooLarge:
        LOG(WARNING) << "Left out, larger than " << PackFileSizeCap() << " bytes :" << display;
        *reason = kLeftOutTooLarge;
        return Added::kNo;
      default:
        LOG(ERROR) << "Failed to open file :" << display << ", err:" << Win32Code(source.status.os_error);
        *reason = source.status.error == base::OutsideFileError::kNotFound ? kLeftOutNotFound : kLeftOutFailed;
        return Added::kNeedCopy;
    }
  }
  if (source.size <= 0) {
    LOG(ERROR) << "Failed to GetFileSizeEx :" << display << ", err:0, size:0";
    reason->clear();  // an empty file is no loss
    return Added::kNo;
  }
  const int fd = source.file.GetPlatformFile();
  const uint64_t size = static_cast<uint64_t>(source.size);
  int staging = OpenStagingFile(staging_dir);
  if (staging < 0) {
    LOG(ERROR) << "Failed to stage :" << display << ", err:" << Win32Code(errno);
    *reason = kLeftOutFailed;
    return Added::kNo;
  }
  Staged staged;
  int read_error = 0;
  StageResult stage = Stage(fd, file.string(), size, staging, &staged, &read_error);
  if (stage != StageResult::kDone) {
    close(staging);
    *reason = kLeftOutFailed;
    // Only a failed read asks for a copy. When the staging file itself could not be written, the
    // file is left out at once.
    if (stage == StageResult::kReadFailed) {
      LOG(ERROR) << "Failed to MapViewOfFile :" << display << ", err:" << Win32Code(read_error);
      return Added::kNeedCopy;
    }
    LOG(ERROR) << "Failed to stage :" << display << ", err:" << Win32Code(errno);
    return Added::kNo;
  }
  zip_fileinfo info{};
  GetFileZipTime(fd, &info);
  // Has to be known before the entry's header is written, which is one reason for staging first.
  // Both sizes count: data that does not compress can come out larger than it went in, and `size`
  // is the upper bound of what was read.
  const bool zip64 = std::max(size, staged.compressed) >= kZip64Threshold;
  int err = zipOpenNewFileInZip4_64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 1 /* raw: deflated already */, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0x800 /* names in UTF-8 */,
                                    zip64 ? 1 : 0);
  if (err != ZIP_OK) {
    close(staging);
    LOG(ERROR) << "Failed to zipOpenNewFileInZip :" << display << ", err:" << err;
    // From here on an error may leave part of an entry in the archive, so the pack as a whole
    // fails and not just this file.
    return Added::kArchiveBad;
  }
  static thread_local std::vector<char> buffer(1 << 20);
  // Staging left the position at the end of the compressed data.
  bool copied = lseek(staging, 0, SEEK_SET) == 0;
  for (uint64_t at = 0; copied && err == ZIP_OK && at < staged.compressed;) {
    ssize_t n = read(staging, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // The end of the file before `staged.compressed` bytes have passed counts as an error too;
    // otherwise this loop would not end.
    if (n <= 0) {
      copied = false;
      break;
    }
    err = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n));
    at += static_cast<uint64_t>(n);
  }
  close(staging);
  if (err != ZIP_OK || !copied) {
    LOG(ERROR) << "Failed to zipWriteInFileInZip :" << display << ", err:" << (err != ZIP_OK ? err : ZIP_ERRNO);
    return Added::kArchiveBad;
  }
  // In raw mode minizip sees compressed bytes only, so it has to be told the original size and the
  // checksum.
  err = zipCloseFileInZipRaw64(zip, staged.size, staged.crc);
  if (err != ZIP_OK) {
    LOG(ERROR) << "Failed to zipCloseFileInZip :" << display << ", err:" << err;
    return Added::kArchiveBad;
  }
  return Added::kYes;
}

// A private copy of a source, for a file the first open or read failed on.
bool CopyFile(base::OpenedOutsideFile& in, const fs::path& from, const std::string& to) {
  // O_EXCL and O_NOFOLLOW make sure that a new file is created and nothing already under that name
  // is written to. Mode 0600 keeps the copy private to this user.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return false;
  const int fd = in.file.GetPlatformFile();
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  // Reads until the end of the file rather than to a known size. Holes are copied as plain zeros.
  for (uint64_t at = 0;;) {
    ssize_t n;
    if (int hooked = HookedReadError(from.string(), at)) {
      errno = hooked;
      n = -1;
    } else {
      n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    at += static_cast<uint64_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (close(out) != 0) ok = false;
  return ok;
}

// Opens the source afresh, as the first failure may have been a passing one, and packs from the
// copy. The copy is removed on every path that may have created it.
Added AddFileCopyToZip(zipFile zip, const Source& source, const std::string& entry, const std::string& display,
                       const fs::path& staging_dir, const std::string& temp_dir, std::string* reason) {
  base::OpenedOutsideFile in = OpenSource(source);
  if (in.status.error == base::OutsideFileError::kNotFound) {
    LOG(ERROR) << "PathExists :" << display;
    *reason = kLeftOutNotFound;
    return Added::kNo;
  }
  const std::string copy = temp_dir + "/" + RandomUuid();
  if (!in.ok() || !CopyFile(in, *source.file, copy)) {
    LOG(ERROR) << "CopyFile :" << display;
    unlink(copy.c_str());
    *reason = kLeftOutFailed;
    return Added::kNo;
  }
  // Without a walked part the copy is opened by its path. `name_path` can stay empty because the
  // entry name and display name are passed in.
  Added added = AddFileToZip(zip, Source{{}, copy, {}}, false, entry, display, staging_dir, reason);
  unlink(copy.c_str());
  // There is one retry only: a copy that fails as well leaves the file out, with the reason
  // AddFileToZip has set. kArchiveBad is passed on.
  return added == Added::kNeedCopy ? Added::kNo : added;
}

// `name` becomes a folder in front of the entry names, unless it is empty. The parent of
// `relative_path` is the part cut off the front of each source's path.
struct PackEntry {
  std::string name;
  std::string relative_path;
  std::vector<Source> sources;  // ascending by name_path
};

// Files that are left out do not make the pack fail: kZipWritten is returned even if no file got
// in. Only trouble with the archive itself gives kZipCannotCreate.
int WriteSources(const std::string& dst, const std::vector<PackEntry>& entries, std::vector<PacketLeftOut>* left_out) {
  std::optional<fs::path> archive = dst.empty() ? std::nullopt : win::ResolveWindowsPath(dst);
  if (!archive || archive->filename().empty()) return kZipCannotCreate;
  const fs::path folder = archive->parent_path().empty() ? fs::path(".") : archive->parent_path();
  // In the same folder as the target, so that the rename at the end stays within one file system
  // and replaces the target in one step. "out.zip" is built as ".out.zip.", a random id and
  // ".part".
  const fs::path part = folder / ("." + archive->filename().string() + "." + RandomUuid() + ".part");
  ArchiveFile file;
  file.fd = open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file.fd < 0) return kZipCannotCreate;
  base::AdoptNewFile(file.fd, base::FilePath(part.string()));
  zlib_filefunc64_def io{ArchiveOpen, ArchiveRead, ArchiveWrite, ArchiveTell, ArchiveSeek,
                         ArchiveClose, ArchiveError, &file};
  zipFile zip = zipOpen2_64(part.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  // For use while the descriptor is still open and after minizip has let go of the archive.
  auto fail = [&] {
    close(file.fd);
    unlink(part.c_str());
    return kZipCannotCreate;
  };
  if (!zip) return fail();
  const std::string temp_dir = TempDir();
  bool archive_bad = false;
  for (const PackEntry& entry : entries) {
    const std::string base = ParentFolder(entry.relative_path);
    const std::string prefix = SafeName(Components(base::ScrubUTF8(entry.name)), 0);
    for (const Source& source : entry.sources) {
      // With `relative_path` "C:\logs\x" the base is "C:/logs", so "C:\logs\x\a.txt" becomes
      // "x/a.txt", and with the entry name "app" it becomes "app/x/a.txt".
      std::string name = base::ScrubUTF8(GetZipEntryName(source.name_path, base));
      if (!prefix.empty()) name = prefix + "/" + name;
      const std::string display = FileName(source.name_path);
      std::string reason;
      Added added = Added::kNo;
      bool need_copy = false;
      // A path made only of roots and dots leaves no name. With a prefix that shows up as "app/",
      // which would stand for a folder, hence the second test.
      if (name.empty() || name.back() == '/') {
        reason = kLeftOutNotFound;
      } else if (!source.file) {
        LOG(ERROR) << "Failed to open file :" << display << ", err:" << win::ERROR_PATH_NOT_FOUND;
        reason = kLeftOutNotFound;
      } else {
        added = AddFileToZip(zip, source, true, name, display, folder, &reason);
        if (added == Added::kNeedCopy) {
          need_copy = true;
          added = AddFileCopyToZip(zip, source, name, display, folder, temp_dir, &reason);
        }
      }
      if (added == Added::kArchiveBad) {
        archive_bad = true;
        break;
      }
      // An empty file is logged here but not reported, since its reason is empty.
      if (added != Added::kYes) {
        LOG(ERROR) << "Failed to write zip:" << display << ", need copy :" << (need_copy ? 1 : 0);
        if (left_out && !reason.empty()) left_out->push_back({base::ScrubUTF8(source.name_path), reason});
      }
    }
    if (archive_bad) break;
  }
  // zipClose comes first in the condition so that it runs for a bad archive too: it frees
  // minizip's state and may still use the descriptor that fail() closes.
  if (zipClose(zip, nullptr) != ZIP_OK || archive_bad) return fail();
  // Closed before the rename, so that a late write error leaves an existing target as it was.
  // fail() is not used here because it would close the descriptor a second time.
  if (close(file.fd) != 0 || rename(part.c_str(), archive->c_str()) != 0) {
    unlink(part.c_str());
    return kZipCannotCreate;
  }
  return kZipWritten;
}

// Relative paths count as Windows form as well, so WalkFolder joins names below "logs" with a
// backslash.
bool IsWindowsForm(const std::string& path) { return !path.empty() && path[0] != '/'; }

// The regular files below a folder, keyed by their path in the folder's own
// form; what cannot be taken is logged and named in `left_out`. Each folder
// is opened relative to its parent, never through a link.
void WalkFolder(const std::string& dir, std::map<std::string, Source>* files, std::vector<PacketLeftOut>* left_out) {
  if (dir.empty()) return;
  auto leave = [&](const std::string& path, const char* reason) {
    if (left_out) left_out->push_back({base::ScrubUTF8(path), reason});
  };
  std::optional<fs::path> root = win::ResolveWindowsPath(dir);
  std::error_code ec;
  // Looks at the path itself and not at a link's target, so a link given as the top folder is seen
  // and refused below.
  fs::file_status status = root ? fs::symlink_status(*root, ec) : fs::file_status();
  if (!root || ec || !fs::exists(status)) {
    LOG(WARNING) << "Pack folder not found :" << base::ScrubUTF8(dir);
    return leave(dir, kLeftOutNotFound);
  }
  if (fs::is_symlink(status)) {
    LOG(WARNING) << "Left out folder link :" << base::ScrubUTF8(dir);
    return leave(dir, kLeftOutLink);
  }
  if (!fs::is_directory(status)) {
    LOG(WARNING) << "Pack folder is not a folder :" << base::ScrubUTF8(dir);
    return leave(dir, kLeftOutNotFolder);
  }
  const char separator = IsWindowsForm(dir) ? '\\' : '/';
  std::string top = dir;
  while (top.size() > 1 && (top.back() == '\\' || top.back() == '/')) top.pop_back();
  // An empty top makes the children of "/" read "/etc" and not "//etc". `unreadable` turns it back
  // into "/" for the report.
  if (top == "/") top.clear();
  auto unreadable = [&](const std::string& text, int os_error) {
    LOG(WARNING) << "Pack folder not readable :" << base::ScrubUTF8(text) << ", err:" << Win32Code(os_error);
    leave(text.empty() ? std::string("/") : text, kLeftOutFailed);
  };
  int root_fd;
  // O_NOFOLLOW again, because the path may have become a link since it was checked above.
  do root_fd = open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (root_fd < 0 && errno == EINTR);
  if (root_fd < 0) return unreadable(top, errno);
  auto held = std::make_shared<const base::File>(root_fd);
  struct Pending {
    std::vector<std::string> folders;
    fs::path path;
    std::string text;
  };
  // An explicit stack: the depth of a folder tree is not ours to choose.
  // Pending folders are named, not held open, so a wide tree costs no
  // descriptors.
  std::vector<Pending> pending = {{{}, *root, top}};
  // Takes the newest folder first. The order does not matter to the result, as the map sorts the
  // files by path.
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    // Goes down from the top folder again for each pending folder, at the price of one open per
    // level.
    base::File opened = OpenFolderBelow(held->GetPlatformFile(), folder.folders);
    DIR* listing = opened.IsValid() ? fdopendir(opened.GetPlatformFile()) : nullptr;
    if (!listing) {
      unreadable(folder.text, errno);
      continue;
    }
    // closedir closes the descriptor, so the File must give it up or it would be closed twice. Had
    // fdopendir failed, the File would still own it and close it.
    opened.TakePlatformFile();  // the listing owns it now
    const int fd = dirfd(listing);
    for (;;) {
      // readdir answers null both at the end and on an error; only a changed errno tells them
      // apart. Files found before an error are kept.
      errno = 0;
      const dirent* item = readdir(listing);
      if (!item) {
        if (errno != 0) unreadable(folder.text, errno);
        break;
      }
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = folder.text + separator + name;
      struct stat st;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        leave(child, kLeftOutFailed);
      } else if (S_ISLNK(st.st_mode)) {
        LOG(WARNING) << "Left out link :" << base::ScrubUTF8(child);
        leave(child, kLeftOutLink);
      } else if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> below = folder.folders;
        below.push_back(name);
        pending.push_back({std::move(below), folder.path / name, child});
      } else if (S_ISREG(st.st_mode)) {
        // emplace keeps the first of two equal keys, so a folder that is walked twice under the
        // same spelling adds its files once. `held` keeps the top folder open for the later opens.
        files->emplace(child, Source{child, folder.path / name, WalkedFile{held, folder.folders, name}});
      } else {
        LOG(WARNING) << "Left out, not a regular file :" << base::ScrubUTF8(child);
        leave(child, kLeftOutNotRegular);
      }
    }
    closedir(listing);
  }
}

}  // namespace

void SetPackFileSizeCap(int64_t bytes) { g_file_size_cap = bytes; }
int64_t PackFileSizeCap() { return g_file_size_cap; }

// The base is cut off only if every component of it matches and at least one of the file's is left
// over. "C:\logs\app\a.txt" with base "c:/logs" gives "app/a.txt"; with base "D:\logs" the whole
// path is used without its drive: "logs/app/a.txt".
std::string GetZipEntryName(const std::string& file, const std::string& base) {
  std::vector<std::string> f = Components(file);
  std::vector<std::string> b = Components(base);
  bool below = !b.empty() && b.size() < f.size();
  for (size_t i = 0; below && i < b.size(); ++i) below = SameComponent(b[i], f[i], i == 0);
  return SafeName(f, below ? b.size() : 0);
}

void SetZipOpenHookForTesting(ZipOpenHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_open_hook = std::move(hook);
}
void SetZipReadHookForTesting(ZipReadHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_read_hook = std::move(hook);
}
void SetZipArchiveWriteLimitForTesting(std::optional<uint64_t> bytes) {
  std::lock_guard lock(g_hook_mutex);
  g_write_limit = bytes;
}
void SetZipTempDirForTesting(std::string dir) {
  std::lock_guard lock(g_hook_mutex);
  g_temp_dir = std::move(dir);
}

// A path that cannot be resolved is kept without a file, so that WriteSources can name it in
// `left_out`. Sources keep the order in which they were given.
int WriteToZip(const PacketFilesParam& param, std::vector<PacketLeftOut>* left_out) {
  std::vector<PackEntry> entries;
  for (const PacketFileEntry& entry : param.src_files) {
    PackEntry pack{entry.name, entry.relative_path, {}};
    for (const std::string& path : entry.files_path) pack.sources.push_back({path, win::ResolveWindowsPath(path), {}});
    entries.push_back(std::move(pack));
  }
  return WriteSources(param.dst_full_path, entries, left_out);
}

// True means that the archive was written, not that it holds every file; what is missing is in
// `left_out`, if the caller passed one.
bool PackFiles(const PacketFilesParam& param, std::vector<PacketLeftOut>* left_out) {
  int code = WriteToZip(param, left_out);
  if (code != kZipWritten) {
    LOG(ERROR) << "WriteToZip :" << FileName(param.dst_full_path) << ", err:" << code;
    return false;
  }
  return true;
}

// Lists what a walk finds, before any check of size, so files that a pack would leave out as empty
// or too large are included. A missing folder gives an empty set.
std::set<std::string> ListFilesInDir(const std::string& dir) {
  std::map<std::string, Source> files;
  WalkFolder(dir, &files, nullptr);
  std::set<std::string> names;
  for (const auto& [name, file] : files) names.insert(name);
  return names;
}

bool PackLogDirs(const PacketLogDirParam& param, std::vector<PacketLeftOut>* left_out) {
  std::vector<PackEntry> entries;
  for (const PacketFileEntry& entry : param.files_dir) {
    // One map for each entry: folders of the same entry share it, while the same file under two
    // entries is packed for both.
    std::map<std::string, Source> files;
    for (const std::string& dir : entry.files_path) WalkFolder(dir, &files, left_out);
    PackEntry pack{entry.name, entry.relative_path, {}};
    // The map hands the files over sorted by path, which gives the archive a fixed order whatever
    // order the folders were read in.
    for (auto& [name, file] : files) pack.sources.push_back(std::move(file));
    entries.push_back(std::move(pack));
  }
  int code = WriteSources(param.packet_full_path, entries, left_out);
  if (code != kZipWritten) {
    LOG(ERROR) << "WriteToZip :" << FileName(param.packet_full_path) << ", err:" << code;
    return false;
  }
  return true;
}

}  // namespace zel::plugin::tools_kit
