// Built-in values of the Rivlet parameters.
#include "zel_net/src/rivlet/init_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zel_net {
namespace {

TEST(InitSettings, EmbeddedRootCertificates) {
  // Asserted first, so a wrong table size ends the test before the blobs are examined.
  ASSERT_EQ(kEmbeddedRootCertificateCount, 145u);
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < kEmbeddedRootCertificateCount; ++i) {
    auto& c = kEmbeddedRootCertificates[i];
    // A DER SEQUENCE with a two-byte length that covers the blob exactly.
    ASSERT_GE(c.size, 4u);
    EXPECT_EQ(c.data[0], 0x30);
    EXPECT_EQ(c.data[1], 0x82);
    // The length leaves out its own four header bytes, hence the + 4: a blob of 1000 bytes stores
    // 996 as 3 and 228, and 3 * 256 + 228 + 4 is 1000.
    EXPECT_EQ(static_cast<std::size_t>(c.data[2]) * 256 + c.data[3] + 4, c.size) << i;
    // The size is passed because the bytes may contain NUL. A repeated certificate would leave the
    // set smaller than the table.
    distinct.emplace(reinterpret_cast<const char*>(c.data), c.size);
  }
  EXPECT_EQ(distinct.size(), 145u);
}

TEST(InitSettings, DefaultDomainJson) {
  std::string j = default_domain_json();
  EXPECT_TRUE(j.starts_with("{\n    \"data\": {\n        \"pmx_update_interval\": 3600,\n"));
  EXPECT_TRUE(j.ends_with("        \"md5_check\": 0\n    },\n    \"message\": \"success\"\n}"));
  EXPECT_EQ(kDefaultDomainKep[0], '.');
}

TEST(InitSettings, NulErrors) {
  EXPECT_EQ(nul_error("plain"), std::nullopt);
  // The explicit length keeps both NULs in the string; only the first is reported.
  EXPECT_EQ(nul_error(std::string("ab\0c\0", 5)), "nul byte found in provided data at position: 2");
}

}  // namespace
}  // namespace zel_net
