// Builds /proc, /sys and /etc trees for the machine collectors' tests.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_TEST_MACHINE_FIXTURE_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_TEST_MACHINE_FIXTURE_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "plugins/system_info/system_info/machine_sources.h"

namespace zel::plugin::system_info::test {

class MachineFixture {
 public:
  explicit MachineFixture(std::filesystem::path root);

  void Write(const std::string& relative, const std::string& text) const;
  void Link(const std::string& relative, const std::string& target_relative) const;

  // Four logical processors on two cores, 3000 MHz maximum.
  void AddProcessors() const;
  // A block disk under a device path (relative to sys/devices), with
  // partitions numbered from 1; `major` and minors 16*k+n name them.
  void AddDisk(const std::string& name, const std::string& device_path, int major, int index,
               const std::string& model, bool rotational, bool removable, uint64_t sectors, int partitions) const;
  // A DRM card on a PCI address.
  void AddGpu(const std::string& card, const std::string& bus_address, const std::string& driver, uint32_t vendor,
              uint32_t device) const;

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  // Sources over this tree, with a fixed kernel release, the given CPUID
  // answers, hand-moved clocks and fixed volume sizes.
  MachineSources Sources();

  uint64_t tick_ms = 1000;
  base::Time now = base::Time::FromTimeT(1700000000);
  std::map<uint32_t, std::array<uint32_t, 4>> cpuid_leaves;
  std::map<std::string, std::pair<int64_t, int64_t>> volume_sizes;

 private:
  std::filesystem::path root_;
};

}  // namespace zel::plugin::system_info::test

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_TEST_MACHINE_FIXTURE_H_
