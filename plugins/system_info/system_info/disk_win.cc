/*
 * Lists the mounted disks with their volumes and measures disk activity, from
 * /proc/self/mountinfo, sysfs and the kernel's block counters. GetDisks walks the mounts once and
 * caches the list; GetDiskUsage builds one counter state per physical disk from that list and
 * turns the growth of the counters between calls into rates. An object therefore has to live
 * across calls to give current figures. Mounts that appear after the list is cached are not picked
 * up, while volume space is read again for each usage sample. MachineSources is held by pointer
 * and must outlive the object.
 */
#include "plugins/system_info/system_info/disk_win.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "base/logging.h"
#include "plugins/system_info/common/text_file.h"

namespace zel::plugin::system_info {

using sysinfo::ReadFirstLine;

namespace {

constexpr uint64_t kMinCounterTime = 500000;  // 50 ms in 100 ns units

bool IsNetworkFileSystem(std::string_view type) {
  static const std::set<std::string_view> kTypes = {"nfs",  "nfs4",      "cifs", "smb3",     "smbfs",
                                                    "ncpfs", "afs",      "ceph", "glusterfs", "9p",
                                                    "davfs", "fuse.sshfs", "fuse.davfs2", "fuse.glusterfs"};
  // The whole type must match, so a FUSE file system counts as remote only under one of the listed
  // "fuse." names.
  return kTypes.contains(type);
}

// Devices that have no place among disks: loop images, RAM disks, optical drives.
bool IsSkippedDisk(std::string_view name) {
  for (std::string_view prefix : {"loop", "ram", "zram", "sr", "fd"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// mountinfo writes blanks and a few other bytes as \ooo.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      int value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        if (i + k >= text.size() || text[i + k] < '0' || text[i + k] > '7') {
          octal = false;
          break;
        }
        value = value * 8 + (text[i + k] - '0');
      }
      if (octal) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Returns an empty string when the path does not resolve, which callers use as the sign that a
// device does not exist.
std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The order of tests matters: USB and ATA disks also have "/host" and "/target" in their paths, so
// the general SCSI test has to come last or it would claim them.
int32_t BusTypeFromDevicePath(const std::string& device_path, const std::string& disk_name) {
  if (device_path.find("/usb") != std::string::npos) return 4;
  if (disk_name.starts_with("nvme") || device_path.find("/nvme") != std::string::npos) return 3;
  if (device_path.find("/ata") != std::string::npos) return 2;
  if (disk_name.starts_with("md")) return 5;
  if (device_path.find("/host") != std::string::npos && device_path.find("/target") != std::string::npos) return 1;
  LOG(INFO) << "unknown bus type " << device_path;
  return 0;
}

std::vector<DiskInfo> WinDiskInfo::GetDisks() {
  // An empty result is not remembered as final: the next call enumerates again.
  if (disks_.empty()) disks_ = EnumerateDisks();
  return disks_;
}

// Goes through the mounts line by line, works out the disk behind each one and hangs the volume on
// it. A disk without a usable mount therefore does not appear in the list.
std::vector<DiskInfo> WinDiskInfo::EnumerateDisks() {
  const sysinfo::SystemRoots& roots = sources_->roots;
  std::optional<std::string> mountinfo = sysinfo::ReadTextFile(roots.proc + "/self/mountinfo");
  if (!mountinfo) {
    LOG(INFO) << "get volume list failed, code " << errno;
    return {};
  }
  std::vector<std::string> disk_names = sysinfo::ListDirectory(roots.sys + "/block");
  std::erase_if(disk_names, [](const std::string& n) { return IsSkippedDisk(n); });
  // The position in this sorted list becomes the disk number. With nvme0n1, sda and sdb, sda is
  // number 1, whether or not the others are mounted.
  std::sort(disk_names.begin(), disk_names.end());

  std::map<int32_t, DiskInfo> disks;
  std::set<std::string> seen;
  // Network drives are numbered from 65 in the order they are met, apart from the positions that
  // physical disks get.
  int32_t network_number = 'A';

  // Creates the disk when its first volume arrives. If the disk is missing or offline it returns
  // before storing anything, so the volume is dropped with it.
  auto add_volume = [&](int32_t number, const std::string& disk_name, const VolumeInfo& volume) {
    auto it = disks.find(number);
    if (it == disks.end()) {
      DiskInfo disk;
      disk.disk_index = number;
      if (volume.drive_type == 3) {
        // A share has no device behind it to ask, so the share's source and space describe the
        // drive as well.
        disk.device_id = volume.device_id;
        disk.model_name = volume.device_id;
        disk.type = "Network";
        disk.capacity_bytes = volume.capacity_bytes;
        disk.free_bytes = volume.free_bytes;
      } else {
        std::string dir = roots.sys + "/block/" + disk_name;
        disk.device_id = "/dev/" + disk_name;
        if (!Exists(dir)) {
          LOG(INFO) << "open disk " << disk.device_id << " failed, code " << errno;
          return;
        }
        if (ReadFirstLine(dir + "/device/state") == "offline") {
          LOG(INFO) << "disk " << disk.device_id << " is offline";
          return;
        }
        disk.bus_type = BusTypeFromDevicePath(RealPath(dir), disk_name);
        disk.model_name = ReadFirstLine(dir + "/device/model");
        if (disk.model_name.empty()) LOG(INFO) << "get disk " << disk.device_id << " desc failed, code " << ENOENT;
        // Only logged: the volume stays fixed (2) and the disk stays USB (4).
        if (disk.bus_type == 4 && volume.drive_type == 2) {
          LOG(INFO) << "the fixed volume " << volume.mount_point << " is part of usb disk " << disk.device_id;
        }
        std::string rotational = ReadFirstLine(dir + "/queue/rotational");
        if (rotational == "1") {
          disk.type = "HDD";
        } else if (rotational == "0") {
          disk.type = "SSD";
        } else {
          LOG(INFO) << "get disk " << disk.device_id << " seek failed, code " << ENOENT;
        }
        uint64_t sectors = 0;
        if (sysinfo::ReadUint64File(dir + "/size", &sectors)) {
          // sysfs gives the size in 512-byte units whatever the disk's own sector size: 1953525168
          // becomes 1000204886016 bytes.
          disk.capacity_bytes = static_cast<int64_t>(sectors * 512);
        } else {
          LOG(INFO) << "get disk " << disk.device_id << " capacity failed, code " << ENOENT;
        }
      }
      it = disks.emplace(number, std::move(disk)).first;
    }
    it->second.volumes.push_back(volume);
  };

  std::string_view view(*mountinfo);
  while (!view.empty()) {
    size_t nl = view.find('\n');
    std::string_view line = view.substr(0, nl);
    view = nl == std::string_view::npos ? std::string_view() : view.substr(nl + 1);
    // A varying number of optional fields stands before the dash, so the file system type and
    // source are counted from the dash and not from the start of the line.
    size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    std::vector<std::string_view> head = sysinfo::SplitWhitespace(line.substr(0, dash));
    std::vector<std::string_view> tail = sysinfo::SplitWhitespace(line.substr(dash + 3));
    // The fields used are head[2] (major:minor), head[4] (mount point), tail[0] (type) and tail[1]
    // (source).
    if (head.size() < 5 || tail.size() < 2) continue;
    VolumeInfo volume;
    volume.mount_point = Unescape(head[4]);
    volume.file_system = std::string(tail[0]);
    std::string source = Unescape(tail[1]);
    std::string device_number(head[2]);
    std::string disk_name;
    int32_t number = 0;

    if (IsNetworkFileSystem(volume.file_system)) {
      // The same share mounted twice counts once. The "net:" prefix keeps sources apart from the
      // device numbers held in the same set.
      if (!seen.insert("net:" + source).second) continue;
      volume.drive_type = 3;
      volume.device_id = source;
      number = network_number++;
    } else {
      // The entry for a number such as 8:1 is a link; resolved, it ends in the device's own
      // directory, for example …/block/sda/sda1.
      std::string real = RealPath(roots.sys + "/dev/block/" + device_number);
      if (real.empty() && source.starts_with("/dev/")) {
        // File systems such as btrfs show an anonymous device number.
        struct stat st;
        if (::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
          device_number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
          real = RealPath(roots.sys + "/dev/block/" + device_number);
        }
      }
      if (real.empty()) continue;  // not backed by a block device
      // A bind mount repeats the device number, so the first mount point listed is the one that is
      // kept.
      if (!seen.insert(device_number).second) continue;
      // A partition's directory holds a "partition" file and lies inside its disk's directory, so
      // the parent of …/sda/sda1 is the disk; a file system on a whole disk is its own.
      std::string disk_dir = Exists(real + "/partition") ? real.substr(0, real.rfind('/')) : real;
      disk_name = BaseName(disk_dir);
      if (IsSkippedDisk(disk_name)) continue;
      auto position = std::find(disk_names.begin(), disk_names.end(), disk_name);
      if (position == disk_names.end()) continue;
      number = static_cast<int32_t>(position - disk_names.begin());
      volume.device_id = "/dev/" + BaseName(real);
      volume.drive_type = ReadFirstLine(roots.sys + "/block/" + disk_name + "/removable") == "1" ? 1 : 2;
    }
    // Has to run before add_volume, which copies these figures into a network drive. When the
    // space cannot be read the volume is still listed, with zeros.
    if (!sources_->volume_space ||
        !sources_->volume_space(volume.mount_point, &volume.capacity_bytes, &volume.free_bytes)) {
      LOG(INFO) << "get volume space " << volume.mount_point << " failed, code " << errno;
      volume.capacity_bytes = 0;
      volume.free_bytes = 0;
    }
    add_volume(number, disk_name, volume);
  }

  std::vector<DiskInfo> list;
  // The map runs in ascending number order, which is what orders the list.
  for (auto& [number, disk] : disks) list.push_back(std::move(disk));
  return list;
}

// Turns one line of block statistics and the uptime into totals since boot, with times in units of
// 100 ns. Returns false if either file cannot be read or the line has fewer than 11 fields.
bool WinDiskInfo::ReadCounters(const std::string& stat_path, Counters* out) {
  std::optional<std::string> stat = sysinfo::ReadTextFile(stat_path);
  std::optional<std::string> uptime = sysinfo::ReadTextFile(sources_->roots.proc + "/uptime");
  if (!stat || !uptime) return false;
  std::vector<std::string_view> f = sysinfo::SplitWhitespace(*stat);
  if (f.size() < 11) return false;
  uint64_t v[11] = {};
  for (size_t i = 0; i < 11; ++i) sysinfo::ParseUint64(f[i], &v[i]);
  double uptime_s = std::strtod(uptime->c_str(), nullptr);
  // An uptime of 100.00 s gives 100000 ms, then 1000000000 units.
  uint64_t elapsed = static_cast<uint64_t>(uptime_s * 1000.0) * 10000;
  // Busy time is split between reads and writes by their own time shares;
  // the rest of the time since boot is idle.
  uint64_t busy = v[9] * 10000;
  // With 8000 ms busy, 3000 ms of reads and 1000 ms of writes, reads get 6000 ms and writes 2000
  // ms. The 128-bit product keeps busy times v[3] from overflowing.
  uint64_t rw = v[3] + v[7];
  // With no read or write time at all, busy time goes entirely to writes through the subtraction
  // below.
  out->read_time = rw ? static_cast<uint64_t>(static_cast<unsigned __int128>(busy) * v[3] / rw) : 0;
  out->write_time = busy - out->read_time;
  // Held at zero when busy time exceeds the uptime, since an unsigned difference would wrap to a
  // huge number.
  out->idle_time = elapsed > busy ? elapsed - busy : 0;
  out->total = out->read_time + out->write_time + out->idle_time;
  out->bytes_read = v[2] * 512;
  out->bytes_written = v[6] * 512;
  out->reads = v[0];
  out->writes = v[4];
  return true;
}

std::vector<sysinfo::DiskUsage> WinDiskInfo::GetDiskUsage() {
  if (disks_.empty()) GetDisks();
  // Built once. Each state keeps its own copy of the disk and its last counters, so the figures
  // depend on this object's earlier calls.
  if (states_.empty()) {
    for (const DiskInfo& disk : disks_) {
      if (disk.type == "Network") continue;
      DiskPerfState state;
      state.disk = disk;
      std::string path = sources_->roots.sys + "/block/" + BaseName(disk.device_id) + "/stat";
      if (Exists(path)) {
        state.stat_path = path;
      } else {
        LOG(INFO) << "open disk " << disk.device_id << " failed, code " << ENOENT;
      }
      states_.push_back(std::move(state));
    }
  }
  std::vector<sysinfo::DiskUsage> list;
  for (DiskPerfState& state : states_) {
    Counters now;
    // An unreadable disk is left out of this sample but keeps its state, so it is tried again next
    // time unless it had no stat file at the start.
    if (state.stat_path.empty() || !ReadCounters(state.stat_path, &now)) {
      LOG(INFO) << "query disk " << state.disk.disk_index << " perf failed, code " << ENOENT;
      continue;
    }
    // Previous starts at zero, so the first sample is the average since boot. Below 50 ms the old
    // delta is reported again and previous stays put, so short intervals add up until they pass
    // the limit.
    if (now.total > state.previous.total + kMinCounterTime) {
      Counters& p = state.previous;
      // Filled by position: the order has to follow the members of Counters.
      state.delta = {now.total - p.total,         now.read_time - p.read_time,
                     now.write_time - p.write_time, now.idle_time - p.idle_time,
                     now.bytes_read - p.bytes_read, now.bytes_written - p.bytes_written,
                     now.reads - p.reads,           now.writes - p.writes};
      state.previous = now;
    }
    sysinfo::DiskUsage usage;
    const Counters& d = state.delta;
    // Rates use whole milliseconds: 20000 sectors in 100 s are 10240000 bytes, times 1000 over
    // 100000, so 102400 bytes per second.
    uint64_t ms = d.total / 10000;
    // Guards both divisions; a disk without a delta yet keeps the default figures.
    if (d.total != 0 && ms != 0) {
      usage.active_time_usage_percent =
          static_cast<float>(d.read_time + d.write_time) * 100.0f / static_cast<float>(d.total);
      usage.io_read_bps = d.bytes_read * 1000 / ms;
      usage.io_write_bps = d.bytes_written * 1000 / ms;
      usage.io_read_count_ps = d.reads * 1000 / ms;
      usage.io_write_count_ps = d.writes * 1000 / ms;
    }
    usage.disk_index = state.disk.disk_index;
    usage.device_id = state.disk.device_id;
    for (const VolumeInfo& volume : state.disk.volumes) {
      sysinfo::VolumeUsage v{volume.device_id, volume.mount_point, 0, 0};
      // Asked again at each sample and by mount point; the space stored in the cached disk is not
      // used here.
      if (sources_->volume_space && !sources_->volume_space(volume.mount_point, &v.capacity_bytes, &v.free_bytes)) {
        v.capacity_bytes = 0;
        v.free_bytes = 0;
      }
      usage.volumes.push_back(std::move(v));
    }
    list.push_back(std::move(usage));
  }
  return list;
}

}  // namespace zel::plugin::system_info
