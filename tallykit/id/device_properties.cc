/*
 * Fills device members by asking a DeviceSources for inventory commands and parsing their text.
 * DeviceProperties walks kRows, skips the names the caller already knows and hands the other rows
 * to Compute, which parses the output, turns to PowerShell when it is empty, or applies the row's
 * Missing choice. LinuxDeviceSources answers the same command strings from /sys, /proc and uname
 * and renders the values in the wmic layout the parser reads. A command in kRows therefore has to
 * match a key in its tables character for character.
 */
#include "tallykit/id/device_properties.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "base/time.h"
#include "tallykit/util/file.h"
#include "tallykit/util/text.h"

namespace tallyer {
namespace {

// An empty text gives one empty line, and a text ending in '\n' gives an extra empty one at the
// end, so callers have to pass over empty entries.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= out.size()) {
    size_t nl = out.find('\n', start);
    std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.emplace_back(TrimWhitespace(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string RemoveAll(std::string s, const std::string& what) {
  // An empty text is found at position 0 every time, so without this return the loop would not
  // end.
  if (what.empty()) return s;
  for (size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
  return s;
}

// Takes numbers with or without the Capacity= prefix, so it reads wmic and PowerShell output
// alike. A line that does not parse adds 0.
uint64_t SumCapacity(const std::string& out) {
  uint64_t sum = 0;
  for (auto& line : Lines(out)) {
    std::string_view v = line;
    if (v.starts_with("Capacity=")) v.remove_prefix(9);
    sum += ParseU64(v).value_or(0);
  }
  return sum;
}

// How output is read: the first line with the row's prefix, the first line that is neither empty
// nor the column title, or the sum of all lines.
enum class Kind { kPrefix, kBrand, kMem };
// What is stored when no value is found: an empty text, no member at all, or the number 0.
enum class Missing { kEmptyText, kAbsent, kZero };

struct Row {
  const char* member;
  const char* command;
  const char* prefix;
  const char* fallback;
  Kind kind;
  Missing missing;
};

constexpr Row kRows[] = {
    {"pc_uuid", "wmic csproduct get UUID /value", "UUID=",
     "(Get-WmiObject -Class Win32_ComputerSystemProduct).UUID", Kind::kPrefix, Missing::kEmptyText},
    {"pc_serial", "wmic diskdrive get SerialNumber /value", "SerialNumber=",
     "(Get-WmiObject -Class Win32_DiskDrive).SerialNumber", Kind::kPrefix, Missing::kEmptyText},
    {"device_model", "wmic csproduct get Name /value", "Name=",
     "$csproduct = Get-WmiObject -Class Win32_ComputerSystemProduct;$csproduct.Name", Kind::kPrefix,
     Missing::kAbsent},
    {"device_brand", "wmic baseboard get manufacturer", "",
     "(Get-WmiObject -Class Win32_BaseBoard).Manufacturer", Kind::kBrand, Missing::kAbsent},
    {"os_version", "wmic os get Version /value", "Version=",
     "$os = Get-WmiObject -Class Win32_OperatingSystem;$os.Version", Kind::kPrefix, Missing::kAbsent},
    {"mem_total", "wmic Path Win32_PhysicalMemory Get Capacity /value", "",
     "(Get-WmiObject -Class Win32_PhysicalMemory).Capacity", Kind::kMem, Missing::kZero},
};

void PutMissing(std::map<std::string, Json>& out, const Row& row) {
  switch (row.missing) {
    case Missing::kEmptyText: out[row.member] = ""; break;
    case Missing::kZero: out[row.member] = 0; break;
    case Missing::kAbsent: break;
  }
}

// A failing command goes straight to the row's Missing choice; the PowerShell fallback runs only
// after a command that succeeded and printed nothing.
void Compute(const Row& row, DeviceSources& src, std::map<std::string, Json>& out) {
  auto res = src.RunCommand(row.command);
  if (!res) return PutMissing(out, row);
  if (res->empty()) {
    auto fb = RunPowershell(src, row.fallback);
    if (!fb) return PutMissing(out, row);
    if (row.kind == Kind::kMem) {
      out[row.member] = SumCapacity(*fb);
    } else if (row.missing == Missing::kEmptyText || !fb->empty()) {
      out[row.member] = *fb;
    }
    return;
  }
  auto lines = Lines(*res);
  switch (row.kind) {
    case Kind::kPrefix:
      for (auto& line : lines) {
        if (line.starts_with(row.prefix)) {
          // The first matching line wins even with nothing after the prefix. For pc_serial,
          // "SerialNumber=ABC.123." becomes "ABC123".
          std::string v = RemoveAll(line, row.prefix);
          if (std::string_view(row.member) == "pc_serial") v = RemoveAll(v, ".");
          out[row.member] = v;
          return;
        }
      }
      return PutMissing(out, row);
    case Kind::kBrand:
      for (auto& line : lines) {
        if (!line.empty() && line != "Manufacturer") {
          out[row.member] = line;
          return;
        }
      }
      return PutMissing(out, row);
    case Kind::kMem:
      out[row.member] = SumCapacity(*res);
      return;
  }
}

// Attribute files hold one short line; anything bigger is not one.
constexpr size_t kMaxAttributeBytes = 64 * 1024;

std::string ReadSmall(const std::filesystem::path& p) {
  std::optional<std::string> s = ReadRegularFile(p.string(), kMaxAttributeBytes);
  return s ? std::string(TrimWhitespace(*s)) : std::string();
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Serial numbers of the disks, in device name order.
std::vector<std::string> DiskSerials() {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code argument a directory that cannot be opened gives an empty range instead of
  // an exception.
  for (auto& e : fs::directory_iterator("/sys/block", ec)) {
    std::string n = e.path().filename().string();
    if (n.starts_with("loop") || n.starts_with("ram") || n.starts_with("zram") || n.starts_with("dm-") ||
        n.starts_with("sr") || n.starts_with("md")) {
      continue;
    }
    names.push_back(n);
  }
  // Directory order is unspecified. pc_serial takes the first wmic line, so sorting keeps it
  // stable while the set of disks stays the same.
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (auto& n : names) {
    fs::path base = fs::path("/sys/block") / n;
    std::string s = ReadSmall(base / "device" / "serial");
    // Without a serial attribute the udev database is read instead; its file is named 'b' plus the
    // major:minor text from dev, such as b8:0.
    if (s.empty()) {
      std::string dev = ReadSmall(base / "dev");
      std::ifstream in("/run/udev/data/b" + dev);
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("E:ID_SERIAL_SHORT=")) {
          s = std::string(TrimWhitespace(line.substr(18)));
          break;
        }
      }
    }
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

std::string MemTotalBytes() {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("MemTotal:")) {
      std::string_view v = TrimWhitespace(std::string_view(line).substr(9));
      // "MemTotal: 16384 kB" is cut down to 16384, and 16384 * 1024 gives "16777216".
      if (v.ends_with("kB")) v = TrimWhitespace(v.substr(0, v.size() - 2));
      if (auto kb = ParseU64(v)) return std::to_string(*kb * 1024);
    }
  }
  return {};
}

std::string KernelRelease() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return u.release;
}

std::string Dmi(const char* name) { return ReadSmall(std::string("/sys/class/dmi/id/") + name); }

// wmic writes "\r\r\n" line ends and blank lines around /value output.
std::string WmicValue(const std::string& key, const std::vector<std::string>& values) {
  // No values must give a text of no bytes, not bare blank lines, because Compute asks PowerShell
  // only when the output is empty.
  if (values.empty()) return {};
  std::string out = "\r\r\n\r\r\n";
  for (auto& v : values) out += key + "=" + v + "\r\r\n";
  out += "\r\r\n\r\r\n";
  return out;
}

// Maps an empty value to no values, so that WmicValue returns nothing instead of a line such as
// "Name=", which Compute would store as found.
std::vector<std::string> NonEmpty(std::string v) {
  if (v.empty()) return {};
  return {std::move(v)};
}

}  // namespace

// A failure passes through unchanged; a success is trimmed, so an answer of line ends alone counts
// as empty in Compute.
std::expected<std::string, std::string> RunPowershell(DeviceSources& src, const std::string& script) {
  auto r = src.RunCommand("powershell -Command " + script);
  if (!r) return r;
  return std::string(TrimWhitespace(*r));
}

std::map<std::string, Json> DeviceProperties(const std::set<std::string>& known, DeviceSources& src) {
  std::map<std::string, Json> out;
  for (const auto& row : kRows) {
    if (!known.count(row.member)) Compute(row, src, out);
  }
  if (!known.count("platform")) out["platform"] = "windows";
  if (!known.count("sdk_lib")) out["sdk_lib"] = "Windows";
  if (!known.count("mc")) {
    if (auto mac = src.FirstMac()) out["mc"] = *mac;
  }
  if (!known.count("tz_offset")) out["tz_offset"] = std::to_string(src.TzOffsetSecs());
  // boot_time is derived from the same reading, so a known uptime leaves it out too. For example,
  // 3600500 ms at 1700000000 s gives uptime 3600 and boot_time "1699996400".
  if (!known.count("uptime")) {
    uint64_t ms = src.UptimeMs();
    out["uptime"] = ms / 1000;
    if (!known.count("boot_time") && ms >= 1000) {
      out["boot_time"] = std::to_string(src.NowSecs() - static_cast<int64_t>(ms / 1000));
    }
  }
  return out;
}

std::expected<std::string, std::string> LinuxDeviceSources::RunCommand(const std::string& command) {
  // Never destroyed: the start thread may still look commands up while the
  // host returns from main.
  using Commands = std::map<std::string, std::function<std::string()>>;
  static const Commands& kWmic = *new Commands{
      {"wmic csproduct get UUID /value", [] { return WmicValue("UUID", NonEmpty(Upper(Dmi("product_uuid")))); }},
      {"wmic diskdrive get SerialNumber /value", [] { return WmicValue("SerialNumber", DiskSerials()); }},
      {"wmic csproduct get Name /value", [] { return WmicValue("Name", NonEmpty(Dmi("product_name"))); }},
      {"wmic baseboard get manufacturer",
       [] {
         std::string v = Dmi("board_vendor");
         // The title line copies wmic's table layout; Compute trims it to "Manufacturer" and
         // passes over it.
         return v.empty() ? std::string() : "Manufacturer  \r\r\n" + v + "  \r\r\n\r\r\n";
       }},
      {"wmic os get Version /value", [] { return WmicValue("Version", NonEmpty(KernelRelease())); }},
      {"wmic Path Win32_PhysicalMemory Get Capacity /value",
       [] { return WmicValue("Capacity", NonEmpty(MemTotalBytes())); }},
  };
  static const Commands& kPowershell = *new Commands{
      {"(Get-WmiObject -Class Win32_ComputerSystemProduct).UUID", [] { return Upper(Dmi("product_uuid")); }},
      {"(Get-WmiObject -Class Win32_DiskDrive).SerialNumber",
       [] {
         std::string out;
         for (auto& s : DiskSerials()) out += s + "\r\n";
         return out;
       }},
      {"$csproduct = Get-WmiObject -Class Win32_ComputerSystemProduct;$csproduct.Name",
       [] { return Dmi("product_name"); }},
      {"(Get-WmiObject -Class Win32_BaseBoard).Manufacturer", [] { return Dmi("board_vendor"); }},
      {"$os = Get-WmiObject -Class Win32_OperatingSystem;$os.Version", [] { return KernelRelease(); }},
      {"(Get-WmiObject -Class Win32_PhysicalMemory).Capacity", [] { return MemTotalBytes(); }},
  };
  // Commands are looked up as whole strings and no process is started; a string in neither table
  // ends in the error below.
  if (auto it = kWmic.find(command); it != kWmic.end()) return it->second();
  constexpr std::string_view kPs = "powershell -Command ";
  if (command.starts_with(kPs)) {
    if (auto it = kPowershell.find(command.substr(kPs.size())); it != kPowershell.end()) {
      return it->second();
    }
  }
  return std::unexpected("run windows command failed: " + command + ". error: unknown command");
}

std::optional<std::string> LinuxDeviceSources::FirstMac() {
  namespace fs = std::filesystem;
  std::vector<std::pair<long, fs::path>> ifaces;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/sys/class/net", ec)) {
    std::string idx = ReadSmall(e.path() / "ifindex");
    long n = 0;
    // An index that does not parse counts as 0 and sorts first.
    if (auto v = ParseU64(idx)) n = static_cast<long>(*v);
    ifaces.emplace_back(n, e.path());
  }
  std::sort(ifaces.begin(), ifaces.end());
  for (auto& [_, p] : ifaces) {
    std::string a = Upper(ReadSmall(p / "address"));
    // Six hex pairs and five colons make 17 characters, so hardware addresses of other lengths are
    // passed over, as is the all-zero one of the loopback interface.
    if (a.size() == 17 && a != "00:00:00:00:00:00") return a;
  }
  return std::nullopt;
}

int64_t LinuxDeviceSources::TzOffsetSecs() {
  return base::Time::Now().LocalOffset().InSeconds();
}

uint64_t LinuxDeviceSources::UptimeMs() {
  struct timespec ts {};
  // CLOCK_BOOTTIME also counts time spent suspended; with CLOCK_MONOTONIC the derived boot_time
  // would move forward after each suspend.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

int64_t LinuxDeviceSources::NowSecs() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace tallyer
