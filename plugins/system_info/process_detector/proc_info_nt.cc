/*
 * Keeps a table of running processes between rounds and turns their growing counters into usage
 * rates. Refresh lets UpdateCpuInterval decide whether enough processor time has passed for a new
 * sample, reads a snapshot, updates the entries by pid and rebuilds the sorted usage list. It
 * renews the counter deltas only in a round with a new interval, so that the deltas and the
 * divisor in MakeUsageInfo cover the same time. GetSystemCpuFraction measures the whole machine
 * against totals of its own. Restart uses the table to find processes by name, ends those of the
 * same user and launches a program.
 */
#include "plugins/system_info/process_detector/proc_info_nt.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/boot_time.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/string_util.h"

namespace zel::proc_detector {

using sysinfo::ProcUsageInfo;

namespace {

constexpr uint64_t kMinInterval = 500000;      // 50 ms of processor time, 100 ns units
constexpr uint64_t kMaxIntervalMs = 60000;
constexpr uint64_t kOneSecond = 10000000;

// Adds up the 3D, copy, encode and decode shares and leaves out the "other" share. The found flag
// tells an idle adapter from one the process does not use, since both give 0.
float GpuSortValue(const ProcUsageInfo& info, uint32_t adapter, bool* found) {
  for (const sysinfo::GpuUsage& usage : info.gpu_info) {
    if (usage.adapter_luid == adapter) {
      *found = true;
      return usage.gpu_usage_3d_percent + usage.gpu_usage_copy_percent + usage.gpu_usage_encode_percent +
             usage.gpu_usage_decode_percent;
    }
  }
  *found = false;
  return 0;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int fd, int signal) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0)); }

std::string_view SearchPath() {
  const char* path = getenv("PATH");
  return path && *path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
}

}  // namespace

// Equal records give false both ways, as std::stable_sort requires.
bool ProcUsageBefore(const ProcUsageInfo& a, const ProcUsageInfo& b, uint8_t sort_key, uint32_t sort_info) {
  switch (sort_key) {
    case 0:
      return a.pid > b.pid;
    case 1: {
      std::string la = base::ToLowerASCII(a.name);
      std::string lb = base::ToLowerASCII(b.name);
      return la > lb;
    }
    case 3:
      return a.private_bytes > b.private_bytes;
    case 4:
      return a.working_set > b.working_set;
    case 5:
      return a.page_faults > b.page_faults;
    case 6:
    case 8:
      return a.io_read_count_delta + a.io_write_count_delta > b.io_read_count_delta + b.io_write_count_delta;
    case 7:
      return a.io_read_rate_bps + a.io_write_rate_bps > b.io_read_rate_bps + b.io_write_rate_bps;
    case 11: {
      bool a_found = false;
      bool b_found = false;
      float va = GpuSortValue(a, sort_info, &a_found);
      float vb = GpuSortValue(b, sort_info, &b_found);
      // Processes without this adapter go last. Testing a first also makes two such processes
      // equal; testing b first would put each before the other.
      if (!a_found) return false;
      if (!b_found) return true;
      return va > vb;
    }
    default:
      return a.cpu_usage_percent > b.cpu_usage_percent;
  }
}

ProcInfoNt& ProcInfoNt::GetInstance() {
  // Created on first use and never deleted, so the reference stays valid during program exit.
  static ProcInfoNt* instance = new ProcInfoNt(Options{});
  return *instance;
}

ProcInfoNt::ProcInfoNt(Options options)
    : roots_(std::move(options.roots)),
      now_(options.now ? std::move(options.now) : [] { return base::Time::Now(); }),
      reader_(roots_.proc),
      gpu_(options.gpu_source ? std::move(options.gpu_source) : CreateDrmCounterSource(roots_)) {
  processes_.max_load_factor(1.0f);
  processes_.rehash(8);
}

// Only stores the choice: sorted_ keeps its order until the next Refresh, which does not cut the
// list to top_n_.
void ProcInfoNt::SetQuery(const sysinfo::ProcQueryInfo& query) {
  sort_key_ = query.sort_key;
  sort_info_ = query.sort_info;
  top_n_ = query.top_n;
}

void ProcInfoNt::SetBrand(const sysinfo::ProcPathInfo& brand) {
  brand_name_ = brand.name;
  brand_path_ = brand.path;
}

// Returns true when a new interval was set. Times are sums over all processors in 100 ns units, so
// 40,000,000 units on 4 processors are 40,000,000 / 10000 / 4 = 1000 ms of wall time.
bool ProcInfoNt::UpdateCpuInterval() {
  SystemTimes times;
  bool read = ReadSystemTimes(roots_.proc, &times);
  if (processor_count_ == 0 && read) processor_count_ = times.processor_count;
  uint64_t count = processor_count_ ? processor_count_ : 1;
  // Without system times, assume that one second has passed on each processor.
  if (!read) {
    interval_cpu_time_ = count * kOneSecond;
    interval_ms_ = 1000;
    return true;
  }
  uint64_t total = times.kernel + times.user;
  // Too small a step is refused without moving last_cpu_total_, so it adds to the next one.
  if (total < last_cpu_total_ + kMinInterval) return false;
  uint64_t interval = total - last_cpu_total_;
  uint64_t length = interval / 10000 / count;
  // On machines with many processors 50 ms of processor time can be less
  // than a millisecond of wall time: that is no new sample yet.
  if (length == 0) return false;
  interval_cpu_time_ = interval;
  last_cpu_total_ = total;
  interval_ms_ = length;
  // An interval over a minute is replaced by one second. The first one is measured from a total of
  // 0, so it often ends here.
  if (interval_ms_ > kMaxIntervalMs) {
    interval_cpu_time_ = count * kOneSecond;
    interval_ms_ = 1000;
  }
  return true;
}

bool ProcInfoNt::Refresh() {
  bool sample = UpdateCpuInterval();
  // Read once: a boot that moved between rounds would move the start times.
  if (!boot_time_) boot_time_ = base::ReadBootTime(roots_.proc, now_);
  // On failure the table and the sorted list stay as the last good round left them.
  if (!reader_.Read(boot_time_.value_or(base::Time::UnixEpoch()), &snapshot_)) {
    LOG(INFO) << "query proc info failed, status 0x" << std::hex << errno;
    return false;
  }
  // Entries whose mark the snapshot loop does not clear again are erased after it.
  for (auto& [pid, entry] : processes_) entry->stale = true;
  uint64_t now = static_cast<uint64_t>(now_().InMicrosecondsSinceUnixEpoch()) * 10;

  for (const ProcRecord& record : snapshot_) {
    if (record.pid == 0) continue;
    std::shared_ptr<ProcEntry>& slot = processes_[record.pid];
    // A pid can be reused. The same pid with another start tick is a new process, so the old entry
    // and its counters must go, or the deltas would mix two processes.
    if (slot && slot->start_ticks != record.start_ticks) {
      LOG(INFO) << "new proc with diff proc key old key " << slot->create_time << " old name " << slot->name
                << " new key " << record.create_time << " new name " << record.comm;
      slot.reset();
    }
    if (!slot) {
      auto entry = std::make_shared<ProcEntry>();
      entry->create_time = record.create_time;
      entry->start_ticks = record.start_ticks;
      entry->pid = record.pid;
      entry->parent_pid = record.parent_pid;
      entry->path = GetProcessImagePath(roots_.proc, record.pid, &entry->accessible);
      std::string raw_cmdline = ReadRawCommandLine(roots_.proc, record.pid);
      // Other users' exe links are closed to us; their command lines are
      // not, and the task name is cut to 15 bytes.
      if (entry->path.empty()) entry->path = ResolveProgram(raw_cmdline, SearchPath());
      entry->name = entry->path.empty() ? record.comm : BaseName(entry->path);
      entry->cmd_line = JoinCommandLine(raw_cmdline);
      slot = std::move(entry);
    }
    ProcEntry& entry = *slot;
    entry.stale = false;
    entry.parent_pid = record.parent_pid;  // re-parented when its parent ends
    // From 100 ns units to microseconds: 25,000,000 become 2,500,000. A start time ahead of the
    // clock gives 0 instead of wrapping around.
    entry.running_time = now > entry.create_time ? (now - entry.create_time) / 10 : 0;
    // Without a new interval the counters stay as well, so the next deltas cover the whole time
    // since the last sample.
    if (sample) {
      entry.cpu_delta = record.cpu_time - entry.cpu_time;
      entry.cpu_time = record.cpu_time;
      entry.private_bytes = record.private_bytes;
      entry.working_set = record.working_set;
      entry.private_working_set = record.private_working_set;
      entry.page_faults = record.page_faults;
      entry.read_bytes_delta = record.read_bytes - entry.read_bytes;
      entry.read_bytes = record.read_bytes;
      entry.write_bytes_delta = record.write_bytes - entry.write_bytes;
      entry.write_bytes = record.write_bytes;
      entry.read_ops_delta = record.read_ops - entry.read_ops;
      entry.read_ops = record.read_ops;
      entry.write_ops_delta = record.write_ops - entry.write_ops;
      entry.write_ops = record.write_ops;
    }
  }
  // The loop above fills each slot it creates, so no pointer here is null.
  std::erase_if(processes_, [](const auto& item) { return item.second->stale; });

  sorted_.clear();
  sorted_.reserve(processes_.size());
  for (const auto& [pid, entry] : processes_) {
    if (std::shared_ptr<ProcUsageInfo> info = MakeUsageInfo(*entry)) sorted_.push_back(std::move(info));
  }
  uint8_t key = sort_key_;
  uint32_t info = sort_info_;
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [key, info](const auto& a, const auto& b) { return ProcUsageBefore(*a, *b, key, info); });
  return true;
}

std::shared_ptr<ProcUsageInfo> ProcInfoNt::MakeUsageInfo(const ProcEntry& entry) const {
  if (interval_cpu_time_ == 0) return nullptr;
  auto info = std::make_shared<ProcUsageInfo>();
  info->pid = entry.pid;
  info->parent_pid = entry.parent_pid;
  info->running_time_us = entry.running_time;
  info->private_bytes = entry.private_bytes;
  info->working_set = entry.working_set;
  info->private_working_set = entry.private_working_set;
  info->page_faults = entry.page_faults;
  info->name = entry.name;
  info->path = entry.path;
  info->cmd_line = entry.cmd_line;
  // A share of the whole machine, not of one processor: 10,000,000 units out of 40,000,000 on 4
  // processors give 25.
  info->cpu_usage_percent =
      static_cast<float>(entry.cpu_delta) * 100.0f / static_cast<float>(interval_cpu_time_);
  if (interval_ms_ != 0) {
    info->io_read_rate_bps = entry.read_bytes_delta * 1000 / interval_ms_;
    info->io_write_rate_bps = entry.write_bytes_delta * 1000 / interval_ms_;
  }
  info->io_read_count_delta = entry.read_ops_delta;
  info->io_write_count_delta = entry.write_ops_delta;
  info->gpu_info = gpu_.GetUsage(entry.pid);
  return info;
}

// Idle time is part of the total: if the total grows by 10,000,000 and idle by 7,500,000, the
// result is 0.25. Calls that come too soon get the previous fraction again.
float ProcInfoNt::GetSystemCpuFraction() {
  SystemTimes times;
  if (!ReadSystemTimes(roots_.proc, &times)) {
    LOG(INFO) << "failed to get system times";
    return 0;
  }
  uint64_t total = times.kernel + times.user;
  if (total < fraction_total_ + kMinInterval) return fraction_;
  uint64_t busy = total - times.idle;
  fraction_ = static_cast<float>(static_cast<double>(busy - fraction_busy_) /
                                 static_cast<double>(total - fraction_total_));
  fraction_total_ = total;
  fraction_busy_ = busy;
  return fraction_;
}

// The order matters: match the name, check the owner, pin the process with a descriptor, compare
// its start tick, and only then signal through that descriptor. A failed check leaves the process
// alone.
void ProcInfoNt::TerminateIfNamed(const ProcEntry& entry, const std::string& name) {
  if (!sysinfo::ImageNameMatches(entry.name, name)) return;
  // Only the tool's own processes: a name alone must not reach other users'.
  uint32_t uid = 0;
  if (!GetProcessUid(roots_.proc, entry.pid, &uid) || uid != static_cast<uint32_t>(geteuid())) {
    LOG(INFO) << "terminate process " << name << " failed, no handle";
    return;
  }
  int fd = PidfdOpen(static_cast<pid_t>(entry.pid));
  if (fd < 0) {
    LOG(INFO) << "terminate process " << name << " failed, no handle";
    return;
  }
  // The descriptor pins the process; make sure it is still the one we saw.
  std::string stat;
  ProcRecord now;
  // The pid may have been reused between the snapshot and PidfdOpen; a different start tick means
  // another process. Only that field is compared, so the other parser inputs stay empty.
  if (!sysinfo::ReadTextFileInto(roots_.proc + "/" + std::to_string(entry.pid) + "/stat", &stat) ||
      !ParseProcRecord(entry.pid, stat, {}, {}, base::Time(), &now) || now.start_ticks != entry.start_ticks) {
    LOG(INFO) << "terminate process " << name << " failed, no handle";
    ::close(fd);
    return;
  }
  if (PidfdSendSignal(fd, SIGKILL) != 0) {
    LOG(INFO) << "terminate process " << name << " failed, no terminate";
  } else {
    // A pidfd becomes readable when its process ends. Wait up to 100 ms for that; a timeout is
    // logged as 258, a poll error as errno.
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r != 1) LOG(INFO) << "terminate process " << name << " code " << (r == 0 ? 258 : errno);
  }
  ::close(fd);
}

// Both halves are optional. Without a path the result is true, whatever happened to the named
// processes.
bool ProcInfoNt::Restart(const sysinfo::ProcRestartParam& param) {
  if (!param.name.empty()) {
    // The second pass reads the table again and so also finds matching processes that started
    // after the first snapshot.
    for (int pass = 0; pass < 2; ++pass) {
      Refresh();
      std::vector<std::shared_ptr<ProcEntry>> entries;
      for (const auto& [pid, entry] : processes_) entries.push_back(entry);
      for (const auto& entry : entries) TerminateIfNamed(*entry, param.name);
    }
  }
  if (param.path.empty()) return true;
  base::Process process = base::LaunchProcess({param.path}, base::LaunchOptions());
  if (!process.IsValid()) {
    LOG(INFO) << "start process " << param.path << " failed, error " << errno;
    return false;
  }
  bool started = process.Pid() != 0;
  process.Close();
  return started;
}

}  // namespace zel::proc_detector
