// The plug-in through the engine, as the window and other plug-ins reach it.
#include "plugins/tools_kit/tools_kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/json_text.h"
#include "plugins/tools_kit/test/dump_fixture.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"
#include "testing/log_capture.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "win/messages.h"
#include "win/test_support.h"

namespace zel::plugin::tools_kit {
namespace {

// Records the calls; a save writes the ETL file.
class FakeRecorder : public TraceRecorder {
 public:
  // Shared by the test and the recorder, so the test can still read the calls although the kit
  // owns the recorder. The mutex guards the call list, which is filled while the kit handles an
  // action.
  struct State {
    std::mutex mutex;
    std::vector<std::string> calls;
    uint32_t start_code = 0;
  };
  explicit FakeRecorder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Fills args from the kernel flag even when start_code is an error, so a test can see that the
  // parsed config arrived here.
  uint32_t StartXperf(const XperfTraceConfig& config, std::string* args) override {
    Add("start " + config.trace_dir);
    *args = "-on " + config.kernel_flag;
    return state_->start_code;
  }
  uint32_t CancelXperf(std::string_view dir) override {
    Add("cancel " + std::string(dir));
    return 0;
  }
  uint32_t SaveXperf(std::string_view etl, std::string_view dir) override {
    Add("save " + std::string(etl) + " " + std::string(dir));
    // The zip step needs a real file to pack, and the kit's later removal needs one to delete.
    std::ofstream(std::string(etl)) << "merged trace";
    return 0;
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->calls.push_back(std::move(call));
  }
  std::shared_ptr<State> state_;
};

// Lets the engine create the kit by its usual route while slipping in the fake recorder, so no
// trace program is run.
class Factory : public zel::PluginObjectFactory {
 public:
  explicit Factory(std::shared_ptr<FakeRecorder::State> state) : state_(std::move(state)) {}
  std::shared_ptr<zel::PluginObject> Create(std::string, std::string) override {
    return std::make_shared<ToolsKit>(std::make_unique<FakeRecorder>(state_));
  }
  bool IsLightObject(std::string) override { return false; }

 private:
  std::shared_ptr<FakeRecorder::State> state_;
};

// Runs the kit inside a real engine with a separate callback thread. Tests call Invoke, which
// blocks for the answer, and order_ records in which sequence replies and events arrived.
class ToolsKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    callbacks_ = zel::ThreadTaskRunner::Start("test_callback_runner");
    engine_ = zel::EngineImplement::Create(callbacks_);
    ASSERT_TRUE(engine_->RegisterPluginObjectFactory("tools_kit", std::make_shared<Factory>(recorder_)));
    ASSERT_TRUE(engine_->RegisterGlobalPluginObject("tools_kit", "tools_kit", ""));
    // The object is delivered through a callback, so the test thread waits on a future for it.
    std::promise<std::shared_ptr<zel::Object>> found;
    engine_->GetGlobalObject("tools_kit", [&](std::shared_ptr<zel::Object> o) { found.set_value(o); });
    kit_ = found.get_future().get();
    ASSERT_NE(kit_, nullptr);
  }
  void TearDown() override {
    // Undoes SetUp backwards: the kit goes before its engine, and the runner that was handed to
    // the engine stops last.
    kit_.reset();
    engine_.reset();
    callbacks_->Stop();
  }

  std::pair<bool, std::string> Invoke(const std::string& action, const std::string& payload) {
    // Held by a shared pointer because a reply may come after the wait has timed out; the callback
    // then still has a live promise to set.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    kit_->Invoke(action, payload, [answer, this](bool ok, std::string text) {
      // Noted before the promise is set, so the entry is in order_ by the time Invoke returns.
      Note("reply");
      answer->set_value({ok, std::move(text)});
    });
    auto future = answer->get_future();
    // A reply that never comes fails the test with a recognisable text instead of hanging it.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "<timeout>"};
    return future.get();
  }

  // Takes the lock because callbacks write the list while the test thread reads it through Order.
  void Note(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.push_back(std::move(what));
  }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }

  std::shared_ptr<FakeRecorder::State> recorder_ = std::make_shared<FakeRecorder::State>();
  std::shared_ptr<zel::ThreadTaskRunner> callbacks_;
  std::shared_ptr<zel::EngineImplement> engine_;
  std::shared_ptr<zel::Object> kit_;
  zc::testing::ScopedTempDir dir_;
  std::mutex mutex_;
  std::vector<std::string> order_;
};

// Walks through both answers to a bad payload: start and save refuse it with the invalid-argument
// record, while the rest run on empty parameters and give whatever that yields, such as a
// successful "[]" for the module list.
TEST_F(ToolsKitTest, PayloadsThatCannotBeRead) {
  struct Case {
    const char* action;
    const char* payload;
    const char* line;
    bool ok;
    std::string text;
  };
  const std::string invalid = base::WriteJsonText(
      nlohmann::json(RunXperfResult{kInvalidArgument, win::FormatSystemMessage(0x80070057u), "", ""}));
  const Case cases[] = {
      {"action.command.xperf.start", "not json", "parse command_xperf failed", false, invalid},
      {"action.command.xperf.start", R"({"trace_dir":1})", "parse command_xperf failed", false, invalid},
      {"action.command.xperf.save", "[1]", "parse command_xperf failed", false, invalid},
      {"action.analyze.dump.modules", "{", "parse analyze dump modules param failed", true, "[]"},
      {"action.add.userdata", "{", "AddUserData failed", false, ""},
      {"action.packet.log.dir", "{", "parse pack log failed", false, R"({"left_out":[],"packet_full_path":""})"},
      {"action.packet.files", R"({"src_files":7})", "parse pack files failed", false, ""},
      {"action.collect_dump", "{", "Parse dump collecting params failed", false,
       R"({"error_msg":"Initialized failed.","real_dump_dir":"","result":3})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.payload);
    // A new capture for each case, so a line logged by an earlier case can't satisfy this one.
    zc::testing::ScopedLogCapture logs;
    auto [ok, text] = Invoke(c.action, c.payload);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(text, c.text);
    // The expected lines are logged before the reply is sent, so they can be checked without
    // waiting.
    EXPECT_TRUE(logs.Contains(c.line));
  }
  EXPECT_TRUE(recorder_->calls.empty()) << "xperf is not run for an unreadable payload";
  // An action nobody bound is answered with false and an empty text, so its caller isn't left
  // waiting.
  EXPECT_EQ(Invoke("action.no.such", ""), (std::pair<bool, std::string>{false, ""}));
}

TEST_F(ToolsKitTest, TraceActions) {
  zc::testing::ScopedLogCapture logs;
  auto [ok, text] = Invoke("action.command.xperf.start", R"({"kernel_flag":"PROC_THREAD","trace_dir":"/t"})");
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, R"({"args":"-on PROC_THREAD","error":0,"error_msg":"","xperf_full_path":""})");
  // A non-zero code must turn the flag to false and bring its system message along. Setting it
  // here is in time because the next start reads it afresh.
  recorder_->start_code = 5;
  // An empty object is a readable config with empty fields, which is why the recorder logs "start
  // " with no folder.
  std::tie(ok, text) = Invoke("action.command.xperf.start", "{}");
  EXPECT_FALSE(ok);
  EXPECT_EQ(base::ParseJsonText(text)["error_msg"], win::FormatSystemMessage(5));
  std::tie(ok, text) = Invoke("action.command.xperf.stop", "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, R"({"args":"","error":0,"error_msg":"","xperf_full_path":""})");
  // These lines follow the reply on the kit's thread.
  auto logged = [&logs](const char* line) { return zc::testing::WaitFor([&] { return logs.Contains(line); }); };
  EXPECT_TRUE(logged("[action.command.xperf.stop] ret:1"));
  EXPECT_TRUE(logged("[action.command.xperf.start] ret:0"));

  // The zip cannot be made: the ETL file stays and is the answer.
  const std::string etl = (dir_.path() / "trace.etl").string();
  // The folder "missing" is never created, so the zip file has nowhere to go while the ETL file
  // can still be written.
  XperfSaveParam save{"/t", etl, (dir_.path() / "missing" / "t.zip").string()};
  std::tie(ok, text) = Invoke("action.command.xperf.save", base::WriteJsonText(nlohmann::json(save)));
  EXPECT_TRUE(ok);
  EXPECT_EQ(base::ParseJsonText(text)["args"], etl);
  EXPECT_TRUE(std::filesystem::exists(etl));
  EXPECT_TRUE(logs.Contains("WriteToZip :t.zip, err:8"));
  // It can: the zip is the answer and the ETL file is gone.
  save.file_path_zip = (dir_.path() / "t.zip").string();
  std::tie(ok, text) = Invoke("action.command.xperf.save", base::WriteJsonText(nlohmann::json(save)));
  EXPECT_TRUE(ok);
  EXPECT_EQ(base::ParseJsonText(text)["args"], save.file_path_zip);
  EXPECT_FALSE(std::filesystem::exists(etl));
  EXPECT_TRUE(std::filesystem::exists(save.file_path_zip));
  // Both saves reach the recorder with the same arguments: the zip path stays in the kit, and a
  // failed zip does not lead to another save.
  EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"start /t", "start ", "cancel ", "save " + etl + " /t",
                                                        "save " + etl + " /t"}));
}

TEST_F(ToolsKitTest, UserDataSavedAndParsedBack) {
  ASSERT_TRUE(Invoke("action.add.userdata", R"({"key":"page","json_value":"{\"b\":[1,2],\"a\":\"é\"}"})").first);
  // An empty key and a JSON null are both valid input; null is a value, unlike text that fails to
  // parse.
  ASSERT_TRUE(Invoke("action.add.userdata", R"({"key":"","json_value":"null"})").first);
  // The payload itself is good JSON, but the text inside json_value is not. The value stored under
  // "page" must survive, as the saved file shows below.
  EXPECT_FALSE(Invoke("action.add.userdata", R"({"key":"page","json_value":"{"})").first);
  const std::string path = (dir_.path() / "diagnosis.json").string();
  EXPECT_EQ(Invoke("action.save.userdata", path), (std::pair<bool, std::string>{true, ""}));
  const std::string saved = zc::testing::ReadFileToString(path);
  // Keys come out sorted, not in the order they were added: the empty key first, then
  // "authenticate", "page" and "version", and "a" before "b" inside the page.
  EXPECT_EQ(saved, std::string(R"({"":null,"authenticate":")") + kUserDataMarker +
                       R"(","page":{"a":"é","b":[1,2]},"version":1})");

  uint64_t id = 0;
  std::promise<std::string> event;
  // Registered before the parse action runs, since an event fired earlier would be missed.
  ASSERT_TRUE(kit_->RegisterEventCallback("event.parse.userdata", [&](std::string payload) {
    Note("event");
    event.set_value(payload);
  }, &id));
  auto [ok, text] = Invoke("action.parse.userdata", path);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, saved);
  auto future = event.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ParsedUserData parsed;
  ASSERT_TRUE(ParseParsedUserData(future.get(), &parsed));
  EXPECT_EQ(parsed, (ParsedUserData{path, saved}));
  // Five replies stand for three adds, one save and one parse. The event comes last because the
  // kit replies before it fires.
  EXPECT_EQ(Order(), (std::vector<std::string>{"reply", "reply", "reply", "reply", "reply", "event"}));

  // A rejected file: no event.
  dir_.WriteFile("other.json", R"({"version":1})");
  // The version is good but the marker is absent, so the file is refused and the text stays empty.
  EXPECT_EQ(Invoke("action.parse.userdata", (dir_.path() / "other.json").string()),
            (std::pair<bool, std::string>{false, ""}));
  EXPECT_EQ(Order().back(), "reply");
}

TEST_F(ToolsKitTest, PacksFoldersAndAnalysesDumps) {
  dir_.WriteFile("data/log/a.log", "log line\n");
  dir_.WriteFile("data/trace/t.etl", "trace");
  // One entry with an empty name, a base folder and two folders under it to pack.
  PacketLogDirParam param{(dir_.path() / "out.zip").string(),
                          {{"", (dir_.path() / "data").string(),
                            {(dir_.path() / "data/log").string(), (dir_.path() / "data/trace").string()}}}};
  auto [ok, text] = Invoke("action.packet.log.dir", base::WriteJsonText(nlohmann::json(param)));
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, R"({"left_out":[],"packet_full_path":")" + param.packet_full_path + "\"}");
  EXPECT_TRUE(std::filesystem::exists(param.packet_full_path));

  // A product's folders named by drive paths are packed from under the
  // machine root; what is left out is in the reply.
  {
    win::testing::MachineRootForTest root;
    root.WriteFile("drive_c/KalvoData/logs/kalvo.log", "started\n");
    root.WriteFile("drive_c/KalvoData/logs/dumps/crash.dmp", "MDMP");
    // A link that leads out of the product's folder; it must be reported as left out, not followed
    // into the zip.
    std::filesystem::create_symlink("/etc/passwd", root.path() / "drive_c/KalvoData/logs/passwd.log");
    PacketLogDirParam product{(dir_.path() / "product.zip").string(),
                              {{"Kalvo", "C:\\KalvoData\\logs", {"C:\\KalvoData\\logs", "C:\\KalvoData\\Gone"}}}};
    std::tie(ok, text) = Invoke("action.packet.log.dir", base::WriteJsonText(nlohmann::json(product)));
    EXPECT_TRUE(ok);
    PacketLogDirResult result;
    ASSERT_TRUE(ParsePacketLogDirResult(text, &result)) << text;
    // Left-out items are named by drive path, as the caller wrote them, not by their place under
    // the test root. The missing folder does not fail the action.
    EXPECT_EQ(result, (PacketLogDirResult{product.packet_full_path,
                                          {{"C:\\KalvoData\\Gone", kLeftOutNotFound},
                                           {"C:\\KalvoData\\logs\\passwd.log", kLeftOutLink}}}));
    // Lists the entries with a separate program, so the zip is checked independently of the code
    // that wrote it.
    auto [code, names] = zc::testing::RunCommand("unzip -Z1 '" + product.packet_full_path + "'");
    EXPECT_EQ(code, 0);
    // The entry's name comes first, then the last part of its base folder:
    // C:\KalvoData\logs\kalvo.log becomes Kalvo/logs/kalvo.log.
    EXPECT_EQ(names, "Kalvo/logs/dumps/crash.dmp\nKalvo/logs/kalvo.log\n");
  }

  // The modules of dumps of the program, existing ones only.
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  // Upper-case extensions count, and a module that doesn't exist on disk is dropped.
  dir_.WriteFile("dumps/a.DMP", testing::ModuleListDump({exe, "/no/such/lib.so"}));
  // Subfolders are searched too. The program is listed here again but must appear once in the
  // answer.
  dir_.WriteFile("dumps/sub/b.dmp", testing::ModuleListDump({"/bin/sh", exe, "/proc/self/maps"}));
  // The name doesn't end in .dmp, so /proc/version must not show up.
  dir_.WriteFile("dumps/b.dmp.bak", testing::ModuleListDump({exe, "/proc/version"}));
  // A proper dump that doesn't list the program, so its module is ignored although the file
  // exists.
  dir_.WriteFile("dumps/other.dmp", testing::ModuleListDump({"/proc/cpuinfo"}));
  // The name asked for ends in ".exe" while the module in the dumps has no such ending; they are
  // still expected to match.
  AnalyzeDumpModulesParam analyze{std::filesystem::path(exe).filename().string() + ".exe",
                                  (dir_.path() / "dumps").string()};
  std::tie(ok, text) = Invoke("action.analyze.dump.modules", base::WriteJsonText(nlohmann::json(analyze)));
  EXPECT_TRUE(ok);
  nlohmann::json expected = nlohmann::json::array();
  // The set gives the sorted order expected of the reply, wherever the test binary's own path
  // falls.
  for (const std::string& p : std::set<std::string>{exe, "/bin/sh", "/proc/self/maps"}) expected.push_back(p);
  EXPECT_EQ(text, base::WriteJsonText(expected));
  // With no dump folder given, the answer is an empty list and still a success.
  EXPECT_EQ(Invoke("action.analyze.dump.modules", R"({"exe_name":"x"})"), (std::pair<bool, std::string>{true, "[]"}));
}

}  // namespace
}  // namespace zel::plugin::tools_kit
