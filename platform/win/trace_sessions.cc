/*
 * Keeps trace sessions as JSON files, one per name, in a directory under the machine root, so that
 * processes sharing the root see the same sessions. Every access goes through OpenLocked: starting
 * and stopping take an exclusive lock, querying and listing a shared one. LiveSession then decides
 * under that lock whether the file still counts, since an owner may have exited without stopping
 * its session. A leftover file is treated as absent and is reused by the next start or removed by
 * a stop.
 */
#include "win/trace_sessions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "base/json_text.h"
#include "base/outside_file.h"
#include "win/machine_root.h"
#include "win/messages.h"
#include "win/runtime_dir.h"
#include "win/utf.h"

namespace win {

namespace fs = std::filesystem;

namespace {

constexpr char kSuffix[] = ".session";
// Room for the suffix within one file-name component.
constexpr size_t kMaxEscapedName = 240;

// Folding to upper case gives names that differ only in case the same file, and so makes them one
// session. A name that is empty or too long once escaped has no file, which callers report in
// their own way.
std::optional<std::string> EntryFileName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string escaped = EscapeFileName(Utf16ToUtf8(FoldUpper(Utf8ToUtf16(name))));
  if (escaped.size() > kMaxEscapedName) return std::nullopt;
  return escaped + kSuffix;
}

// Field 22 of /proc/<pid>/stat: the start time, so a reused pid is not taken
// for the owner.
std::optional<unsigned long long> ProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // The line is well under a page; /proc gives it with size 0.
  std::istringstream in(
      base::ReadOutsideFile(std::filesystem::path("/proc/" + std::to_string(pid) + "/stat"), {.max_size = 64 << 10})
          .data);
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name stands in parentheses and may itself hold spaces or ')', so fields are
  // counted from the last one.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  // Fields after the command name start at 3 (state); the start time is 22.
  for (int i = 3; i < 22; ++i) rest >> field;
  unsigned long long start = 0;
  if (!(rest >> start)) return std::nullopt;
  return start;
}

// An open, locked entry file; the lock goes with the descriptor.
class LockedEntry {
 public:
  LockedEntry() = default;
  explicit LockedEntry(int fd) : fd_(fd) {}
  LockedEntry(LockedEntry&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // Swapping hands the old descriptor to the source object, whose destructor closes it.
  LockedEntry& operator=(LockedEntry&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~LockedEntry() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens and locks the file. A stop unlinks the file while holding its lock,
// so a file replaced or removed between open and lock is opened again.
enum class Access { kRead, kWrite, kCreate };

// Waits until the lock is free. Gives nothing, with the Win32 code in error, when the file cannot
// be opened or locked; only kCreate makes a missing file.
std::optional<LockedEntry> OpenLocked(const fs::path& path, Access access, DWORD* error) {
  bool write = access != Access::kRead;
  for (;;) {
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this process executes;
    // O_NOFOLLOW refuses a symbolic link in the entry's place.
    int flags = (!write ? O_RDONLY : access == Access::kCreate ? O_RDWR | O_CREAT : O_RDWR) |
                O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
      *error = Win32FromErrno(errno);
      return std::nullopt;
    }
    LockedEntry entry(fd);
    int r;
    while ((r = flock(fd, write ? LOCK_EX : LOCK_SH)) < 0 && errno == EINTR) {
    }
    if (r < 0) {
      *error = Win32FromErrno(errno);
      return std::nullopt;
    }
    struct stat held, now;
    if (fstat(fd, &held) != 0) {
      *error = Win32FromErrno(errno);
      return std::nullopt;
    }
    // While this call waited, a stop may have unlinked the file, and a record written to it would
    // be lost. Unless the path still leads to the locked inode, entry closes it and the loop opens
    // the path again. Inode numbers are unique only within a device, so both are compared.
    if (held.st_nlink > 0 && stat(path.c_str(), &now) == 0 && now.st_ino == held.st_ino &&
        now.st_dev == held.st_dev)
      return entry;
  }
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}

// The session an entry file holds, when it is live.
std::optional<TraceSession> LiveSession(int fd) {
  // The empty file that kCreate has just made holds no named session, so it counts as free.
  nlohmann::json json = base::ParseJsonText(ReadAll(fd));
  if (!json.is_object()) return std::nullopt;
  TraceSession session;
  session.name = base::JsonString(json, "name");
  session.log_file = base::JsonString(json, "log_file");
  session.settings = base::JsonString(json, "settings");
  session.owner_pid = static_cast<pid_t>(base::JsonInt(json, "owner_pid"));
  if (session.name.empty()) return std::nullopt;
  // Owner 0 means no owner: such a session lives until it is stopped. Otherwise the pid must be
  // running with the recorded start time; if pid 1234 was recorded with start 500 and now shows
  // 900, the session has ended.
  if (session.owner_pid != 0) {
    auto start = ProcessStartTime(session.owner_pid);
    if (!start || *start != base::JsonUint(json, "owner_start")) return std::nullopt;
  }
  return session;
}

bool WriteAll(int fd, const std::string& text) {
  // Emptied first, so a shorter record leaves no tail of an ended session's longer one.
  if (ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

fs::path TraceSessionDirectory() { return MachineRoot() / "trace_sessions"; }

DWORD StartTraceSession(const TraceSession& session) {
  auto file = EntryFileName(session.name);
  if (!file) return ERROR_INVALID_PARAMETER;
  nlohmann::json json = {{"name", session.name},
                         {"log_file", session.log_file},
                         {"settings", session.settings},
                         {"owner_pid", session.owner_pid}};
  if (session.owner_pid != 0) {
    // Looked up before the file is opened, so an owner that is not running leaves no file behind.
    auto start = ProcessStartTime(session.owner_pid);
    if (!start) return ERROR_INVALID_PARAMETER;
    json["owner_start"] = *start;
  }
  fs::path dir = TraceSessionDirectory();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Win32FromErrno(ec.value());
  DWORD error = ERROR_SUCCESS;
  fs::path path = dir / *file;
  auto entry = OpenLocked(path, Access::kCreate, &error);
  if (!entry) return error;
  // The exclusive lock is held from this check through the write, so of two processes starting the
  // same name only one succeeds.
  if (LiveSession(entry->fd())) return ERROR_ALREADY_EXISTS;
  if (!WriteAll(entry->fd(), base::WriteJsonText(json))) {
    // errno is read before unlink can change it. The file goes while still locked, so a waiting
    // opener sees that it is gone and tries again.
    error = Win32FromErrno(errno);
    unlink(path.c_str());
    return error;
  }
  return ERROR_SUCCESS;
}

DWORD StopTraceSession(std::string_view name, TraceSession* stopped) {
  auto file = EntryFileName(name);
  // StartTraceSession refuses such names, so no session can have one.
  if (!file) return ERROR_WMI_INSTANCE_NOT_FOUND;
  fs::path path = TraceSessionDirectory() / *file;
  DWORD error = ERROR_SUCCESS;
  auto entry = OpenLocked(path, Access::kWrite, &error);
  if (!entry) return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                         ? ERROR_WMI_INSTANCE_NOT_FOUND
                         : error;
  auto session = LiveSession(entry->fd());
  // An ended session's file goes too.
  if (unlink(path.c_str()) != 0 && session) return Win32FromErrno(errno);
  // For an ended session a failed unlink is ignored, as the answer is the same; stopped is filled
  // only on success and may be null.
  if (!session) return ERROR_WMI_INSTANCE_NOT_FOUND;
  if (stopped) *stopped = std::move(*session);
  return ERROR_SUCCESS;
}

std::optional<TraceSession> QueryTraceSession(std::string_view name) {
  auto file = EntryFileName(name);
  if (!file) return std::nullopt;
  DWORD error = ERROR_SUCCESS;
  // Shared locks let readers run side by side but make them wait for a start or stop in progress.
  auto entry = OpenLocked(TraceSessionDirectory() / *file, Access::kRead, &error);
  if (!entry) return std::nullopt;
  return LiveSession(entry->fd());
}

std::vector<TraceSession> ListTraceSessions() {
  std::vector<TraceSession> out;
  std::error_code ec;
  // A missing directory gives an empty list, and an error midway ends the walk with the sessions
  // found so far.
  for (fs::directory_iterator it(TraceSessionDirectory(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() != kSuffix) continue;
    DWORD error = ERROR_SUCCESS;
    auto entry = OpenLocked(it->path(), Access::kRead, &error);
    // An entry stopped since the directory was read is passed over.
    if (!entry) continue;
    if (auto session = LiveSession(entry->fd())) out.push_back(std::move(*session));
  }
  // Directory order is unspecified, so sorting without case gives callers a stable order.
  std::sort(out.begin(), out.end(), [](const TraceSession& a, const TraceSession& b) {
    return CompareNoCase(Utf8ToUtf16(a.name), Utf8ToUtf16(b.name)) < 0;
  });
  return out;
}

}  // namespace win
