/*
 * Checks the splitting and quoting functions against tables of raw text, then the CommandLine
 * class built on the same rules. The central property is the round trip: text made by the quoting
 * functions or by GetCommandLineString goes back through the splitter or FromString and must give
 * the same items. Most tests build their own object. The process command line is shared by the
 * whole test binary, so the test that uses it resets it before and after.
 */
#include "base/command_line.h"

#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

using Items = std::vector<std::string>;

// Raw Windows text -> items after the program, as CommandLineToArgvW gives.
struct SplitCase {
  const char* text;
  Items items;
};

TEST(CommandLineSplitTest, WindowsQuotingRules) {
  const SplitCase cases[] = {
      {R"(p a b)", {"a", "b"}},
      {"p \t a\t\tb  ", {"a", "b"}},
      {R"(p "a b" c)", {"a b", "c"}},
      {R"(p "" x)", {"", "x"}},
      {R"(p a"b c"d)", {"ab cd"}},
      // Backslashes are literal unless they precede a quote.
      {R"(p C:\dir\file a\\b)", {R"(C:\dir\file)", R"(a\\b)"}},
      // 2n backslashes + quote: n backslashes, quote delimits.
      {R"(p "a\\" b)", {R"(a\)", "b"}},
      {R"(p a\\\\"b c")", {R"(a\\b c)"}},
      // 2n+1 backslashes + quote: n backslashes and a literal quote.
      {R"(p a\"b)", {R"(a"b)"}},
      {R"(p a\\\"b)", {R"(a\"b)"}},
      // A quoted value ending in a backslash runs on into the next item.
      {R"(p "C:\dir\" next)", {R"(C:\dir" next)"}},
      // Inside quotes a doubled quote is one literal quote.
      {R"(p "a""b c")", {R"(a"b c)"}},
      {R"(p "unterminated x)", {"unterminated x"}},
  };
  for (const auto& c : cases) {
    Items got = SplitWindowsCommandLine(c.text);
    // Stops the test here, because the next lines index the first item and step past it.
    ASSERT_FALSE(got.empty()) << c.text;
    EXPECT_EQ(got[0], "p") << c.text;
    EXPECT_EQ(Items(got.begin() + 1, got.end()), c.items) << c.text;
  }
}

TEST(CommandLineSplitTest, ProgramItemKnowsNoEscapes) {
  // Unlike the table above, these expected items include the program, since its parsing is what is
  // under test.
  const SplitCase cases[] = {
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
      {R"(C:\dir\ a)", {R"(C:\dir\)", "a"}},
      {R"("C:\dir\" a)", {R"(C:\dir\)", "a"}},
      {R"(a\"b c)", {R"(a\"b)", "c"}},  // a quote inside is a plain character
      {R"(method=Start x=1)", {"method=Start", "x=1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitWindowsCommandLine(c.text), c.items) << c.text;
  }
  EXPECT_TRUE(SplitWindowsCommandLine("").empty());
  EXPECT_TRUE(SplitWindowsCommandLine(" \t ").empty());
  // Without the program rule the first item is an ordinary one.
  EXPECT_EQ(SplitWindowsCommandLine(R"(a\"b c)", false), (Items{"a\"b", "c"}));
}

TEST(CommandLineSplitTest, QuotedItemsRoundTrip) {
  // The list mixes empty text, trailing backslashes and backslashes directly before a quote, where
  // the number of backslashes written depends on what follows them.
  const char* items[] = {
      "plain",  "",       "a b",         "tab\there",  "\"",
      "a\"b",   "\\",     "a\\",         "a\\\\",      "a b\\",
      "a b\\\\", "\\\"",  "a\\\"b",      "\\\\\"x y\"", "C:\\Program Files\\",
      "x\\y z", "new\nline", "ünï cødé",
  };
  for (const char* item : items) {
    // The split passes false because program rules would keep the backslashes that escape quotes:
    // "a\"b" would not come back as a"b.
    const std::string quoted = QuoteForCommandLineToArgv(item);
    EXPECT_EQ(SplitWindowsCommandLine(quoted, false), Items{item})
        << "item [" << item << "] quoted as [" << quoted << "]";
  }
  EXPECT_EQ(QuoteForCommandLineToArgv("C:\\dir\\x"), "C:\\dir\\x");
  // The trailing backslash is doubled, so the pair before the closing quote reads as one backslash
  // and the quote still delimits. A single one would make that quote literal and the item would
  // run on.
  EXPECT_EQ(QuoteForCommandLineToArgv("a b\\"), "\"a b\\\\\"");
  EXPECT_EQ(QuoteForCommandLineToArgv(u"a\"b"), u"\"a\\\"b\"");
  for (const char* item : items) {
    const std::string quoted = QuoteAlwaysForCommandLineToArgv(item);
    // The round trip alone would also pass for an unquoted plain item, so the opening quote is
    // checked separately.
    EXPECT_TRUE(quoted.starts_with('"')) << quoted;
    EXPECT_EQ(SplitWindowsCommandLine(quoted, false), Items{item}) << "item [" << item << "] quoted as [" << quoted << "]";
  }
  EXPECT_EQ(QuoteAlwaysForCommandLineToArgv("C:\\dir\\"), "\"C:\\dir\\\\\"");
  EXPECT_EQ(SplitWindowsCommandLine(u"p \"x y\""),
            (std::vector<std::u16string>{u"p", u"x y"}));
}

TEST(CommandLineTest, ParsesSwitchesAndArguments) {
  // A single "-" is an argument, and the lone "--" ends switch parsing, which makes "--not" an
  // argument too.
  CommandLine cl(Items{"/usr/bin/prog", "--brand=B", "-Lang=zh_CN", "file1",
                       "--flag", "--empty=", "--a=b=c", "-", "--", "--not",
                       "x"});
  EXPECT_EQ(cl.GetProgram().value(), "/usr/bin/prog");
  EXPECT_EQ(cl.GetSwitchValueASCII("brand"), "B");
  // Names are case-insensitive; values keep their case.
  EXPECT_EQ(cl.GetSwitchValueASCII("lang"), "zh_CN");
  EXPECT_TRUE(cl.HasSwitch("LANG"));
  EXPECT_TRUE(cl.HasSwitch("flag"));
  // A switch without "=" and one with nothing after it both hold an empty value, which is why
  // "--empty=" comes back as "--empty" in the argv check below.
  EXPECT_EQ(cl.GetSwitchValueNative("flag"), "");
  EXPECT_TRUE(cl.HasSwitch("empty"));
  // Only the first "=" separates name from value.
  EXPECT_EQ(cl.GetSwitchValueASCII("a"), "b=c");
  EXPECT_FALSE(cl.HasSwitch("not"));
  EXPECT_EQ(cl.GetArgs(), (Items{"file1", "-", "--not", "x"}));
  EXPECT_EQ(cl.GetSwitches().size(), 5u);
  // Switches keep the prefix they came with, so a started program sees
  // the same items.
  EXPECT_EQ(cl.argv(),
            (Items{"/usr/bin/prog", "--brand=B", "-lang=zh_CN", "--flag",
                   "--empty", "--a=b=c", "--", "file1", "-", "--not", "x"}));
}

TEST(CommandLineTest, AsciiAccessorHidesNonAscii) {
  CommandLine cl(Items{"p", "--brand=Zél", "--ok=abc"});
  // The empty answer looks the same as for a missing switch; the native accessor or HasSwitch
  // tells them apart.
  EXPECT_EQ(cl.GetSwitchValueASCII("brand"), "");
  EXPECT_EQ(cl.GetSwitchValueNative("brand"), "Zél");
  EXPECT_EQ(cl.GetSwitchValueASCII("ok"), "abc");
  EXPECT_EQ(cl.GetSwitchValueASCII("missing"), "");
}

TEST(CommandLineTest, AppendAndRemoveSwitches) {
  CommandLine cl(FilePath("/p"));
  cl.AppendSwitchASCII("msg-handle", "0x10");
  cl.AppendSwitch("diagnose-on-start");
  cl.AppendSwitchASCII("msg-id", "1");
  // Prefix and case are ignored when looking for the existing entry, so this finds "msg-handle"
  // and it stays first in the string below.
  cl.AppendSwitchASCII("--MSG-HANDLE", "0x20");  // replaces in place
  EXPECT_EQ(cl.GetCommandLineString(),
            "/p --msg-handle=0x20 --diagnose-on-start --msg-id=1");
  cl.RemoveSwitch("diagnose-on-start");
  cl.RemoveSwitch("never-there");
  EXPECT_FALSE(cl.HasSwitch("diagnose-on-start"));
  cl.RemoveSwitch("msg-handle");
  // Removal gives up the old place, so the switch now lands behind msg-id.
  cl.AppendSwitchASCII("msg-handle", "0x30");
  EXPECT_EQ(cl.argv(), (Items{"/p", "--msg-id=1", "--msg-handle=0x30"}));
}

TEST(CommandLineTest, StringFormRoundTrips) {
  CommandLine cl(FilePath("/opt/Zel Curavel/zel_curavel"));
  cl.AppendSwitchASCII("brand", "B");
  // This value needs quotes for its blank and also ends in a backslash, so that backslash has to
  // be doubled before the closing quote.
  cl.AppendSwitchNative("work-dir", "C:\\Program Files\\x\\");
  cl.AppendSwitchNative("text", "say \"hi\"");
  cl.AppendSwitch("flag");
  cl.AppendArg("plain");
  cl.AppendArg("with blank");
  // Has to be written as a pair of quotes, or the item would vanish when the text is split.
  cl.AppendArg("");
  // Forces a "--" before the arguments; without it this one would be parsed back as a switch.
  cl.AppendArg("--looks-like-switch");
  cl.AppendArg("trailing\\");
  const std::string text = cl.GetCommandLineString();
  // The path has 28 characters; two quotes and the separating blank make 31.
  EXPECT_EQ(text.substr(0, 31), "\"/opt/Zel Curavel/zel_curavel\" ");

  CommandLine back = CommandLine::FromString(text);
  EXPECT_EQ(back.GetProgram(), cl.GetProgram());
  EXPECT_EQ(back.GetSwitches(), cl.GetSwitches());
  EXPECT_EQ(back.GetArgs(), cl.GetArgs());
  // GetSwitches returns a map sorted by name, so only comparing the text shows that the order of
  // the switches survived.
  EXPECT_EQ(back.GetCommandLineString(), text);
}

TEST(CommandLineTest, FromStringEdgeCases) {
  // With no program and nothing after it the text is empty, whereas an empty program followed by
  // an argument is written as "" further down.
  EXPECT_EQ(CommandLine::FromString("").GetCommandLineString(), "");
  EXPECT_TRUE(CommandLine::FromString("   ").GetProgram().empty());
  CommandLine cl = CommandLine::FromString(
      R"("C:\Program Files\app.exe" --brand=B --msg-id="12 34" arg)");
  EXPECT_EQ(cl.GetProgram().value(), R"(C:\Program Files\app.exe)");
  // The quotes open in the middle of the item; they group the blank and are removed.
  EXPECT_EQ(cl.GetSwitchValueASCII("msg-id"), "12 34");
  EXPECT_EQ(cl.GetArgs(), Items{"arg"});
  // A program with no blanks stays unquoted; an empty one is "" when more
  // follows.
  EXPECT_EQ(CommandLine(Items{"p", "a"}).GetCommandLineString(), "p a");
  EXPECT_EQ(CommandLine(Items{"", "a"}).GetCommandLineString(), "\"\" a");
  // The UTF-16 input is stored as UTF-8, so U+00E9 becomes two bytes.
  EXPECT_EQ(CommandLine::FromString(u"p --x=\u00e9").GetSwitchValueNative("x"),
            "\xc3\xa9");
}

TEST(CommandLineTest, ProcessCommandLine) {
  CommandLine::Reset();
  EXPECT_FALSE(CommandLine::InitializedForCurrentProcess());
  CommandLine* current = CommandLine::ForCurrentProcess();
  ASSERT_NE(current, nullptr);
  const char* argv1[] = {"prog", "--brand=A"};
  EXPECT_TRUE(CommandLine::Init(2, argv1));
  const char* argv2[] = {"prog", "--brand=B"};
  EXPECT_FALSE(CommandLine::Init(2, argv2));
  // Init fills the existing object, so a pointer taken before it stays usable.
  EXPECT_EQ(CommandLine::ForCurrentProcess(), current);
  EXPECT_EQ(current->GetSwitchValueASCII("brand"), "A");
  CommandLine::Reset();
  // The old pointer is used again after Reset, which therefore has to clear the object rather than
  // delete it.
  EXPECT_FALSE(current->HasSwitch("brand"));
}

TEST(CommandLineTest, ConcurrentChangeAndRead) {
  CommandLine cl(FilePath("p"));
  cl.AppendSwitchASCII("msg-id", "0");
  std::thread writer([&cl] {
    for (int i = 0; i < 2000; ++i) {
      // Removing and appending lock separately, so a reader may find the switch absent in between.
      // The reading loop therefore checks only that the text starts with the program.
      cl.RemoveSwitch("msg-id");
      cl.AppendSwitchASCII("msg-id", std::to_string(i));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string text = cl.GetCommandLineString();
    EXPECT_EQ(text.rfind("p", 0), 0u);
    // Copying reads the shared object while the writer changes it; the copy itself belongs to this
    // thread alone.
    CommandLine copy(cl);
    (void)copy.GetSwitchValueASCII("msg-id");
  }
  // The final value is certain only once the writer has ended; its last pass stores 1999.
  writer.join();
  EXPECT_EQ(cl.GetSwitchValueASCII("msg-id"), "1999");
}

}  // namespace
}  // namespace base
