/*
 * Turns resolv.conf text into a DnsConfig and decides which directory the system files come from.
 * A system read builds the path from the current directory, reads the file with a size limit and
 * hands its text to the parser. The directory is one process-wide value behind a mutex, which lets
 * a test redirect each later read.
 */
#include "net/dns_config.h"

#include <mutex>

#include "base/outside_file.h"

namespace net {
namespace {

std::mutex g_etc_mutex;

// Hands out a bare reference, so callers hold `g_etc_mutex` for as long as they use it.
std::filesystem::path& EtcSlot() {
  static std::filesystem::path path = "/etc";
  return path;
}

// The words are views into `line` and live only as long as its text. Runs of blanks and tabs give
// no empty words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

DnsConfig ParseResolvConf(std::string_view text) {
  DnsConfig config;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Each pass removes one line; a last line without a newline takes all that is left, which ends
    // the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    size_t comment = line.find_first_of("#;");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    // Otherwise the CR of a CRLF file would stick to the last word and spoil an address or a
    // search domain.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words = Words(line);
    if (words.empty()) continue;
    if (words[0] == "nameserver" && words.size() >= 2) {
      std::string_view literal = words[1];
      size_t zone = literal.find('%');
      if (zone != std::string_view::npos) literal = literal.substr(0, zone);
      if (auto address = IPAddress::FromString(literal))
        config.nameservers.push_back(*address);
    } else if ((words[0] == "search" || words[0] == "domain") && words.size() >= 2) {
      // Replaces the list of an earlier line and copies the views into strings, so the config can
      // outlive `text`.
      config.search.assign(words.begin() + 1, words.end());
    }
  }
  return config;
}

DnsConfig ReadResolvConf(const std::filesystem::path& path) {
  // resolv.conf is often a link to the resolver's own copy.
  base::OutsideFileContent content = base::ReadOutsideFile(path, {.max_size = 1 << 20, .follow_links = true});
  if (!content.ok()) return {};
  return ParseResolvConf(content.data);
}

std::filesystem::path EtcDirectory() {
  std::lock_guard<std::mutex> lock(g_etc_mutex);
  // The return value is copied while the lock is still held.
  return EtcSlot();
}

void SetEtcDirectoryForTesting(std::filesystem::path directory) {
  std::lock_guard<std::mutex> lock(g_etc_mutex);
  EtcSlot() = directory.empty() ? std::filesystem::path("/etc") : std::move(directory);
}

std::filesystem::path HostsFilePath() { return EtcDirectory() / "hosts"; }
std::filesystem::path ResolvConfPath() { return EtcDirectory() / "resolv.conf"; }
DnsConfig ReadSystemDnsConfig() { return ReadResolvConf(ResolvConfPath()); }

}  // namespace net
