/*
 * Tests disk listing, activity rates, bus codes and free space, mostly against a made-up sysfs and
 * proc tree in a temporary directory. The DiskTest fixture writes the block devices, mounts, sizes
 * and uptime, and hands WinDiskInfo sources that point at them. The activity test rewrites the
 * counter files between calls on one object, because its rates come from the difference between
 * samples. The last two tests also touch the real machine, so they check bounds there instead of
 * exact values.
 */
#include "plugins/system_info/system_info/disk_win.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "base/logging.h"
#include "plugins/system_info/system_info/test/machine_fixture.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::system_info {
namespace {

using test::MachineFixture;

constexpr char kAta[] = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
constexpr char kNvme[] = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
// Has "/host" and "/target" as well as "/usb", so it also checks that USB is tested before plain
// SCSI.
constexpr char kUsb[] = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
constexpr char kUsb2[] = "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0";
constexpr char kAta2[] = "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";

class DiskTest : public testing::Test {
 protected:
  DiskTest() : fixture_(dir_.path()) {
    fixture_.AddDisk("sda", kAta, 8, 0, "WDC WD10EZEX", true, false, 1953525168, 2);
    fixture_.AddDisk("nvme0n1", kNvme, 259, 0, "Samsung SSD 980", false, false, 976773168, 1);
    fixture_.AddDisk("sdb", kUsb, 8, 1, "USB Stick", false, true, 60000000, 1);
    fixture_.AddDisk("sdc", kUsb2, 8, 2, "USB Disk", true, false, 2000000000, 1);
    fixture_.AddDisk("sdd", kAta2, 8, 3, "Offline Disk", true, false, 1000, 1);
    // Makes sdd drop out although it is mounted below.
    fixture_.Write("sys/block/sdd/device/state", "offline\n");
    fixture_.AddDisk("loop0", "virtual/block", 7, 0, "", false, false, 100, 0);
    fixture_.AddDisk("sr0", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", 11, 0, "DVD", true, true, 0, 0);
    // Besides plain mounts: /proc and /tmp have no block device, /srv repeats 8:2 from /home, \040
    // stands for a blank, loop0 and sr0 are skipped kinds, and the last two lines are network
    // shares.
    fixture_.Write("proc/self/mountinfo",
                   "21 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                   "22 21 0:21 / /proc rw - proc proc rw\n"
                   "23 21 0:22 / /tmp rw - tmpfs tmpfs rw\n"
                   "24 21 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                   "25 21 8:2 /srv /srv rw - ext4 /dev/sda2 rw\n"
                   "26 21 259:1 / /mnt/with\\040space rw - xfs /dev/nvme0n1p1 rw\n"
                   "27 21 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
                   "28 21 8:33 / /mnt/fixed rw - ext4 /dev/sdc1 rw\n"
                   "29 21 8:49 / /mnt/off rw - ext4 /dev/sdd1 rw\n"
                   "30 21 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
                   "31 21 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
                   "32 21 0:50 / /mnt/nfs rw - nfs4 server:/export rw\n"
                   "33 21 0:51 / /mnt/smb rw - cifs //files/share rw\n");
    // Capacity and free space by mount point; the name with the blank is matched only after the
    // escape has been decoded.
    fixture_.volume_sizes = {{"/", {100, 40}},       {"/home", {200, 50}},      {"/srv", {200, 50}},
                             {"/mnt/with space", {300, 60}}, {"/media/usb", {400, 70}}, {"/mnt/fixed", {500, 80}},
                             {"/mnt/nfs", {600, 90}},   {"/mnt/smb", {700, 99}}};
    // Every counter sample needs the uptime as well as the disk's stat file.
    fixture_.Write("proc/uptime", "100.00 300.00\n");
    sources_ = fixture_.Sources();
  }

  // Declared before fixture_, which takes its path in the constructor; members are built in this
  // order.
  zc::testing::ScopedTempDir dir_;
  MachineFixture fixture_;
  // WinDiskInfo keeps a pointer to this, so it belongs to the fixture and outlives the objects
  // made in the tests.
  MachineSources sources_;
};

TEST_F(DiskTest, DisksAndVolumesFromMountsAndBlockDevices) {
  // Starts before GetDisks so that the messages from the enumeration are caught.
  zc::testing::ScopedLogCapture logs;
  WinDiskInfo info(&sources_);
  std::vector<DiskInfo> disks = info.GetDisks();
  // Four physical disks and two shares: sdd is offline, loop0 and sr0 are skipped.
  ASSERT_EQ(disks.size(), 6u);
  // Physical disks by number (sorted device names), then network drives.
  EXPECT_EQ(disks[0].device_id, "/dev/nvme0n1");
  EXPECT_EQ(disks[0].bus_type, 3);
  EXPECT_EQ(disks[0].type, "SSD");
  EXPECT_EQ(disks[0].model_name, "Samsung SSD 980");
  ASSERT_EQ(disks[0].volumes.size(), 1u);
  EXPECT_EQ(disks[0].volumes[0].mount_point, "/mnt/with space");
  EXPECT_EQ(disks[0].volumes[0].file_system, "xfs");

  EXPECT_EQ(disks[1].device_id, "/dev/sda");
  // nvme0n1 sorts before sda and takes number 0.
  EXPECT_EQ(disks[1].disk_index, 1);
  EXPECT_EQ(disks[1].bus_type, 2);
  EXPECT_EQ(disks[1].type, "HDD");
  EXPECT_EQ(disks[1].capacity_bytes, 1953525168ll * 512);
  EXPECT_EQ(disks[1].free_bytes, 0) << "physical disks carry no free space";
  ASSERT_EQ(disks[1].volumes.size(), 2u) << "a bind mount is the same volume";
  EXPECT_EQ(disks[1].volumes[0].device_id, "/dev/sda1");
  EXPECT_EQ(disks[1].volumes[0].drive_type, 2);
  EXPECT_EQ(disks[1].volumes[0].capacity_bytes, 100);
  EXPECT_EQ(disks[1].volumes[0].free_bytes, 40);
  EXPECT_EQ(disks[1].volumes[1].mount_point, "/home");

  EXPECT_EQ(disks[2].device_id, "/dev/sdb");
  EXPECT_EQ(disks[2].bus_type, 4);
  EXPECT_EQ(disks[2].volumes[0].drive_type, 1) << "removable stick";
  EXPECT_EQ(disks[3].device_id, "/dev/sdc");
  EXPECT_EQ(disks[3].volumes[0].drive_type, 2);
  // sdc hangs on USB but is not marked removable, so its volume is type 2 and the mismatch is
  // logged.
  EXPECT_TRUE(logs.Contains("the fixed volume /mnt/fixed is part of usb disk /dev/sdc"));
  EXPECT_TRUE(logs.Contains("disk /dev/sdd is offline"));

  EXPECT_EQ(disks[4].disk_index, 'A');
  EXPECT_EQ(disks[4].type, "Network");
  EXPECT_EQ(disks[4].device_id, "server:/export");
  EXPECT_EQ(disks[4].model_name, "server:/export");
  // The bus is not looked up for a share, so it stays 0.
  EXPECT_EQ(disks[4].bus_type, 0);
  EXPECT_EQ(disks[4].capacity_bytes, 600);
  EXPECT_EQ(disks[4].free_bytes, 90);
  EXPECT_EQ(disks[4].volumes[0].drive_type, 3);
  EXPECT_EQ(disks[5].device_id, "//files/share");
  EXPECT_EQ(disks[5].disk_index, 'B');

  // None of the dropped mounts may turn up under another disk either.
  for (const DiskInfo& disk : disks) {
    for (const VolumeInfo& volume : disk.volumes) {
      EXPECT_NE(volume.mount_point, "/snap/core");
      EXPECT_NE(volume.mount_point, "/media/cdrom");
      EXPECT_NE(volume.mount_point, "/mnt/off");
    }
  }
}

TEST_F(DiskTest, ActivityWithThe50MsRule) {
  // One object serves all the samples below; a new one would start again from the average since
  // boot.
  WinDiskInfo info(&sources_);
  // reads, merged, sectors, ms | writes, merged, sectors, ms | in flight, busy ms, queue ms
  fixture_.Write("sys/block/sda/stat", "1000 0 20000 3000 500 0 10000 1000 0 8000 0\n");
  std::vector<sysinfo::DiskUsage> usage = info.GetDiskUsage();
  // nvme0n1, sda, sdb and sdc. The offline sdd never entered the list.
  ASSERT_EQ(usage.size(), 4u) << "every physical disk that is listed; no network drive";
  const sysinfo::DiskUsage* sda = nullptr;
  for (const auto& u : usage) {
    if (u.device_id == "/dev/sda") sda = &u;
  }
  ASSERT_NE(sda, nullptr);
  // The first sample is the average since boot (100 s).
  EXPECT_FLOAT_EQ(sda->active_time_usage_percent, 8.0f);
  // 20000 sectors of 512 bytes over 100 s, which is 102400 bytes per second.
  EXPECT_EQ(sda->io_read_bps, 20000u * 512 / 100);
  // 500 writes over 100 s.
  EXPECT_EQ(sda->io_write_count_ps, 5u);
  EXPECT_EQ(sda->disk_index, 1);
  ASSERT_EQ(sda->volumes.size(), 2u);
  EXPECT_EQ(sda->volumes[1].capacity_bytes, 200);

  // One second later, a quarter of it busy.
  fixture_.Write("proc/uptime", "101.00 300.00\n");
  fixture_.Write("sys/block/sda/stat", "1100 0 22000 3150 500 0 10000 1100 0 8250 0\n");
  fixture_.volume_sizes["/home"] = {200, 10};
  // Replaces the old list, so sda has to be looked up again before it is used.
  usage = info.GetDiskUsage();
  for (const auto& u : usage) {
    if (u.device_id == "/dev/sda") sda = &u;
  }
  // Busy time grew from 8000 to 8250 ms while the uptime grew by 1000 ms.
  EXPECT_FLOAT_EQ(sda->active_time_usage_percent, 25.0f);
  // Sectors read went from 20000 to 22000 within the second, and reads from 1000 to 1100.
  EXPECT_EQ(sda->io_read_bps, 2000u * 512);
  EXPECT_EQ(sda->io_read_count_ps, 100u);
  EXPECT_EQ(sda->io_write_bps, 0u);
  EXPECT_EQ(sda->volumes[1].free_bytes, 10) << "volume space is read at every sample";

  // 40 ms later: below 50 ms of counter time, the same figures.
  fixture_.Write("proc/uptime", "101.04 300.00\n");
  fixture_.Write("sys/block/sda/stat", "1200 0 24000 3160 500 0 10000 1100 0 8290 0\n");
  usage = info.GetDiskUsage();
  for (const auto& u : usage) {
    if (u.device_id == "/dev/sda") sda = &u;
  }
  EXPECT_FLOAT_EQ(sda->active_time_usage_percent, 25.0f);
  // The file now says 1200 reads, but 40 ms is too short for a new delta, so the rate of the
  // earlier interval stands.
  EXPECT_EQ(sda->io_read_count_ps, 100u);

  // A disk whose counters cannot be read is left out of the sample.
  std::filesystem::remove(fixture_.path("sys/block/nvme0n1/stat"));
  zc::testing::ScopedLogCapture logs;
  usage = info.GetDiskUsage();
  EXPECT_EQ(usage.size(), 3u);
  // Disk 0 is nvme0n1, the first of the sorted names.
  EXPECT_TRUE(logs.Contains("query disk 0 perf failed, code "));
}

// The sdb, sda and sdc paths all contain "/host" and "/target", yet only sdc, with neither "/usb"
// nor "/ata", may give 1. md0 is known by its name, and vda fits no rule and gives 0.
TEST(DiskBusTest, BusFromDevicePath) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/host6/target6:0:0/6:0:0:0/block/sdb", "sdb", 4},
      {"/sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "nvme0n1", 3},
      {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda", 2},
      {"/sys/devices/virtual/block/md0", "md0", 5},
      {"/sys/devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sdc", "sdc", 1},
      {"/sys/devices/pci0000:00/0000:00:05.0/virtio2/block/vda", "vda", 0},
  };
  for (const auto& [path, name, bus] : cases) EXPECT_EQ(BusTypeFromDevicePath(path, name), bus) << path;
}

// Capacity is f_blocks and free space f_bavail, each times f_frsize. In the first row that is 250
// * 4096 = 1024000 free bytes, where f_bfree would give 1228800.
TEST(DiskSpaceTest, FreeBytesAreTheOnesAUserMayStillFill) {
  struct Case {
    uint64_t blocks, bfree, bavail, frsize;
    int64_t capacity, free;
  } cases[] = {
      {1000, 300, 250, 4096, 1000 * 4096, 250 * 4096},  // 5 % held back for root
      {1000, 30, 0, 4096, 1000 * 4096, 0},              // only root's blocks left
      {1000, 300, 300, 512, 1000 * 512, 300 * 512},
  };
  for (const Case& c : cases) {
    struct statvfs st {};
    st.f_blocks = c.blocks;
    st.f_bfree = c.bfree;
    st.f_bavail = c.bavail;
    st.f_frsize = c.frsize;
    // Starting at -1 shows up an output that was not written, even where 0 is expected.
    int64_t capacity = -1, free = -1;
    VolumeSpaceOf(st, &capacity, &free);
    EXPECT_EQ(capacity, c.capacity);
    EXPECT_EQ(free, c.free);
  }
  // And the real call agrees with statvfs's own available figure.
  struct statvfs root {};
  ASSERT_EQ(statvfs("/", &root), 0);
  int64_t capacity = 0, free = 0;
  ASSERT_TRUE(DefaultMachineSources().volume_space("/", &capacity, &free));
  EXPECT_LE(free, capacity);
  // Compared as a bound: blocks available to users are normally no more than all the free ones.
  // Space can change between the two calls, so equality would not hold reliably.
  EXPECT_LE(free, static_cast<int64_t>(root.f_bfree * root.f_frsize));
}

TEST(DiskRealTest, RealMachineDisksAreSane) {
  MachineSources sources = DefaultMachineSources();
  WinDiskInfo info(&sources);
  std::vector<DiskInfo> disks = info.GetDisks();
  // The first sample of a new object, so these are averages since boot.
  std::vector<sysinfo::DiskUsage> usage = info.GetDiskUsage();
  for (const sysinfo::DiskUsage& u : usage) {
    EXPECT_GE(u.active_time_usage_percent, 0.0f);
    // Holds because a disk's total is never less than its busy time: idle time is added on top and
    // stops at zero.
    EXPECT_LE(u.active_time_usage_percent, 100.0f);
  }
  for (const DiskInfo& disk : disks) {
    // A share whose space cannot be read has capacity 0, so only physical disks are checked. On a
    // machine that lists no disks both loops pass without checking anything.
    if (disk.type != "Network") {
      EXPECT_GT(disk.capacity_bytes, 0) << disk.device_id;
    }
  }
}

}  // namespace
}  // namespace zel::plugin::system_info
