/*
 * Reads processes and their details from a proc tree whose root is passed in, so a made-up tree
 * works like the real one. The snapshot reader walks the numbered directories, keeps files open
 * from one pass to the next within a budget, and has their text parsed into records. What it
 * remembers per pid lets it skip the memory files of processes whose stat line has not changed.
 * The other functions answer single questions about one pid, such as its image, command line,
 * modules or owner. Times are in units of 100 ns and sizes in bytes.
 */
#include "plugins/system_info/process_detector/proc_info_nt_tools.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/boot_time.h"
#include "base/logging.h"
#include "plugins/system_info/common/text_file.h"
#include "win/command_line.h"

namespace zel::proc_detector {

using sysinfo::ParseUint64;
using sysinfo::ReadOpenTextFile;
using sysinfo::ReadTextFileInto;

namespace {

uint64_t PageSize() {
  // Asked once and kept, as the page size cannot change while the program runs.
  static const uint64_t size = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<uint64_t>(v) : 4096;
  }();
  return size;
}

uint64_t TicksTo100ns(uint64_t ticks) {
  uint64_t hz = base::ClockTicksPerSecond();
  // Whole seconds and the rest are converted separately, because ticks * 10000000 would overflow
  // from about 1.8e12 ticks on. At 100 ticks per second, 250 ticks give 20000000 + 5000000.
  return ticks / hz * 10000000 + ticks % hz * 10000000 / hz;
}

// Next unsigned field of a blank-separated line; 0 when it does not parse.
uint64_t NextNumber(std::string_view* text) {
  size_t i = 0;
  while (i < text->size() && ((*text)[i] == ' ' || (*text)[i] == '\t')) ++i;
  size_t start = i;
  while (i < text->size() && (*text)[i] != ' ' && (*text)[i] != '\t' && (*text)[i] != '\n') ++i;
  uint64_t value = 0;
  if (!ParseUint64(text->substr(start, i - start), &value)) value = 0;
  // The field is consumed even if it did not parse, so the ones after it keep their positions. A
  // newline is not skipped: once there, further calls move no further.
  text->remove_prefix(i);
  return value;
}

void SkipFields(std::string_view* text, int count) {
  for (int n = 0; n < count; ++n) NextNumber(text);
}

bool IsDigits(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Turns a line such as "SwapTotal: 1000 kB" into bytes, here 1024000. A missing key and a value
// that does not parse both give 0.
uint64_t KilobyteValue(std::string_view text, std::string_view key) {
  std::optional<std::string_view> value = sysinfo::FindKeyValue(text, key, ':');
  if (!value) return 0;
  std::string_view kb = *value;
  while (!kb.empty() && kb.front() == ' ') kb.remove_prefix(1);
  if (kb.ends_with(" kB")) kb.remove_suffix(3);
  uint64_t n = 0;
  return ParseUint64(kb, &n) ? n * 1024 : 0;
}

bool SwapInUse(const std::string& proc_root) {
  std::string meminfo;
  // An unreadable meminfo counts as no swap in use, so private memory is then the resident part
  // alone.
  if (!ReadTextFileInto(proc_root + "/meminfo", &meminfo)) return false;
  return KilobyteValue(meminfo, "SwapTotal") > KilobyteValue(meminfo, "SwapFree");
}
}  // namespace

std::string BaseName(const std::string& path) {
  // A path that ends in a slash gives an empty name.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadSystemTimes(const std::string& proc_root, SystemTimes* out) {
  std::string text;
  // If the file cannot be read, *out keeps its old content. Later failures leave it reset.
  if (!ReadTextFileInto(proc_root + "/stat", &text)) return false;
  *out = SystemTimes();
  bool have_total = false;
  std::string_view view(text);
  while (!view.empty()) {
    size_t end = view.find('\n');
    std::string_view line = view.substr(0, end);
    view = end == std::string_view::npos ? std::string_view() : view.substr(end + 1);
    // The blank matters: "cpu " is the sum over all processors, while "cpu0", "cpu1" and so on are
    // counted below to get their number.
    if (line.starts_with("cpu ")) {
      std::string_view rest = line.substr(4);
      uint64_t user = NextNumber(&rest);
      uint64_t nice = NextNumber(&rest);
      uint64_t system = NextNumber(&rest);
      uint64_t idle = NextNumber(&rest);
      uint64_t iowait = NextNumber(&rest);
      uint64_t irq = NextNumber(&rest);
      uint64_t softirq = NextNumber(&rest);
      // The guest times that follow are left out, since the kernel already includes them in user
      // and nice.
      uint64_t steal = NextNumber(&rest);
      out->idle = TicksTo100ns(idle + iowait);
      out->user = TicksTo100ns(user + nice);
      // Idle time is part of kernel time, as in GetSystemTimes on Windows. The total is user +
      // kernel, and the busy part is that less idle; adding idle once more would count it twice.
      out->kernel = TicksTo100ns(system + irq + softirq + steal) + out->idle;
      have_total = true;
    } else if (line.starts_with("cpu") && line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
      ++out->processor_count;
    }
  }
  return have_total;
}

bool ParseProcRecord(uint32_t pid, const std::string& stat, const std::string& statm, const std::string& io,
                     base::Time boot, ProcRecord* out) {
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
  size_t open = stat.find('(');
  // The last closing parenthesis ends the name, since no later field holds one. "7 (a) b) S 1"
  // gives the name "a) b".
  size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  *out = ProcRecord();
  out->pid = pid;
  out->comm = stat.substr(open + 1, close - open - 1);
  std::string_view rest = std::string_view(stat).substr(close + 1);
  // Fields from 3 (state) on.
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  size_t blank = rest.find(' ');
  // *out already holds the pid and the name here, so a caller must drop the record when the result
  // is false.
  if (blank == std::string_view::npos) return false;
  rest.remove_prefix(blank);                               // state
  out->parent_pid = static_cast<uint32_t>(NextNumber(&rest));  // 4
  SkipFields(&rest, 5);                                    // 5..9
  uint64_t minflt = NextNumber(&rest);                     // 10
  SkipFields(&rest, 1);
  uint64_t majflt = NextNumber(&rest);                     // 12
  SkipFields(&rest, 1);
  uint64_t utime = NextNumber(&rest);                      // 14
  uint64_t stime = NextNumber(&rest);                      // 15
  SkipFields(&rest, 6);                                    // 16..21
  out->start_ticks = NextNumber(&rest);                    // 22
  out->page_faults = static_cast<uint32_t>(minflt + majflt);
  out->cpu_time = TicksTo100ns(utime + stime);
  // Start ticks count from boot, so the boot time turns them into a date. Microseconds times 10
  // give units of 100 ns since the Unix epoch.
  out->create_time = static_cast<uint64_t>(
      base::StartTimeFromTicks(boot, out->start_ticks).InMicrosecondsSinceUnixEpoch() * 10);

  // statm: size resident shared text lib data dt, in pages.
  std::string_view m(statm);
  NextNumber(&m);
  uint64_t resident = NextNumber(&m);
  uint64_t shared = NextNumber(&m);
  // With an empty statm the numbers parse as 0: the record stays valid and shows no memory.
  out->working_set = resident * PageSize();
  // Resident less shared is the anonymous memory (RssAnon). The data size
  // would count reservations never touched: sanitizer builds read 15 TB.
  out->private_working_set = (resident > shared ? resident - shared : 0) * PageSize();
  // Covers the resident part; the snapshot reader adds swapped-out bytes afterwards.
  out->private_bytes = out->private_working_set;

  if (!io.empty()) {
    auto value = [&](std::string_view key) {
      std::optional<std::string_view> v = sysinfo::FindKeyValue(io, key, ':');
      uint64_t n = 0;
      return v && ParseUint64(*v, &n) ? n : 0;
    };
    // rchar and wchar count bytes passed through read and write calls, including those served from
    // the page cache, so they are not disk traffic.
    out->read_bytes = value("rchar");
    out->write_bytes = value("wchar");
    out->read_ops = value("syscr");
    out->write_ops = value("syscw");
  }
  return true;
}

ProcessSnapshotReader::ProcessSnapshotReader(std::string proc_root) : root_(std::move(proc_root)) {
  rlimit limit{};
  // Half of the descriptor limit goes to kept files, the rest stays free for the program. A limit
  // of 1024 gives 512, enough for about 170 processes with three files each. Processes beyond that
  // are still read, with their files opened again on each pass.
  rlim_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  budget_ = files == RLIM_INFINITY ? 1 << 20 : static_cast<size_t>(files / 2);
}

ProcessSnapshotReader::~ProcessSnapshotReader() {
  for (auto& [pid, process] : processes_) Close(&process);
}

void ProcessSnapshotReader::Close(Process* process) {
  // Marking a descriptor as -1 makes a second call harmless and keeps kept_ equal to the number of
  // open ones.
  for (int* fd : {&process->stat, &process->statm, &process->io}) {
    if (*fd < 0) continue;
    ::close(*fd);
    *fd = -1;
    --kept_;
  }
}

bool ProcessSnapshotReader::ReadFile(int* fd, const std::string& path, std::string* out) {
  // A kept descriptor belongs to the process it was opened for, so a failed read usually means
  // that process has ended. The path is not tried here, because the pid may have a new owner and
  // the caller has to drop the old state first.
  if (*fd >= 0) {
    if (ReadOpenTextFile(*fd, out)) return true;
    ::close(*fd);
    *fd = -1;
    --kept_;
    return false;
  }
  int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) return false;
  bool read = ReadOpenTextFile(opened, out);
  // Over budget, *fd stays -1 and the text is still returned.
  if (read && kept_ < budget_) {
    *fd = opened;
    ++kept_;
  } else {
    // close may overwrite errno, and the caller should see the error of the read.
    int saved = errno;
    ::close(opened);
    errno = saved;
  }
  return read;
}

bool ProcessSnapshotReader::Read(base::Time boot, std::vector<ProcRecord>* out) {
  out->clear();
  // Swapped-out memory is private too; it is only in status, which costs
  // twice statm to read, so it is read while something is swapped out.
  const bool swap = SwapInUse(root_);
  // When swapping starts or stops, the stored swap sizes are out of date even for processes whose
  // stat text is unchanged, so this forces them to be read again.
  const bool swap_changed = swap != swap_;
  swap_ = swap;
  errno = 0;
  std::vector<std::string> names = sysinfo::ListDirectory(root_);
  // An empty listing counts as a failure. The remembered processes and their open files stay for
  // the next pass.
  if (names.empty()) return false;
  // Entries not marked again during the walk belong to ended processes and are removed at the end.
  for (auto& [pid, process] : processes_) process.seen = false;
  for (const std::string& name : names) {
    if (!IsDigits(name)) continue;
    uint64_t pid = 0;
    if (!ParseUint64(name, &pid) || pid == 0 || pid > UINT32_MAX) continue;
    Process& process = processes_[static_cast<uint32_t>(pid)];
    path_.assign(root_).append("/").append(name);
    // Length of the directory part. Cutting path_ back to it lets one buffer serve all files of
    // the process.
    const size_t base = path_.size();
    path_.append("/stat");
    // No open stat file means a process not met before or one beyond the budget. Both are read in
    // full.
    bool fresh = process.stat < 0;
    if (!fresh && !ReadFile(&process.stat, path_, &stat_)) {
      // The process ended; a new one may hold its pid by now.
      Close(&process);
      // Also forgets the stored texts and io_refused, so that a new owner of the pid inherits
      // nothing.
      process = Process();
      fresh = true;
    }
    if (fresh && !ReadFile(&process.stat, path_, &stat_)) continue;  // ended meanwhile
    process.seen = true;
    // The stat line carries processor time, faults and resident size. If it is the same as last
    // time, the stored statm text and swap size are used again, which saves opening or reading
    // those files for idle processes.
    if (fresh || swap_changed || stat_ != process.stat_text) {
      path_.resize(base);
      path_.append("/statm");
      // Cleared so that figures from an earlier pass are not shown as current.
      if (!ReadFile(&process.statm, path_, &process.statm_text)) process.statm_text.clear();
      process.swap_bytes = 0;
      if (swap) {
        path_.resize(base);
        path_.append("/status");
        if (ReadTextFileInto(path_, &status_)) process.swap_bytes = KilobyteValue(status_, "VmSwap");
      }
      process.stat_text = stat_;
    }
    io_.clear();
    if (!process.io_refused) {
      path_.resize(base);
      path_.append("/io");
      bool had = process.io >= 0;
      if (!ReadFile(&process.io, path_, &io_)) {
        io_.clear();
        // A file that was open before and fails now is tried again on the next pass. One that
        // could not be read at the first attempt is left alone for the life of the process.
        process.io_refused = !had;  // closed to us from the start
      }
    }
    ProcRecord record;
    if (ParseProcRecord(static_cast<uint32_t>(pid), stat_, process.statm_text, io_, boot, &record)) {
      record.private_bytes += process.swap_bytes;
      out->push_back(std::move(record));
    }
  }
  for (auto it = processes_.begin(); it != processes_.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    // Descriptors have to be closed before the entry goes, as erasing it does not close them.
    Close(&it->second);
    it = processes_.erase(it);
  }
  return true;
}

std::string GetProcessImagePath(const std::string& proc_root, uint32_t pid, bool* accessible) {
  std::string link = proc_root + "/" + std::to_string(pid) + "/exe";
  char target[4096];
  // readlink does not terminate its result, so the string below is built from the returned length.
  ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) {
    // Saved at once, before another call can change errno.
    int error = errno;
    *accessible = false;
    // Kernel threads have no image; other users' processes are closed to us.
    if (error != EACCES && error != EPERM && error != ENOENT) {
      LOG(INFO) << "open process failed, pid " << pid << ", error " << error;
    }
    return {};
  }
  *accessible = true;
  std::string path(target, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel adds this suffix once the file has been unlinked, for example when an update
  // replaced a running program. The path without it is returned.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::vector<std::string> SplitArguments(const std::string& raw) {
  // Trailing zero bytes are dropped first, so an empty argument at the end is lost, while one in
  // the middle stays: a, empty, b gives three items.
  std::vector<std::string> argv;
  std::string_view rest(raw);
  while (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
  while (!rest.empty()) {
    size_t nul = rest.find('\0');
    argv.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  return argv;
}

std::string JoinCommandLine(const std::string& raw) {
  std::vector<std::string> argv = SplitArguments(raw);
  if (argv.empty()) return {};
  // One item holding blanks is a title the process wrote over its arguments
  // ("sshd: user@pts/0"): shown as written.
  if (argv.size() == 1) return argv[0];
  return win::BuildCommandLine(argv);
}

std::string ReadRawCommandLine(const std::string& proc_root, uint32_t pid) {
  std::string raw;
  // An unreadable file gives the same empty result as a kernel thread, which has no arguments. The
  // zero bytes stay in, since splitting relies on them.
  if (!ReadTextFileInto(proc_root + "/" + std::to_string(pid) + "/cmdline", &raw)) return {};
  return raw;
}

std::string GetProcessCommandLine(const std::string& proc_root, uint32_t pid) {
  return JoinCommandLine(ReadRawCommandLine(proc_root, pid));
}

std::string ResolveProgram(const std::string& raw_cmdline, std::string_view search_path) {
  std::string program = raw_cmdline.substr(0, raw_cmdline.find('\0'));
  auto executable = [](const std::string& path) {
    struct stat st {};
    // stat follows links, and a single execute bit for owner, group or others is enough. Whether
    // the current user may run the file is not checked.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
  };
  if (program.empty()) return {};
  // With a slash the shell takes the name as a path; relative ones depend on
  // a working folder we do not know.
  if (program.find('/') != std::string::npos) return program.front() == '/' && executable(program) ? program : "";
  // Folders are tried in order and the first match wins. Empty and relative entries are passed
  // over, as they depend on the working folder: "/usr/bin::bin:/bin" tries /usr/bin and /bin.
  while (true) {
    size_t colon = search_path.find(':');
    std::string_view folder = search_path.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = std::string(folder) + "/" + program;
      if (executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    search_path.remove_prefix(colon + 1);
  }
}

void ParseModules(const std::string& maps, ModuleSet* modules) {
  struct Range {
    // The starting values lie at the far ends, so the first mapping of a file sets both limits.
    uint64_t base = UINT64_MAX;
    uint64_t end = 0;
  };
  // A file is usually mapped in several pieces, which are merged by path. Pieces at 7000-8000 and
  // 8000-a000 give base 7000 and size 3000, all in hex.
  std::map<std::string, Range> files;
  std::string_view view(maps);
  while (!view.empty()) {
    size_t nl = view.find('\n');
    std::string_view line = view.substr(0, nl);
    view = nl == std::string_view::npos ? std::string_view() : view.substr(nl + 1);
    // start-end perms offset dev inode path
    size_t dash = line.find('-');
    if (dash == std::string_view::npos) continue;
    size_t path_start = line.find('/');
    // Anonymous memory and entries such as [heap] or [stack] have no slash and are not modules.
    if (path_start == std::string_view::npos) continue;
    std::vector<std::string_view> fields = sysinfo::SplitWhitespace(line.substr(0, path_start));
    // Five fields come before the path, the last being the inode. An inode of 0 means there is no
    // file behind the mapping.
    if (fields.size() < 5 || fields[4] == "0") continue;
    uint64_t start = 0;
    uint64_t end = 0;
    size_t space = fields[0].find('-');
    if (!ParseUint64(fields[0].substr(0, space), &start, 16) || !ParseUint64(fields[0].substr(space + 1), &end, 16)) {
      continue;
    }
    Range& range = files[std::string(line.substr(path_start))];
    if (start < range.base) range.base = start;
    if (end > range.end) range.end = end;
  }
  for (const auto& [path, range] : files) {
    uint64_t size = range.end - range.base;
    // The size field has 32 bits, so a larger span is capped instead of wrapping to a small
    // number. Modules are added to whatever the set already holds.
    modules->insert(sysinfo::ProcModuleInfo{range.base, static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size),
                                            BaseName(path), path});
  }
}

void ReadModules(const std::string& proc_root, uint32_t pid, ModuleSet* modules) {
  std::string maps;
  if (!ReadTextFileInto(proc_root + "/" + std::to_string(pid) + "/maps", &maps)) {
    LOG(INFO) << "read ldr data failed, status 0x" << std::hex << errno;
    return;
  }
  ParseModules(maps, modules);
}

bool GetProcessUid(const std::string& proc_root, uint32_t pid, uint32_t* uid) {
  struct stat st;
  // The directory of a process normally belongs to its effective user, so no file inside has to be
  // opened. If the process is gone, *uid is left as it was.
  if (::stat((proc_root + "/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  *uid = st.st_uid;
  return true;
}

}  // namespace zel::proc_detector
