/*
 * Checks the version text and the 8.1 flag. A table feeds made-up facts straight to
 * FormatOsVersion, which leaves the cache alone. Another test replaces the source of the facts and
 * asks from several threads, to show that the cache is filled once. The last one formats the facts
 * of the default source.
 */
#include "tiny_tormel/os_version.h"

#include <gtest/gtest.h>

#include <thread>

namespace tormel {
namespace {

constexpr uint32_t kNt = 0x40004;

// The query status keeps its default here; the case of a failed query sets it by hand.
win::OsVersionFacts Facts(std::optional<uint32_t> file_os, bool loaded,
                     std::optional<win::OsVersionNumbers> nt, std::optional<win::OsVersionNumbers> rtl,
                     std::optional<win::OsVersionNumbers> documented = std::nullopt) {
  win::OsVersionFacts f;
  f.system_library_file_os = file_os;
  f.native_library_loaded = loaded;
  f.nt_version_numbers = nt;
  f.rtl_version = rtl;
  f.version_ex = documented;
  return f;
}

TEST(OsVersionTest, FormattingTable) {
  const win::OsVersionNumbers win10{10, 0, 19045};
  // 0x4A65 is 19045, so masking must give the same numbers as win10 and no brackets.
  const win::OsVersionNumbers win10_flags{10, 0, 0xF0004A65};  // build 19045 with high flag bits
  // Windows reports 6.2 to programs whose manifest does not declare a later version.
  const win::OsVersionNumbers shim{6, 2, 9200};
  struct Case {
    const char* what;
    win::OsVersionFacts facts;
    std::string text;
    bool at_least_81;
  } cases[] = {
      {"both agree", Facts(kNt, true, win10, win10), "Windows NT 10.0.19045", true},
      {"high build bits dropped", Facts(kNt, true, win10_flags, win10), "Windows NT 10.0.19045",
       true},
      {"only the runtime numbers", Facts(kNt, true, win10, std::nullopt), "Windows NT 10.0.19045",
       true},
      {"shimmed numbers follow", Facts(kNt, true, win10, shim),
       "Windows NT 10.0.19045(6.2.9200)", true},
      {"only the query", Facts(kNt, true, std::nullopt, win::OsVersionNumbers{6, 3, 9600}),
       "Windows NT 6.3.9600", true},
      {"not NT", Facts(0x4, true, win10, win10), "Unknown 10.0.19045", true},
      {"no version information", Facts(std::nullopt, true, win10, win10), " 10.0.19045", true},
      {"windows 7", Facts(kNt, true, win::OsVersionNumbers{6, 1, 7601}, std::nullopt),
       "Windows NT 6.1.7601", false},
      {"windows 8", Facts(kNt, true, win::OsVersionNumbers{6, 2, 9200}, std::nullopt),
       "Windows NT 6.2.9200", false},
      {"vista by the query only", Facts(kNt, true, std::nullopt, win::OsVersionNumbers{6, 0, 6002}),
       "Windows NT 6.0.6002", false},
      {"the flag follows the runtime numbers, not the shim",
       Facts(kNt, true, win10, win::OsVersionNumbers{6, 1, 7601}), "Windows NT 10.0.19045(6.1.7601)",
       true},
      {"module not loaded: documented query", Facts(kNt, false, win10, win10, shim),
       "Windows NT 6.2.9200", false},
      {"neither function: documented query", Facts(kNt, true, std::nullopt, std::nullopt, win10),
       "Windows NT 10.0.19045", true},
      {"failed query ignored",
       [&] {
         win::OsVersionFacts f = Facts(kNt, true, win10, shim);
         // A negative status marks the query as failed, so its differing numbers must not show up
         // in brackets.
         f.rtl_version_status = -1;
         return f;
       }(),
       "Windows NT 10.0.19045", true},
      {"nothing at all", Facts(kNt, false, std::nullopt, std::nullopt), "Unknown", true},
      {"nothing at all, no name", Facts(std::nullopt, true, std::nullopt, std::nullopt),
       "Unknown", true},
  };
  for (const Case& c : cases) {
    OsVersionResult r = FormatOsVersion(c.facts);
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.at_least_windows81, c.at_least_81) << c.what;
  }
}

TEST(OsVersionTest, ComputedOnceFromTheSource) {
  int calls = 0;
  win::SetOsVersionSourceForTesting([&] {
    // A plain int is enough: the source runs under the cache's lock, and the count is read after
    // the threads are joined.
    ++calls;
    // Version 6.1 makes the flag false, which differs from its default of true, so the check below
    // proves that the flag was computed.
    return Facts(kNt, true, win::OsVersionNumbers{6, 1, 7601}, std::nullopt);
  });
  // Without this, a text cached earlier in the process would keep the source from being called.
  ResetOsVersionForTesting();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] { EXPECT_EQ(GetOsVersionString(), "Windows NT 6.1.7601"); });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(IsAtLeastWindows81());
  EXPECT_EQ(calls, 1);
  // The source refers to the local counter, so it has to go before the test returns; the reset
  // then drops the Windows 7 text.
  win::SetOsVersionSourceForTesting(nullptr);
  ResetOsVersionForTesting();
}

TEST(OsVersionTest, SystemSourceGivesNumbers) {
  OsVersionResult r = FormatOsVersion(win::GetOsVersionFacts());
  // The prefix ends in a space that only numbers follow, so both the name and a version must have
  // been found.
  EXPECT_TRUE(r.text.starts_with("Windows NT ")) << r.text;
}

}  // namespace
}  // namespace tormel
