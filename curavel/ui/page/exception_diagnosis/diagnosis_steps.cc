/*
 * Turns the raw readings of a diagnosis into warning counts, rows for display and the trimmed
 * records that are stored. Most functions work only on their arguments; what persists between
 * calls is the fixed virtual machine lists and the default hosts, loaded once from a shipped file.
 * Usage samples are first averaged, and an average is then judged against thresholds.
 * JudgeSecuritySoftware and JudgeSystemEnvironment also rewrite the records passed to them,
 * cutting paths down to file names, so a caller that needs the full paths must take them
 * beforehand. The last two functions remove proxy credentials from text meant for the log.
 */
#include "curavel/ui/page/exception_diagnosis/diagnosis_steps.h"

#include <algorithm>
#include <limits>

#include "base/json_file.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/string_util.h"
#include "base/utf_string_conversions.h"
#include "curavel/data_helper.h"
#include "curavel/network_result_texts.h"
#include "curavel/ui/common/ui_text.h"

namespace curavel {

namespace sysinfo = zel::sysinfo;
using zel::plugin::vespin_detector::HttpDetectInfo;

namespace {

bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view part) {
  // Needed for an empty text: std::search would then return begin, which equals end, and the empty
  // part would count as not found.
  if (part.empty()) return true;
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [](char x, char y) { return base::ToLowerASCII(x) == base::ToLowerASCII(y); });
  return it != text.end();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

const std::vector<std::string>& VmManufacturerList() {
  static const std::vector<std::string> kList = {"SANGFOR", "QEMU"};
  return kList;
}

const std::vector<std::string>& VmProductList() {
  static const std::vector<std::string> kList = {"VMware", "Alibaba Cloud", "HVM domU"};
  return kList;
}

// Makers must match as a whole, products only as a part: "qemu" matches the maker "QEMU" but "QEMU
// Ltd" does not, while "VMware Virtual Platform" matches the product "VMware". An empty string in
// the product list would therefore match every machine.
bool IsVirtualMachine(const sysinfo::VdiManufacturer& bios, const std::vector<std::string>& makers,
                      const std::vector<std::string>& products) {
  for (const auto& maker : makers) {
    if (base::EqualsCaseInsensitiveASCII(bios.manufacturer, maker)) return true;
  }
  for (const auto& product : products) {
    if (ContainsIgnoringAsciiCase(bios.product_name, product)) return true;
  }
  return false;
}

HardwareThreshold ThresholdsInForce() {
  // Positional, in the member order of HardwareThreshold: 90 percent CPU, 1 GiB of free memory, 1
  // GiB of free page file, 90 percent disk time, 4 GiB of free volume space, 90 percent GPU.
  return {90.0f, 1073741824ull, 1073741824ull, 90.0f, 4294967296ull, 90.0f};
}

// Averages CPU load, available memory and GPU load over the last `count` samples. Totals and disks
// are not averaged but copied from the newest sample. With fewer than `count` samples a default
// record is returned instead of an average over what is there.
sysinfo::SystemUsage AverageNewestSamples(const std::deque<sysinfo::SystemUsage>& samples, int count) {
  sysinfo::SystemUsage avg;
  // Also guarantees that samples is not empty before back() is called, and that the index in the
  // loop cannot drop below zero.
  if (count <= 0 || samples.size() < static_cast<size_t>(count)) return avg;
  const sysinfo::SystemUsage& newest = samples.back();
  avg.gpus.resize(newest.gpus.size());
  float cpu = 0;
  uint64_t memory = 0, page_file = 0;
  for (int i = 0; i < count; ++i) {
    // Walks back from the newest: with 5 samples and a count of 3 it reads indexes 4, 3 and 2.
    const sysinfo::SystemUsage& s = samples[samples.size() - 1 - i];
    cpu += s.cpu.cpu_usage_percent;
    memory += s.memory.physical_memory_available_bytes;
    page_file += s.memory.page_file_available_bytes;
    // The newest sample decides how many GPUs are reported, and GPUs are paired by position. One
    // absent from an older sample adds nothing there but is still divided by the full count, so 80
    // in one of two samples averages to 40.
    for (size_t g = 0; g < avg.gpus.size() && g < s.gpus.size(); ++g) {
      avg.gpus[g].gpu_usage_3d_percent += s.gpus[g].gpu_usage_3d_percent;
      avg.gpus[g].gpu_usage_copy_percent += s.gpus[g].gpu_usage_copy_percent;
      avg.gpus[g].gpu_usage_encode_percent += s.gpus[g].gpu_usage_encode_percent;
      avg.gpus[g].gpu_usage_decode_percent += s.gpus[g].gpu_usage_decode_percent;
    }
  }
  const float n = static_cast<float>(count);
  avg.cpu.cpu_usage_percent = cpu / n;
  avg.memory.physical_memory_available_bytes = memory / static_cast<uint64_t>(count);
  avg.memory.page_file_available_bytes = page_file / static_cast<uint64_t>(count);
  for (auto& gpu : avg.gpus) {
    gpu.gpu_usage_3d_percent /= n;
    gpu.gpu_usage_copy_percent /= n;
    gpu.gpu_usage_encode_percent /= n;
    gpu.gpu_usage_decode_percent /= n;
  }
  avg.memory.physical_memory_total_bytes = newest.memory.physical_memory_total_bytes;
  avg.memory.page_file_total_bytes = newest.memory.page_file_total_bytes;
  avg.disks = newest.disks;
  return avg;
}

// Compares whole path components without regard to ASCII case. "/data" covers "/data" and
// "/data/x" but not "/database", where the character after the prefix is no separator. A mount
// point that itself ends in a separator, such as "/" or "C:\", needs no further check.
bool PathIsUnderMountPoint(std::string_view path, std::string_view mount_point) {
  // An empty mount point would be a prefix of every path.
  if (mount_point.empty() || path.size() < mount_point.size()) return false;
  if (!base::EqualsCaseInsensitiveASCII(path.substr(0, mount_point.size()), mount_point)) return false;
  // The length test must come first, since path[mount_point.size()] is past the end when both are
  // equally long.
  return path.size() == mount_point.size() || IsSeparator(mount_point.back()) ||
         IsSeparator(path[mount_point.size()]);
}

// Returns the number of hardware warnings and, if `flags` is given, which ones they are.
// Comparisons are strict, so a reading equal to its threshold does not warn. disk_time gets one
// entry per disk; volume_capacity and disk_type get one entry per volume, running on across disks,
// so they must be filled together to stay aligned.
int JudgeHardware(const sysinfo::SystemUsage& average, const HardwareThreshold& threshold, std::string_view data_dir,
                  std::string_view system_root,
                  const std::function<std::string(const std::string& device_id)>& disk_type_of,
                  HardwareWarningFlags* flags) {
  HardwareWarningFlags f;
  f.cpu = average.cpu.cpu_usage_percent > threshold.cpu_usage_percent;
  f.memory = average.memory.physical_memory_available_bytes < threshold.physical_memory_available;
  f.page_file = average.memory.page_file_available_bytes < threshold.page_file_available;
  int count = f.cpu + f.memory + f.page_file;
  for (const auto& disk : average.disks) {
    bool busy = disk.active_time_usage_percent > threshold.disk_usage_percent;
    f.disk_time.push_back(busy);
    count += busy;
    std::string type = disk_type_of ? disk_type_of(disk.device_id) : std::string();
    for (const auto& volume : disk.volumes) {
      // Free space is signed, so the unsigned threshold is capped at the int64 maximum before the
      // cast; otherwise a huge threshold would turn negative and no ordinary volume would count as
      // small.
      bool small = volume.free_bytes < static_cast<int64_t>(std::min<uint64_t>(
                                           threshold.volume_capacity_available,
                                           static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
      // A full volume matters only if it holds the data directory.
      if (small && PathIsUnderMountPoint(data_dir, volume.mount_point)) {
        f.volume_capacity.push_back(true);
        f.disk_type.push_back(false);
        ++count;
      } else {
        f.volume_capacity.push_back(false);
        // Marks the system volume when its disk type is not exactly "SSD", which includes an empty
        // type from a missing callback. This is a hint beside the warnings and is not added to the
        // count.
        f.disk_type.push_back(type != "SSD" && PathIsUnderMountPoint(system_root, volume.mount_point));
      }
    }
  }
  for (const auto& gpu : average.gpus) {
    // The busiest of the four engines decides, not their sum: 95, 10, 0 and 0 is over a threshold
    // of 90, while 50 on each is not.
    float top = std::max({gpu.gpu_usage_3d_percent, gpu.gpu_usage_copy_percent, gpu.gpu_usage_encode_percent,
                          gpu.gpu_usage_decode_percent});
    bool hot = top > threshold.gpu_usage_percent;
    f.gpu.push_back(hot);
    count += hot;
  }
  if (flags) *flags = std::move(f);
  return count;
}

// Narrows info->drivers to those whose file name the lookup knows, replacing the product name with
// the application's name and the full path with the file name. Without a lookup, no driver is
// kept. The software count is the antivirus entries in state 0 or -1 plus the kept drivers, so
// drivers must be filtered before they are counted.
SecurityJudgement JudgeSecuritySoftware(sysinfo::ThirdSoftwareInfo* info, const ModuleAppLookup& lookup) {
  std::vector<sysinfo::ServiceStatusInfo> kept;
  for (const auto& driver : info->drivers) {
    std::string name = PathFileName(driver.full_path);
    std::string app_name;
    if (lookup && lookup(name, &app_name)) {
      sysinfo::ServiceStatusInfo entry = driver;
      entry.product_name = app_name;
      entry.full_path = name;
      kept.push_back(std::move(entry));
    }
  }
  info->drivers = std::move(kept);
  SecurityJudgement judged;
  for (const auto& av : info->antivirus) {
    if (av.state == 0 || av.state == -1) ++judged.secure_software;
  }
  judged.secure_software += static_cast<int>(info->drivers.size());
  // At most one warning however many firewalls are listed, and only when the current application's
  // state is 0.
  judged.firewall = !info->firewall.empty() && info->current_app.state == 0 ? 1 : 0;
  return judged;
}

// Adds a row for keys 0, 1 and 2; other keys give no row and stay unchanged. `configs` is edited
// in place for storage.
std::vector<SysEnvItemInfo> JudgeSystemEnvironment(const std::string& exe_name,
                                                   std::vector<sysinfo::SysEnvConfig>* configs,
                                                   const std::function<std::string(const std::string& id)>& title_of) {
  std::vector<SysEnvItemInfo> rows;
  auto row = [&](const char* id, const std::string& value) {
    std::string pattern = title_of ? title_of(id) : std::string();
    rows.push_back({1, base::UTF8ToUTF16(FormatText(pattern, {exe_name})), base::UTF8ToUTF16(value)});
  };
  for (auto& config : *configs) {
    switch (config.key) {
      case 0:
        row("STRING_TAB_EXCEPTION_DIAGNOSIS_SYS_ENV_DEBUGGER", config.value1);
        // Must follow the row, which shows the full value: "C:\t\dbg.exe" is displayed as it is
        // and then stored as "dbg.exe".
        config.value1 = PathFileName(config.value1);
        break;
      case 1:
        row("STRING_TAB_EXCEPTION_DIAGNOSIS_SYS_ENV_GLOBALFLAG", config.value1);
        break;
      case 2:
        row("STRING_TAB_EXCEPTION_DIAGNOSIS_SYS_ENV_APPCOMPAT", config.value1);
        config.value2 = PathFileName(config.value2);
        break;
      default:
        break;
    }
  }
  return rows;
}

// Reads the leading number and ignores what follows, so " +1500ms" gives 1500. Text without
// leading digits, including "" and "-5", gives 0.
uint32_t RequestTimeMs(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after every digit, so the 64-bit value cannot wrap however long the text is;
    // "99999999999" gives 4294967295.
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

namespace {

NetConnectResult RowOf(const HttpDetectInfo& check, bool failed) {
  NetConnectResult row;
  row.url = check.requesturl;
  row.delay = check.requestime + "ms";
  row.ip = check.requestip;
  row.location = check.ipinfo.country + check.ipinfo.province + check.ipinfo.city;
  row.isp = check.ipinfo.isp;
  row.factor = GetNetworkFactorResultText(check.error_type);
  if (failed) {
    row.result = NetErrorToShortString(check.neterror);
    row.detail = GetNetErrorText(check.neterror);
  } else {
    row.result = GetConnectSlowTitleText();
  }
  return row;
}

}  // namespace

// Two passes put failed checks ahead of slow ones while keeping the input order within each group.
// Rows are appended in step with the returned list, so the two line up by index if `rows` starts
// out empty.
std::vector<HttpDetectInfo> AnalyzeDomainChecks(const std::vector<HttpDetectInfo>& checks,
                                                std::vector<NetConnectResult>* rows) {
  std::vector<HttpDetectInfo> warned;
  for (const auto& check : checks) {
    if (check.neterror == 0) continue;
    warned.push_back(check);
    if (rows) rows->push_back(RowOf(check, true));
  }
  for (const auto& check : checks) {
    // Failed checks were taken in the first pass and must not appear twice. Slow means strictly
    // over one second: "1000" passes, "1001" is reported, and an unreadable time counts as 0.
    if (check.neterror != 0 || RequestTimeMs(check.requestime) <= 1000) continue;
    warned.push_back(check);
    if (rows) rows->push_back(RowOf(check, false));
  }
  return warned;
}

nlohmann::json BuildDomainDetectParams(const zel::plugin::brand_info::GeoConfig& geo,
                                       const std::vector<std::string>& default_hosts) {
  // A configured list replaces the defaults entirely; the two are never merged.
  const std::vector<std::string>& names = geo.domain_list.empty() ? default_hosts : geo.domain_list;
  // Created as an array so that having no names yields [] and not null.
  nlohmann::json params = nlohmann::json::array();
  for (const auto& name : names) params.push_back({{"domain", name}});
  return params;
}

std::vector<std::string> LoadDefaultDetectHosts(const std::string& config_file) {
  // A settings file of a few lines; anything near the cap is not one.
  base::JsonFileContent file = base::ReadJsonFile(config_file, {.max_size = 1 << 20, .follow_links = true});
  if (!file.status.ok()) return {};
  const nlohmann::json& parsed = file.value;
  std::vector<std::string> hosts;
  // The const operator[] requires an existing key, hence contains() first. The pointer refers into
  // `file`, which must outlive the loop below.
  const nlohmann::json* list = parsed.is_object() && parsed.contains("default_hosts") ? &parsed["default_hosts"] : nullptr;
  if (!list || !list->is_array()) {
    LOG(ERROR) << "domain detect settings unreadable: " << config_file;
    return hosts;
  }
  for (const auto& host : *list) {
    if (host.is_string() && !host.get<std::string>().empty()) hosts.push_back(host.get<std::string>());
  }
  return hosts;
}

std::vector<std::string> DefaultDetectHosts() {
  // Loaded on the first call and kept for the life of the process. An empty list from a failed
  // load is kept too, and later edits to the file are not seen.
  static const std::vector<std::string> kHosts = [] {
    base::FilePath dir;
    if (!base::PathService::Get(DIR_APP_SHIPPED_CONFIG, &dir)) return std::vector<std::string>();
    return LoadDefaultDetectHosts(dir.Append("domain_detect.json").value());
  }();
  return kHosts;
}

std::string ProxyReplyForLog(std::string_view reply) {
  nlohmann::json record = base::ParseJsonText(reply);
  // A reply that is not a JSON object is treated as a plain proxy string.
  if (!record.is_object()) return ProxyForLog(reply);
  if (auto it = record.find("proxy_config"); it != record.end() && it->is_string())
    *it = ProxyForLog(it->get<std::string>());
  // An empty password stays visible as empty, so the log still tells whether one was set; a value
  // of another kind is replaced as well.
  if (auto it = record.find("password"); it != record.end() && *it != "") *it = "[redacted]";
  return base::WriteJsonText(record);
}

std::string ProxyForLog(std::string_view proxy) {
  // Each ";"-separated entry may be "scheme=", "scheme://" or neither before
  // its host; user information ends at the last "@" before the path.
  std::string out;
  size_t begin = 0;
  while (begin <= proxy.size()) {
    size_t semicolon = proxy.find(';', begin);
    std::string entry(proxy.substr(begin, semicolon == std::string_view::npos ? std::string_view::npos
                                                                               : semicolon - begin));
    size_t start = 0;
    if (size_t scheme = entry.find("://"); scheme != std::string::npos) {
      start = scheme + 3;
    } else if (size_t equals = entry.find('='); equals != std::string::npos) {
      start = equals + 1;
    }
    size_t path = entry.find('/', start);
    size_t at = entry.rfind('@', path == std::string::npos ? std::string::npos : path);
    // For "http=u:p@h:80", start is 5 and the "@" is at 8, so four characters go and "http=h:80"
    // remains.
    if (at != std::string::npos && at >= start) entry.erase(start, at + 1 - start);
    out += entry;
    if (semicolon == std::string_view::npos) break;
    out += ';';
    begin = semicolon + 1;
  }
  return out;
}

}  // namespace curavel
