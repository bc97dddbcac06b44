/*
 * Pins the exact texts that errors, caught panics and fatal reports produce, together with the
 * lossy UTF-8 conversion and the C string helper. Most checks compare literal strings, so a change
 * of wording shows up here. The fatal reports run in child processes, since they end the process
 * they run in.
 */
#include "lib-rivlet/src/error.h"

#include <gtest/gtest.h>

#include "async/panic.h"
#include "lib-rivlet/src/utils.h"

namespace rivlet {
namespace {

// Owns its cause, so the pointer from source() stays valid as long as the object does.
class WithSource : public ErrorObject {
 public:
  std::string text() const override { return "outer"; }
  std::string debug() const override { return "WithSource"; }
  const ErrorObject* source() const override { return &inner_; }

 private:
  ChannelClosedError inner_;
};

TEST(RivletErrorTest, DisplayTexts) {
  struct Case {
    RivletError error;
    std::string text;
  };
  // The code 4294967295 must print as unsigned, and "ignored" must not appear, because the display
  // form leaves out msg. The literal with \xFF is split since the following b would otherwise
  // count as a hex digit of the escape.
  Case cases[] = {
      {RivletError::Code(-200), "Cronet Result Code: -200"},
      {RivletError::Failed({11, -105, std::string("ignored")}), "Cronet Error: code=11 / internal_code=-105"},
      {RivletError::Failed({4294967295u, 0, std::nullopt}), "Cronet Error: code=4294967295 / internal_code=0"},
      {RivletError::Msg("request canceled"), "Custom Error: request canceled"},
      {RivletError::Msg("a\xFF" "b"), "Custom Error: a\xEF\xBF\xBD" "b"},
      {RivletError::Any(std::make_unique<ChannelClosedError>()), "channel closed"},
  };
  for (auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(RivletErrorTest, SourcesAndDebugForms) {
  auto closed = RivletError::Any(std::make_unique<ChannelClosedError>());
  // Holding an object is not the same as having a cause: this one has none of its own.
  EXPECT_EQ(closed.source(), nullptr);
  auto nested = RivletError::Any(std::make_unique<WithSource>());
  ASSERT_NE(nested.source(), nullptr);
  EXPECT_EQ(nested.source()->text(), "channel closed");
  EXPECT_EQ(RivletError::Code(3).source(), nullptr);
  EXPECT_EQ(RivletError::Failed({0, -2, std::string("x")}).debug(),
            "Failed { code: 0, internal_code: -2, msg: Some(\"x\") }");
  EXPECT_EQ(RivletError::Code(-5).debug(), "Code(-5)");
  auto copy = copy_failed(RivletError::Failed({7, -102, std::nullopt}));
  EXPECT_EQ(copy.failed().code, 7u);
}

TEST(RivletErrorTest, LossyUtf8ReplacesEachBadSequence) {
  EXPECT_EQ(lossy_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");           // truncated sequence
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

TEST(RivletErrorTest, CaughtPanicTexts) {
  auto with_text = CaughtPanic::from(std::make_exception_ptr(zc::async::Panic("it broke")));
  EXPECT_EQ(with_text.text(), "it broke");
  EXPECT_EQ(with_text.debug(), "\"it broke\"");
  // An exception that is not a Panic carries no text to read.
  auto number = CaughtPanic::from(std::make_exception_ptr(42));
  EXPECT_EQ(number.text(), "panic happened");
  EXPECT_EQ(number.source(), nullptr);
}

TEST(FormatCStringTest, ReplacesWhatTheBufferHeld) {
  std::string buffer = "previous contents";
  const char* s = format_c_string(buffer, "x");
  EXPECT_STREQ(s, "x");
  // The NUL is part of the buffer's size, so the expected string needs an explicit length of 2.
  EXPECT_EQ(buffer, std::string("x\0", 2));
}

TEST(FatalReportDeathTest, EndsTheProcessWithCode7AndOneLine) {
  // This style runs the test binary afresh for the child instead of continuing a fork of a process
  // that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An empty detail still leaves the separator and its trailing space before the newline.
  EXPECT_EXIT(abort_with_report("Assert failed: !request.is_null()", "lib-rivlet/src/client/urlrequest", 12, ""),
              ::testing::ExitedWithCode(7), "^Assert failed: !request.is_null\\(\\) at lib-rivlet/src/client/urlrequest:12 - \n$");
  EXPECT_EXIT(unwrap_or_abort(std::optional<int>()), ::testing::ExitedWithCode(7),
              "Panic abort at lib-rivlet/src/error:51 - unwrap failed");
}

}  // namespace
}  // namespace rivlet
