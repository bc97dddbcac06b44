#include "xperf/xperf_standin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json_text.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "win/trace_sessions.h"
#include "xperf/test_support.h"

namespace xperf {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Other tests cut and replace arguments by index, so the order matters: the kernel's options fill
// 0 to 11, "-start" and the session name are 12 and 13, and the user session's options fill 14 to
// 23.
Args StartArgs(const std::string& kernel_file, const std::string& user_file,
               const std::string& max_buffers = "64", const std::string& size = "1024") {
  return {"-on",         "PROC_THREAD+LOADER", "-minbuffers", "16", "-maxbuffers", max_buffers,
          "-buffersize", size,                 "-stackwalk",  "ProcessCreate",   "-f",
          kernel_file,   "-start",             "usersession", "-on",  "Provider-A:0x1:5",
          "-minbuffers", "16",                 "-maxbuffers", max_buffers, "-buffersize", size,
          "-f",          user_file};
}

TEST(XperfCommandTest, StartStopAndMergeLines) {
  auto start = ParseCommand(StartArgs("/t/k.etl", "/t/u.etl"));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->kind, Command::Kind::kStart);
  ASSERT_EQ(start->sessions.size(), 2u);
  // The values follow the member order of SessionRequest, with the file last, although the command
  // line gives the options in another order.
  EXPECT_EQ(start->sessions[0],
            (SessionRequest{kKernelSessionName, "PROC_THREAD+LOADER", "ProcessCreate", 16, 64,
                            1024, "/t/k.etl"}));
  // A user session has no -stackwalk, so that member stays empty.
  EXPECT_EQ(start->sessions[1],
            (SessionRequest{"usersession", "Provider-A:0x1:5", "", 16, 64, 1024, "/t/u.etl"}));

  auto stop = ParseCommand({"-stop", "usersession"});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->kind, Command::Kind::kStop);
  EXPECT_EQ(stop->stop_name, "usersession");
  EXPECT_EQ(ParseCommand({"-stop"})->stop_name, kKernelSessionName);

  auto merge = ParseCommand({"-merge", "/a", "/b", "/out"});
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->inputs, (Args{"/a", "/b"}));
  EXPECT_EQ(merge->output, "/out");
}

TEST(XperfCommandTest, OtherLinesAreRefused) {
  Args good = StartArgs("/k", "/u");
  // Removes whole option pairs, so the rest still lines up and the refusal comes from the missing
  // option. Without 12 and 13 the user's options run on into the kernel's, and the second "-on" is
  // refused as a repeat.
  auto without = [&](size_t at, size_t count) {
    Args a = good;
    a.erase(a.begin() + static_cast<long>(at), a.begin() + static_cast<long>(at + count));
    return a;
  };
  auto with = [&](size_t at, const std::string& value) {
    Args a = good;
    a[at] = value;
    return a;
  };
  // Two "-f" options in the kernel session: the repeat is refused, not taken as an override.
  Args twice = good;
  twice.insert(twice.begin() + 2, {"-f", "/again"});
  // The option is known, but only the kernel session may carry it.
  Args user_stackwalk = good;
  user_stackwalk.insert(user_stackwalk.end(), {"-stackwalk", "X"});
  // A single trailing argument is an option without a value.
  Args extra = good;
  extra.push_back("/more");
  const std::vector<Args> cases = {
      {},
      {"-help"},
      {"-stop", "a", "b"},
      {"-stop", ""},
      {"-merge"},
      {"-merge", "/only"},
      without(0, 2),       // kernel -on
      without(8, 2),       // kernel -stackwalk
      without(10, 2),      // kernel -f
      without(12, 2),      // the user session
      without(22, 2),      // user -f
      with(5, "-1"),       // a negative buffer count
      with(5, "12x"),
      with(7, ""),
      with(13, "-on"),     // a session named like an option
      twice,
      user_stackwalk,
      extra,
      {"-on", "X", "-minbuffers", "1"},
  };
  for (const Args& args : cases) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "]";
    EXPECT_EQ(ParseCommand(args), std::nullopt) << text;
  }
}

// Zero is the lowest number accepted, the counterpart of the "-1" case above.
TEST(XperfCommandTest, ZeroBuffersAreAccepted) {
  auto start = ParseCommand(StartArgs("/k", "/u", "0", "0"));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->sessions[1].max_buffers, 0);
}

// WriteLine ends each record with a newline, so the number of elements is the number of records
// written to the file.
std::vector<nlohmann::json> JsonLines(const fs::path& path) {
  std::vector<nlohmann::json> out;
  std::istringstream in(zc::testing::ReadFileToString(path));
  for (std::string line; std::getline(in, line);) out.push_back(base::ParseJsonText(line));
  return out;
}

TEST(XperfProgramTest, SessionsLiveInTheRegistryAndWriteTheirFiles) {
  testing::StandinForTest xperf;
  fs::path trace = xperf.dir() / "trace";
  fs::create_directories(trace);
  Args start = StartArgs((trace / "kernel.etl").string(), (trace / "user.etl").string());
  ASSERT_EQ(xperf.Run(start), 0);

  // The program has ended; its sessions have no owner and stay.
  auto sessions = win::ListTraceSessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].name, kKernelSessionName);
  EXPECT_EQ(sessions[0].log_file, (trace / "kernel.etl").string());
  EXPECT_EQ(sessions[0].owner_pid, 0);
  EXPECT_EQ(sessions[1].name, "usersession");
  auto kernel_records = JsonLines(trace / "kernel.etl");
  ASSERT_EQ(kernel_records.size(), 1u);
  EXPECT_EQ(kernel_records[0]["event"], "start");
  EXPECT_EQ(kernel_records[0]["on"], "PROC_THREAD+LOADER");
  EXPECT_EQ(kernel_records[0]["stackwalk"], "ProcessCreate");
  EXPECT_EQ(kernel_records[0]["max_buffers"], 64);

  // The kernel session's name is still taken, so this run ends at its first registration and
  // rewrites neither file.
  EXPECT_EQ(xperf.Run(start), 183);
  EXPECT_EQ(xperf.Run({"-stop", "usersession"}), 0);
  // An exit status keeps the low 8 bits: 4201 is 16 x 256 + 105, so callers see 105.
  EXPECT_EQ(xperf.Run({"-stop", "usersession"}), 4201 & 0xFF);
  auto user_records = JsonLines(trace / "user.etl");
  ASSERT_EQ(user_records.size(), 2u);
  // The stop was a separate process, which found the file through the path kept in the registry
  // and appended to it.
  EXPECT_EQ(user_records[1]["event"], "stop");
  EXPECT_EQ(xperf.Run({"-stop"}), 0);
  EXPECT_EQ(xperf.Run({"-stop"}), 105);
  EXPECT_TRUE(win::ListTraceSessions().empty());
  EXPECT_EQ(xperf.Run({"-bogus"}), 87);
}

// Stopping what does not run answers its code in silence; real faults are
// still said.
TEST(XperfProgramTest, StoppingNoSessionSaysNothing) {
  testing::StandinForTest xperf;
  struct Case {
    const char* args;
    int code;
    const char* output;
  } cases[] = {
      {"-stop usersession", 4201 & 0xFF, ""},
      {"-stop", 4201 & 0xFF, ""},
      {"-bogus", 87, "xperf: unknown command line\n"},
  };
  for (const Case& c : cases) {
    // The path is quoted for the shell while the arguments are left for it to split. The expected
    // text is what the program sends to standard error, so the captured output has to include that
    // stream.
    auto [code, output] = zc::testing::RunCommand("'" + xperf.program().string() + "' " + c.args);
    EXPECT_EQ(code, c.code) << c.args;
    EXPECT_EQ(output, c.output) << c.args;
  }
}

TEST(XperfProgramTest, BuffersOverTheMemoryLimitStartNothing) {
  // The limit is 65536 KiB. 65 buffers of 1024 KiB make 66560 and are refused; 64 make exactly
  // 65536 and pass, because only a product above the limit fails.
  testing::StandinForTest xperf(nlohmann::json{{"memory_limit_kb", 64 * 1024}});
  fs::path trace = xperf.dir();
  Args start = StartArgs((trace / "kernel.etl").string(), (trace / "user.etl").string(), "65",
                         "1024");
  EXPECT_EQ(xperf.Run(start), 8);
  EXPECT_TRUE(win::ListTraceSessions().empty());
  // The limit is checked before any session is registered or any file is opened.
  EXPECT_FALSE(fs::exists(trace / "kernel.etl"));
  EXPECT_EQ(xperf.Run(StartArgs((trace / "kernel.etl").string(), (trace / "user.etl").string(),
                                "64", "1024")),
            0);
}

TEST(XperfProgramTest, AFileThatCannotBeMadeLeavesItsSessionUnstarted) {
  testing::StandinForTest xperf;
  fs::path missing = xperf.dir() / "missing";
  // The 2 comes from opening user.etl in a folder that does not exist. By then "usersession" was
  // registered, and Start has to take it out again, which the count of one session below confirms.
  EXPECT_EQ(xperf.Run(StartArgs((xperf.dir() / "kernel.etl").string(),
                                (missing / "user.etl").string())),
            2);
  // The kernel session started before the failure and keeps running.
  auto sessions = win::ListTraceSessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].name, kKernelSessionName);
}

TEST(XperfProgramTest, MergeWritesAContainerOfItsInputs) {
  testing::StandinForTest xperf;
  // The space in "b etl" shows that arguments reach the program whole, without a shell splitting
  // them.
  fs::path a = xperf.dir() / "a.etl", b = xperf.dir() / "b etl", out = xperf.dir() / "out.etl";
  std::ofstream(a) << "first\n";
  std::ofstream(b) << "second\n";
  // The first input is readable and the second is not there, so the merge stops halfway through
  // its inputs and must not have created the output.
  EXPECT_EQ(xperf.Run({"-merge", a.string(), (xperf.dir() / "none").string(), out.string()}), 2);
  EXPECT_FALSE(fs::exists(out));
  // Both inputs exist here; the same code now comes from failing to open the output.
  EXPECT_EQ(xperf.Run({"-merge", a.string(), b.string(), (xperf.dir() / "no" / "o").string()}),
            2);
  ASSERT_EQ(xperf.Run({"-merge", a.string(), b.string(), out.string()}), 0);
  auto container = JsonLines(out);
  ASSERT_EQ(container.size(), 1u);
  ASSERT_EQ(container[0]["inputs"].size(), 2u);
  EXPECT_EQ(container[0]["inputs"][0]["file"], a.string());
  // The inputs are carried as plain text, newline included, and need not be JSON themselves.
  EXPECT_EQ(container[0]["inputs"][0]["records"], "first\n");
  EXPECT_EQ(container[0]["inputs"][1]["records"], "second\n");
  EXPECT_TRUE(fs::exists(a));
}

TEST(XperfProgramTest, QueuedCodesAnswerInOrderAndEveryRunIsLogged) {
  // Each run takes the first code and writes the rest back: the file holds [183, 8], then [8],
  // then an empty list. No session "x" exists, so only the third answer comes from a real stop.
  testing::StandinForTest xperf(nlohmann::json{{"exit_codes", {183, 8}}});
  EXPECT_EQ(xperf.Run({"-stop", "x"}), 183);
  EXPECT_EQ(xperf.Run({"-stop", "x"}), 8);
  EXPECT_EQ(xperf.Run({"-stop", "x"}), 105);  // the queue is empty: the real answer
  auto runs = xperf.Invocations();
  ASSERT_EQ(runs.size(), 3u);
  // The two runs answered from the queue are logged like the third.
  for (const auto& run : runs) {
    EXPECT_EQ(run.args, (Args{"-stop", "x"}));
    EXPECT_GT(run.pid, 0);
  }
  EXPECT_NE(runs[0].pid, runs[1].pid);
}

TEST(XperfSettingsTest, DefaultsForWhatIsMissingOrUnreadable) {
  zc::testing::ScopedTempDir dir;
  Settings none = LoadSettings(dir.path());
  EXPECT_EQ(none.machine_root, win::DefaultMachineRoot());
  EXPECT_EQ(none.memory_limit_kb, 1u << 20);
  // A file that is present but unreadable as JSON takes another path through LoadSettings than a
  // missing one, with the same defaults as the result.
  dir.WriteFile(kSettingsFileName, "not json");
  EXPECT_EQ(LoadSettings(dir.path()).machine_root, win::DefaultMachineRoot());
  dir.WriteFile(kSettingsFileName,
                R"({"machine_root":"/m","memory_limit_kb":5,"delay_ms":7,"exit_codes":[1,"x",2]})");
  Settings s = LoadSettings(dir.path());
  EXPECT_EQ(s.machine_root, "/m");
  EXPECT_EQ(s.memory_limit_kb, 5u);
  EXPECT_EQ(s.delay_ms, 7u);
  // The string between the two numbers is dropped without disturbing their order.
  EXPECT_EQ(s.exit_codes, (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace xperf
