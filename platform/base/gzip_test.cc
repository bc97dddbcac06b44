/*
 * Runs Gunzip over a table of inputs built with the test helper Gzip and compares the text or
 * error with the expected one.
 */
#include "base/gzip.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/gzip.h"

namespace base {
namespace {

using zc::testing::Gzip;

TEST(GunzipTest, MembersCutsDamageAndTheCap) {
  const std::string one = Gzip("first member\n");
  const std::string two = one + Gzip("second member\n");
  // Longer than one 64 KiB buffer, so the row at the cap also covers text gathered over several
  // passes.
  const std::string large = Gzip(std::string(200000, 'x'));
  using Result = std::expected<std::string, GunzipError>;
  const Result damaged = std::unexpected(GunzipError::kDamaged);
  // The cut row loses 5 bytes of the last member's 8-byte trailer; the damaged row keeps 10 bytes,
  // the fixed header length, and spoils the rest.
  const struct {
    const char* name;
    std::string data;
    size_t cap;
    bool whole;
    Result text;
  } cases[] = {
      {"one member", one, 1 << 20, true, "first member\n"},
      {"members follow one another", two, 1 << 20, true, "first member\nsecond member\n"},
      {"cut off", two.substr(0, two.size() - 5), 1 << 20, true, damaged},
      {"damaged", one.substr(0, 10) + std::string(20, '\xff'), 1 << 20, true, damaged},
      {"not gzip", "plain text", 1 << 20, true, damaged},
      {"empty", "", 1 << 20, true, damaged},
      {"at the cap", large, 200000, true, std::string(200000, 'x')},
      {"beyond the cap", large, 199999, true, std::unexpected(GunzipError::kTooLarge)},
      {"cut at the cap", large, 1000, false, std::string(1000, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(Gunzip(c.data, c.cap, c.whole), c.text) << c.name;
}

}  // namespace
}  // namespace base
