// The reporter over a scripted analytics library: the refusals, the order of
// the library calls, the early flush, the waiting device-id replies and the
// mirror files.
#include "plugins/event_reporter/event_reporter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/file_util.h"
#include "plugins/event_reporter/custom_http_client.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::event_reporter {
namespace {

// What the scripted library saw, and what it answers.
struct Script {
  // Guards calls, ids and next_id, because the racing test changes the ids from a second thread
  // while the reporter asks for one. The observer and client pointers are set without it.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<uint64_t> ids;  // answers of get_device_id, the last one repeats
  size_t next_id = 0;
  TallyerDidObserver observer = nullptr;
  TallyerHttpPost client = nullptr;

  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(calls, {});
  }
};
// The table below holds plain function pointers, so its lambdas cannot capture anything and reach
// the running test's script through this global.
Script* script = nullptr;

// Filled by position, so the entries must keep the member order of TallyerApi. Launch, terminate
// and flush have the same signature, and swapping them would still compile.
const TallyerApi kScripted = {
    [](const char* aid, const char* channel) { script->Add(std::string("init ") + aid + " " + channel); },
    [](const char* dir) { script->Add(std::string("set_db_dir ") + dir); },
    [] { script->Add("launch"); },
    [] { script->Add("terminate"); },
    [](TallyerHttpPost cb) {
      script->client = cb;
      script->Add("set_http_client");
    },
    [](const char* name, const char* params) { script->Add(std::string("on_event ") + name + " " + params); },
    [](const char* key, const char* value) { script->Add(std::string("add_custom_header ") + key + "=" + value); },
    []() -> uint64_t {
      std::lock_guard<std::mutex> lock(script->mutex);
      // With no scripted ids the answer is 0, which the reporter takes as "no id yet" and lets the
      // reply wait.
      if (script->ids.empty()) return 0;
      // The index stops at the last entry: with ids {0, 9} the first call gives 0, the second 9
      // and each later one 9 again.
      uint64_t id = script->ids[std::min(script->next_id, script->ids.size() - 1)];
      ++script->next_id;
      return id;
    },
    [] { script->Add("flush"); },
    [](TallyerDidObserver cb) {
      script->observer = cb;
      script->Add("register_did_observer");
    },
};

// Only what the reporter's own dispatch needs.
class NullContext : public zel::PluginContext {
 public:
  void FireEvent(std::string, std::string) override {}
  void CreateObject(std::string, std::string, zel::ObjectCallback callback) override { callback(nullptr); }
  void GetGlobalObject(std::string, zel::ObjectCallback callback) override { callback(nullptr); }
  void InvokeOnGlobalObject(std::string, std::string, std::string, zel::ActionReplyCallback reply) override {
    reply(false, "");
  }
};

// Collects replies in the order they arrive. An action answered twice leaves two entries, which is
// how the tests notice a duplicate. The callbacks keep a pointer to this object, so it must
// outlive any reply that may still be called.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> list;
  zel::ActionReplyCallback Callback() {
    return [this](bool ok, std::string text) {
      std::lock_guard<std::mutex> lock(mutex);
      list.emplace_back(ok, std::move(text));
    };
  }
  std::vector<std::pair<bool, std::string>> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    // Taking also empties the list, so each check sees only the replies that came since the one
    // before.
    return std::exchange(list, {});
  }
};

using Reply = std::pair<bool, std::string>;
using Replies = std::vector<Reply>;

class EventReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = &script_;
    // Waiting replies, the observer and the event count belong to the process and not to a
    // reporter. Without the reset, a test would go on counting events where the previous one
    // stopped, and the early flush would come at the wrong event.
    ResetEventReporterStateForTesting();
    config_.WriteFile("event_reporter.json", R"({"app_id":"123456"})");
    Make(host_.path());
  }
  void TearDown() override {
    // The reporter goes first, while the script is still set, so a library call made during its
    // destruction has somewhere to be recorded.
    reporter_.reset();
    SetBridgeContext(nullptr);
    script = nullptr;
  }
  void Make(std::filesystem::path host) {
    // On a second call in one test the new reporter is built before the assignment destroys the
    // old one.
    reporter_ = std::make_unique<EventReporter>(
        EventReporter::Options{.api = &kScripted, .host_data_dir = host, .config_dir = config_.path()});
    reporter_->SetContext(std::make_shared<NullContext>());
    ASSERT_TRUE(reporter_->Init());
  }
  // Does not expect an answer, so it suits calls whose reply may stay waiting.
  void Call(const std::string& action, const std::string& payload) {
    reporter_->DispatchAction(action, payload, answers_.Callback());
  }
  // For actions answered before the dispatch returns. Earlier replies must have been taken
  // already, or they would be counted here too. With no answer it returns a marker, so the
  // caller's comparison fails instead of indexing an empty list.
  Reply CallOnce(const std::string& action, const std::string& payload) {
    Call(action, payload);
    Replies got = answers_.Take();
    EXPECT_EQ(got.size(), 1u) << action;
    return got.empty() ? Reply{false, "<none>"} : got[0];
  }
  void ScriptIds(std::vector<uint64_t> ids) {
    std::lock_guard<std::mutex> lock(script_.mutex);
    script_.ids = std::move(ids);
    script_.next_id = 0;
  }
  // A missing file reads as empty text. Binary mode and the raw stream iterators keep every byte,
  // so a trailing newline would show in a comparison.
  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  Script script_;
  zc::testing::ScopedTempDir host_;
  zc::testing::ScopedTempDir config_;
  std::unique_ptr<EventReporter> reporter_;
  Answers answers_;
};

// Carries neither the application id nor the channel: the first comes from the settings file, the
// second from kChannel.
constexpr char kInit[] = R"({"log_db_dir":"/tmp/store","curavel_version":"1.2.3","app_channel":"beta"})";

TEST_F(EventReporterTest, RefusalsTouchNoLibraryFunction) {
  EXPECT_EQ(CallOnce("report_event", R"({"event":"e","param":"{}"})"), (Reply{false, "no init"}));
  EXPECT_EQ(CallOnce("get_reporter_info", ""), (Reply{false, "no init"}));
  EXPECT_EQ(CallOnce("init_report_param", "{not json"), (Reply{false, "parse exception"}));
  // Still "no init": the payload that failed to parse above has not counted as a start.
  EXPECT_EQ(CallOnce("report_event", "{}"), (Reply{false, "no init"}));
  EXPECT_TRUE(script_.Take().empty());

  ScriptIds({5});
  EXPECT_EQ(CallOnce("init_report_param", kInit), (Reply{true, R"({"did":5})"}));
  // Drops the calls of the successful start, so the last check covers only the two refusals that
  // follow.
  script_.Take();
  EXPECT_EQ(CallOnce("init_report_param", R"({"curavel_version":"9"})"), (Reply{false, "has inited"}));
  EXPECT_EQ(CallOnce("report_event", "[oops"), (Reply{false, "parse exception"}));
  EXPECT_TRUE(script_.Take().empty());
}

TEST_F(EventReporterTest, StartsTheLibraryInOrderAndFlushesOnlyAtTheSecondEvent) {
  ScriptIds({42});
  EXPECT_EQ(CallOnce("init_report_param", kInit), (Reply{true, R"({"did":42})"}));
  // The HTTP client, store folder and headers must all be in place before init, and launch comes
  // last. No observer is registered here, since the id 42 is already there at the first look.
  EXPECT_EQ(script_.Take(), (std::vector<std::string>{"set_http_client", "set_db_dir /tmp/store",
                                                      "add_custom_header app_version=1.2.3",
                                                      "add_custom_header app_channel=beta", "init 123456 zel_curavel",
                                                      "launch"}));
  EXPECT_EQ(script_.client, &CustomHttpClient);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CallOnce("report_event", R"({"event":"click","param":"{\"n\":)" + std::to_string(i) + "}\"}"),
              (Reply{true, ""}));
  }
  // The flush follows the second event only; the third passes without one.
  EXPECT_EQ(script_.Take(), (std::vector<std::string>{"on_event click {\"n\":0}", "on_event click {\"n\":1}",
                                                      "flush", "on_event click {\"n\":2}"}));
  // Members of another type read as empty.
  EXPECT_EQ(CallOnce("report_event", R"({"event":7})"), (Reply{true, ""}));
  // Name and parameters are both empty, which leaves just the two separating spaces.
  EXPECT_EQ(script_.Take(), (std::vector<std::string>{"on_event  "}));

  reporter_->Uninit();
  // Flush has to come before terminate, so that stored events get their chance to be sent while
  // the library still runs.
  EXPECT_EQ(script_.Take(), (std::vector<std::string>{"flush", "terminate"}));
  EXPECT_EQ(CallOnce("report_event", "{}"), (Reply{false, "no init"}));
}

TEST_F(EventReporterTest, WaitingRepliesAreAnsweredOnceByOneObserver) {
  ScriptIds({0});
  Call("init_report_param", kInit);
  Call("get_reporter_info", "");
  Call("get_reporter_info", "ignored");
  EXPECT_TRUE(answers_.Take().empty());
  std::vector<std::string> calls = script_.Take();
  // Three replies are waiting, yet the observer is registered once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "register_did_observer"), 1);
  ASSERT_NE(script_.observer, nullptr);

  // Made after Init, so the write below shows that a mirror folder is looked for when the id
  // arrives and not at start.
  std::filesystem::create_directories(host_.path() / "OsprelShell");
  script_.observer(77);
  EXPECT_EQ(answers_.Take(), (Replies(3, {true, R"({"did":77})"})));
  EXPECT_EQ(Read(host_.path() / "OsprelShell/Curavel/device_id.txt"), "77");
  script_.observer(77);  // a second report answers nobody again
  EXPECT_TRUE(answers_.Take().empty());

  // Later waiters use the same observer.
  Call("get_reporter_info", "");
  EXPECT_TRUE(answers_.Take().empty());
  // No second registration. Asking for the device id is not recorded, so the list stays empty
  // although the reporter looked.
  EXPECT_TRUE(script_.Take().empty());
  script_.observer(78);
  EXPECT_EQ(answers_.Take(), (Replies{{true, R"({"did":78})"}}));
}

TEST_F(EventReporterTest, AnIdThatCameWhileQueueingIsAnsweredAtOnce) {
  ScriptIds({0, 9});  // not yet at the first look, there at the second
  Call("init_report_param", kInit);
  // The look after queueing catches an id that came between the first look and the queueing.
  // Without it the reply could wait for a report that has already passed.
  EXPECT_EQ(answers_.Take(), (Replies{{true, R"({"did":9})"}}));
  ASSERT_NE(script_.observer, nullptr);
  script_.observer(9);  // the library's late report finds nobody waiting
  EXPECT_TRUE(answers_.Take().empty());
}

TEST_F(EventReporterTest, ObserverAndQueueingRacingAnswerEachReplyOnce) {
  ScriptIds({0});
  Call("init_report_param", kInit);
  ASSERT_NE(script_.observer, nullptr);
  script_.observer(1);  // answers the init reply
  ASSERT_EQ(answers_.Take().size(), 1u);
  for (int round = 0; round < 200; ++round) {
    // Back to "no id yet" before the thread exists, so each round starts with nothing to find.
    ScriptIds({0});
    std::atomic<bool> go{false};
    std::thread library([&] {
      while (!go) {
      }
      // The id must be readable before the observer runs. A reply queued just after the observer
      // has emptied the queue then finds 100 at its second look; in the other order it could miss
      // both.
      ScriptIds({100});
      script_.observer(100);
    });
    go = true;
    Call("get_reporter_info", "");
    // Both sides have finished after the join, so a second answer to the same reply would be in
    // the list by now.
    library.join();
    // Whichever side saw the id first, the reply got exactly one answer:
    // from the first look, the observer or the look after queueing.
    Replies got = answers_.Take();
    ASSERT_EQ(got, (Replies{{true, R"({"did":100})"}})) << round;
  }
}

TEST_F(EventReporterTest, MirrorFilesAreWrittenOnlyWhereTheFolderExistsAndWhenTheIdChanged) {
  const std::filesystem::path shell = host_.path() / "OsprelShell";
  const std::filesystem::path intl = host_.path() / "OsprelInternational";
  EXPECT_EQ(reporter_->mirror_dirs(), (std::vector<std::filesystem::path>{shell, intl}));
  {
    zc::testing::ScopedLogCapture log;
    EventReporter::WriteMirrorFiles(reporter_->mirror_dirs(), 5);
    // Folders that do not exist are passed over silently and are not created.
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(std::filesystem::exists(shell));
  }
  std::filesystem::create_directories(intl / "Curavel");
  std::ofstream(intl / "Curavel/device_id.txt") << "12\n";
  std::filesystem::create_directories(shell);
  EventReporter::WriteMirrorFiles(reporter_->mirror_dirs(), 12);
  EXPECT_EQ(Read(shell / "Curavel/device_id.txt"), "12");
  EXPECT_EQ(Read(intl / "Curavel/device_id.txt"), "12");  // "12\n" is another text
  zc::testing::ScopedLogCapture log;
  // Taken after the first write; the second call with the same id must leave the time as it is.
  auto before = std::filesystem::last_write_time(shell / "Curavel/device_id.txt");
  EventReporter::WriteMirrorFiles(reporter_->mirror_dirs(), 12);
  EXPECT_TRUE(log.Contains("device_id is same, no need to write: 12"));
  EXPECT_FALSE(log.Contains("write device_id to file"));
  EXPECT_EQ(std::filesystem::last_write_time(shell / "Curavel/device_id.txt"), before);

  // A file where the folder should be.
  std::filesystem::remove_all(shell / "Curavel");
  std::ofstream(shell / "Curavel") << "x";
  log.Clear();
  EventReporter::WriteMirrorFiles(reporter_->mirror_dirs(), 13);
  EXPECT_TRUE(log.Contains("Failed to create Curavel directory in " + shell.string()));
  // The shell folder comes first in the list, so its failure does not keep the next folder from
  // being written.
  EXPECT_EQ(Read(intl / "Curavel/device_id.txt"), "13");
}

// An elevated run in a desktop user's profile: a mirror there is the user's.
TEST_F(EventReporterTest, AMirrorInTheUsersProfileIsTheUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  constexpr uid_t kUser = 65534;
  const std::filesystem::path shell = host_.path() / "OsprelShell";
  std::filesystem::create_directories(shell);
  for (const std::filesystem::path& dir : {host_.path(), shell}) ASSERT_EQ(chown(dir.c_str(), kUser, kUser), 0);
  base::SetProfileOwner(base::FilePath(host_.path().string()), kUser, kUser);
  EventReporter::WriteMirrorFiles(reporter_->mirror_dirs(), 21);
  // The owner setting is process-wide and is cleared before the checks, because a failing ASSERT
  // returns early and would leave it set for later tests.
  base::SetProfileOwner(base::FilePath(), 0, 0);
  EXPECT_EQ(Read(shell / "Curavel/device_id.txt"), "21");
  for (const std::filesystem::path& path : {shell / "Curavel", shell / "Curavel/device_id.txt"}) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, kUser) << path;
  }
}

TEST_F(EventReporterTest, AnEmptyHostFolderGivesNoMirrorFolders) {
  // An empty path is still a given value, unlike nullopt, so the registry is not asked.
  Make("");
  EXPECT_TRUE(reporter_->mirror_dirs().empty());
}

TEST_F(EventReporterTest, AMissingApplicationIdIsLogged) {
  // SetUp has already run Init, so this works because the settings file is read only when
  // init_report_param is handled.
  std::filesystem::remove(config_.path() / "event_reporter.json");
  zc::testing::ScopedLogCapture log;
  ScriptIds({1});
  EXPECT_EQ(CallOnce("init_report_param", "{}"), (Reply{true, R"({"did":1})"}));
  EXPECT_TRUE(log.Contains("no application id in "));
  std::vector<std::string> calls = script_.Take();
  // The two spaces enclose an empty application id: the library is started all the same.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "init  zel_curavel"), calls.end());
}

}  // namespace
}  // namespace zel::plugin::event_reporter
