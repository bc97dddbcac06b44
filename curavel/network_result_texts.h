// Texts for network check results, and the hosts-file lines that redirect
// one of the current brand's domains.
#ifndef CURAVEL_NETWORK_RESULT_TEXTS_H_
#define CURAVEL_NETWORK_RESULT_TEXTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace curavel {

std::string NetErrorToShortString(int32_t code);
std::string GetNetErrorText(int32_t code);
std::string GetNetworkFactorResultText(uint8_t factor);
std::string GetNetworkFactorNullText();
std::string GetConnectSlowTitleText();

bool MatchesWhiteListPattern(std::string_view host, std::string_view pattern);
// With the current brand's white list.
std::vector<std::string> FindHostsEntriesForBrandDomains(std::string_view hosts_text);
std::vector<std::string> FindHostsEntries(std::string_view hosts_text,
                                          const std::vector<std::string>& white_list);

}  // namespace curavel

#endif  // CURAVEL_NETWORK_RESULT_TEXTS_H_
