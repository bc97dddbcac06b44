/*
 * Pins the lookups to fixed results: message texts, hexadecimal form, the errno mapping and locale
 * names. Each group also takes a value that has no entry, so the fallback answers are held as
 * firmly as the hits.
 */
#include "win/messages.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace win {
namespace {

TEST(MessagesTest, SystemAndNtTexts) {
  EXPECT_EQ(FormatSystemMessage(0), "");
  EXPECT_EQ(FormatSystemMessage(5), "Access is denied.");
  // E_INVALIDARG is 0x80070057; its low half is 87, whose text is expected here.
  EXPECT_EQ(FormatSystemMessage(static_cast<uint32_t>(E_INVALIDARG)), "The parameter is incorrect.");
  EXPECT_EQ(FormatSystemMessage(0x80070002u), "The system cannot find the file specified.");
  // E_FAIL is 0x80004005, outside the Win32 facility, so it needs its own row.
  EXPECT_EQ(FormatSystemMessage(static_cast<uint32_t>(E_FAIL)), "Unspecified error");
  EXPECT_EQ(FormatSystemMessage(193), "%1 is not a valid Win32 application.");  // inserts stay
  EXPECT_EQ(FormatSystemMessage(0x12345678u), "");
  // NTSTATUS first, then the system table.
  EXPECT_EQ(FormatNtMessage(0xC0000005u),
            "The instruction at 0x%p referenced memory at 0x%p. The memory could not be %s.");
  EXPECT_EQ(FormatNtMessage(0xC0000094u), "{EXCEPTION}\r\nInteger division by zero.");
  EXPECT_EQ(FormatNtMessage(2), "The system cannot find the file specified.");
  EXPECT_EQ(FormatNtMessage(0), "");
  // The fallback runs one way: the system lookup does not consult the NTSTATUS table.
  EXPECT_EQ(FormatSystemMessage(0xC0000005u), "");
}

TEST(MessagesTest, HexCodesAreLowerCaseWithoutLeadingZeros) {
  EXPECT_EQ(HexCode(0xC0000005u), "0xc0000005");
  EXPECT_EQ(HexCode(0x80000003u), "0x80000003");
  EXPECT_EQ(HexCode(0x1F), "0x1f");
  EXPECT_EQ(HexCode(0), "0x0");
}

TEST(MessagesTest, ErrnoMapsToWin32) {
  // The last pair has no case in the switch and so shows the default, 31.
  struct Case {
    int err;
    DWORD want;
  } cases[] = {{0, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EEXIST, 183},
               {EINVAL, 87}, {ENOSPC, 112}, {ETIMEDOUT, 1460}, {ENAMETOOLONG, 206},
               {EPIPE, 109}, {ENOTEMPTY, 145}, {EHOSTUNREACH, 31}};
  for (const Case& c : cases) EXPECT_EQ(Win32FromErrno(c.err), c.want) << c.err;
}

TEST(MessagesTest, LocaleNames) {
  // Decimal 1033 is 0x0409 in the table, and 1041 is 0x0411.
  EXPECT_EQ(LocaleNameFromLcid(1033), "en-US");
  EXPECT_EQ(LocaleNameFromLcid(0x0804), "zh-CN");
  EXPECT_EQ(LocaleNameFromLcid(1041), "ja-JP");
  EXPECT_EQ(LocaleNameFromLcid(0x0404), "zh-TW");
  EXPECT_EQ(LocaleNameFromLcid(0xFFFF), "");
  char16_t buf[85];
  EXPECT_EQ(LCIDToLocaleName(1033, buf, 85, 0), 6);
  EXPECT_EQ(std::u16string(buf), u"en-US");
  EXPECT_EQ(LCIDToLocaleName(1033, nullptr, 0, 0), 6);
  // Five units hold the letters of "en-US" but not its NUL.
  EXPECT_EQ(LCIDToLocaleName(1033, buf, 5, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(LCIDToLocaleName(0x1234, buf, 85, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace win
