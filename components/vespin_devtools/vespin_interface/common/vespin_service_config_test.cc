#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"

#include <gtest/gtest.h>

namespace vespin_interface {
namespace {

// The build puts the shipped settings beside the test program.
TEST(VespinServiceConfigTest, ValuesComeFromTheShippedFileWhenNotReplaced) {
  const std::string url = GetIpInfoBaseUrl(), host = GetDnsCheckHost();
  SetIpInfoBaseUrlForTesting("");
  SetDnsCheckHostForTesting("");
  EXPECT_EQ(GetIpInfoBaseUrl(), "https://netdiag.zel-curavel.invalid");
  EXPECT_EQ(GetDnsCheckHost(), "dnscheck.zel-curavel.invalid");
  SetIpInfoBaseUrlForTesting(url);
  SetDnsCheckHostForTesting(host);
}

}  // namespace
}  // namespace vespin_interface
