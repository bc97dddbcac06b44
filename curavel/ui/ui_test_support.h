// Shared set-up of the main window's tests: the kit headless against the
// program's own resources, a fake shell and a fake engine whose objects
// record what they are asked and answer when the test says so.
#ifndef CURAVEL_UI_UI_TEST_SUPPORT_H_
#define CURAVEL_UI_UI_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "curavel/event_reporter_wrapper.h"
#include "curavel/ui/common/ui_services.h"
#include "ui/test_driver.h"

namespace curavel {

// Declared only, so tests that use the toasts' members include ui_notify.h themselves.
class ItemToast;

namespace curavel_test {

// One recorded request. The test plays the engine by calling reply itself, at the moment and with
// the result it wants.
struct Invocation {
  std::string action;
  std::string payload;
  zel::ActionReplyCallback reply;
};

// Stands in for an engine object. Requests pile up in calls without an answer, and events happen
// when the test calls Fire, so a test controls the order of replies and events exactly.
class FakeObject : public zel::Object {
 public:
  void Invoke(std::string action, std::string payload, zel::ActionReplyCallback reply) override {
    calls.push_back({std::move(action), std::move(payload), std::move(reply)});
  }
  bool RegisterEventCallback(std::string event, zel::EventCallback callback, uint64_t* callback_id) override {
    // Ids start at 1 and are shared by all events of the object, so 0 is not handed out.
    uint64_t id = ++last_callback_id;
    if (callback_id) *callback_id = id;
    events[event].push_back({id, std::move(callback)});
    return true;
  }
  bool UnregisterEventCallback(std::string event, uint64_t callback_id) override {
    auto it = events.find(event);
    if (it == events.end()) return false;
    auto& list = it->second;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == callback_id; });
    // A slot already emptied during a running event counts as removed, so a second removal with
    // the same id returns false.
    if (found == list.end() || !found->second) return false;
    // A callback that is running stays alive until its event has gone round.
    if (firing_ > 0) found->second = nullptr;
    else list.erase(found);
    return true;
  }
  // Calls the event's callbacks in the order they were registered, on the caller's thread. An
  // event nobody registered for is ignored. Callbacks may register, unregister or fire again from
  // inside.
  void Fire(const std::string& event, const std::string& payload) {
    auto it = events.find(event);
    if (it == events.end()) return;
    auto& list = it->second;
    ++firing_;
    // Callbacks registered meanwhile wait for the next event; a deque keeps
    // the running one in place while others are added.
    for (size_t i = 0, n = list.size(); i < n; ++i) {
      // Tested at each step, because an earlier callback of the same round may have removed this
      // one. With callbacks 1, 2 and 3, if 1 removes 2, only 1 and 3 run.
      if (list[i].second) list[i].second(payload);
    }
    // Emptied slots are swept only when the outermost Fire ends; an inner one would shift entries
    // under the outer loop. Every event is swept, since callbacks may have removed entries
    // elsewhere.
    if (--firing_ == 0) {
      for (auto& [name, entries] : events) {
        entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return !e.second; }),
                      entries.end());
      }
    }
  }
  // The calls of one action, in order.
  std::vector<Invocation*> Calls(const std::string& action) {
    std::vector<Invocation*> out;
    for (auto& call : calls) {
      if (call.action == action) out.push_back(&call);
    }
    return out;
  }

  // A deque: a reply that invokes again keeps its own invocation in place.
  std::deque<Invocation> calls;
  // Callbacks by event name, each with its id. A name stays in the map even when its last callback
  // has been removed.
  std::map<std::string, std::deque<std::pair<uint64_t, zel::EventCallback>>> events;
  uint64_t last_callback_id = 0;

 private:
  // Depth of nested Fire calls; above zero, no entry may be erased.
  int firing_ = 0;
};

// Global objects by name; unknown names deliver an empty object.
class FakeEngine : public zel::Engine {
 public:
  // Both load methods drop their callback without calling it, so code that waits for a plugin to
  // load does not proceed with this engine.
  void LoadPluginModuleFromPath(std::string, zel::DoneCallback) override {}
  void LoadPluginFromFunction(zel::Registrar, zel::DoneCallback) override {}
  // Reports failure for every type by delivering an empty object.
  void CreateObject(std::string, std::string, zel::ObjectCallback callback) override { callback(nullptr); }
  // The callback runs before this method returns, so the caller must be ready for its answer at
  // once.
  void GetGlobalObject(std::string name, zel::ObjectCallback callback) override {
    auto it = objects.find(name);
    callback(it == objects.end() ? nullptr : it->second);
  }
  // Call this before the code under test asks for the name. Adding a name again replaces the
  // object for later requests; holders of the old one keep it.
  std::shared_ptr<FakeObject> Add(const std::string& name) {
    auto object = std::make_shared<FakeObject>();
    objects[name] = object;
    return object;
  }
  std::map<std::string, std::shared_ptr<FakeObject>> objects;
};

// Replaces the program's services with plain public fields. Setters mostly record what was asked,
// getters return what the test has put in, and observers are called when a test or the code
// announces something. Nothing here touches files, processes or the network.
class FakeShell : public UiServices {
 public:
  // A test that sets real_engine bypasses the objects added to the fake one.
  std::shared_ptr<zel::Engine> GetEngine() override { return real_engine ? real_engine : engine; }
  bool IsRecoverMode() override { return recover; }
  void SetRecoverMode(bool value) override { recover = value; }
  std::string GetLanguage() override { return language; }
  void SetLanguage(const std::string& code) override;
  std::vector<UiLanguage> GetSupportedLanguages() override {
    return {{"zh_CN", "简体中文"}, {"en_US", "English"}, {"ja_JP", "日本語"}};
  }
  void AddObserver(UiLanguageObserver* observer) override { observers.push_back(observer); }
  void RemoveObserver(UiLanguageObserver* observer) override { std::erase(observers, observer); }
  std::string GetWindowClassName() override { return "ZelCuravelTestWindow"; }
  // Records the request without restarting anything. The arguments are kept as text, so a test can
  // check for example that the lang switch is gone.
  void SetRestartCommandLine(const base::CommandLine& command_line, bool elevated) override {
    restart = command_line.GetArgumentsString();
    restart_elevated = elevated;
    restart_requested = true;
  }
  // Answers before returning, with restart_error, so a test sets that field beforehand to play a
  // failed start.
  void StartRestart(std::function<void(win::DWORD)> done) override {
    ++restart_starts;
    if (done) done(restart_error);
  }
  // Only counted; the test's loop goes on running.
  void QuitWhenIdle() override { ++quit_requests; }

  zel::plugin::brand_info::BasicBrandInfo GetCurrentBrandInfo() override { return current; }
  std::vector<zel::plugin::brand_info::BasicBrandInfo> GetBrandList() override { return list; }
  // Recorded only: current stays as it was and no observer is told. A test that wants the switch
  // to happen sets current and calls NotifyCurrentBrand.
  void SetCurrentBrandInfo(const std::string& name) override { switch_requests.push_back(name); }
  void NotifyCurrentBrand(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) override {
    // Copied because an observer may add or remove entries while it runs. An owner removed during
    // the round is still called from the copy, so callbacks must check that their owner is alive.
    auto copy = brand_observers;
    for (auto& [owner, callback] : copy) callback(brand, restored);
  }
  std::string GetCurrentGeo() override { return geo; }
  void SetCurrentGeo(const std::string& value) override { geo = value; }
  void AddCurrentBrandObserver(void* owner, CurrentBrandCallback callback) override {
    // One callback for each owner; registering again replaces the earlier one.
    brand_observers[owner] = std::move(callback);
  }
  void AddBrandListObserver(void* owner, BrandListCallback callback) override {
    list_observers[owner] = std::move(callback);
  }
  void AddTargetProcessObserver(void* owner, TargetProcessCallback callback) override {
    process_observers[owner] = std::move(callback);
  }
  void RemoveCurrentBrandObserver(void* owner) override { brand_observers.erase(owner); }
  void RemoveBrandListObserver(void* owner) override { list_observers.erase(owner); }
  void RemoveTargetProcessObserver(void* owner) override { process_observers.erase(owner); }
  void SetTargetProcessInfo(uint64_t ms) override { target_process_ms.push_back(ms); }
  // Stores the list before telling the observers, so one that calls GetBrandList meanwhile sees
  // the same brands.
  void AnnounceList(const std::vector<zel::plugin::brand_info::BasicBrandInfo>& brands) {
    list = brands;
    auto copy = list_observers;
    for (auto& [owner, callback] : copy) callback(list);
  }
  // Sends a running time to the observers; zero makes the main window clear its time text. This is
  // separate from SetTargetProcessInfo, which only records.
  void AnnounceProcess(uint64_t ms) {
    auto copy = process_observers;
    for (auto& [owner, callback] : copy) callback(zel::plugin::brand_info::TargetProcessInfo{ms});
  }

  void ReportNavigateClick(const std::string& click, const std::string& target) override {
    // With both names equal to tools, as the tab bar passes them, the entry reads
    // "click:tools:tools".
    reports.push_back("click:" + click + ":" + target);
  }
  void ReportPageView(const std::string& page) override { reports.push_back("view:" + page); }
  void ReportSwitchBrandClick(const std::string& brand) override { reports.push_back("switch:" + brand); }
  void ReportPopupView(const std::string& popup) override { reports.push_back("popup:" + popup); }
  void ReportPopupDestroy(const std::string& popup) override { reports.push_back("popup_end:" + popup); }
  void ReportStartPackageClick(uint64_t id, const std::string& brand) override {
    reports.push_back("pack:" + std::to_string(id) + ":" + brand);
  }
  void ReportLogsPackageEnd(uint64_t id, uint64_t ms) override {
    reports.push_back("pack_end:" + std::to_string(id) + ":" + std::to_string(ms));
  }
  void ReportEndTraceClick(uint64_t id, uint64_t ms) override {
    reports.push_back("tool_click:end_trace:" + std::to_string(id) + ":" + std::to_string(ms));
  }
  void ReportStartDumpClick(uint64_t id, const std::string& brand, uint64_t count, bool mini) override {
    reports.push_back("tool_click:start_dump:" + std::to_string(id) + ":" + brand + ":" + std::to_string(count) +
                      (mini ? ":mini" : ":full"));
  }
  void ReportCreateDumpEnd(uint64_t id, uint64_t ms) override {
    reports.push_back("dump_end:" + std::to_string(id) + ":" + std::to_string(ms));
  }

  // The paths are fixed strings, so tests can compare them literally; the directories need not
  // exist.
  std::string GetLogFilePath() override { return "/data/b/log/run.log"; }
  std::string GetBrandDataDir() override { return "/data/b"; }
  std::string GetLogDir() override { return "/data/b/log"; }
  std::string GetTraceDir() override { return "/data/b/trace"; }
  std::string GetRecoverDir() override { return "/data/b/recover"; }
  std::string GetDumpDir() override { return "/data/b/dump"; }
  std::string GetDiagnosisFilePath() override { return "/data/b/recover/diagnosis.json"; }
  // For brand a this gives /home/u/Downloads/a_logs.zip. It does not follow a changed downloads
  // field.
  std::string GetDownloadsPackagePath(const std::string& brand) override {
    return "/home/u/Downloads/" + brand + "_logs.zip";
  }
  std::string GetDownloadsDir() override { return downloads; }
  // "ACTIVATE" followed by the command line as plain text.
  bool ParseActivateMessage(const win::CopyDataMessage& message, base::CommandLine* command_line) override;
  // The clock stands still until the test changes tick, so durations are exact: a start at 1000
  // and tick set to 1250 give 250 ms.
  uint64_t TickCountMs() override { return tick; }

  zel::plugin::brand_info::GeoConfig GetCurrentGeoConfig() override { return geo_config; }
  void ReportClick(const std::string& click, uint64_t id) override {
    reports.push_back("click:" + click + ":" + std::to_string(id));
  }
  void ReportClickWithDuration(const std::string& click, uint64_t id, uint64_t ms) override {
    reports.push_back("click:" + click + ":" + std::to_string(id) + ":" + std::to_string(ms));
  }
  void ReportClickWithRestart(const std::string& click, uint64_t id, bool restart) override {
    // The flag is written as a digit, so click x with id 5 and a restart reads
    // "click:x:5:restart=1".
    reports.push_back("click:" + click + ":" + std::to_string(id) + ":restart=" + std::to_string(restart));
  }
  // "diagnosis_end:<action id>:<ms>:<total warnings>"
  void ReportExceptionDiagnosisEnd(const ExceptionDiagnosisSummary& summary, uint64_t id, uint64_t ms) override;
  void ReportBlockModuleClick(uint64_t count, bool block_all) override {
    reports.push_back("block_click:" + std::to_string(count) + ":" + std::to_string(block_all));
  }
  void ReportBlockModuleFlushEnd(uint64_t id, int32_t count, uint64_t ms) override {
    reports.push_back("flush_end:" + std::to_string(id) + ":" + std::to_string(count) + ":" + std::to_string(ms));
  }
  zel::plugin::system_info::DiskInfo FindDisk(const std::string& device_id) override {
    auto it = disks.find(device_id);
    // An unknown device yields a default-constructed DiskInfo rather than an error.
    return it == disks.end() ? zel::plugin::system_info::DiskInfo() : it->second;
  }
  // One requested toast. Nothing is displayed; a test presses a button by calling callback with
  // the value it wants to play.
  struct Toast {
    std::string text;
    int type;
    std::function<void(int)> callback;
    int time_ms;
  };
  uint64_t ShowToast(const std::string& text, int type, std::function<void(int)> callback, int ms) override {
    toasts.push_back({text, type, std::move(callback), ms});
    // The id is the new count, so the first toast gets 1 and the numbers match the positions in
    // toasts plus one.
    return toasts.size();
  }
  void CollectPagesUserData() override {
    ++collect_requests;
    // Lets a test supply page data at the moment of collection, before the caller continues.
    if (on_collect) on_collect();
  }
  // One message that would have gone to another window; calling done plays the receiver's answer
  // or a failure.
  struct SentMessage {
    std::string text;
    win::HWND window;
    uint64_t id;
    std::function<void(int)> done;
  };
  // Kept for the test to answer; nothing is sent.
  void SendCopyDataMessage(const std::string& text, win::HWND window, uint64_t id,
                           std::function<void(int)> done) override {
    sent.push_back({text, window, id, std::move(done)});
  }
  std::string GetDataPackagePath(const std::string& prefix) override {
    // The time in the name is constant, so the result is predictable. An empty prefix gives an
    // empty path, which lets a test play the case without a package path.
    return prefix.empty() ? std::string() : "/data/b/" + prefix + "_curavel_data_2026-01-02T03-04-05.zip";
  }
  void ReportStartDetectClick(uint64_t id, const std::string& type, const std::string& protocol,
                              const std::string& target, uint32_t port, uint32_t ttl) override {
    // Fields are in the order id, type, protocol, target, port, ttl. A target that itself contains
    // colons makes the entry ambiguous to split, so compare it whole.
    reports.push_back("detect:" + std::to_string(id) + ":" + type + ":" + protocol + ":" + target + ":" +
                      std::to_string(port) + ":" + std::to_string(ttl));
  }
  void ReportNetworkDiagnosisConnectivityEnd(uint64_t id, uint64_t ms) override {
    reports.push_back("connectivity_end:" + std::to_string(id) + ":" + std::to_string(ms));
  }
  void ReportStartCustomDomainDetectClick(uint64_t id, const std::string& domains) override {
    reports.push_back("domain_detect:" + std::to_string(id) + ":" + domains);
  }
  void ReportNetworkDiagnosisCustomDomainEnd(uint64_t id, uint64_t ms) override {
    reports.push_back("custom_domain_end:" + std::to_string(id) + ":" + std::to_string(ms));
  }
  void ReportNetworkDiagnosisBasicEnd(uint64_t id, uint64_t ms) override {
    reports.push_back("basic_end:" + std::to_string(id) + ":" + std::to_string(ms));
  }
  // Names from `feature_names`, in key order; unknown keys are skipped.
  std::string GetFeatureNames(const std::set<std::string>& keys) override {
    std::string out;
    // A set iterates in sorted order, so the result does not depend on how the keys were inserted.
    // Names are joined without a separator: keys a and b named X and Y give XY.
    for (const std::string& key : keys) {
      auto it = feature_names.find(key);
      if (it != feature_names.end()) out += it->second;
    }
    return out;
  }
  std::map<std::string, std::string> feature_names;

  zel::plugin::brand_info::GeoConfig geo_config;
  std::map<std::string, zel::plugin::system_info::DiskInfo> disks;
  std::vector<Toast> toasts;
  int collect_requests = 0;
  std::function<void()> on_collect;
  std::vector<SentMessage> sent;

  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<zel::Engine> real_engine;  // answers instead of `engine` when set
  bool recover = false;
  std::string language = "en_US";
  std::vector<std::string> language_changes;
  // Raw pointers that are not owned; each observer must remove itself before it is destroyed.
  std::vector<UiLanguageObserver*> observers;
  std::string restart;
  bool restart_elevated = false;
  bool restart_requested = false;
  int restart_starts = 0;
  win::DWORD restart_error = 0;  // what StartRestart answers
  int quit_requests = 0;
  zel::plugin::brand_info::BasicBrandInfo current;
  std::vector<zel::plugin::brand_info::BasicBrandInfo> list;
  std::vector<std::string> switch_requests;
  std::string geo;
  // Keyed by owner address, so the order of calls between owners follows the addresses and not the
  // time of registration.
  std::map<void*, CurrentBrandCallback> brand_observers;
  std::map<void*, BrandListCallback> list_observers;
  std::map<void*, TargetProcessCallback> process_observers;
  // One common log for all Report methods, in call order, with fields separated by colons. Tests
  // usually filter it by prefix: "pack:" finds only package starts, while "pack" would also match
  // "pack_end:" entries.
  std::vector<std::string> reports;
  std::vector<uint64_t> target_process_ms;
  uint64_t tick = 1000;
  std::string downloads = "/home/u/Downloads";
};

// Base for window tests. The test framework makes a new fixture for every test, so the shell's
// records start empty. A derived class that overrides SetUp or TearDown must call these as well.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Reports with the prefix, in order.
  std::vector<std::string> Reports(const std::string& prefix) const;

  // Installed by address in SetUp and unset in TearDown, so it outlives the windows that use it.
  FakeShell shell;
};

// The callback runner of a real engine in a headless test: replies wait
// here until the test's thread runs them (the kit's headless queue is only
// for its own thread).
class EngineReplyRunner : public zel::TaskRunner {
 public:
  // May be called from the engine's threads. The task is only queued, and true is returned because
  // a post is not refused here.
  bool PostTask(zel::Task task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    return true;
  }
  bool IsOnCurrentThread() override { return std::this_thread::get_id() == thread_; }
  // Must be called on the test's thread. It runs what was queued at the time of the call, in
  // order, and does not wait for replies still to come, so a test repeats it until its condition
  // holds.
  void RunPending() {
    std::deque<zel::Task> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taking the whole queue lets the tasks run without the lock. A task that posts another one
      // does not deadlock, and the new one waits for the next call.
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();
  }

 private:
  // Taken at construction, so the runner must be created on the thread that will call RunPending.
  std::thread::id thread_ = std::this_thread::get_id();
  // Guards tasks_ only.
  std::mutex mutex_;
  std::deque<zel::Task> tasks_;
};

// Both directories come from environment variables, with a relative default when the variable is
// not set.
std::string Resources();
std::string Artefacts();

// The toasts on the window's "notify_layer", oldest first.
std::vector<ItemToast*> ShownToasts(ui::TestDriver& driver);

}  // namespace curavel_test

}  // namespace curavel

#endif  // CURAVEL_UI_UI_TEST_SUPPORT_H_
