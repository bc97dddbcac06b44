#ifndef NET_DNS_CONFIG_H_
#define NET_DNS_CONFIG_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/ip_address.h"

namespace net {

// What resolv.conf says.
struct DnsConfig {
  std::vector<IPAddress> nameservers;  // in file order, duplicates kept
  std::vector<std::string> search;     // the last "search" or "domain" line wins
};

// Parses resolv.conf text: "nameserver ADDR" (an IPv6 zone "%eth0" is
// dropped, other unparsable addresses skipped), "search a b", "domain a";
// "#" and ";" start comments.
DnsConfig ParseResolvConf(std::string_view text);
// Reads and parses the file; an unreadable file gives an empty config.
DnsConfig ReadResolvConf(const std::filesystem::path& path);

// The directory that holds resolv.conf and hosts: "/etc" unless a test set
// another one. An empty path restores "/etc".
std::filesystem::path EtcDirectory();
void SetEtcDirectoryForTesting(std::filesystem::path directory);
// <etc>/hosts and <etc>/resolv.conf.
std::filesystem::path HostsFilePath();
std::filesystem::path ResolvConfPath();
// ReadResolvConf(ResolvConfPath()).
DnsConfig ReadSystemDnsConfig();

}  // namespace net

#endif  // NET_DNS_CONFIG_H_
