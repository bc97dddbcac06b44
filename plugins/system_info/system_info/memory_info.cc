#include <cerrno>

#include "base/logging.h"
#include "plugins/system_info/system_info/machine_facts.h"

namespace zel::plugin::system_info {

MemoryInfo ParseMemInfo(const std::string& meminfo) {
  auto kib = [&](std::string_view key) -> uint64_t {
    std::optional<std::string_view> value = sysinfo::FindKeyValue(meminfo, key, ':');
    if (!value) return 0;
    std::vector<std::string_view> parts = sysinfo::SplitWhitespace(*value);
    uint64_t n = 0;
    return !parts.empty() && sysinfo::ParseUint64(parts[0], &n) ? n * 1024 : 0;
  };
  MemoryInfo info;
  uint64_t total = kib("MemTotal");
  info.physical_memory_total_bytes = total;
  info.physical_memory_available_bytes = kib("MemAvailable");
  info.page_file_total_bytes = total + kib("SwapTotal");
  uint64_t committed = kib("Committed_AS");
  // Overcommit lets the commit charge pass the limit: nothing is left then.
  info.page_file_available_bytes =
      info.page_file_total_bytes > committed ? info.page_file_total_bytes - committed : 0;
  return info;
}

MemoryInfo ReadMemoryInfo(const MachineSources& sources) {
  std::optional<std::string> text = sysinfo::ReadTextFile(sources.roots.proc + "/meminfo");
  if (!text) {
    LOG(INFO) << "get performance info failed, code " << errno;
    return {};
  }
  return ParseMemInfo(*text);
}

// Hibernation writes to swap here; there is no image file of its own.
uint64_t GetHibernationFileSize() { return 0; }

}  // namespace zel::plugin::system_info
