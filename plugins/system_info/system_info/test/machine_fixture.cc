/*
 * Builds a fake Linux machine as plain files below one root folder, so that code reading proc, sys
 * and etc can run against known values. The Add methods compose paths in the sysfs layout and go
 * through Write for attribute files and Link for the symlinks that sysfs uses to cross-reference
 * devices. Sources then hands out the root paths together with callbacks that read the fixture's
 * public fields at call time. The fixture must therefore outlive the sources and stay at its
 * address.
 */
#include "plugins/system_info/system_info/test/machine_fixture.h"

#include <fstream>

namespace zel::plugin::system_info::test {

MachineFixture::MachineFixture(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(root_ / "proc");
  std::filesystem::create_directories(root_ / "sys/block");
  std::filesystem::create_directories(root_ / "etc");
}

void MachineFixture::Write(const std::string& relative, const std::string& text) const {
  std::filesystem::path path = root_ / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces what stands at the path, since creating a symlink over an existing entry throws. The
// error code lets the removal pass when nothing is there yet.
void MachineFixture::Link(const std::string& relative, const std::string& target_relative) const {
  std::filesystem::path path = root_ / relative;
  std::filesystem::create_directories(path.parent_path());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::create_directory_symlink(root_ / target_relative, path);
}

void MachineFixture::AddProcessors() const {
  Write("sys/devices/system/cpu/online", "0-3\n");
  for (int cpu = 0; cpu < 4; ++cpu) {
    std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu);
    Write(dir + "/topology/physical_package_id", "0\n");
    // Integer division pairs the processors: 0 and 1 get core 0, 2 and 3 get core 1. The
    // frequencies below are in kHz, so 3000000 means 3000 MHz.
    Write(dir + "/topology/core_id", std::to_string(cpu / 2) + "\n");
    Write(dir + "/cpufreq/cpuinfo_max_freq", "3000000\n");
    Write(dir + "/cpufreq/scaling_cur_freq", "1500000\n");
  }
}

void MachineFixture::AddDisk(const std::string& name, const std::string& device_path, int major, int index,
                             const std::string& model, bool rotational, bool removable, uint64_t sectors,
                             int partitions) const {
  std::string dir = "sys/devices/" + device_path + "/block/" + name;
  Write(dir + "/size", std::to_string(sectors) + "\n");
  Write(dir + "/removable", removable ? "1\n" : "0\n");
  Write(dir + "/queue/rotational", rotational ? "1\n" : "0\n");
  // The trailing blanks stand for padded model text, which a reader has to trim.
  Write(dir + "/device/model", model + "   \n");
  Write(dir + "/device/state", "running\n");
  Write(dir + "/stat", "0 0 0 0 0 0 0 0 0 0 0\n");
  Link("sys/block/" + name, dir);
  // Sixteen minors are set aside per disk: major 8 with index 1 gives 8:16 for the disk and 8:18
  // for its second partition.
  Link("sys/dev/block/" + std::to_string(major) + ":" + std::to_string(index * 16), dir);
  for (int p = 1; p <= partitions; ++p) {
    // A name starting with nvme takes a p before the number, as in nvme0n1p1, while sda gives
    // sda1.
    std::string part = name + (name.starts_with("nvme") ? "p" : "") + std::to_string(p);
    Write(dir + "/" + part + "/partition", std::to_string(p) + "\n");
    Write(dir + "/" + part + "/uevent", "DEVNAME=" + part + "\n");
    Link("sys/dev/block/" + std::to_string(major) + ":" + std::to_string(index * 16 + p), dir + "/" + part);
  }
}

void MachineFixture::AddGpu(const std::string& card, const std::string& bus_address, const std::string& driver,
                            uint32_t vendor, uint32_t device) const {
  char ids[32];
  std::string pci = "sys/devices/pci0000:00/" + bus_address;
  std::snprintf(ids, sizeof(ids), "0x%04x\n", vendor);
  Write(pci + "/vendor", ids);
  std::snprintf(ids, sizeof(ids), "0x%04x\n", device);
  Write(pci + "/device", ids);
  // Writing this empty file creates the driver folder that the next link points to.
  Write("sys/bus/pci/drivers/" + driver + "/bind", "");
  Link(pci + "/driver", "sys/bus/pci/drivers/" + driver);
  Write(pci + "/drm/" + card + "/dev", "226:0\n");
  Link(pci + "/drm/" + card + "/device", pci);
  Link("sys/class/drm/" + card, pci + "/drm/" + card);
}

MachineSources MachineFixture::Sources() {
  MachineSources sources;
  sources.roots.proc = path("proc");
  sources.roots.sys = path("sys");
  sources.roots.etc = path("etc");
  sources.roots.var = path("var");
  sources.cpuid = [this](uint32_t leaf, std::array<uint32_t, 4>* regs) {
    // An unlisted leaf returns false and leaves the registers untouched; volume_space treats an
    // unlisted mount the same way.
    auto it = cpuid_leaves.find(leaf);
    if (it == cpuid_leaves.end()) return false;
    *regs = it->second;
    return true;
  };
  sources.kernel_release = [] { return std::string("6.1.0-18-amd64"); };
  sources.volume_space = [this](const std::string& mount, int64_t* capacity, int64_t* free) {
    auto it = volume_sizes.find(mount);
    if (it == volume_sizes.end()) return false;
    *capacity = it->second.first;
    *free = it->second.second;
    return true;
  };
  // Read through the fixture on each call, so a test can move the clock after handing out the
  // sources.
  sources.tick_ms = [this] { return tick_ms; };
  sources.now = [this] { return now; };
  sources.use_randr = false;
  return sources;
}

}  // namespace zel::plugin::system_info::test
