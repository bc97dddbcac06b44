#include "win/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/command_line.h"

namespace win {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLineTest, BackslashAndQuoteRules) {
  struct Case {
    const char* line;
    Args want;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"prog a b", {"prog", "a", "b"}},
      {"prog \t a\t\tb ", {"prog", "a", "b"}},
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(prog a\\b)", {"prog", R"(a\\b)"}},              // backslashes alone are literal
      {R"(prog a\"b)", {"prog", R"(a"b)"}},               // 1 backslash + quote: literal quote
      {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},        // 2n: n backslashes, quote toggles
      {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},            // 2n+1: n backslashes + quote
      {R"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
      {R"(prog "a\" b")", {"prog", R"(a" b)"}},
      {R"(prog "" x)", {"prog", "", "x"}},
      {R"(prog "a""b")", {"prog", R"(a"b)"}},             // "" inside quotes
      {R"(prog a"b c"d)", {"prog", "ab cd"}},
      {R"(prog "unterminated arg)", {"prog", "unterminated arg"}},
      // The program name knows no escapes.
      {R"("C:\Program Files\app.exe" -x)", {R"(C:\Program Files\app.exe)", "-x"}},
      {R"(C:\dir\app\"x y)", {R"(C:\dir\app\"x)", "y"}},
      {R"("C:\no end)", {R"(C:\no end)"}},
      // The task host's items: a quoted value ending in a backslash runs on.
      {R"(method=StartProcess work_dir="C:\dir\" file="x")",
       {"method=StartProcess", R"(work_dir=C:\dir" file=x)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(std::string_view(c.line)), c.want) << c.line;
}

TEST(QuoteArgumentTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* arg;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a"b)", R"("a\"b")"},
      {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
      {R"(a\"b c)", R"("a\\\"b c")"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::QuoteForCommandLineToArgv(std::string_view(c.arg)), c.want) << c.arg;
}

TEST(CommandLineTest, RoundTrip) {
  const std::vector<Args> lists = {
      {"prog"},
      {"C:\\Program Files\\App\\app.exe", "--x=1", "two words", ""},
      {"prog", "trailing\\", "trailing space\\", "\\\\server\\share\\", "q\"uote", "\\\"", "\"\""},
      {"prog", "tab\there", "new\nline", "ends with \\\\"},
      {"prog", "中文 参数", "日本語"},
  };
  for (const Args& args : lists) {
    std::string line = BuildCommandLine(args);
    EXPECT_EQ(SplitCommandLine(line), args) << line;
  }
  std::vector<std::u16string> wide = {u"C:\\a b\\x.exe", u"a \"b\"", u"c\\"};
  EXPECT_EQ(SplitCommandLine(BuildCommandLine(wide)), wide);
}

// A program name knows no escapes, so a double quote in it cannot be carried:
// it is dropped, as base's command line drops it, and the line still splits
// into the same items after the program.
TEST(CommandLineTest, QuoteInTheProgramIsDropped) {
  const struct {
    Args argv;
    std::string line;
  } cases[] = {
      {{"C:\\a\"b c\\x.exe", "arg"}, "\"C:\\ab c\\x.exe\" arg"},
      {{"say\"", "two words"}, "say \"two words\""},
      {{"\"\"", "x"}, "\"\" x"},
  };
  for (const auto& c : cases) {
    const std::string line = BuildCommandLine(c.argv);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(line, base::CommandLine(c.argv).GetCommandLineString()) << "as base builds it";
    const Args items = SplitCommandLine(line);
    ASSERT_EQ(items.size(), c.argv.size()) << line;
    EXPECT_TRUE(std::equal(items.begin() + 1, items.end(), c.argv.begin() + 1)) << line;
  }
  EXPECT_EQ(BuildCommandLine(std::vector<std::u16string>{u"a\"b", u"c"}), u"ab c");
}

}  // namespace
}  // namespace win
