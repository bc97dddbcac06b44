/*
 * Tests the minidump flags, the upload made by a process that really crashes, and the upload of
 * dumps left in a folder. The crash happens in a child program talking to a local HTTP server; the
 * test then looks at the request, the dump folder, the file owners and the log. The pending-dump
 * test stays in this process: it points the endpoint at its own server, supplies a device id
 * through a fake plug-in host and waits for the IO thread before it counts uploads.
 */
#include "curavel/crash_reporting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/process.h"
#include "curavel/application_instance.h"
#include "curavel/event_reporter_wrapper.h"
#include "curavel/io_thread.h"
#include "curavel/test/shell_test_support.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tiny_tormel/crash_upload.h"

namespace curavel {

namespace {

namespace fs = std::filesystem;
using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;

// A missing folder counts as no dumps. The extension is compared exactly, so a file such as
// `c.DMP` would not be listed.
std::vector<fs::path> Dumps(const fs::path& dir) {
  std::vector<fs::path> out;
  if (fs::exists(dir))
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".dmp") out.push_back(e.path());
  return out;
}

TEST(CrashReportingTest, MinidumpTypeByVersion) {
  EXPECT_EQ(GetMinidumpTypeForVersion(6), 0x9974u);
  EXPECT_EQ(GetMinidumpTypeForVersion(10), 0x209974u);
}

struct CrashCase {
  int status;
  // Whether the dump is still on disk afterwards: a 204 answer removes it, a 500 answer leaves it.
  bool kept;
  uid_t profile_uid = 0;  // not 0: elevated in the profile of that user
};

class CrashUploadChildTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashUploadChildTest, ACrashedChildUploadsItsDump) {
  HttpServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse(tormel::kCrashUploadPath, ScriptedResponse::Status(GetParam().status));
  zc::testing::ScopedTempDir dir;
  fs::create_directories(dir.path() / "run");
  // Replacing the permissions makes the mode exactly 0700, whatever the umask left.
  fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
  // The test switches move the child's home and endpoint to places this test owns. The brand
  // decides both the dump folder and the channel field checked below.
  std::vector<std::string> argv = {SHELL_TEST_APP,
                                   "--test-runtime-dir=" + (dir.path() / "run").string(),
                                   "--test-home=" + dir.path().string(),
                                   "--test-out=" + dir.path().string(), "--test-mode=crash",
                                   "--test-endpoint=" + server.BaseUrl(), "--brand=acme"};
  const uid_t user = GetParam().profile_uid;
  if (user != 0) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
    // The temporary folder becomes the profile of that user, so what the child creates as root has
    // to be handed over to pass the owner checks below.
    ASSERT_EQ(::chown(dir.path().c_str(), user, user), 0);
    argv.push_back("--test-profile-uid=" + std::to_string(user));
  }
  base::Process child = base::LaunchProcess(argv, base::LaunchOptions());
  int code = 0;
  ASSERT_TRUE(child.WaitForExitWithTimeout(std::chrono::seconds(30), &code));
  EXPECT_NE(code, 0);
  // Fatal, because the next line takes the first request.
  ASSERT_TRUE(server.WaitForRequests(1));
  auto request = server.requests()[0];
  EXPECT_EQ(request.Path(), tormel::kCrashUploadPath);
  EXPECT_NE(request.body.find("MDMP"), std::string::npos);
  EXPECT_NE(request.body.find("name=\"channel\"\r\n\r\nacme\r\n"), std::string::npos);
  // The child has no device id when it crashes, so the field is sent as 0.
  EXPECT_NE(request.body.find("name=\"device_id\"\r\n\r\n0\r\n"), std::string::npos);
  EXPECT_NE(request.body.find("name=\"process_type\"\r\n\r\ncuravel_shell_test_app\r\n"),
            std::string::npos);
  fs::path dump_dir = dir.path() / "local/zel_curavel/acme/dump";
  std::vector<fs::path> dumps = Dumps(dump_dir);
  EXPECT_EQ(dumps.size(), GetParam().kept ? 1u : 0u);
  // A dump kept in a user's profile is the user's, as is its folder.
  for (const fs::path& path : {dump_dir, dumps.empty() ? dump_dir : dumps[0]}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, user != 0 ? user : geteuid()) << path;
  }
  // The log names the crash.
  fs::path log_dir = dir.path() / "local/zel_curavel/acme/log";
  ASSERT_TRUE(fs::exists(log_dir));
  // Reads the first entry found, which relies on the child having written a single log file.
  std::string log = zc::testing::ReadFileToString(fs::directory_iterator(log_dir)->path());
  EXPECT_NE(log.find("A crash has occurred. Path: dump; Minidump ID: "), std::string::npos) << log;
}

// The third case uses a 500 answer because only a dump that is kept has an owner to check. It is
// skipped unless the tests run as root.
INSTANTIATE_TEST_SUITE_P(Answers, CrashUploadChildTest,
                         ::testing::Values(CrashCase{204, false}, CrashCase{500, true}, CrashCase{500, true, 65534}),
                         [](const auto& info) {
                           // Two cases share the status 500; the suffix keeps their names apart,
                           // as gtest requires.
                           return std::to_string(info.param.status) + (info.param.profile_uid ? "InAUsersProfile" : "");
                         });

class PendingDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    SetCrashReportEndpointForTesting(server_.BaseUrl());
    StartIOThread();
    EventReporterWrapper::GetInstance()->ResetForTesting();
  }
  void TearDown() override {
    // Waiting comes first: an upload still running could otherwise read the endpoint or the device
    // id after they are reset.
    WaitForIOThreadIdle(base::Seconds(30));
    EventReporterWrapper::GetInstance()->ResetForTesting();
    SetCrashReportEndpointForTesting(std::nullopt);
  }
  HttpServer server_;
  shell_test::ScopedAppPaths paths_;
};

TEST_F(PendingDumpTest, UploadedOnceTheDeviceIdArrives) {
  shell_test::ScopedCommandLine cl({"--brand=acme"});
  fs::path dump_dir = paths_.data_root() / "acme/dump";
  zc::testing::ScopedTempDir unused;
  fs::create_directories(dump_dir);
  // The word REFUSE in the body lets the server turn down b.dmp alone, and c.DMP shows that the
  // upload's file pattern ignores case.
  for (const char* name : {"a.dmp", "b.dmp", "c.DMP"}) {
    std::ofstream(dump_dir / name) << "MDMP " << name << (std::string(name) == "b.dmp" ? " REFUSE" : "");
  }
  std::ofstream(dump_dir / "notes.txt") << "text";
  server_.SetHandler([](const zc::testing::RecordedRequest& r) -> std::optional<ScriptedResponse> {
    if (r.Path() != tormel::kCrashUploadPath) return ScriptedResponse::Status(204);
    return ScriptedResponse::Status(r.body.find("REFUSE") != std::string::npos ? 500 : 204);
  });

  shell_test::ScopedUIThread ui;
  shell_test::FakePluginHost host;
  // The device id comes from the reply to init_report_param. The report_event action is accepted
  // but never answered, so nothing here depends on its reply.
  host.AddGlobal("global.event_reporter",
                 {{"init_report_param",
                   [](zel::PluginObject*, const std::string&, zel::ActionReplyCallback r) {
                     r(true, R"({"did":7301})");
                   }},
                  {"report_event", [](zel::PluginObject*, const std::string&, zel::ActionReplyCallback) {}}});
  host.Start(ui);
  EventReporterWrapper::GetInstance()->ReportStartup();
  ui.RunUntil([] { return EventReporterDeviceId() == 7301; });
  // The uploads run on the IO thread once the id is known, so the requests are complete only when
  // that thread is idle.
  ASSERT_TRUE(WaitForIOThreadIdle(base::Seconds(30)));

  std::vector<std::string> uploads;
  for (const auto& r : server_.requests())
    if (r.Path() == tormel::kCrashUploadPath) {
      uploads.push_back(r.body);
      EXPECT_NE(r.body.find("name=\"device_id\"\r\n\r\n7301\r\n"), std::string::npos);
    }
  // These are attempts, not successes: b.dmp was sent and refused, and notes.txt was not sent.
  EXPECT_EQ(uploads.size(), 3u);
  EXPECT_FALSE(fs::exists(dump_dir / "a.dmp"));
  EXPECT_TRUE(fs::exists(dump_dir / "b.dmp"));
  EXPECT_FALSE(fs::exists(dump_dir / "c.DMP"));
  EXPECT_TRUE(fs::exists(dump_dir / "notes.txt"));
  // The launch report went first, on the same thread.
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_NE(server_.requests()[0].Path(), tormel::kCrashUploadPath);
}

}  // namespace

}  // namespace curavel
