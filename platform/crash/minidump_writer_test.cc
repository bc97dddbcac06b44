/*
 * Checks how Utf8ToUtf16 decodes well-formed text and replaces malformed bytes, with a table of
 * inputs and expected UTF-16 text, then one output buffer too small for its input.
 */
#include "crash/minidump_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace crash {
namespace {

TEST(Utf8ToUtf16Test, DecodesAndReplacesInvalidBytes) {
  struct Case {
    const char* what;
    std::string in;
    std::u16string out;
  };
  // A sequence that is valid so far but cut short yields one U+FFFD for all its bytes (E2 82),
  // while bytes that can form no valid sequence are replaced one by one (ED A0 80 gives three).
  const Case cases[] = {
      {"ASCII", "/usr/lib/a.so", u"/usr/lib/a.so"},
      {"two and three bytes", "/d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC", u"/d\u00e9j\u00e0/\u20ac"},
      {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80x", u"\U0001F600x"},
      {"a Latin-1 byte keeps what follows", "caf\xE9/lib", u"caf\uFFFD/lib"},
      {"a cut sequence at the end", "a\xE2\x82", u"a\uFFFD"},
      {"a cut sequence before ASCII", "\xE2\x82z", u"\uFFFDz"},
      {"overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"stray continuation byte", "\x80" "a", u"\uFFFDa"},
  };
  for (const Case& c : cases) {
    char16_t out[64];
    size_t n = Utf8ToUtf16(c.in.data(), c.in.size(), out, 64);
    EXPECT_EQ(std::u16string(out, n), c.out) << c.what;
  }
  // A pair that does not fit is left out whole.
  char16_t small[2];
  // The letter takes one unit and the pair needs two, but only one of the two units is left.
  EXPECT_EQ(Utf8ToUtf16("a\xF0\x9F\x98\x80", 5, small, 2), 1u);
}

}  // namespace
}  // namespace crash
