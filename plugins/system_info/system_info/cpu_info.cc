/*
 * Reads the processor's name, core counts, top speed and current speed from CPUID, sysfs and
 * /proc/cpuinfo. The counts and speeds start from the list of online processors, which is read
 * afresh at each call, and nothing is kept between calls. Each figure has a preferred source and a
 * fallback, so a machine without cpufreq or CPUID can still give an answer. All paths hang off the
 * roots in MachineSources, which lets another directory tree take the place of the real one.
 */
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "base/logging.h"
#include "plugins/system_info/system_info/machine_facts.h"

namespace zel::plugin::system_info {

using sysinfo::ReadFirstLine;
using sysinfo::ReadTextFile;

namespace {

// Takes the kernel's online list first. Failing that, it collects the cpuN directories, where
// "cpufreq" and the like drop out because the rest of the name is no number.
std::vector<int> OnlineCpus(const MachineSources& sources) {
  std::string base = sources.roots.sys + "/devices/system/cpu";
  std::vector<int> cpus = sysinfo::ParseCpuList(ReadFirstLine(base + "/online"));
  if (!cpus.empty()) return cpus;
  for (const std::string& name : sysinfo::ListDirectory(base)) {
    uint64_t n = 0;
    if (name.size() > 3 && name.compare(0, 3, "cpu") == 0 && sysinfo::ParseUint64(name.substr(3), &n)) {
      cpus.push_back(static_cast<int>(n));
    }
  }
  // Directory order is arbitrary; sorting puts the lowest processor first, which CpuMaxSpeed then
  // uses.
  std::sort(cpus.begin(), cpus.end());
  return cpus;
}

std::string CpuDir(const MachineSources& sources, int cpu) {
  return sources.roots.sys + "/devices/system/cpu/cpu" + std::to_string(cpu);
}

// "cpu MHz" values of /proc/cpuinfo.
std::vector<double> CpuInfoMhz(const MachineSources& sources) {
  std::vector<double> values;
  std::optional<std::string> text = ReadTextFile(sources.roots.proc + "/cpuinfo");
  if (!text) return values;
  std::string_view view(*text);
  while (!view.empty()) {
    size_t nl = view.find('\n');
    std::string_view line = view.substr(0, nl);
    // The view moves on before any continue below, so a skipped line cannot stall the loop.
    view = nl == std::string_view::npos ? std::string_view() : view.substr(nl + 1);
    if (!line.starts_with("cpu MHz")) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    values.push_back(std::strtod(std::string(line.substr(colon + 1)).c_str(), nullptr));
  }
  return values;
}

}  // namespace

// Returns the CPUID brand string when leaf 0x80000000 can be read, even if that string comes out
// empty; /proc/cpuinfo is used only when it cannot.
std::string GetCpuModelName(const MachineSources& sources) {
  std::array<uint32_t, 4> regs{};
  char buffer[64] = {};
  if (sources.cpuid && sources.cpuid(0x80000000u, &regs)) {
    uint32_t max_leaf = regs[0];
    uint32_t last = 0x80000004u;
    // The brand string spans three leaves, 0x80000002 to 0x80000004. If the highest one is
    // 0x80000003, two are read, giving 32 characters; below 0x80000002 the loop does not run.
    if (max_leaf <= 0x80000003u) {
      LOG(INFO) << "max ext ids is 0x" << std::hex << max_leaf;
      last = max_leaf;
    }
    size_t offset = 0;
    for (uint32_t leaf = 0x80000002u; leaf <= last && leaf >= 0x80000002u; ++leaf) {
      if (!sources.cpuid(leaf, &regs)) break;
      // Each leaf yields 16 bytes in register order, at most 48 in all, so the 64-byte zeroed
      // buffer keeps a terminator.
      std::memcpy(buffer + offset, regs.data(), 16);
      offset += 16;
    }
    buffer[sizeof(buffer) - 1] = '\0';
    return std::string(buffer);
  }
  // Without CPUID (other architectures) the kernel's text stands in.
  std::optional<std::string> text = ReadTextFile(sources.roots.proc + "/cpuinfo");
  if (text) {
    if (auto model = sysinfo::FindKeyValue(*text, "model name\t", ':')) return std::string(*model);
  }
  return {};
}

bool GetProcessorCount(const MachineSources& sources, int32_t* cores, int32_t* logical) {
  std::vector<int> cpus = OnlineCpus(sources);
  if (cpus.empty()) {
    LOG(INFO) << "get processor info failed, code " << ENOENT;
    *cores = 0;
    *logical = 0;
    return false;
  }
  // Core ids repeat across packages, so the pair is the key. Two hyperthreads with package 0 and
  // core 0 fall into one entry: 8 logical processors can give 4 cores.
  std::set<std::pair<std::string, std::string>> physical;
  for (int cpu : cpus) {
    std::string topology = CpuDir(sources, cpu) + "/topology";
    std::string package = ReadFirstLine(topology + "/physical_package_id");
    std::string core = ReadFirstLine(topology + "/core_id");
    // Without topology every logical processor counts as a core.
    if (core.empty()) core = "cpu" + std::to_string(cpu);
    physical.emplace(package, core);
  }
  *cores = static_cast<int32_t>(physical.size());
  *logical = static_cast<int32_t>(cpus.size());
  return true;
}

namespace {

// `mhz`: the "cpu MHz" values when the caller has read them already, since
// /proc/cpuinfo costs a third of a millisecond on a machine of 16 processors.
int32_t CpuMaxSpeed(const MachineSources& sources, const std::vector<int>& cpus, const std::vector<double>* mhz) {
  uint64_t khz = 0;
  if (!cpus.empty() && sysinfo::ReadUint64File(CpuDir(sources, cpus[0]) + "/cpufreq/cpuinfo_max_freq", &khz) &&
      khz > 0) {
    // sysfs counts in kHz: 3600000 becomes 3600 MHz.
    return static_cast<int32_t>(khz / 1000);
  }
  std::vector<double> read;
  if (!mhz) {
    read = CpuInfoMhz(sources);
    mhz = &read;
  }
  // The fraction is cut: 2599.9 gives 2599. This is the first processor's listed speed, not a
  // rated maximum.
  if (!mhz->empty() && (*mhz)[0] > 0) return static_cast<int32_t>((*mhz)[0]);
  LOG(INFO) << "get power info failed, code 0x" << std::hex << ENOENT;
  return 0;
}

}  // namespace

int32_t ReadCpuMaxSpeed(const MachineSources& sources) { return CpuMaxSpeed(sources, OnlineCpus(sources), nullptr); }

// Averages current speed over maximum speed, in percent. A processor at 1800000 of 3600000 kHz
// adds 50. On failure percent is left untouched.
bool ReadProcessorPerformance(const MachineSources& sources, double* percent) {
  std::vector<int> cpus = OnlineCpus(sources);
  double sum = 0;
  int count = 0;
  for (int cpu : cpus) {
    uint64_t current = 0;
    uint64_t max = 0;
    std::string dir = CpuDir(sources, cpu) + "/cpufreq";
    // A processor lacking either figure is left out of both the sum and the count.
    if (sysinfo::ReadUint64File(dir + "/scaling_cur_freq", &current) &&
        sysinfo::ReadUint64File(dir + "/cpuinfo_max_freq", &max) && max > 0) {
      sum += static_cast<double>(current) * 100.0 / static_cast<double>(max);
      ++count;
    }
  }
  if (count == 0) {
    std::vector<double> mhz = CpuInfoMhz(sources);
    // Passing the values already read saves a second pass over /proc/cpuinfo. If the maximum also
    // comes from them, the first processor counts as about 100 %.
    int32_t max = CpuMaxSpeed(sources, cpus, &mhz);
    if (max <= 0 || mhz.empty()) return false;
    for (double v : mhz) sum += v * 100.0 / max;
    count = static_cast<int>(mhz.size());
  }
  *percent = sum / count;
  return true;
}

}  // namespace zel::plugin::system_info
