/*
 * Checks the built text against literal strings and then against win::SplitCommandLine, so that
 * both the exact characters and their meaning after splitting are fixed. The result codes are sent
 * through writer and reader, and the reader alone also gets malformed texts.
 */
#include "plugins/task_server/public/runnel_command.h"

#include <gtest/gtest.h>

#include "win/command_line.h"
#include "win/utf.h"

namespace zel::plugin::task_proxy {
namespace {

TEST(RunnelCommandTest, BothFormsByteForByte) {
  EXPECT_EQ(BuildStartProcessArgs(true, false, u"open", u"-a b", u"C:\\x y\\doc.txt", u"C:\\w"),
            u"method=StartProcess shell=1 show=0 operation=open args=\"-a b\" "
            u"file=\"C:\\x y\\doc.txt\" work_dir=\"C:\\w\"");
  EXPECT_EQ(BuildStartProcessArgs(false, true, u"", u"", u"", u""),
            u"method=StartProcess shell=0 show=1 operation= args=\"\" file=\"\" work_dir=\"\"");
  EXPECT_EQ(BuildCleanupArgs(4294967295u, u"/tmp/trace"),
            u"method=CleanupRunningResource pid=4294967295 trace_dir=\"/tmp/trace\"");
  EXPECT_EQ(BuildCleanupArgs(0, u""), u"method=CleanupRunningResource pid=0 trace_dir=\"\"");
  EXPECT_EQ(BuildRunnelCommandLine(u"/opt/z/runnel", u"a=b"), u"\"/opt/z/runnel\" a=b");
}

TEST(RunnelCommandTest, ValuesThatNeedEscapesReadBackWhole) {
  struct Case {
    const char16_t* value;
    const char16_t* escaped;
  };
  const Case cases[] = {
      {u"plain", u"plain"},
      {u"dir\\", u"dir\\\\"},
      {u"a\"b", u"a\\\"b"},
      {u"a\\\"b", u"a\\\\\\\"b"},
      {u"a\\b", u"a\\b"},
      {u"\\\\", u"\\\\\\\\"},
      {u"x\" y=z \"", u"x\\\" y=z \\\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeQuotedValue(c.value), c.escaped) << win::Utf16ToUtf8(c.value);
    std::u16string text = BuildStartProcessArgs(true, true, c.value, c.value, c.value, c.value);
    std::vector<std::u16string> items = win::SplitCommandLine(text);
    // method, shell and show are the first three items, so indexes 3 to 6 hold the values under
    // test. An escaping error can show up as a wrong count, because a value with blanks would fall
    // apart or swallow its neighbour.
    ASSERT_EQ(items.size(), 7u) << win::Utf16ToUtf8(text);
    for (size_t i = 3; i < 7; ++i) {
      std::u16string_view item = items[i];
      // The cut is at the first equals sign, which ends the key, so the one inside x" y=z " stays
      // part of the value.
      EXPECT_EQ(item.substr(item.find(u'=') + 1), c.value) << win::Utf16ToUtf8(text);
    }
  }
  std::vector<std::u16string> items = win::SplitCommandLine(BuildCleanupArgs(7, u"C:\\trace dir\\"));
  EXPECT_EQ(items, (std::vector<std::u16string>{u"method=CleanupRunningResource", u"pid=7",
                                                u"trace_dir=C:\\trace dir\\"}));
}

TEST(RunnelCommandTest, StartResultsReadBackAndOtherTextsAreNoFailure) {
  for (uint32_t code : {0u, 2u, 5u, 31u, 4294967295u}) EXPECT_EQ(ParseStartResult(BuildStartResult(code)), code);
  EXPECT_EQ(BuildStartResult(0), "");
  EXPECT_EQ(BuildStartResult(2), "error=2");
  // 4294967296 is one past the 32-bit range and fails the final check; 99999999999 has eleven
  // digits and fails on length before that.
  for (const char* text : {"", "error=", "error=x", "error=4294967296", "error=99999999999", "Error=2", "2"})
    EXPECT_EQ(ParseStartResult(text), 0u) << text;
}

}  // namespace
}  // namespace zel::plugin::task_proxy
