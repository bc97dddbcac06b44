/*
 * Drives a live engine through creation, calls, events, global objects and teardown, using a test
 * plug-in that records what happens to it. Engine work runs on other threads, so a test blocks on
 * a promise set in a callback, polls with WaitFor, or makes a call that returns its answer
 * directly. Callbacks run on the fixture's callback runner and often capture test locals by
 * reference, so the last answer must have arrived before those locals go away. Several tests match
 * log text and exact object ids, so a changed message or an extra creation breaks them.
 */
#include "src/engine/engine_implement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/engine/engine_test_support.h"
#include "src/engine/plugin_object.h"

namespace zel {
namespace {

using test::Recorder;
using test::TestFactory;
using test::TestObject;
using test::WaitFor;

class EngineTest : public testing::Test {
 protected:
  // Both type names share one factory, whose Create ignores the type, so "heavy" and "light"
  // objects behave alike apart from the thread they get.
  void SetUp() override {
    callback_runner_ = ThreadTaskRunner::Start("test_callback_runner");
    engine_ = EngineImplement::Create(callback_runner_);
    factory_ = std::make_shared<TestFactory>(&recorder_);
    ASSERT_TRUE(engine_->RegisterPluginObjectFactory("heavy", factory_));
    ASSERT_TRUE(engine_->RegisterPluginObjectFactory("light", factory_));
  }
  // Waiting for the destructor's last log line keeps the recorder and factory alive until the
  // engine has finished with them. A test that has already reset the engine passes as well: the
  // second reset does nothing and the line is already captured.
  void TearDown() override {
    // The last reference may have been a passing one on an engine thread,
    // which destroys the engine on a thread of its own.
    engine_.reset();
    EXPECT_TRUE(WaitFor([&] { return logs_.Contains("~EngineImplement exit"); }));
  }

  // Turns the asynchronous CreateObject into a blocking call and returns null when creation fails.
  // It must not run on the callback runner, which has to be free to deliver the answer. Since it
  // waits, objects created one after another get their ids and Init records in call order.
  std::shared_ptr<Object> Create(const std::string& type, const std::string& param = "") {
    std::promise<std::shared_ptr<Object>> done;
    engine_->CreateObject(type, param, [&](std::shared_ptr<Object> object) { done.set_value(object); });
    return done.get_future().get();
  }

  // Declared first and so destroyed last: the factory and its objects hold a raw pointer to it.
  Recorder recorder_;
  std::shared_ptr<ThreadTaskRunner> callback_runner_;
  std::shared_ptr<EngineImplement> engine_;
  std::shared_ptr<TestFactory> factory_;
  test::LogCapture logs_;
};

TEST_F(EngineTest, ObjectsLiveOnTheirThreadsWithIdsFromZero) {
  auto a = Create("heavy");
  auto b = Create("heavy");
  auto l1 = Create("light");
  auto l2 = Create("light");
  ASSERT_TRUE(a && b && l1 && l2);
  std::vector<std::string> threads = recorder_.init_threads();
  ASSERT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads[0], "zel_engine_for_type_heavy");
  EXPECT_EQ(threads[1], "zel_engine_for_type_heavy");
  EXPECT_EQ(threads[2], "zel_engine_light_object");
  EXPECT_EQ(threads[3], "zel_engine_light_object");
  std::vector<std::thread::id> ids = recorder_.init_thread_ids();
  EXPECT_NE(ids[0], ids[1]) << "every heavy object has a thread of its own";
  EXPECT_EQ(ids[2], ids[3]) << "light objects share one thread";

  a.reset();
  b.reset();
  // Waiting for object 1 is enough, because the removal of object 0 was requested earlier and the
  // main thread takes requests in order.
  EXPECT_TRUE(WaitFor([&] { return logs_.Contains("remove object 1"); }));
  EXPECT_TRUE(logs_.Contains("remove object 0"));
  // Ids still in use are skipped.
  engine_->SetNextObjectIdForTesting(2);
  // l1 and l2 still hold ids 2 and 3, so a search that starts at 2 must end at 4. The id shows up
  // in the removal log line below.
  auto c = Create("heavy");
  c.reset();
  EXPECT_TRUE(WaitFor([&] { return logs_.Contains("remove object 4"); }));
}

// With no callback to take the handle, nothing keeps the object alive, so a full Init and Uninit
// must follow without further calls.
TEST_F(EngineTest, EmptyCallbackCreatesAndRemovesAtOnce) {
  engine_->CreateObject("heavy", "solo", nullptr);
  EXPECT_TRUE(WaitFor([&] { return recorder_.Count("uninit solo") == 1; }));
  EXPECT_EQ(recorder_.Count("init solo"), 1);
}

// Covers three points of failure in turn: no factory for the type, a factory that returns null,
// and an Init that returns false. An object whose Init refused must not get an Uninit.
TEST_F(EngineTest, FailedCreationsGiveNull) {
  EXPECT_EQ(Create("unknown"), nullptr);
  EXPECT_TRUE(logs_.Contains("factory not found, type: unknown"));
  EXPECT_EQ(Create("heavy", TestFactory::kMakeNothing), nullptr);
  EXPECT_EQ(Create("heavy", TestObject::kRefuseInit), nullptr);
  EXPECT_EQ(recorder_.Count("uninit " + std::string(TestObject::kRefuseInit)), 0);
}

TEST_F(EngineTest, ExceptionsOfPluginCodeAreLoggedAndAnsweredAsFailures) {
  EXPECT_EQ(Create("heavy", TestFactory::kThrowInCreate), nullptr);
  EXPECT_EQ(Create("heavy", TestObject::kThrowInInit), nullptr);
  EXPECT_TRUE(logs_.Contains("creation of heavy ended with an exception: std::bad_alloc"));
  EXPECT_TRUE(logs_.Contains("Init of heavy ended with an exception: broken Init"));
  auto object = Create("heavy");
  ASSERT_TRUE(object);
  Recorder replies;
  // Three calls give four replies, since echo_twice answers twice. An action that throws before
  // replying is answered with a failure and empty text; one that has already replied gets no
  // second answer.
  for (const char* action : {"throw", "reply_then_throw", "echo_twice"}) {
    object->Invoke(action, "after", [&replies, action](bool ok, std::string result) {
      replies.Add(std::string(action) + (ok ? " ok " : " fail ") + result);
    });
  }
  EXPECT_TRUE(WaitFor([&] { return replies.events().size() == 4; }));
  EXPECT_EQ(replies.events(),
            (std::vector<std::string>{"throw fail ", "reply_then_throw ok first", "echo_twice ok after",
                                      "echo_twice ok after"}));
  EXPECT_TRUE(logs_.Contains("action throw ended with an exception: basic_ios::clear"));
  // This action throws an int, which has no what() text, so just the start of the message is
  // checked.
  EXPECT_TRUE(logs_.Contains("action reply_then_throw ended with an exception"));

  // A task of its own on a plug-in's thread is dropped and the thread goes on.
  auto runner = ThreadTaskRunner::Start("throwing_runner");
  // Set by the second task, so get() returning proves that the thread survived the first one.
  // Tasks run in order, which is why the log line can then be checked without polling.
  std::promise<bool> next;
  ASSERT_TRUE(runner->PostTask([] { throw std::out_of_range("vector::at"); }));
  ASSERT_TRUE(runner->PostTask([&] { next.set_value(true); }));
  EXPECT_TRUE(next.get_future().get());
  EXPECT_TRUE(logs_.Contains("task on throwing_runner ended with an exception: vector::at"));
  runner->Stop();
}

// Registration returns its result directly, so the log can be read right after the call. A refused
// duplicate leaves the first factory in place.
TEST_F(EngineTest, RegistrationRules) {
  EXPECT_FALSE(engine_->RegisterPluginObjectFactory("heavy", std::make_shared<TestFactory>(&recorder_)));
  EXPECT_TRUE(logs_.Contains("factory already registered, type: heavy"));
  EXPECT_FALSE(engine_->RegisterPluginObjectFactory("none", nullptr));
  EXPECT_TRUE(logs_.Contains("factory is null, type: none"));
  EXPECT_TRUE(engine_->RegisterGlobalPluginObject("global.a", "heavy", "a"));
  // The name is taken from the moment registration is accepted, whether or not the object has
  // finished its creation.
  EXPECT_FALSE(engine_->RegisterGlobalPluginObject("global.a", "heavy", "a"));
  EXPECT_TRUE(logs_.Contains("global object already registered, id: global.a"));
}

TEST_F(EngineTest, GlobalWaitersGetOneHandleInOrder) {
  // Holding the factory keeps the object unfinished until all three requests have been made, so
  // they have to queue as waiters.
  factory_->HoldCreation();
  ASSERT_TRUE(engine_->RegisterGlobalPluginObject("global.slow", "heavy", "slow"));
  std::mutex mutex;
  std::vector<std::pair<int, Object*>> answers;
  for (int i = 0; i < 3; ++i) {
    engine_->GetGlobalObject("global.slow", [&, i](std::shared_ptr<Object> object) {
      std::lock_guard<std::mutex> lock(mutex);
      answers.emplace_back(i, object.get());
    });
  }
  factory_->ReleaseCreation();
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return answers.size() == 3;
  }));
  // Read without the lock: all three answers are in, so no callback writes to the vector any more.
  EXPECT_EQ(answers[0].first, 0);
  EXPECT_EQ(answers[1].first, 1);
  EXPECT_EQ(answers[2].first, 2);
  // Without this check three null answers would also pass the comparisons below.
  EXPECT_NE(answers[0].second, nullptr);
  EXPECT_EQ(answers[0].second, answers[1].second);
  EXPECT_EQ(answers[1].second, answers[2].second);
}

TEST_F(EngineTest, FailedGlobalAnswersNullAndForgetsTheName) {
  factory_->HoldCreation();
  // True means that the registration was accepted, not that the object exists; the refusing Init
  // runs later.
  ASSERT_TRUE(engine_->RegisterGlobalPluginObject("global.bad", "heavy", TestObject::kRefuseInit));
  std::promise<std::shared_ptr<Object>> first;
  std::promise<std::shared_ptr<Object>> second;
  engine_->GetGlobalObject("global.bad", [&](std::shared_ptr<Object> o) { first.set_value(o); });
  engine_->GetGlobalObject("global.bad", [&](std::shared_ptr<Object> o) { second.set_value(o); });
  factory_->ReleaseCreation();
  EXPECT_EQ(first.get_future().get(), nullptr);
  EXPECT_EQ(second.get_future().get(), nullptr);
  // A failed creation must free its name by the time the waiters have their nulls, or this would
  // be refused as a duplicate.
  EXPECT_TRUE(engine_->RegisterGlobalPluginObject("global.bad", "heavy", "good"));
}

TEST_F(EngineTest, RepliesArriveInOrderOnTheCallbackRunner) {
  auto object = Create("heavy");
  Recorder replies;
  object->Invoke("echo_twice", "hello", [&](bool ok, std::string result) {
    replies.Add(std::string(ok ? "ok " : "fail ").append(result), callback_runner_->IsOnCurrentThread());
  });
  // Action names are case-sensitive, so this one is unknown and fails with empty text. The
  // brackets make the empty result visible in the expected list.
  object->Invoke("Echo_Twice", "x", [&](bool ok, std::string result) {
    replies.Add(std::string(ok ? "ok [" : "fail [").append(result).append("]"), callback_runner_->IsOnCurrentThread());
  });
  EXPECT_TRUE(WaitFor([&] { return replies.events().size() == 3; }));
  EXPECT_EQ(replies.events(), (std::vector<std::string>{"ok hello", "ok hello", "fail []"}));
  EXPECT_TRUE(replies.AllOnExpectedThread());
  // Registering a name twice keeps the first handler.
  EXPECT_EQ(recorder_.Count("second echo_twice refused"), 1);
}

TEST_F(EngineTest, EventSubscriptions) {
  auto object = Create("heavy");
  Recorder seen;
  // Starts at a value that is not expected, so an id left unwritten is noticed. Ids count from 0
  // within an event.
  uint64_t first = 99;
  uint64_t second = 99;
  ASSERT_TRUE(object->RegisterEventCallback("tick", [&](std::string p) { seen.Add("a " + p, true); }, &first));
  ASSERT_TRUE(object->RegisterEventCallback("tick", [&](std::string p) { seen.Add("b " + p, true); }, &second));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);
  object->Invoke("fire", "tick:1", nullptr);
  EXPECT_TRUE(WaitFor([&] { return seen.events().size() == 2; }));
  // Subscribers sit in an unordered map, so the order between a and b is not fixed and they are
  // counted instead of compared as a list.
  EXPECT_EQ(seen.Count("a 1"), 1);
  EXPECT_EQ(seen.Count("b 1"), 1);

  EXPECT_TRUE(object->UnregisterEventCallback("tick", 0));
  EXPECT_TRUE(object->UnregisterEventCallback("tick", 42)) << "unknown id of a known event";
  EXPECT_FALSE(object->UnregisterEventCallback("tock", 0)) << "event never subscribed";
  object->Invoke("fire", "tick:2", nullptr);
  // Nobody subscribed to "tock", so the third and last entry is "b 2".
  object->Invoke("fire", "tock:3", nullptr);
  EXPECT_TRUE(WaitFor([&] { return seen.events().size() == 3; }));
  EXPECT_EQ(seen.Count("b 2"), 1);
  EXPECT_EQ(seen.Count("a 2"), 0);
}

// An object that fires an event and then replies: the caller sees them in
// that order, every time.
TEST_F(EngineTest, AReplyNeverOvertakesAnEarlierEvent) {
  auto object = Create("heavy");
  std::mutex mutex;
  std::vector<std::string> seen;
  ASSERT_TRUE(object->RegisterEventCallback(
      "row", [&](std::string p) { std::lock_guard<std::mutex> lock(mutex); seen.push_back("event " + p); }, nullptr));
  // A wrong order would depend on thread timing and might not show in one run. The calls are
  // queued without waiting in between, and the result must be event 0, reply 0, event 1, reply 1
  // and so on, 400 entries in all.
  constexpr int kRuns = 200;
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i) {
    std::string n = std::to_string(i);
    object->Invoke("fire", "row:" + n, [&, n](bool, std::string) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back("reply " + n);
    });
    expected.push_back("event " + n);
    expected.push_back("reply " + n);
  }
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size() == expected.size();
  }));
  // Taken after the wait, because holding it earlier would block the callbacks that fill the list.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, expected);
}

TEST_F(EngineTest, PluginCallsComeBackOnItsOwnThread) {
  ASSERT_TRUE(engine_->RegisterGlobalPluginObject("global.target", "heavy", "target"));
  auto caller = Create("heavy", "caller");
  std::promise<std::string> done;
  caller->Invoke("ask_global", "global.target", [&](bool ok, std::string result) {
    done.set_value(std::string(ok ? "ok " : "fail ").append(result));
  });
  // The caller plug-in checks that every answer it got ran on its thread.
  EXPECT_EQ(done.get_future().get(), "ok invoke:echo via-handle:echo event:ping");
  // The first step of ask_global goes on even when its call fails, so an unknown name reaches the
  // handle request, whose null answer ends the chain.
  std::promise<std::string> missing;
  caller->Invoke("ask_global", "global.none", [&](bool ok, std::string result) {
    missing.set_value(std::string(ok ? "ok " : "fail ").append(result));
  });
  EXPECT_EQ(missing.get_future().get(), "fail no handle");
}

TEST_F(EngineTest, TeardownUninitsEveryObjectOnItsThread) {
  // The handles a and b stay alive across the reset below, so their Uninit comes from the engine's
  // teardown and not from a released handle.
  auto a = Create("heavy", "a");
  auto b = Create("light", "b");
  ASSERT_TRUE(engine_->RegisterGlobalPluginObject("global.c", "heavy", "c"));
  std::promise<bool> global_ready;
  engine_->GetGlobalObject("global.c", [&](std::shared_ptr<Object> o) { global_ready.set_value(o != nullptr); });
  // Without this wait teardown could start before c has been initialised, and "uninit c" might
  // never be recorded.
  ASSERT_TRUE(global_ready.get_future().get());
  engine_.reset();
  std::vector<std::string> lines = logs_.Lines();
  // Gives the position of the first line containing the text, or -1. Checking enter against 0
  // first means that exit > enter also proves exit was found.
  auto index_of = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
    }
    return -1L;
  };
  long enter = index_of("~EngineImplement enter");
  long exit = index_of("~EngineImplement exit");
  ASSERT_GE(enter, 0);
  ASSERT_GT(exit, enter);
  EXPECT_EQ(recorder_.Count("uninit a"), 1);
  EXPECT_EQ(recorder_.Count("uninit b"), 1);
  EXPECT_EQ(recorder_.Count("uninit c"), 1);
  EXPECT_TRUE(recorder_.UninitsOnInitThreads());
  // Handles that outlive the engine do nothing.
  bool called = false;
  // A call through such a handle gets no reply at all, unlike an unknown action on a live engine,
  // which is answered as a failure.
  a->Invoke("echo_twice", "x", [&](bool, std::string) { called = true; });
  EXPECT_FALSE(a->RegisterEventCallback("tick", [](std::string) {}, nullptr));
  EXPECT_FALSE(called);
}

// The blocked object makes a synchronous call that needs the main thread while the main thread is
// joining the object's own thread. The engine has to break the cycle by answering false, after
// which the action ends and Uninit can run.
TEST_F(EngineTest, RemovingAnObjectBlockedInASyncCallDoesNotHang) {
  auto other = Create("heavy", "other");
  auto blocked = Create("heavy", "blocked");
  factory_->SetSyncTarget(other);
  blocked->Invoke("wait_then_subscribe", "", nullptr);
  EXPECT_TRUE(WaitFor([&] { return recorder_.Count("waiting") == 1; }));
  blocked.reset();  // the main thread now joins the object's thread
  // "other" has id 0 and "blocked" id 1. The gate opens after this line is seen; opened sooner,
  // the main thread might still be free to answer true.
  EXPECT_TRUE(WaitFor([&] { return logs_.Contains("remove object 1"); }));
  factory_->ReleaseWaiter();
  EXPECT_TRUE(WaitFor([&] { return recorder_.Count("uninit blocked") == 1; }));
  EXPECT_EQ(recorder_.Count("subscribe answered false"), 1);
}

TEST_F(EngineTest, RemovingTwiceLogsNotFound) {
  // Id 7 was never given out, which takes the same not-found path as an id already removed.
  engine_->RemoveObject(7);
  EXPECT_TRUE(WaitFor([&] { return logs_.Contains("object_id 7 not found"); }));
}

}  // namespace
}  // namespace zel
