/*
 * Checks the blob format on hand-written bytes, then the registry round trip and the flag rules on
 * a temporary machine root. The round-trip test writes one record and reads it back through the
 * WinHTTP-style queries and the system proxy source, which have to agree. The last test covers a
 * value of the wrong type and a missing one, which must stay distinguishable by their error codes.
 */
#include "win/proxy_settings.h"

#include <gtest/gtest.h>

#include "win/registry.h"
#include "win/process.h"
#include "win/system_proxy_source.h"
#include "win/test_support.h"

namespace win {
namespace {

// Expects two hex digits and one separator per byte, hence the step of 3. "0a 00 " gives 10 and 0,
// and the final blank is optional.
std::vector<uint8_t> Bytes(std::string_view hex_pairs) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex_pairs.size(); i += 3)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex_pairs.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(ConnectionSettingsTest, ParsesTheBlobByteForByte) {
  // Version 0x46, counter 7, flags proxy|auto-detect, "p:8", bypass "<local>",
  // no URL, then a tail the reader leaves alone.
  std::vector<uint8_t> blob = Bytes(
      "46 00 00 00 07 00 00 00 0a 00 00 00 03 00 00 00 70 3a 38 "
      "07 00 00 00 3c 6c 6f 63 61 6c 3e 00 00 00 00 01 02 03 04 ");
  auto s = ParseConnectionSettings(blob);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->version, 0x46u);
  EXPECT_EQ(s->counter, 7u);
  // The flags byte 0a is 0x2 plus 0x8.
  EXPECT_EQ(s->flags, PROXY_TYPE_PROXY | PROXY_TYPE_AUTO_DETECT);
  EXPECT_EQ(s->proxy, "p:8");
  EXPECT_EQ(s->bypass, "<local>");
  EXPECT_EQ(s->auto_config_url, "");
  // The writer adds nothing after the strings, so the four tail bytes are cut before comparing the
  // round trip.
  blob.resize(blob.size() - 4);
  EXPECT_EQ(WriteConnectionSettings(*s), blob);
}

TEST(ConnectionSettingsTest, RefusesBrokenBlobs) {
  const char* cases[] = {
      "",
      "46 00 00 00 07 00 00 00 ",                                   // header cut
      "46 00 00 00 07 00 00 00 02 00 00 00 09 00 00 00 70 3a 38 ",  // length past the end
      "46 00 00 00 07 00 00 00 02 00 00 00 03 00 ",                 // length cut
  };
  for (const char* c : cases) EXPECT_FALSE(ParseConnectionSettings(Bytes(c))) << c;
  // Strings missing at the very end count as empty.
  auto header_only = ParseConnectionSettings(Bytes("3c 00 00 00 01 00 00 00 01 00 00 00 "));
  ASSERT_TRUE(header_only);
  EXPECT_EQ(header_only->flags, PROXY_TYPE_DIRECT);
}

TEST(ProxySettingsTest, StringsCountOnlyWithTheirFlag) {
  testing::MachineRootForTest root;
  SetElevatedForTesting(true);
  const struct {
    uint32_t flags;
    const char* proxy;
    const char* bypass;
    const char* url;
    bool auto_detect;
  } cases[] = {
      {PROXY_TYPE_DIRECT, "", "", "", false},
      {PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, "p:8", "<local>", "", false},
      {PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, "", "", "http://wpad/x.pac", false},
      {PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_DETECT, "", "", "", true},
  };
  // All three strings are stored in every round and only the flags change, so an empty result
  // shows that the flag, not missing data, held it back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ConnectionSettings s;
    s.flags = c.flags;
    s.proxy = "p:8";
    s.bypass = "<local>";
    s.auto_config_url = "http://wpad/x.pac";
    ASSERT_EQ(WriteIEConnectionSettings(s), ERROR_SUCCESS);
    IEProxyConfig ie;
    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&ie));
    EXPECT_EQ(ie.proxy, c.proxy);
    EXPECT_EQ(ie.proxy_bypass, c.bypass);
    EXPECT_EQ(ie.auto_config_url, c.url);
    EXPECT_EQ(ie.auto_detect, c.auto_detect);

    // The proxy source must see the same record through its own interface, with switched-off
    // strings empty there too.
    auto record = MakeSystemProxySource()->ReadProxyRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->proxy_enabled, (c.flags & PROXY_TYPE_PROXY) != 0);
    EXPECT_EQ(record->proxy_server, c.proxy);
    EXPECT_EQ(record->auto_config_url, c.url);
    EXPECT_EQ(record->auto_detect, c.auto_detect);

    ASSERT_EQ(WriteWinHttpConnectionSettings(s), ERROR_SUCCESS);
    WinHttpProxyInfo winhttp;
    ASSERT_TRUE(WinHttpGetDefaultProxyConfiguration(&winhttp));
    EXPECT_EQ(winhttp.access_type, (c.flags & PROXY_TYPE_PROXY) ? WINHTTP_ACCESS_TYPE_NAMED_PROXY
                                                                : WINHTTP_ACCESS_TYPE_NO_PROXY);
    EXPECT_EQ(winhttp.proxy, c.proxy);
  }
  SetElevatedForTesting(std::nullopt);
}

TEST(ProxySettingsTest, MissingAndMistypedValues) {
  testing::MachineRootForTest root(
      "[HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections]\n"
      "\"DefaultConnectionSettings\"=sz:\"not binary\"\n");
  IEProxyConfig ie;
  DWORD error = 0;
  EXPECT_FALSE(WinHttpGetIEProxyConfigForCurrentUser(&ie, &error));
  EXPECT_EQ(error, ERROR_INVALID_DATA);
  EXPECT_FALSE(MakeSystemProxySource()->ReadProxyRecord());
  WinHttpProxyInfo winhttp;
  // The seeded text has no machine-wide value, which counts as no proxy and succeeds, while the
  // mistyped user value above fails.
  EXPECT_TRUE(WinHttpGetDefaultProxyConfiguration(&winhttp, &error));
  EXPECT_EQ(winhttp.access_type, WINHTTP_ACCESS_TYPE_NO_PROXY);
  // A second, empty root takes over from the first, so the same query now reports a missing value
  // instead of bad data.
  testing::MachineRootForTest empty;
  EXPECT_FALSE(WinHttpGetIEProxyConfigForCurrentUser(&ie, &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace win
