#include "curavel/log_helper.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/logging.h"
#include "curavel/data_helper.h"
#include "curavel/io_thread.h"
#include "curavel/test/shell_test_support.h"

namespace curavel {

namespace {

using shell_test::ScopedAppPaths;
using shell_test::ScopedCommandLine;

TEST(LogHelperTest, FileNameFromVersionAndLocalSecond) {
  base::Time::Exploded t = shell_test::LocalTime(2024, 3, 5, 7, 8, 9);
  EXPECT_EQ(LogHelper::LogFileName(t), "1.10.0.12-2024-03-05_07_08_09.log");
  // Runs started within one second share the name (the later one replaces the file).
  base::Time::Exploded later = t;
  later.millisecond = 999;
  EXPECT_EQ(LogHelper::LogFileName(later), LogHelper::LogFileName(t));
}

// The helper is one per process: this test owns its whole life.
TEST(LogHelperTest, EveryLineOfEveryThreadReachesTheFileInOrder) {
  ScopedAppPaths paths;
  ScopedCommandLine cl({"--brand=acme"});
  RegisterPathProvider();
  EXPECT_EQ(LogHelper::GetInstance(), nullptr);
  LogHelper* helper = LogHelper::Start(GetLogDir());
  ASSERT_TRUE(IsIOThreadRunning());
  EXPECT_EQ(LogHelper::GetInstance(), helper);
  base::FilePath file = helper->log_file_path();
  EXPECT_EQ(file.DirName(), base::FilePath((paths.data_root() / "acme" / "log").string()));

  // Lines logged at once after creation, from another thread too, are kept.
  std::thread worker([] { LOG(WARNING) << "from a worker"; });
  worker.join();
  LOG(INFO) << "====== begin [1.10.0.12] ======";
  LOG(ERROR) << "third";
  ASSERT_TRUE(WaitForIOThreadIdle(base::Seconds(10)));

  std::string text = zc::testing::ReadFileToString(file.value());
  std::regex line(
      R"(\[\d{4}/\d{6}\.\d{3}:(INFO|WARNING|ERROR):log_helper_test\.cc\(\d+\)\] ([^\n]*)\n)");
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    lines.emplace_back((*it)[1], (*it)[2]);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"WARNING", "from a worker"}, {"INFO", "====== begin [1.10.0.12] ======"}, {"ERROR", "third"}};
  EXPECT_EQ(lines, expected) << text;
  // Nothing but whole lines: no carriage return, one line feed each.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace

}  // namespace curavel
