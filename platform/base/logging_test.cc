/*
 * Exercises the log macros end to end: the text of a line, which lines are made, and whether a
 * line ends at the handler, at standard error or nowhere. The fixture pins the clock so that
 * prefixes compare as exact text, and a capture object collects lines for inspection. Minimum
 * level, handler and destination are process-wide, so a test that changes one must leave the
 * default behind.
 */
#include "base/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "base/time.h"
#include "testing/log_capture.h"

namespace logging {
namespace {

// The prefix prints this moment as 0305/070809.123: month and day, then hour, minute, second and
// milliseconds, zero-padded. The year does not appear.
base::Time FixedTime() {
  base::Time::Exploded e;
  e.year = 2024;
  e.month = 3;
  e.day_of_month = 5;
  e.hour = 7;
  e.minute = 8;
  e.second = 9;
  e.millisecond = 123;
  base::Time t;
  base::Time::FromUTCExploded(e, &t);  // TZ is UTC in tests
  return t;
}

// The destructor resets the level and the handler even when an ASSERT leaves a test early. It does
// not reset the destination, so a test that calls InitLogging restores that itself.
class LoggingTest : public testing::Test {
 protected:
  LoggingTest() : clock_(&FixedTime, nullptr) {}
  ~LoggingTest() override {
    SetMinLogLevel(LOGGING_INFO);
    SetLogMessageHandler(nullptr);
  }
  base::subtle::ScopedTimeClockOverrides clock_;
  zc::testing::ScopedLogCapture capture_;
};

TEST_F(LoggingTest, LineHasPrefixMessageAndLineFeed) {
  // The LOG must stay on the very next line, or the number expected in the prefix is off.
  const int line = __LINE__ + 1;
  LOG(INFO) << "hello " << 42;
  auto entries = capture_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].full, "[0305/070809.123:INFO:logging_test.cc(" +
                                 std::to_string(line) + ")] hello 42\n");
  EXPECT_EQ(entries[0].message, "hello 42");
  EXPECT_EQ(entries[0].severity, LOGGING_INFO);
}

TEST_F(LoggingTest, SeverityNames) {
  struct Case {
    int severity;
    const char* name;
  } cases[] = {
      {LOGGING_INFO, "INFO"},   {LOGGING_WARNING, "WARNING"},
      {LOGGING_ERROR, "ERROR"}, {LOGGING_FATAL, "FATAL"},
      {7, "UNKNOWN"},           {-1, "VERBOSE1"},
      {-2, "VERBOSE2"},
  };
  for (const auto& c : cases) EXPECT_EQ(SeverityName(c.severity), c.name);

  LOG(WARNING) << "w";
  LOG(ERROR) << "e";
  auto entries = capture_.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].full.find(":WARNING:logging_test.cc("), std::string::npos);
  EXPECT_NE(entries[1].full.find(":ERROR:logging_test.cc("), std::string::npos);
}

TEST_F(LoggingTest, VerboseOnlyWhenEnabledAndNotEvaluatedOtherwise) {
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // LAZY_STREAM tests the level before it reaches the stream operand, so count() is not called.
  VLOG(1) << "hidden " << count();
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(capture_.entries().empty());

  SetMinLogLevel(-1);
  VLOG(1) << "shown";
  // A minimum of -1 gives verbosity 1: VLOG(1) passes 1 <= 1 and VLOG(2) fails 2 <= 1.
  VLOG(2) << "still hidden";
  auto entries = capture_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].full.find(":VERBOSE1:"), std::string::npos);

  SetMinLogLevel(LOGGING_ERROR);
  LOG(WARNING) << "below the minimum";
  EXPECT_EQ(capture_.entries().size(), 1u);
}

TEST_F(LoggingTest, BaseNameAfterEitherSeparator) {
  const char* files[] = {"c:\\src\\zel\\app.cc", "/home/x/app.cc", "app.cc"};
  for (const char* f : files) {
    { LogMessage(f, 7, LOGGING_INFO).stream() << "m"; }
  }
  for (const auto& e : capture_.entries()) {
    EXPECT_EQ(e.full, "[0305/070809.123:INFO:app.cc(7)] m\n");
  }
  EXPECT_EQ(capture_.entries().size(), 3u);
}

// The handler sees the whole line and the message offset.
struct HandlerRecord {
  // The handler is a plain function pointer with no context argument, so its record has to be
  // static.
  static inline std::string line;
  static inline size_t message_start = 0;
  static inline int severity = -100;
  static inline bool take = true;
  static bool Handle(int sev, const char*, int, size_t start, const std::string& str) {
    line = str;
    message_start = start;
    severity = sev;
    return take;
  }
};

// Captures what reaches standard error while alive.
class StderrCapture {
 public:
  // Flushing first sends text already buffered to the old target. The dup keeps that target open
  // while descriptor 2 points at the temporary file.
  StderrCapture() {
    fflush(stderr);
    file_ = tmpfile();
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  // Call exactly once: this is the step that puts standard error back, and it closes the file.
  std::string Finish() {
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::string out;
    // Descriptor 2 shared its offset with file_, which now stands after the written text, so
    // reading must start over from the beginning.
    rewind(file_);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), file_)) > 0) out.append(buf, n);
    fclose(file_);
    return out;
  }

 private:
  FILE* file_;
  int saved_;
};

TEST_F(LoggingTest, HandlerTakesLinesElseStderr) {
  SetLogMessageHandler(&HandlerRecord::Handle);
  HandlerRecord::take = true;
  {
    StderrCapture err;
    LOG(WARNING) << "to handler";
    EXPECT_EQ(err.Finish(), "");
  }
  EXPECT_EQ(HandlerRecord::severity, LOGGING_WARNING);
  EXPECT_EQ(HandlerRecord::line.substr(HandlerRecord::message_start), "to handler\n");
  EXPECT_EQ(HandlerRecord::line.back(), '\n');

  HandlerRecord::take = false;
  {
    StderrCapture err;
    LOG(INFO) << "declined";
    EXPECT_EQ(err.Finish(), HandlerRecord::line);
  }

  SetLogMessageHandler(nullptr);
  {
    StderrCapture err;
    LOG(ERROR) << "no handler";
    std::string out = err.Finish();
    EXPECT_NE(out.find(":ERROR:logging_test.cc("), std::string::npos);
    EXPECT_NE(out.find(")] no handler\n"), std::string::npos);
  }

  InitLogging(LoggingSettings{LOG_NONE});
  {
    StderrCapture err;
    LOG(ERROR) << "nowhere";
    EXPECT_EQ(err.Finish(), "");
  }
  InitLogging(LoggingSettings{});
}

TEST_F(LoggingTest, LinesFromOtherThreadsKeepTheLayout) {
  std::thread t([] { LOG(WARNING) << "from worker"; });
  t.join();
  auto entries = capture_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].full.rfind("[0305/070809.123:WARNING:logging_test.cc(", 0), 0u);
  // The last 15 characters are ")] " (3), "from worker" (11) and the line feed (1).
  EXPECT_EQ(entries[0].full.substr(entries[0].full.size() - 15), ")] from worker\n");
}

TEST_F(LoggingTest, ErrnoVariantAppendsTheError) {
  errno = ENOENT;
  PLOG(ERROR) << "open";
  ASSERT_EQ(capture_.messages().size(), 1u);
  EXPECT_EQ(capture_.messages()[0], "open: No such file or directory (2)");
}

using LoggingDeathTest = LoggingTest;
TEST_F(LoggingDeathTest, FailedCheckLogsAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int x = 1;
  // The pattern is searched for in the child's standard error; text streamed after CHECK follows
  // the macro's own message. The handler set in the second case changes only the child process.
  EXPECT_DEATH(CHECK(x == 2) << "extra", "Check failed: x == 2. extra");
  // Even a handler that takes the line does not stop the abort.
  EXPECT_DEATH(
      {
        SetLogMessageHandler(&HandlerRecord::Handle);
        HandlerRecord::take = true;
        CHECK(x == 3);
      },
      "Check failed: x == 3");
  CHECK(x == 1) << "never shown";
}

}  // namespace
}  // namespace logging
