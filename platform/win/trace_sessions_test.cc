/*
 * Tests that a trace session can be started, queried, listed and stopped by a name compared
 * without case, and that it vanishes with its owner process. Each test first declares a
 * MachineRootForTest, and the sessions it starts become entries in the trace_sessions folder under
 * that root. Some tests look at this folder directly, so they pin down the storage as well as the
 * answers of the calls.
 */
#include "win/trace_sessions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win/process.h"
#include "win/test_support.h"

namespace win {
namespace {

TEST(TraceSessionsTest, StartQueryStopKeepTheNameAndIgnoreCase) {
  testing::MachineRootForTest root;
  TraceSession session{"UserSession", "/t/user.etl", "providers", 0};
  EXPECT_EQ(StartTraceSession(session), ERROR_SUCCESS);
  EXPECT_EQ(StartTraceSession({"USERSESSION", "", "", 0}), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(QueryTraceSession("usersession"), session);
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "trace_sessions"));

  TraceSession stopped;
  // Stopping under another spelling must still hand back the whole record as it was started, not
  // the spelling asked for.
  EXPECT_EQ(StopTraceSession("usersession", &stopped), ERROR_SUCCESS);
  EXPECT_EQ(stopped, session);
  EXPECT_EQ(QueryTraceSession("UserSession"), std::nullopt);
  EXPECT_EQ(StopTraceSession("UserSession"), ERROR_WMI_INSTANCE_NOT_FOUND);
  // A stopped session leaves no file behind, not even an empty one.
  EXPECT_TRUE(std::filesystem::is_empty(root.path() / "trace_sessions"));
}

TEST(TraceSessionsTest, NamesThatCannotBeSessions) {
  testing::MachineRootForTest root;
  EXPECT_EQ(StartTraceSession({"", "", "", 0}), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(StartTraceSession({std::string(300, 'a'), "", "", 0}), ERROR_INVALID_PARAMETER);
  // Stop does not judge the name: an empty one is merely not found, while Start rejects it as a
  // parameter.
  EXPECT_EQ(StopTraceSession(""), ERROR_WMI_INSTANCE_NOT_FOUND);
  // Separators and dots stay inside the folder.
  EXPECT_EQ(StartTraceSession({"../x/..", "", "", 0}), ERROR_SUCCESS);
  // Exactly one direct entry shows that the separators in the name made no subfolders.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path() / "trace_sessions"),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "x"));
  EXPECT_EQ(QueryTraceSession("../X/..")->name, "../x/..");
}

TEST(TraceSessionsTest, SessionOfAnEndedOwnerIsGone) {
  testing::MachineRootForTest root;
  LaunchOptions options;
  options.argv = {"sleep", "60"};
  Process owner = LaunchProcess(options);
  ASSERT_TRUE(owner.IsValid());
  ASSERT_EQ(StartTraceSession({"Monitor", "", "", owner.Pid()}), ERROR_SUCCESS);
  ASSERT_EQ(StartTraceSession({"Kept", "/k.etl", "", 0}), ERROR_SUCCESS);
  EXPECT_EQ(QueryTraceSession("monitor")->owner_pid, owner.Pid());
  EXPECT_EQ(ListTraceSessions().size(), 2u);

  // Wait follows Terminate so that the process has ended before the queries below look for it.
  owner.Terminate();
  owner.Wait();
  EXPECT_EQ(QueryTraceSession("monitor"), std::nullopt);
  ASSERT_EQ(ListTraceSessions().size(), 1u);
  EXPECT_EQ(ListTraceSessions()[0].name, "Kept");
  EXPECT_EQ(StopTraceSession("monitor"), ERROR_WMI_INSTANCE_NOT_FOUND);
  // The name is free again.
  EXPECT_EQ(StartTraceSession({"Monitor", "", "", getpid()}), ERROR_SUCCESS);
  // The pid belonged to a real process, but an owner must be running at the time of the start.
  EXPECT_EQ(StartTraceSession({"Other", "", "", owner.Pid()}), ERROR_INVALID_PARAMETER);
}

TEST(TraceSessionsTest, ListIsOrderedWithoutCase) {
  testing::MachineRootForTest root;
  for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2"})
    ASSERT_EQ(StartTraceSession({name, "", "", 0}), ERROR_SUCCESS);
  std::vector<std::string> names;
  for (const auto& s : ListTraceSessions()) names.push_back(s.name);
  // Plain byte order would put "ALPHA2" before "Alpha", since 'L' is less than 'l'; without case
  // "Alpha" is a prefix and comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));
}

TEST(TraceSessionsTest, OneOfManyConcurrentStartsWins) {
  testing::MachineRootForTest root;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> won{0}, existed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        DWORD r = StartTraceSession({"race", "", "", 0});
        if (r == ERROR_SUCCESS) {
          ++won;
        } else {
          EXPECT_EQ(r, ERROR_ALREADY_EXISTS);
          ++existed;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(won, 1);
    EXPECT_EQ(existed, 7);
    // Frees the name, without which every start of the next round would find it taken.
    EXPECT_EQ(StopTraceSession("race"), ERROR_SUCCESS);
  }
}

TEST(TraceSessionsTest, FolderThatCannotBeMadeGivesItsCode) {
  testing::MachineRootForTest root;
  root.WriteFile("trace_sessions", "a file, not a folder");
  // Only failure is required here, not a particular code.
  EXPECT_NE(StartTraceSession({"s", "", "", 0}), ERROR_SUCCESS);
  EXPECT_EQ(QueryTraceSession("s"), std::nullopt);
  EXPECT_TRUE(ListTraceSessions().empty());
}

}  // namespace
}  // namespace win
